/*
 * Keeps an index of the recordings in each storage location in step with the files on disk.
 * UpdateCachePath opens one RecordingCache per location, and the other methods find theirs by path
 * under mCacheLock. Changes arrive through a rebuild on the index queue, the folder watch thread,
 * the update thread that runs while recording, and the closing of recordings; these meet in
 * CreateOrUpdateIndexEntry. Listeners are told by signals once the index has been changed.
 * Archives are built through Create, which sets the mSelf that the callbacks rest on. The
 * destructor stops the threads and the queue before it lets the indexes go.
 */
#include <core/storage/archive/RecordingArchive.h>

#include <core/storage/archive/RecordingArchiveInternals.h>

#include <core/recording/format/FileVersion.h>
#include <core/recording/format/MultiplexedInputStreams.h>
#include <core/recording/format/StartTruncationOperation.h>
#include <core/recording/format/StreamsStorageReader_5_1.h>
#include <core/recording/format/ZqReadOnlyOpening.h>
#include <core/recording/format/ZqlFileUtils.h>
#include <core/recording/index/RecordingCache.h>
#include <core/storage/archive/RecordingFileChecks.h>
#include <core/storage/playback/PlaybackStreamGroup.h>
#include <core/storage/recording/StorageRecordingStatus.h>
#include <core/storage/thumbnail/MediaFileThumbnailGenerator.h>

#include <zqf/codec/JpegImage.h>
#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/crypto/ZqCryptoValue.h>
#include <zqf/error/ZqException.h>
#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/io/ZqFileIoStream.h>
#include <zqf/json/ZqJsonParser.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/platform/ZqFolderWatch.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/signal/ZqSignal.h>
#include <zqf/thread/BasicWorkQueue.h>
#include <zqf/thread/ZqSharedThreadPool.h>
#include <zqf/thread/ZqThread.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>
#include <zqf/thread/ZqThreadPoolType.h>
#include <zqf/thread/ZqWaitCondition.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

using recording_archive_detail::Clean;
using recording_archive_detail::IsInFolder;
using recording_archive_detail::RefusingPassword;

