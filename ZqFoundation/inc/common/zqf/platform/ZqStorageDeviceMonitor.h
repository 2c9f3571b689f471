#pragma once

#include <zqf/platform/ZqGenericDeviceMonitor.h>
#include <zqf/signal/ZqSignal.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

// The drives and partitions that come and go, each classified by a storage kind, from the
// block devices of the generic device monitor. The signals fire on the monitor's thread; users
// connect to them directly.
class ZqStorageDeviceMonitor {
 public:
  using DeviceContext = ZqGenericDeviceMonitor::DeviceContext;
  using DeviceType = ZqGenericDeviceMonitor::DeviceType;

  // The storage kinds; the numbers are stable.
  static constexpr int32_t kUsbStorage = 0;      // on a USB bus
  static constexpr int32_t kSdCard = 1;          // an SD card in a card slot
  static constexpr int32_t kNetworkStorage = 2;  // reached over IP (iSCSI)
  static constexpr int32_t kScsiStorage = 3;     // SATA, SAS and other SCSI disks
  static constexpr int32_t kNvmeStorage = 4;     // an NVMe drive
  static constexpr int32_t kOtherStorage = 5;    // any other (eMMC, virtual disks)

  struct Drive {
    std::filesystem::path path;
    int32_t kind = kOtherStorage;
  };
  struct Partition {
    std::filesystem::path path;
    std::string fileSystemType;
    std::string fileSystemLabel;
    int32_t kind = kOtherStorage;
  };

  // Reports the drives and partitions of the accepted kinds (all when empty), watched by a
  // generic monitor of block devices that `factory` makes; a failure of the factory passes.
  explicit ZqStorageDeviceMonitor(
      std::set<int32_t> acceptedKinds = {},
      const ZqGenericDeviceMonitor::Factory& factory = &ZqGenericDeviceMonitor::CreateDeviceMonitor);
  // Ends the monitoring first.
  virtual ~ZqStorageDeviceMonitor();
  ZqStorageDeviceMonitor(const ZqStorageDeviceMonitor&) = delete;
  ZqStorageDeviceMonitor& operator=(const ZqStorageDeviceMonitor&) = delete;

  // Forwarded to the generic monitor.
  virtual void StartMonitoring();
  virtual bool IsMonitoring() const;
  virtual void EndMonitoring();

  virtual ZqSignal<void(const Drive&)>& DriveAddedSignal();
  virtual ZqSignal<void(const Partition&)>& PartitionAddedSignal();
  virtual ZqSignal<void(const std::filesystem::path&)>& DriveRemovedSignal();
  virtual ZqSignal<void(const std::filesystem::path&)>& PartitionRemovedSignal();

  // Classifies the device (USB first, then SCSI, iSCSI by an "ID_PATH" that begins with "ip-",
  // NVMe, then an SD card by the card's "type" attribute, else other) and reports it when its
  // kind is accepted and it is a drive or a partition; true when reported.
  bool HandleDeviceAdded(const DeviceContext& context);
  // Reports the removal of a drive or a partition, whatever its kind.
  void HandleDeviceRemoved(DeviceType type, const std::filesystem::path& path);

 private:
  const std::set<int32_t> mAcceptedKinds;
  std::unique_ptr<ZqGenericDeviceMonitor> mMonitor;
  ZqSignal<void(const Drive&)> mDriveAdded;
  ZqSignal<void(const Partition&)> mPartitionAdded;
  ZqSignal<void(const std::filesystem::path&)> mDriveRemoved;
  ZqSignal<void(const std::filesystem::path&)> mPartitionRemoved;
};
