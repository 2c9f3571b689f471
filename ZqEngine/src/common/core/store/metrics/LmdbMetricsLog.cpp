/*
 * Keeps a folder of LMDB environments, one for each registered subpath, and answers queries by
 * metric key by searching for the environment that has the key. AddEnvironment refuses a key that
 * another environment already has, so a search can stop at its first match. The map is guarded by
 * a mutex, but series are loaded through a view after the mutex is released. On destruction,
 * environments in the folder that were not registered in this run are removed unless another
 * process has them open.
 */
#include <core/store/metrics/LmdbMetricsLog.h>

#include <core/store/lmdb/LmdbEnv.h>
#include <core/store/lmdb/LmdbEnvCheck.h>

#include <zqf/log/ZqLog.h>

LmdbMetricsLog::LmdbMetricsLog(const std::filesystem::path& folder) : mFolder(folder) {
  mEnvironments.max_load_factor(1.0f);
  if (!std::filesystem::is_directory(mFolder)) std::filesystem::create_directories(mFolder);
}

LmdbMetricsLog::~LmdbMetricsLog() {
  // An exception leaving a destructor would end the process, so a failed scan or removal is only
  // logged.
  try {
    for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(mFolder)) {
      const std::filesystem::path& path = entry.path();
      // Databases are named subpath plus mExtension, so the stem is looked up in the map: a
      // registered subpath "battery" protects the entry whose stem is "battery". Entries with
      // another extension are left alone.
      if (path.extension() != mExtension || mEnvironments.count(path.stem().string()) != 0) continue;
      // Another program sharing the folder may have registered it.
      if (!Lmdb::OpenInAnotherProcess(path)) {
        ZqPrintWarning("Deleting deprecated database: %s", path.c_str());
        // A process may open the database after the first question; a false result here falls
        // through to the message that it is kept.
        if (Lmdb::RemoveUnlessOpen(path)) continue;
      }
      ZqPrintMessage("Keeping database %s: another process has it open", path.c_str());
    }
  } catch (const std::exception& error) {
    ZqPrintError("%s got error in dtor: %s", "LmdbMetricsLog::~LmdbMetricsLog()", error.what());
  }
}

LmdbMetricsLoggerDatabase& LmdbMetricsLog::AddEnvironment(const std::string& subpath,
                                                          const ZqMetric::MetricSet& metrics,
                                                          EnvironmentOptions options) {
  // Held through the checks, the creation and the insertion, so two threads cannot both register
  // the same subpath or metric key.
  std::lock_guard<std::mutex> lock(mMutex);
  if (mEnvironments.count(subpath) != 0) {
    throw MetricsLoggerDatabaseKeyError("Database environment already exists at subpath: " + subpath);
  }
  // Checked before the database is constructed, so a key conflict leaves nothing new on disk.
  for (const auto& [key, metric] : metrics) {
    for (const auto& [name, environment] : mEnvironments) {
      if (environment->HasMetric(key))
        throw MetricsLoggerDatabaseKeyError("Database already exists for metric: " + key);
    }
  }
  auto database = std::make_unique<LmdbMetricsLoggerDatabase>(mFolder / (subpath + mExtension), metrics, options);
  // Taken before the pointer is moved. The object itself stays where it is, even when the map
  // rehashes, so references given to callers remain valid as more environments are added.
  LmdbMetricsLoggerDatabase& added = *database;
  mEnvironments.emplace(subpath, std::move(database));
  return added;
}

// FindEnvironment takes mMutex, which is not recursive, so this must not be called with the mutex
// held.
LmdbMetricsLoggerDatabase& LmdbMetricsLog::GetEnvironmentHandle(const std::string& subpath) const {
  if (LmdbMetricsLoggerDatabase* found = FindEnvironment(subpath)) {
    return *found;
  }
  throw MetricsLoggerDatabaseKeyError("Database environment does not exist for subpath: " + subpath);
}

LmdbMetricsLoggerDatabase* LmdbMetricsLog::FindEnvironment(const std::string& subpath) const {
  std::lock_guard<std::mutex> lock(mMutex);
  const auto found = mEnvironments.find(subpath);
  return found == mEnvironments.end() ? nullptr : found->second.get();
}

bool LmdbMetricsLog::HasMetric(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mMutex);
  for (const auto& [name, environment] : mEnvironments) {
    if (environment->HasMetric(key)) return true;
  }
  return false;
}

std::vector<std::pair<std::string, ZqMetric::Metric>> LmdbMetricsLog::GetAvailableMetrics() const {
  std::lock_guard<std::mutex> lock(mMutex);
  std::vector<std::pair<std::string, ZqMetric::Metric>> metrics;
  for (const auto& [name, environment] : mEnvironments) {
    const auto own = environment->GetAvailableMetrics();
    metrics.insert(metrics.end(), own.begin(), own.end());
  }
  return metrics;
}

// The mutex covers only the lookup. The caller reads from the returned view afterwards, so a long
// load does not hold up AddEnvironment or other lookups.
std::shared_ptr<MetricsView> LmdbMetricsLog::ViewOf(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mMutex);
  for (const auto& [name, environment] : mEnvironments) {
    if (environment->HasMetric(key)) return environment->GetLogForMetric(key);
  }
  throw MetricsLoggerDatabaseKeyError("Database does not exist for " + key);
}

std::vector<ZqTimestampUtils::Point> LmdbMetricsLog::LoadMetricSeries(const std::string& key, uint64_t count,
                                                                      std::shared_ptr<ZqMetricsFilter> filter) const {
  return ViewOf(key)->LoadMetricSeries(count, std::move(filter));
}

std::vector<ZqTimestampUtils::Point> LmdbMetricsLog::LoadMetricSeries(const std::string& key, const ZqTimestamp& from,
                                                                      const ZqTimestamp& to,
                                                                      std::shared_ptr<ZqMetricsFilter> filter) const {
  return ViewOf(key)->LoadMetricSeries(from, to, std::move(filter));
}

uint64_t LmdbMetricsLog::GetCount(const std::string& key) const { return ViewOf(key)->GetCount(); }

uint64_t LmdbMetricsLog::GetMapSize(const std::string& subpath) const {
  return GetEnvironmentHandle(subpath).GetMapSize();
}

// Returns the first damage found, or nothing when no environment reports any. A folder that does
// not exist counts as having nothing to check, while another iteration error is returned as text
// with the folder's name.
std::optional<std::string> LmdbMetricsLog::CheckReadable(const std::filesystem::path& folder) {
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::filesystem::path& path = it->path();
    // LMDB keeps an environment's data in data.mdb inside its directory, so a directory without
    // that file has nothing to check.
    if (path.extension() != kExtension || !std::filesystem::exists(path / "data.mdb")) continue;
    if (std::optional<std::string> damage = Lmdb::CheckEnvironmentReadable(path, true)) return damage;
  }
  if (error && error != std::errc::no_such_file_or_directory) return folder.string() + ": " + error.message();
  return std::nullopt;
}
