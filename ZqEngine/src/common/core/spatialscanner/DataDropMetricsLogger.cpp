#include <core/spatialscanner/DataDropMetricsLogger.h>

#include <core/store/metrics/LmdbMetricsLogger.h>
#include <core/store/metrics/MetricsLoggerDatabase.h>
#include <core/store/metrics/ZqMetric.h>
#include <core/store/metrics/ZqMetricsLoggerTimer.h>

#include <zqf/log/ZqLog.h>
#include <zqf/time/ZqTimestamp.h>

#include <stdexcept>

namespace {

ZqTimeInterval CheckedInterval(ZqTimeInterval interval) {
  // The report divides by the interval, and the timer would spin on an empty one.
  if (interval.GetNanoSeconds() <= 0) {
    throw std::invalid_argument("DataDropMetricsLogger: the reporting interval must be longer than 0 s");
  }
  return interval;
}

}  // namespace

DataDropMetricsLogger::DataDropMetricsLogger(LmdbMetricsLogger& metricsLogger, const std::string& name,
                                             ZqTimeInterval interval, LmdbMetricsLog::EnvironmentOptions options)
    : mMetricName(name + "DataLoss"), mInterval(CheckedInterval(interval)) {
  MetricsLoggerDatabase& database =
      metricsLogger.AddOrGetEnvironment(name, {{mMetricName, ZqMetric::Performance::DataLoss}}, options);
  mConnection = metricsLogger.CreatePerodicLoggingConnection(database, mInterval,
                                                             [this](MetricsLoggerDatabase& target) { Report(target); });
}

// The connection goes first: once it is gone no report runs or will run.
DataDropMetricsLogger::~DataDropMetricsLogger() { mConnection.reset(); }

void DataDropMetricsLogger::RecordDrops(uint64_t count, ZqTimeInterval totalLength) {
  droppedCount.fetch_add(count);
  droppedDuration.fetch_add(totalLength.GetNanoSeconds());
}

void DataDropMetricsLogger::Report(MetricsLoggerDatabase& database) {
  const uint64_t count = droppedCount.load();
  const int64_t duration = droppedDuration.load();
  const double intervalSeconds = mInterval.GetSeconds();
  if (count != 0) {
    // Whole milliseconds first, then per drop.
    const int64_t averageMs = (duration / 1000000) / static_cast<int64_t>(count);
    ZqPrintWarning("%s - %.1f number of packets lost per second with average time length of %d ms", mMetricName.c_str(),
                   static_cast<double>(count) / intervalSeconds, static_cast<int>(averageMs));
  }
  const uint64_t reported = droppedCount.exchange(0);
  database.LogPoint(mMetricName, {ZqTimestamp::Now(), static_cast<double>(reported) / intervalSeconds});
  droppedDuration.exchange(0);
}
