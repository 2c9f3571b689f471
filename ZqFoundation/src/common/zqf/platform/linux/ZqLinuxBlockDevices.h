#pragma once

#include <zqf/platform/ZqStorageManager.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// A block device of a removable USB or SD-card drive: the whole disk or one of its partitions.
struct ZqLinuxBlockDevice {
  std::string node;  // "/dev/sdb1"
  std::string disk;  // the node of the whole disk ("/dev/sdb"); the node itself for a disk
  uint32_t major = 0;
  uint32_t minor = 0;
  ZqStorageType storageType = ZqStorageType::Unknown;

  bool operator==(const ZqLinuxBlockDevice&) const = default;
};

// The removable block devices of the machine and the changes to them and to the mount table;
// libudev on the desktop, a script in tests. One watcher thread calls WaitForChange; StopMonitoring
// may come from another thread and ends a wait at once.
class ZqLinuxBlockDeviceAccess {
 public:
  virtual ~ZqLinuxBlockDeviceAccess() = default;
  // The devices present now, in the system's order.
  virtual std::vector<ZqLinuxBlockDevice> ListDevices() = 0;
  // Throws ZqException (Unavailable) when changes cannot be watched.
  virtual void StartMonitoring() = 0;
  // True when a device came, went or changed, or the mount table changed, within the timeout.
  // False on time-out and once monitoring stops.
  virtual bool WaitForChange(std::chrono::milliseconds timeout) = 0;
  virtual void StopMonitoring() = 0;
};

// Block devices from udev (subsystem "block"): disks on the USB bus are USB storage, disks of an
// SD card reader ("mmc" type "SD") removable SD cards, embedded MMC ("MMC") non-removable ones;
// every other disk is left out. Changes: the udev monitor of the block subsystem and the mount
// table `mountInfo` (the kernel marks it changed on every mount and unmount).
std::unique_ptr<ZqLinuxBlockDeviceAccess> ZqCreateUdevBlockDeviceAccess(std::filesystem::path mountInfo);
