/*
 * Keeps detector descriptions and their placement tracks in LMDB. One environment maps numeric
 * keys to descriptions, and each registered key has an environment of its own, in a folder named
 * after it, with a position and an orientation series. AddDetector hands out the key,
 * GetDetectorTrackLog gives its log, and points added there pass through writers that append in
 * batches. Loading syncs those writers and then scans the series by time. Room is made by dropping
 * the first descriptions with their tracks, or by truncating a series.
 */
#include <core/detection/history/DetectorPlacementStore.h>

#include <core/detection/history/BufferedWriteWrapper.h>
#include <core/store/lmdb/LmdbConverters.h>
#include <core/store/lmdb/LmdbCursor.h>
#include <core/store/lmdb/LmdbDb.h>
#include <core/store/lmdb/LmdbEnv.h>
#include <core/store/lmdb/LmdbError.h>
#include <core/store/lmdb/LmdbTimeseriesDatabase.h>
#include <core/store/lmdb/LmdbTxn.h>

#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/value/ZqKeyValueList.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <unordered_map>

namespace Tracking {

namespace {

// The entry only points at key, so the caller's variable must live as long as the entry is used.
Lmdb::Entry KeyEntry(const uint64_t& key) { return {&key, sizeof(key)}; }

// A key that is not exactly eight bytes long gives no value, which callers treat as damage. The
// bytes are copied out because LMDB does not promise aligned data.
std::optional<uint64_t> CursorKey(const Lmdb::Cursor& cursor) {
  if (cursor.Key().size != sizeof(uint64_t)) return std::nullopt;
  uint64_t key = 0;
  std::memcpy(&key, cursor.Key().data, sizeof(key));
  return key;
}

void WarnDamaged(std::size_t count, const char* database) {
  if (count > 0) {
    ZqPrintWarning("Skipped %zu damaged entries in %s (damaged database)", count, database);
  }
}

double Rad(double degrees) { return ZqAngle<double>::Deg(degrees).Rad(); }
double Deg(double radians) { return ZqAngle<double>::Rad(radians).Deg(); }

// Visits the records of a series of fixed-size records; damaged entries are skipped and counted.
template <typename Record, typename Visitor>
void VisitRecords(const Lmdb::EnvBase& env, const Lmdb::TimeseriesDatabase& series, const char* name, Visitor visitor) {
  // The read transaction gives one unchanging view for the whole scan, so batches committed
  // meanwhile do not appear in it. It is declared before the cursor and thus outlives it.
  const Lmdb::RdOnlyTxn txn = Lmdb::RdOnlyTxn::Create(env);
  Lmdb::Cursor cursor = series.GetCursor(txn);
  std::size_t damaged = 0;
  for (cursor.SeekToFirst(); cursor.Valid(); cursor.Next()) {
    if (!CursorKey(cursor) || cursor.Value().size != sizeof(Record)) {
      ++damaged;
      continue;
    }
    // Record must be trivially copyable, since the stored bytes are copied over it. The size check
    // above ensures that the copy reads exactly one record.
    Record record;
    std::memcpy(&record, cursor.Value().data, sizeof(record));
    visitor(record);
  }
  WarnDamaged(damaged, name);
}

}  // namespace

ZqKeyValueList DeviceDescriptionSerializer::Serialize(const DbDeviceDescription& description) {
  return ZqKeyValueList{{"detectorId", ZqValue(std::string(description.detectorId))}};
}

DbDeviceDescription DeviceDescriptionSerializer::Deserialize(const ZqKeyValueList& list) {
  return DbDeviceDescription{list.Get("detectorId").Get<std::string>()};
}

// Track log of one detector. Its two writers call WriteBatch through lambdas that hold this, so
// the object must stay at its address while they exist.
class LmdbDetectorLog {
 public:
  using Options = DetectorPlacementStoreInternal::Options;

