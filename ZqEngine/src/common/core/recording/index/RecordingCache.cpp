#include <core/recording/index/RecordingCache.h>

#include <core/array/DeprecatedStreamKeys.h>
#include <core/recording/index/RecordingIndexComparator.h>

#include <zqf/codec/JpegImage.h>
#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/serialization/ZqBinaryParser.h>
#include <zqf/serialization/ZqBinaryWriter.h>
#include <zqf/thread/ZqReadWriteLock.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <leveldb/comparator.h>
#include <leveldb/db.h>
#include <leveldb/iterator.h>
#include <leveldb/options.h>
#include <leveldb/slice.h>
#include <leveldb/write_batch.h>

#include <limits>
#include <optional>
#include <stdexcept>

namespace {

constexpr const char* kRemoveSignature = "void RecordingCache::RemoveEntryForPath(const std::string &)";
constexpr const char* kAddSignature =
    "void RecordingCache::AddOrUpdateEntry(const ZqSourceFile &, const ZqSourceAttributes &, const "
    "std::shared_ptr<JpegImage> &)";

// LevelDB's side of the key order. It must never throw: LevelDB calls it from its own threads
// (compaction) where an exception would end the process.
class LevelDbRecordingIndexComparator : public leveldb::Comparator {
 public:
  int Compare(const leveldb::Slice& a, const leveldb::Slice& b) const override {
    return RecordingIndexComparator::Compare(std::string_view(a.data(), a.size()),
                                             std::string_view(b.data(), b.size()));
  }
  const char* Name() const override { return RecordingIndexComparator::kName; }
  void FindShortestSeparator(std::string*, const leveldb::Slice&) const override {}
  void FindShortSuccessor(std::string*) const override {}
};

std::string RecordName(const std::string& path) {
  return ZqFileSystemUtils::GetFileNameFromPath(ZqFileSystemUtils::GetCleanPath(path));
}

std::string ToBytes(const ZqKeyValueList& list) {
  const ZqHeapDataBlock block = ZqBinaryWriter::WriteKeyValueList(list);
  return std::string(static_cast<const char*>(block.Data()), block.Size());
}

ZqKeyValueList FromBytes(const std::string& bytes) {
  return ZqBinaryParser::ParseAsZqValue(bytes.data(), bytes.size()).GetKeyValueList();
}

}  // namespace

// Owns the open database; the comparator handed in must outlive it.
class RecordingDatabaseInstance {
 public:
  RecordingDatabaseInstance(const std::string& path, const leveldb::Comparator* comparator) {
    leveldb::Options options;
    options.create_if_missing = true;
    if (comparator != nullptr) options.comparator = comparator;
    leveldb::DB* db = nullptr;
    const leveldb::Status status = leveldb::DB::Open(options, path, &db);
    if (!status.ok()) {
      throw FailedToCreateRecordingDatabaseInstanceError(
          std::string("RecordingDatabaseInstance::RecordingDatabaseInstance(std::string, leveldb::Comparator *)") +
              " Failed to open database " + path + ", reason: " + status.ToString(),
          status.IsCorruption() || status.IsInvalidArgument());
    }
    mDb.reset(db);
  }
  leveldb::DB& Db() const { return *mDb; }

 private:
  std::unique_ptr<leveldb::DB> mDb;
};

class RecordingCacheImpl {
 public:
  RecordingCacheImpl(const std::filesystem::path& storagePath, const std::filesystem::path& indexFolder)
      : mIndexFolder((indexFolder.empty() ? storagePath : indexFolder).string()),
        mDatabase((std::filesystem::path(mIndexFolder) / RecordingCache::kDatabaseFolderName).string(), &mComparator),
        mStoragePath(storagePath.string()) {
    RemoveEarlierIndexes();
  }

  // Declaration order matters: the comparator outlives the database.
  std::string mIndexFolder;
  LevelDbRecordingIndexComparator mComparator;
  RecordingDatabaseInstance mDatabase;
  mutable ZqReadWriteLock mLock;
  std::string mStoragePath;

  leveldb::DB& Db() const { return mDatabase.Db(); }

  std::optional<std::string> Read(const std::string& key) const {
    std::string value;
    const leveldb::Status status = Db().Get(leveldb::ReadOptions(), key, &value);
    if (!status.ok()) return std::nullopt;
    return value;
  }

  // The descriptor stored under the name with its stored (relative) path; none when missing
  // or stored under another name.
  std::optional<ZqSourceFile> ReadSourceFile(const std::string& name) const {
    const auto bytes = Read(RecordingIndexComparator::NameKey(RecordingIndexComparator::Table::SourceFile, name));
    if (!bytes) return std::nullopt;
    ZqSourceFile file(FromBytes(*bytes));
    if (file.filePath != name) return std::nullopt;
    return file;
  }

