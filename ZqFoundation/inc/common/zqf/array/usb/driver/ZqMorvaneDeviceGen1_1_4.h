#pragma once

#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_3.h>

// The driver generation for array firmware that reports API 1.4: readiness from controller state 4,
// streaming without a state switch, flash reads over the data endpoint and the 16-byte runtime-data
// header.
class ZqMorvaneDeviceGen1_1_4 : public ZqMorvaneDeviceGen1_1_3 {
 public:
  // Throws ZqException "This implementation should only be run with a Morvane USB device" for a
  // device of another class.
  explicit ZqMorvaneDeviceGen1_1_4(std::shared_ptr<ZqUsbDevice> usbDevice);

  // Gated. True when the device status shows controller state 4 and the FPGA upload endpoint
  // active (its fourth flag). Throws what the status read throws.
  bool IsReadyForStreaming() override;
  // Gated. Only switch the global stream task of the part instance on (operation 33) or off
  // (operation 32); the controller state is left as it is.
  void StartStreaming(uint16_t part, uint16_t instance) override;
  void StopStreaming(uint16_t part, uint16_t instance) override;

  // Over the data endpoint while this process has claimed the data interface (interface 0),
  // over endpoint 0 otherwise; decided on every call.
  std::shared_ptr<ZqDataBlock> _ReadFromFlash(uint32_t address, uint32_t length) override;
  // Reads `length` bytes of flash from `address` as runtime data id 10 with the flash address as
  // offset, in chunks of at most the runtime buffer size. Before each chunk it reports the
  // progress of the upgrade step set in the progress handle (_GetHandle), if one is set and
  // reporting is enabled. Throws MvException "Flash read out of bounds." (-43) for bytes past
  // 8 MiB, "Reading zero bytes." (-43) for a length of 0, and the failures of the runtime-data
  // read.
  std::shared_ptr<ZqDataBlock> _ReadFromFlashUsingDataEndpoint(uint32_t address, uint32_t length) override;

  // Sends one runtime-data request with the 16-byte header that carries `address` as its
  // offset. Throws MvException "Writing too much runtime data in one go." (code: the request
  // size) when the request exceeds the runtime buffer, and "Write runtime data bulk transfer
  // returned an unexpected number of bytes." (code: the count moved).
  using ZqMorvaneDeviceGen1_1_3::_WriteRuntimeData;
  void _WriteRuntimeData(uint16_t id, uint32_t address, const uint8_t* bytes, uint32_t length) override;
};
