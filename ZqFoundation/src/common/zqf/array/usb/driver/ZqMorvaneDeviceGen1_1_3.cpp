#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_3.h>

#include <zqf/array/usb/protocol/ZqMorvaneDataMaps.h>
#include <zqf/error/ZqException.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/usb/access/ZqUsbDevice.h>
#include <zqf/usb/access/ZqUsbUtils.h>

#include <array>
#include <cstdint>

namespace {

constexpr uint8_t kPartConfigRequestTypeIn = 0xC0;
constexpr uint8_t kVendorStatusRequest = 0xE4;
constexpr uint16_t kVendorStatusSize = 4;
constexpr uint32_t kPartConfigTimeoutMs = 1000;

constexpr uint64_t kFlashSectorBytes = 4096;
constexpr uint64_t kPartConfigFlashBytes = 0x800000;
// 127 sectors; the rest of the part-config region holds no configuration.
constexpr uint32_t kMaxPartConfigBytes = 0x7F000;
constexpr uint32_t kNoPartConfig = 0xFFFFFFFF;

constexpr int32_t kPartConfigTooLarge = -3;
constexpr int32_t kPartConfigInvalidParameter = -43;

}  // namespace

ZqMorvaneDeviceGen1_1_3::ZqMorvaneDeviceGen1_1_3(std::shared_ptr<ZqUsbDevice> usbDevice)
    : ZqMorvaneDeviceGen1_1_2(usbDevice) {
  if (ZqUsbUtils::IdentifyDeviceClass(usbDevice->GetDeviceDescriptor()) != ZqUsbUtils::MorvaneArray) {
    throw ZqException("This implementation should only be run with a Morvane USB device");
  }
}

bool ZqMorvaneDeviceGen1_1_3::HasPartConfig() {
  _PublicApiGate();
  std::shared_ptr<const DynamicDataMap> map;
  try {
    map = _GetDynamicDataMap();
  } catch (const MvException&) {
    return false;
  }
  return map->partConfigSize != 0 && map->partConfigSize != kNoPartConfig;
}

std::shared_ptr<ZqDataBlock> ZqMorvaneDeviceGen1_1_3::GetPartConfig() {
  _PublicApiGate();
  const std::shared_ptr<const DynamicDataMap> map = _GetDynamicDataMap();
  if (map->partConfigSize > kMaxPartConfigBytes) {
    throw MvException("Stored device part config size is too large.", kPartConfigTooLarge);
  }
  // Computed wide: a sector number from erased or corrupt flash must not wrap into the flash.
  const uint64_t address = map->partConfigSector * kFlashSectorBytes;
  if (address >= kPartConfigFlashBytes) throw MvException("Flash read out of bounds.", kPartConfigInvalidParameter);
  return _ReadFromFlash(static_cast<uint32_t>(address), map->partConfigSize);
}

int32_t ZqMorvaneDeviceGen1_1_3::_WaitForInternalOperationCompletion() {
  std::array<uint8_t, kVendorStatusSize> reply{};
  int32_t transferred = 0;
  GetUsbDevice()->ControlTransfer(kPartConfigRequestTypeIn, kVendorStatusRequest, 0, 0, reply.data(), kVendorStatusSize,
                                  transferred, kPartConfigTimeoutMs);
  if (transferred != kVendorStatusSize) {
    throw MvException("Vendor status control request returned an unexpected number of bytes.", transferred);
  }
  return static_cast<int32_t>(static_cast<uint32_t>(reply[0]) | (static_cast<uint32_t>(reply[1]) << 8) |
                              (static_cast<uint32_t>(reply[2]) << 16) | (static_cast<uint32_t>(reply[3]) << 24));
}
