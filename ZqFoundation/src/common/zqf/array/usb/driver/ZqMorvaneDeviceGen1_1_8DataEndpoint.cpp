// The data-endpoint forms of generation 1.1.8: requests over the runtime-data exchange, whose
// offset field carries the operation's address or numbers.
#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_8.h>

#include <zqf/memory/ZqHeapDataBlock.h>

#include "ZqMorvaneDmaWire.h"
#include "ZqMorvaneMeasurements.h"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace {

constexpr uint16_t kTaskDataReadSetUpId = 30;
constexpr uint16_t kTaskDataId = 32;
constexpr uint16_t kTaskTriggerId = 34;
constexpr uint16_t kEepromId = 36;
constexpr uint16_t kCapabilitiesId = 42;
constexpr uint16_t kEndpointsId = 44;
constexpr uint16_t kDmaConfigId = 46;
constexpr uint16_t kDeviceStatusId = 48;
constexpr uint16_t kTaskId = 50;
constexpr uint16_t kTaskCountId = 52;
constexpr uint16_t kTaskListId = 54;
constexpr uint16_t kTaskIdForOperationId = 56;
constexpr uint16_t kMeasurementsId = 58;

constexpr uint16_t kCapabilitiesBytes = 256;
constexpr uint16_t kEndpointBytes = 64;
constexpr uint16_t kDataEndpointDeviceStatusBytes = 36;
constexpr uint16_t kTaskRecordBytes = 6;
constexpr uint8_t kDataEndpointEmptyEndpointSlot = 0x7F;
constexpr uint32_t kRuntimeHeaderBytes = 16;
constexpr uint64_t kDataEndpointEepromBytes = 0x10000;
constexpr int32_t kDataEndpointInvalidParameter = -43;

using MvException = ZqMorvaneDevice::MvException;

const uint8_t* Bytes(const ZqDataBlock& block) { return static_cast<const uint8_t*>(block.Data()); }

uint16_t Load16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)); }

uint32_t Load32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
         (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

// Two numbers in one offset field: `high` in bits 16 to 31, `low` in bits 0 to 15.
uint32_t Packed(uint16_t high, uint16_t low) { return (static_cast<uint32_t>(high) << 16) | low; }

}  // namespace

MvDeviceStatus ZqMorvaneDeviceGen1_1_8::_GetDeviceStatusUsingDataEndpoint() {
  auto block = _ReadRuntimeData(kDeviceStatusId, 0, kDataEndpointDeviceStatusBytes);
  const uint8_t* reply = Bytes(*block);
  // A flag byte reads true only when it is 1 (an erased 0xFF is false).
  MvDeviceStatus status;
  status.fpgaLoaded = reply[4] == 1;
  status.bootSequenceComplete = reply[5] == 1;
  status.deviceUpgrading = reply[6] == 1;
  status.fpgaUploadEndpointActive = reply[7] == 1;
  status.controllerState = static_cast<MvControllerState>(reply[8]);
  status.statusByte9 = reply[9];
  status.statusByte10 = reply[10];
  status.statusByte20 = Load16(reply + 20);
  status.statusByte11 = Load16(reply + 11);
  status.usbSpeed = reply[15];
  status.statusWord16 = Load32(reply + 16);
  return status;
}

std::vector<MvEndpointInfo> ZqMorvaneDeviceGen1_1_8::_GetEndpointsUsingDataEndpoint() {
  auto block = _ReadRuntimeData(kEndpointsId, 0, kEndpointBytes);
  const uint8_t* reply = Bytes(*block);
  std::vector<MvEndpointInfo> endpoints;
  for (uint16_t slot = 0; slot < kEndpointBytes; slot += 2) {
    const uint8_t address = reply[slot];
    const uint8_t kind = reply[slot + 1];
    if (kind == kDataEndpointEmptyEndpointSlot) continue;
    endpoints.push_back({address, kind, (address & 0x80) != 0 ? 1 : 2});
  }
  return endpoints;
}

MvCapabilities ZqMorvaneDeviceGen1_1_8::_GetCapabilitiesUsingDataEndpoint() {
  auto block = _ReadRuntimeData(kCapabilitiesId, 0, kCapabilitiesBytes);
  const uint8_t* reply = Bytes(*block);
  return MvCapabilities{reply[4], reply[5], reply[6]};
}

MvDeviceMeasurements ZqMorvaneDeviceGen1_1_8::_GetDeviceMeasurementsUsingDataEndpoint() {
  auto block = _ReadRuntimeData(kMeasurementsId, 0, static_cast<uint16_t>(ZqMorvaneMeasurements::kReplyBytes));
  return ZqMorvaneMeasurements::Decode(Bytes(*block));
}

