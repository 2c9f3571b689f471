#include <zqf/platform/ZqStorageDeviceMonitor.h>

#include <utility>

ZqStorageDeviceMonitor::ZqStorageDeviceMonitor(std::set<int32_t> acceptedKinds,
                                               const ZqGenericDeviceMonitor::Factory& factory)
    : mAcceptedKinds(std::move(acceptedKinds)) {
  mMonitor = factory(
      ZqGenericDeviceMonitor::DeviceFilter{ZqGenericDeviceMonitor::Subsystem::Block, std::nullopt},
      [this](const DeviceContext& context) { return HandleDeviceAdded(context); },
      [this](DeviceType type, const std::filesystem::path& path) { HandleDeviceRemoved(type, path); });
}

ZqStorageDeviceMonitor::~ZqStorageDeviceMonitor() {
  // Its thread fires the signals, which go before it otherwise.
  mMonitor.reset();
}

void ZqStorageDeviceMonitor::StartMonitoring() { mMonitor->StartMonitoring(); }

bool ZqStorageDeviceMonitor::IsMonitoring() const { return mMonitor->IsMonitoring(); }

void ZqStorageDeviceMonitor::EndMonitoring() { mMonitor->EndMonitoring(); }

ZqSignal<void(const ZqStorageDeviceMonitor::Drive&)>& ZqStorageDeviceMonitor::DriveAddedSignal() { return mDriveAdded; }

ZqSignal<void(const ZqStorageDeviceMonitor::Partition&)>& ZqStorageDeviceMonitor::PartitionAddedSignal() {
  return mPartitionAdded;
}

ZqSignal<void(const std::filesystem::path&)>& ZqStorageDeviceMonitor::DriveRemovedSignal() { return mDriveRemoved; }

ZqSignal<void(const std::filesystem::path&)>& ZqStorageDeviceMonitor::PartitionRemovedSignal() {
  return mPartitionRemoved;
}

bool ZqStorageDeviceMonitor::HandleDeviceAdded(const DeviceContext& context) {
  using Subsystem = ZqGenericDeviceMonitor::Subsystem;
  int32_t kind = kOtherStorage;
  if (context.HasSubsystem(Subsystem::Usb)) {
    kind = kUsbStorage;
  } else if (context.HasSubsystem(Subsystem::Scsi)) {
    const std::optional<std::string> where = context.GetProperty("ID_PATH");
    kind = where && where->size() >= 3 && where->compare(0, 3, "ip-") == 0 ? kNetworkStorage : kScsiStorage;
  } else if (context.HasSubsystem(Subsystem::Nvme)) {
    kind = kNvmeStorage;
  } else {
    kind = context.GetParentAttribute("type", Subsystem::Mmc, std::nullopt) == "SD" ? kSdCard : kOtherStorage;
  }
  if (!mAcceptedKinds.empty() && mAcceptedKinds.count(kind) == 0) return false;
  switch (context.GetDeviceType()) {
    case DeviceType::Whole:
      mDriveAdded(Drive{context.GetPath(), kind});
      return true;
    case DeviceType::Part:
      mPartitionAdded(Partition{context.GetPath(), context.GetFileSystemType(), context.GetFileSystemLabel(), kind});
      return true;
    default:
      return false;
  }
}

void ZqStorageDeviceMonitor::HandleDeviceRemoved(DeviceType type, const std::filesystem::path& path) {
  if (type == DeviceType::Whole) {
    mDriveRemoved(path);
  } else if (type == DeviceType::Part) {
    mPartitionRemoved(path);
  }
}
