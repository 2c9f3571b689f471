#pragma once

#include <core/recording/archive/ZqLocalSourceArchive.h>
#include <core/recording/archive/ZqRemoteSourceArchive.h>
#include <core/storage/location/StorageLocationManagerInterface.h>

#include <zqf/crypto/ZqHashTypes.h>
#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/value/ZqKeyValueList.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

class MultiplexedInputStreams;
class RecordingCache;
class StorageRecordingStatus;
class ZqCryptoValue;
class ZqThread;
class ZqFolderWatch;
class ZqWaitCondition;
template <typename Pool>
class BasicWorkQueue;
class ZqSharedThreadPool;

// The archive of the recordings on the local storage locations: one recording index
// (RecordingCache) per recording partition, kept in step with the files, recovery of what an
// interrupted recording, export or deletion left, queries answered from the indexes, digests
// of recording files, and deleting and truncating recordings while readers have them open.
//
// Always owned by a shared pointer (Create). Every operation may be called from any thread;
// signals fire on the thread that made the change, without the archive's locks held except
// the cache lock of an index write. The recording manager reaches the archive through
// RecordingsClosed and RecordingStatusChanged; the storage locations' owner calls PathsChanged.
class RecordingArchive : public ZqLocalSourceArchive, public ZqRemoteSourceArchive {
 public:
  // What the archive asks of the rest of the system; every member may be empty.
  struct Environment {
    // The paths of the recordings being written now.
    std::function<std::vector<std::string>()> activeRecordings;
    // Asks the recording manager to recompute the disk space of the partitions.
    std::function<void()> calculateDiskSpace;
    // Records a system event of the category "Storage" with the severity "message".
    std::function<void(const std::string& name, const std::string& message)> logSystemEvent;
    // Reports a partition whose index cannot be used.
    std::function<void(const StoragePartition&)> reportMalfunctioningDrive;
  };

  struct ListEntry {
    std::string filePath;
    ZqStorageType storageType = ZqStorageType::Unknown;
  };

  static constexpr const char* kExporterTempFolder = ".exporterTemp";
  static constexpr const char* kDeletingSuffix = ".deleting";
  static constexpr int kThumbnailWidth = 640;
  static constexpr int kThumbnailHeight = 480;

  // Builds the indexes, recovers interrupted recordings, exports and deletions. Rebuilds are
  // requested with TriggerIndexUpdate.
  static std::shared_ptr<RecordingArchive> Create(std::shared_ptr<StorageLocationManagerInterface> locations,
                                                  Environment environment);
  ~RecordingArchive() override;
  RecordingArchive(const RecordingArchive&) = delete;
  RecordingArchive& operator=(const RecordingArchive&) = delete;

  // No rebuild is started afterwards; hash calculations are cancelled and waited for, and so
  // is a rebuild in progress (it stops at its next file). Queries go on working.
  void ShutdownRecordingArchive();

  // ---- ZqLocalSourceArchive
  ZqSourceAttributes GetSourceAttributes(const ZqSourceFile& file) const override;
  std::vector<ZqSourceFile> ListSourceFiles() const override;
  std::vector<ZqSourceFile> ListSourceFiles(ZqTimestamp start, ZqTimestamp end) const override;
  std::vector<ZqSourceRange> ListSourceRanges(ZqTimestamp start, ZqTimestamp end) const override;
  ZqConnection ConnectToUpdateSignal(const ZqSlot<void()>& slot) override;
  ZqConnection ConnectToSourceFileWillBeDeletedSignal(const ZqSlot<void(const ZqSourceFile&)>& slot) override;
  ZqConnection ConnectToSourceFileWillBeTruncatedSignal(const ZqSlot<void(const ZqSourceFile&)>& slot) override;

  // ---- ZqRemoteSourceArchive: each calls its callback once, before it returns.
  void GetThumbnail(const ZqSourceFile& file, std::function<void(ZqValueResult<JpegImage>)> callback) const override;
  void GetSourceAttributes(const ZqSourceFile& file,
                           std::function<void(ZqValueResult<ZqSourceAttributes>)> callback) const override;
  void ListSourceFiles(std::function<void(ZqListResult<ZqSourceFile>)> callback) const override;
  void ListSourceFiles(ZqTimestamp start, ZqTimestamp end,
                       std::function<void(ZqListResult<ZqSourceFile>)> callback) const override;
  void ListSourceRanges(ZqTimestamp start, ZqTimestamp end,
                        std::function<void(ZqListResult<ZqSourceRange>)> callback) const override;

