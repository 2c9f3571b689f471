/*
 * Stores metric series in one LMDB environment, with a named database for each metric key.
 * Construction opens the environment, opens all series in one write transaction and then deletes
 * named databases that are no longer among the metrics. Each logging call appends within a single
 * write transaction, truncating a full series first. Views read the entries back in read-only
 * transactions, through an optional filter.
 */
#include <core/store/metrics/LmdbMetricsLoggerDatabase.h>

#include <core/store/lmdb/LmdbTxn.h>
#include <core/store/metrics/MetricsLoggerDatabaseKeyError.h>

#include <zqf/log/ZqLog.h>

#include <algorithm>

// The metrics are read for their count and by Open before they are moved into mMetrics, so the
// members must be declared in the order mEnv, mSeries, mMetrics.
LmdbMetricsLoggerDatabase::LmdbMetricsLoggerDatabase(const std::filesystem::path& path, ZqMetric::MetricSet metrics,
                                                     Options options)
    : mEnv(CreateEnvironment(path, metrics.size(), options)),
      mSeries(Open(mEnv, metrics, options)),
      mMetrics(std::move(metrics)),
      mOptions(options) {
  // The names are collected in full first, so the read transaction and its cursor are gone before
  // a write transaction deletes anything.
  for (const std::string& name : ListNamedDatabasesInEnvironment(mEnv)) {
    if (mSeries.count(name) != 0) continue;
    Lmdb::Txn txn = Lmdb::Txn::Create(mEnv);
    // Another program that has the environment open may write that series: LMDB ends a process
    // that writes to a database deleted under it. Asked within the write transaction, so that a
    // process that opens the environment after the question finds the series gone already.
    if (mEnv.OpenElsewhere()) {
      ZqPrintMessage("Keeping database %s in %s: another process has it open", name.c_str(), path.c_str());
      // Leaving the iteration destroys the uncommitted transaction, which aborts it and frees the
      // write lock.
      continue;
    }
    ZqPrintWarning("Deleting deprecated database: %s", name.c_str());
    Lmdb::TimeseriesDatabase::DeleteDatabase(txn, name);
    txn.Commit();
  }
}

Lmdb::Env LmdbMetricsLoggerDatabase::CreateEnvironment(const std::filesystem::path& path, uint64_t metricCount,
                                                       const Options& options) {
  Lmdb::EnvBase::Options envOptions;
  // With 3 metrics the limit is 4: one slot remains after Open has opened a database for each
  // metric.
  envOptions.maxDbCount = metricCount + 1;
  envOptions.assertHandler = Lmdb::EnvBase::Options::AssertHandler::Delete;
  if (options.estimateMapSize) {
    // The estimate starts from the bytes of all series when full: 3 metrics of 1000 entries give
    // 3000 times the size of one entry.
    envOptions.maxSize =
        Lmdb::EnvBase::EstimateMapSize(metricCount * options.maxEntries *
                                       Lmdb::TimeseriesDatabase::GetEntrySizeInBytes(sizeof(ZqInternalMetricsEntry)));
    if (envOptions.maxSize != 0) {
      ZqPrintMessage("MetricsLogger: Using estimated database mapsize of %zu bytes",
                     static_cast<size_t>(envOptions.maxSize));
    } else {
      ZqPrintMessage("MetricsLogger: Using estimated database mapsize set to default value");
    }
  } else {
    envOptions.maxSize = options.mapSize;
  }
  return Lmdb::Env::Create(path, envOptions);
}

LmdbMetricsLoggerDatabase::SeriesMap LmdbMetricsLoggerDatabase::Open(Lmdb::Env& env, const ZqMetric::MetricSet& metrics,
                                                                     const Options& options) {
  SeriesMap series;
  // One transaction covers all series: if opening one throws, the destructor aborts and none of
  // the new databases is kept.
  Lmdb::Txn txn = Lmdb::Txn::Create(env);
  for (const auto& [key, metric] : metrics) {
    series.emplace(key, std::make_unique<ZqMetricsSeries>(ZqMetricsSeries::Open(txn, key, {options.maxEntries})));
  }
  // LMDB keeps a newly opened database handle private to its transaction until the commit, so the
  // series can be used by later transactions only after this.
  txn.Commit();
  return series;
}

std::unordered_set<std::string> LmdbMetricsLoggerDatabase::ListNamedDatabasesInEnvironment(Lmdb::Env& env) {
  std::unordered_set<std::string> names;
  Lmdb::RdOnlyTxn txn = Lmdb::RdOnlyTxn::Create(env);
  // LMDB records each named database as a key in the unnamed main database, so walking the keys
  // there yields the names.
  const Lmdb::Db main = Lmdb::Db::Open(static_cast<Lmdb::TxnBase&>(txn), Lmdb::Db::Options{false});
  Lmdb::Cursor cursor = main.GetCursor(txn);
  // The name is copied into a string because the key's memory belongs to the map and is valid only
  // during the transaction.
  for (cursor.SeekToFirst(); cursor.Valid(); cursor.Next()) names.emplace(cursor.Key().AsStringView());
  return names;
}

std::vector<std::pair<std::string, ZqMetric::Metric>> LmdbMetricsLoggerDatabase::GetAvailableMetrics() const {
  return {mMetrics.begin(), mMetrics.end()};
}

