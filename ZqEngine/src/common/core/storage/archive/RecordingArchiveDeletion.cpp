#include <core/storage/archive/RecordingArchive.h>

#include <core/storage/archive/RecordingArchiveInternals.h>

#include <core/recording/format/MultiplexedInputStreams.h>
#include <core/recording/format/StartTruncationOperation.h>
#include <core/recording/format/ZqlFileUtils.h>
#include <core/recording/index/RecordingCache.h>
#include <core/storage/archive/RecordingFileChecks.h>

#include <zqf/error/ZqException.h>
#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/log/ZqLog.h>
#include <zqf/value/ZqValue.h>

#include <cstdint>
#include <filesystem>
#include <mutex>

namespace fs = std::filesystem;

using recording_archive_detail::Clean;
using recording_archive_detail::IsInFolder;
using recording_archive_detail::RefusingPassword;

namespace {

constexpr const char* kDeleteSignature = "ZqKeyValueList RecordingArchive::DeleteFile(std::string)";
constexpr const char* kTruncateSignature =
    "ZqKeyValueList RecordingArchive::TruncateRecordingFromStart(const ZqSourceFile &, ZqTimestamp)";

}  // namespace

// ---------------------------------------------------------------------------------------------
// Open readers, deleting and truncating

void RecordingArchive::StreamsOpened(const std::string& path, std::shared_ptr<MultiplexedInputStreams> reader) {
  if (!reader) return;
  std::lock_guard<std::recursive_mutex> lock(mOpenInstancesLock);
  const std::string canonical = fs::canonical(path).string();
  const int64_t number = ++mInstanceCounter;
  std::weak_ptr<RecordingArchive> weak = mSelf;
  OpenReader entry;
  entry.destroyed = reader->ConnectToDestroyedSignal([weak, canonical, number] {
    if (auto self = weak.lock()) {
      std::lock_guard<std::recursive_mutex> innerLock(self->mOpenInstancesLock);
      self->mOpenReaders.erase({canonical, number});
    }
  });
  entry.reader = reader;
  mOpenReaders.emplace(std::make_pair(canonical, number), std::move(entry));
  if (RecordingSupportsReadWhileWriting(path) && IsOngoingRecording(fs::path(path))) {
    reader->SetFilesystemObservationEnabled(true);
  }
  if (const auto truncation = mTruncationsInProgress.find(canonical); truncation != mTruncationsInProgress.end()) {
    reader->ApplyStartTimeRangeRestriction(truncation->second);
  }
  if (mDeletionsInProgress.count(canonical) != 0) reader->SetUnderlyingDataDeleted();
}

void RecordingArchive::ApplyForOpenInstancesOfPath(
    const std::string& path, const std::function<void(const std::shared_ptr<MultiplexedInputStreams>&)>& function) {
  std::lock_guard<std::recursive_mutex> lock(mOpenInstancesLock);
  const std::string canonical = fs::canonical(path).string();
  for (auto it = mOpenReaders.lower_bound({canonical, INT64_MIN});
       it != mOpenReaders.end() && it->first.first == canonical; ++it) {
    if (auto reader = it->second.reader.lock()) function(reader);
  }
}

