#include <zqf/array/usb/protocol/ZqMorvaneDataMaps.h>

#include "ZqMorvaneLittleEndian.h"

#include <zqf/usb/access/ZqMorvaneDeviceException.h>

#include <zqf/memory/ZqDataBlock.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <string>

using ZqMorvaneLittleEndian::ReadUint16;
using ZqMorvaneLittleEndian::ReadUint32;
using ZqMorvaneLittleEndian::WriteUint16;
using ZqMorvaneLittleEndian::WriteUint32;

namespace ZqMorvaneDataMaps {
namespace {

constexpr int32_t kInvalidData = -38;
constexpr int32_t kUnknownVersion = -2;

const char* MapName(MapKind kind) {
  switch (kind) {
    case MapKind::Static:
      return "static";
    case MapKind::Dynamic:
      return "dynamic";
    case MapKind::Eeprom:
      return "EEPROM";
  }
  return "";
}

const uint8_t* BytesOf(MapKind kind, const ZqDataBlock& stored, uint64_t needed) {
  if (stored.Size() < needed) {
    throw ZqMorvaneDeviceException(std::string("Stored ") + MapName(kind) + " data map is too short.", kInvalidData);
  }
  return static_cast<const uint8_t*>(stored.Data());
}

std::shared_ptr<ZqDataBlock> ZeroBlock(uint32_t size) {
  auto block = ZqHeapDataBlock::Create(size);
  block->Zero();
  return block;
}

}  // namespace

void CheckVersion(MapKind kind, const ZqDataBlock& head) {
  const uint8_t* bytes = BytesOf(kind, head, kVersionHeaderBytes);
  if (bytes[3] >= 2) {
    throw ZqMorvaneDeviceException(std::string("Stored ") + MapName(kind) + " data map version is new and unknown.",
                                   kUnknownVersion);
  }
}

uint32_t DynamicMapBytes(const ZqDataBlock& head) {
  const uint8_t* bytes = BytesOf(MapKind::Dynamic, head, kVersionHeaderBytes);
  return ReadUint16(bytes + 2) == kDynamicMapShortVersion ? kDynamicMapShortBytes : kDynamicMapBytes;
}

std::shared_ptr<const StaticDataMap> ParseStaticDataMap(const ZqDataBlock& stored) {
  const uint8_t* b = BytesOf(MapKind::Static, stored, kStaticMapBytes);
  auto map = std::make_shared<StaticDataMap>();
  map->headerSize = ReadUint16(b + 0);
  map->headerVersion = ReadUint16(b + 2);
  map->fpgaConfigSector = ReadUint32(b + 4);
  map->fpgaConfigSize = ReadUint32(b + 8);
  map->nodeMapSector = ReadUint32(b + 12);
  map->nodeMapSize = ReadUint32(b + 16);
  map->deviceConfigSector = ReadUint32(b + 20);
  map->deviceConfigSize = ReadUint32(b + 24);
  map->minimumFirmwareVersion = ReadUint16(b + 28);
  map->staticConfigVersion = ReadUint16(b + 30);
  map->fpgaConfigChecksum = ReadUint32(b + 32);
  map->nodeMapChecksum = ReadUint32(b + 36);
  map->deviceConfigChecksum = ReadUint32(b + 40);
  return map;
}

std::shared_ptr<const DynamicDataMap> ParseDynamicDataMap(const ZqDataBlock& stored) {
  const uint32_t length = DynamicMapBytes(stored);
  const uint8_t* b = BytesOf(MapKind::Dynamic, stored, length);
  const bool longForm = length == kDynamicMapBytes;
  auto map = std::make_shared<DynamicDataMap>();
  map->headerSize = ReadUint16(b + 0);
  map->headerVersion = ReadUint16(b + 2);
  map->firmwareVersion = ReadUint16(b + 4);
  map->firmwareBuild = longForm ? ReadUint16(b + 6) : 0;
  map->controllerImageSize = ReadUint32(b + 8);
  map->fpgaImageSector = ReadUint32(b + 12);
  map->fpgaImageSize = ReadUint32(b + 16);
  map->registerMapSector = ReadUint32(b + 20);
  map->registerMapSize = ReadUint32(b + 24);
  map->taskConfigSector = ReadUint32(b + 28);
  map->taskConfigSize = ReadUint32(b + 32);
  map->controllerImageChecksum = ReadUint32(b + 36);
  map->fpgaImageChecksum = ReadUint32(b + 40);
  map->registerMapChecksum = ReadUint32(b + 44);
  map->taskConfigChecksum = ReadUint32(b + 48);
  map->hasPartConfig = longForm;
  if (longForm) {
    map->partConfigSector = ReadUint32(b + 52);
    map->partConfigSize = ReadUint32(b + 56);
    map->partConfigChecksum = ReadUint32(b + 60);
  }
  return map;
}

std::shared_ptr<const EepromDataMap> ParseEepromDataMap(const ZqDataBlock& stored) {
  const uint8_t* b = BytesOf(MapKind::Eeprom, stored, kEepromMapParsedBytes);
  auto map = std::make_shared<EepromDataMap>();
  map->headerSize = ReadUint16(b + 0);
  map->headerVersion = ReadUint16(b + 2);
  map->hostContextDataAddress = ReadUint32(b + 4);
  map->hostContextDataSize = ReadUint32(b + 8);
  map->productionLogDataAddress = ReadUint32(b + 12);
  map->productionLogEntrySize = ReadUint16(b + 16);
  map->productionLogEntryCount = ReadUint16(b + 18);
  map->upgradeInProgress = b[20] != 0;
  map->fpgaBootDisabled = b[21] != 0;
  map->taskConfigBootDisabled = b[22] != 0;
  map->debugLogging = b[23] != 0;
  map->anonymousHardware = b[24] != 0;
  map->eepromLogging = (b[25] & 0x01) != 0;
  map->secondOptionFlag = (b[25] & 0x02) != 0;
  map->idleTimeout = ReadUint16(b + 26);
  map->preventIdleLed = b[28] != 0;
  map->staticDataMapChecksum = ReadUint32(b + 34);
  map->dynamicDataMapChecksum = ReadUint32(b + 38);
  map->productId = ReadUint16(b + 42);
  return map;
}

DynamicLayout DynamicLayoutForFirmware(uint16_t firmwareVersion) {
  return firmwareVersion > 0x02FF ? DynamicLayout::V1_1 : DynamicLayout::V1_0;
}

DynamicLayout DynamicLayoutForVersion(uint16_t headerVersion) {
  return headerVersion == kDynamicMapShortVersion ? DynamicLayout::V1_0 : DynamicLayout::V1_1;
}

std::shared_ptr<ZqDataBlock> EncodeStaticDataMap(const StaticDataMap& map) {
  auto block = ZeroBlock(kStaticMapBytes);
  uint8_t* b = static_cast<uint8_t*>(block->Data());
  WriteUint16(b + 0, map.headerSize);
  WriteUint16(b + 2, map.headerVersion);
  WriteUint32(b + 4, map.fpgaConfigSector);
  WriteUint32(b + 8, map.fpgaConfigSize);
  WriteUint32(b + 12, map.nodeMapSector);
  WriteUint32(b + 16, map.nodeMapSize);
  WriteUint32(b + 20, map.deviceConfigSector);
  WriteUint32(b + 24, map.deviceConfigSize);
  WriteUint16(b + 28, map.minimumFirmwareVersion);
  WriteUint16(b + 30, map.staticConfigVersion);
  WriteUint32(b + 32, map.fpgaConfigChecksum);
  WriteUint32(b + 36, map.nodeMapChecksum);
  WriteUint32(b + 40, map.deviceConfigChecksum);
  return block;
}

std::shared_ptr<ZqDataBlock> EncodeDynamicDataMap(const DynamicDataMap& map, DynamicLayout layout) {
  const bool longForm = layout == DynamicLayout::V1_1;
  auto block = ZeroBlock(longForm ? kDynamicMapBytes : kDynamicMapShortBytes);
  uint8_t* b = static_cast<uint8_t*>(block->Data());
  WriteUint16(b + 0, map.headerSize);
  WriteUint16(b + 2, map.headerVersion);
  WriteUint16(b + 4, map.firmwareVersion);
  if (longForm) WriteUint16(b + 6, map.firmwareBuild);
  WriteUint32(b + 8, map.controllerImageSize);
  WriteUint32(b + 12, map.fpgaImageSector);
  WriteUint32(b + 16, map.fpgaImageSize);
  WriteUint32(b + 20, map.registerMapSector);
  WriteUint32(b + 24, map.registerMapSize);
  WriteUint32(b + 28, map.taskConfigSector);
  WriteUint32(b + 32, map.taskConfigSize);
  WriteUint32(b + 36, map.controllerImageChecksum);
  WriteUint32(b + 40, map.fpgaImageChecksum);
  WriteUint32(b + 44, map.registerMapChecksum);
  WriteUint32(b + 48, map.taskConfigChecksum);
  if (longForm) {
    WriteUint32(b + 52, map.partConfigSector);
    WriteUint32(b + 56, map.partConfigSize);
    WriteUint32(b + 60, map.partConfigChecksum);
  }
  return block;
}

std::shared_ptr<ZqDataBlock> EncodeEepromDataMap(const EepromDataMap& map) {
  auto block = ZeroBlock(kEepromMapBytes);
  uint8_t* b = static_cast<uint8_t*>(block->Data());
  WriteUint16(b + 0, map.headerSize);
  WriteUint16(b + 2, map.headerVersion);
  WriteUint32(b + 4, map.hostContextDataAddress);
  WriteUint32(b + 8, map.hostContextDataSize);
  WriteUint32(b + 12, map.productionLogDataAddress);
  WriteUint16(b + 16, map.productionLogEntrySize);
  WriteUint16(b + 18, map.productionLogEntryCount);
  b[20] = map.upgradeInProgress ? 1 : 0;
  b[21] = map.fpgaBootDisabled ? 1 : 0;
  b[22] = map.taskConfigBootDisabled ? 1 : 0;
  b[23] = map.debugLogging ? 1 : 0;
  b[24] = map.anonymousHardware ? 1 : 0;
  b[25] = static_cast<uint8_t>((map.eepromLogging ? 1 : 0) + (map.secondOptionFlag ? 2 : 0));
  WriteUint16(b + 26, map.idleTimeout);
  b[28] = map.preventIdleLed ? 1 : 0;
  WriteUint32(b + 34, map.staticDataMapChecksum);
  WriteUint32(b + 38, map.dynamicDataMapChecksum);
  WriteUint16(b + 42, map.productId);
  return block;
}

StaticDataMap DefaultStaticDataMap() {
  StaticDataMap map;
  map.headerSize = static_cast<uint16_t>(kStaticMapBytes);
  map.headerVersion = kStaticMapVersion;
  map.fpgaConfigSector = 0x701;
  map.nodeMapSector = 0x702;
  map.deviceConfigSector = 0x70A;
  map.minimumFirmwareVersion = 0x0100;
  return map;
}

DynamicDataMap DefaultDynamicDataMap() {
  DynamicDataMap map;
  map.headerSize = static_cast<uint16_t>(kDynamicMapBytes);
  map.headerVersion = kDynamicMapLongVersion;
  map.fpgaImageSector = 0x080;
  map.registerMapSector = 0x580;
  map.taskConfigSector = 0x600;
  map.hasPartConfig = true;
  map.partConfigSector = 0x680;
  return map;
}

EepromDataMap DefaultEepromDataMap() {
  EepromDataMap map;
  map.headerSize = static_cast<uint16_t>(kEepromMapBytes);
  map.headerVersion = kEepromMapVersion;
  map.hostContextDataAddress = 0x8000;
  map.productionLogDataAddress = 0x1000;
  map.productionLogEntrySize = 256;
  map.idleTimeout = 100;
  map.productId = 1;
  return map;
}

}  // namespace ZqMorvaneDataMaps