  std::string AbsolutePath(const std::string& name) const {
    return ZqFileSystemUtils::GetCleanPath(std::filesystem::path(mStoragePath) / name).string();
  }

  void AddRemoval(leveldb::WriteBatch& batch, const std::string& name, const ZqSourceFile& stored) const {
    using Table = RecordingIndexComparator::Table;
    batch.Delete(RecordingIndexComparator::NameKey(Table::SourceAttributes, stored.filePath));
    batch.Delete(RecordingIndexComparator::StartTimeKey(stored.start, stored.uniqueIdentifier, stored.filePath));
    batch.Delete(RecordingIndexComparator::NameKey(Table::SourceFile, name));
    batch.Delete(RecordingIndexComparator::NameKey(Table::Thumbnail, stored.filePath));
  }

  std::vector<ZqSourceFile> Walk(ZqTimestamp from, std::optional<ZqTimestamp> end, int64_t count,
                                 bool onlyExisting) const {
    std::vector<ZqSourceFile> files;
    if (count <= 0) return files;
    std::unique_ptr<leveldb::Iterator> it(Db().NewIterator(leveldb::ReadOptions()));
    for (it->Seek(RecordingIndexComparator::StartTimeSeekKey(from)); it->Valid(); it->Next()) {
      const std::string_view key(it->key().data(), it->key().size());
      if (RecordingIndexComparator::GetPrefix(key) != 1 || key.size() < 10) break;
      if (end && !(RecordingIndexComparator::GetStartTimeFromKey(key) < *end)) break;
      const std::string name = it->value().ToString();
      try {
        auto file = ReadSourceFile(name);
        if (!file) {
          throw std::invalid_argument("no source file record for " + name);
        }
        file->filePath = AbsolutePath(name);
        if (onlyExisting && !ZqFileSystemUtils::FileExists(file->filePath)) continue;
        files.push_back(std::move(*file));
        if (static_cast<int64_t>(files.size()) >= count) break;
      } catch (const std::exception& error) {
        ZqPrintMessage("RecordingCache: skipping index record %s: %s", name.c_str(), error.what());
      }
    }
    return files;
  }

 private:
  void RemoveEarlierIndexes() {
    for (const std::string& name : ZqFileSystemUtils::ListFolderContents(mIndexFolder, true)) {
      for (const char* old : {".sourceIndex_v4", ".sourceIndex_v5", ".sourceIndex_v6", ".sourceIndex_v7"}) {
        if (name.rfind(old, 0) == 0) {
          ZqFileSystemUtils::DeleteFolderRecursivly(std::filesystem::path(mIndexFolder) / name);
          break;
        }
      }
    }
    const std::filesystem::path settings =
        ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Settings);
    for (const char* legacy : {"startTimeIndex.leveldb", "recordingIndex.leveldb", "recordingIndex_v2.leveldb",
                               "recordingIndex_v3.leveldb"}) {
      const std::filesystem::path path = settings / legacy;
      if (!ZqFileSystemUtils::FileExists(path)) continue;
      ZqPrintMessage("RecordingCacheImpl: removing legacy database at %s", path.c_str());
      ZqFileSystemUtils::DeleteFolderRecursivly(path);
      ZqPrintMessage("RecordingCacheImpl: removed legacy database at %s", path.c_str());
    }
  }
};

RecordingCache::RecordingCache(const std::filesystem::path& storagePath, const std::filesystem::path& indexFolder) {
  const std::filesystem::path folder = indexFolder.empty() ? storagePath : indexFolder;
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  mImpl = std::make_shared<RecordingCacheImpl>(storagePath, indexFolder);
}

