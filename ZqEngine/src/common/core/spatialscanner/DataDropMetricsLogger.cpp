#include <core/spatialscanner/DataDropMetricsLogger.h>

#include <core/store/metrics/LmdbMetricsLogger.h>
#include <core/store/metrics/MetricsLoggerDatabase.h>
#include <core/store/metrics/ZqMetric.h>
#include <core/store/metrics/ZqMetricsLoggerTimer.h>

#include <zqf/log/ZqLog.h>
#include <zqf/time/ZqMonotonicClock.h>
#include <zqf/time/ZqTimestamp.h>

#include <algorithm>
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
    : mMetricName(name + "DataLoss"),
      mInterval(CheckedInterval(interval)),
      mIntervalStartNs(ZqMonotonicClock::NowNanoseconds()) {
  MetricsLoggerDatabase& database =
      metricsLogger.AddOrGetEnvironment(name, {{mMetricName, ZqMetric::Performance::DataLoss}}, options);
  mConnection = metricsLogger.CreatePerodicLoggingConnection(database, mInterval,
                                                             [this](MetricsLoggerDatabase& target) { Report(target); });
}

// The connection goes first: once it is gone no report runs or will run. Drops since the last
// report are still said, over the part of the interval that has passed: a loss in the last
// interval, or in a run shorter than one, is not left unmentioned.
DataDropMetricsLogger::~DataDropMetricsLogger() {
  mConnection.reset();
  const uint64_t count = droppedCount.exchange(0);
  const int64_t duration = droppedDuration.exchange(0);
  if (count == 0) return;
  const double passed = static_cast<double>(ZqMonotonicClock::NowNanoseconds() - mIntervalStartNs.load()) * 1e-9;
  Warn(count, duration, std::max(passed, 1e-3));
}

void DataDropMetricsLogger::Warn(uint64_t count, int64_t duration, double seconds) const {
  // Whole milliseconds first, then per drop.
  const int64_t averageMs = (duration / 1000000) / static_cast<int64_t>(count);
  ZqPrintWarning("%s - %.1f number of packets lost per second with average time length of %d ms", mMetricName.c_str(),
                 static_cast<double>(count) / seconds, static_cast<int>(averageMs));
}

void DataDropMetricsLogger::RecordDrops(uint64_t count, ZqTimeInterval totalLength) {
  droppedCount.fetch_add(count);
  droppedDuration.fetch_add(totalLength.GetNanoSeconds());
}

void DataDropMetricsLogger::Report(MetricsLoggerDatabase& database) {
  const uint64_t count = droppedCount.load();
  const int64_t duration = droppedDuration.load();
  const double intervalSeconds = mInterval.GetSeconds();
  if (count != 0) Warn(count, duration, intervalSeconds);
  mIntervalStartNs = ZqMonotonicClock::NowNanoseconds();
  const uint64_t reported = droppedCount.exchange(0);
  database.LogPoint(mMetricName, {ZqTimestamp::Now(), static_cast<double>(reported) / intervalSeconds});
  droppedDuration.exchange(0);
}