std::shared_ptr<MetricsView> LmdbMetricsLoggerDatabase::GetLogForMetric(const std::string& key) {
  return std::make_shared<LmdbMetricsView>(mEnv, Series(key));
}

ZqMetricsSeries& LmdbMetricsLoggerDatabase::Series(const std::string& key) {
  const auto found = mSeries.find(key);
  if (found == mSeries.end()) throw MetricsLoggerDatabaseKeyError("Metrics log does not exist for " + key);
  return *found->second;
}

// Makes room before appending. With maxEntries 100, the append that finds 99 entries goes straight
// in (99 > 99 is false), and the one that finds 100 calls Truncate first. Both steps use the
// caller's transaction, so a failure undoes the truncation too.
void LmdbMetricsLoggerDatabase::Append(Lmdb::Txn& txn, ZqMetricsSeries& series, const ZqTimestamp& timestamp,
                                       double value) {
  // maxEntries - 1 wraps for a maximum of 0, which then never truncates.
  if (series.GetCount(txn) > mOptions.maxEntries - 1) series.Truncate(txn, mOptions.truncateCount);
  series.AppendValue(txn, ZqInternalMetricsEntry{timestamp.GetNanoSeconds(), value});
}

void LmdbMetricsLoggerDatabase::LogPoint(const std::string& key, const ZqTimestampUtils::Point& point) {
  // Looked up before the transaction starts, so an unknown key throws without taking the write
  // lock.
  ZqMetricsSeries& series = Series(key);
  Lmdb::Txn txn = Lmdb::Txn::Create(mEnv);
  Append(txn, series, point.timestamp, point.value);
  txn.Commit();
}

// The batch is stored whole or not at all: an unknown key throws from Series halfway through, and
// the uncommitted transaction is aborted along with the points already appended.
void LmdbMetricsLoggerDatabase::LogPoints(const std::vector<std::pair<std::string, ZqTimestampUtils::Point>>& points) {
  Lmdb::Txn txn = Lmdb::Txn::Create(mEnv);
  for (const auto& [key, point] : points) Append(txn, Series(key), point.timestamp, point.value);
  txn.Commit();
}

void LmdbMetricsLoggerDatabase::LogPoints(const ZqTimestamp& timestamp,
                                          const std::vector<std::pair<std::string, double>>& values) {
  Lmdb::Txn txn = Lmdb::Txn::Create(mEnv);
  for (const auto& [key, value] : values) Append(txn, Series(key), timestamp, value);
  txn.Commit();
}

namespace {

// Takes at most one point from the filter for each point fed in; without a filter every point is
// kept.
void AddThroughFilter(std::vector<ZqTimestampUtils::Point>& result, const ZqTimestampUtils::Point& point,
                      ZqMetricsFilter* filter) {
  if (filter == nullptr) {
    result.push_back(point);
    return;
  }
  filter->DoFilter(point);
  if (filter->HasNext()) result.push_back(filter->GetNext());
}

ZqTimestampUtils::Point ToPoint(const ZqInternalMetricsEntry& entry) {
  return ZqTimestampUtils::Point{ZqTimestamp(entry.timestamp), entry.value};
}

}  // namespace

std::vector<ZqTimestampUtils::Point> LmdbMetricsView::LoadMetricSeries(uint64_t count,
                                                                       std::shared_ptr<ZqMetricsFilter> filter) const {
  std::vector<ZqTimestampUtils::Point> result;
  // The limit is tested only after a point has been added, so without this return a count of 0
  // could still yield one point.
  if (count == 0) return result;
  const Lmdb::RdOnlyTxn txn = Lmdb::RdOnlyTxn::Create(mEnv);
  // Walks from the newest entry back, so the filter sees time running backwards, and count limits
  // the accepted points, not the entries read. For stamps 10, 20, 30, 40, a count of 2 and no
  // filter, it takes 40 and 30, and the reversal below returns 30, 40.
  mSeries.BackwardLoad(txn, [&](const ZqInternalMetricsEntry& entry) {
    AddThroughFilter(result, ToPoint(entry), filter.get());
    return result.size() < count;
  });
  std::reverse(result.begin(), result.end());
  return result;
}

std::vector<ZqTimestampUtils::Point> LmdbMetricsView::LoadMetricSeries(const ZqTimestamp& from, const ZqTimestamp& to,
                                                                       std::shared_ptr<ZqMetricsFilter> filter) const {
  std::vector<ZqTimestampUtils::Point> result;
  const Lmdb::RdOnlyTxn txn = Lmdb::RdOnlyTxn::Create(mEnv);
  mSeries.ForwardLoad(txn, [&](const ZqInternalMetricsEntry& entry) {
    const ZqTimestamp stamp(entry.timestamp);
    // The range includes from and excludes to: from 10 to 30 keeps stamps 10 and 20 but not 30.
    // Entries outside it are skipped without ending the walk, so the result does not depend on
    // stamps being in order.
    if (stamp < from || !(stamp < to)) return true;
    AddThroughFilter(result, ToPoint(entry), filter.get());
    return true;
  });
  return result;
}

uint64_t LmdbMetricsView::GetCount() const {
  const Lmdb::RdOnlyTxn txn = Lmdb::RdOnlyTxn::Create(mEnv);
  return mSeries.GetCount(txn);
}
