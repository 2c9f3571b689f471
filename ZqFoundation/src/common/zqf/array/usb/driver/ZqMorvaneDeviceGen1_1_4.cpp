#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_4.h>

#include <zqf/error/ZqException.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/usb/access/ZqUsbDevice.h>
#include <zqf/usb/access/ZqUsbUtils.h>

#include "ZqMorvaneRuntimeMessage.h"

#include <algorithm>

namespace Message = ZqMorvaneRuntimeMessage;

namespace {

constexpr uint16_t kFlashRuntimeId = 10;
constexpr uint64_t kStreamingFlashBytes = 0x800000;
constexpr int32_t kStreamingInvalidParameter = -43;

}  // namespace

ZqMorvaneDeviceGen1_1_4::ZqMorvaneDeviceGen1_1_4(std::shared_ptr<ZqUsbDevice> usbDevice)
    : ZqMorvaneDeviceGen1_1_3(usbDevice) {
  if (ZqUsbUtils::IdentifyDeviceClass(usbDevice->GetDeviceDescriptor()) != ZqUsbUtils::MorvaneArray) {
    throw ZqException("This implementation should only be run with a Morvane USB device");
  }
}

bool ZqMorvaneDeviceGen1_1_4::IsReadyForStreaming() {
  _PublicApiGate();
  const MvDeviceStatus status = _GetDeviceStatus();
  return status.controllerState == MvControllerState::StreamingStopped && status.fpgaUploadEndpointActive;
}

void ZqMorvaneDeviceGen1_1_4::StartStreaming(uint16_t part, uint16_t instance) {
  _PublicApiGate();
  _EnableGlobalStreaming(part, instance);
}

void ZqMorvaneDeviceGen1_1_4::StopStreaming(uint16_t part, uint16_t instance) {
  _PublicApiGate();
  _DisableGlobalStreaming(part, instance);
}

std::shared_ptr<ZqDataBlock> ZqMorvaneDeviceGen1_1_4::_ReadFromFlash(uint32_t address, uint32_t length) {
  if (_IsDataInterfaceClaimed()) return _ReadFromFlashUsingDataEndpoint(address, length);
  return _ReadFromFlashUsingControlEndpoint(address, length);
}

std::shared_ptr<ZqDataBlock> ZqMorvaneDeviceGen1_1_4::_ReadFromFlashUsingDataEndpoint(uint32_t address,
                                                                                      uint32_t length) {
  // A 64-bit sum: an address near the top of the 32-bit range must not wrap into the flash.
  if (static_cast<uint64_t>(address) + length > kStreamingFlashBytes) {
    throw MvException("Flash read out of bounds.", kStreamingInvalidParameter);
  }
  if (length == 0) throw MvException("Reading zero bytes.", kStreamingInvalidParameter);

  auto block = ZqHeapDataBlock::Create(length);
  block->Zero();
  auto* bytes = static_cast<uint8_t*>(block->Data());

  const MvUpgradeProgressHandle& handle = *_GetHandle();
  const MvUpgradeProgressStep* step = handle.currentStep;
  const float width = step != nullptr ? step->end - step->begin : 0.0f;
  const float perByte = 1.0f / static_cast<float>(length);
  const uint32_t maxChunk = _GetRuntimeMaxBufferSize();

  uint32_t done = 0;
  while (done < length) {
    const uint32_t chunk = std::min(length - done, maxChunk);
    if (step != nullptr && handle.callback != nullptr && handle.enabled) {
      handle.callback(step->text.c_str(), handle.context, step->begin + static_cast<float>(done) * width * perByte);
    }
    _ReadRuntimeData(kFlashRuntimeId, address + done, bytes + done, static_cast<uint16_t>(chunk));
    done += chunk;
  }
  return block;
}

void ZqMorvaneDeviceGen1_1_4::_WriteRuntimeData(uint16_t id, uint32_t address, const uint8_t* bytes, uint32_t length) {
  Message::Send(*GetUsbDevice(), _GetRuntimeMaxBufferSize(), true, id, address, bytes, length);
}
