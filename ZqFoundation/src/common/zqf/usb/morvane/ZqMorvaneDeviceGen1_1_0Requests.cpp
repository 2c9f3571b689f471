#include <zqf/usb/morvane/ZqMorvaneDeviceGen1_1_0.h>

#include "ZqMorvaneDeviceGen1_1_0_Impl.h"

#include <zqf/input/usb/ZqUsbDevice.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/usb/morvane/protocol/ZqMorvaneDataMaps.h>
#include <zqf/value/ZqKeyValueList.h>

#include <array>
#include <stdexcept>

MvUsbSpeed ZqMorvaneDeviceGen1_1_0::_GetUsbSpeed() {
  throw std::logic_error("unimplemented");
}

MvDeviceStatus ZqMorvaneDeviceGen1_1_0::_GetDeviceStatusUsingControlEndpoint() {
  // IN 0xC0/0xAB, 36 bytes; a flag byte reads true only when it is 1.
  std::array<uint8_t, 36> reply{};
  int32_t transferred = 0;
  GetUsbDevice()->ControlTransfer(0xC0, 0xAB, 0, 0, reply.data(), static_cast<uint16_t>(reply.size()), transferred,
                                  1000);
  if (transferred != static_cast<int32_t>(reply.size())) {
    throw MvException("Device status control request returned an unexpected number of bytes.", transferred);
  }
  MvDeviceStatus status;
  status.fpgaLoaded = reply[4] == 1;
  status.bootSequenceComplete = reply[5] == 1;
  status.deviceUpgrading = reply[6] == 1;
  status.fpgaUploadEndpointActive = reply[7] == 1;
  status.controllerState = static_cast<MvControllerState>(reply[8]);
  status.statusByte9 = reply[9];
  status.statusByte10 = reply[10];
  status.statusByte11 = reply[11];
  status.usbSpeed = reply[15];
  status.statusWord16 = static_cast<uint32_t>(reply[16]) | (static_cast<uint32_t>(reply[17]) << 8) |
                        (static_cast<uint32_t>(reply[18]) << 16) | (static_cast<uint32_t>(reply[19]) << 24);
  status.statusByte20 = reply[20];
  return status;
}

std::vector<MvEndpointInfo> ZqMorvaneDeviceGen1_1_0::GetEndpoints() {
  throw std::logic_error("unimplemented");
}

std::vector<MvEndpointInfo> ZqMorvaneDeviceGen1_1_0::_GetEndpointsUsingControlEndpoint() {
  throw std::logic_error("unimplemented");
}

std::vector<MvBootLogEntry> ZqMorvaneDeviceGen1_1_0::_GetDeviceUsbBootLogUsingControlEndpoint() {
  throw std::logic_error("unimplemented");
}

std::vector<MvDebugLogEntry> ZqMorvaneDeviceGen1_1_0::_GetDebugLogUsingControlEndpoint(bool) {
  throw std::logic_error("unimplemented");
}

void ZqMorvaneDeviceGen1_1_0::_SwitchToState(MvControllerState) {
  throw std::logic_error("unimplemented");
}

void ZqMorvaneDeviceGen1_1_0::SetUpgradeProgressCallback(MvUpgradeProgressCallback) {
  throw std::logic_error("unimplemented");
}

void ZqMorvaneDeviceGen1_1_0::ClearUpgradeProgressCallback() {
  throw std::logic_error("unimplemented");
}

bool ZqMorvaneDeviceGen1_1_0::HasDeviceConfig() {
  throw std::logic_error("unimplemented");
}

std::shared_ptr<ZqDataBlock> ZqMorvaneDeviceGen1_1_0::GetDeviceConfig() {
  throw std::logic_error("unimplemented");
}

bool ZqMorvaneDeviceGen1_1_0::HasRegisterMap() {
  throw std::logic_error("unimplemented");
}

ZqKeyValueList ZqMorvaneDeviceGen1_1_0::GetRegisterMapAsKeyValueList() {
  throw std::logic_error("unimplemented");
}

bool ZqMorvaneDeviceGen1_1_0::HasHostContext() {
  throw std::logic_error("unimplemented");
}

std::shared_ptr<ZqDataBlock> ZqMorvaneDeviceGen1_1_0::GetHostContext() {
  throw std::logic_error("unimplemented");
}

void ZqMorvaneDeviceGen1_1_0::SetHostContext(std::shared_ptr<const ZqDataBlock>) {
  throw std::logic_error("unimplemented");
}

std::shared_ptr<ZqDataBlock> ZqMorvaneDeviceGen1_1_0::_GetRegisterMap() {
  throw std::logic_error("unimplemented");
}

bool ZqMorvaneDeviceGen1_1_0::IsReadyForStreaming() {
  throw std::logic_error("unimplemented");
}

std::shared_ptr<const StaticDataMap> ZqMorvaneDeviceGen1_1_0::_GetStaticDataMap() {
  throw std::logic_error("unimplemented");
}

std::shared_ptr<const StaticDataMap> ZqMorvaneDeviceGen1_1_0::_GetRawStaticDataMap() {
  throw std::logic_error("unimplemented");
}

std::shared_ptr<const DynamicDataMap> ZqMorvaneDeviceGen1_1_0::_GetDynamicDataMap() {
  throw std::logic_error("unimplemented");
}

std::shared_ptr<const DynamicDataMap> ZqMorvaneDeviceGen1_1_0::_GetRawDynamicDataMap() {
  throw std::logic_error("unimplemented");
}

std::shared_ptr<const EepromDataMap> ZqMorvaneDeviceGen1_1_0::_GetEepromDataMap() {
  throw std::logic_error("unimplemented");
}

std::shared_ptr<const EepromDataMap> ZqMorvaneDeviceGen1_1_0::_GetRawEepromDataMap() {
  throw std::logic_error("unimplemented");
}

std::shared_ptr<ZqDataBlock> ZqMorvaneDeviceGen1_1_0::_ReadFromFlashUsingControlEndpoint(uint32_t, uint32_t) {
  throw std::logic_error("unimplemented");
}

int32_t ZqMorvaneDeviceGen1_1_0::_WaitForInternalOperationCompletion() {
  throw std::logic_error("unimplemented");
}

int32_t ZqMorvaneDeviceGen1_1_0::_WaitForInternalOperationCompletionWithRetries(uint32_t) {
  throw std::logic_error("unimplemented");
}

std::shared_ptr<ZqDataBlock> ZqMorvaneDeviceGen1_1_0::_ReadFromEepromUsingControlEndpoint(uint16_t, uint32_t) {
  throw std::logic_error("unimplemented");
}

void ZqMorvaneDeviceGen1_1_0::_WriteToEepromWithRetries(uint16_t, std::shared_ptr<const ZqDataBlock>, uint8_t) {
  throw std::logic_error("unimplemented");
}

void ZqMorvaneDeviceGen1_1_0::_WriteToEepromUsingControlEndpoint(uint16_t, std::shared_ptr<const ZqDataBlock>) {
  throw std::logic_error("unimplemented");
}

