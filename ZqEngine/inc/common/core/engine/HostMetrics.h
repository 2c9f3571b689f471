#pragma once

#include <core/store/metrics/ZqMetric.h>

#include <zqf/platform/ZqPlatform.h>
#include <zqf/time/ZqTimeInterval.h>

#include <functional>
#include <string>
#include <vector>

class MetricsLoggerDatabase;

// The host's own measurements in the metrics log: processor temperatures, per-core utilisation
// and frequencies as the platform reports them when this object is made, and the data rates of
// the process's TCP, UDP and file traffic.
class HostMetrics {
 public:
  // One periodic job; it keeps what it remembers between runs and runs on one thread at a time.
  struct Job {
    std::string name;
    ZqTimeInterval interval;
    std::function<void(MetricsLoggerDatabase&)> function;
  };

  // The name of the host's environment in the metrics log.
  static constexpr const char* kEnvironment = "ProductMainModule";

  // Reads the platform's thermal zones, utilisation counters and frequencies once; the jobs read
  // the platform again at every run, so it must outlive them.
  explicit HostMetrics(const ZqPlatform& platform);

  // The platform's names with their kinds, and "host.ZqEngine.{TCP,UDP,file}.{read,write}".
  const ZqMetric::MetricSet& GetMetrics() const { return mMetrics; }
  // "temperatures" every 10 seconds when the platform has thermal zones, "processor" every 5
  // seconds when it has utilisation counters or frequencies, "data rates" every 5 seconds.
  std::vector<Job> CreateJobs() const;

 private:
  const ZqPlatform& mPlatform;
  bool mHasThermalZones = false;
  bool mHasProcessorReadings = false;
  ZqMetric::MetricSet mMetrics;
};
