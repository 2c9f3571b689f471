#pragma once

#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/signal/ZqSignal.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

class ZqScsiController;

// The kind of drive a partition lies on: it decides the recording format, how finished
// recording files are flushed and where recordings go first. The numbers are stable. Removable
// are 2 and 4, external 2, 3, 4 and 5.
enum class ZqStorageType : int32_t {
  Unknown = 0,
  InternalDrive = 1,
  RemovableUSBStorage = 2,
  NonRemovableSDCardStorage = 3,
  RemovableSDCardStorage = 4,
  NetworkDrive = 5,
};

// The platform's view of where recordings and logs can be written: the drives with their
// partitions and kinds, the partition that holds recordings, and the two disk actions a unit can
// run on a drive (format and benchmark) with one progress record at a time.
//
// Platforms implement the listing and discovery operations; the progress record and the running
// of actions belong to this base. The progress record is guarded by the manager's mutex; both
// signals are emitted after it is released, on the thread that changed the record (the caller for
// a start, the action's job on the shared Internal pool for the rest) or noticed the change of the
// drives. A manager that runs disk actions must be owned by a shared pointer: the action's job
// keeps it alive.
class ZqStorageManager : public std::enable_shared_from_this<ZqStorageManager> {
 public:
  // What the lists hold: All includes the external drives, InternalOnly leaves them out.
  enum class Query : int32_t { All = 0, InternalOnly = 1 };
  enum class PartitionUsageType : int32_t { Recording = 0, Logging = 1, Ignored = 2, Other = 3 };
  enum class DriveStatus : int32_t {
    Invalid = 0,
    FileSystemCorrupt = 1,
    RequiresBenchmarking = 2,
    InsufficientWriteSpeed = 3,
    Valid = 4,
  };
  // Shown as "FormatDrive" and "BenchmarkDrive".
  enum class DiskActionType : int32_t { Format = 0, Benchmark = 1 };

  // The largest file of a FAT volume, and of every other file system.
  static constexpr uint64_t kFatFileSizeLimit = 0xFFFFFFFFULL;
  static constexpr uint64_t kDefaultFileSizeLimit = 0x20000000000ULL;

  // One partition to record on: files are written under `path`, whose free space is measured.
  struct Partition {
    Partition() = default;
    // The form the engine's own listings use: a folder of a kind, for recording.
    Partition(std::string path, ZqStorageType type = ZqStorageType::InternalDrive,
              PartitionUsageType usage = PartitionUsageType::Recording,
              uint64_t fileSizeLimit = std::numeric_limits<uint64_t>::max())
        : path(std::move(path)), storageType(type), usage(usage), fileSizeLimit(fileSizeLimit) {}

    std::string deviceName;      // the device node; empty for a folder
    std::string path;            // the mount point or folder
    std::string parentDiskPath;  // the disk path of the drive that holds it
    ZqStorageType storageType = ZqStorageType::InternalDrive;
    PartitionUsageType usage = PartitionUsageType::Recording;
    uint64_t fileSizeLimit = std::numeric_limits<uint64_t>::max();  // bytes one file may hold

    // Paths are compared lexically normalised ("/a/b/" equals "/a/b"), the other fields exactly.
    bool operator==(const Partition& other) const;
  };

  // One drive, known by its disk path (empty for the recordings folder), with its partitions.
  struct StorageDrive {
    std::string diskPath;
    std::vector<Partition> partitions;
    ZqStorageType storageType = ZqStorageType::Unknown;
    DriveStatus status = DriveStatus::Invalid;
    uint64_t fileSizeLimit = std::numeric_limits<uint64_t>::max();

    bool operator==(const StorageDrive&) const = default;
  };
  using StorageDrives = std::vector<std::shared_ptr<const StorageDrive>>;

  // The running disk action: "Starting...", reports of the action, then "Done" at 1.0 or
  // "Failed" at 0.0, after which no action runs.
  struct DiskActionProgress {
    DiskActionType action = DiskActionType::Format;
    std::string diskPath;
    std::string message;
    double progress = 0.0;

    bool operator==(const DiskActionProgress&) const = default;
  };

  // An action on a drive; Run hands it back to the manager's format or benchmark operation, so
  // that each platform decides how it is done.
  class DiskAction {
   public:
    virtual ~DiskAction() = default;
    DiskActionType GetType() const { return mType; }
    virtual void Run(ZqStorageManager& manager, const std::shared_ptr<const StorageDrive>& drive) = 0;

   protected:
    explicit DiskAction(DiskActionType type) : mType(type) {}

   private:
    DiskActionType mType;
  };
  class FormatDiskAction : public DiskAction {
   public:
    FormatDiskAction() : DiskAction(DiskActionType::Format) {}
    void Run(ZqStorageManager& manager, const std::shared_ptr<const StorageDrive>& drive) override;
  };
  // Carries the benchmark itself: the platform calls the work with a progress function (0 to 1)
  // on the action's thread; an exception ends the action as failed.
  class BenchmarkDiskAction : public DiskAction {
   public:
    using Progress = std::function<void(double progress)>;
    using Work = std::function<void(const Progress& progress)>;

    explicit BenchmarkDiskAction(Work work) : DiskAction(DiskActionType::Benchmark), mWork(std::move(work)) {}
    void Run(ZqStorageManager& manager, const std::shared_ptr<const StorageDrive>& drive) override;
    const Work& GetWork() const { return mWork; }

