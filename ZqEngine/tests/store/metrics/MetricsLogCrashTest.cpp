/*
 * Kills a process while it writes metrics in batches of 100 points, then opens the log it left
 * behind to show that a batch is stored whole or not at all. The second round continues from the
 * batch count found on disk, so the value of every point equals its position in the series across
 * both rounds.
 */
#include "support/ZqStorageTestSupport.h"

#include <core/store/metrics/LmdbMetricsLog.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace metrics_log_crash_test {

namespace {

using storagetest::RunAndKill;

TEST(StoreCrashTest, MetricsBatchesAreWholeAfterSigkill) {
  ZqTestTempFolder folder;
  const ZqMetric::MetricSet metrics{{"level", ZqMetric::Ruvodezus::SoundLevel}};
  const LmdbMetricsLog::EnvironmentOptions options{100000, 0, true, 10000, 1};
  int64_t batches = 0;
  for (int reports : {20, 75}) {
    const int64_t last = RunAndKill(batches, reports, [&](int64_t batch) {
      // Static, so that one log stays open over all calls of the callback; it is created at the
      // first batch.
      static std::unique_ptr<LmdbMetricsLog> log;
      static LmdbMetricsLoggerDatabase* database = nullptr;
      if (!log) {
        log = std::make_unique<LmdbMetricsLog>(folder / "MetricsLog");
        database = &log->AddEnvironment("Crash", metrics, options);
      }
      std::vector<std::pair<std::string, ZqTimestampUtils::Point>> points;
      for (int64_t i = 0; i < 100; ++i) {
        const int64_t n = batch * 100 + i;
        points.push_back({"level", {ZqTimestamp(n), static_cast<double>(n)}});
      }
      database->LogPoints(points);
    });
    LmdbMetricsLog log(folder / "MetricsLog");
    log.AddEnvironment("Crash", metrics, options);
    const uint64_t count = log.GetCount("level");
    EXPECT_EQ(count % 100, 0u);
    // Batches 0 to last were reported as done, and one more may have been committed before its
    // report: last 19 allows 2000 to 2100 points.
    ASSERT_GE(static_cast<int64_t>(count), (last + 1) * 100);
    ASSERT_LE(static_cast<int64_t>(count), (last + 2) * 100);
    const std::vector<ZqTimestampUtils::Point> points =
        log.LoadMetricSeries("level", ZqTimestamp::DistantPast(), ZqTimestamp::DistantFuture(), nullptr);
    ASSERT_EQ(points.size(), count);
    for (size_t i = 0; i < points.size(); ++i) ASSERT_EQ(points[i].value, static_cast<double>(i));
    batches = static_cast<int64_t>(count / 100);
  }
}

}  // namespace

}  // namespace metrics_log_crash_test
