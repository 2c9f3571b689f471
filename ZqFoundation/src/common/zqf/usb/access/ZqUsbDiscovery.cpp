#include <zqf/usb/access/ZqUsbDiscovery.h>

#include <zqf/usb/access/ZqLibUsbDevice.h>
#include <zqf/usb/access/ZqLibUsbDiscovery.h>
#include <zqf/usb/access/ZqUsbBus.h>

#include <atomic>
#include <stdexcept>

namespace {

std::atomic<ZqUsbBus*> gBusOverride{nullptr};

}  // namespace

ZqScopedUsbBusOverride::ZqScopedUsbBusOverride(ZqUsbBus& bus) {
  ZqUsbBus* expected = nullptr;
  if (!gBusOverride.compare_exchange_strong(expected, &bus)) {
    throw std::logic_error("ZqScopedUsbBusOverride: another USB bus override is in place");
  }
}

ZqScopedUsbBusOverride::~ZqScopedUsbBusOverride() { gBusOverride = nullptr; }

ZqUsbBus* ZqScopedUsbBusOverride::Current() { return gBusOverride.load(); }

ZqUsbDiscovery::ZqUsbDiscovery(Handler added, Handler removed, size_t maxConcurrency) {
  if (ZqUsbBus* bus = ZqScopedUsbBusOverride::Current()) {
    source_ = bus->StartHotPlug(std::move(added), std::move(removed), maxConcurrency);
  } else {
    discovery_ = std::make_unique<ZqLibUsbDiscovery>(std::move(added), std::move(removed), maxConcurrency);
  }
}

ZqUsbDiscovery::ZqUsbDiscovery(std::unique_ptr<ZqLibUsbDiscovery> discovery) : discovery_(std::move(discovery)) {}

ZqUsbDiscovery::ZqUsbDiscovery(ZqUsbDiscovery&& other) noexcept
    : discovery_(std::move(other.discovery_)), source_(std::move(other.source_)) {}

ZqUsbDiscovery& ZqUsbDiscovery::operator=(ZqUsbDiscovery&& other) noexcept {
  std::unique_ptr<ZqLibUsbDiscovery> previous = std::move(discovery_);
  std::unique_ptr<ZqUsbHotPlugSource> previousSource = std::move(source_);
  discovery_ = std::move(other.discovery_);
  source_ = std::move(other.source_);
  previous.reset();
  previousSource.reset();
  return *this;
}

ZqUsbDiscovery::~ZqUsbDiscovery() = default;

std::vector<std::shared_ptr<ZqUsbDevice>> ZqUsbDiscovery::ListDevices() {
  if (ZqUsbBus* bus = ZqScopedUsbBusOverride::Current()) return bus->AttachedDevices();
  std::vector<std::shared_ptr<ZqUsbDevice>> devices;
  for (auto& device : ZqLibUsbDiscovery::ListDevices()) devices.push_back(device);
  return devices;
}
