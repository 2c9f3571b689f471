#pragma once

#include <zqf/usb/morvane/ZqMorvaneDeviceGen1_1_11.h>

// The driver generation for array firmware that reports API 1.12: the number of sample sets per audio frame.
class ZqMorvaneDeviceGen1_1_12 : public ZqMorvaneDeviceGen1_1_11 {
 public:
  // Throws ZqException "This implementation should only be run with a Morvane USB device" for a
  // device of another class.
  explicit ZqMorvaneDeviceGen1_1_12(std::shared_ptr<ZqUsbDevice> usbDevice);
};