   private:
    Work mWork;
  };

  // "Unknown", "InternalDrive", "RemovableUSBStorage", "NonRemovableSDCardStorage",
  // "RemovableSDCardStorage", "NetworkDrive"; another value throws std::runtime_error
  // "Unrecognized storage type.".
  static std::string StorageTypeToString(ZqStorageType type);
  // "Recording", "Logging", "Ignored", "Other"; another value throws std::runtime_error
  // "Unrecognized partition usage type.".
  static std::string PartitionUsageTypeToString(PartitionUsageType type);

  ZqStorageManager() = default;
  virtual ~ZqStorageManager() = default;
  ZqStorageManager(const ZqStorageManager&) = delete;
  ZqStorageManager& operator=(const ZqStorageManager&) = delete;

  // Watching drives being attached, mounted and removed; changes go to StorageDrivesChanged.
  virtual void StartDiscovering() = 0;
  virtual void StopDiscovering() = 0;
  virtual std::vector<std::shared_ptr<const StorageDrive>> ListStorageDrives(Query query) const = 0;
  virtual std::vector<Partition> ListPartitions(Query query) const = 0;
  // The first drive of ListStorageDrives(All) whose disk path equals the partition's parent disk
  // path (compared as paths); none when no drive has it.
  virtual std::shared_ptr<const StorageDrive> GetParentDriveForPartition(const Partition& partition) const;
  virtual std::filesystem::path GetInternalDriveDirectory() const = 0;
  virtual void SetInternalDriveDirectory(std::filesystem::path folder) = 0;
  // None here.
  virtual std::set<DiskActionType> ListSupportedDiskActions() const;
  // A copy of the running action's record; none while no action runs.
  virtual std::optional<DiskActionProgress> GetDiskActionProgress() const;
  // Told about a drive that failed while written to (possibly none); nothing here.
  virtual void HandleMalfunctioningDrive(const std::shared_ptr<const StorageDrive>& drive);
  // Passes the partition's parent drive (possibly none) to HandleMalfunctioningDrive.
  virtual void ReportMalfunctioningDrive(const Partition& partition);
  // The unit's iSCSI initiator; none here.
  virtual std::shared_ptr<ZqScsiController> GetScsiController() const;
  // Throw std::runtime_error "FormatDiskAction not implemented on platform." and
  // "BenchmarkDiskAction not implemented on platform.". An implementation reports its progress
  // and ends with SetDiskActionFinished.
  virtual void RunFormatDiskAction(FormatDiskAction& action, const std::shared_ptr<const StorageDrive>& drive);
  virtual void RunBenchmarkDiskAction(BenchmarkDiskAction& action, const std::shared_ptr<const StorageDrive>& drive);

  // The drives of ListStorageDrives(query) of an external type (2 to 5), in list order.
  StorageDrives GetExternalStorageDrives(Query query) const;
  // The first partition used for recording of the first internal drive (type 1) that has one.
  std::optional<Partition> GetInternalRecordingPartition(Query query) const;
  bool IsDiskActionSupported(DiskActionType type) const;
  // Hands the action to a job on the shared Internal pool and answers true; false while another
  // action runs (the action is then destroyed here). The job runs the action; an error is logged
  // as "Error running disk action: %s" and ends the action as failed.
  bool RunDiskActionAsync(std::unique_ptr<DiskAction> action, const std::shared_ptr<const StorageDrive>& drive);

  // The progress record. Started answers false (and changes nothing) while an action runs;
  // the others change nothing without one. A running action never shows 1 (fractions are cut at
  // 0.999) until it is finished.
  bool SetDiskActionStarted(DiskActionType type, const std::string& diskPath);
  void UpdateDiskActionProgress(double fraction, const std::string& message);
  void SetDiskActionFinished();
  void SetDiskActionFailed();

  // Connections to the two signals.
  ZqScopedConnection ConnectToStorageDrivesChanged(const ZqSlot<void(const StorageDrives&)>& slot);
  ZqScopedConnection ConnectToDiskActionProgress(const ZqSlot<void(const DiskActionProgress&)>& slot);

  ZqSignal<void(const DiskActionProgress&)> DiskActionProgressChanged;
  ZqSignal<void(const StorageDrives&)> StorageDrivesChanged;

 private:
  mutable std::mutex mMutex;
  std::optional<DiskActionProgress> mDiskActionProgress;
};

// The storage manager of ZqPlatform::GetInstance() where a platform does not make its own: the
// one a ZqScopedStorageManagerOverride holds, else the desktop platform's. Never null.
std::shared_ptr<ZqStorageManager> ZqGetPlatformStorageManager();

// Makes every platform's GetStorageManager() and ZqGetPlatformStorageManager() answer with
// another manager while it lives (tests). One at a time.
class ZqScopedStorageManagerOverride {
 public:
  explicit ZqScopedStorageManagerOverride(std::shared_ptr<ZqStorageManager> manager);
  ~ZqScopedStorageManagerOverride();
  ZqScopedStorageManagerOverride(const ZqScopedStorageManagerOverride&) = delete;
  ZqScopedStorageManagerOverride& operator=(const ZqScopedStorageManagerOverride&) = delete;

  // The manager of the live override; none without one.
  static std::shared_ptr<ZqStorageManager> Current();
};
