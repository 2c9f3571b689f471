#pragma once

#include <zqf/usb/access/ZqUsbTypes.h>

#include <string>

class ZqUsbDevice;

// Classification of USB devices by vendor and product id.
class ZqUsbUtils {
 public:
  // The numeric values are compared by callers (1: array controller, 3: FX3 boot loader).
  enum DeviceClass : int {
    MakerBlockC = 0,
    MorvaneArray = 1,
    MakerBlockB = 2,
    CypressFx3BootLoader = 3,
    Vendor03EBProduct2FF6 = 4,
    MakerProduct0801 = 5,
    MakerProduct0802 = 6,
    MakerBlockD = 7,
    Unknown = 8,
  };

  // True for the maker's vendor ids 0x2E33 and 0x9988, whatever the product.
  static bool IsBrellixDevice(DeviceVendorAndProductId id);
  static DeviceClass IdentifyDeviceClass(DeviceVendorAndProductId id);
};

// "usb:BBB:PPP:AAA-(0xvvvv,0xpppp)": bus, port and address as three zero-filled decimals, the ids
// as four lower-case hexadecimal digits.
std::string MakeUsbDeviceLabel(ZqUsbDevice& device);
