// The device database on libudev: devices enumerated and received from the udev monitor's
// netlink socket, each wrapped with a reference of its own.

#include <zqf/error/ZqException.h>
#include <zqf/platform/ZqUdevAccess.h>

#include <libudev.h>
#include <poll.h>

#include <cstring>
#include <mutex>
#include <utility>

namespace {

using DeviceType = ZqGenericDeviceMonitor::DeviceType;
using Subsystem = ZqGenericDeviceMonitor::Subsystem;

const char* SubsystemName(Subsystem subsystem) {
  switch (subsystem) {
    case Subsystem::Block:
      return "block";
    case Subsystem::Usb:
      return "usb";
    case Subsystem::Mmc:
      return "mmc";
    case Subsystem::Scsi:
      return "scsi";
    case Subsystem::Nvme:
      return "nvme";
  }
  return "";
}

// udev's device type of a part or a whole device of the subsystem; none for Other.
const char* DevtypeName(std::optional<Subsystem> subsystem, DeviceType type) {
  const bool usb = subsystem == Subsystem::Usb;
  switch (type) {
    case DeviceType::Part:
      return usb ? "usb_interface" : "partition";
    case DeviceType::Whole:
      return usb ? "usb_device" : "disk";
    case DeviceType::UsbDevice:
      return "usb_device";
    case DeviceType::Other:
      break;
  }
  return nullptr;
}

std::optional<std::string> Text(const char* value) {
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// Keeps the library context alive as long as a device of it.
struct UdevHandle {
  udev* context = udev_new();
  ~UdevHandle() {
    if (context) udev_unref(context);
  }
};

class UdevDeviceContext : public ZqGenericDeviceMonitor::DeviceContext {
 public:
  UdevDeviceContext(std::shared_ptr<UdevHandle> handle, udev_device* device)
      : mHandle(std::move(handle)), mDevice(device) {}
  ~UdevDeviceContext() override { udev_device_unref(mDevice); }
  UdevDeviceContext(const UdevDeviceContext&) = delete;
  UdevDeviceContext& operator=(const UdevDeviceContext&) = delete;

  DeviceType GetDeviceType() const override {
    const char* devtype = udev_device_get_devtype(mDevice);
    if (devtype == nullptr) return DeviceType::Other;
    if (std::strcmp(devtype, "partition") == 0 || std::strcmp(devtype, "usb_interface") == 0) return DeviceType::Part;
    if (std::strcmp(devtype, "disk") == 0 || std::strcmp(devtype, "usb_device") == 0) return DeviceType::Whole;
    return DeviceType::Other;
  }
  std::filesystem::path GetPath() const override {
    if (const char* node = udev_device_get_devnode(mDevice)) return node;
    return udev_device_get_syspath(mDevice);
  }
  std::string GetFileSystemType() const override { return GetProperty("ID_FS_TYPE").value_or(""); }
  std::string GetFileSystemLabel() const override { return GetProperty("ID_FS_LABEL").value_or(""); }
  std::optional<std::string> GetProperty(const std::string& name) const override {
    return Text(udev_device_get_property_value(mDevice, name.c_str()));
  }
  std::optional<std::string> GetAttribute(const std::string& name, Subsystem subsystem,
                                          std::optional<DeviceType> type) const override {
    return Matches(mDevice, subsystem, type) ? Text(udev_device_get_sysattr_value(mDevice, name.c_str()))
                                             : std::nullopt;
  }
  std::optional<std::string> GetParentAttribute(const std::string& name, Subsystem subsystem,
                                                std::optional<DeviceType> type) const override {
    udev_device* parent = udev_device_get_parent_with_subsystem_devtype(mDevice, SubsystemName(subsystem),
                                                                        type ? DevtypeName(subsystem, *type) : nullptr);
    return parent ? Text(udev_device_get_sysattr_value(parent, name.c_str())) : std::nullopt;
  }
  bool HasSubsystem(Subsystem subsystem) const override {
    for (udev_device* at = mDevice; at != nullptr; at = udev_device_get_parent(at)) {
      const char* name = udev_device_get_subsystem(at);
      if (name != nullptr && std::strcmp(name, SubsystemName(subsystem)) == 0) return true;
    }
    return false;
  }

 private:
  static bool Matches(udev_device* device, Subsystem subsystem, std::optional<DeviceType> type) {
    const char* name = udev_device_get_subsystem(device);
    if (name == nullptr || std::strcmp(name, SubsystemName(subsystem)) != 0) return false;
    if (!type) return true;
    const char* wanted = DevtypeName(subsystem, *type);
    const char* devtype = udev_device_get_devtype(device);
    return wanted != nullptr && devtype != nullptr && std::strcmp(wanted, devtype) == 0;
  }

  const std::shared_ptr<UdevHandle> mHandle;
  udev_device* const mDevice;
};

class SystemUdevAccess : public ZqUdevAccess {
 public:
  ~SystemUdevAccess() override { StopMonitoring(); }

  std::vector<std::unique_ptr<DeviceContext>> Enumerate(const DeviceFilter& filter) override {
    std::vector<std::unique_ptr<DeviceContext>> devices;
    const auto handle = std::make_shared<UdevHandle>();
    if (!handle->context) throw ZqException(ZqErrorKind::Unavailable, "ZqUdevAccess: udev is not available");
    udev_enumerate* enumerate = udev_enumerate_new(handle->context);
    if (!enumerate) throw ZqException(ZqErrorKind::Unavailable, "ZqUdevAccess: cannot list the devices");
    if (filter.subsystem) udev_enumerate_add_match_subsystem(enumerate, SubsystemName(*filter.subsystem));
    const char* devtype = filter.deviceType ? DevtypeName(filter.subsystem, *filter.deviceType) : nullptr;
    if (devtype) udev_enumerate_add_match_property(enumerate, "DEVTYPE", devtype);
    udev_enumerate_scan_devices(enumerate);
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate)) {
      if (udev_device* device = udev_device_new_from_syspath(handle->context, udev_list_entry_get_name(entry))) {
        devices.push_back(std::make_unique<UdevDeviceContext>(handle, device));
      }
    }
    udev_enumerate_unref(enumerate);
    return devices;
  }

