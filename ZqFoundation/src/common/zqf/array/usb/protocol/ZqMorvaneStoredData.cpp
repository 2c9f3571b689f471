#include <zqf/array/usb/protocol/ZqMorvaneStoredData.h>

#include "ZqMorvaneLittleEndian.h"

#include <zqf/array/usb/protocol/MvFpgaRegisterNames.h>
#include <zqf/array/usb/protocol/ZqMorvaneRegisterMap.h>
#include <zqf/array/usb/protocol/ZqMorvaneStorageAccess.h>
#include <zqf/usb/access/ZqMorvaneDeviceException.h>

#include <zqf/memory/ZqHeapDataBlock.h>

#include <cstring>
#include <stdexcept>

using namespace ZqMorvaneDataMaps;

namespace {

constexpr int32_t kSizeTooLarge = -3;
constexpr int32_t kBookkeepingFailed = -13;
constexpr int32_t kInvalidStoredData = -38;
constexpr int32_t kInvalidParameter = -43;

constexpr uint32_t kDeviceConfigSizeLimit = 0xEE001;
constexpr uint32_t kRegisterMapSizeLimit = 0x80001;
constexpr uint64_t kEepromBytes = 0x10000;
constexpr uint64_t kHostContextWriteLimit = 0x8000;
constexpr uint16_t kHostContextSizeOffset = 8;
constexpr uint8_t kWriteAttempts = 3;

constexpr uint32_t kNoItem = 0xFFFFFFFF;

bool IsStored(uint32_t size) { return size != 0 && size != kNoItem; }

std::shared_ptr<ZqDataBlock> Uint32Block(uint32_t value) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  return ZqHeapDataBlock::CreateByCopyingData(bytes, sizeof(bytes));
}

template <typename Read>
bool ReadsWithoutMvException(Read read) {
  try {
    return read();
  } catch (const ZqMorvaneDeviceException&) {
    return false;
  }
}

}  // namespace

ZqMorvaneStoredData::ZqMorvaneStoredData(ZqMorvaneStorageAccess& storage) : mStorage(storage) {}

std::shared_ptr<const StaticDataMap> ZqMorvaneStoredData::GetStaticDataMap() {
  CheckVersion(MapKind::Static, *mStorage.ReadFromFlash(kStaticMapFlashAddress, kVersionHeaderBytes));
  return GetRawStaticDataMap();
}

std::shared_ptr<const DynamicDataMap> ZqMorvaneStoredData::GetDynamicDataMap() {
  CheckVersion(MapKind::Dynamic, *mStorage.ReadFromFlash(kDynamicMapFlashAddress, kVersionHeaderBytes));
  return GetRawDynamicDataMap();
}

std::shared_ptr<const EepromDataMap> ZqMorvaneStoredData::GetEepromDataMap() {
  CheckVersion(MapKind::Eeprom, *mStorage.ReadFromEeprom(kEepromMapOffset, kVersionHeaderBytes));
  return GetRawEepromDataMap();
}

std::shared_ptr<const StaticDataMap> ZqMorvaneStoredData::GetRawStaticDataMap() {
  return ParseStaticDataMap(*mStorage.ReadFromFlash(kStaticMapFlashAddress, kStaticMapBytes));
}

std::shared_ptr<const DynamicDataMap> ZqMorvaneStoredData::GetRawDynamicDataMap() {
  const uint32_t length = DynamicMapBytes(*mStorage.ReadFromFlash(kDynamicMapFlashAddress, kVersionHeaderBytes));
  return ParseDynamicDataMap(*mStorage.ReadFromFlash(kDynamicMapFlashAddress, length));
}

std::shared_ptr<const EepromDataMap> ZqMorvaneStoredData::GetRawEepromDataMap() {
  return ParseEepromDataMap(*mStorage.ReadFromEeprom(kEepromMapOffset, kEepromMapBytes));
}

bool ZqMorvaneStoredData::HasDeviceConfig() {
  return ReadsWithoutMvException([this] { return IsStored(GetStaticDataMap()->deviceConfigSize); });
}

bool ZqMorvaneStoredData::HasRegisterMap() {
  return ReadsWithoutMvException([this] { return IsStored(GetDynamicDataMap()->registerMapSize); });
}

bool ZqMorvaneStoredData::HasHostContext() {
  return ReadsWithoutMvException([this] { return IsStored(GetEepromDataMap()->hostContextDataSize); });
}

