/*
 * Checks the periodic timers of the metrics logger in real time. A callback is registered with an
 * interval and runs on another thread until the returned scope is reset, so the tests share data
 * with it through atomics or a mutex and wait for conditions with ZqWaitUntil. Gaps between calls
 * are checked from below, since a busy machine can delay a tick.
 */
#include "support/ZqStorageTestSupport.h"

#include "support/ZqWaitUntil.h"

#include <core/store/metrics/LmdbMetricsLogger.h>
#include <core/store/metrics/ZqMetricsLoggerTimer.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace metrics_logger_timer_test {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

ZqTimeInterval Milliseconds(long long ms) { return ZqTimeInterval(ms * 1000000LL); }

LmdbMetricsLog::EnvironmentOptions Options() { return {100, 0, true, 10, 1}; }

class MetricsLoggerTest : public ::testing::Test {
 protected:
  ZqTestTempFolder folder_;
  // The folder is declared first, so the logger is destroyed before the folder that holds its log.
  std::unique_ptr<LmdbMetricsLogger> logger_ = std::make_unique<LmdbMetricsLogger>(folder_ / "MetricsLog");
};

TEST_F(MetricsLoggerTest, CallsOneIntervalAfterRegisteringAndStopsWithItsScope) {
  std::mutex mutex;
  std::vector<Clock::time_point> calls;
  const Clock::time_point start = Clock::now();
  auto scope = logger_->CreatePerodicPrintingConnection(Milliseconds(40), [&] {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(Clock::now());
  });
  ASSERT_TRUE(ZqWaitUntil([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return calls.size() >= 4;
  }));
  scope.reset();
  size_t count = 0;
  {
    std::lock_guard<std::mutex> lock(mutex);
    count = calls.size();
    EXPECT_GE(calls.front() - start, milliseconds(40));
    // The time is read inside the callback, so a delay before one reading shortens the next gap;
    // 10 ms are allowed for that.
    for (size_t i = 1; i < calls.size(); ++i) EXPECT_GE(calls[i] - calls[i - 1], milliseconds(30));
  }
  std::this_thread::sleep_for(milliseconds(150));
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(calls.size(), count);
}

TEST_F(MetricsLoggerTest, PeriodicLoggingWritesIntoTheEnvironment) {
  MetricsLoggerDatabase& database =
      logger_->AddEnvironment("ProductMainModule", {{"cpu", ZqMetric::Performance::UtilizationInPercent}}, Options());
  std::atomic<int> ticks{0};
  auto scope = logger_->CreatePerodicLoggingConnection(database, Milliseconds(20), [&](MetricsLoggerDatabase& target) {
    target.LogPoints(ZqTimestamp::Now(), {{"cpu", static_cast<double>(++ticks)}});
  });
  ASSERT_TRUE(ZqWaitUntil([&] { return ticks >= 3; }));
  // ticks goes up before its point is stored, so the third point may still be on its way here.
  // Resetting the scope waits for that callback, after which the count and the newest value agree
  // with ticks.
  scope.reset();
  EXPECT_GE(logger_->GetLog().GetCount("cpu"), 3u);
  EXPECT_EQ(logger_->GetLog().LoadMetricSeries("cpu", 1, nullptr).at(0).value, static_cast<double>(ticks.load()));
}

TEST_F(MetricsLoggerTest, WarnsWhenATickComesLate) {
  ZqLogCapture log;
  std::atomic<int> calls{0};
  auto scope = logger_->CreatePerodicPrintingConnection(Milliseconds(100), [&] {
    // One slow call of 170 ms against an interval of 100 ms is enough to make the next tick late.
    if (++calls == 1) std::this_thread::sleep_for(milliseconds(170));
  });
  // The tick after the slow call comes about 0.17 s after it began (later on a busy machine).
  ASSERT_TRUE(log.WaitFor("(target is 0.100000s)."));
  EXPECT_GE(log.Count("- WARNING: Metrics logger timer throttled. Time between ticks is 0."), 1u);
}

