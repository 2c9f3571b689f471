// Generation 1.1.8: the device-state reset, the measurements, the health queries, and the choice
// between endpoint 0 and the data endpoint. The data-endpoint forms are in
// ZqMorvaneDeviceGen1_1_8DataEndpoint.cpp.
#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_8.h>

#include <zqf/error/ZqException.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/usb/access/ZqUsbDevice.h>
#include <zqf/usb/access/ZqUsbUtils.h>

#include "ZqMorvaneMeasurements.h"

namespace {

constexpr uint8_t kDeviceStateRequestIn = 0xC0;
constexpr uint8_t kDeviceStateRequestOut = 0x40;
constexpr uint8_t kDeviceStateResetRequest = 0xDF;
constexpr uint8_t kMeasurementsRequest = 0xAF;
constexpr uint32_t kDeviceStateTimeoutMs = 1000;
constexpr uint16_t kAllParts = 0xFF;

}  // namespace

ZqMorvaneDeviceGen1_1_8::ZqMorvaneDeviceGen1_1_8(std::shared_ptr<ZqUsbDevice> usbDevice)
    : ZqMorvaneDeviceGen1_1_6(usbDevice) {
  if (ZqUsbUtils::IdentifyDeviceClass(usbDevice->GetDeviceDescriptor()) != ZqUsbUtils::MorvaneArray) {
    throw ZqException("This implementation should only be run with a Morvane USB device");
  }
}

// Device-state reset and health.

bool ZqMorvaneDeviceGen1_1_8::HasDeviceStateReset() { return true; }

void ZqMorvaneDeviceGen1_1_8::ResetDeviceState() { ResetDeviceStatePartial(kAllParts); }

void ZqMorvaneDeviceGen1_1_8::ResetDeviceStatePartial(uint16_t parts) {
  _PublicApiGate();
  int32_t transferred = 0;
  GetUsbDevice()->ControlTransfer(kDeviceStateRequestOut, kDeviceStateResetRequest, 0, parts, nullptr, 0, transferred,
                                  kDeviceStateTimeoutMs);
  if (transferred != 0) {
    throw MvException("Device state reset control request returned an unexpected number of bytes.", transferred);
  }
}

bool ZqMorvaneDeviceGen1_1_8::HasDeviceStatusAndHealth() {
  _PublicApiGate();
  return _ApiAvailabilityCheck("virtual bool ZqMorvaneDeviceGen1_1_8::HasDeviceStatusAndHealth() const");
}

void ZqMorvaneDeviceGen1_1_8::CheckArrayHealth() { _PublicApiGate(); }

// Measurements.

bool ZqMorvaneDeviceGen1_1_8::HasDeviceMeasurements() { return true; }

MvDeviceMeasurements ZqMorvaneDeviceGen1_1_8::_GetDeviceMeasurements() {
  return _IsDataInterfaceClaimed() ? _GetDeviceMeasurementsUsingDataEndpoint()
                                   : _GetDeviceMeasurementsUsingControlEndpoint();
}

MvDeviceMeasurements ZqMorvaneDeviceGen1_1_8::_GetDeviceMeasurementsUsingControlEndpoint() {
  auto reply = ZqHeapDataBlock::Create(ZqMorvaneMeasurements::kReplyBytes);
  reply->Zero();
  int32_t transferred = 0;
  GetUsbDevice()->ControlTransfer(kDeviceStateRequestIn, kMeasurementsRequest, 0, 0, reply, transferred,
                                  kDeviceStateTimeoutMs);
  if (transferred != static_cast<int32_t>(ZqMorvaneMeasurements::kReplyBytes)) {
    throw MvException("Device measurements control request returned an unexpected number of bytes.", transferred);
  }
  return ZqMorvaneMeasurements::Decode(static_cast<const uint8_t*>(reply->Data()));
}

// The operations with two roads: the data endpoint while the data interface is claimed.

MvDeviceStatus ZqMorvaneDeviceGen1_1_8::_GetDeviceStatus() {
  return _IsDataInterfaceClaimed() ? _GetDeviceStatusUsingDataEndpoint() : _GetDeviceStatusUsingControlEndpoint();
}

