#include <core/detection/history/CandidateStore.h>

#include <core/detection/history/LmdbCandidateLog.h>
#include <core/store/lmdb/LmdbConverters.h>
#include <core/store/lmdb/LmdbCursor.h>
#include <core/store/lmdb/LmdbDb.h>
#include <core/store/lmdb/LmdbEnv.h>
#include <core/store/lmdb/LmdbError.h>
#include <core/store/lmdb/LmdbTxn.h>

#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValueList.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>

namespace Tracking {

namespace {

Lmdb::Entry IdEntry(const uint64_t& id) { return {&id, sizeof(id)}; }

// The id of the cursor's entry, or nothing for a key that is not 8 bytes (a damaged database).
std::optional<uint64_t> EntryId(const Lmdb::Cursor& cursor) {
  if (cursor.Key().size != sizeof(uint64_t)) return std::nullopt;
  uint64_t id = 0;
  std::memcpy(&id, cursor.Key().data, sizeof(id));
  return id;
}

void WarnDamaged(std::size_t count) {
  if (count > 0) {
    ZqPrintWarning("Skipped %zu entries with keys that are not 8 bytes in DetectionConfigs (damaged database)", count);
  }
}

}  // namespace

class LmdbCandidateStorePimpl {
 public:
  LmdbCandidateStorePimpl(const std::filesystem::path& path, const CandidateStore::Options& options)
      : mEnv(CreateEnvironment(path, options)), mPath(path), mOptions(options) {
    {
      Lmdb::Txn txn = Lmdb::Txn::Create(mEnv);
      mConfigs = Lmdb::Db::Open(txn, "DetectionConfigs", Lmdb::Db::Options{true});
      txn.Commit();
    }
    {
      const Lmdb::RdOnlyTxn txn = Lmdb::RdOnlyTxn::Create(mEnv);
      mNextId = GetNextKey(txn, mConfigs);
    }
    Lmdb::Txn txn = Lmdb::Txn::Create(mEnv);
    Lmdb::Cursor cursor = mConfigs.GetCursor(txn);
    std::size_t damaged = 0;
    cursor.SeekToFirst();
    while (cursor.Valid()) {
      const std::optional<uint64_t> id = EntryId(cursor);
      if (!id) {
        ++damaged;
        cursor.Next();
        continue;
      }
      try {
        const DbDetectionConfig config = DeserializeSetup(Lmdb::ZqKvlConverter::Convert(cursor.Value()));
        AddCandidateLog(*id, config.labels.size());
        cursor.Next();
      } catch (const std::invalid_argument&) {
        ZqPrintError("Unable to parse classifier description from existing database. Removing database.");
        cursor.DeleteCurrent();
        DeleteCandidateLog(*id);
        // After a deletion the cursor stands on the following entry once moved on.
        cursor.Next();
      }
    }
    WarnDamaged(damaged);
    txn.Commit();
  }

  ~LmdbCandidateStorePimpl() {
    std::lock_guard<std::mutex> lock(mMutex);
    mLogs.clear();
  }

  static Lmdb::Env CreateEnvironment(const std::filesystem::path& path, const CandidateStore::Options& options) {
    Lmdb::EnvBase::Options envOptions;
    envOptions.maxDbCount = 1;
    envOptions.maxSize = EstimateMapSize(options);
    // A damaged store is kept aside for inspection; a fresh one starts.
    envOptions.assertHandler = Lmdb::EnvBase::Options::AssertHandler::MoveAside;
    return Lmdb::Env::Create(path, envOptions);
  }

  static uint64_t EstimateMapSize(const CandidateStore::Options& options) {
    const DbDetectionConfig sample{"SomeDetectorIdentifier", {"autre", "drone"}};
    const uint64_t total =
        (Lmdb::ZqKvlConverter::Serialize(SerializeSetup(sample)).Size() + 8) * options.maxDetectionConfigs;
    const uint64_t size = Lmdb::EnvBase::EstimateMapSize(total);
    if (size == 0) {
      ZqPrintMessage("DetectorDescriptionLog: Using estimated database mapsize set to default value");
    } else {
      ZqPrintMessage("DetectorDescriptionLog: Using estimated database mapsize of %zu bytes",
                     static_cast<size_t>(size));
    }
    return size;
  }

  static uint64_t GetNextKey(const Lmdb::RdOnlyTxn& txn, const Lmdb::Db& db) {
    Lmdb::Cursor cursor = db.GetCursor(txn);
    for (cursor.SeekToLast(); cursor.Valid(); cursor.Prev()) {
      if (const std::optional<uint64_t> id = EntryId(cursor)) return *id + 1;
    }
    return 0;
  }

