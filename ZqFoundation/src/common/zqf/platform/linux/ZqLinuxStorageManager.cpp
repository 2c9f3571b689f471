#include "zqf/platform/linux/ZqLinuxStorageManager.h"

#include <zqf/log/ZqLog.h>
#include <zqf/platform/ZqPlatform.h>

#include <pthread.h>

#include <chrono>
#include <exception>
#include <map>
#include <system_error>

namespace {

// Where the benchmark of a drive's partition leaves its result.
constexpr const char* kBenchmarkFileName = ".zqBenchmark";
constexpr uint64_t kFatFileSizeLimit = 4'294'967'295ULL;

bool HasFatFileSizeLimit(const std::string& type) { return type == "vfat" || type == "msdos" || type == "fat"; }

bool SameDrives(const ZqStorageManager::StorageDrives& a, const ZqStorageManager::StorageDrives& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!(*a[i] == *b[i])) return false;
  }
  return true;
}

}  // namespace

ZqLinuxStorageManager::ZqLinuxStorageManager()
    : ZqLinuxStorageManager(ZqCreateUdevBlockDeviceAccess("/proc/self/mountinfo"), "/proc/self/mountinfo") {}

ZqLinuxStorageManager::ZqLinuxStorageManager(std::unique_ptr<ZqLinuxBlockDeviceAccess> access,
                                             std::filesystem::path mountInfo)
    : mAccess(std::move(access)), mMountInfo(std::move(mountInfo)) {}

ZqLinuxStorageManager::~ZqLinuxStorageManager() { OnDiscoveryStopped(); }

ZqStorageManager::StorageDrives ZqLinuxStorageManager::GetExternalStorageDrives(Query) const {
  std::lock_guard<std::mutex> lock(mDrivesMutex);
  return mDrives;
}

ZqStorageManager::StorageDrives ZqLinuxStorageManager::BuildDrives(const std::vector<ZqLinuxBlockDevice>& devices,
                                                                   const std::vector<ZqLinuxMount>& mounts) {
  std::vector<std::string> order;
  std::map<std::string, StorageDrive> drives;
  for (const ZqLinuxBlockDevice& device : devices) {
    auto [found, added] = drives.try_emplace(device.disk);
    StorageDrive& drive = found->second;
    if (added) {
      order.push_back(device.disk);
      drive.path = device.disk;
      drive.storageType = device.storageType;
    }
    for (const ZqLinuxMount& mount : mounts) {
      // The device's own file system, not a folder of it bound elsewhere.
      if (mount.major != device.major || mount.minor != device.minor || mount.root != "/") continue;
      Partition partition{
          mount.mountPoint, device.storageType, PartitionUsageType::Recording,
          HasFatFileSizeLimit(mount.fileSystemType) ? kFatFileSizeLimit : std::numeric_limits<uint64_t>::max()};
      bool known = false;
      for (const Partition& present : drive.partitions) known = known || present == partition;
      if (!known) drive.partitions.push_back(std::move(partition));
    }
  }
  StorageDrives listed;
  for (const std::string& disk : order) {
    StorageDrive& drive = drives[disk];
    if (drive.partitions.empty()) {
      drive.status = DriveStatus::Invalid;
    } else {
      std::error_code error;
      drive.status =
          std::filesystem::exists(std::filesystem::path(drive.partitions.front().path) / kBenchmarkFileName, error)
              ? DriveStatus::Valid
              : DriveStatus::RequiresBenchmarking;
    }
    listed.push_back(std::make_shared<const StorageDrive>(std::move(drive)));
  }
  return listed;
}

bool ZqLinuxStorageManager::Refresh() {
  StorageDrives drives = BuildDrives(mAccess->ListDevices(), ZqReadLinuxMounts(mMountInfo));
  std::lock_guard<std::mutex> lock(mDrivesMutex);
  if (SameDrives(drives, mDrives)) return false;
  mDrives = std::move(drives);
  return true;
}

void ZqLinuxStorageManager::OnDiscoveryStarted() {
  bool watched = true;
  try {
    mAccess->StartMonitoring();
  } catch (const std::exception& error) {
    // The drives present now are still listed.
    ZqPrintError("ZqLinuxStorageManager: drives are not watched: %s", error.what());
    watched = false;
  }
  Refresh();
  if (!watched) return;
  mWatching = true;
  mWatcher = std::thread([this] { Watch(); });
}

void ZqLinuxStorageManager::OnDiscoveryStopped() {
  if (mWatching.exchange(false)) {
    mAccess->StopMonitoring();
    if (mWatcher.joinable()) mWatcher.join();
  }
  std::lock_guard<std::mutex> lock(mDrivesMutex);
  mDrives.clear();
}

void ZqLinuxStorageManager::Watch() {
  pthread_setname_np(pthread_self(), "ZqDriveWatch");
  while (mWatching) {
    if (!mAccess->WaitForChange(std::chrono::milliseconds(1000))) continue;
    try {
      if (Refresh() && mWatching) ReportDrivesChanged();
    } catch (const std::exception& error) {
      ZqPrintError("ZqLinuxStorageManager: reading the drives failed: %s", error.what());
    }
  }
}

std::optional<std::filesystem::path> ZqLinuxStorageManager::DefaultInternalRecordingDirectory() const {
  std::filesystem::path folder =
      ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Settings) / kRecordingsFolderName;
  std::filesystem::create_directories(folder);
  return folder;
}
