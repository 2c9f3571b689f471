#pragma once

#include <zqf/usb/access/ZqUsbDevice.h>

#include <functional>
#include <memory>
#include <vector>

class ZqLibUsbDiscovery;
class ZqUsbHotPlugSource;

// The USB discovery of its owner: follows arrivals and departures (see ZqLibUsbDiscovery) and
// lists the devices present at one moment; on the bus of a ZqScopedUsbBusOverride when one is in
// force at construction (ZqUsbBus.h). Movable, not copyable.
class ZqUsbDiscovery {
 public:
  using Handler = std::function<void(std::shared_ptr<ZqUsbDevice>)>;

  ZqUsbDiscovery(Handler added, Handler removed, size_t maxConcurrency);
  explicit ZqUsbDiscovery(std::unique_ptr<ZqLibUsbDiscovery> discovery);
  ZqUsbDiscovery(ZqUsbDiscovery&& other) noexcept;
  // Takes the source's discovery first, then stops the previous one.
  ZqUsbDiscovery& operator=(ZqUsbDiscovery&& other) noexcept;
  ~ZqUsbDiscovery();

  static std::vector<std::shared_ptr<ZqUsbDevice>> ListDevices();

 private:
  std::unique_ptr<ZqLibUsbDiscovery> discovery_;
  std::unique_ptr<ZqUsbHotPlugSource> source_;
};
