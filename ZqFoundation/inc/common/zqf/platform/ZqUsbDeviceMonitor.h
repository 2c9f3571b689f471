#pragma once

#include <zqf/platform/ZqGenericDeviceMonitor.h>
#include <zqf/signal/ZqSignal.h>
#include <zqf/usb/access/ZqUsbTypes.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

// The USB devices of chosen vendor and product ids that come and go, and the list of those
// present. The signals fire on the generic monitor's thread, after the list's lock is released
// (slots may ask GetAddedDevices); users connect to them directly.
class ZqUsbDeviceMonitor {
 public:
  using DeviceContext = ZqGenericDeviceMonitor::DeviceContext;

  struct SimpleUsbDevice {
    std::filesystem::path path;
    DeviceVendorAndProductId id;
    std::optional<std::string> productName;
    bool operator==(const SimpleUsbDevice&) const = default;
  };

  // Takes the devices of the accepted ids (all when empty; a product id 0 stands for every
  // product of its vendor), watched by a generic monitor of the whole devices of `subsystem`
  // that `factory` makes; a failure of the factory passes.
  ZqUsbDeviceMonitor(std::set<DeviceVendorAndProductId> accepted, ZqGenericDeviceMonitor::Subsystem subsystem,
                     const ZqGenericDeviceMonitor::Factory& factory = &ZqGenericDeviceMonitor::CreateDeviceMonitor);
  // Ends the monitoring first.
  ~ZqUsbDeviceMonitor();
  ZqUsbDeviceMonitor(const ZqUsbDeviceMonitor&) = delete;
  ZqUsbDeviceMonitor& operator=(const ZqUsbDeviceMonitor&) = delete;

  // Forwarded to the generic monitor. The list of devices stays across EndMonitoring.
  void StartMonitoring();
  bool IsMonitoring() const;
  void EndMonitoring();

  // Reads "idVendor" and "idProduct" (hexadecimal, as std::stoi with base 16 reads them: its
  // std::invalid_argument passes for other texts) and "product" of the device, or of the USB
  // device it hangs from; a device without both ids, or of ids not accepted, is not taken.
  // A taken device is listed, then announced; true.
  bool HandleDeviceAdded(const DeviceContext& context);
  // Every listed device of the path leaves the list; the removal is announced in any case.
  void HandleDeviceRemoved(const std::filesystem::path& path);
  // A copy of the list, in order of arrival.
  std::vector<SimpleUsbDevice> GetAddedDevices() const;

  ZqSignal<void(const SimpleUsbDevice&)> DeviceAddedSignal;
  ZqSignal<void(const std::filesystem::path&)> DeviceRemovedSignal;

 private:
  const std::set<DeviceVendorAndProductId> mAccepted;
  mutable std::mutex mMutex;
  std::vector<SimpleUsbDevice> mAddedDevices;
  std::unique_ptr<ZqGenericDeviceMonitor> mMonitor;
};
