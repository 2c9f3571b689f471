#pragma once

#include <list>
#include <memory>

class LmdbMetricsLogger;
class ZqMetricsLoggerTimerConnectionScope;

// The main module's metrics log, "MetricsLog" in the settings folder, and the periodic jobs that
// record the host's measurements in it. Failures are logged, never thrown.
class ProductMetricsLog {
 public:
  ProductMetricsLog();
  // Ends the jobs first, so that none runs any more, then closes the log.
  ~ProductMetricsLog();

  ProductMetricsLog(const ProductMetricsLog&) = delete;
  ProductMetricsLog& operator=(const ProductMetricsLog&) = delete;

  // Opens the log when the platform has the capability; a log that cannot be opened is deleted and
  // opened once more. A log already open stays open.
  void Open();
  // The open log; empty when none is open.
  std::shared_ptr<LmdbMetricsLogger> GetLogger() const;
  // Adds the host's environment (HostMetrics) to the open log and starts its jobs; nothing without
  // a log.
  void StartHostJobs();

 private:
  std::shared_ptr<LmdbMetricsLogger> mLogger;
  // One scope per periodic job.
  std::list<std::unique_ptr<ZqMetricsLoggerTimerConnectionScope>> mJobs;
};