std::vector<MvEndpointInfo> ZqMorvaneDeviceGen1_1_8::_GetEndpoints() {
  return _IsDataInterfaceClaimed() ? _GetEndpointsUsingDataEndpoint() : _GetEndpointsUsingControlEndpoint();
}

MvCapabilities ZqMorvaneDeviceGen1_1_8::_GetCapabilities() {
  return _IsDataInterfaceClaimed() ? _GetCapabilitiesUsingDataEndpoint() : _GetCapabilitiesUsingControlEndpoint();
}

MvDmaBufferConfig ZqMorvaneDeviceGen1_1_8::GetDmaBufferConfig() {
  return _IsDataInterfaceClaimed() ? _GetDmaBufferConfigUsingDataEndpoint() : _GetDmaBufferConfigUsingControlEndpoint();
}

void ZqMorvaneDeviceGen1_1_8::SetDmaBufferConfig(MvDmaBufferConfig config) {
  if (_IsDataInterfaceClaimed()) {
    _SetDmaBufferConfigUsingDataEndpoint(std::move(config));
  } else {
    _SetDmaBufferConfigUsingControlEndpoint(std::move(config));
  }
}

std::shared_ptr<ZqDataBlock> ZqMorvaneDeviceGen1_1_8::_ReadFromEeprom(uint16_t offset, uint32_t length) {
  return _IsDataInterfaceClaimed() ? _ReadFromEepromUsingDataEndpoint(offset, length)
                                   : _ReadFromEepromUsingControlEndpoint(offset, length);
}

void ZqMorvaneDeviceGen1_1_8::_WriteToEeprom(uint16_t offset, std::shared_ptr<const ZqDataBlock> data) {
  if (_IsDataInterfaceClaimed()) {
    _WriteToEepromUsingDataEndpoint(offset, std::move(data));
  } else {
    _WriteToEepromUsingControlEndpoint(offset, std::move(data));
  }
}

std::vector<uint16_t> ZqMorvaneDeviceGen1_1_8::_GetTaskList() {
  return _IsDataInterfaceClaimed() ? _GetTaskListUsingDataEndpoint() : _GetTaskListUsingControlEndpoint();
}

std::shared_ptr<ZqDataBlock> ZqMorvaneDeviceGen1_1_8::_GetTask(uint16_t taskId) {
  return _IsDataInterfaceClaimed() ? _GetTaskUsingDataEndpoint(taskId) : _GetTaskUsingControlEndpoint(taskId);
}

std::shared_ptr<ZqDataBlock> ZqMorvaneDeviceGen1_1_8::_ReadTaskDataWrapper(std::shared_ptr<const ZqDataBlock> message,
                                                                           uint16_t sequence, uint16_t instance,
                                                                           uint16_t length) {
  return _IsDataInterfaceClaimed() ? _ReadTaskDataUsingDataEndpoint(std::move(message), sequence, instance, length)
                                   : _ReadTaskDataUsingControlEndpoint(std::move(message), sequence, instance, length);
}

void ZqMorvaneDeviceGen1_1_8::_WriteTaskDataWrapper(uint16_t instance, std::shared_ptr<const ZqDataBlock> message) {
  if (_IsDataInterfaceClaimed()) {
    _WriteTaskDataUsingDataEndpoint(instance, std::move(message));
  } else {
    _WriteTaskDataUsingControlEndpoint(instance, std::move(message));
  }
}

uint16_t ZqMorvaneDeviceGen1_1_8::_GetTaskIdForOperationWrapper(uint16_t operation, uint16_t part) {
  return _IsDataInterfaceClaimed() ? _GetTaskIdForOperationUsingDataEndpoint(operation, part)
                                   : _GetTaskIdForOperationUsingControlEndpoint(operation, part);
}

void ZqMorvaneDeviceGen1_1_8::_TriggerTask(uint16_t taskId, uint16_t instance) {
  if (_IsDataInterfaceClaimed()) {
    _TriggerTaskUsingDataEndpoint(taskId, instance);
  } else {
    _TriggerTaskUsingControlEndpoint(taskId, instance);
  }
}