  static ZqKeyValueList SerializeSetup(const DbDetectionConfig& config) {
    ZqValueList labels;
    for (const std::string& label : config.labels) labels.push_back(ZqValue(std::string(label)));
    return ZqKeyValueList{{"detectorIdentifier", ZqValue(std::string(config.detectorIdentifier))},
                          {"labels", ZqValue(labels)}};
  }

  static DbDetectionConfig DeserializeSetup(const ZqKeyValueList& list) {
    DbDetectionConfig config;
    config.detectorIdentifier = list.Get("detectorIdentifier").Get<std::string>();
    for (const ZqValue& label : list.Get("labels").Get<ZqValueList>())
      config.labels.push_back(label.Get<std::string>());
    return config;
  }

  // Visits the stored configurations, highest id first, until the visitor returns true.
  template <typename Txn, typename Visitor>
  std::optional<uint64_t> FindBackwards(const Txn& txn, Visitor visitor) const {
    Lmdb::Cursor cursor = mConfigs.GetCursor(txn);
    std::size_t damaged = 0;
    std::optional<uint64_t> found;
    for (cursor.SeekToLast(); cursor.Valid() && !found; cursor.Prev()) {
      const std::optional<uint64_t> id = EntryId(cursor);
      if (!id) {
        ++damaged;
        continue;
      }
      if (visitor(DeserializeSetup(Lmdb::ZqKvlConverter::Convert(cursor.Value())))) found = id;
    }
    WarnDamaged(damaged);
    return found;
  }

  uint64_t AddDetectionConfig(const DbDetectionConfig& config) {
    std::vector<uint64_t> evicted;
    uint64_t id = 0;
    {
      Lmdb::Txn txn = Lmdb::Txn::Create(mEnv);
      Lmdb::Cursor cursor = mConfigs.GetCursor(txn);
      std::size_t damaged = 0;
      for (cursor.SeekToLast(); cursor.Valid(); cursor.Prev()) {
        const std::optional<uint64_t> stored = EntryId(cursor);
        if (!stored) {
          ++damaged;
          continue;
        }
        if (DeserializeSetup(Lmdb::ZqKvlConverter::Convert(cursor.Value())) == config) {
          WarnDamaged(damaged);
          return *stored;
        }
      }
      WarnDamaged(damaged);
      if (mConfigs.GetStat(txn) >= mOptions.maxDetectionConfigs && mOptions.detectionConfigTruncateChunk != 0) {
        Lmdb::Cursor oldest = mConfigs.GetCursor(txn);
        oldest.SeekToFirst();
        for (uint64_t removed = 0; removed < mOptions.detectionConfigTruncateChunk && oldest.Valid(); ++removed) {
          if (const std::optional<uint64_t> old = EntryId(oldest)) evicted.push_back(*old);
          oldest.DeleteCurrent();
          oldest.Next();
        }
      }
      id = mNextId.fetch_add(1);
      const ZqHeapDataBlock value = Lmdb::ZqKvlConverter::Serialize(SerializeSetup(config));
      mConfigs.Set(txn, IdEntry(id), Lmdb::ZqKvlConverter::Convert(value));
      txn.Commit();
    }
    for (uint64_t old : evicted) DeleteCandidateLog(old);
    AddCandidateLog(id, config.labels.size());
    return id;
  }

  uint64_t GetDetectionConfigId(const DbDetectionConfig& config) {
    {
      const Lmdb::RdOnlyTxn txn = Lmdb::RdOnlyTxn::Create(mEnv);
      if (const std::optional<uint64_t> id =
              FindBackwards(txn, [&config](const DbDetectionConfig& stored) { return stored == config; })) {
        return *id;
      }
    }
    return AddDetectionConfig(config);
  }

  DbDetectionConfig LoadDetectionConfig(uint64_t id) const {
    const Lmdb::RdOnlyTxn txn = Lmdb::RdOnlyTxn::Create(mEnv);
    const std::optional<Lmdb::Entry> value = mConfigs.Find(txn, IdEntry(id));
    if (!value) throw KeyError("No description stored for given config id");
    return DeserializeSetup(Lmdb::ZqKvlConverter::Convert(*value));
  }

  std::vector<std::pair<uint64_t, DbDetectionConfig>> LoadDetectionConfigs(
      const std::function<bool(const DbDetectionConfig&)>* predicate) const {
    std::vector<std::pair<uint64_t, DbDetectionConfig>> result;
    const Lmdb::RdOnlyTxn txn = Lmdb::RdOnlyTxn::Create(mEnv);
    Lmdb::Cursor cursor = mConfigs.GetCursor(txn);
    std::size_t damaged = 0;
    for (cursor.SeekToFirst(); cursor.Valid(); cursor.Next()) {
      const std::optional<uint64_t> id = EntryId(cursor);
      if (!id) {
        ++damaged;
        continue;
      }
      if (predicate == nullptr) {
        result.emplace_back(*id, DbDetectionConfig{});
        continue;
      }
      DbDetectionConfig config = DeserializeSetup(Lmdb::ZqKvlConverter::Convert(cursor.Value()));
      if ((*predicate)(config)) result.emplace_back(*id, std::move(config));
    }
    WarnDamaged(damaged);
    return result;
  }

