#pragma once

#include <zqf/usb/access/ZqUsbTypes.h>

#include <optional>
#include <string>
#include <string_view>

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

// Where a label of MakeUsbDeviceLabel's form puts its device: bus and port, with the ids. The
// address is left out: a device that enumerates again (after a reset or a firmware change) gets
// a new address at the same place.
struct ZqUsbDevicePlace {
  unsigned bus = 0;
  unsigned port = 0;
  unsigned vendorId = 0;
  unsigned productId = 0;
  bool operator==(const ZqUsbDevicePlace&) const = default;
};

// The place the label names; empty for a text that is no such label (another kind of array's
// identifier, say).
std::optional<ZqUsbDevicePlace> ParseUsbDeviceLabel(std::string_view label);
