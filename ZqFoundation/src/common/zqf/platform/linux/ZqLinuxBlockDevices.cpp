/*
 * Lists removable storage through libudev and waits for changes to block devices or to the mount
 * table. ListDevices takes a fresh snapshot on each call, while WaitForChange only says that
 * something changed, so a caller lists again after a true result. One poll covers the udev
 * monitor, the mount table and an eventfd with which StopMonitoring ends the wait. A mutex guards
 * the monitoring state but is not held during the poll, which is why stopping leaves the
 * descriptors open until the next start or the destructor.
 */
#include "zqf/platform/linux/ZqLinuxBlockDevices.h"

#include <zqf/error/ZqException.h>

#include <fcntl.h>
#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace {

// libudev returns null for a missing property or attribute; it becomes an empty string, which
// matches none of the names compared below.
std::string Text(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

// The storage type of a whole disk; Unknown for disks that are not removable USB or SD storage.
ZqStorageType DiskStorageType(udev_device* disk) {
  if (Text(udev_device_get_property_value(disk, "ID_BUS")) == "usb") return ZqStorageType::RemovableUSBStorage;
  // The parent is borrowed from the disk and must not be unreferenced.
  udev_device* card = udev_device_get_parent_with_subsystem_devtype(disk, "mmc", nullptr);
  if (card != nullptr) {
    const std::string type = Text(udev_device_get_sysattr_value(card, "type"));
    if (type == "SD") return ZqStorageType::RemovableSDCardStorage;
    if (type == "MMC") return ZqStorageType::NonRemovableSDCardStorage;
  }
  return ZqStorageType::Unknown;
}

class UdevBlockDeviceAccess : public ZqLinuxBlockDeviceAccess {
 public:
  // Failures are not reported here: without udev ListDevices returns an empty list, and without
  // udev or the eventfd StartMonitoring throws.
  explicit UdevBlockDeviceAccess(std::filesystem::path mountInfo) : mMountInfo(std::move(mountInfo)) {
    mUdev = udev_new();
    mWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  }
  ~UdevBlockDeviceAccess() override {
    // The monitor and mount table go first, before the udev context the monitor was created from.
    Release();
    if (mWake >= 0) ::close(mWake);
    if (mUdev != nullptr) udev_unref(mUdev);
  }

  std::vector<ZqLinuxBlockDevice> ListDevices() override {
    std::vector<ZqLinuxBlockDevice> devices;
    if (mUdev == nullptr) return devices;
    udev_enumerate* enumerate = udev_enumerate_new(mUdev);
    if (enumerate == nullptr) return devices;
    udev_enumerate_add_match_subsystem(enumerate, "block");
    udev_enumerate_scan_devices(enumerate);
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate)) {
      udev_device* device = udev_device_new_from_syspath(mUdev, udev_list_entry_get_name(entry));
      if (device == nullptr) continue;
      const std::string devtype = Text(udev_device_get_devtype(device));
      // Partitions are judged by their disk, since the bus and card type belong to it. The parent
      // is borrowed from the device, so it is valid only until the unref below. Other device types
      // give null and are skipped.
      udev_device* disk = devtype == "partition"
                              ? udev_device_get_parent_with_subsystem_devtype(device, "block", "disk")
                              : (devtype == "disk" ? device : nullptr);
      const char* node = udev_device_get_devnode(device);
      if (disk != nullptr && node != nullptr) {
        const ZqStorageType type = DiskStorageType(disk);
        if (type != ZqStorageType::Unknown) {
          // For example, partition /dev/sdb1 on a USB stick usually has number 8:17, giving node
          // "/dev/sdb1", disk "/dev/sdb", major 8 and minor 17.
          const dev_t number = udev_device_get_devnum(device);
          devices.push_back(
              ZqLinuxBlockDevice{node, Text(udev_device_get_devnode(disk)), major(number), minor(number), type});
        }
      }
      udev_device_unref(device);
    }
    udev_enumerate_unref(enumerate);
    return devices;
  }

  void StartMonitoring() override {
    std::lock_guard<std::mutex> lock(mMutex);
    // Starting again while monitoring runs changes nothing. After a stop the old descriptors are
    // released first, so the previous watcher must have ended by now.
    if (mMonitor != nullptr && !mStopped) return;
    ReleaseLocked();
    if (mUdev == nullptr || mWake < 0) throw ZqException(ZqErrorKind::Unavailable, "udev is not available");
    udev_monitor* monitor = udev_monitor_new_from_netlink(mUdev, "udev");
    if (monitor == nullptr || udev_monitor_filter_add_match_subsystem_devtype(monitor, "block", nullptr) < 0 ||
        udev_monitor_enable_receiving(monitor) < 0) {
      if (monitor != nullptr) udev_monitor_unref(monitor);
      throw ZqException(ZqErrorKind::Unavailable, "cannot watch udev's block devices");
    }
    // Stored only once receiving is enabled, so a failed start leaves no monitor and WaitForChange
    // returns false.
    mMonitor = monitor;
    // If the table cannot be opened, mMounts stays -1 and only device changes are watched.
    mMounts = ::open(mMountInfo.c_str(), O_RDONLY | O_CLOEXEC);
    uint64_t drained = 0;
    // Clears the wake-up left by an earlier stop, which would end the first wait at once. The
    // eventfd is non-blocking, so the read fails when its counter is zero and the loop ends.
    while (::read(mWake, &drained, sizeof drained) > 0) {
    }
    mStopped = false;
  }

  bool WaitForChange(std::chrono::milliseconds timeout) override {
    int monitorFd = -1, mountsFd = -1;
    {
      // Only the descriptor numbers are copied under the lock. Holding it through the poll would
      // block StopMonitoring for the whole timeout.
      std::lock_guard<std::mutex> lock(mMutex);
      if (mMonitor == nullptr || mStopped) return false;
      monitorFd = udev_monitor_get_fd(mMonitor);
      mountsFd = mMounts;
    }
    // A changed mount table shows up as POLLPRI, not POLLIN: the file is readable at any time.
    pollfd fds[3] = {{mWake, POLLIN, 0}, {monitorFd, POLLIN, 0}, {mountsFd, POLLPRI, 0}};
    const int count = mountsFd >= 0 ? 3 : 2;
    int ready = 0;
    do {
      ready = ::poll(fds, count, static_cast<int>(timeout.count()));
    } while (ready < 0 && errno == EINTR);
    // The wake-up is left unread, so later waits also end at once until the next start drains it.
    if (ready <= 0 || (fds[0].revents & POLLIN) != 0) return false;
    std::lock_guard<std::mutex> lock(mMutex);
    // Monitoring may have been stopped between the poll and this lock.
    if (mMonitor == nullptr || mStopped) return false;
    bool changed = false;
    if ((fds[1].revents & POLLIN) != 0) {
      // Takes all queued events, so that a burst, such as a disk with several partitions, counts
      // as one change.
      while (udev_device* device = udev_monitor_receive_device(mMonitor)) {
        changed = true;
        udev_device_unref(device);
      }
    }
    if (count == 3 && (fds[2].revents & (POLLPRI | POLLERR)) != 0) {
      // Reading the table to its end clears the mark.
      char buffer[4096];
      ::lseek(mMounts, 0, SEEK_SET);
      while (::read(mMounts, buffer, sizeof buffer) > 0) {
      }
      changed = true;
    }
    return changed;
  }

  // The watcher's poll may still use the descriptors: they are released once it has been
  // joined (at the next start or with the object).
  void StopMonitoring() override {
    std::lock_guard<std::mutex> lock(mMutex);
    // Set before the write, so the woken watcher finds monitoring stopped.
    mStopped = true;
    if (mWake >= 0) {
      const uint64_t one = 1;
      (void)!::write(mWake, &one, sizeof one);
    }
  }

 private:
  void Release() {
    std::lock_guard<std::mutex> lock(mMutex);
    ReleaseLocked();
  }
  void ReleaseLocked() {
    if (mMonitor != nullptr) {
      udev_monitor_unref(mMonitor);
      mMonitor = nullptr;
    }
    if (mMounts >= 0) {
      ::close(mMounts);
      mMounts = -1;
    }
  }

  std::filesystem::path mMountInfo;
  std::mutex mMutex;
  udev* mUdev = nullptr;
  udev_monitor* mMonitor = nullptr;
  int mMounts = -1;
  // Lives as long as the object, unlike mMonitor and mMounts, so that a stop can write to it at
  // any time.
  int mWake = -1;
  bool mStopped = false;
};

}  // namespace

std::unique_ptr<ZqLinuxBlockDeviceAccess> ZqCreateUdevBlockDeviceAccess(std::filesystem::path mountInfo) {
  return std::make_unique<UdevBlockDeviceAccess>(std::move(mountInfo));
}
