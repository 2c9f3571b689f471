#pragma once

#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_5.h>

// The driver generation for array firmware that reports API 1.6 and 1.7: the RPM inputs and the test points.
class ZqMorvaneDeviceGen1_1_6 : public ZqMorvaneDeviceGen1_1_5 {
 public:
  // Throws ZqException "This implementation should only be run with a Morvane USB device" for a
  // device of another class.
  explicit ZqMorvaneDeviceGen1_1_6(std::shared_ptr<ZqUsbDevice> usbDevice);

  // True without asking the device.
  bool HasRpmInputSupport() override;
  // RPM inputs, switched by the task operations 0x121 (on, with the input's sensor channel code)
  // and 0x120 (off; also read for the state). Gated. The instance of EnableRpmInput and
  // IsRpmInputEnabled must be 0 or 1: others throw ZqException "This implementation only
  // supports instance IDs 0 and 1. ..." before anything is sent. The task failures pass.
  void EnableRpmInput(uint16_t part, uint16_t instance, uint8_t input) override;
  void DisableRpmInput(uint16_t part, uint16_t instance) override;
  // True when the device reports the input on; stores the reported byte in `*input` unless null.
  bool IsRpmInputEnabled(uint16_t part, uint16_t instance, uint8_t* input) override;

  // True without asking the device.
  bool HasTestPointsApi() override;
  // The controller's test points over endpoint 0, each gated, time-out 1000 ms. A request that
  // moves another count than expected throws MvException "Test trigger control request returned
  // an unexpected number of bytes." or "Test write control request returned an unexpected number
  // of bytes." with the count moved.
  // OUT 0xED without data.
  void TestTrigger() override;
  // IN 0xEE of up to 4096 bytes; returns the bytes received, as a window on a 4096-byte block. A
  // reply without bytes throws std::out_of_range (an empty window is refused).
  std::shared_ptr<ZqDataBlock> TestRead() override;
  // OUT 0xEF with the block's bytes. Throws std::invalid_argument for a null block and
  // MvException "Requested payload size is too large." (code -19) for a block above 65535 bytes,
  // which one request cannot carry; nothing is sent then.
  void TestWrite(std::shared_ptr<const ZqDataBlock> data) override;
};
