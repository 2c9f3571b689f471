/*
 * Checks the monotonic clock with and without an override. An override supplies one function that
 * reads the time and one that pauses, and the static calls use both until its scope ends, so a
 * test can move time without sleeping. Only one override can exist at a time, so each test has to
 * let its own go.
 */
#include <zqf/time/ZqMonotonicClock.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <vector>

namespace zq_monotonic_clock_test {

namespace {

using namespace std::chrono_literals;

TEST(ZqMonotonicClockTest, NeverGoesBackWithoutOverride) {
  const int64_t first = ZqMonotonicClock::NowNanoseconds();
  const int64_t second = ZqMonotonicClock::NowNanoseconds();
  EXPECT_LE(first, second);
}

TEST(ZqMonotonicClockTest, ReadsAndPausesThroughTheOverrideWhileItLives) {
  std::atomic<int64_t> now{5000};
  std::vector<int64_t> pauses;
  {
    ZqScopedMonotonicClockOverride clock([&] { return now.load(); },
                                         [&](std::chrono::nanoseconds pause) {
                                           // The pause moves the fake time forward, so 5000 ns
                                           // plus 10 ms reads as 10005000 afterwards.
                                           pauses.push_back(pause.count());
                                           now += pause.count();
                                         });
    EXPECT_EQ(ZqMonotonicClock::NowNanoseconds(), 5000);
    ZqMonotonicClock::SleepFor(10ms);
    ZqMonotonicClock::SleepFor(0ms);  // no pause at all
    ZqMonotonicClock::SleepFor(-1ms);
    EXPECT_EQ(ZqMonotonicClock::NowNanoseconds(), 10005000);
  }
  EXPECT_EQ(pauses, (std::vector<int64_t>{10000000}));
  EXPECT_GT(ZqMonotonicClock::NowNanoseconds(), 0) << "the host's clock again";
}

TEST(ZqMonotonicClockTest, RefusesASecondOverride) {
  ZqScopedMonotonicClockOverride first([] { return int64_t{1}; }, [](std::chrono::nanoseconds) {});
  try {
    // The constructor has to throw before it replaces anything: no destructor runs for an object
    // that failed to construct, so nothing would put the first override back.
    ZqScopedMonotonicClockOverride second([] { return int64_t{2}; }, [](std::chrono::nanoseconds) {});
    FAIL() << "a second override was accepted";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "ZqScopedMonotonicClockOverride: another override is in place");
  }
  EXPECT_EQ(ZqMonotonicClock::NowNanoseconds(), 1) << "the first override stays in place";
}

}  // namespace

}  // namespace zq_monotonic_clock_test
