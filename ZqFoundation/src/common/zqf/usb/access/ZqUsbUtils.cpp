#include <zqf/usb/access/ZqUsbUtils.h>

#include <zqf/usb/access/ZqUsbDevice.h>

#include <charconv>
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

namespace {

// Reads a number in `base` that ends at `terminator` and takes both off the text.
std::optional<unsigned> ReadNumber(std::string_view& text, char terminator, int base = 10) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc() || end == text.data() || end == text.data() + text.size() || *end != terminator) {
    return std::nullopt;
  }
  text.remove_prefix(static_cast<size_t>(end - text.data()) + 1);
  return value;
}

bool TakePrefix(std::string_view& text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return false;
  text.remove_prefix(prefix.size());
  return true;
}

}  // namespace

std::optional<ZqUsbDevicePlace> ParseUsbDeviceLabel(std::string_view label) {
  if (!TakePrefix(label, "usb:")) return std::nullopt;
  const std::optional<unsigned> bus = ReadNumber(label, ':');
  const std::optional<unsigned> port = bus ? ReadNumber(label, ':') : std::nullopt;
  const std::optional<unsigned> address = port ? ReadNumber(label, '-') : std::nullopt;
  if (!address || !TakePrefix(label, "(0x")) return std::nullopt;
  const std::optional<unsigned> vendor = ReadNumber(label, ',', 16);
  if (!vendor || !TakePrefix(label, "0x")) return std::nullopt;
  const std::optional<unsigned> product = ReadNumber(label, ')', 16);
  if (!product || !label.empty()) return std::nullopt;
  return ZqUsbDevicePlace{*bus, *port, *vendor, *product};
}
