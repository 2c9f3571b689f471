#pragma once

#include <core/store/lmdb/LmdbConverters.h>
#include <core/store/lmdb/LmdbEnv.h>
#include <core/store/lmdb/LmdbTimeseriesDatabase.h>
#include <core/store/metrics/MetricsLoggerDatabase.h>
#include <core/store/metrics/MetricsView.h>
#include <core/store/metrics/ZqInternalMetricsEntry.h>
#include <core/store/metrics/ZqMetric.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

using ZqMetricsSeries =
    Lmdb::TypedTimeseriesDatabase<ZqInternalMetricsEntry, Lmdb::PodConverter<ZqInternalMetricsEntry>>;

// One metrics environment: an LMDB environment folder with one bounded series (a named
// database) per metric key. Logging and loading may run on any thread; LMDB serialises the
// writers.
class LmdbMetricsLoggerDatabase : public MetricsLoggerDatabase {
 public:
  struct Options {
    uint64_t maxEntries = 0;      // entries per series
    uint64_t mapSize = 0;         // used when not estimated; 0 keeps LMDB's default
    bool estimateMapSize = true;  // from the number of metrics and maxEntries
    uint64_t truncateCount = 0;   // oldest entries removed from a full series before an append
    uint64_t reserved = 0;        // kept with the environment; not read
  };
  using SeriesMap = std::unordered_map<std::string, std::unique_ptr<ZqMetricsSeries>>;

  // Creates or opens the environment and its series, cuts series above maxEntries, and deletes
  // the series of metrics no longer in the set.
  LmdbMetricsLoggerDatabase(const std::filesystem::path& path, ZqMetric::MetricSet metrics, Options options);

  static Lmdb::Env CreateEnvironment(const std::filesystem::path& path, uint64_t metricCount, const Options& options);
  static SeriesMap Open(Lmdb::Env& env, const ZqMetric::MetricSet& metrics, const Options& options);
  static std::unordered_set<std::string> ListNamedDatabasesInEnvironment(Lmdb::Env& env);

  bool HasMetric(const std::string& key) const { return mSeries.count(key) != 0; }
  std::vector<std::pair<std::string, ZqMetric::Metric>> GetAvailableMetrics() const;
  // Throws MetricsLoggerDatabaseKeyError "Metrics log does not exist for <key>". The view must
  // not outlive this database.
  std::shared_ptr<MetricsView> GetLogForMetric(const std::string& key);

  // Unknown keys throw MetricsLoggerDatabaseKeyError before anything is stored.
  void LogPoint(const std::string& key, const ZqTimestampUtils::Point& point) override;
  void LogPoints(const std::vector<std::pair<std::string, ZqTimestampUtils::Point>>& points) override;
  void LogPoints(const ZqTimestamp& timestamp, const std::vector<std::pair<std::string, double>>& values) override;

  // The current memory-map size in bytes.
  uint64_t GetMapSize() const { return mEnv.GetInfo(); }

 private:
  ZqMetricsSeries& Series(const std::string& key);
  void Append(Lmdb::Txn& txn, ZqMetricsSeries& series, const ZqTimestamp& timestamp, double value);

  Lmdb::Env mEnv;
  SeriesMap mSeries;
  ZqMetric::MetricSet mMetrics;
  Options mOptions;
};

// Reads one series of an LmdbMetricsLoggerDatabase.
class LmdbMetricsView : public MetricsView {
 public:
  LmdbMetricsView(const Lmdb::Env& env, const ZqMetricsSeries& series) : mEnv(env), mSeries(series) {}

  std::vector<ZqTimestampUtils::Point> LoadMetricSeries(uint64_t count,
                                                        std::shared_ptr<ZqMetricsFilter> filter) const override;
  std::vector<ZqTimestampUtils::Point> LoadMetricSeries(const ZqTimestamp& from, const ZqTimestamp& to,
                                                        std::shared_ptr<ZqMetricsFilter> filter) const override;
  uint64_t GetCount() const override;

 private:
  const Lmdb::Env& mEnv;
  const ZqMetricsSeries& mSeries;
};
