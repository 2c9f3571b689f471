#pragma once

#include <zqf/usb/morvane/ZqMorvaneDeviceGen1_1_3.h>

// The driver generation for array firmware that reports API 1.4: readiness from controller state 4, streaming without a state switch, flash reads over the data endpoint and the 16-byte runtime-data header.
class ZqMorvaneDeviceGen1_1_4 : public ZqMorvaneDeviceGen1_1_3 {
 public:
  // Throws ZqException "This implementation should only be run with a Morvane USB device" for a
  // device of another class.
  explicit ZqMorvaneDeviceGen1_1_4(std::shared_ptr<ZqUsbDevice> usbDevice);

  // Sends one runtime-data request with the 16-byte header that carries `address` as its
  // offset. Throws MvException "Writing too much runtime data in one go." (code: the request
  // size) when the request exceeds the runtime buffer, and "Write runtime data bulk transfer
  // returned an unexpected number of bytes." (code: the count moved).
  using ZqMorvaneDeviceGen1_1_3::_WriteRuntimeData;
  void _WriteRuntimeData(uint16_t id, uint32_t address, const uint8_t* bytes, uint32_t length) override;
};
