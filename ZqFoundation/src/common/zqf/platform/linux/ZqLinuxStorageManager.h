#pragma once

#include <zqf/platform/ZqStorageManager.h>

#include "zqf/platform/linux/ZqLinuxBlockDevices.h"
#include "zqf/platform/linux/ZqLinuxMountTable.h"

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

// The storage manager of a Linux desktop. The internal recording directory is "Recordings" in the
// program's settings folder (made when missing). External drives are the removable USB and SD-card
// disks that the block-device access lists; their partitions are the mounts of their devices in
// the mount table. While discovery runs, a watcher thread ("ZqDriveWatch") re-reads both on every
// change that the access reports and fires the drives-changed signal once per change of the list.
// A drive is "Invalid" without a mounted partition, "RequiresBenchmarking" until a ".zqBenchmark"
// lies in its first partition and "Valid" after. Benchmarking is supported, formatting is not.
class ZqLinuxStorageManager : public ZqStorageManager {
 public:
  static constexpr const char* kRecordingsFolderName = "Recordings";

  // udev and this process's mount table.
  ZqLinuxStorageManager();
  ZqLinuxStorageManager(std::unique_ptr<ZqLinuxBlockDeviceAccess> access, std::filesystem::path mountInfo);
  ~ZqLinuxStorageManager() override;

  StorageDrives GetExternalStorageDrives(Query query = Query::AllDrives) const override;

  // The drives of the devices and mounts given (what the watcher computes).
  static StorageDrives BuildDrives(const std::vector<ZqLinuxBlockDevice>& devices,
                                   const std::vector<ZqLinuxMount>& mounts);

 protected:
  void OnDiscoveryStarted() override;
  void OnDiscoveryStopped() override;
  std::optional<std::filesystem::path> DefaultInternalRecordingDirectory() const override;

 private:
  // Re-reads the drives; true when the list changed.
  bool Refresh();
  void Watch();

  std::unique_ptr<ZqLinuxBlockDeviceAccess> mAccess;
  std::filesystem::path mMountInfo;
  mutable std::mutex mDrivesMutex;
  StorageDrives mDrives;
  std::atomic<bool> mWatching{false};
  std::thread mWatcher;
};