TEST_F(MetricsLoggerTest, CallbackFailuresAreLoggedAndTheScheduleGoesOn) {
  ZqLogCapture log;
  std::atomic<int> calls{0};
  auto failing = logger_->CreatePerodicPrintingConnection(Milliseconds(20), [&] {
    ++calls;
    throw std::runtime_error("sensor gone");
  });
  // An empty function is accepted here; calling it throws std::bad_function_call, whose text the
  // last check expects.
  auto empty = logger_->CreatePerodicPrintingConnection(Milliseconds(20), std::function<void()>());
  ASSERT_TRUE(ZqWaitUntil([&] { return calls >= 3; }));
  // Two messages are asked for after three calls, because the count goes up before the throw and
  // the third may not be logged yet.
  EXPECT_GE(log.Count("- ERROR: Metrics logger thread caught exception executing callback. Error message: sensor gone"),
            2u);
  EXPECT_GE(
      log.Count("- ERROR: Metrics logger thread caught exception executing callback. Error message: bad_function_call"),
      1u);
}

TEST_F(MetricsLoggerTest, ScopeWaitsForACallbackUnderWay) {
  std::atomic<bool> started{false};
  std::atomic<bool> finished{false};
  auto scope = logger_->CreatePerodicPrintingConnection(Milliseconds(10), [&] {
    started = true;
    std::this_thread::sleep_for(milliseconds(100));
    finished = true;
  });
  ASSERT_TRUE(ZqWaitUntil([&] { return started.load(); }));
  // Reset must block here: finished is set about 100 ms after started.
  scope.reset();
  EXPECT_TRUE(finished);
}

TEST_F(MetricsLoggerTest, ScopeMayGoInsideItsOwnCallback) {
  std::unique_ptr<ZqMetricsLoggerTimerConnectionScope> scope;
  std::mutex mutex;
  std::atomic<int> calls{0};
  {
    std::lock_guard<std::mutex> lock(mutex);
    // The mutex is held until scope is assigned; a tick that comes earlier waits at the inner lock
    // and so does not reset a scope that is still empty. The reset inside the callback must return
    // without waiting for the callback itself to end, which would be a deadlock.
    scope = logger_->CreatePerodicPrintingConnection(Milliseconds(10), [&] {
      ++calls;
      std::lock_guard<std::mutex> inner(mutex);
      scope.reset();
    });
  }
  ASSERT_TRUE(ZqWaitUntil([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return scope == nullptr;
  }));
  std::this_thread::sleep_for(milliseconds(60));
  EXPECT_EQ(calls, 1);
}

TEST_F(MetricsLoggerTest, ScopeOutlivingTheLoggerDoesNothing) {
  ZqLogCapture log;
  auto scope = logger_->CreatePerodicPrintingConnection(Milliseconds(10), [] {});
  logger_.reset();
  // The logger is already gone; closing the scope must neither fail nor log a lost connection.
  scope.reset();
  EXPECT_EQ(log.Count("connection lost before close"), 0u);
}

TEST_F(MetricsLoggerTest, AddOrGetReturnsTheRegisteredEnvironment) {
  const ZqMetric::MetricSet first{{"a", ZqMetric::Performance::CpuFrequency}};
  LmdbMetricsLoggerDatabase& added = logger_->AddOrGetEnvironment("Producer", first, Options());
  // The subpath alone decides: the existing environment is returned and the new metric b is not
  // added.
  LmdbMetricsLoggerDatabase& again =
      logger_->AddOrGetEnvironment("Producer", {{"b", ZqMetric::Performance::CpuFrequency}}, Options());
  EXPECT_EQ(&added, &again);
  EXPECT_FALSE(again.HasMetric("b"));
  // Key a belongs to Producer, so Other cannot be added; there is none to get either, and that is
  // the error reported.
  EXPECT_EQ(
      ZqErrorText<MetricsLoggerDatabaseKeyError>([&] { logger_->AddOrGetEnvironment("Other", first, Options()); }),
      "Database environment does not exist for subpath: Other");
}

}  // namespace

}  // namespace metrics_logger_timer_test
