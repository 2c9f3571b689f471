/*
 * Answers questions about stored recordings from two sources. Source files, attributes and
 * thumbnails come from the recording caches in mCaches, while the lists of recordings and exports
 * are read from the partition folders themselves. Overloads with a callback do the work directly
 * and call back before they return. Methods that walk mCaches hold mCacheLock while they do so and
 * return copies, so callers can use the lists without the lock.
 */
#include <core/storage/archive/RecordingArchive.h>

#include <core/storage/archive/RecordingArchiveInternals.h>

#include <core/recording/index/RecordingCache.h>
#include <core/storage/archive/RecordingFileChecks.h>

#include <zqf/filesystem/ZqFileSystemUtils.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

namespace fs = std::filesystem;

using recording_archive_detail::Clean;
using recording_archive_detail::IsInFolder;
using recording_archive_detail::RefusingPassword;

// ---------------------------------------------------------------------------------------------
// Queries

ZqSourceAttributes RecordingArchive::GetSourceAttributes(const ZqSourceFile& file) const {
  std::lock_guard<std::recursive_mutex> lock(mCacheLock);
  return *GetRecordingCacheForPath(file.filePath)->GetSourceAttributes(file);
}

// Joins the lists of the caches one after another, so the result is not sorted by time across
// caches.
std::vector<ZqSourceFile> RecordingArchive::ListSourceFiles() const {
  std::lock_guard<std::recursive_mutex> lock(mCacheLock);
  std::vector<ZqSourceFile> files;
  for (const auto& [path, cache] : mCaches) {
    auto listed = cache->ListAllSourceFiles();
    files.insert(files.end(), listed.begin(), listed.end());
  }
  return files;
}

// Leaves the time filter to each cache and, like the overload without times, does not sort the
// joined list.
std::vector<ZqSourceFile> RecordingArchive::ListSourceFiles(ZqTimestamp start, ZqTimestamp end) const {
  std::lock_guard<std::recursive_mutex> lock(mCacheLock);
  std::vector<ZqSourceFile> files;
  for (const auto& [path, cache] : mCaches) {
    auto listed = cache->ListSourceFiles(start, end);
    files.insert(files.end(), listed.begin(), listed.end());
  }
  return files;
}

std::vector<ZqSourceRange> RecordingArchive::ListSourceRanges(ZqTimestamp start, ZqTimestamp end) const {
  // Takes no lock of its own: ListSourceFiles locks while it collects, and the conversion works on
  // its returned copy.
  return ZqSourceRangesOf(ListSourceFiles(start, end));
}

void RecordingArchive::ListSourceFiles(std::function<void(ZqListResult<ZqSourceFile>)> callback) const {
  // The cast selects the overload that returns a list through the base class. That call has
  // finished and released its lock before the callback runs, so a slow callback does not block the
  // caches.
  callback(ZqListResult<ZqSourceFile>{static_cast<const ZqLocalSourceArchive&>(*this).ListSourceFiles(), true, ""});
}

void RecordingArchive::ListSourceFiles(ZqTimestamp start, ZqTimestamp end,
                                       std::function<void(ZqListResult<ZqSourceFile>)> callback) const {
  callback(ZqListResult<ZqSourceFile>{static_cast<const ZqLocalSourceArchive&>(*this).ListSourceFiles(start, end), true,
                                      ""});
}

void RecordingArchive::ListSourceRanges(ZqTimestamp start, ZqTimestamp end,
                                        std::function<void(ZqListResult<ZqSourceRange>)> callback) const {
  callback(ZqListResult<ZqSourceRange>{static_cast<const ZqLocalSourceArchive&>(*this).ListSourceRanges(start, end),
                                       true, ""});
}

void RecordingArchive::GetSourceAttributes(const ZqSourceFile& file,
                                           std::function<void(ZqValueResult<ZqSourceAttributes>)> callback) const {
  const auto cache = GetRecordingCacheForPath(file.filePath);
  callback(ZqValueResult<ZqSourceAttributes>(cache->GetSourceAttributes(file), "ZqSourceAttributes"));
}

void RecordingArchive::GetThumbnail(const ZqSourceFile& file,
                                    std::function<void(ZqValueResult<JpegImage>)> callback) const {
  const auto cache = GetRecordingCacheForPath(file.filePath);
  callback(ZqValueResult<JpegImage>(cache->GetThumbnail(file), "JpegImage"));
}