  // Both series start as placeholders, because opening them needs a transaction on the finished
  // environment. The commit makes the LMDB handles usable in later transactions. Options are
  // checked before the writers exist, so bad chunk sizes never reach a batch.
  LmdbDetectorLog(const std::filesystem::path& folder, const Options& options)
      : mEnv(CreateEnvironment(folder, options)),
        mOptions(options),
        mPositions(Lmdb::Db(), 0, {}),
        mOrientations(Lmdb::Db(), 0, {}) {
    {
      Lmdb::Txn txn = Lmdb::Txn::Create(mEnv);
      mPositions = Lmdb::TimeseriesDatabase::Open(txn, "DetectorPosition", {options.maxTrackPoints});
      mOrientations = Lmdb::TimeseriesDatabase::Open(txn, "DetectorOrientation", {options.maxTrackPoints});
      txn.Commit();
    }
    CheckOptions();
    mOrientationWriter = std::make_unique<BufferedWriteWrapper<LmdbDetectorOrientationEntry>>(
        options.maxTrackPoints, options.trackBufferChunk,
        [this](auto first, auto last) { WriteBatch(mOrientations, first, last); });
    mPositionWriter = std::make_unique<BufferedWriteWrapper<LmdbDetectorPositionEntry>>(
        options.maxTrackPoints, options.trackBufferChunk,
        [this](auto first, auto last) { WriteBatch(mPositions, first, last); });
  }

  // The writers go first because their write function uses the series and the environment, which
  // must still be alive if a writer has records left to write.
  ~LmdbDetectorLog() {
    mPositionWriter.reset();
    mOrientationWriter.reset();
  }

  // Sizes the map for maxTrackPoints records in both series together. A result of zero stands for
  // the default size, as the message says.
  static uint64_t EstimateMapSize(const Options& options) {
    const uint64_t perPoint = Lmdb::TimeseriesDatabase::GetEntrySizeInBytes(sizeof(LmdbDetectorPositionEntry)) +
                              Lmdb::TimeseriesDatabase::GetEntrySizeInBytes(sizeof(LmdbDetectorOrientationEntry));
    const uint64_t size = Lmdb::EnvBase::EstimateMapSize(options.maxTrackPoints * perPoint);
    if (size == 0) {
      ZqPrintMessage("DetectorPlacementLog: Using estimated database mapsize set to default value");
    } else {
      ZqPrintMessage("DetectorPlacementLog: Using estimated database mapsize of %zu bytes", static_cast<size_t>(size));
    }
    return size;
  }

  static Lmdb::Env CreateEnvironment(const std::filesystem::path& folder, const Options& options) {
    Lmdb::EnvBase::Options envOptions;
    // Must cover the databases opened in this environment, here DetectorPosition and
    // DetectorOrientation, because LMDB refuses to open more named ones than this.
    envOptions.maxDbCount = 2;
    envOptions.maxSize = EstimateMapSize(options);
    // A damaged log is kept aside for inspection; a fresh one starts.
    envOptions.assertHandler = Lmdb::EnvBase::Options::AssertHandler::MoveAside;
    return Lmdb::Env::Create(folder, envOptions);
  }

  // Latitude and longitude are stored in radians and turned back into degrees on loading. A flag
  // is set to 1 for a part that is present, which lets a real zero differ from a missing value.
  void AddDetectorPosition(const DbDetectorPositionTrackPoint& point) {
    LmdbDetectorPositionEntry record;
    record.timeNs = point.timestamp.GetNanoSeconds();
    if (point.position.latLong) {
      record.hasLatLong = 1;
      record.latitudeRad = Rad(point.position.latLong->latitude);
      record.longitudeRad = Rad(point.position.latLong->longitude);
    }
    if (point.position.altitude) {
      record.hasAltitude = 1;
      record.altitude = *point.position.altitude;
    }
    mPositionWriter->Push(record);
  }

  void AddDetectorOrientation(const DbDetectorOrientationTrackPoint& point) {
    LmdbDetectorOrientationEntry record;
    record.timeNs = point.timestamp.GetNanoSeconds();
    auto put = [](const std::optional<ZqAngle<double>>& angle, uint8_t& flag, double& value) {
      if (angle) {
        flag = 1;
        value = angle->Rad();
      }
    };
    put(point.orientation.pan, record.hasPan, record.panRad);
    put(point.orientation.tilt, record.hasTilt, record.tiltRad);
    put(point.orientation.roll, record.hasRoll, record.rollRad);
    mOrientationWriter->Push(record);
  }

  // Both writers are synced before reading, and what Sync returns is released at the end of the
  // inner block, before the scans begin. The two series are then read in separate transactions.
  DbDetectorTrack LoadDetectorTrack(const ZqTimestamp& from, const ZqTimestamp& to) const {
    {
      auto positions = mPositionWriter->Sync();
      auto orientations = mOrientationWriter->Sync();
    }
    return DbDetectorTrack{GetDetectorPositionTrack(from, to), GetDetectorOrientationTrack(from, to)};
  }

