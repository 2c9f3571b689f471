#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The kind of drive a partition lies on: it decides the recording format and how finished
// recording files are flushed. The numbers are stable.
enum class ZqStorageType : int32_t {
  Unknown = 0,
  InternalDrive = 1,
  RemovableUSBStorage = 2,
  NonRemovableSDCardStorage = 3,
  RemovableSDCardStorage = 4,
  NetworkDrive = 5,
};

// The machine's storage as the recording side sees it: the partitions that can be written to,
// the drives that hold them, and their free space. The desktop lists the internal recording
// directory (when one is set) and nothing else; other platforms and tests derive. Any thread:
// the base guards its one setting, derived classes protect their own state.
class ZqStorageManager {
 public:
  // Which partitions ListPartitions gives.
  enum class Query : int {
    AllPartitions = 0,              // the internal recording directory and every external drive's partitions
    InternalRecordingDirectory = 1  // the internal recording directory only
  };
  enum class PartitionUsageType : int32_t { Recording = 0, Logging = 1, Ignored = 2, Other = 3 };

  // One partition to record on, by the mount path under which recordings are written.
  struct Partition {
    std::string path;
    ZqStorageType storageType = ZqStorageType::InternalDrive;
    PartitionUsageType usageType = PartitionUsageType::Recording;
    uint64_t fileSizeLimit = std::numeric_limits<uint64_t>::max();  // bytes one file may hold

    // Paths are compared lexically normalised ("/a/b/" equals "/a/b"), the other fields exactly.
    bool operator==(const Partition& other) const;
  };

  // One storage drive of the machine with the partitions it holds.
  struct StorageDrive {
    std::string identifier;
    std::vector<Partition> partitions;

    bool operator==(const StorageDrive&) const = default;
  };

  // "Unknown", "InternalDrive", "RemovableUSBStorage", "NonRemovableSDCardStorage",
  // "RemovableSDCardStorage", "NetworkDrive"; "Unknown" for any other value.
  static std::string StorageTypeToString(ZqStorageType type);

  virtual ~ZqStorageManager() = default;

  // In the platform's order. The base gives the internal recording directory (an internal
  // drive for recordings) for both queries when it is set and not empty, else nothing.
  virtual std::vector<Partition> ListPartitions(Query query) const;
  // The drives present now; the base knows none.
  virtual std::vector<std::shared_ptr<const StorageDrive>> ListDrives() const;
  // Bytes an unprivileged writer can still put on the partition's volume; 0 when the path
  // cannot be asked (a drive that is gone).
  virtual uint64_t GetAvailableBytes(const Partition& partition) const;
  // Told when writing to one of the drive's partitions failed; the base does nothing.
  virtual void ReportMalfunctioningDrive(const StorageDrive& drive);

  // The listed drive one of whose partitions has the partition's path; none when no drive matches.
  std::shared_ptr<const StorageDrive> GetParentDriveForPartition(const Partition& partition) const;
  // Reports the partition's parent drive, when there is one.
  void ReportMalfunctioningPartition(const Partition& partition);

  void SetInternalRecordingDirectory(std::optional<std::filesystem::path> folder);
  std::optional<std::filesystem::path> GetInternalRecordingDirectory() const;

  // The callback runs, on the thread that reports, each time the platform reports its list of
  // drives. The number unsubscribes; a call already under way still finishes.
  uint64_t SubscribeToDrivesChanged(std::function<void()> callback);
  void UnsubscribeFromDrivesChanged(uint64_t subscription);
  // The platform's report that the list of drives changed: runs every callback, in the order of
  // subscription, with no lock held. The desktop watches no drives, so only tests and platforms
  // that watch them call it.
  void NotifyDrivesChanged();

 private:
  mutable std::mutex mMutex;
  std::optional<std::filesystem::path> mInternalRecordingDirectory;
  uint64_t mLastSubscription = 0;
  std::map<uint64_t, std::function<void()>> mDrivesChanged;
};

// The platform's storage manager: one per process, made at the first call, unless a
// ZqScopedStorageManagerOverride is alive. Never null.
std::shared_ptr<ZqStorageManager> ZqGetPlatformStorageManager();

// Makes ZqGetPlatformStorageManager() return another manager while it lives (tests). One at a time.
class ZqScopedStorageManagerOverride {
 public:
  explicit ZqScopedStorageManagerOverride(std::shared_ptr<ZqStorageManager> manager);
  ~ZqScopedStorageManagerOverride();
  ZqScopedStorageManagerOverride(const ZqScopedStorageManagerOverride&) = delete;
  ZqScopedStorageManagerOverride& operator=(const ZqScopedStorageManagerOverride&) = delete;
};