std::shared_ptr<JpegImage> RecordingArchive::GetLocalThumbnail(const ZqSourceFile& file) {
  std::lock_guard<std::recursive_mutex> lock(mCacheLock);
  return GetRecordingCacheForPath(file.filePath)->GetThumbnail(file);
}

namespace {

// Collects the accepted names of one partition, or of every partition for "*", in descending name
// order. The map holds one entry per name, so when two partitions contain the same name, the
// partition listed later wins. With "a" and "b" in the first and "b" and "c" in the second, the
// result is "c", "b" from the second, then "a".
template <typename Keep>
std::vector<RecordingArchive::ListEntry> ListPartitionFiles(const std::vector<StoragePartition>& partitions,
                                                            const std::string& selected, Keep keep) {
  std::map<std::string, RecordingArchive::ListEntry> byName;
  for (const StoragePartition& partition : partitions) {
    // The selection must equal the partition's path character for character; a selection that
    // matches none gives an empty list.
    if (selected != "*" && partition.path != selected) continue;
    for (const std::string& name : ZqFileSystemUtils::ListFolderContents(partition.path, false)) {
      if (keep(name)) byName[name] = {(fs::path(partition.path) / name).string(), partition.storageType};
    }
  }
  std::vector<RecordingArchive::ListEntry> entries;
  // Walking the sorted map backwards gives the descending order.
  for (auto it = byName.rbegin(); it != byName.rend(); ++it) entries.push_back(it->second);
  return entries;
}

}  // namespace

std::vector<RecordingArchive::ListEntry> RecordingArchive::ListRecordings(const std::string& partition) {
  // Judges by file name alone; no recording is opened, so the list can include files that cannot
  // be read.
  return ListPartitionFiles(Partitions(), partition,
                            [](const std::string& name) { return HasRecordingExtension(name); });
}

std::vector<RecordingArchive::ListEntry> RecordingArchive::ListExports() {
  return ListPartitionFiles(Partitions(), "*", [](const std::string& name) {
    return ZqFileSystemUtils::VerifyFileName(name, ".mpeg") || ZqFileSystemUtils::VerifyFileName(name, ".mp4");
  });
}

// Finds the oldest recordings over all caches. Each cache is asked for up to count of its own,
// because all of the oldest might lie in one cache; the surplus is then removed from the joined
// list.
std::vector<ZqSourceFile> RecordingArchive::GetOldestRecordings(long long count, bool onlyExistingFiles) {
  std::vector<ZqSourceFile> files;
  {
    // The lock covers the collecting alone; the trimming below works on the local list.
    std::lock_guard<std::recursive_mutex> lock(mCacheLock);
    for (const auto& [path, cache] : mCaches) {
      auto listed = cache->ListOldestSourceFiles(count, onlyExistingFiles);
      files.insert(files.end(), listed.begin(), listed.end());
    }
  }
  // Drops the latest start until count files remain. With count 2 and starts 10, 30 from one cache
  // and 20, 40 from another, 40 goes first and then 30, leaving 10 and 20. What remains keeps its
  // collected order, which need not be by time. A negative count is treated as 0 and empties the
  // list.
  while (static_cast<long long>(files.size()) > std::max(count, 0LL)) {
    auto latest = files.begin();
    for (auto it = files.begin(); it != files.end(); ++it) {
      // The strict comparison means that among equal latest starts the one collected first is
      // removed.
      if (latest->start < it->start) latest = it;
    }
    files.erase(latest);
  }
  return files;
}

ZqKeyValueList RecordingArchive::DeleteLocalRecording(const ZqSourceFile& file) { return DeleteFile(file.filePath); }

bool RecordingArchive::IsOngoingRecording(const fs::path& path) const {
  // Both sides are normalised as text, so "/rec/./a" matches "/rec/a". The file system is not
  // consulted and symbolic links are not resolved.
  const fs::path normal = path.lexically_normal();
  for (const std::string& active : ActiveRecordings()) {
    if (fs::path(active).lexically_normal() == normal) return true;
  }
  return false;
}

bool RecordingArchive::IsOngoingRecording(const ZqSourceFile& file) const {
  return IsOngoingRecording(fs::path(file.filePath));
}
