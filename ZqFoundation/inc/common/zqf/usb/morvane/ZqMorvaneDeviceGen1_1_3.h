#pragma once

#include <zqf/usb/morvane/ZqMorvaneDeviceGen1_1_2.h>

// The driver generation for array firmware that reports API 1.3: the part configuration stored in flash and a wait for internal operations that asks the device.
class ZqMorvaneDeviceGen1_1_3 : public ZqMorvaneDeviceGen1_1_2 {
 public:
  // Throws ZqException "This implementation should only be run with a Morvane USB device" for a
  // device of another class.
  explicit ZqMorvaneDeviceGen1_1_3(std::shared_ptr<ZqUsbDevice> usbDevice);
};