namespace {

// Prefixes for log lines; kUpdateIndicesSignature also marks the lines of FollowFolderChanges.
constexpr const char* kRecoverSignature = "void RecordingArchive::RecoverZqrFiles()";
constexpr const char* kIndexSignature = "void RecordingArchive::CreateOrUpdateIndexEntry(const std::string &)";
constexpr const char* kUpdateIndicesSignature = "void RecordingArchive::UpdateIndices()";
constexpr const char* kCleanUpSignature = "void RecordingArchive::CleanUpAbortedDeletes()";
constexpr const char* kClearSignature = "void RecordingArchive::ClearIndexEntry(const std::string &)";
constexpr long long kUpdateIntervalMicroseconds = 5'000'000;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction and shutdown

std::shared_ptr<RecordingArchive> RecordingArchive::Create(std::shared_ptr<StorageLocationManagerInterface> locations,
                                                           Environment environment) {
  // mSelf can be set only once the shared pointer exists, so the constructor cannot use it;
  // callbacks and queued tasks made later take their weak pointers from it.
  std::shared_ptr<RecordingArchive> archive(new RecordingArchive(std::move(locations), std::move(environment)));
  archive->mSelf = archive;
  return archive;
}

// The indexes are opened first, and leftovers in the folders are put right before a rebuild can
// list them. The update thread is created here but not started, which RecordingStatusChanged does.
// A progress of 100 means that no rebuild is under way.
RecordingArchive::RecordingArchive(std::shared_ptr<StorageLocationManagerInterface> locations, Environment environment)
    : mIndexQueue(
          ZqThreadPoolSingleton::GetInstance().GetThreadPool(ZqThreadPoolType::Internal).CreateQueue("RecIndxUpdt", 1)),
      mLocations(std::move(locations)),
      mEnvironment(std::move(environment)),
      mSignals(std::make_unique<Signals>()),
      mUpdateWait(std::make_unique<ZqWaitCondition>()),
      mUpdateThread(std::make_unique<ZqThread>([this] { RunRecordingFileUpdateThread(); }, "Recording update thread",
                                               ZqThreadPoolType::Internal)) {
  UpdateCachePath();
  mProgress = 100;
  RecoverZqrFiles();
  RecoverMpegFiles();
  CleanUpAbortedDeletes();
}

RecordingArchive::~RecordingArchive() {
  // The threads call into the archive: stop them before the members go.
  StopFolderWatch();
  bool running = false;
  {
    std::lock_guard<std::mutex> lock(mUpdateThreadLock);
    // The exchange under the lock lets one caller alone do the join. The join itself happens
    // outside the lock, because the thread takes the same lock to read the flag.
    running = std::exchange(mUpdateThreadRunning, false);
  }
  if (running) {
    mUpdateWait->BroadcastAndDisableWaiting();
    mUpdateThread->Join();
  }
  // No hash job holds the archive any more (each holds it while it runs), so only the index
  // queue is waited for.
  mShutdown.exchange(true);
  std::unique_ptr<BasicWorkQueue<ZqSharedThreadPool>> queue;
  {
    std::lock_guard<std::mutex> lock(mIndexQueueLock);
    // Moved out under the lock and destroyed outside it: TriggerIndexUpdate then finds no queue,
    // and a running task that calls it does not block on a lock held by the one waiting for that
    // task.
    queue = std::move(mIndexQueue);
  }
  queue.reset();
  std::lock_guard<std::recursive_mutex> lock(mCacheLock);
  // The indexes are let go before their fallback folders are removed from disk.
  mCaches.clear();
  for (const fs::path& fallback : mFallbackFolders) {
    std::error_code ignored;
    fs::remove_all(fallback, ignored);
  }
}

// Ends background indexing while the archive object lives on: mShutdown stops a rebuild before its
// next file and refuses later ones. The destructor can follow, since stopping the watch a second
// time and resetting an empty queue do nothing.
void RecordingArchive::ShutdownRecordingArchive() {
  mShutdown.exchange(true);
  StopFolderWatch();
  std::unique_ptr<BasicWorkQueue<ZqSharedThreadPool>> queue;
  {
    std::lock_guard<std::mutex> lock(mIndexQueueLock);
    queue = std::move(mIndexQueue);
  }
  for (;;) {
    bool waiting = false;
    {
      std::lock_guard<std::recursive_mutex> lock(mHashLock);
      // Asks each unfinished hash job to cancel and looks again after 100 microseconds. The lock
      // is released between two looks, so that a job's state can be set to finished meanwhile.
      for (auto& [path, state] : mHashes) {
        if (!state.finished) {
          state.cancelRequested = true;
          waiting = true;
        }
      }
    }
    if (!waiting) break;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  // Destroying the queue waits for the task running on it.
  queue.reset();
}

std::vector<std::string> RecordingArchive::ActiveRecordings() const {
  return mEnvironment.activeRecordings ? mEnvironment.activeRecordings() : std::vector<std::string>{};
}

std::vector<StoragePartition> RecordingArchive::Partitions() const {
  return mLocations ? mLocations->ListRecordingPartitions(StorageLocationManagerInterface::kRecordingQuery)
                    : std::vector<StoragePartition>{};
}

// ---------------------------------------------------------------------------------------------
// Signals

ZqConnection RecordingArchive::ConnectToUpdateSignal(const ZqSlot<void()>& slot) {
  return mSignals->update.connect(slot);
}

ZqConnection RecordingArchive::ConnectToSourceFileWillBeDeletedSignal(const ZqSlot<void(const ZqSourceFile&)>& slot) {
  return mSignals->willBeDeleted.connect(slot);
}

ZqConnection RecordingArchive::ConnectToSourceFileWillBeTruncatedSignal(const ZqSlot<void(const ZqSourceFile&)>& slot) {
  return mSignals->willBeTruncated.connect(slot);
}

ZqScopedConnection RecordingArchive::ConnectToIndexUpdateSignal(std::function<void(double)> slot) {
  return ZqScopedConnection::Create(mSignals->indexUpdate.connect(std::move(slot)));
}

void RecordingArchive::FireFileBrowserContentChangedSignal() { mSignals->update(); }

double RecordingArchive::GetIndexUpdateProgress() const { return mProgress.load() * 0.01; }

// Takes 0 to 100 while listeners get a share, so 25 is sent as 0.25.
void RecordingArchive::SetProgress(int percent) {
  mProgress = percent;
  mSignals->indexUpdate(percent * 0.01);
}

// ---------------------------------------------------------------------------------------------
// Hooks

void RecordingArchive::PathsChanged() {
  {
    // Only flags the change: the watch thread builds the new watch itself, and Wake ends its wait
    // so that it does so at once.
    std::lock_guard<std::mutex> lock(mFolderWatchLock);
    if (mFolderWatchRunning) {
      mFolderWatchPathsChanged = true;
      mFolderWatch->Wake();
    }
  }
  if (mEnvironment.calculateDiskSpace) mEnvironment.calculateDiskSpace();
  // The indexes must match the new locations before the rebuild is queued, because entries are
  // stored through GetRecordingCacheForPath, which throws for a path outside the locations it
  // knows.
  UpdateCachePath();
  RecoverZqrFiles();
  RecoverMpegFiles();
  TriggerIndexUpdate({});
}

void RecordingArchive::RecordingsClosed(const std::string& /*sourceIdentifier*/,
                                        const std::vector<std::string>& paths) {
  for (const std::string& path : paths) CreateOrUpdateIndexEntry(path);
}

// Holds the archive weakly, so a call after the archive's end does nothing; while a call runs, the
// locked pointer keeps the archive alive.
RecordingArchive::RecordingsClosedCallback RecordingArchive::GetRecordingsClosedCallback() {
  std::weak_ptr<RecordingArchive> weak = mSelf;
  return [weak](const std::string& sourceIdentifier, const std::vector<std::string>& paths) {
    if (auto self = weak.lock()) self->RecordingsClosed(sourceIdentifier, paths);
  };
}

std::function<void(const StorageRecordingStatus&)> RecordingArchive::GetRecordingStatusCallback() {
  std::weak_ptr<RecordingArchive> weak = mSelf;
  return [weak](const StorageRecordingStatus& status) {
    if (auto self = weak.lock()) self->RecordingStatusChanged(status);
  };
}

// Starts the update thread when recording begins and stops it when recording ends; other states
// change nothing. The flag under mUpdateThreadLock keeps repeated reports from starting or joining
// the thread twice.
void RecordingArchive::RecordingStatusChanged(const StorageRecordingStatus& status) {
  if (status == StorageRecordingStatus::NotRecording()) {
    mSignals->update();
    bool wasRunning = false;
    {
      std::lock_guard<std::mutex> lock(mUpdateThreadLock);
      wasRunning = std::exchange(mUpdateThreadRunning, false);
    }
    if (wasRunning) {
      mUpdateWait->BroadcastAndDisableWaiting();
      mUpdateThread->Join();
    }
  } else if (status == StorageRecordingStatus::Recording()) {
    std::lock_guard<std::mutex> lock(mUpdateThreadLock);
    if (!mUpdateThreadRunning) {
      mUpdateThreadRunning = true;
      // The last stop disabled waiting; without this line a restarted thread would run its passes
      // without a pause.
      mUpdateWait->EnableWaiting();
      mUpdateThread->Start();
    }
  }
}

void RecordingArchive::RunRecordingFileUpdateThread() {
  for (;;) {
    mUpdateWait->Wait(kUpdateIntervalMicroseconds);
    {
      std::lock_guard<std::mutex> lock(mUpdateThreadLock);
      // Read after the wait, so a stop that wakes the thread ends it before another pass.
      if (!mUpdateThreadRunning) return;
    }
    for (const std::string& path : ActiveRecordings()) {
      try {
        if (RecordingSupportsReadWhileWriting(path)) CreateOrUpdateIndexEntry(path);
      } catch (const std::exception&) {
        // A growing recording that cannot be read yet is tried again at the next pass.
      }
    }
    mSignals->update();
  }
}

// ---------------------------------------------------------------------------------------------
// Mapping of paths to indexes

std::shared_ptr<RecordingCache> RecordingArchive::GetRecordingCacheForPath(const std::string& path) const {
  // The lock is recursive because callers such as GetSourceFileForPath hold it already, to cover
  // both the lookup and their use of the cache.
  std::lock_guard<std::recursive_mutex> lock(mCacheLock);
  for (const auto& [storagePath, cache] : mCaches) {
    if (IsInFolder(path, storagePath)) return cache;
  }
  throw std::runtime_error("Cache not found for path: " + path);
}

ZqSourceFile RecordingArchive::GetSourceFileForPath(const std::string& path) {
  std::lock_guard<std::recursive_mutex> lock(mCacheLock);
  return GetRecordingCacheForPath(path)->GetSourceFileForPath(path);
}

// Gives a path only for a file that lies directly in a storage location and also has an index
// entry. A missing entry becomes nullopt here, not an exception.
std::optional<fs::path> RecordingArchive::IndexedRecordingPath(const std::string& path) {
  const std::string cleanPath = Clean(path);
  const std::optional<fs::path> canonical = CanonicalPathInLocation(cleanPath);
  if (!canonical) return std::nullopt;
  try {
    GetSourceFileForPath(cleanPath);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return canonical;
}

// Accepts what lies directly in a storage location and nothing deeper: with the location /rec,
// /rec/a is taken and /rec/sub/a is not. Relative paths, paths without a file name, missing files
// and links are refused first. Both folders are resolved before they are compared, so a location
// that is itself reached through a link still matches.
std::optional<fs::path> RecordingArchive::CanonicalPathInLocation(const std::string& cleanPath) const {
  const fs::path path(cleanPath);
  if (!path.is_absolute() || path.filename().empty()) return std::nullopt;
  std::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  if (error || !fs::exists(status) || fs::is_symlink(status)) return std::nullopt;
  const fs::path canonical = fs::canonical(path, error);
  if (error) return std::nullopt;
  for (const StoragePartition& partition : Partitions()) {
    if (partition.path.empty()) continue;
    const fs::path location = fs::canonical(partition.path, error);
    if (error) continue;
    // The path as given must lie in the location too, because the indexes are looked up by the
    // location's own spelling, not by the resolved one.
    if (canonical.parent_path() == location && canonical.filename() == path.filename() &&
        IsInFolder(cleanPath, Clean(partition.path))) {
      return canonical;
    }
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Index maintenance and recovery

namespace {

// LevelDB refuses a database whose LOCK another process (or another open here) holds.
bool IsHeldElsewhere(const std::string& message) {
  // The texts are LevelDB's, as in "lock /rec/LOCK: already held by process". A message with
  // neither ending counts as some other failure.
  return message.find("lock ") != std::string::npos && (message.find("already held") != std::string::npos ||
                                                        message.find("temporarily unavailable") != std::string::npos);
}

// A folder of this user alone, made fresh (mode 0700) with a name nobody can take first.
fs::path CreatePrivateFallbackFolder(const std::string& storagePath) {
  // mkdtemp replaces the six X in place, hence the writable buffer with its own terminating zero.
  // The hash of the storage path tells the folders of different locations apart.
  const std::string pattern = (fs::temp_directory_path() /
                               ("temp_brellix_db_" + ZqCryptoUtils::CalculateSHA1(storagePath)->HexValue() + "-XXXXXX"))
                                  .string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) {
    ZqThrowErrno(errno, "RecordingArchive: cannot create a fallback index folder " + pattern);
  }
  return fs::path(buffer.data());
}

// The index of the storage location, opened a second time when the first attempt fails with
// an error that may pass (an I/O error); a damaged index is not tried again.
std::shared_ptr<RecordingCache> OpenIndexRetryingOnce(const std::string& path) {
  try {
    return std::make_shared<RecordingCache>(path, fs::path());
  } catch (const FailedToCreateRecordingDatabaseInstanceError& error) {
    // An index held by another process is not tried again either; UpdateCachePath then goes on to
    // a fallback.
    if (error.IsDamaged() || IsHeldElsewhere(error.what())) throw;
  }
  return std::make_shared<RecordingCache>(path, fs::path());
}

// A recording's file, or a file in its folder, that a stream writes now.
bool BeingWritten(const fs::path& recording) {
  // A folder recording may look idle itself while a file in it is written, so its direct entries
  // are asked too. An error while listing them ends the search with false.
  if (ZqFileIoStream::IsBeingWritten(recording)) return true;
  std::error_code error;
  if (!fs::is_directory(fs::symlink_status(recording, error))) return false;
  for (fs::directory_iterator it(recording, error), end; !error && it != end; it.increment(error)) {
    if (ZqFileIoStream::IsBeingWritten(it->path())) return true;
  }
  return false;
}

// A folder recording (a simulation, a bundle) that another program copies in file by file is
// taken as whole once nothing in it has changed for this long.
constexpr auto kFolderSettleTime = std::chrono::seconds(2);
// The entries of a folder recording whose change times are looked at.
constexpr int kFolderSettleEntries = 4096;

// Whether the folder recording or anything in it was made, written or renamed less than
// kFolderSettleTime ago: it is still arriving. The change times are used, which a copy cannot
// take over from its source as it may the modification times.
bool StillArriving(const fs::path& recording) {
  std::error_code error;
  // Plain files are left to BeingWritten; the settle time is for folders, where a copy may pause
  // between two files.
  if (!fs::is_directory(fs::symlink_status(recording, error))) return false;
  const long long now = ZqTimestamp::Now().GetNanoSeconds();
  const long long settle = std::chrono::nanoseconds(kFolderSettleTime).count();
  const auto recent = [&](const fs::path& path) {
    const std::optional<ZqTimestamp> changed = ZqFileSystemUtils::GetLastStatusChangeTimestamp(path);
    // A time far ahead (a clock set back) does not hold the folder up for good.
    return changed && std::llabs(now - changed->GetNanoSeconds()) < settle;
  };
  // With a settle time of 2 s, an entry changed 1.5 s ago still holds the folder back, and one
  // changed 3 s ago does not.
  if (recent(recording)) return true;
  int looked = 0;
  for (fs::recursive_directory_iterator it(recording, error), end; !error && it != end && looked < kFolderSettleEntries;
       it.increment(error), ++looked) {
    if (recent(it->path())) return true;
  }
  return false;
}

}  // namespace

// Opens the index of each location afresh. A damaged index is moved aside and replaced by a new
// one. If that fails, or the index is held elsewhere or cannot be opened for another reason, this
// run uses an empty index in a private temporary folder, so the location still gets its entry in
// mCaches.
void RecordingArchive::UpdateCachePath() {
  std::lock_guard<std::recursive_mutex> lock(mCacheLock);
  // The old indexes must be let go first: LevelDB locks an open database against its own process
  // as well, and opening it again would be refused.
  mCaches.clear();
  for (const StoragePartition& partition : Partitions()) {
    const std::string& path = partition.path;
    try {
      mCaches[path] = OpenIndexRetryingOnce(path);
      continue;
    } catch (const FailedToCreateRecordingDatabaseInstanceError& error) {
      ZqPrintWarning("Failed to create or open file index at %s, reason: %s", path.c_str(), error.what());
      if (error.IsDamaged()) {
        // A damaged index is kept aside for inspection, and a fresh one takes its place.
        const fs::path database = fs::path(path) / RecordingCache::kDatabaseFolderName;
        const fs::path aside = ZqFileSystemUtils::CreateUniquePostFixIfFileExists(database.string() + ".damaged", "");
        if (ZqFileSystemUtils::FileExists(database) && ZqFileSystemUtils::Rename(database, aside, true)) {
          ZqPrintWarning("Moved the damaged file index aside to %s", aside.c_str());
          try {
            mCaches[path] = std::make_shared<RecordingCache>(path, fs::path());
            continue;
          } catch (const std::exception& retryError) {
            ZqPrintWarning("Failed to create or open file index at %s, reason: %s", path.c_str(), retryError.what());
          }
        }
        // Reached only when the damaged index could not be replaced; a fresh index that opened has
        // left through the continue above.
        if (mEnvironment.reportMalfunctioningDrive) mEnvironment.reportMalfunctioningDrive(partition);
      } else if (!IsHeldElsewhere(error.what())) {
        // A full disk or a failing read: the index itself may be whole and is tried again when
        // the storage locations change or the program starts next.
        ZqPrintWarning("Kept the file index at %s; it is opened again when the storage locations change", path.c_str());
      }
    }
    // The index of another program stays untouched: this one runs on an index of its own.
    const fs::path folder = CreatePrivateFallbackFolder(path);
    ZqPrintMessage("Using temporary index at %s", folder.c_str());
    // Remembered so that the destructor can delete the folder; a later change of locations makes a
    // new one.
    mFallbackFolders.push_back(folder);
    mCaches[path] = std::make_shared<RecordingCache>(path, folder);
  }
}

// Works through the .zqr files that nobody writes any more: an empty one is deleted, an encrypted
// one gets the extension of its version, and the rest go to RenameRecordingToStandardName. One
// that fails on the way is kept under a name with _BROKEN_ in it.
void RecordingArchive::RecoverZqrFiles() {
  const std::vector<std::string> active = ActiveRecordings();
  for (const StoragePartition& partition : Partitions()) {
    if (partition.path.empty()) continue;
    for (const std::string& name : ZqFileSystemUtils::ListFolderContents(partition.path, false)) {
      if (!ZqFileSystemUtils::VerifyFileName(name, ".zqr")) continue;
      const fs::path file = fs::path(partition.path) / name;
      const bool recording = std::any_of(active.begin(), active.end(), [&](const std::string& path) {
        // Both paths are normalized, so /rec/./a.zqr and /rec/a.zqr count as the same recording.
        return fs::path(path).lexically_normal() == file.lexically_normal();
      });
      if (recording) continue;
      // Another program recording into the same folder writes it still.
      if (BeingWritten(file)) {
        ZqPrintMessage("%s: Left '%s' to the process that writes it", kRecoverSignature, file.c_str());
        continue;
      }
      try {
        if (ZqFileSystemUtils::GetFileSize(file) == 0) {
          ZqFileSystemUtils::DeleteFolderRecursivly(file);
          ZqPrintWarning("%s: Deleted file due to zero file size '%s'", kRecoverSignature, file.c_str());
        } else if (IsEncryptedRecording(file.string())) {
          const FileVersion version = ZqlFileUtils::FindStorageVersion(file.string());
          ZqFileSystemUtils::Rename(
              file,
              ZqFileSystemUtils::StripFileEnding(file.string()) + ZqlFileUtils::GetFileExtensionForVersion(version),
              true);
        } else {
          RenameRecordingToStandardName(file.string());
        }
      } catch (const std::exception& error) {
        ZqPrintWarning("%s: Unable to recover file, renaming as broken '%s': %s", kRecoverSignature, file.c_str(),
                       error.what());
        std::string extension;
        try {
          extension = ZqlFileUtils::GetFileExtensionForVersion(ZqlFileUtils::FindStorageVersion(file.string()));
        } catch (const std::exception&) {
          // A file whose version cannot be read keeps the extension of the single-file format.
          extension = ZqlFileUtils::GetFileExtensionForVersion(FileVersion::Storage_Version_5_1);
        }
        ZqFileSystemUtils::Rename(file, ZqFileSystemUtils::StripFileEnding(file.string()) + "_BROKEN_" + extension,
                                  true);
      }
    }
  }
}

// Moves .mpeg and .mp4 files left in the exporter's temporary folder up into the location, under
// the same name. PathsChanged runs this before it queues a rebuild, so a moved .mp4 is there when
// the rebuild lists the files.
void RecordingArchive::RecoverMpegFiles() {
  for (const StoragePartition& partition : Partitions()) {
    if (partition.path.empty()) continue;
    const fs::path temp = fs::path(partition.path) / kExporterTempFolder;
    if (!ZqFileSystemUtils::FileExists(temp)) continue;
    for (const std::string& name : ZqFileSystemUtils::ListFolderContents(temp, false)) {
      if (ZqFileSystemUtils::VerifyFileName(name, ".mpeg") || ZqFileSystemUtils::VerifyFileName(name, ".mp4")) {
        ZqFileSystemUtils::Rename(temp / name, fs::path(partition.path) / name, true);
      }
    }
  }
}

void RecordingArchive::CleanUpAbortedDeletes() {
  for (const StoragePartition& partition : Partitions()) {
    // Each location has its own try, so one that fails does not keep the others from being
    // cleaned.
    try {
      if (partition.path.empty() || !ZqFileSystemUtils::IsFolder(partition.path)) continue;
      for (const std::string& name : ZqFileSystemUtils::ListFolderContents(partition.path, false)) {
        // The length is tested first, because the subtraction would wrap round for a shorter name
        // and compare would throw. A name that is just the suffix is left alone.
        if (name.size() > std::char_traits<char>::length(kDeletingSuffix) &&
            name.compare(name.size() - std::char_traits<char>::length(kDeletingSuffix), std::string::npos,
                         kDeletingSuffix) == 0) {
          ZqPrintWarning("%s Cleaning up aborted delete: %s", kCleanUpSignature, name.c_str());
          ZqFileSystemUtils::DeleteFolderRecursivly(fs::path(partition.path) / name);
        }
      }
    } catch (const std::exception& error) {
      ZqPrintError("%s: %s", kCleanUpSignature, error.what());
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The watch of the storage folders

namespace {

constexpr auto kFolderLookInterval = std::chrono::seconds(2);
// A file another program still writes is looked at again this soon.
constexpr auto kFolderRetryInterval = std::chrono::milliseconds(300);

}  // namespace

// Does nothing when the watch already runs or the archive is shut down. The folders are added to
// the watch before the baseline is taken, so a change during that first look can still be noticed.
void RecordingArchive::WatchStorageFolders() {
  std::lock_guard<std::mutex> lock(mFolderWatchLock);
  if (mFolderWatchRunning || mShutdown.load()) return;
  mFolderWatch = std::make_shared<ZqFolderWatch>();
  for (const StoragePartition& partition : Partitions()) {
    if (!partition.path.empty()) mFolderWatch->Add(partition.path);
  }
  // What lies there already is the rebuild's; the watch follows what changes from now on.
  std::map<std::string, int64_t> seen;
  // If the baseline fails, seen stays empty and the first look treats the files as new; entries
  // that are up to date are then left as they are.
  try {
    (void)FollowFolderChanges(seen, true);
  } catch (const std::exception& error) {
    ZqPrintError("RecordingArchive: cannot follow the storage folders: %s", error.what());
  }
  mFolderWatchPathsChanged = false;
  mFolderWatchRunning = true;
  // seen is moved into the thread, which is then its only user and needs no lock for it.
  mFolderWatchThread =
      std::make_unique<ZqThread>([this, seen = std::move(seen)]() mutable { RunFolderWatchThread(std::move(seen)); },
                                 "RecFolderWatch", ZqThreadPoolType::Internal);
  mFolderWatchThread->Start();
}

// The thread is moved out under the lock and joined outside it, because its loop takes the same
// lock. A second call finds the flag down and returns.
void RecordingArchive::StopFolderWatch() {
  std::unique_ptr<ZqThread> thread;
  {
    std::lock_guard<std::mutex> lock(mFolderWatchLock);
    if (!mFolderWatchRunning) return;
    mFolderWatchRunning = false;
    mFolderWatch->Wake();
    thread = std::move(mFolderWatchThread);
  }
  thread->Join();
}

// Waits up to 2 s, or 300 ms while a file is still being written, and then looks at the folders.
// Being woken means that a flag may have changed, so the loop goes back to read the flags. Where
// the watch is not driven by events, the timeout itself prompts the look.
void RecordingArchive::RunFolderWatchThread(std::map<std::string, int64_t> seen) {
  bool retry = false;
  for (;;) {
    std::shared_ptr<ZqFolderWatch> watch;
    {
      std::lock_guard<std::mutex> lock(mFolderWatchLock);
      if (!mFolderWatchRunning) return;
      if (mFolderWatchPathsChanged) {
        // A new watch over the locations of now; changes until then are found by the next look.
        mFolderWatchPathsChanged = false;
        mFolderWatch = std::make_shared<ZqFolderWatch>();
        for (const StoragePartition& partition : Partitions()) {
          if (!partition.path.empty()) mFolderWatch->Add(partition.path);
        }
      }
      // Copied so that the wait runs without the lock, which PathsChanged and StopFolderWatch need
      // in order to wake it.
      watch = mFolderWatch;
    }
    const ZqFolderWatch::WaitResult result = watch->Wait(retry ? std::chrono::milliseconds(kFolderRetryInterval)
                                                               : std::chrono::milliseconds(kFolderLookInterval));
    if (result == ZqFolderWatch::WaitResult::Woken) continue;
    // An event-driven watch that saw nothing needs no look unless a file waits.
    if (result == ZqFolderWatch::WaitResult::TimedOut && watch->IsEventDriven() && !retry) continue;
    (void)watch->HasChanged();
    try {
      // A look that throws leaves seen and retry as they were, so the next one compares with the
      // same state.
      retry = FollowFolderChanges(seen, false);
    } catch (const std::exception& error) {
      ZqPrintError("RecordingArchive: cannot follow the storage folders: %s", error.what());
    }
  }
}

// Compares the files now in the locations with those of the last look and indexes what is new or
// has another modification time; with baseline set it only notes them. The result is true when a
// file was busy and has to be looked at again soon. seen is replaced at the very end by the state
// found here.
bool RecordingArchive::FollowFolderChanges(std::map<std::string, int64_t>& seen, bool baseline) {
  const std::vector<std::string> active = ActiveRecordings();
  std::map<std::string, int64_t> now;
  bool retry = false;
  for (const StoragePartition& partition : Partitions()) {
    if (partition.path.empty() || !ZqFileSystemUtils::IsFolder(partition.path)) continue;
    for (const std::string& name : ZqFileSystemUtils::ListFolderContents(partition.path, false)) {
      if (!HasRecordingExtension(name) && ZqFileSystemUtils::GetEndingForString(name, false) != "mp4") continue;
      const std::string path = Clean((fs::path(partition.path) / name).string());
      std::error_code error;
      const auto modified = fs::last_write_time(path, error);
      if (error) continue;
      const int64_t stamp = modified.time_since_epoch().count();
      const auto known = seen.find(path);
      if (baseline || (known != seen.end() && known->second == stamp)) {
        now[path] = stamp;
        continue;
      }
      const bool ours = std::any_of(active.begin(), active.end(), [&](const std::string& recording) {
        return fs::path(recording).lexically_normal() == fs::path(path).lexically_normal();
      });
      // The archive's own recording is left out of the new state, so it counts as new at the first
      // look after it has ended.
      if (ours) continue;
      if (BeingWritten(path) || StillArriving(path)) {
        // Another program writes or copies it still: looked at again soon, indexed once it is whole.
        retry = true;
        continue;
      }
      // Noted before it is read: a file that fails to be read is tried again when its modification
      // time changes, not at each look.
      now[path] = stamp;
      try {
        CreateOrUpdateIndexEntry(path);
      } catch (const std::exception& readError) {
        ZqPrintWarning("%s Failed to read recording: %s, error: %s", kUpdateIndicesSignature, path.c_str(),
                       readError.what());
      }
    }
  }
  for (const auto& [path, stamp] : seen) {
    // A busy file is missing from now but still exists, so it keeps its entry.
    if (now.count(path) != 0 || ZqFileSystemUtils::FileExists(path)) continue;
    // Gone from the folder (another program deleted or moved it): the entry goes, readers are told.
    try {
      (void)GetSourceFileForPath(path);
    } catch (const std::exception&) {
      continue;
    }
    ClearIndexEntry(path);
  }
  seen = std::move(now);
  return retry;
}

void RecordingArchive::CreateOrUpdateIndexEntry(const std::string& path) {
  // Two indexers of one file (the folder watch and a download that dates its movie, say) may read
  // it on either side of a change: the entry stored last is of the file as it is now.
  constexpr int kAttempts = 3;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    // The third try stores what it has read even if the file changed meanwhile, so a file that
    // keeps growing gets an entry too.
    if (IndexEntryOnce(path, attempt == kAttempts)) return;
  }
}

// Reads the file without holding mCacheLock and takes the lock for the final check and the store.
// False means that the file changed while it was read and nothing was stored. True covers a stored
// entry, one that was already up to date, and a link whose server did not answer.
bool RecordingArchive::IndexEntryOnce(const std::string& path, bool lastAttempt) {
  // The index only reads: a recording that writes into itself when opened is left as it is.
  const ZqReadOnlyOpening readOnly;
  const std::string cleanPath = Clean(path);
  // Taken before the file is read, so a change during the reading shows as a difference in the
  // check before the store.
  const ZqTimestamp lastModified = ZqFileSystemUtils::GetLastModifiedTimestamp(cleanPath);
  try {
    const ZqSourceFile indexed = GetSourceFileForPath(cleanPath);
    // The host is compared too, so an entry made on another machine is read again although the
    // file has not changed.
    if (indexed.lastModified == lastModified && indexed.host == ZqPlatform::GetInstance()->GetHostname()) return true;
  } catch (const std::exception&) {
    // Not indexed yet.
  }

  ZqSourceFile file;
  file.filePath = cleanPath;
  file.lastModified = lastModified;
  ZqKeyValueList sourceList;
  std::vector<ZqKeyValueList> groupLists;
  std::vector<std::vector<ZqKeyValueList>> streamLists;
  std::shared_ptr<JpegImage> thumbnail;

  if (HasRecordingExtension(cleanPath)) {
    try {
      // Only a link reaches the network here. One whose server does not answer now is no damaged
      // recording: it keeps the entry it has and is read again at the next rebuild.
      (void)ZqlFileUtils::FindStorageVersion(cleanPath);
    } catch (const RemoteRecordingUnreachableException& error) {
      ZqPrintWarning("%s: Kept the index entry of the link %s as it is: %s", kIndexSignature, cleanPath.c_str(),
                     error.what());
      return true;
    } catch (const std::exception&) {
      // An unknown or damaged recording: read below, where it becomes a broken entry.
    }
    try {
      // Tested first, because the openings below refuse to give a password. Such an entry gets its
      // type and a generic picture, but no times or attributes.
      if (IsEncryptedRecording(cleanPath)) {
        file.type = ZqSourceType::EncryptedFile;
        thumbnail =
            MediaFileThumbnailGenerator::GenericThumbnailForSourceType(file.type, kThumbnailWidth, kThumbnailHeight);
      } else {
        {
          // The block closes the group before the file is opened again for its streams.
          const auto group = PlaybackStreamGroup::Open(
              cleanPath,
              RefusingPassword("RecordingArchive::CreateOrUpdateIndexEntry: Encrypted recordings not supported"), {},
              {}, std::nullopt);
          file.uniqueIdentifier = group->GetUniqueIdentifier();
        }
        const auto streams = ZqlFileUtils::GetCorrectInputStreamForFile(
            cleanPath,
            RefusingPassword("RecordingArchive::CreateOrUpdateIndexEntry: Unable to update index for encrypted file"),
            {});
        file.start = streams->GetStartTimestamp();
        file.end = streams->GetEndTimestamp();
        const bool video = ZqlFileUtils::ContainsVideo(streams);
        const bool arrayAudio = ZqlFileUtils::ContainsArrayAudio(streams);
        // Array audio is tested before omni audio, so a recording with both counts as an array
        // recording; camera is what remains.
        file.type = video && arrayAudio                        ? ZqSourceType::ZqlArrayRecording
                    : arrayAudio                               ? ZqSourceType::ZqlArrayRecordingAudioOnly
                    : ZqlFileUtils::ContainsOmniAudio(streams) ? ZqSourceType::ZqlOmniAudioRecording
                                                               : ZqSourceType::ZqlCameraRecording;
        // Both lists follow the group numbers: streamLists[g][s] belongs to groupLists[g].
        for (uint64_t group = 0; group < streams->GetStreamGroupCount(); ++group) {
          groupLists.push_back(streams->GetGroupAttributes(group));
          std::vector<ZqKeyValueList> lists;
          for (uint64_t stream = 0; stream < streams->GetStreamCount(group); ++stream) {
            lists.push_back(streams->GetStreamAttributes(StreamIdentifier{group, stream}));
          }
          streamLists.push_back(std::move(lists));
        }
        sourceList = streams->GetSourceAttributes();
        thumbnail =
            video ? MediaFileThumbnailGenerator::GenerateThumbnail(streams, kThumbnailWidth, kThumbnailHeight, 0.0)
                  : MediaFileThumbnailGenerator::GenericThumbnailForSourceType(file.type, kThumbnailWidth,
                                                                               kThumbnailHeight);
      }
    } catch (const InvalidPasswordException&) {
      // A recording that turns out to need a password only when it is opened is listed as
      // encrypted, not as broken.
      file.type = ZqSourceType::EncryptedFile;
    } catch (const std::exception& error) {
      // An unknown, damaged or kept broken recording is listed as broken; the file stays.
      ZqPrintMessage("%s: %s", kIndexSignature, error.what());
      file.type = ZqSourceType::BrokenOrUnknownFile;
    }
  } else if (ZqFileSystemUtils::GetEndingForString(cleanPath, false) == "mp4") {
    file.type = ZqSourceType::OtherVideoFile;
    auto [length, movieThumbnail] =
        MediaFileThumbnailGenerator::GenerateThumbnailForExternalMovie(cleanPath, kThumbnailWidth, kThumbnailHeight);
    thumbnail = movieThumbnail;
    const fs::path folder = ZqFileSystemUtils::GetParentPath(cleanPath);
    const fs::path sideFolder = folder / ".metadata_v2";
    // The side folder is used only when the movie itself gave no thumbnail. A length found there
    // replaces the one from above, which stays if the key is missing.
    if (!thumbnail && ZqFileSystemUtils::FileExists(sideFolder)) {
      const std::string name = ZqFileSystemUtils::GetFileNameFromPath(cleanPath);
      const fs::path metadata = sideFolder / (name + "_metav1.json");
      if (ZqFileSystemUtils::FileExists(metadata)) {
        const auto parsed = ZqJsonParser::ParseAsZqValue(ZqFileIoStream::Open(metadata, ZqStream::Mode::Read), -1);
        length = static_cast<float>(
            parsed->GetKeyValueList().GetDefault("lengthInSeconds", ZqValue(static_cast<double>(length))).GetDouble());
      }
      const fs::path thumb = sideFolder / (name + "_thumb.jpeg");
      if (ZqFileSystemUtils::FileExists(thumb)) {
        const std::vector<char> bytes = ZqFileSystemUtils::ReadContentsOfFile(thumb, true);
        thumbnail = std::make_shared<JpegImage>();
        thumbnail->data = ZqHeapDataBlock::CreateByCopyingData(bytes.data(), bytes.size());
      }
    }
    file.start = lastModified;
    // The modification time serves as the start, and a length of 12.5 s puts the end
    // 12,500,000,000 ns later. The float is widened before the multiplication, as it cannot hold
    // such counts exactly.
    file.end = ZqTimestamp(lastModified.GetNanoSeconds() + static_cast<long long>(static_cast<double>(length) * 1e9));
  } else if (ZqFileSystemUtils::GetEndingForString(cleanPath, false) == "wav") {
    file.type = ZqSourceType::OtherAudioFile;
  }

  const ZqSourceAttributes attributes(std::move(sourceList), std::move(groupLists), std::move(streamLists));
  {
    // The check and the store share one lock, so another indexer cannot store a newer entry
    // between them that this one would then overwrite.
    std::lock_guard<std::recursive_mutex> lock(mCacheLock);
    // Changed while it was read: read again, unless it keeps changing (a recording still written).
    if (!lastAttempt && ZqFileSystemUtils::FileExists(cleanPath) &&
        ZqFileSystemUtils::GetLastModifiedTimestamp(cleanPath) != lastModified) {
      return false;
    }
    GetRecordingCacheForPath(cleanPath)->AddOrUpdateEntry(file, attributes, thumbnail);
  }
  mSignals->update();
  return true;
}

void RecordingArchive::TriggerIndexUpdate(std::function<void()> callback, bool announce) {
  std::lock_guard<std::mutex> lock(mIndexQueueLock);
  // After a shutdown the request is dropped, and callback is not called.
  if (!mIndexQueue || mShutdown.load()) return;
  std::weak_ptr<RecordingArchive> weak = mSelf;
  RecordingArchive* self = this;
  (void)mIndexQueue->EmplaceWork([self, weak, announce, callback = std::move(callback)] {
    // The archive's destructor waits for this task, so `self` outlives it.
    (void)weak;
    self->mSignals->indexUpdate(0.0);
    self->UpdateIndices(announce);
    self->mSignals->indexUpdate(1.0);
    if (callback) callback();
  });
}

// Brings the indexes in line with the folders: entries without a file are removed first, then each
// listed file goes through CreateOrUpdateIndexEntry, which returns early for unchanged ones. A
// shutdown is noticed before both steps and before each file; in the file loop it returns at once,
// without the completed event or the last signal.
void RecordingArchive::UpdateIndices(bool announce) {
  if (announce && mEnvironment.logSystemEvent) {
    mEnvironment.logSystemEvent("RecordingIndexRebuildStarted", "Rebuilding recording indices");
  }
  SetProgress(5);
  std::set<std::string> files;
  for (const StoragePartition& partition : Partitions()) {
    try {
      if (partition.path.empty() || !ZqFileSystemUtils::IsFolder(partition.path)) continue;
      for (const std::string& name : ZqFileSystemUtils::ListFolderContents(partition.path, false)) {
        if (HasRecordingExtension(name) || ZqFileSystemUtils::GetEndingForString(name, false) == "mp4") {
          // Cleaned in the same way as the paths that indexing stores; a file spelled differently
          // here would lose its entry in the step below.
          files.insert(Clean((fs::path(partition.path) / name).string()));
        }
      }
    } catch (const std::exception& error) {
      ZqPrintError("%s: %s", kUpdateIndicesSignature, error.what());
    }
  }
  SetProgress(25);
  if (!mShutdown.load()) {
    std::lock_guard<std::recursive_mutex> lock(mCacheLock);
    for (const ZqSourceFile& indexed : ListSourceFiles()) {
      if (files.count(indexed.filePath) == 0)
        GetRecordingCacheForPath(indexed.filePath)->RemoveEntryForPath(indexed.filePath);
    }
  }
  SetProgress(50);
  if (!mShutdown.load()) {
    double fraction = 0.5;
    for (const std::string& path : files) {
      if (mShutdown.load()) return;
      // A rebuild never deletes: what cannot be read is indexed as broken, or left as it is.
      try {
        CreateOrUpdateIndexEntry(path);
      } catch (const std::exception& error) {
        ZqPrintWarning("%s Failed to read recording: %s, error: %s", kUpdateIndicesSignature, path.c_str(),
                       error.what());
      }
      // The files share the upper half of the range: with 4 files the steps are 63, 75, 88 and
      // 100, rounded from 62.5, 75, 87.5 and 100.
      fraction += 0.5 / static_cast<double>(files.size());
      SetProgress(static_cast<int>(std::lround(fraction * 100)));
    }
  }
  SetProgress(100);
  if (announce && mEnvironment.logSystemEvent) {
    mEnvironment.logSystemEvent("RecordingIndexRebuildCompleted", "Recording indices were rebuilt.");
  }
  mSignals->update();
}

void RecordingArchive::ClearIndexEntry(const std::string& path) {
  const std::string cleanPath = Clean(path);
  try {
    // Read before the removal, because the signal hands on the entry that is going. A path without
    // an entry throws here, and then only the log line follows.
    const ZqSourceFile indexed = GetSourceFileForPath(cleanPath);
    ZqPrintMessage("RecordingArchive::ClearIndexEntry RemoveEntryForPath %s", cleanPath.c_str());
    {
      std::lock_guard<std::recursive_mutex> lock(mCacheLock);
      GetRecordingCacheForPath(cleanPath)->RemoveEntryForPath(cleanPath);
    }
    // Sent after the lock taken above is released, so a slow listener does not hold up other users
    // of the indexes.
    mSignals->willBeDeleted(indexed);
    mSignals->update();
  } catch (const std::exception& error) {
    ZqPrintError("%s Failed to remove entry from cache: %s, for %s", kClearSignature, error.what(), cleanPath.c_str());
  }
}

// Stores the given file data and keeps the attributes that the index already has. The lock is held
// from reading the attributes to the store, even while the thumbnail is made, so no other update
// can slip in between. If reading the file throws, the stored entry stays as it was.
void RecordingArchive::UpdateSourceFileIndexEntry(const ZqSourceFile& file) {
  {
    std::lock_guard<std::recursive_mutex> lock(mCacheLock);
    const auto cache = GetRecordingCacheForPath(file.filePath);
    const auto attributes = cache->GetSourceAttributes(file);
    std::shared_ptr<JpegImage> thumbnail;
    if (file.type == ZqSourceType::ZqlArrayRecording || file.type == ZqSourceType::ZqlCameraRecording) {
      const ZqReadOnlyOpening readOnly;
      const auto streams = ZqlFileUtils::GetCorrectInputStreamForFile(
          file.filePath, RefusingPassword("RecordingArchive::UpdateSourceFileIndexEntry"), {});
      thumbnail = MediaFileThumbnailGenerator::GenerateThumbnail(streams, kThumbnailWidth, kThumbnailHeight, 0.0);
    }
    cache->AddOrUpdateEntry(file, *attributes, thumbnail);
  }
  mSignals->update();
}
