#pragma once

#include <zqf/usb/morvane/ZqMorvaneDeviceGen1_1_1.h>

// The driver generation for array firmware that reports API 1.2: stream availability from the capabilities record and the sensor run loop.
class ZqMorvaneDeviceGen1_1_2 : public ZqMorvaneDeviceGen1_1_1 {
 public:
  // Throws ZqException "This implementation should only be run with a Morvane USB device" for a
  // device of another class.
  explicit ZqMorvaneDeviceGen1_1_2(std::shared_ptr<ZqUsbDevice> usbDevice);
};
