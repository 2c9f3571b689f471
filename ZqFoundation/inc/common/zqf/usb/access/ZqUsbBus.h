#pragma once

#include <zqf/usb/access/ZqUsbDevice.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

// A running source of USB arrivals and departures; it stops when destroyed.
class ZqUsbHotPlugSource {
 public:
  virtual ~ZqUsbHotPlugSource() = default;
};

// A USB bus other than the machine's, for machines without the hardware (tests, simulated
// units): while a ZqScopedUsbBusOverride names one, ZqUsbDiscovery follows it instead of libusb.
class ZqUsbBus {
 public:
  using Handler = std::function<void(std::shared_ptr<ZqUsbDevice>)>;

  virtual ~ZqUsbBus() = default;
  // Reports every device attached now, then every arrival and departure, at most
  // `maxConcurrency` deliveries at a time, until the source goes.
  virtual std::unique_ptr<ZqUsbHotPlugSource> StartHotPlug(Handler added, Handler removed, size_t maxConcurrency) = 0;
  // The devices attached now.
  virtual std::vector<std::shared_ptr<ZqUsbDevice>> AttachedDevices() = 0;
};

// Makes ZqUsbDiscovery use `bus` while it lives (discoveries made meanwhile keep it until they
// go). One at a time; the bus outlives the override and the discoveries made on it.
class ZqScopedUsbBusOverride {
 public:
  explicit ZqScopedUsbBusOverride(ZqUsbBus& bus);
  ~ZqScopedUsbBusOverride();
  ZqScopedUsbBusOverride(const ZqScopedUsbBusOverride&) = delete;
  ZqScopedUsbBusOverride& operator=(const ZqScopedUsbBusOverride&) = delete;

  // The bus in force, or null for the machine's.
  static ZqUsbBus* Current();
};
