#pragma once

#include <zqf/usb/morvane/ZqMorvaneDeviceGen1_1_10.h>

// The driver generation for array firmware that reports API 1.11: I2C access over the data endpoint.
class ZqMorvaneDeviceGen1_1_11 : public ZqMorvaneDeviceGen1_1_10 {
 public:
  // Throws ZqException "This implementation should only be run with a Morvane USB device" for a
  // device of another class.
  explicit ZqMorvaneDeviceGen1_1_11(std::shared_ptr<ZqUsbDevice> usbDevice);
};
