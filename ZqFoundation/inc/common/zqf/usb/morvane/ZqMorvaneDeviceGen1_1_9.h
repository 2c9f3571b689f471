#pragma once

#include <zqf/usb/morvane/ZqMorvaneDeviceGen1_1_8.h>

// The driver generation for array firmware that reports API 1.9: the second configuration with an isochronous streaming interface, a 4096-byte runtime buffer, the larger extended status and the debug logs over the data endpoint and from EEPROM; no DMA buffer configuration.
class ZqMorvaneDeviceGen1_1_9 : public ZqMorvaneDeviceGen1_1_8 {
 public:
  // Throws ZqException "This implementation should only be run with a Morvane USB device" for a
  // device of another class.
  explicit ZqMorvaneDeviceGen1_1_9(std::shared_ptr<ZqUsbDevice> usbDevice);
};