  std::vector<DbDetectorPositionTrackPoint> GetDetectorPositionTrack(const ZqTimestamp& from,
                                                                     const ZqTimestamp& to) const {
    std::vector<DbDetectorPositionTrackPoint> points;
    VisitRecords<LmdbDetectorPositionEntry>(mEnv, mPositions, "DetectorPosition", [&](const auto& record) {
      // The range includes from and excludes to: for 100 to 200, a record at 100 is kept and one
      // at 200 is not, so adjacent ranges do not return a point twice. The scan itself still
      // visits the whole series.
      if (record.timeNs < from.GetNanoSeconds() || record.timeNs >= to.GetNanoSeconds()) return;
      DbDetectorPositionTrackPoint point{ZqTimestamp(record.timeNs), {}};
      if (record.hasLatLong == 1) {
        point.position.latLong =
            ZqGeography::LatLongPosition{Deg(record.latitudeRad), Deg(record.longitudeRad), &ZqGeography::kWgs84};
      }
      if (record.hasAltitude == 1) point.position.altitude = record.altitude;
      points.push_back(point);
    });
    return points;
  }

  std::vector<DbDetectorOrientationTrackPoint> GetDetectorOrientationTrack(const ZqTimestamp& from,
                                                                           const ZqTimestamp& to) const {
    std::vector<DbDetectorOrientationTrackPoint> points;
    VisitRecords<LmdbDetectorOrientationEntry>(mEnv, mOrientations, "DetectorOrientation", [&](const auto& record) {
      if (record.timeNs < from.GetNanoSeconds() || record.timeNs >= to.GetNanoSeconds()) return;
      DbDetectorOrientationTrackPoint point{ZqTimestamp(record.timeNs), {}};
      if (record.hasPan == 1) point.orientation.pan = ZqAngle<double>::Rad(record.panRad);
      if (record.hasTilt == 1) point.orientation.tilt = ZqAngle<double>::Rad(record.tiltRad);
      if (record.hasRoll == 1) point.orientation.roll = ZqAngle<double>::Rad(record.rollRad);
      points.push_back(point);
    });
    return points;
  }

 private:
  // WriteBatch truncates once, so the room this frees must hold a batch. With a limit of 100, a
  // truncate chunk of 5 and a batch of 10, a full series would shrink to 95, and 105 would still
  // be too many.
  void CheckOptions() const {
    if (mOptions.trackTruncateChunk < mOptions.trackBufferChunk) {
      throw std::runtime_error("Invalid truncate options: truncate chunk cannot be smaller than buffer chunk size");
    }
    if (mOptions.maxTrackPoints < mOptions.trackBufferChunk) {
      throw std::runtime_error(
          "Invalid buffering options: buffer chunk size cannot exceed max size allowed by database");
    }
  }

  // Appends a batch in one transaction, so it becomes lasting only if each record was accepted.
  // With a limit of 100, 95 stored records, a batch of 10 and a truncate chunk of 20, 105 is too
  // many; truncation leaves 75 and the series ends at 85.
  template <typename Iterator>
  void WriteBatch(Lmdb::TimeseriesDatabase& series, Iterator first, Iterator last) {
    const auto count = static_cast<uint64_t>(std::distance(first, last));
    Lmdb::Txn txn = Lmdb::Txn::Create(mEnv);
    if (series.GetCount(txn) + count > mOptions.maxTrackPoints) series.Truncate(txn, mOptions.trackTruncateChunk);
    if (series.GetCount(txn) + count > mOptions.maxTrackPoints) {
      throw Lmdb::DatabaseFullError("Cannot append to time series database. Max entry count limit reached.");
    }
    Lmdb::Cursor cursor = series.GetCursor(txn);
    for (auto it = first; it != last; ++it) {
      // Copied into a local so that the entry can point at a plain record, whatever the iterator
      // yields.
      const auto record = *it;
      const int rc = series.Append(cursor, {&record, sizeof(record)});
      if (rc != 0) throw Lmdb::LmdbError("Unable to append detector placement", rc);
    }
    txn.Commit();
  }