void RecordingCache::AddOrUpdateEntry(const ZqSourceFile& file, const ZqSourceAttributes& attributes,
                                      const std::shared_ptr<JpegImage>& thumbnail) {
  using Table = RecordingIndexComparator::Table;
  ZqReadWriteLock::AutoReadWriteLock lock(mImpl->mLock);
  const std::string name = RecordName(file.filePath);

  leveldb::WriteBatch batch;
  double startDiff = 0;
  double endDiff = 0;
  std::optional<ZqSourceFile> stored;
  try {
    stored = mImpl->ReadSourceFile(name);
  } catch (const std::exception& error) {
    // An unreadable record is overwritten below; its start-time key cannot be rebuilt.
    ZqPrintWarning("%s : %s, this is for now ignored. Is the cache correct?", kAddSignature, error.what());
  }
  if (stored) {
    if (file.type != ZqSourceType::EncryptedFile && stored->start == file.start && stored->end == file.end &&
        stored->host == file.host) {
      return;
    }
    startDiff = (file.start - stored->start).GetSeconds();
    endDiff = (file.end - stored->end).GetSeconds();
    mImpl->AddRemoval(batch, name, *stored);
  }
  ZqPrintMessage("RecordingCache updating entry %s startimeDiff=%.2fsec, endTimeDiff=%.2fsec",
                 ZqFileSystemUtils::GetFileNameFromPath(file.filePath).c_str(), startDiff, endDiff);

  ZqSourceFile record = file;
  record.filePath = name;
  batch.Put(RecordingIndexComparator::StartTimeKey(record.start, record.uniqueIdentifier, name), name);
  batch.Put(RecordingIndexComparator::NameKey(Table::SourceFile, name), ToBytes(record.AsList()));
  batch.Put(RecordingIndexComparator::NameKey(Table::SourceAttributes, name),
            ToBytes(SourceAttributesToKeyValueList(attributes)));
  if (thumbnail && thumbnail->data) {
    batch.Put(RecordingIndexComparator::NameKey(Table::Thumbnail, name),
              leveldb::Slice(static_cast<const char*>(thumbnail->data->Data()), thumbnail->data->Size()));
  }
  leveldb::WriteOptions options;
  options.sync = true;
  const leveldb::Status status = mImpl->Db().Write(options, &batch);
  if (!status.ok()) {
    throw std::runtime_error(std::string(kAddSignature) + " Failed to write entry for " + file.filePath +
                             ", reason: " + status.ToString());
  }
}

void RecordingCache::RemoveEntryForPath(const std::string& path) {
  ZqReadWriteLock::AutoReadWriteLock lock(mImpl->mLock);
  const std::string name = RecordName(path);
  const auto bytes = mImpl->Read(RecordingIndexComparator::NameKey(RecordingIndexComparator::Table::SourceFile, name));
  if (!bytes) {
    throw std::runtime_error(std::string(kRemoveSignature) + " Failed to remove entires entry for " + path);
  }
  std::optional<ZqSourceFile> stored;
  try {
    stored.emplace(FromBytes(*bytes));
  } catch (const std::exception& error) {
    ZqPrintWarning("%s : %s, this is for now ignored. Is the cache correct?", kRemoveSignature, error.what());
    return;
  }
  if (ZqFileSystemUtils::GetCleanPath(stored->filePath).string() != name) {
    throw std::runtime_error(std::string(kRemoveSignature) + " Failed to remove entires entry for " + path);
  }
  leveldb::WriteBatch batch;
  mImpl->AddRemoval(batch, name, *stored);
  leveldb::WriteOptions options;
  options.sync = true;
  if (!mImpl->Db().Write(options, &batch).ok()) {
    throw std::runtime_error(std::string(kRemoveSignature) + " Failed to remove SourceFile entry for " + path);
  }
}

ZqSourceFile RecordingCache::GetSourceFileForPath(const std::string& path) const {
  const std::string name = RecordName(path);
  auto file = mImpl->ReadSourceFile(name);
  if (!file) {
    throw std::invalid_argument(
        "ZqSourceFile RecordingCache::GetSourceFileForPath(const std::string &) const no cache entry for " + path);
  }
  file->filePath = mImpl->AbsolutePath(name);
  return *file;
}

std::shared_ptr<ZqSourceAttributes> RecordingCache::GetSourceAttributes(const ZqSourceFile& file) const {
  const auto bytes = mImpl->Read(
      RecordingIndexComparator::NameKey(RecordingIndexComparator::Table::SourceAttributes, RecordName(file.filePath)));
  if (!bytes) {
    throw std::invalid_argument(
        "std::shared_ptr<ZqSourceAttributes> RecordingCache::GetSourceAttributes(const ZqSourceFile &) const no "
        "cache entry for " +
        file.filePath);
  }
  return std::make_shared<ZqSourceAttributes>(SourceAttributesFromKeyValueList(FromBytes(*bytes)));
}

std::shared_ptr<JpegImage> RecordingCache::GetThumbnail(const ZqSourceFile& file) const {
  const auto bytes = mImpl->Read(
      RecordingIndexComparator::NameKey(RecordingIndexComparator::Table::Thumbnail, RecordName(file.filePath)));
  if (!bytes) return nullptr;
  auto image = std::make_shared<JpegImage>();
  image->data = ZqHeapDataBlock::CreateByCopyingData(bytes->data(), bytes->size());
  return image;
}

