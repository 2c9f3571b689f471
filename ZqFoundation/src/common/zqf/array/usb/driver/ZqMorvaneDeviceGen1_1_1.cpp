#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_1.h>

#include <zqf/error/ZqException.h>
#include <zqf/usb/access/ZqUsbDevice.h>
#include <zqf/usb/access/ZqUsbUtils.h>

#include "ZqMorvaneDmaWire.h"

#include <array>
#include <cstdint>

namespace {

constexpr uint8_t kRequestTypeIn = 0xC0;
constexpr uint8_t kRequestTypeOut = 0x40;
constexpr uint8_t kDmaConfigRead = 0xB2;
constexpr uint8_t kDmaConfigWrite = 0xB3;
constexpr uint16_t kDmaConfigSize = 17;
constexpr uint32_t kDmaTimeoutMs = 1000;

}  // namespace

ZqMorvaneDeviceGen1_1_1::ZqMorvaneDeviceGen1_1_1(std::shared_ptr<ZqUsbDevice> usbDevice)
    : ZqMorvaneDeviceGen1_1_0(usbDevice) {
  if (ZqUsbUtils::IdentifyDeviceClass(usbDevice->GetDeviceDescriptor()) != ZqUsbUtils::MorvaneArray) {
    throw ZqException("This implementation should only be run with a Morvane USB device");
  }
}

bool ZqMorvaneDeviceGen1_1_1::HasDmaBufferConfig() { return true; }

MvDmaBufferConfig ZqMorvaneDeviceGen1_1_1::_GetDmaBufferConfigUsingControlEndpoint() {
  static_assert(sizeof(_MV_DMA_CONFIG) == kDmaConfigSize);
  std::array<uint8_t, kDmaConfigSize> reply{};
  int32_t transferred = 0;
  GetUsbDevice()->ControlTransfer(kRequestTypeIn, kDmaConfigRead, 0, 0, reply.data(), kDmaConfigSize, transferred,
                                  kDmaTimeoutMs);
  if (transferred != kDmaConfigSize) {
    throw MvException("DMA buffer config read control request returned an unexpected number of bytes.", transferred);
  }
  return ZqMorvaneDmaWire::FromBytes(reply.data());
}

void ZqMorvaneDeviceGen1_1_1::_SetDmaBufferConfigUsingControlEndpoint(MvDmaBufferConfig config) {
  std::array<uint8_t, kDmaConfigSize> request = ZqMorvaneDmaWire::ToBytes(config);

  int32_t transferred = 0;
  GetUsbDevice()->ControlTransfer(kRequestTypeOut, kDmaConfigWrite, 0, 0, request.data(), kDmaConfigSize, transferred,
                                  kDmaTimeoutMs);
  if (transferred != kDmaConfigSize) {
    throw MvException("DMA buffer config write control request returned an unexpected number of bytes.", transferred);
  }
  _WaitForInternalOperationCompletionWithRetries(3);
}
