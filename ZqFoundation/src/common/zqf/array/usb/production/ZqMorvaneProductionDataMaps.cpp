// Creating, writing and verifying the static, dynamic and EEPROM data maps.

#include <zqf/array/usb/production/ZqMorvaneProductionDeviceGen1_1_0.h>

#include "ZqMorvaneProductionFlashArea.h"

#include <zqf/array/usb/protocol/ZqMorvaneDataMaps.h>
#include <zqf/memory/ZqDataBlock.h>

#include <cstring>
#include <memory>

using ZqMorvaneProductionFlash::kDynamicRegionMask;
using ZqMorvaneProductionFlash::kStaticRegionMask;
using ZqMorvaneProductionFlash::ReadUint32;
using ZqMorvaneProductionFlash::Uint32Block;
namespace maps = ZqMorvaneDataMaps;

namespace {

constexpr int32_t kMismatch = -51;
constexpr uint8_t kEepromAttempts = 3;

void ThrowMismatch(const char* message) { throw ZqMorvaneDevice::MvException(message, kMismatch); }

// The 44 bytes the static map is stored as, with the header words of the map.
std::shared_ptr<ZqDataBlock> StaticForm(const StaticDataMap& map) { return maps::EncodeStaticDataMap(map); }

}  // namespace

std::shared_ptr<StaticDataMap> ZqMorvaneProductionDeviceGen1_1_0::_CreateDefaultStaticDataMap() const {
  return std::make_shared<StaticDataMap>(maps::DefaultStaticDataMap());
}

std::shared_ptr<DynamicDataMap> ZqMorvaneProductionDeviceGen1_1_0::_CreateDefaultDynamicDataMap() const {
  return std::make_shared<DynamicDataMap>(maps::DefaultDynamicDataMap());
}

std::shared_ptr<EepromDataMap> ZqMorvaneProductionDeviceGen1_1_0::_CreateDefaultEepromDataMap() const {
  return std::make_shared<EepromDataMap>(maps::DefaultEepromDataMap());
}

void ZqMorvaneProductionDeviceGen1_1_0::_SetStaticDataMap(std::shared_ptr<const StaticDataMap> map,
                                                          bool skipErase) const {
  _FlashWritableCheck(&kStaticRegionMask);
  // The stored header is always that of the one known layout, whatever the map holds.
  StaticDataMap stored = *map;
  stored.headerSize = static_cast<uint16_t>(maps::kStaticMapBytes);
  stored.headerVersion = maps::kStaticMapVersion;
  const auto block = StaticForm(stored);
  if (!skipErase) _EraseFlashSector(maps::kStaticMapSector);
  _WriteToFlash(maps::kStaticMapFlashAddress, block);
  const uint32_t crc = _ChecksumFlashRegion(maps::kStaticMapFlashAddress, maps::kStaticMapBytes);
  _WriteToEepromWithRetries(maps::kEepromStaticMapChecksumOffset, Uint32Block(crc), kEepromAttempts);
}

void ZqMorvaneProductionDeviceGen1_1_0::_SetDynamicDataMap(std::shared_ptr<const DynamicDataMap> map,
                                                           bool skipErase) const {
  _FlashWritableCheck(&kDynamicRegionMask);
  // Firmware before 3.0 reads only the 1.0 layout; hasPartConfig does not take part.
  const auto layout = maps::DynamicLayoutForFirmware(map->firmwareVersion);
  const bool longForm = layout == maps::DynamicLayout::V1_1;
  DynamicDataMap stored = *map;
  stored.headerSize = static_cast<uint16_t>(longForm ? maps::kDynamicMapBytes : maps::kDynamicMapShortBytes);
  stored.headerVersion = longForm ? maps::kDynamicMapLongVersion : maps::kDynamicMapShortVersion;
  const auto block = maps::EncodeDynamicDataMap(stored, layout);
  if (!skipErase) _EraseFlashSector(maps::kDynamicMapSector);
  _WriteToFlash(maps::kDynamicMapFlashAddress, block);
  const uint32_t crc = _ChecksumFlashRegion(maps::kDynamicMapFlashAddress, static_cast<uint32_t>(block->Size()));
  _WriteToEepromWithRetries(maps::kEepromDynamicMapChecksumOffset, Uint32Block(crc), kEepromAttempts);
}

void ZqMorvaneProductionDeviceGen1_1_0::_SetEepromDataMap(std::shared_ptr<const EepromDataMap> map) const {
  EepromDataMap stored = *map;
  stored.headerSize = static_cast<uint16_t>(maps::kEepromMapBytes);
  stored.headerVersion = maps::kEepromMapVersion;
  _WriteToEepromWithRetries(maps::kEepromMapOffset, maps::EncodeEepromDataMap(stored), kEepromAttempts);
}

