#pragma once

#include <zqf/usb/morvane/ZqMorvaneDeviceGen1_1_4.h>

// The driver generation for array firmware that reports API 1.5: the extended device status, the boot log over the data endpoint, LEDs, buttons and the audio channel count.
class ZqMorvaneDeviceGen1_1_5 : public ZqMorvaneDeviceGen1_1_4 {
 public:
  // Throws ZqException "This implementation should only be run with a Morvane USB device" for a
  // device of another class.
  explicit ZqMorvaneDeviceGen1_1_5(std::shared_ptr<ZqUsbDevice> usbDevice);
};
