#pragma once

#include <core/module/CommandHandler.h>

#include <zqf/platform/ZqStorageManager.h>
#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/value/ZqKeyValueList.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class DiskSpaceInfoProvider;
class PurgeStorageController;
class RecordingArchive;
class RecordingManager;
class SourceQueryResult;
class StorageLocationManager;
struct PurgeStorageCallbacks;
class ZqEngine;
class ZqSourceDiscovery;
struct StorageStatus;
struct StorageManagerParts;

// The recording storage of a running system, built in a fixed order when it is constructed: the
// storage locations (started: drive discovery runs from here on), a disk-space provider, the
// recording manager, the recording archive (handed to the source discovery) and the purge
// controller. The archive follows the platform's partition changes from before it is made: one
// reported while it first reads the partitions is applied once it has. Start connects the storage
// status and the platform's disk-action progress and starts the recording manager; Stop stops the
// recording manager, shuts the archive down and stops the storage locations. Disk actions run with
// recording paused, and every storage status the recording manager reports becomes disk-status
// notices of the main module ("com.brellix.storage.ZqSystemStatus.DiskStatus.*").
//
// Threads: construction, Start and Stop on the thread that loads modules; commands and disk
// actions on their callers' threads; the storage status on the recording manager's thread and the
// disk-action progress on the platform storage manager's. No lock of its own: the members do not
// change after construction.
class StorageManager : public CommandHandler {
 public:
  // Builds everything; the failures of the parts pass on.
  StorageManager(const std::shared_ptr<ZqSourceDiscovery>& sourceDiscovery, ZqEngine* engine);
  ~StorageManager() override;
  StorageManager(const StorageManager&) = delete;
  StorageManager& operator=(const StorageManager&) = delete;

  // The storage commands: "ListFiles", "ListDrives", "ListPrioritizedValidDrives",
  // "RunDiskAction", "GetDiskActionsProgress", "GetDownloadData", "ListExports",
  // "GetRecordingStatus", "DeleteFile", "GetThreadpoolDiagnostics", "GetDiscInformation",
  // "SetCalculateHashForFile", "GetHashForFile", "GetMetaData", "GetSourceAttributes",
  // "DumpRecordingIndex", "GetSourceFileInfoFromDisk", "ListSourceRanges", "RebuildRecordingIndex"
  // and "GetRecordingIndexRebuildStatus". The paths of "ListFiles", "GetDownloadData",
  // "GetSourceFileInfoFromDisk", "SetCalculateHashForFile" and "GetHashForFile" must lie in a
  // storage location (else {"error": "Path is outside the storage locations: <path>"}): clients
  // reach no other file. Any other name throws ZqUnknownCommandError. Any thread.
  ZqKeyValueList HandleCommand(const std::string& command, const ZqKeyValueList& arguments) override;

  // Once, with the live sources, after all modules have loaded.
  void Start(std::shared_ptr<SourceQueryResult> liveSources);
  // Once; later calls do nothing. The disk-action connection stays until destruction.
  void Stop();

  // Pauses recording and starts the action on the platform storage manager's thread; false (and the
  // action dropped) while a recording runs or another action runs. Recording is enabled again when
  // the progress of a disk action reaches 1.0.
  bool RunDiskAction(std::unique_ptr<ZqStorageManager::DiskAction> action,
                     const std::shared_ptr<const ZqStorageManager::StorageDrive>& drive);
  // {"actionProgress": {"action": "FormatDrive" (type 0) or "BenchmarkDrive", "diskPath", "progress",
  // "message"}}.
  static ZqKeyValueList DiskActionProgressAsKvl(const ZqStorageManager::DiskActionProgress& progress);
  // Raises and clears the disk-status notices of the main module for the status.
  static void DistributeStorageStatus(const StorageStatus& status);

  std::shared_ptr<PurgeStorageController> GetPurgeStorageController() const { return purgeStorageController; }
  // The callbacks of purging, bound to the archive and the disk-space provider (held shared).
  static PurgeStorageCallbacks CreatePurgeStorageCallbacks(const std::shared_ptr<RecordingArchive>& archive,
                                                           const std::shared_ptr<DiskSpaceInfoProvider>& diskSpace);

  // Set by the constructor and never changed.
  std::shared_ptr<StorageLocationManager> storageLocationManager;
  std::shared_ptr<DiskSpaceInfoProvider> diskSpaceInfoProvider;
  std::shared_ptr<RecordingManager> recordingManager;
  std::shared_ptr<RecordingArchive> recordingArchive;
  std::shared_ptr<PurgeStorageController> purgeStorageController;

 private:
  // The commands, one per name.
  ZqKeyValueList ListFilesCommand(const ZqKeyValueList& arguments);
  ZqKeyValueList ListDrivesCommand(const ZqKeyValueList& arguments);
  ZqKeyValueList ListPrioritizedValidDrivesCommand(const ZqKeyValueList& arguments);
  ZqKeyValueList RunDiskActionCommand(const ZqKeyValueList& arguments);
  ZqKeyValueList GetDiskActionsProgressCommand(const ZqKeyValueList& arguments);
  ZqKeyValueList GetDownloadDataCommand(const ZqKeyValueList& arguments);
  ZqKeyValueList ListExportsCommand(const ZqKeyValueList& arguments);
  ZqKeyValueList GetRecordingStatusCommand(const ZqKeyValueList& arguments);
  ZqKeyValueList DeleteFileCommand(const ZqKeyValueList& arguments);
  ZqKeyValueList GetThreadpoolDiagnosticsCommand(const ZqKeyValueList& arguments);
  ZqKeyValueList GetDiscInformationCommand(const ZqKeyValueList& arguments);
  ZqKeyValueList SetCalculateHashForFileCommand(const ZqKeyValueList& arguments);
  ZqKeyValueList GetHashForFileCommand(const ZqKeyValueList& arguments);
  ZqKeyValueList GetMetaDataCommand(const ZqKeyValueList& arguments);
  ZqKeyValueList GetSourceAttributesCommand(const ZqKeyValueList& arguments);
  ZqKeyValueList DumpRecordingIndexCommand(const ZqKeyValueList& arguments);
  ZqKeyValueList GetSourceFileInfoFromDiskCommand(const ZqKeyValueList& arguments);
  ZqKeyValueList ListSourceRangesCommand(const ZqKeyValueList& arguments);
  ZqKeyValueList RebuildRecordingIndexCommand(const ZqKeyValueList& arguments);
  ZqKeyValueList GetRecordingIndexRebuildStatusCommand(const ZqKeyValueList& arguments);
  ZqKeyValueList DriveEntries(const std::vector<ZqStorageManager::Partition>& partitions) const;
  // The refusal of a path that lies in no storage location (whole components, links resolved):
  // "Path is outside the storage locations: <path>"; none for a path inside one.
  std::optional<std::string> OutsideStorageLocations(const std::string& path) const;

  // What ties the parts together (the archive's view of the recording manager, their connections).
  std::unique_ptr<StorageManagerParts> mParts;
  ZqScopedConnection mStorageStatusConnection;
  ZqScopedConnection mDiskActionConnection;
};