  // Declared before the series and the writers, so it is destroyed after them.
  Lmdb::Env mEnv;
  Options mOptions;
  Lmdb::TimeseriesDatabase mPositions;
  Lmdb::TimeseriesDatabase mOrientations;
  std::unique_ptr<BufferedWriteWrapper<LmdbDetectorOrientationEntry>> mOrientationWriter;
  std::unique_ptr<BufferedWriteWrapper<LmdbDetectorPositionEntry>> mPositionWriter;
};

DetectorPlacementStoreInternal::DetectorPlacementStoreInternal(const std::filesystem::path& folder,
                                                               const Options& options)
    : mLog(std::make_shared<LmdbDetectorLog>(folder, options)) {}

DetectorPlacementStoreInternal::~DetectorPlacementStoreInternal() = default;

void DetectorPlacementStoreInternal::AddDetectorPosition(const DbDetectorPositionTrackPoint& point) {
  mLog->AddDetectorPosition(point);
}

void DetectorPlacementStoreInternal::AddDetectorOrientation(const DbDetectorOrientationTrackPoint& point) {
  mLog->AddDetectorOrientation(point);
}

DbDetectorTrack DetectorPlacementStoreInternal::LoadDetectorTrack(const ZqTimestamp& from,
                                                                  const ZqTimestamp& to) const {
  return mLog->LoadDetectorTrack(from, to);
}

// Owns the description environment and the map of open track logs. mMutex guards mLogs, while
// access to the descriptions is ordered by LMDB transactions.
class LmdbDetectorStorePimpl {
 public:
  LmdbDetectorStorePimpl(const std::filesystem::path& folder, const DetectorPlacementStore::Options& options)
      : mEnv(CreateEnvironment(folder, options)), mFolder(folder), mOptions(options) {
    {
      Lmdb::Txn txn = Lmdb::Txn::Create(mEnv);
      mDescriptions = Lmdb::Db::Open(txn, "DetectorDescriptions", Lmdb::Db::Options{true});
      txn.Commit();
    }
    {
      // Searches from the end for a key of the right size and continues one past it: a last key of
      // 7 makes the next one 8. With no usable key, numbering starts at 0.
      const Lmdb::RdOnlyTxn txn = Lmdb::RdOnlyTxn::Create(mEnv);
      Lmdb::Cursor cursor = mDescriptions.GetCursor(txn);
      for (cursor.SeekToLast(); cursor.Valid(); cursor.Prev()) {
        if (const std::optional<uint64_t> key = CursorKey(cursor)) {
          mNextKey = *key + 1;
          break;
        }
      }
    }
    // This needs a write transaction because the loop may delete entries. A readable description
    // gets its log opened; one that throws std::invalid_argument is removed together with its
    // folder, and other exceptions end the construction.
    Lmdb::Txn txn = Lmdb::Txn::Create(mEnv);
    Lmdb::Cursor cursor = mDescriptions.GetCursor(txn);
    std::size_t damaged = 0;
    cursor.SeekToFirst();
    while (cursor.Valid()) {
      const std::optional<uint64_t> key = CursorKey(cursor);
      if (!key) {
        ++damaged;
        cursor.Next();
        continue;
      }
      try {
        DeviceDescriptionSerializer::Deserialize(Lmdb::ZqKvlConverter::Convert(cursor.Value()));
        RegisterLog(*key);
      } catch (const std::invalid_argument&) {
        ZqPrintError("Unable to parse detector description from existing database. Removing database.");
        cursor.DeleteCurrent();
        DeleteLog(*key);
      }
      cursor.Next();
    }
    WarnDamaged(damaged, "DetectorDescriptions");
    txn.Commit();
  }

  ~LmdbDetectorStorePimpl() {
    std::lock_guard<std::mutex> lock(mMutex);
    mLogs.clear();
  }

  // The estimate serializes a sample id the way AddDetector does, so a change to the stored format
  // carries over to the map size.
  static uint64_t EstimateMapSize(const DetectorPlacementStore::Options& options) {
    const DbDeviceDescription sample{"123DetectorId-" + ZqTimestamp::DistantFuture().ToIso8601(9)};
    const uint64_t each = Lmdb::ZqKvlConverter::Serialize(DeviceDescriptionSerializer::Serialize(sample)).Size() + 8;
    const uint64_t size = Lmdb::EnvBase::EstimateMapSize(options.maxDetectorDescriptions * each);
    if (size == 0) {
      ZqPrintMessage("TrackingDetectorStore: Using estimated database mapsize set to default value");
    } else {
      ZqPrintMessage("TrackingDetectorStore: Using estimated database mapsize of %zu bytes", static_cast<size_t>(size));
    }
    return size;
  }

