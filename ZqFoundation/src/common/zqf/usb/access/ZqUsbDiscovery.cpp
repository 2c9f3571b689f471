#include <zqf/usb/access/ZqUsbDiscovery.h>

#include <zqf/usb/access/ZqLibUsbDevice.h>
#include <zqf/usb/access/ZqLibUsbDiscovery.h>

ZqUsbDiscovery::ZqUsbDiscovery(Handler added, Handler removed, size_t maxConcurrency)
    : discovery_(std::make_unique<ZqLibUsbDiscovery>(std::move(added), std::move(removed), maxConcurrency)) {}

ZqUsbDiscovery::ZqUsbDiscovery(std::unique_ptr<ZqLibUsbDiscovery> discovery) : discovery_(std::move(discovery)) {}

ZqUsbDiscovery::ZqUsbDiscovery(ZqUsbDiscovery&& other) noexcept : discovery_(std::move(other.discovery_)) {}

ZqUsbDiscovery& ZqUsbDiscovery::operator=(ZqUsbDiscovery&& other) noexcept {
  std::unique_ptr<ZqLibUsbDiscovery> previous = std::move(discovery_);
  discovery_ = std::move(other.discovery_);
  previous.reset();
  return *this;
}

ZqUsbDiscovery::~ZqUsbDiscovery() = default;

std::vector<std::shared_ptr<ZqUsbDevice>> ZqUsbDiscovery::ListDevices() {
  std::vector<std::shared_ptr<ZqUsbDevice>> devices;
  for (auto& device : ZqLibUsbDiscovery::ListDevices()) devices.push_back(device);
  return devices;
}