void ZqMorvaneProductionDeviceGen1_1_0::_VerifyStaticDataMapOnDevice(std::shared_ptr<const StaticDataMap> map) const {
  // The checksum in the EEPROM stands for the flash contents.
  const uint32_t crc = _ChecksumDataBlock(StaticForm(*map), 0);
  const auto stored = _ReadFromEeprom(maps::kEepromStaticMapChecksumOffset, 4);
  if (ReadUint32(*stored, 0) != crc) ThrowMismatch("Static data map checksum mismatch.");
}

void ZqMorvaneProductionDeviceGen1_1_0::VerifyDynamicDataMapOnDevice(std::shared_ptr<const DynamicDataMap> map) const {
  _PublicApiGate();
  // Here the stored header chooses the layout, not the firmware version.
  const auto head = _ReadFromFlash(maps::kDynamicMapFlashAddress, maps::kVersionHeaderBytes);
  const uint16_t storedVersion = static_cast<uint16_t>(ReadUint32(*head, 0) >> 16);
  const auto block = maps::EncodeDynamicDataMap(*map, maps::DynamicLayoutForVersion(storedVersion));
  const uint32_t crc = _ChecksumDataBlock(block, 0);
  const auto stored = _ReadFromEeprom(maps::kEepromDynamicMapChecksumOffset, 4);
  if (ReadUint32(*stored, 0) != crc) ThrowMismatch("Dynamic data map checksum mismatch.");
}

void ZqMorvaneProductionDeviceGen1_1_0::VerifyEepromDataMapOnDevice(std::shared_ptr<const EepromDataMap> map) const {
  _PublicApiGate();
  const auto block = _ReadFromEeprom(maps::kEepromMapOffset, maps::kEepromMapBytes);
  const auto* b = static_cast<const uint8_t*>(block->Data());
  auto u16 = [&](int at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); };
  auto u32 = [&](int at) { return ReadUint32(*block, static_cast<uint64_t>(at)); };
  // Flag bytes compare as stored (0 or 1) with the map's bools; the debug logging flag and the
  // second option bit are not compared.
  auto flag = [&](int at, bool value) { return b[at] == (value ? 1 : 0); };
  const EepromDataMap& m = *map;
  if (u16(0) != m.headerSize) ThrowMismatch("EEPROM data map header size mismatch.");
  if (u16(2) != m.headerVersion) ThrowMismatch("EEPROM data map header version mismatch.");
  if (u32(4) != m.hostContextDataAddress) ThrowMismatch("EEPROM data map host context data address mismatch.");
  if (u32(8) != m.hostContextDataSize) ThrowMismatch("EEPROM data map host context data size mismatch.");
  if (u32(12) != m.productionLogDataAddress) {
    ThrowMismatch("EEPROM data map production log data address mismatch.");
  }
  if (u16(16) != m.productionLogEntrySize) ThrowMismatch("EEPROM data map production log entry size mismatch.");
  if (u16(18) != m.productionLogEntryCount) ThrowMismatch("EEPROM data map production log entry count mismatch.");
  if (!flag(20, m.upgradeInProgress)) ThrowMismatch("EEPROM data map upgrade in progress flag mismatch.");
  if (!flag(21, m.fpgaBootDisabled)) ThrowMismatch("EEPROM data map FPGA boot flag mismatch.");
  if (!flag(22, m.taskConfigBootDisabled)) ThrowMismatch("EEPROM data map task config boot flag mismatch.");
  if (!flag(24, m.anonymousHardware)) ThrowMismatch("EEPROM data map anonymous hardware flag mismatch.");
  if (((b[25] & 0x01) != 0) != m.eepromLogging) ThrowMismatch("EEPROM data map enable EEPROM logging flag mismatch.");
  if (u16(26) != m.idleTimeout) ThrowMismatch("EEPROM data map idle timeout mismatch.");
  if (!flag(28, m.preventIdleLed)) ThrowMismatch("EEPROM data map prevent idle LED flag mismatch.");
  if (u32(34) != m.staticDataMapChecksum) ThrowMismatch("EEPROM data map static data map checksum mismatch.");
  if (u32(38) != m.dynamicDataMapChecksum) ThrowMismatch("EEPROM data map dynamic data map checksum mismatch.");
  if (u16(42) != m.productId) ThrowMismatch("EEPROM data map product ID mismatch.");
}
