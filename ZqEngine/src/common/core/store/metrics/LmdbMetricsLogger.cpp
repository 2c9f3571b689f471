/*
 * Joins a metrics log with a timer that drives periodic work on it. Environment calls go straight
 * to the log, while periodic callbacks are registered with the timer and run on its single thread,
 * so a slow callback delays the others. A callback repeats for as long as the caller keeps the
 * returned scope.
 */
#include <core/store/metrics/LmdbMetricsLogger.h>

#include <chrono>

LmdbMetricsLogger::LmdbMetricsLogger(const std::filesystem::path& folder)
    : mLog(folder), mTimer(std::make_shared<ZqMetricsLoggerTimer>(ZqMetricsLoggerTimer::PrivateTag())) {}

LmdbMetricsLoggerDatabase& LmdbMetricsLogger::AddEnvironment(const std::string& subpath,
                                                             const ZqMetric::MetricSet& metrics,
                                                             LmdbMetricsLog::EnvironmentOptions options) {
  return mLog.AddEnvironment(subpath, metrics, options);
}

LmdbMetricsLoggerDatabase& LmdbMetricsLogger::GetEnvironmentHandle(const std::string& subpath) {
  return mLog.GetEnvironmentHandle(subpath);
}

// An environment found under the subpath is returned as it is: the metrics and options passed here
// are then ignored, even if they differ from those it was created with.
LmdbMetricsLoggerDatabase& LmdbMetricsLogger::AddOrGetEnvironment(const std::string& subpath,
                                                                  const ZqMetric::MetricSet& metrics,
                                                                  LmdbMetricsLog::EnvironmentOptions options) {
  if (LmdbMetricsLoggerDatabase* found = mLog.FindEnvironment(subpath)) {
    return *found;
  }
  try {
    return AddEnvironment(subpath, metrics, options);
  } catch (const MetricsLoggerDatabaseKeyError&) {
    // Added by another thread since the lookup, or a metric key is taken: the subpath's
    // environment then, or the error that there is none.
    return GetEnvironmentHandle(subpath);
  }
}

std::unique_ptr<ZqMetricsLoggerTimerConnectionScope> LmdbMetricsLogger::CreatePerodicLoggingConnection(
    MetricsLoggerDatabase& database, ZqTimeInterval interval, std::function<void(MetricsLoggerDatabase&)> function) {
  // The database is captured by reference, so the returned scope has to be destroyed before the
  // database is.
  return mTimer->AddConnection(std::chrono::nanoseconds(interval.GetNanoSeconds()),
                               [&database, function = std::move(function)] { function(database); });
}

std::unique_ptr<ZqMetricsLoggerTimerConnectionScope> LmdbMetricsLogger::CreatePerodicPrintingConnection(
    ZqTimeInterval interval, std::function<void()> function) {
  return mTimer->AddConnection(std::chrono::nanoseconds(interval.GetNanoSeconds()), std::move(function));
}
