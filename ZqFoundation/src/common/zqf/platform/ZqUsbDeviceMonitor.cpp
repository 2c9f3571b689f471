/*
 * Narrows a generic device monitor to USB devices with accepted vendor and product ids and
 * announces them through signals. The monitor built by the factory calls HandleDeviceAdded and
 * HandleDeviceRemoved, which update the device list under a mutex and then fire the matching
 * signal. GetAddedDevices hands out a copy of that list, so it can be called from other threads.
 */
#include <zqf/platform/ZqUsbDeviceMonitor.h>

#include <algorithm>
#include <string>
#include <utility>

ZqUsbDeviceMonitor::ZqUsbDeviceMonitor(std::set<DeviceVendorAndProductId> accepted,
                                       ZqGenericDeviceMonitor::Subsystem subsystem,
                                       const ZqGenericDeviceMonitor::Factory& factory)
    : mAccepted(std::move(accepted)) {
  // Both callbacks capture this, so the monitor must not outlive the list, mutex and signals they
  // use.
  mMonitor = factory(
      ZqGenericDeviceMonitor::DeviceFilter{subsystem, ZqGenericDeviceMonitor::DeviceType::Whole},
      [this](const DeviceContext& context) { return HandleDeviceAdded(context); },
      [this](ZqGenericDeviceMonitor::DeviceType, const std::filesystem::path& path) { HandleDeviceRemoved(path); });
}

ZqUsbDeviceMonitor::~ZqUsbDeviceMonitor() {
  // Its thread fires the signals and fills the list.
  mMonitor.reset();
}

void ZqUsbDeviceMonitor::StartMonitoring() { mMonitor->StartMonitoring(); }

bool ZqUsbDeviceMonitor::IsMonitoring() const { return mMonitor->IsMonitoring(); }

void ZqUsbDeviceMonitor::EndMonitoring() { mMonitor->EndMonitoring(); }

bool ZqUsbDeviceMonitor::HandleDeviceAdded(const DeviceContext& context) {
  using Subsystem = ZqGenericDeviceMonitor::Subsystem;
  // Looks at the device itself first, then at its USB parent, for nodes whose ids are held one
  // level up.
  const auto attribute = [&](const std::string& name) {
    std::optional<std::string> value =
        context.GetAttribute(name, Subsystem::Usb, ZqGenericDeviceMonitor::DeviceType::UsbDevice);
    if (!value) value = context.GetParentAttribute(name, Subsystem::Usb, ZqGenericDeviceMonitor::DeviceType::UsbDevice);
    return value;
  };
  const std::optional<std::string> product = attribute("product");
  const std::optional<std::string> vendorText = attribute("idVendor");
  const std::optional<std::string> productText = attribute("idProduct");
  // Without both ids the device cannot be matched and is refused; a missing product name is
  // accepted.
  if (!vendorText || !productText) return false;
  // The ids are hexadecimal text: "12ab" becomes 0x12AB, which is 4779. Text that is not a number
  // makes std::stoi throw out of this handler.
  const DeviceVendorAndProductId id{static_cast<uint16_t>(std::stoi(*vendorText, nullptr, 16) & 0xFFFF),
                                    static_cast<uint16_t>(std::stoi(*productText, nullptr, 16) & 0xFFFF)};
  // An empty set accepts every device. An entry with product id 0 stands for a whole vendor:
  // {0x12AB, 0} accepts 12ab:0001 as well as 12ab:0002.
  if (!mAccepted.empty() && mAccepted.count(id) == 0 &&
      mAccepted.count(DeviceVendorAndProductId{id.vendorId, 0}) == 0) {
    return false;
  }
  const SimpleUsbDevice device{context.GetPath(), id, product};
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mAddedDevices.push_back(device);
  }
  // Fired after the lock is released, so a slot can call GetAddedDevices without deadlocking. The
  // device is already in the list by then.
  DeviceAddedSignal(device);
  return true;
}

void ZqUsbDeviceMonitor::HandleDeviceRemoved(const std::filesystem::path& path) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mAddedDevices.erase(std::remove_if(mAddedDevices.begin(), mAddedDevices.end(),
                                       [&](const SimpleUsbDevice& device) { return device.path == path; }),
                        mAddedDevices.end());
  }
  // Fired for every removal reported, even when the path was not in the list.
  DeviceRemovedSignal(path);
}

std::vector<ZqUsbDeviceMonitor::SimpleUsbDevice> ZqUsbDeviceMonitor::GetAddedDevices() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mAddedDevices;
}
