#pragma once

#include <zqf/array/description/ZqMicrophoneArrayDriver.h>
#include <zqf/array/usb/device/ZqUsbMicrophoneArrayDiscovery.h>

#include <memory>
#include <vector>

// The driver family of the USB arrays, installed with ZqScopedMicrophoneArrayDrivers: its array
// types are ZqUsbMicrophoneArray::ListSupportedArrays(), its discovery a
// ZqUsbMicrophoneArrayDiscovery, which announces its arrays as removed when it stops.
class ZqUsbMicrophoneArrayDriver : public ZqMicrophoneArrayDriver {
 public:
  // The discoveries it creates use `environment` (default: the system's USB, arrays and clock).
  explicit ZqUsbMicrophoneArrayDriver(ZqUsbMicrophoneArrayDiscovery::Environment environment = {});

  std::vector<std::shared_ptr<const ArrayDescription::ConstructionParameters>> ListSupportedArrays() const override;
  // A stopped ZqUsbMicrophoneArrayDiscovery with this time-regulation switch.
  std::unique_ptr<ZqMicrophoneArrayDiscoverySource> CreateDiscovery(bool timingEnabled) const override;

 private:
  ZqUsbMicrophoneArrayDiscovery::Environment mEnvironment;
};
