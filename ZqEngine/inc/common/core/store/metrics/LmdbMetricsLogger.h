#pragma once

#include <core/store/metrics/LmdbMetricsLog.h>
#include <core/store/metrics/ZqMetricsLoggerTimer.h>

#include <zqf/time/ZqTimeInterval.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

// The metrics log with its timer thread, on which the producers' periodic callbacks run.
// Destroying it stops the timer first, then closes the log.
class LmdbMetricsLogger {
 public:
  explicit LmdbMetricsLogger(const std::filesystem::path& folder);

  LmdbMetricsLoggerDatabase& AddEnvironment(const std::string& subpath, const ZqMetric::MetricSet& metrics,
                                            LmdbMetricsLog::EnvironmentOptions options);
  LmdbMetricsLoggerDatabase& GetEnvironmentHandle(const std::string& subpath);
  // The registered environment of the subpath as it is, else a new one.
  LmdbMetricsLoggerDatabase& AddOrGetEnvironment(const std::string& subpath, const ZqMetric::MetricSet& metrics,
                                                 LmdbMetricsLog::EnvironmentOptions options);

  // Calls `function` with the database every interval on the timer thread until the scope goes.
  std::unique_ptr<ZqMetricsLoggerTimerConnectionScope> CreatePerodicLoggingConnection(
      MetricsLoggerDatabase& database, ZqTimeInterval interval, std::function<void(MetricsLoggerDatabase&)> function);
  std::unique_ptr<ZqMetricsLoggerTimerConnectionScope> CreatePerodicPrintingConnection(ZqTimeInterval interval,
                                                                                       std::function<void()> function);

  LmdbMetricsLog& GetLog() { return mLog; }

 private:
  LmdbMetricsLog mLog;
  std::shared_ptr<ZqMetricsLoggerTimer> mTimer;
};