  // ---- Hooks of the storage locations and the recording manager
  // The set of storage locations changed: indexes rebuilt, leftovers recovered, a rebuild queued.
  void PathsChanged();
  // The recording manager closed recordings of a source: each is indexed (errors pass out).
  void RecordingsClosed(const std::string& sourceIdentifier, const std::vector<std::string>& paths);
  // The state of a recording source changed: the update thread re-indexes growing recordings
  // every 5 seconds from the first "Recording" on until the next "Not recording".
  void RecordingStatusChanged(const StorageRecordingStatus& status);
  // Follows the storage locations' folders from now on, for what other programs (or users)
  // put there or take away: a recording that appears or changes is indexed, one that goes loses
  // its entry, each within a second or so. Stops with the archive's shutdown.
  void WatchStorageFolders();
  // The two hooks above as plain functions for the recording manager, which lies below the
  // archive: they hold the archive weakly and do nothing once it is gone.
  using RecordingsClosedCallback =
      std::function<void(const std::string& sourceIdentifier, const std::vector<std::string>& paths)>;
  RecordingsClosedCallback GetRecordingsClosedCallback();
  std::function<void(const StorageRecordingStatus&)> GetRecordingStatusCallback();
  // A reader was opened on a recording file (the streams lifetime role).
  void StreamsOpened(const std::string& path, std::shared_ptr<MultiplexedInputStreams> reader);

  // ---- Index maintenance
  // Throws std::runtime_error "Cache not found for path: <path>" when no storage location holds
  // the path (whole path components only: "/ab/x" is not under "/a").
  std::shared_ptr<RecordingCache> GetRecordingCacheForPath(const std::string& path) const;
  ZqSourceFile GetSourceFileForPath(const std::string& path);
  // The canonical path of an indexed recording lying directly in a storage location, itself no
  // link; none for any other path (one climbing out with "..", a link, a file in a sub-folder,
  // outside every location or not indexed).
  std::optional<std::filesystem::path> IndexedRecordingPath(const std::string& path);
  void CreateOrUpdateIndexEntry(const std::string& path);
  // Queues one full rebuild on the "RecIndxUpdt" queue; the callback runs after it. Ignored
  // (callback dropped) after shutdown. The rebuild logs the system events
  // "RecordingIndexRebuildStarted" and "RecordingIndexRebuildCompleted" unless it is the quiet
  // pass of the program's start (announce false).
  void TriggerIndexUpdate(std::function<void()> callback, bool announce = true);
  void ClearIndexEntry(const std::string& path);
  void UpdateSourceFileIndexEntry(const ZqSourceFile& file);
  double GetIndexUpdateProgress() const;
  ZqScopedConnection ConnectToIndexUpdateSignal(std::function<void(double)> slot);
  void FireFileBrowserContentChangedSignal();

  // ---- Queries
  std::shared_ptr<JpegImage> GetLocalThumbnail(const ZqSourceFile& file);
  // The recordings in the folder of the partition (or "*" for all), newest file name first.
  std::vector<ListEntry> ListRecordings(const std::string& partition);
  std::vector<ZqSourceFile> GetOldestRecordings(long long count, bool onlyExistingFiles);
  ZqKeyValueList DeleteLocalRecording(const ZqSourceFile& file);
  bool IsOngoingRecording(const std::filesystem::path& path) const;
  bool IsOngoingRecording(const ZqSourceFile& file) const;
  std::vector<ListEntry> ListExports();

  // ---- Hashing: digests kept in memory per cleaned path.
  void SetCalculateHashForFile(const std::string& path, ZqHashTypes type, ZqHashTypes secondaryType);
  ZqKeyValueList GetHashForFile(const std::string& path);

