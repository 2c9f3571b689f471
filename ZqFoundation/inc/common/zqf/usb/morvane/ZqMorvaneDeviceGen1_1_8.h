#pragma once

#include <zqf/usb/morvane/ZqMorvaneDeviceGen1_1_6.h>

// The driver generation for array firmware that reports API 1.8: the device-state reset, measurements, the device status as JSON, and the bulk runtime-data road for status, task, EEPROM, capability, endpoint and DMA exchanges.
class ZqMorvaneDeviceGen1_1_8 : public ZqMorvaneDeviceGen1_1_6 {
 public:
  // Throws ZqException "This implementation should only be run with a Morvane USB device" for a
  // device of another class.
  explicit ZqMorvaneDeviceGen1_1_8(std::shared_ptr<ZqUsbDevice> usbDevice);
};
