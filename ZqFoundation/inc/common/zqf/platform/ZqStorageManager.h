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
#include <string>
#include <thread>
#include <vector>

// The kind of drive a partition lies on: it decides the recording format, how finished
// recording files are flushed and where recordings go first. The numbers are stable.
enum class ZqStorageType : int32_t {
  Unknown = 0,
  InternalDrive = 1,
  RemovableUSBStorage = 2,
  NonRemovableSDCardStorage = 3,
  RemovableSDCardStorage = 4,
  NetworkDrive = 5,
};

// The machine's storage as the recording side sees it: the internal recording directory, the
// external drives with their mounted partitions, and disk actions (formatting, benchmarking) run
// on a thread of the manager's own.
//
// Drives are watched between StartDiscovering and StopDiscovering (counted: discovery runs while
// more callers started it than stopped it); while it does not run, ListPartitions lists nothing.
// The drives-changed signal carries the new list of external drives and fires on the thread that
// noticed the change. Any thread: the base guards its state with one mutex and never holds it
// while a slot or a disk action runs.
class ZqStorageManager {
 public:
  // Which partitions ListPartitions gives.
  enum class Query : int {
    AllDrives = 0,          // the internal recording directory and every external drive's partitions
    InternalDriveOnly = 1,  // the internal recording directory only
  };
  enum class PartitionUsageType : int32_t { Recording = 0, Logging = 1, Ignored = 2, Other = 3 };
  enum class DriveStatus : int32_t {
    Invalid = 0,
    FileSystemCorrupt = 1,
    RequiresBenchmarking = 2,
    InsufficientWriteSpeed = 3,
    Valid = 4,
  };
  enum class DiskActionType : int32_t { Format = 0, Benchmark = 1 };

  // One partition to record on, by the mount path under which files are written and whose free
  // space is measured.
  struct Partition {
    std::string path;
    ZqStorageType storageType = ZqStorageType::InternalDrive;
    PartitionUsageType usageType = PartitionUsageType::Recording;
    uint64_t fileSizeLimit = std::numeric_limits<uint64_t>::max();  // bytes one file may hold

    // Paths are compared lexically normalised ("/a/b/" equals "/a/b"), the other fields exactly.
    bool operator==(const Partition& other) const;
  };

  // One storage drive of the machine (a device node on the desktop) with its mounted partitions.
  struct StorageDrive {
    std::string path;
    std::vector<Partition> partitions;
    ZqStorageType storageType = ZqStorageType::Unknown;
    DriveStatus status = DriveStatus::Invalid;

    bool operator==(const StorageDrive&) const = default;
  };
  using StorageDrives = std::vector<std::shared_ptr<const StorageDrive>>;

  // A report of the running disk action; progress 1.0 when it has ended, whatever the outcome.
  struct DiskActionProgress {
    DiskActionType type = DiskActionType::Format;
    std::string diskPath;
    std::string message;
    double progress = 0.0;

    bool operator==(const DiskActionProgress&) const = default;
  };

  class DiskAction {
   public:
    virtual ~DiskAction() = default;
    virtual DiskActionType GetType() const = 0;
  };
  class FormatDiskAction : public DiskAction {
   public:
    DiskActionType GetType() const override { return DiskActionType::Format; }
  };
  // Runs its work function on the manager's disk-action thread. The work reports its progress
  // (0 to 1) through the function it is given; an exception ends the action as failed.
  class BenchmarkDiskAction : public DiskAction {
   public:
    using Progress = std::function<void(double progress)>;
    using Work = std::function<void(const Progress& progress)>;

    explicit BenchmarkDiskAction(Work work) : mWork(std::move(work)) {}
    DiskActionType GetType() const override { return DiskActionType::Benchmark; }
    const Work& GetWork() const { return mWork; }

   private:
    Work mWork;
  };

  // The names of the storage types; another value throws std::runtime_error "Unrecognized
  // storage type.".
  static std::string StorageTypeToString(ZqStorageType type);
  // "Recording", "Logging", "Ignored", "Other"; another value throws std::runtime_error
  // "Unrecognized partition usage type.".
  static std::string PartitionUsageTypeToString(PartitionUsageType type);

  ZqStorageManager();
  // Waits for a disk action under way.
  virtual ~ZqStorageManager();
  ZqStorageManager(const ZqStorageManager&) = delete;
  ZqStorageManager& operator=(const ZqStorageManager&) = delete;

