#pragma once

#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_2.h>

// The driver generation for array firmware that reports API 1.3: the part configuration stored in
// flash and a wait for internal operations that asks the device.
class ZqMorvaneDeviceGen1_1_3 : public ZqMorvaneDeviceGen1_1_2 {
 public:
  // Throws ZqException "This implementation should only be run with a Morvane USB device" for a
  // device of another class.
  explicit ZqMorvaneDeviceGen1_1_3(std::shared_ptr<ZqUsbDevice> usbDevice);

  // Gated. True when the dynamic data map names a part configuration (a size other than 0 and
  // 0xFFFFFFFF); false when the map cannot be read (MvException). Other failures pass.
  bool HasPartConfig() override;
  // Gated. The part configuration as the map places it in flash (_ReadFromFlash). Throws
  // MvException "Stored device part config size is too large." (-3) for a size above 520192
  // bytes (127 sectors), "Flash read out of bounds." (-43) for a place outside the flash, and
  // the failures of the map and flash reads ("Reading zero bytes." for a size of 0).
  std::shared_ptr<ZqDataBlock> GetPartConfig() override;

  // The vendor status: IN 0xC0/0xE4, 4 bytes, 1000 ms; 0 when the device has finished its
  // internal operation, else its status. Throws MvException "Vendor status control request
  // returned an unexpected number of bytes." (code: the count received).
  int32_t _WaitForInternalOperationCompletion() override;
};
