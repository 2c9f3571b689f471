#pragma once

#include <core/store/metrics/LmdbMetricsLoggerDatabase.h>
#include <core/store/metrics/MetricsLoggerDatabaseKeyError.h>
#include <core/store/metrics/ZqMetric.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// The metrics log: one environment "<subpath>.lmdb" per producer in one folder; metric keys are
// unique across the environments. The mutex guards only the table of environments; logging and
// loading run outside it. When the log is destroyed, environment folders no producer
// registered during its life are deleted.
class LmdbMetricsLog {
 public:
  using EnvironmentOptions = LmdbMetricsLoggerDatabase::Options;

  // Creates the folder when it is missing.
  explicit LmdbMetricsLog(const std::filesystem::path& folder);
  ~LmdbMetricsLog();

  // Throws MetricsLoggerDatabaseKeyError when the subpath or a metric key is taken; the log
  // keeps the environment.
  LmdbMetricsLoggerDatabase& AddEnvironment(const std::string& subpath, const ZqMetric::MetricSet& metrics,
                                            EnvironmentOptions options);
  // Throws MetricsLoggerDatabaseKeyError for a subpath without environment.
  LmdbMetricsLoggerDatabase& GetEnvironmentHandle(const std::string& subpath) const;
  // The environment of the subpath, or null when none is registered.
  LmdbMetricsLoggerDatabase* FindEnvironment(const std::string& subpath) const;
  bool HasMetric(const std::string& key) const;
  std::vector<std::pair<std::string, ZqMetric::Metric>> GetAvailableMetrics() const;

  std::vector<ZqTimestampUtils::Point> LoadMetricSeries(const std::string& key, uint64_t count,
                                                        std::shared_ptr<ZqMetricsFilter> filter) const;
  std::vector<ZqTimestampUtils::Point> LoadMetricSeries(const std::string& key, const ZqTimestamp& from,
                                                        const ZqTimestamp& to,
                                                        std::shared_ptr<ZqMetricsFilter> filter) const;
  uint64_t GetCount(const std::string& key) const;
  uint64_t GetMapSize(const std::string& subpath) const;

  // Nothing when every environment folder in `folder` reads whole (Lmdb::CheckEnvironmentReadable),
  // else why not. A damaged page can end the process that reads it: callers that must survive
  // one run this in a child process.
  static std::optional<std::string> CheckReadable(const std::filesystem::path& folder);

 private:
  static constexpr const char* kExtension = ".lmdb";

  std::shared_ptr<MetricsView> ViewOf(const std::string& key) const;

  std::filesystem::path mFolder;
  std::string mExtension = kExtension;
  std::unordered_map<std::string, std::unique_ptr<LmdbMetricsLoggerDatabase>> mEnvironments;
  mutable std::mutex mMutex;
};