std::shared_ptr<ZqDataBlock> ZqMorvaneStoredData::GetDeviceConfig() {
  const auto map = GetStaticDataMap();
  if (map->deviceConfigSize >= kDeviceConfigSizeLimit) {
    throw ZqMorvaneDeviceException("Stored device config size is too large.", kSizeTooLarge);
  }
  return ReadFlashSectors(map->deviceConfigSector, map->deviceConfigSize);
}

std::shared_ptr<ZqDataBlock> ZqMorvaneStoredData::GetRegisterMap() {
  const auto map = GetDynamicDataMap();
  if (map->registerMapSize >= kRegisterMapSizeLimit) {
    throw ZqMorvaneDeviceException("Stored register map size is too large.", kSizeTooLarge);
  }
  return ReadFlashSectors(map->registerMapSector, map->registerMapSize);
}

ZqKeyValueList ZqMorvaneStoredData::GetRegisterMapAsKeyValueList() {
  return GetRegisterMapAsKeyValueList(MvFpgaRegisterNames::GetTable(), MvFpgaRegisterNames::GetSecondTable());
}

ZqKeyValueList ZqMorvaneStoredData::GetRegisterMapAsKeyValueList(const ZqKeyValueList& names,
                                                                 const ZqKeyValueList& moreNames) {
  return ZqMorvaneRegisterMap(*GetRegisterMap()).AsKeyValueList(names, moreNames);
}

std::shared_ptr<ZqDataBlock> ZqMorvaneStoredData::GetHostContext() {
  const auto map = GetEepromDataMap();
  // A 64-bit sum: an offset beyond the EEPROM must not wrap into a small bound.
  if (static_cast<uint64_t>(map->hostContextDataAddress) + map->hostContextDataSize > kEepromBytes) {
    throw ZqMorvaneDeviceException("Stored host context size is too large.", kSizeTooLarge);
  }
  return mStorage.ReadFromEeprom(static_cast<uint16_t>(map->hostContextDataAddress), map->hostContextDataSize);
}

void ZqMorvaneStoredData::SetHostContext(std::shared_ptr<const ZqDataBlock> data) {
  if (!data) throw std::invalid_argument("SetHostContext needs a data block");
  const uint64_t size = data->Size();
  if (size > kHostContextWriteLimit) {
    throw ZqMorvaneDeviceException("Too much host context data.", kInvalidParameter);
  }
  const auto before = GetEepromDataMap();
  if (before->hostContextDataAddress + size > kEepromBytes) {
    throw ZqMorvaneDeviceException("Too much host context data.", kInvalidParameter);
  }
  // Refused rather than written: data placed over the map would overwrite the map's own fields,
  // the stored size among them, so the checked write could never leave a consistent map.
  if (before->hostContextDataAddress < kEepromMapBytes) {
    throw ZqMorvaneDeviceException("Host context overlaps the EEPROM data map.", kInvalidParameter);
  }
  const auto offset = static_cast<uint16_t>(before->hostContextDataAddress);

  mStorage.WriteToEepromWithRetries(kHostContextSizeOffset, Uint32Block(0), kWriteAttempts);
  if (GetEepromDataMap()->hostContextDataSize != 0) {
    throw ZqMorvaneDeviceException("Failed to clear the EEPROM host context data size.", kBookkeepingFailed);
  }

  if (size > 0) mStorage.WriteToEepromWithRetries(offset, data, kWriteAttempts);

  const auto readBack = mStorage.ReadFromEeprom(offset, static_cast<uint32_t>(size));
  if (!readBack || readBack->Size() != size) {
    throw ZqMorvaneDeviceException("Host context data size mismatch.", kInvalidStoredData);
  }
  if (std::memcmp(readBack->Data(), data->Data(), size) != 0) {
    throw ZqMorvaneDeviceException("Host context data mismatch.", kInvalidStoredData);
  }

  mStorage.WriteToEepromWithRetries(kHostContextSizeOffset, Uint32Block(static_cast<uint32_t>(size)), kWriteAttempts);
  if (GetEepromDataMap()->hostContextDataSize != size) {
    throw ZqMorvaneDeviceException("Failed to update the EEPROM host context data size.", kBookkeepingFailed);
  }
}

std::shared_ptr<ZqDataBlock> ZqMorvaneStoredData::ReadFlashSectors(uint32_t sector, uint32_t length) {
  const uint64_t address = static_cast<uint64_t>(sector) * kSectorBytes;
  // A sector whose address does not fit 32 bits would wrap to the start of the flash.
  if (address > 0xFFFFFFFFu) throw ZqMorvaneDeviceException("Flash read out of bounds.", kInvalidParameter);
  return mStorage.ReadFromFlash(static_cast<uint32_t>(address), length);
}
