/*
 * Runs ClockMonitor against clocks set by hand and checks the drifts it reports: the advance of
 * the wall clock less that of the steady clock, in nanoseconds, once it exceeds half a second
 * either way. The clocks are static and keep their values between tests, so tests move them by
 * steps and never count on an absolute time.
 */
#include "TestClocks.h"

#include <modules/arrayconnection/ClockMonitor.h>

#include "support/ZqWaitUntil.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace clock_monitor_test {

namespace {

using TestMonitor = ClockMonitor<TestWallClock, TestSteadyClock, 1>;

// The drifts a monitor reported.
class Reports {
 public:
  TestMonitor::Callback Callback() {
    // The callback keeps a pointer to this object, so a Reports must outlive its monitor; tests
    // declare it first.
    return [this](int64_t drift) {
      std::lock_guard<std::mutex> lock(mMutex);
      mDrifts.push_back(drift);
    };
  }
  std::vector<int64_t> Drifts() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mDrifts;
  }

 private:
  mutable std::mutex mMutex;
  std::vector<int64_t> mDrifts;
};

constexpr int64_t kMillisecond = 1'000'000;

TEST(ClockMonitorTest, ReportsOnlyStepsOfMoreThanHalfASecond) {
  struct Case {
    std::string name;
    int64_t wallStepMicroseconds;
    int64_t steadyStepNanoseconds;
    std::vector<int64_t> expected;
  };
  const std::vector<Case> cases = {
      {"wall clock 0.4 s ahead", 400'000, 0, {}},
      {"wall clock exactly 0.5 s ahead", 500'000, 0, {}},
      {"wall clock 0.6 s ahead", 600'000, 0, {600 * kMillisecond}},
      {"wall clock 0.6 s back", -600'000, 0, {-600 * kMillisecond}},
      {"steady clock 1 s on, wall clock still", 0, 1000 * kMillisecond, {-1000 * kMillisecond}},
  };
  // In the last row the wall clock stands still while the steady clock gains 1000 ms, so the drift
  // is 0 - 1000 = -1000 ms.
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    Reports reports;
    TestMonitor monitor(reports.Callback());
    // The monitor needs its references before the clocks move; a step they already contained would
    // not show as drift.
    ASSERT_TRUE(WaitForMonitorPass());
    TestWallClock::microseconds += row.wallStepMicroseconds;
    TestSteadyClock::nanoseconds += row.steadyStepNanoseconds;
    ASSERT_TRUE(WaitForMonitorPass());
    ASSERT_TRUE(WaitForMonitorPass());
    EXPECT_EQ(reports.Drifts(), row.expected) << "reported once, with the whole step";
  }
}

TEST(ClockMonitorTest, SlowDriftAddsUpUntilItPassesHalfASecond) {
  Reports reports;
  TestMonitor monitor(reports.Callback());
  // Two steps make 0.4 s, still below the limit; the third brings 0.6 s.
  for (int step = 0; step < 2; ++step) {
    TestWallClock::microseconds += 200'000;
    ASSERT_TRUE(WaitForMonitorPass());
  }
  EXPECT_TRUE(reports.Drifts().empty());
  TestWallClock::microseconds += 200'000;
  ASSERT_TRUE(ZqWaitUntil([&] { return !reports.Drifts().empty(); }));
  EXPECT_EQ(reports.Drifts(), std::vector<int64_t>{600 * kMillisecond});

  // The report took new references: the drift counts from zero again.
  TestWallClock::microseconds += 400'000;
  ASSERT_TRUE(WaitForMonitorPass());
  EXPECT_EQ(reports.Drifts().size(), 1u);
}

TEST(ClockMonitorTest, DestructionStopsAMonitorThatWaitsALongPeriod) {
  Reports reports;
  // A period of an hour: the destructor must wake the thread instead of waiting it out.
  { ClockMonitor<TestWallClock, TestSteadyClock, 3'600'000> monitor(reports.Callback()); }
  EXPECT_TRUE(reports.Drifts().empty());
}

}  // namespace

}  // namespace clock_monitor_test