ZqKeyValueList RecordingArchive::DeleteFile(std::string path) {
  const std::string cleanPath = Clean(path);
  const auto cancelHash = [&] {
    std::lock_guard<std::recursive_mutex> lock(mHashLock);
    if (auto it = mHashes.find(cleanPath); it != mHashes.end()) it->second.cancelRequested = true;
  };
  if (IsOngoingRecording(fs::path(cleanPath))) {
    cancelHash();
    throw std::runtime_error(std::string("Cannot delete an ongoing recording. (@") + kDeleteSignature + ")");
  }
  // Only an indexed recording lying directly in a storage location, itself no link, is deleted.
  const auto canonicalPath = CanonicalPathInLocation(cleanPath);
  std::optional<ZqSourceFile> indexed;
  if (canonicalPath) {
    try {
      indexed = GetSourceFileForPath(cleanPath);
    } catch (const std::exception&) {
      indexed.reset();
    }
  }
  if (!canonicalPath || !indexed) {
    throw ZqException(ZqErrorKind::PermissionDenied, std::string(kDeleteSignature) + " Refused: " + path +
                                                         " is not an indexed recording of a storage location");
  }
  const std::string canonical = canonicalPath->string();
  cancelHash();

  try {
    ZqPrintMessage("RecordingArchive::DeleteFile RemoveEntryForPath %s", cleanPath.c_str());
    {
      std::lock_guard<std::recursive_mutex> lock(mCacheLock);
      GetRecordingCacheForPath(cleanPath)->RemoveEntryForPath(cleanPath);
    }
    mSignals->willBeDeleted(*indexed);
  } catch (const std::exception& error) {
    ZqPrintError("%s Failed to remove entry from cache: %s, for %s", kDeleteSignature, error.what(), cleanPath.c_str());
  }

  {
    std::lock_guard<std::recursive_mutex> lock(mOpenInstancesLock);
    mDeletionsInProgress.insert(canonical);
    ApplyForOpenInstancesOfPath(
        canonical, [](const std::shared_ptr<MultiplexedInputStreams>& reader) { reader->SetUnderlyingDataDeleted(); });
  }
  bool done = false;
  const std::string marker = ZqFileSystemUtils::StripFileEnding(canonical) + kDeletingSuffix;
  try {
    if (ZqFileSystemUtils::Rename(canonical, marker, false)) done = ZqFileSystemUtils::DeleteFolderRecursivly(marker);
  } catch (...) {
    std::lock_guard<std::recursive_mutex> lock(mOpenInstancesLock);
    mDeletionsInProgress.erase(canonical);
    throw;
  }
  {
    std::lock_guard<std::recursive_mutex> lock(mOpenInstancesLock);
    mDeletionsInProgress.erase(canonical);
  }
  if (!done) return ZqKeyValueList{{"status", "Failed deletion"}};
  if (mEnvironment.calculateDiskSpace) mEnvironment.calculateDiskSpace();
  mSignals->update();
  return ZqKeyValueList{{"status", "File deleted"}};
}

ZqKeyValueList RecordingArchive::TruncateRecordingFromStart(const ZqSourceFile& file, ZqTimestamp requestedStart) {
  if (!RecordingSupportsTruncation(file.filePath)) {
    throw std::runtime_error(std::string(kTruncateSignature) + " recording is not truncatable.");
  }
  const std::string canonical = fs::canonical(file.filePath).string();
  auto reader = ZqlFileUtils::GetCorrectInputStreamForFile(
      file.filePath,
      RefusingPassword("RecordingArchive::TruncateRecordingFromStart: Unable to truncate encrypted file"), {});
  bool registered = false;
  std::string failure;
  try {
    const auto operation = reader->CreateStartTruncationOperation(requestedStart);
    const ZqTimestamp newStart = operation->GetNewStart();
    {
      std::lock_guard<std::recursive_mutex> lock(mOpenInstancesLock);
      mTruncationsInProgress[canonical] = newStart;
      registered = true;
      ApplyForOpenInstancesOfPath(canonical, [&reader, newStart](const std::shared_ptr<MultiplexedInputStreams>& open) {
        if (open != reader) open->ApplyStartTimeRangeRestriction(newStart);
      });
    }
    ZqSourceFile truncated = file;
    truncated.start = newStart;
    ZqPrintMessage("Truncating file %s %.2f seconds", ZqFileSystemUtils::GetFileNameFromPath(file.filePath).c_str(),
                   (newStart - file.start).GetSeconds());
    operation->Execute();
    reader.reset();
    // The index and the listeners learn of the new start only once the file has it.
    UpdateSourceFileIndexEntry(truncated);
    mSignals->willBeTruncated(truncated);
  } catch (const std::exception& error) {
    ZqPrintError("%s : %s", kTruncateSignature, error.what());
    failure = error.what();
    if (failure.empty()) failure = "unknown error";
  }
  if (registered) {
    std::lock_guard<std::recursive_mutex> lock(mOpenInstancesLock);
    mTruncationsInProgress.erase(canonical);
  }
  if (!failure.empty()) return ZqKeyValueList{{"status", "Failed truncation"}, {"error", failure}};
  return ZqKeyValueList{{"status", "success"}};
}
