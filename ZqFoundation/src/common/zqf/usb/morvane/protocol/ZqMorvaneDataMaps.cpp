#include <zqf/usb/morvane/protocol/ZqMorvaneDataMaps.h>

#include "ZqMorvaneLittleEndian.h"

#include <zqf/input/usb/ZqMorvaneDeviceException.h>

#include <zqf/memory/ZqDataBlock.h>

#include <string>

using ZqMorvaneLittleEndian::ReadUint16;
using ZqMorvaneLittleEndian::ReadUint32;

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
  map->mapSize = ReadUint16(b + 0);
  map->mapVersion = ReadUint16(b + 2);
  map->opaque30 = ReadUint16(b + 30);
  map->fpgaConfigSector = ReadUint32(b + 4);
  map->fpgaConfigSize = ReadUint32(b + 8);
  map->nodeMapSector = ReadUint32(b + 12);
  map->nodeMapSize = ReadUint32(b + 16);
  map->deviceConfigSector = ReadUint32(b + 20);
  map->deviceConfigSize = ReadUint32(b + 24);
  map->opaque28 = ReadUint16(b + 28);
  map->opaque32 = ReadUint32(b + 32);
  map->opaque36 = ReadUint32(b + 36);
  map->opaque40 = ReadUint32(b + 40);
  return map;
}

std::shared_ptr<const DynamicDataMap> ParseDynamicDataMap(const ZqDataBlock& stored) {
  const uint32_t length = DynamicMapBytes(stored);
  const uint8_t* b = BytesOf(MapKind::Dynamic, stored, length);
  const bool longForm = length == kDynamicMapBytes;
  auto map = std::make_shared<DynamicDataMap>();
  map->mapSize = ReadUint16(b + 0);
  map->mapVersion = ReadUint16(b + 2);
  map->firmwareVersion = ReadUint16(b + 4);
  map->firmwareBuild = longForm ? ReadUint16(b + 6) : 0;
  map->controllerImageSize = ReadUint32(b + 8);
  map->fpgaImageSector = ReadUint32(b + 12);
  map->fpgaImageSize = ReadUint32(b + 16);
  map->registerMapSector = ReadUint32(b + 20);
  map->registerMapSize = ReadUint32(b + 24);
  map->taskConfigSector = ReadUint32(b + 28);
  map->taskConfigSize = ReadUint32(b + 32);
  map->opaque36 = ReadUint32(b + 36);
  map->opaque40 = ReadUint32(b + 40);
  map->opaque44 = ReadUint32(b + 44);
  map->opaque48 = ReadUint32(b + 48);
  map->hasPartConfig = longForm;
  if (longForm) {
    map->partConfigSector = ReadUint32(b + 52);
    map->partConfigSize = ReadUint32(b + 56);
    map->opaque60 = ReadUint32(b + 60);
  }
  return map;
}

std::shared_ptr<const EepromDataMap> ParseEepromDataMap(const ZqDataBlock& stored) {
  const uint8_t* b = BytesOf(MapKind::Eeprom, stored, kEepromMapParsedBytes);
  auto map = std::make_shared<EepromDataMap>();
  map->mapSize = ReadUint16(b + 0);
  map->mapVersion = ReadUint16(b + 2);
  map->hostContextOffset = ReadUint32(b + 4);
  map->hostContextSize = ReadUint32(b + 8);
  map->opaque12 = ReadUint32(b + 12);
  map->opaque16 = ReadUint16(b + 16);
  map->opaque18 = ReadUint16(b + 18);
  map->opaqueFlag20 = b[20] != 0;
  map->opaqueFlag21 = b[21] != 0;
  map->opaqueFlag22 = b[22] != 0;
  map->opaqueFlag23 = b[23] != 0;
  map->opaqueFlag24 = b[24] != 0;
  map->opaqueFlag25Bit0 = (b[25] & 0x01) != 0;
  map->opaqueFlag25Bit1 = (b[25] & 0x02) != 0;
  map->opaque26 = ReadUint16(b + 26);
  map->opaqueFlag28 = b[28] != 0;
  map->opaque42 = ReadUint16(b + 42);
  map->opaque34 = ReadUint32(b + 34);
  map->opaque38 = ReadUint32(b + 38);
  return map;
}

}  // namespace ZqMorvaneDataMaps
