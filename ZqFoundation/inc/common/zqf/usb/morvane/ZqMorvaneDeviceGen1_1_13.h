#pragma once

#include <zqf/usb/morvane/ZqMorvaneDeviceGen1_1_12.h>

// The driver generation for array firmware that reports API 1.13: forcing and clearing endpoint stalls for tests.
class ZqMorvaneDeviceGen1_1_13 : public ZqMorvaneDeviceGen1_1_12 {
 public:
  // Throws ZqException "This implementation should only be run with a Morvane USB device" for a
  // device of another class.
  explicit ZqMorvaneDeviceGen1_1_13(std::shared_ptr<ZqUsbDevice> usbDevice);
};