  void StartMonitoring(const DeviceFilter& filter) override {
    StopMonitoring();
    mHandle = std::make_shared<UdevHandle>();
    if (!mHandle->context) throw ZqException(ZqErrorKind::Unavailable, "ZqUdevAccess: udev is not available");
    mMonitor = udev_monitor_new_from_netlink(mHandle->context, "udev");
    const char* devtype = filter.deviceType ? DevtypeName(filter.subsystem, *filter.deviceType) : nullptr;
    const bool filtered = !filter.subsystem || udev_monitor_filter_add_match_subsystem_devtype(
                                                   mMonitor, SubsystemName(*filter.subsystem), devtype) >= 0;
    if (!mMonitor || !filtered || udev_monitor_enable_receiving(mMonitor) < 0) {
      StopMonitoring();
      throw ZqException(ZqErrorKind::Unavailable, "ZqUdevAccess: cannot watch udev's devices");
    }
  }

  std::optional<Event> WaitForEvent(std::chrono::milliseconds timeout) override {
    if (!mMonitor) return std::nullopt;
    pollfd fd{udev_monitor_get_fd(mMonitor), POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
    udev_device* device = udev_monitor_receive_device(mMonitor);
    if (!device) return std::nullopt;
    const char* action = udev_device_get_action(device);
    return Event{action ? action : "", std::make_unique<UdevDeviceContext>(mHandle, device)};
  }

  void StopMonitoring() override {
    if (mMonitor) udev_monitor_unref(mMonitor);
    mMonitor = nullptr;
    mHandle.reset();
  }

 private:
  std::shared_ptr<UdevHandle> mHandle;
  udev_monitor* mMonitor = nullptr;
};

std::mutex gUdevAccessMutex;
std::function<std::shared_ptr<ZqUdevAccess>()> gUdevAccessOpen;

}  // namespace

std::shared_ptr<ZqUdevAccess> ZqUdevAccess::Open() {
  std::function<std::shared_ptr<ZqUdevAccess>()> open;
  {
    std::lock_guard<std::mutex> lock(gUdevAccessMutex);
    open = gUdevAccessOpen;
  }
  return open ? open() : std::make_shared<SystemUdevAccess>();
}

ZqScopedUdevAccess::ZqScopedUdevAccess(std::function<std::shared_ptr<ZqUdevAccess>()> open) {
  std::lock_guard<std::mutex> lock(gUdevAccessMutex);
  mPrevious = std::exchange(gUdevAccessOpen, std::move(open));
}

ZqScopedUdevAccess::~ZqScopedUdevAccess() {
  std::lock_guard<std::mutex> lock(gUdevAccessMutex);
  gUdevAccessOpen = std::move(mPrevious);
}
