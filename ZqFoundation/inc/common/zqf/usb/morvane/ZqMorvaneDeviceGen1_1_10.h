#pragma once

#include <zqf/usb/morvane/ZqMorvaneDeviceGen1_1_9.h>

// The driver generation for array firmware that reports API 1.10: the multi-camera toggle and I2C devices behind the FPGA over endpoint 0.
class ZqMorvaneDeviceGen1_1_10 : public ZqMorvaneDeviceGen1_1_9 {
 public:
  // Throws ZqException "This implementation should only be run with a Morvane USB device" for a
  // device of another class.
  explicit ZqMorvaneDeviceGen1_1_10(std::shared_ptr<ZqUsbDevice> usbDevice);
};
