#pragma once

#include <core/store/metrics/LmdbMetricsLog.h>

#include <zqf/time/ZqTimeInterval.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class LmdbMetricsLogger;
class MetricsLoggerDatabase;
class ZqMetricsLoggerTimerConnectionScope;

// Counts the data one processing path had to drop and reports the drop rate once per interval.
// A logger named N keeps its one metric "<N>DataLoss" (ZqMetric::Performance::DataLoss) in the
// metrics environment N, reused when it exists. Every interval, on the metrics logger's timer
// thread, Report logs the point (now, drops per second), also 0 when nothing was dropped, and
// warns "<N>DataLoss - <rate> number of packets lost per second with average time length of
// <ms> ms" when something was. Drops not yet reported when the logger goes are warned of the same
// way, their rate taken over the part of the interval that has passed.
//
// Threads: drops may be recorded from any thread while the report runs; the counters are atomic
// and no lock is taken. The logger must outlive every callback that records into it; destroying
// it stops the reports. Not copied or moved: users hold it through a unique pointer.
class DataDropMetricsLogger {
 public:
  // The errors of the environment and of the periodic connection pass to the caller.
  DataDropMetricsLogger(LmdbMetricsLogger& metricsLogger, const std::string& name, ZqTimeInterval interval,
                        LmdbMetricsLog::EnvironmentOptions options);
  // Stops the reports, then warns of the drops since the last one.
  ~DataDropMetricsLogger();

  DataDropMetricsLogger(const DataDropMetricsLogger&) = delete;
  DataDropMetricsLogger& operator=(const DataDropMetricsLogger&) = delete;

  // One drop of data of the given length.
  void RecordDrop(ZqTimeInterval length) { RecordDrops(1, length); }
  // `count` drops whose lengths add up to `totalLength`, as one addition to each counter.
  void RecordDrops(uint64_t count, ZqTimeInterval totalLength);

  // What the timer runs once per interval: the warning, the point and the clearing of both
  // counters. The database's errors pass to the caller (the timer logs them).
  void Report(MetricsLoggerDatabase& database);

  // "<name>DataLoss".
  const std::string& GetMetricName() const { return mMetricName; }
  ZqTimeInterval GetInterval() const { return mInterval; }

  // Drops since the last report, and their summed length in nanoseconds.
  std::atomic<uint64_t> droppedCount{0};
  std::atomic<int64_t> droppedDuration{0};

 private:
  // The warning of `count` drops of `duration` nanoseconds in all, over `seconds`.
  void Warn(uint64_t count, int64_t duration, double seconds) const;

  std::string mMetricName;
  ZqTimeInterval mInterval;
  // When the interval being counted began (the last report, or construction), monotonic.
  std::atomic<int64_t> mIntervalStartNs;
  std::unique_ptr<ZqMetricsLoggerTimerConnectionScope> mConnection;
};
