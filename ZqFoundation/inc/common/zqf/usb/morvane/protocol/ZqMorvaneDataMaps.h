#pragma once

#include <cstdint>
#include <memory>

class ZqDataBlock;

// The three data maps of a USB array, as parsed from their stored bytes. All stored values are
// little-endian; a stored sector number n means flash address n * 4096. Every map begins with a
// 16-bit size and a 16-bit version whose high byte (stored offset 3) is the major number; majors
// 0 and 1 are known.

// Stored in flash at 0x700000, 44 bytes.
struct StaticDataMap {
  uint16_t mapSize = 0;
  uint16_t mapVersion = 0;
  uint16_t opaque30 = 0;
  uint32_t fpgaConfigSector = 0;
  uint32_t fpgaConfigSize = 0;
  uint32_t nodeMapSector = 0;
  uint32_t nodeMapSize = 0;
  uint32_t deviceConfigSector = 0;
  uint32_t deviceConfigSize = 0;
  uint16_t opaque28 = 0;
  uint32_t opaque32 = 0;
  uint32_t opaque36 = 0;
  uint32_t opaque40 = 0;
};

// Stored in flash at 0x6FF000: 52 bytes for version 0x0100, 64 bytes for any other version.
// In the 52-byte form firmwareBuild and the part-configuration fields are 0 and hasPartConfig
// is false.
struct DynamicDataMap {
  uint16_t mapSize = 0;
  uint16_t mapVersion = 0;
  uint16_t firmwareVersion = 0;  // major * 256 + minor
  uint16_t firmwareBuild = 0;
  uint32_t controllerImageSize = 0;
  uint32_t fpgaImageSector = 0;
  uint32_t fpgaImageSize = 0;
  uint32_t registerMapSector = 0;
  uint32_t registerMapSize = 0;
  uint32_t taskConfigSector = 0;
  uint32_t taskConfigSize = 0;
  uint32_t opaque36 = 0;
  uint32_t opaque40 = 0;
  uint32_t opaque44 = 0;
  uint32_t opaque48 = 0;
  bool hasPartConfig = false;
  uint32_t partConfigSector = 0;
  uint32_t partConfigSize = 0;
  uint32_t opaque60 = 0;
};

// Stored at EEPROM offset 0, 98 bytes of which the first 44 are parsed.
struct EepromDataMap {
  uint16_t mapSize = 0;
  uint16_t mapVersion = 0;
  uint32_t hostContextOffset = 0;
  uint32_t hostContextSize = 0;  // 0 or 0xFFFFFFFF: no host context
  uint32_t opaque12 = 0;
  uint16_t opaque16 = 0;
  uint16_t opaque18 = 0;
  bool opaqueFlag20 = false;
  bool opaqueFlag21 = false;
  bool opaqueFlag22 = false;
  bool opaqueFlag23 = false;
  bool opaqueFlag24 = false;
  bool opaqueFlag25Bit0 = false;
  bool opaqueFlag25Bit1 = false;
  uint16_t opaque26 = 0;
  bool opaqueFlag28 = false;
  uint16_t opaque42 = 0;
  uint32_t opaque34 = 0;
  uint32_t opaque38 = 0;
};

// Where the maps lie and how they are read from their bytes. The parsers copy each field and
// keep no reference to the block; a block shorter than the form it must hold is refused with
// MvException (code -38) "Stored <which> data map is too short.", never read past.
namespace ZqMorvaneDataMaps {

constexpr uint32_t kSectorBytes = 4096;
constexpr uint32_t kStaticMapFlashAddress = 0x700000;
constexpr uint32_t kDynamicMapFlashAddress = 0x6FF000;
constexpr uint16_t kEepromMapOffset = 0;
constexpr uint32_t kVersionHeaderBytes = 4;
constexpr uint32_t kStaticMapBytes = 44;
constexpr uint32_t kDynamicMapShortBytes = 52;
constexpr uint32_t kDynamicMapBytes = 64;
constexpr uint16_t kDynamicMapShortVersion = 0x0100;
constexpr uint32_t kEepromMapBytes = 98;
constexpr uint32_t kEepromMapParsedBytes = 44;

enum class MapKind { Static, Dynamic, Eeprom };

// Checks the first bytes of a map (at least 4): a major number (byte 3) of 2 or more throws
// MvException (code -2) "Stored static data map version is new and unknown." (dynamic, EEPROM
// alike). A shorter block is refused as too short.
void CheckVersion(MapKind kind, const ZqDataBlock& head);

// The number of bytes of the dynamic map whose first 4 bytes are `head`: 52 for version 0x0100,
// 64 otherwise.
uint32_t DynamicMapBytes(const ZqDataBlock& head);

std::shared_ptr<const StaticDataMap> ParseStaticDataMap(const ZqDataBlock& stored);
// The form follows the stored version (offset 2), as DynamicMapBytes.
std::shared_ptr<const DynamicDataMap> ParseDynamicDataMap(const ZqDataBlock& stored);
std::shared_ptr<const EepromDataMap> ParseEepromDataMap(const ZqDataBlock& stored);

}  // namespace ZqMorvaneDataMaps
