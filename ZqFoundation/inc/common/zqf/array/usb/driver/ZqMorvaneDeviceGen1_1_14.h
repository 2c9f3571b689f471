#pragma once

#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_13.h>

// The driver generation for array firmware that reports API 1.14: the camera PCB power test.
class ZqMorvaneDeviceGen1_1_14 : public ZqMorvaneDeviceGen1_1_13 {
 public:
  // Throws ZqException "This implementation should only be run with a Morvane USB device" for a
  // device of another class.
  explicit ZqMorvaneDeviceGen1_1_14(std::shared_ptr<ZqUsbDevice> usbDevice);

  // Not gated.
  bool SupportsCameraPowerTest() override;
  // Gated. Starts the test with OUT 0x7F (1000 ms); the request reports no result. Throws
  // MvException "Power camera PCB control request returned an unexpected number of bytes."
  // (code: the count moved).
  void RunCameraPowerTest() override;
};
