#include <zqf/usb/access/ZqUsbUtils.h>

#include <zqf/usb/access/ZqUsbDevice.h>

#include <cstdio>

bool ZqUsbUtils::IsBrellixDevice(DeviceVendorAndProductId id) { return id.vendorId == 0x2E33 || id.vendorId == 0x9988; }

ZqUsbUtils::DeviceClass ZqUsbUtils::IdentifyDeviceClass(DeviceVendorAndProductId id) {
  const uint16_t product = id.productId;
  if (IsBrellixDevice(id)) {
    if (product == 0x0002 || (product >= 0x0803 && product <= 0x0C00)) return MakerBlockC;
    if (product <= 0x0400) return MorvaneArray;  // 0x0000, 0x0001 and 0x0003 to 0x0400
    if (product <= 0x0800) return MakerBlockB;
    if (product == 0x0801) return MakerProduct0801;
    if (product == 0x0802) return MakerProduct0802;
    if (product >= 0x0C01 && product <= 0x1000) return MakerBlockD;
    return Unknown;
  }
  if (id.vendorId == 0x04B4 && product == 0x00F3) return CypressFx3BootLoader;
  if (id.vendorId == 0x03EB && product == 0x2FF6) return Vendor03EBProduct2FF6;
  return Unknown;
}

std::string MakeUsbDeviceLabel(ZqUsbDevice& device) {
  const DeviceVendorAndProductId id = device.GetDeviceDescriptor();
  char label[64];
  std::snprintf(label, sizeof label, "usb:%03u:%03u:%03u-(0x%04x,0x%04x)", device.GetBusNumber(),
                device.GetPortNumber(), device.GetDeviceAddress(), id.vendorId, id.productId);
  return label;
}