  // ---- Deleting and truncating
  // Deletes an indexed recording lying directly in a storage location: {"status": "File
  // deleted"} or {"status": "Failed deletion"}. Throws std::runtime_error "Cannot delete an
  // ongoing recording. (@ZqKeyValueList RecordingArchive::DeleteFile(std::string))" for a
  // recording being written, and ZqException (PermissionDenied) "ZqKeyValueList
  // RecordingArchive::DeleteFile(std::string) Refused: <path> is not an indexed recording of a
  // storage location" for any other path (one climbing out with "..", a link, a file in a
  // sub-folder or outside every location); nothing is renamed or deleted then. Readers of the
  // file report "The underlying data was deleted." from then on.
  ZqKeyValueList DeleteFile(std::string path);
  // Cuts the recording at its start; readers open on it begin at the effective new start. Once
  // the cut is done the index entry gets the new start and the will-be-truncated signal fires:
  // {"status": "success"}. A cut (or index update) that fails is logged and answered
  // {"status": "Failed truncation", "error": <its text>}; the index is untouched when the cut
  // failed. Throws std::runtime_error for a format that cannot be cut and for an encrypted file.
  ZqKeyValueList TruncateRecordingFromStart(const ZqSourceFile& file, ZqTimestamp requestedStart);
  void ApplyForOpenInstancesOfPath(
      const std::string& path, const std::function<void(const std::shared_ptr<MultiplexedInputStreams>&)>& function);

 private:
  // One reading of the file into its entry; false, with nothing stored, when the file changed
  // while it was read (never on the last attempt).
  bool IndexEntryOnce(const std::string& path, bool lastAttempt);
  struct HashCalculationState;
  struct Signals;
  struct OpenReader {
    ZqScopedConnection destroyed;
    std::weak_ptr<MultiplexedInputStreams> reader;
  };

  RecordingArchive(std::shared_ptr<StorageLocationManagerInterface> locations, Environment environment);

  void UpdateCachePath();
  void RecoverZqrFiles();
  void RecoverMpegFiles();
  void CleanUpAbortedDeletes();
  void UpdateIndices(bool announce = true);
  void RunRecordingFileUpdateThread();
  void RunFolderWatchThread(std::map<std::string, int64_t> seen);
  // One look at the locations' folders against what the last look saw (path to modification
  // time; a baseline look only notes it); returns whether a file was left to look at again soon
  // (another program writes it).
  bool FollowFolderChanges(std::map<std::string, int64_t>& seen, bool baseline);
  void StopFolderWatch();
  void SetProgress(int percent);
  void PerformHashCalculation(const std::string& path, ZqHashTypes type, ZqHashTypes secondaryType);
  void HashCalculationProgressCallback(const std::string& path, double progress);
  std::vector<std::string> ActiveRecordings() const;
  std::vector<StoragePartition> Partitions() const;
  // The canonical path when the path names a file or folder lying directly in a storage
  // location, itself no link; none otherwise.
  std::optional<std::filesystem::path> CanonicalPathInLocation(const std::string& cleanPath) const;

  // Hash calculations.
  mutable std::recursive_mutex mHashLock;
  std::map<std::string, HashCalculationState> mHashes;
  std::unique_ptr<BasicWorkQueue<ZqSharedThreadPool>> mIndexQueue;
  std::mutex mIndexQueueLock;
  std::atomic<int> mProgress{0};
  std::atomic<bool> mShutdown{false};
  std::shared_ptr<StorageLocationManagerInterface> mLocations;
  Environment mEnvironment;
  mutable std::recursive_mutex mCacheLock;
  std::map<std::string, std::shared_ptr<RecordingCache>> mCaches;
  // Private index folders of locations whose own index another program holds; removed with the
  // archive.
  std::vector<std::filesystem::path> mFallbackFolders;
  std::unique_ptr<Signals> mSignals;
  // The update thread of growing recordings.
  std::mutex mUpdateThreadLock;
  bool mUpdateThreadRunning = false;
  std::unique_ptr<ZqWaitCondition> mUpdateWait;
  std::unique_ptr<ZqThread> mUpdateThread;
  // The watch of the locations' folders (WatchStorageFolders); the flags under its lock.
  std::mutex mFolderWatchLock;
  bool mFolderWatchRunning = false;
  bool mFolderWatchPathsChanged = false;
  std::shared_ptr<ZqFolderWatch> mFolderWatch;
  std::unique_ptr<ZqThread> mFolderWatchThread;
  std::weak_ptr<RecordingArchive> mSelf;
  // Open readers, deletions and truncations in progress.
  mutable std::recursive_mutex mOpenInstancesLock;
  int64_t mInstanceCounter = 0;
  std::map<std::pair<std::string, int64_t>, OpenReader> mOpenReaders;
  std::set<std::string> mDeletionsInProgress;
  std::map<std::string, ZqTimestamp> mTruncationsInProgress;
};