  // Counted; the first start calls OnDiscoveryStarted, the matching last stop OnDiscoveryStopped.
  // A stop without a start does nothing.
  void StartDiscovering();
  void StopDiscovering();
  bool IsDiscovering() const;

  // The slot runs with the new list of external drives each time the platform reports a change.
  ZqScopedConnection ConnectToStorageDrivesChanged(const ZqSlot<void(const StorageDrives&)>& slot);

  // Nothing while discovery does not run. Otherwise the internal recording directory, when one is
  // set, as one partition (an internal drive for recordings, with its file system's file-size
  // limit), then for AllDrives the partitions of every external drive, in drive order.
  virtual std::vector<Partition> ListPartitions(Query query) const;
  // The external drives known now; the base knows none. The query is AllDrives.
  virtual StorageDrives GetExternalStorageDrives(Query query = Query::AllDrives) const;
  // The external drive one of whose partitions has the partition's path; none when no drive matches.
  std::shared_ptr<const StorageDrive> GetParentDriveForPartition(const Partition& partition) const;
  // Told when writing to one of the drive's partitions failed; the base does nothing.
  virtual void ReportMalfunctioningDrive(const StorageDrive& drive);

  // The folder set, else the platform's default (the base has none: an empty optional).
  std::optional<std::filesystem::path> GetInternalRecordingDirectory() const;
  // An empty path means no internal recording directory; none returns to the platform's default.
  void SetInternalRecordingDirectory(std::optional<std::filesystem::path> folder);

  // The base supports benchmarking only; formatting belongs to platforms that can.
  virtual bool IsDiskActionSupported(DiskActionType type) const;
  // Starts the action for the drive on the manager's disk-action thread and returns true; false
  // (and the action dropped) while another action runs. Each report goes to the progress signal
  // and is kept; the last one has progress 1.0 ("Finished" or "Failed: <error>").
  bool RunDiskActionAsync(std::unique_ptr<DiskAction> action, const std::shared_ptr<const StorageDrive>& drive);
  ZqScopedConnection ConnectToDiskActionProgress(const ZqSlot<void(const DiskActionProgress&)>& slot);
  // The last report of a disk action; none before the first.
  std::optional<DiskActionProgress> GetDiskActionProgress() const;

 protected:
  // Platforms that watch drives start and stop their watch here (with no lock held).
  virtual void OnDiscoveryStarted() {}
  virtual void OnDiscoveryStopped() {}
  // The internal recording directory when none was set; the base has none.
  virtual std::optional<std::filesystem::path> DefaultInternalRecordingDirectory() const { return std::nullopt; }
  // Formats the drive, reporting progress; the base cannot (std::runtime_error).
  virtual void FormatDrive(const StorageDrive& drive, const std::function<void(double, const std::string&)>& progress);
  // Fires the drives-changed signal with GetExternalStorageDrives (the platform's report).
  void ReportDrivesChanged();

 private:
  void ReportProgress(const DiskActionProgress& progress);

  mutable std::mutex mMutex;
  int mDiscoveryCount = 0;
  bool mInternalDirectorySet = false;
  std::optional<std::filesystem::path> mInternalRecordingDirectory;
  ZqSignal<void(const StorageDrives&)> mDrivesChanged;
  ZqSignal<void(const DiskActionProgress&)> mDiskActionProgressSignal;
  std::optional<DiskActionProgress> mDiskActionProgress;
  bool mDiskActionRunning = false;
  std::thread mDiskActionThread;
};

// The platform's storage manager: one per process (the desktop's, made at the first call),
// unless a ZqScopedStorageManagerOverride is alive. Never null.
std::shared_ptr<ZqStorageManager> ZqGetPlatformStorageManager();

// Makes ZqGetPlatformStorageManager() return another manager while it lives (tests). One at a time.
class ZqScopedStorageManagerOverride {
 public:
  explicit ZqScopedStorageManagerOverride(std::shared_ptr<ZqStorageManager> manager);
  ~ZqScopedStorageManagerOverride();
  ZqScopedStorageManagerOverride(const ZqScopedStorageManagerOverride&) = delete;
  ZqScopedStorageManagerOverride& operator=(const ZqScopedStorageManagerOverride&) = delete;
};
