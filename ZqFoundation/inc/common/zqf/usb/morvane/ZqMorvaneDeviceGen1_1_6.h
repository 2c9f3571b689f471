#pragma once

#include <zqf/usb/morvane/ZqMorvaneDeviceGen1_1_5.h>

// The driver generation for array firmware that reports API 1.6 and 1.7: the RPM inputs and the test points.
class ZqMorvaneDeviceGen1_1_6 : public ZqMorvaneDeviceGen1_1_5 {
 public:
  // Throws ZqException "This implementation should only be run with a Morvane USB device" for a
  // device of another class.
  explicit ZqMorvaneDeviceGen1_1_6(std::shared_ptr<ZqUsbDevice> usbDevice);
};
