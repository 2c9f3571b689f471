#pragma once

#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_12.h>

// The driver generation for array firmware that reports API 1.13: test requests that make the
// device stall one of its endpoints and clear that stall again.
class ZqMorvaneDeviceGen1_1_13 : public ZqMorvaneDeviceGen1_1_12 {
 public:
  // Throws ZqException "This implementation should only be run with a Morvane USB device" for a
  // device of another class.
  explicit ZqMorvaneDeviceGen1_1_13(std::shared_ptr<ZqUsbDevice> usbDevice);

  // Not gated.
  bool HasForceEndpointStallTestApi() override;
  // Gated. OUT 0xDE (1000 ms) with the endpoint as wIndex to force the stall, the endpoint +
  // 0x8000 to clear it. Valid endpoints: OUT 0x05 and 0x06, IN 0x81 to 0x89 except 0x86. Throws
  // MvException "Invalid endpoint." (code: the endpoint) for any other, before any request;
  // "Force endpoint stall control request returned an unexpected number of bytes." (code: the
  // count moved).
  void ForceEndpointStall(uint8_t endpoint) override;
  void ClearEndpointStall(uint8_t endpoint) override;
};