std::vector<ZqSourceFile> RecordingCache::ListSourceFiles(ZqTimestamp start, ZqTimestamp end) const {
  ZqReadWriteLock::AutoReadLock lock(mImpl->mLock);
  if (!(start < end)) return {};
  return mImpl->Walk(start, end, std::numeric_limits<int64_t>::max(), false);
}

std::vector<ZqSourceFile> RecordingCache::ListOldestSourceFiles(int64_t count, bool onlyExistingFiles) const {
  ZqReadWriteLock::AutoReadLock lock(mImpl->mLock);
  // From the smallest time, so that recordings dated before 1970 are listed too.
  return mImpl->Walk(ZqTimestamp(std::numeric_limits<long long>::min()), std::nullopt, count, onlyExistingFiles);
}

std::vector<ZqSourceFile> RecordingCache::ListAllSourceFiles() const {
  return ListOldestSourceFiles(std::numeric_limits<int64_t>::max(), false);
}

void RecordingCache::DebugPrint() const {
  using Table = RecordingIndexComparator::Table;
  std::unique_ptr<leveldb::Iterator> it(mImpl->Db().NewIterator(leveldb::ReadOptions()));
  ZqPrintMessage("StartTime index contents:");
  for (it->Seek(RecordingIndexComparator::StartTimeSeekKey(ZqTimestamp(std::numeric_limits<long long>::min())));
       it->Valid() && RecordingIndexComparator::GetPrefix({it->key().data(), it->key().size()}) == 1; it->Next()) {
    const ZqTimestamp start = RecordingIndexComparator::GetStartTimeFromKey({it->key().data(), it->key().size()});
    ZqPrintMessage(" %s -> %s", start.GetFormattedString(3, false, false).c_str(), it->value().ToString().c_str());
  }
  const std::pair<Table, const char*> tables[] = {{Table::SourceFile, "SourceFile index contents:"},
                                                  {Table::SourceAttributes, "SourceAttributes index contents:"}};
  for (const auto& [table, title] : tables) {
    ZqPrintMessage("%s", title);
    for (it->Seek(RecordingIndexComparator::NameKey(table, ""));
         it->Valid() &&
         RecordingIndexComparator::GetPrefix({it->key().data(), it->key().size()}) == static_cast<uint16_t>(table);
         it->Next()) {
      const std::string name = RecordingIndexComparator::GetPathFromKey({it->key().data(), it->key().size()});
      std::string json;
      try {
        json = ZqValue(FromBytes(it->value().ToString())).ToJson(false);
      } catch (const std::exception& error) {
        json = error.what();
      }
      ZqPrintMessage(" %s -> %s", name.c_str(), json.c_str());
    }
  }
}

const std::string& RecordingCache::GetStoragePath() const { return mImpl->mStoragePath; }
const std::string& RecordingCache::GetIndexFolder() const { return mImpl->mIndexFolder; }

ZqKeyValueList SourceAttributesToKeyValueList(const ZqSourceAttributes& attributes) {
  ZqValueList groups;
  for (size_t group = 0; group < attributes.GetGroupCount(); ++group) {
    ZqValueList streams;
    for (size_t stream = 0; stream < attributes.GetStreamCount(group); ++stream) {
      streams.push_back(ZqValue(attributes.GetStreamAttributes(group, stream)));
    }
    groups.push_back(ZqValue(
        ZqKeyValueList{{"groupAttributes", attributes.GetGroupAttributes(group)}, {"streams", std::move(streams)}}));
  }
  return ZqKeyValueList{{"sourceAttributes", attributes.GetSourceAttributes()}, {"groups", std::move(groups)}};
}

ZqSourceAttributes SourceAttributesFromKeyValueList(const ZqKeyValueList& list) {
  std::vector<ZqKeyValueList> groupLists;
  std::vector<std::vector<ZqKeyValueList>> streamLists;
  for (const ZqValue& group : list.Get("groups").GetValueList()) {
    const ZqKeyValueList& groupList = group.GetKeyValueList();
    groupLists.push_back(groupList.Get("groupAttributes").GetKeyValueList());
    std::vector<ZqKeyValueList> streams;
    for (const ZqValue& stream : groupList.Get("streams").GetValueList()) {
      ZqKeyValueList attributes = stream.GetKeyValueList();
      deprecated::ReplaceStreamDeprecatedKeys(attributes);
      streams.push_back(std::move(attributes));
    }
    streamLists.push_back(std::move(streams));
  }
  return ZqSourceAttributes(list.Get("sourceAttributes").GetKeyValueList(), std::move(groupLists),
                            std::move(streamLists));
}