MvDmaBufferConfig ZqMorvaneDeviceGen1_1_8::_GetDmaBufferConfigUsingDataEndpoint() {
  auto block = _ReadRuntimeData(kDmaConfigId, 0, ZqMorvaneDmaWire::kSize);
  return ZqMorvaneDmaWire::FromBytes(Bytes(*block));
}

void ZqMorvaneDeviceGen1_1_8::_SetDmaBufferConfigUsingDataEndpoint(MvDmaBufferConfig config) {
  const auto record = ZqMorvaneDmaWire::ToBytes(config);
  _WriteRuntimeData(kDmaConfigId, 0, record.data(), ZqMorvaneDmaWire::kSize);
}

std::shared_ptr<ZqDataBlock> ZqMorvaneDeviceGen1_1_8::_ReadFromEepromUsingDataEndpoint(uint16_t offset,
                                                                                       uint32_t length) {
  if (uint64_t{offset} + length > kDataEndpointEepromBytes)
    throw MvException("EEPROM read out of bounds.", kDataEndpointInvalidParameter);
  if (length == 0) throw MvException("Reading zero bytes.", kDataEndpointInvalidParameter);

  auto block = ZqHeapDataBlock::Create(length);
  block->Zero();
  auto* bytes = static_cast<uint8_t*>(block->Data());
  const uint32_t chunkLimit = _GetRuntimeMaxBufferSize();
  for (uint32_t done = 0; done < length;) {
    const uint32_t chunk = std::min(length - done, chunkLimit);
    _ReadRuntimeData(kEepromId, offset + done, bytes + done, static_cast<uint16_t>(chunk));
    done += chunk;
  }
  return block;
}

void ZqMorvaneDeviceGen1_1_8::_WriteToEepromUsingDataEndpoint(uint16_t offset,
                                                              std::shared_ptr<const ZqDataBlock> data) {
  if (!data) throw std::invalid_argument("_WriteToEepromUsingDataEndpoint needs a data block");
  const uint64_t size = data->Size();
  if (offset + size > kDataEndpointEepromBytes)
    throw MvException("EEPROM write out of bounds.", kDataEndpointInvalidParameter);

  const uint8_t* bytes = Bytes(*data);
  // Each request carries its 16-byte header within the runtime buffer.
  const uint32_t chunkLimit = _GetRuntimeMaxBufferSize() - kRuntimeHeaderBytes;
  for (uint32_t done = 0; done < size;) {
    const uint32_t chunk = std::min(static_cast<uint32_t>(size) - done, chunkLimit);
    _WriteRuntimeData(kEepromId, offset + done, bytes + done, chunk);
    done += chunk;
  }
}

std::vector<uint16_t> ZqMorvaneDeviceGen1_1_8::_GetTaskListUsingDataEndpoint() {
  uint32_t count = Load16(Bytes(*_ReadRuntimeData(kTaskCountId, 0, 2)));
  const uint32_t maxBytes = _GetRuntimeMaxBufferSize();
  if (2 * count > maxBytes) count = maxBytes / 2;
  auto list = _ReadRuntimeData(kTaskListId, 0, static_cast<uint16_t>(2 * count));
  std::vector<uint16_t> ids;
  ids.reserve(count);
  for (uint32_t i = 0; i < count; ++i) ids.push_back(Load16(Bytes(*list) + 2 * i));
  return ids;
}

std::shared_ptr<ZqDataBlock> ZqMorvaneDeviceGen1_1_8::_GetTaskUsingDataEndpoint(uint16_t taskId) {
  return _ReadRuntimeData(kTaskId, taskId, kTaskRecordBytes);
}

std::shared_ptr<ZqDataBlock> ZqMorvaneDeviceGen1_1_8::_ReadTaskDataUsingDataEndpoint(
    std::shared_ptr<const ZqDataBlock> message, uint16_t sequence, uint16_t instance, uint16_t length) {
  _WriteRuntimeData(kTaskDataReadSetUpId, sequence, std::move(message));
  return _ReadRuntimeData(kTaskDataId, Packed(sequence, instance), length);
}

void ZqMorvaneDeviceGen1_1_8::_WriteTaskDataUsingDataEndpoint(uint16_t instance,
                                                              std::shared_ptr<const ZqDataBlock> message) {
  _WriteRuntimeData(kTaskDataId, instance, std::move(message));
}

uint16_t ZqMorvaneDeviceGen1_1_8::_GetTaskIdForOperationUsingDataEndpoint(uint16_t operation, uint16_t part) {
  return Load16(Bytes(*_ReadRuntimeData(kTaskIdForOperationId, Packed(operation, part), 2)));
}

void ZqMorvaneDeviceGen1_1_8::_TriggerTaskUsingDataEndpoint(uint16_t taskId, uint16_t instance) {
  _WriteRuntimeData(kTaskTriggerId, Packed(taskId, instance), nullptr, 0);
}