  std::shared_ptr<LmdbCandidateLog> GetCandidateTrackLog(uint64_t id) const {
    std::lock_guard<std::mutex> lock(mMutex);
    const auto found = mLogs.find(id);
    if (found == mLogs.end()) throw KeyError("No candidate track log for given detection config");
    return found->second;
  }

  void Clear() {
    {
      Lmdb::Txn txn = Lmdb::Txn::Create(mEnv);
      mConfigs.Drop(txn);
      txn.Commit();
    }
    ClearCandidateLogs();
  }

 private:
  std::filesystem::path LogFolder(uint64_t id) const { return mPath / "CandidateTracks" / std::to_string(id); }

  LmdbCandidateLog::Options LogOptions() const {
    LmdbCandidateLog::Options options;
    options.maxCandidateDescriptions = mOptions.maxCandidateDescriptions;
    options.descriptionTruncateChunk = mOptions.descriptionTruncateChunk;
    options.descriptionBufferChunk = mOptions.descriptionBufferChunk;
    options.maxTrackPoints = mOptions.maxTrackPoints;
    options.trackTruncateChunk = mOptions.trackTruncateChunk;
    options.trackBufferChunk = mOptions.trackBufferChunk;
    return options;
  }

  void AddCandidateLog(uint64_t id, uint64_t classCount) {
    std::lock_guard<std::mutex> lock(mMutex);
    auto log = std::make_shared<LmdbCandidateLog>(LogFolder(id), LogOptions(), classCount);
    mLogs.emplace(id, std::move(log));
  }

  void DeleteCandidateLog(uint64_t id) {
    std::lock_guard<std::mutex> lock(mMutex);
    mLogs.erase(id);
    std::filesystem::remove_all(LogFolder(id));
  }

  void ClearCandidateLogs() {
    std::lock_guard<std::mutex> lock(mMutex);
    mLogs.clear();
    std::filesystem::remove_all(mPath / "CandidateTracks");
  }

  Lmdb::Env mEnv;
  std::filesystem::path mPath;
  CandidateStore::Options mOptions;
  Lmdb::Db mConfigs;
  std::atomic<uint64_t> mNextId{0};
  std::unordered_map<uint64_t, std::shared_ptr<LmdbCandidateLog>> mLogs;
  mutable std::mutex mMutex;
};

CandidateStore::CandidateStore(const std::filesystem::path& path, const Options& options)
    : mImpl(std::make_unique<LmdbCandidateStorePimpl>(path, options)) {}

CandidateStore::~CandidateStore() = default;

uint64_t CandidateStore::AddDetectionConfig(const DbDetectionConfig& config) {
  return mImpl->AddDetectionConfig(config);
}

uint64_t CandidateStore::GetDetectionConfigId(const DbDetectionConfig& config) const {
  return mImpl->GetDetectionConfigId(config);
}

DbDetectionConfig CandidateStore::LoadDetectionConfig(uint64_t id) const { return mImpl->LoadDetectionConfig(id); }

std::vector<uint64_t> CandidateStore::LoadConfigIds() const {
  std::vector<uint64_t> ids;
  for (const auto& entry : mImpl->LoadDetectionConfigs(nullptr)) ids.push_back(entry.first);
  return ids;
}

std::vector<std::pair<uint64_t, DbDetectionConfig>> CandidateStore::LoadDetectionConfigs(
    const std::function<bool(const DbDetectionConfig&)>& predicate) const {
  if (!predicate) {
    // An empty predicate fails at the first stored configuration, as calling it would.
    if (!mImpl->LoadDetectionConfigs(nullptr).empty()) throw std::bad_function_call();
    return {};
  }
  return mImpl->LoadDetectionConfigs(&predicate);
}

std::shared_ptr<LmdbCandidateLog> CandidateStore::GetCandidateTrackLog(uint64_t configId) const {
  return mImpl->GetCandidateTrackLog(configId);
}

std::vector<DbCandidateTrackEntry> CandidateStore::LoadCandidateTracks(uint64_t configId, const ZqTimestamp& from,
                                                                       const ZqTimestamp& to) const {
  return GetCandidateTrackLog(configId)->LoadCandidateTracks(
      CandidateTrackTimeFilter<LmdbCandidateTrackEntry>(from.GetNanoSeconds(), to.GetNanoSeconds()));
}

DbCandidateDescription CandidateStore::LoadCandidateDescription(uint64_t configId, uint64_t descriptionId) const {
  return GetCandidateTrackLog(configId)->LoadCandidateDescription(descriptionId);
}

void CandidateStore::Clear() { mImpl->Clear(); }

}  // namespace Tracking