  static Lmdb::Env CreateEnvironment(const std::filesystem::path& folder,
                                     const DetectorPlacementStore::Options& options) {
    Lmdb::EnvBase::Options envOptions;
    envOptions.maxDbCount = 1;
    envOptions.maxSize = EstimateMapSize(options);
    // A damaged store is kept aside for inspection with its logs; a fresh one starts.
    envOptions.assertHandler = Lmdb::EnvBase::Options::AssertHandler::MoveAside;
    return Lmdb::Env::Create(folder, envOptions);
  }

  // Returns the existing key if the id is already stored, otherwise stores it under a new one.
  // Search and insert share a write transaction, and LMDB allows one at a time, so two threads
  // cannot add the same id twice.
  uint64_t AddDetector(const DbDeviceDescription& description) {
    std::vector<uint64_t> removed;
    uint64_t key = 0;
    {
      Lmdb::Txn txn = Lmdb::Txn::Create(mEnv);
      Lmdb::Cursor cursor = mDescriptions.GetCursor(txn);
      std::size_t damaged = 0;
      for (cursor.SeekToLast(); cursor.Valid(); cursor.Prev()) {
        const std::optional<uint64_t> stored = CursorKey(cursor);
        if (!stored) {
          ++damaged;
          continue;
        }
        if (DeviceDescriptionSerializer::Deserialize(Lmdb::ZqKvlConverter::Convert(cursor.Value())).detectorId ==
            description.detectorId) {
          WarnDamaged(damaged, "DetectorDescriptions");
          return *stored;
        }
      }
      WarnDamaged(damaged, "DetectorDescriptions");
      if (mDescriptions.GetStat(txn) >= mOptions.maxDetectorDescriptions) {
        Lmdb::Cursor oldest = mDescriptions.GetCursor(txn);
        oldest.SeekToFirst();
        // Removes at most descriptionTruncateChunk entries from the front. An entry with a damaged
        // key is deleted too, but it names no folder that could be removed with it.
        for (uint64_t i = 0; i < mOptions.descriptionTruncateChunk && oldest.Valid(); ++i) {
          if (const std::optional<uint64_t> old = CursorKey(oldest)) removed.push_back(*old);
          oldest.DeleteCurrent();
          oldest.Next();
        }
      }
      // Taken before the commit: if that fails, the number is skipped and not used again by this
      // object.
      key = mNextKey.fetch_add(1);
      const ZqHeapDataBlock value =
          Lmdb::ZqKvlConverter::Serialize(DeviceDescriptionSerializer::Serialize(description));
      mDescriptions.Set(txn, KeyEntry(key), Lmdb::ZqKvlConverter::Convert(value));
      txn.Commit();
    }
    // Folders are deleted only after the commit, because that cannot be rolled back: a failed
    // commit leaves the tracks in place. The new log is opened before its key is returned, so the
    // caller can look it up at once.
    for (uint64_t old : removed) DeleteLog(old);
    RegisterLog(key);
    return key;
  }

  // The filter runs inside the read transaction, once for each entry whose key has the right size.
  std::vector<std::pair<uint64_t, DbDeviceDescription>> LoadDetectors(
      const std::function<bool(const DbDeviceDescription&)>& filter) const {
    std::vector<std::pair<uint64_t, DbDeviceDescription>> result;
    const Lmdb::RdOnlyTxn txn = Lmdb::RdOnlyTxn::Create(mEnv);
    Lmdb::Cursor cursor = mDescriptions.GetCursor(txn);
    std::size_t damaged = 0;
    for (cursor.SeekToFirst(); cursor.Valid(); cursor.Next()) {
      const std::optional<uint64_t> key = CursorKey(cursor);
      if (!key) {
        ++damaged;
        continue;
      }
      DbDeviceDescription description =
          DeviceDescriptionSerializer::Deserialize(Lmdb::ZqKvlConverter::Convert(cursor.Value()));
      if (filter(description)) result.emplace_back(*key, std::move(description));
    }
    WarnDamaged(damaged, "DetectorDescriptions");
    return result;
  }

