#pragma once

#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_0.h>

// The driver generation for array firmware that reports API 1.1: generation 1.1.0 plus the DMA
// buffer configuration of the controller over endpoint 0 (IN 0xB2 and OUT 0xB3, 17 bytes).
class ZqMorvaneDeviceGen1_1_1 : public ZqMorvaneDeviceGen1_1_0 {
 public:
  // Throws ZqException "This implementation should only be run with a Morvane USB device" for a
  // device of another class.
  explicit ZqMorvaneDeviceGen1_1_1(std::shared_ptr<ZqUsbDevice> usbDevice);

  bool HasDmaBufferConfig() override;
  MvDmaBufferConfig _GetDmaBufferConfigUsingControlEndpoint() override;
  void _SetDmaBufferConfigUsingControlEndpoint(MvDmaBufferConfig config) override;
};
