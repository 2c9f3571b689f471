#pragma once

// The hot plug through libusb (ZqUsbDiscovery): what the array discovery and the array recovery
// follow unless their environment names another source.

#include <zqf/array/usb/device/ZqUsbMicrophoneArrayDiscovery.h>
#include <zqf/usb/access/ZqUsbDiscovery.h>

#include <cstddef>
#include <memory>
#include <utility>

class ZqUsbLibUsbHotPlug : public ZqUsbMicrophoneArrayDiscovery::HotPlugSource {
 public:
  ZqUsbLibUsbHotPlug(ZqUsbMicrophoneArrayDiscovery::DeviceFunction added,
                     ZqUsbMicrophoneArrayDiscovery::DeviceFunction removed, size_t maxConcurrency)
      : mDiscovery(std::move(added), std::move(removed), maxConcurrency) {}

  // A ZqUsbMicrophoneArrayDiscovery::HotPlugSourceFactory.
  static std::unique_ptr<ZqUsbMicrophoneArrayDiscovery::HotPlugSource> Start(
      ZqUsbMicrophoneArrayDiscovery::DeviceFunction added, ZqUsbMicrophoneArrayDiscovery::DeviceFunction removed,
      size_t maxConcurrency) {
    return std::make_unique<ZqUsbLibUsbHotPlug>(std::move(added), std::move(removed), maxConcurrency);
  }

 private:
  ZqUsbDiscovery mDiscovery;
};
