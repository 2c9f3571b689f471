#pragma once

#include <core/recording/format/ZqSourceAttributes.h>
#include <core/recording/format/ZqSourceFile.h>

#include <zqf/time/ZqTimestamp.h>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

class RecordingCacheImpl;
class ZqKeyValueList;
struct JpegImage;

// The index database could not be opened or created.
class FailedToCreateRecordingDatabaseInstanceError : public std::exception {
 public:
  explicit FailedToCreateRecordingDatabaseInstanceError(std::string message, bool damaged = false)
      : mMessage(std::move(message)), mDamaged(damaged) {}
  const char* what() const noexcept override { return mMessage.c_str(); }
  // True when LevelDB found the database corrupt, or ordered otherwise than this index (it
  // cannot be read however often it is opened); false for an I/O error (a full disk, a lock
  // held elsewhere), after which the same database may open later.
  bool IsDamaged() const { return mDamaged; }

 private:
  std::string mMessage;
  bool mDamaged;
};

// The persistent index of the recordings of one storage location: a LevelDB database
// ".sourceIndex_v8.leveldb" in the index folder, ordered by RecordingIndexComparator, with the
// descriptor, the attribute lists and the thumbnail of every recording. Records are keyed by
// the recording's file name (its record name): recordings lie directly in the storage location,
// and a descriptor handed out carries the cleaned join of the storage path and that name.
//
// Copies share one database; the last copy closes it. Every operation may be called from any
// thread: writes and listings are ordered by a read-write lock, point lookups rely on LevelDB.
// Every write is synchronous, and the records of one recording are written or removed in one
// batch whose status is checked, so a failed write throws and leaves the entry as it was.
class RecordingCache {
 public:
  static constexpr const char* kDatabaseFolderName = ".sourceIndex_v8.leveldb";

  // The index lies in indexFolder, or in the storage location itself when indexFolder is empty
  // (the database folder is created when missing). Index folders of earlier versions
  // (".sourceIndex_v4" to "_v7") beside it are removed. Throws
  // FailedToCreateRecordingDatabaseInstanceError when the database cannot be opened or created
  // (held by another process, damaged, made under another comparator).
  RecordingCache(const std::filesystem::path& storagePath, const std::filesystem::path& indexFolder);

  // Writes the records of the recording (the thumbnail record only with a thumbnail). An
  // existing entry with the same start, end and host is kept as it is unless the file is
  // encrypted; any other is replaced. Throws std::runtime_error "void RecordingCache::
  // AddOrUpdateEntry(...) Failed to write entry for <path>, reason: <LevelDB's text>" when the
  // write fails; the index then holds the entry it held before.
  void AddOrUpdateEntry(const ZqSourceFile& file, const ZqSourceAttributes& attributes,
                        const std::shared_ptr<JpegImage>& thumbnail);
  // Removes the records of the recording with this path's file name. Throws std::runtime_error
  // "void RecordingCache::RemoveEntryForPath(const std::string &) Failed to remove entires entry
  // for <path>" when there is none, and "... Failed to remove SourceFile entry for <path>" when
  // the delete fails.
  void RemoveEntryForPath(const std::string& path);

  // The stored descriptor with its absolute path. Throws std::invalid_argument "ZqSourceFile
  // RecordingCache::GetSourceFileForPath(const std::string &) const no cache entry for <path>".
  ZqSourceFile GetSourceFileForPath(const std::string& path) const;
  // Throws std::invalid_argument "std::shared_ptr<ZqSourceAttributes> RecordingCache::
  // GetSourceAttributes(const ZqSourceFile &) const no cache entry for <path>".
  std::shared_ptr<ZqSourceAttributes> GetSourceAttributes(const ZqSourceFile& file) const;
  // A fresh copy of the stored bytes, or null.
  std::shared_ptr<JpegImage> GetThumbnail(const ZqSourceFile& file) const;

  // The recordings whose start lies in [start, end), earliest first. A record that cannot be
  // read is logged and left out.
  std::vector<ZqSourceFile> ListSourceFiles(ZqTimestamp start, ZqTimestamp end) const;
  // At most count recordings, oldest start first; with onlyExistingFiles, recordings whose file
  // is missing are left out and do not count.
  std::vector<ZqSourceFile> ListOldestSourceFiles(int64_t count, bool onlyExistingFiles) const;
  // Every recording, oldest start first.
  std::vector<ZqSourceFile> ListAllSourceFiles() const;

  // Logs the start-time, source-file and source-attributes tables.
  void DebugPrint() const;

  const std::string& GetStoragePath() const;
  const std::string& GetIndexFolder() const;

 private:
  std::shared_ptr<RecordingCacheImpl> mImpl;
};

// The stored list form of a recording's attribute lists: "sourceAttributes" and "groups", one
// list per group with "groupAttributes" and "streams".
ZqKeyValueList SourceAttributesToKeyValueList(const ZqSourceAttributes& attributes);
// The reverse; stream lists get today's key names (deprecated::ReplaceStreamDeprecatedKeys).
// Errors of a malformed list are the value accessors'.
ZqSourceAttributes SourceAttributesFromKeyValueList(const ZqKeyValueList& list);
