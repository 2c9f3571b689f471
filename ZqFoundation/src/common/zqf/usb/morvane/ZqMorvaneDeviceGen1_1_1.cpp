#include <zqf/usb/morvane/ZqMorvaneDeviceGen1_1_1.h>

#include <zqf/error/ZqException.h>
#include <zqf/input/usb/ZqUsbDevice.h>
#include <zqf/input/usb/ZqUsbUtils.h>

#include <array>
#include <cstdint>

namespace {

constexpr uint8_t kRequestTypeIn = 0xC0;
constexpr uint8_t kRequestTypeOut = 0x40;
constexpr uint8_t kDmaConfigRead = 0xB2;
constexpr uint8_t kDmaConfigWrite = 0xB3;
constexpr uint16_t kDmaConfigSize = 17;
constexpr uint32_t kTimeoutMs = 1000;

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
                                  kTimeoutMs);
  if (transferred != kDmaConfigSize) {
    throw MvException("DMA buffer config read control request returned an unexpected number of bytes.",
                      transferred);
  }
  _MV_DMA_CONFIG wire;
  for (int i = 0; i < 4; ++i) {
    wire.usb2Buffers[i] = {reply[2 * i], reply[2 * i + 1]};
    wire.usb3Buffers[i] = {reply[8 + 2 * i], reply[8 + 2 * i + 1]};
  }
  wire.usb3BurstLength = reply[16];
  return MvDmaBufferConfig(wire);
}

void ZqMorvaneDeviceGen1_1_1::_SetDmaBufferConfigUsingControlEndpoint(MvDmaBufferConfig config) {
  const auto usb2 = config.GetUsb2Buffers();
  const auto usb3 = config.GetUsb3Buffers();
  // The device has four places per speed; a shorter list would send whatever follows it.
  if (usb2.size() != 4 || usb3.size() != 4) {
    throw MvException("DMA buffer configuration needs four buffers per USB speed", -43);
  }
  std::array<uint8_t, kDmaConfigSize> request{};
  for (size_t i = 0; i < 4; ++i) {
    request[2 * i] = usb2[i].GetSizeAsPacketSize();
    request[2 * i + 1] = usb2[i].GetCount();
    request[8 + 2 * i] = usb3[i].GetSizeAsPacketSize();
    request[8 + 2 * i + 1] = usb3[i].GetCount();
  }
  request[16] = config.GetUsb3BurstLength();

  int32_t transferred = 0;
  GetUsbDevice()->ControlTransfer(kRequestTypeOut, kDmaConfigWrite, 0, 0, request.data(), kDmaConfigSize,
                                  transferred, kTimeoutMs);
  if (transferred != kDmaConfigSize) {
    throw MvException("DMA buffer config write control request returned an unexpected number of bytes.",
                      transferred);
  }
  _WaitForInternalOperationCompletionWithRetries(3);
}