  // The value is converted while txn is open, since LMDB data is valid only that long. An unknown
  // key throws KeyError.
  DbDeviceDescription LoadDetectorDescription(uint64_t key) const {
    const Lmdb::RdOnlyTxn txn = Lmdb::RdOnlyTxn::Create(mEnv);
    const std::optional<Lmdb::Entry> value = mDescriptions.Find(txn, KeyEntry(key));
    if (!value) throw KeyError("No description stored for given detector id");
    return DeviceDescriptionSerializer::Deserialize(Lmdb::ZqKvlConverter::Convert(*value));
  }

  // The caller gets shared ownership and can use the log after the lock is released. A key without
  // a registered log throws KeyError.
  std::shared_ptr<DetectorPlacementStoreInternal> GetDetectorTrackLog(uint64_t key) const {
    std::lock_guard<std::mutex> lock(mMutex);
    const auto found = mLogs.find(key);
    if (found == mLogs.end()) throw KeyError("No detector track log for given detector");
    return found->second;
  }

 private:
  std::filesystem::path LogFolder(uint64_t key) const { return mFolder / "DetectorTracks" / std::to_string(key); }

  // Does nothing if the log is already open. Opening happens under the lock, so two threads cannot
  // open the same folder at once, which LMDB forbids within a process.
  void RegisterLog(uint64_t key) {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mLogs.count(key) != 0) return;
    const DetectorPlacementStoreInternal::Options options{mOptions.maxTrackPoints, mOptions.trackBufferChunk,
                                                          mOptions.trackTruncateChunk};
    mLogs.emplace(key, std::make_shared<DetectorPlacementStoreInternal>(LogFolder(key), options));
  }

  // The log leaves the map before its folder is removed, and the lock covers both steps, so a
  // lookup cannot find it in between.
  void DeleteLog(uint64_t key) {
    std::lock_guard<std::mutex> lock(mMutex);
    mLogs.erase(key);
    std::filesystem::remove_all(LogFolder(key));
  }

  Lmdb::Env mEnv;
  std::filesystem::path mFolder;
  DetectorPlacementStore::Options mOptions;
  Lmdb::Db mDescriptions;
  std::atomic<uint64_t> mNextKey{0};
  std::unordered_map<uint64_t, std::shared_ptr<DetectorPlacementStoreInternal>> mLogs;
  mutable std::mutex mMutex;
};

DetectorPlacementStore::DetectorPlacementStore(const std::filesystem::path& folder, const Options& options)
    : mImpl(std::make_unique<LmdbDetectorStorePimpl>(folder, options)) {}

DetectorPlacementStore::~DetectorPlacementStore() = default;

uint64_t DetectorPlacementStore::AddDetector(const DbDeviceDescription& description) {
  return mImpl->AddDetector(description);
}

std::vector<uint64_t> DetectorPlacementStore::LoadDetectors() const {
  std::vector<uint64_t> keys;
  for (const auto& entry : mImpl->LoadDetectors([](const DbDeviceDescription&) { return true; })) {
    keys.push_back(entry.first);
  }
  return keys;
}

DbDeviceDescription DetectorPlacementStore::LoadDetectorDescription(uint64_t key) const {
  return mImpl->LoadDetectorDescription(key);
}

// The map is locked only for the lookup, so a long scan does not hold up access to other logs.
DbDetectorTrack DetectorPlacementStore::LoadDetectorTrack(uint64_t key, const ZqTimestamp& from,
                                                          const ZqTimestamp& to) const {
  return mImpl->GetDetectorTrackLog(key)->LoadDetectorTrack(from, to);
}

// Gives one track for each description with this id, in database order, and an empty vector if
// there is none.
std::vector<DbDetectorTrack> DetectorPlacementStore::LoadDetectorTrack(const DetectorIdentifier& detector,
                                                                       const ZqTimestamp& from,
                                                                       const ZqTimestamp& to) const {
  std::vector<DbDetectorTrack> tracks;
  for (const auto& entry :
       mImpl->LoadDetectors([&detector](const DbDeviceDescription& d) { return d.detectorId == detector; })) {
    tracks.push_back(LoadDetectorTrack(entry.first, from, to));
  }
  return tracks;
}

std::shared_ptr<DetectorPlacementStoreInternal> DetectorPlacementStore::GetDetectorTrackLog(uint64_t key) const {
  return mImpl->GetDetectorTrackLog(key);
}

}  // namespace Tracking
