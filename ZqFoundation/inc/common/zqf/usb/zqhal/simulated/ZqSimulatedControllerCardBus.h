#pragma once

#include <zqf/usb/access/ZqUsbBus.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

class ZqSimulatedControllerCardUsbDevice;

// A USB bus of simulated controller cards, in place of the machine's for every ZqUsbDiscovery
// under a ZqScopedUsbBusOverride of it (tests, the simulated unit). As the libusb discovery does,
// a source reports the devices attached when it starts and then every attachment and
// detachment; each source delivers on a thread of its own, one delivery at a time, in the order
// of the events, whatever concurrency it is asked for. A source that goes reports a departure
// for every device it announced that is still attached and waits for its deliveries. Devices
// may be attached and detached from within a delivery.
//
// Threads: every member may be called from any thread. The bus outlives its sources.
class ZqSimulatedControllerCardBus final : public ZqUsbBus {
 public:
  ZqSimulatedControllerCardBus();
  ~ZqSimulatedControllerCardBus() override;
  ZqSimulatedControllerCardBus(const ZqSimulatedControllerCardBus&) = delete;
  ZqSimulatedControllerCardBus& operator=(const ZqSimulatedControllerCardBus&) = delete;

  // ZqUsbBus
  std::unique_ptr<ZqUsbHotPlugSource> StartHotPlug(Handler added, Handler removed, size_t maxConcurrency) override;
  std::vector<std::shared_ptr<ZqUsbDevice>> AttachedDevices() override;

  // A device attached already stays as it is.
  void Attach(std::shared_ptr<ZqSimulatedControllerCardUsbDevice> device);
  // The device leaves the bus (it is unplugged) and its departure is reported; one that is not
  // attached is only unplugged.
  void Detach(ZqSimulatedControllerCardUsbDevice& device);
  // Arrivals and departures reported to a source and not yet handled to their end.
  size_t PendingDeliveries() const;

 private:
  class Source;
  friend class Source;

  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<ZqSimulatedControllerCardUsbDevice>> attached_;
  std::vector<Source*> sources_;
};
