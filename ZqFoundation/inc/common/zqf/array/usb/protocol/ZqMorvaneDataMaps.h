#pragma once

#include <cstdint>
#include <memory>

class ZqDataBlock;

// The three data maps of a USB array, as parsed from their stored bytes. All stored values are
// little-endian; a stored sector number n means flash address n * 4096. Every map begins with a
// 16-bit size and a 16-bit version whose high byte (stored offset 3) is the major number; majors
// 0 and 1 are known. Version words elsewhere (firmware, minimum firmware, static configuration)
// hold the major number in the high byte as well (0x0100 is 1.0). A section size of 0 or
// 0xFFFFFFFF means the section is absent. Checksums are CRC-32 (zlib's) of the section's bytes.

// Stored in flash at 0x700000, 44 bytes. The members follow their stored order except
// staticConfigVersion (offset 30) and minimumFirmwareVersion (offset 28).
struct StaticDataMap {
  uint16_t headerSize = 0;              // offset 0
  uint16_t headerVersion = 0;           // offset 2
  uint16_t staticConfigVersion = 0;     // offset 30
  uint32_t fpgaConfigSector = 0;        // offset 4
  uint32_t fpgaConfigSize = 0;          // offset 8
  uint32_t nodeMapSector = 0;           // offset 12
  uint32_t nodeMapSize = 0;             // offset 16
  uint32_t deviceConfigSector = 0;      // offset 20
  uint32_t deviceConfigSize = 0;        // offset 24
  uint16_t minimumFirmwareVersion = 0;  // offset 28
  uint32_t fpgaConfigChecksum = 0;      // offset 32
  uint32_t nodeMapChecksum = 0;         // offset 36
  uint32_t deviceConfigChecksum = 0;    // offset 40

  bool operator==(const StaticDataMap&) const = default;
};

// Stored in flash at 0x6FF000 in one of two layouts: 1.0 (52 bytes, version 0x0100) and 1.1
// (64 bytes, any other version). Layout 1.0 has no firmware build (offset 6 is 0) and no part
// configuration; read from it, firmwareBuild and the part-configuration fields are 0 and
// hasPartConfig is false. hasPartConfig has no stored byte. The controller image always starts
// at flash address 0.
struct DynamicDataMap {
  uint16_t headerSize = 0;               // offset 0
  uint16_t headerVersion = 0;            // offset 2
  uint16_t firmwareVersion = 0;          // offset 4, major * 256 + minor
  uint16_t firmwareBuild = 0;            // offset 6, layout 1.1
  uint32_t controllerImageSize = 0;      // offset 8
  uint32_t fpgaImageSector = 0;          // offset 12
  uint32_t fpgaImageSize = 0;            // offset 16
  uint32_t registerMapSector = 0;        // offset 20
  uint32_t registerMapSize = 0;          // offset 24
  uint32_t taskConfigSector = 0;         // offset 28
  uint32_t taskConfigSize = 0;           // offset 32
  uint32_t controllerImageChecksum = 0;  // offset 36, of flash bytes 4 to the image's end
  uint32_t fpgaImageChecksum = 0;        // offset 40
  uint32_t registerMapChecksum = 0;      // offset 44
  uint32_t taskConfigChecksum = 0;       // offset 48
  bool hasPartConfig = false;            // read in layout 1.1
  uint32_t partConfigSector = 0;         // offset 52, layout 1.1
  uint32_t partConfigSize = 0;           // offset 56, layout 1.1
  uint32_t partConfigChecksum = 0;       // offset 60, layout 1.1

  bool operator==(const DynamicDataMap&) const = default;
};

// Stored at EEPROM offset 0, 98 bytes, of which the first 44 hold fields; the rest is written as
// zeros. Flag bytes read as true when not zero.
struct EepromDataMap {
  uint16_t headerSize = 0;                // offset 0
  uint16_t headerVersion = 0;             // offset 2
  uint32_t hostContextDataAddress = 0;    // offset 4; the production log area ends here
  uint32_t hostContextDataSize = 0;       // offset 8; 0 or 0xFFFFFFFF: no host context
  uint32_t productionLogDataAddress = 0;  // offset 12, EEPROM address of the first log entry
  uint16_t productionLogEntrySize = 0;    // offset 16, bytes per entry
  uint16_t productionLogEntryCount = 0;   // offset 18, entries in use
  bool upgradeInProgress = false;         // offset 20
  bool fpgaBootDisabled = false;          // offset 21
  bool taskConfigBootDisabled = false;    // offset 22
  bool debugLogging = false;              // offset 23
  bool anonymousHardware = false;         // offset 24
  bool eepromLogging = false;             // offset 25, bit 0
  bool secondOptionFlag = false;          // offset 25, bit 1 (carried, not interpreted)
  uint16_t idleTimeout = 0;               // offset 26
  bool preventIdleLed = false;            // offset 28
  uint16_t productId = 0;                 // offset 42
  uint32_t staticDataMapChecksum = 0;     // offset 34, of the static map as stored in flash
  uint32_t dynamicDataMapChecksum = 0;    // offset 38, of the dynamic map as stored in flash

  bool operator==(const EepromDataMap&) const = default;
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

// The stored forms, written by the production side.
constexpr uint16_t kStaticMapSector = 0x700;
constexpr uint16_t kDynamicMapSector = 0x6FF;
constexpr uint16_t kStaticMapVersion = 0x0100;
constexpr uint16_t kDynamicMapLongVersion = 0x0101;
constexpr uint16_t kEepromMapVersion = 0x0100;
// Where the EEPROM map keeps the CRC-32 of each flash map (32 bits each).
constexpr uint16_t kEepromStaticMapChecksumOffset = 34;
constexpr uint16_t kEepromDynamicMapChecksumOffset = 38;

enum class DynamicLayout { V1_0, V1_1 };

// The layout a map is written in: 1.1 for firmware 3.0 (0x0300) and later, else 1.0.
DynamicLayout DynamicLayoutForFirmware(uint16_t firmwareVersion);
// The layout the stored version word names: 1.0 for exactly 0x0100, else 1.1.
DynamicLayout DynamicLayoutForVersion(uint16_t headerVersion);

// New zero-filled blocks holding the maps' stored forms, the header words taken from the map as
// they are (writers that store a fixed header set it in the map first). The 1.0 layout drops
// firmwareBuild and the part configuration; the EEPROM map stores eepromLogging in bit 0 and
// secondOptionFlag in bit 1 of offset 25. Read back with the parsers they give the map again
// (hasPartConfig follows the layout).
std::shared_ptr<ZqDataBlock> EncodeStaticDataMap(const StaticDataMap& map);
std::shared_ptr<ZqDataBlock> EncodeDynamicDataMap(const DynamicDataMap& map, DynamicLayout layout);
std::shared_ptr<ZqDataBlock> EncodeEepromDataMap(const EepromDataMap& map);

// The maps of a freshly programmed array. Static: header 44 / 0x0100, sectors 0x701 (FPGA
// config), 0x702 (node map), 0x70A (device config), minimum firmware 0x0100. Dynamic: header
// 64 / 0x0101, sectors 0x080 (FPGA image), 0x580 (register map), 0x600 (task config), 0x680
// (part config), hasPartConfig. EEPROM: header 98 / 0x0100, host context at 0x8000 (size 0),
// production log at 0x1000 with 256-byte entries (count 0), idle timeout 100, product ID 1.
// All other fields 0 or false.
StaticDataMap DefaultStaticDataMap();
DynamicDataMap DefaultDynamicDataMap();
EepromDataMap DefaultEepromDataMap();

}  // namespace ZqMorvaneDataMaps
