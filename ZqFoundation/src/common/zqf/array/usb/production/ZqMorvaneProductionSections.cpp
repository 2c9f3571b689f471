// The configuration sections in flash: writing them with their data map, reading them back,
// their presence and the checks of their recorded checksums.

#include <zqf/array/usb/production/ZqMorvaneProductionDeviceGen1_1_0.h>

#include "ZqMorvaneProductionFlashArea.h"

#include <zqf/array/usb/driver/MvTypes.h>
#include <zqf/array/usb/protocol/ZqMorvaneDataMaps.h>
#include <zqf/error/ZqException.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/memory/ZqDataSubBlock.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

using ZqMorvaneProductionFlash::kDynamicRegionMask;
using ZqMorvaneProductionFlash::kFlashBytes;
using ZqMorvaneProductionFlash::kSectorBytes;
using ZqMorvaneProductionFlash::kSectorCount;
using ZqMorvaneProductionFlash::kStaticRegionMask;
using ZqMorvaneProductionFlash::QuietProgress;
using ZqMorvaneProductionFlash::ReadUint32;
using ZqMorvaneProductionFlash::Uint16Block;
using ZqMorvaneProductionFlash::Uint32Block;
using MvException = ZqMorvaneDevice::MvException;

namespace ZqMorvaneProductionFlash {

QuietProgress::QuietProgress(MvUpgradeProgressHandle& handle) : handle_(handle), saved_(handle.enabled) {
  handle_.enabled = false;
}

QuietProgress::~QuietProgress() { handle_.enabled = saved_; }

std::shared_ptr<ZqDataBlock> Uint16Block(uint16_t value) {
  const uint8_t bytes[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
  return ZqHeapDataBlock::CreateByCopyingData(bytes, sizeof(bytes));
}

std::shared_ptr<ZqDataBlock> Uint32Block(uint32_t value) {
  uint8_t bytes[4];
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  return ZqHeapDataBlock::CreateByCopyingData(bytes, sizeof(bytes));
}

uint32_t ReadUint32(const ZqDataBlock& block, uint64_t at) {
  if (at + 4 > block.Size()) throw std::out_of_range("ReadUint32 past the end of the block");
  const auto* b = static_cast<const uint8_t*>(block.Data()) + at;
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
         (static_cast<uint32_t>(b[3]) << 24);
}

}  // namespace ZqMorvaneProductionFlash

namespace {

constexpr int32_t kSectionInvalidParameter = -43;
constexpr int32_t kTooLarge = -3;

// The flash address of a stored section, refused when the section would reach past the flash
// (a stored sector times 4096 must not wrap around 32 bits onto another section).
uint32_t StoredSectionAddress(uint32_t sector, uint32_t size) {
  const uint64_t address = static_cast<uint64_t>(sector) * kSectorBytes;
  if (address + size > kFlashBytes) throw MvException("Flash read out of bounds.", kSectionInvalidParameter);
  return static_cast<uint32_t>(address);
}

void CheckStoredSize(uint32_t size, uint32_t refusedFrom, const char* message) {
  if (size >= refusedFrom) throw MvException(message, kTooLarge);
}

bool IsStored(uint32_t size) { return size != 0 && size != 0xFFFFFFFF; }

// True when the map read gives a stored size; a map that cannot be read (for example one of an
// unknown version) means no section.
bool IsPresent(const std::function<uint32_t()>& storedSize) {
  try {
    return IsStored(storedSize());
  } catch (const MvException&) {
    return false;
  }
}

// The pre-calculated checksum of a firmware package header ("data" entry) at `at`.
uint32_t PackageHeaderChecksum(const std::shared_ptr<ZqDataBlock>& header, uint64_t at) {
  if (!header || header->Size() < at + 4) throw ZqException("Firmware package header is too short.");
  return ReadUint32(*header, at);
}

constexpr uint16_t kPreCalculatedHeaderVersion = 0x0101;

// The limits from which a section's data is refused.
constexpr uint64_t kRegisterMapRefusedFrom = 0x80001;
constexpr uint64_t kTaskConfigRefusedFrom = 0x80001;
constexpr uint64_t kPartConfigRefusedFrom = 0x7F001;
constexpr uint64_t kFpgaConfigRefusedFrom = 0x1001;
constexpr uint64_t kNodeMapRefusedFrom = 0x8001;
constexpr uint64_t kDeviceConfigRefusedFrom = 0xEE001;

}  // namespace

void ZqMorvaneProductionDeviceGen1_1_0::WriteFlashArea(const FlashAreaWrite& area) const {
  if (!area.data) throw std::invalid_argument("Writing a flash area needs a data block");
  _FlashWritableCheck(area.inStaticMap ? &kStaticRegionMask : &kDynamicRegionMask);
  MvUpgradeProgressHandle& handle = *GetMorvaneDevice()->_GetHandle();

  const uint64_t size = area.data->Size();
  std::shared_ptr<StaticDataMap> staticMap;
  std::shared_ptr<DynamicDataMap> dynamicMap;
  uint64_t sector = 0;
  {
    // Map updates never report progress.
    QuietProgress quiet(handle);
    if (area.inStaticMap) {
      staticMap = std::make_shared<StaticDataMap>(*_GetStaticDataMap());
    } else {
      dynamicMap = std::make_shared<DynamicDataMap>(*_GetDynamicDataMap());
      // A map read in the 1.0 layout has no part config place (its sector reads 0, the controller
      // image): the part config goes to its default place, which that layout cannot record.
      if (!dynamicMap->hasPartConfig) {
        dynamicMap->partConfigSector = ZqMorvaneDataMaps::DefaultDynamicDataMap().partConfigSector;
      }
    }
    if (area.refusedFromSize != 0 && size >= area.refusedFromSize) throw MvException(area.tooMuchData, kTooLarge);
    if (area.inStaticMap && area.staticSector) sector = (*staticMap).*area.staticSector;
    if (!area.inStaticMap && area.dynamicSector) sector = (*dynamicMap).*area.dynamicSector;
    // Nothing is changed for an area that would leave the flash: its erase would reach sectors
    // that belong to other sections before the write refused it.
    if (sector >= kSectorCount) throw MvException("Sector index out of bounds.", kSectionInvalidParameter);
    if (sector * kSectorBytes + size > kFlashBytes)
      throw MvException("Flash write out of bounds.", kSectionInvalidParameter);

    // From here until the new size is recorded the map lists the area as absent.
    if (area.inStaticMap) {
      (*staticMap).*area.staticSize = 0;
      _SetStaticDataMap(staticMap, true);
    } else {
      (*dynamicMap).*area.dynamicSize = 0;
      _SetDynamicDataMap(dynamicMap, true);
    }
  }
  const uint32_t address = static_cast<uint32_t>(sector * kSectorBytes);

  // A tenth of the range for erasing, then half of the rest each for writing and verifying.
  MvUpgradeProgressStep* range = handle.currentStep;
  float start = 0, end = 0, erased = 0, written = 0;
  if (range) {
    start = range->begin;
    end = range->end;
    erased = static_cast<float>(static_cast<double>(start) + (static_cast<double>(end) - start) * 0.1);
    written = static_cast<float>(static_cast<double>(erased) + (static_cast<double>(end) - erased) * 0.5);
  }
  float current = start;
  if (!area.skipErase) {
    const auto sectors = static_cast<uint16_t>(std::ceil(static_cast<float>(size) * (1.0f / kSectorBytes)));
    const float step = sectors > 0 ? (erased - start) / sectors : 0.0f;
    for (uint32_t i = 0; i < sectors; ++i) {
      if (range) {
        if (handle.callback && handle.enabled) handle.callback("Erasing flash sector", handle.context, current);
        current += step;
      }
      _EraseFlashSector(static_cast<uint16_t>(sector + i));
    }
  }

  if (range) {
    range->begin = current;
    range->end = written;
    range->text = area.writeStep;
  }
  const uint32_t bodySize = static_cast<uint32_t>(size - area.headerBytes);
  std::shared_ptr<ZqDataBlock> body = area.data;
  if (area.headerBytes > 0) {
    body = bodySize > 0
               ? std::shared_ptr<ZqDataBlock>(ZqDataSubBlock::GetSubBlockOf(area.data, area.headerBytes, bodySize))
               : std::shared_ptr<ZqDataBlock>(ZqHeapDataBlock::Create(0));
  }
  _WriteToFlash(address + area.headerBytes, body);

  if (range) {
    range->begin = written;
    range->end = end;
    range->text = area.verifyStep;
  }
  const uint32_t crc = _ChecksumFlashRegion(address + area.headerBytes, bodySize);

  if (area.header) {
    if (range) range->text = "Making controller image bootable";
    _WriteToFlash(address, area.header);
  }

  QuietProgress quiet(handle);
  if (area.inStaticMap) {
    (*staticMap).*area.staticSize = static_cast<uint32_t>(size);
    (*staticMap).*area.staticChecksum = crc;
    _SetStaticDataMap(staticMap, false);
  } else {
    (*dynamicMap).*area.dynamicSize = static_cast<uint32_t>(size);
    (*dynamicMap).*area.dynamicChecksum = crc;
    _SetDynamicDataMap(dynamicMap, false);
  }
}

void ZqMorvaneProductionDeviceGen1_1_0::_SetRegisterMap(std::shared_ptr<ZqDataBlock> data, bool skipErase) const {
  WriteFlashArea({.dynamicSector = &DynamicDataMap::registerMapSector,
                  .dynamicSize = &DynamicDataMap::registerMapSize,
                  .dynamicChecksum = &DynamicDataMap::registerMapChecksum,
                  .refusedFromSize = kRegisterMapRefusedFrom,
                  .tooMuchData = "Writing too much register map data.",
                  .writeStep = "Writing register map",
                  .verifyStep = "Verifying register map",
                  .data = std::move(data),
                  .skipErase = skipErase});
}

void ZqMorvaneProductionDeviceGen1_1_0::_SetTaskConfig(std::shared_ptr<ZqDataBlock> data, bool skipErase) const {
  WriteFlashArea({.dynamicSector = &DynamicDataMap::taskConfigSector,
                  .dynamicSize = &DynamicDataMap::taskConfigSize,
                  .dynamicChecksum = &DynamicDataMap::taskConfigChecksum,
                  .refusedFromSize = kTaskConfigRefusedFrom,
                  .tooMuchData = "Writing too much task config data.",
                  .writeStep = "Writing controller settings",
                  .verifyStep = "Verifying controller settings",
                  .data = std::move(data),
                  .skipErase = skipErase});
}

void ZqMorvaneProductionDeviceGen1_1_0::_SetPartConfig(std::shared_ptr<ZqDataBlock> data, bool skipErase) const {
  // A map of firmware before 3.0 is stored in the 1.0 layout, which cannot record this section.
  WriteFlashArea({.dynamicSector = &DynamicDataMap::partConfigSector,
                  .dynamicSize = &DynamicDataMap::partConfigSize,
                  .dynamicChecksum = &DynamicDataMap::partConfigChecksum,
                  .refusedFromSize = kPartConfigRefusedFrom,
                  .tooMuchData = "Writing too much part config data.",
                  .writeStep = "Writing part config",
                  .verifyStep = "Verifying part config",
                  .data = std::move(data),
                  .skipErase = skipErase});
}

void ZqMorvaneProductionDeviceGen1_1_0::_SetFpgaConfig(std::shared_ptr<ZqDataBlock> data, bool skipErase) const {
  WriteFlashArea({.inStaticMap = true,
                  .staticSector = &StaticDataMap::fpgaConfigSector,
                  .staticSize = &StaticDataMap::fpgaConfigSize,
                  .staticChecksum = &StaticDataMap::fpgaConfigChecksum,
                  .refusedFromSize = kFpgaConfigRefusedFrom,
                  .tooMuchData = "Writing too much FPGA config data.",
                  .writeStep = "Writing FPGA config",
                  .verifyStep = "Verifying FPGA config",
                  .data = std::move(data),
                  .skipErase = skipErase});
}

void ZqMorvaneProductionDeviceGen1_1_0::_SetNodeMap(std::shared_ptr<ZqDataBlock> data, bool skipErase) const {
  WriteFlashArea({.inStaticMap = true,
                  .staticSector = &StaticDataMap::nodeMapSector,
                  .staticSize = &StaticDataMap::nodeMapSize,
                  .staticChecksum = &StaticDataMap::nodeMapChecksum,
                  .refusedFromSize = kNodeMapRefusedFrom,
                  .tooMuchData = "Writing too much node map data.",
                  .writeStep = "Writing node map",
                  .verifyStep = "Verifying node map",
                  .data = std::move(data),
                  .skipErase = skipErase});
}

void ZqMorvaneProductionDeviceGen1_1_0::_SetDeviceConfig(std::shared_ptr<ZqDataBlock> data, bool skipErase) const {
  WriteFlashArea({.inStaticMap = true,
                  .staticSector = &StaticDataMap::deviceConfigSector,
                  .staticSize = &StaticDataMap::deviceConfigSize,
                  .staticChecksum = &StaticDataMap::deviceConfigChecksum,
                  .refusedFromSize = kDeviceConfigRefusedFrom,
                  .tooMuchData = "Writing too much device config data.",
                  .writeStep = "Writing device config",
                  .verifyStep = "Verifying device config",
                  .data = std::move(data),
                  .skipErase = skipErase});
}

bool ZqMorvaneProductionDeviceGen1_1_0::HasTaskConfig() const {
  _PublicApiGate();
  return IsPresent([this] { return _GetDynamicDataMap()->taskConfigSize; });
}

bool ZqMorvaneProductionDeviceGen1_1_0::HasNodeMap() const {
  _PublicApiGate();
  return IsPresent([this] { return _GetStaticDataMap()->nodeMapSize; });
}

bool ZqMorvaneProductionDeviceGen1_1_0::HasFpgaConfig() const {
  _PublicApiGate();
  return IsPresent([this] { return _GetStaticDataMap()->fpgaConfigSize; });
}

bool ZqMorvaneProductionDeviceGen1_1_0::HasFpgaImage() const {
  _PublicApiGate();
  return IsPresent([this] { return _GetDynamicDataMap()->fpgaImageSize; });
}

bool ZqMorvaneProductionDeviceGen1_1_0::HasControllerImage() const {
  _PublicApiGate();
  return IsPresent([this] { return _GetDynamicDataMap()->controllerImageSize; });
}

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDeviceGen1_1_0::GetTaskConfig() const {
  _PublicApiGate();
  const auto map = _GetDynamicDataMap();
  CheckStoredSize(map->taskConfigSize, 0x80001, "Stored device task config size is too large.");
  return _ReadFromFlash(StoredSectionAddress(map->taskConfigSector, map->taskConfigSize), map->taskConfigSize);
}

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDeviceGen1_1_0::GetNodeMap() const {
  _PublicApiGate();
  const auto map = _GetStaticDataMap();
  CheckStoredSize(map->nodeMapSize, 0x8001, "Stored device node map size is too large.");
  return _ReadFromFlash(StoredSectionAddress(map->nodeMapSector, map->nodeMapSize), map->nodeMapSize);
}

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDeviceGen1_1_0::GetFpgaConfig() const {
  _PublicApiGate();
  const auto map = _GetStaticDataMap();
  CheckStoredSize(map->fpgaConfigSize, 0x1001, "Stored device FPGA config size is too large.");
  return _ReadFromFlash(StoredSectionAddress(map->fpgaConfigSector, map->fpgaConfigSize), map->fpgaConfigSize);
}

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDeviceGen1_1_0::GetFpgaImage() const {
  _PublicApiGate();
  const auto map = _GetDynamicDataMap();
  CheckStoredSize(map->fpgaImageSize, 0x500001, "Stored device FPGA image size is too large.");
  return _ReadFromFlash(StoredSectionAddress(map->fpgaImageSector, map->fpgaImageSize), map->fpgaImageSize);
}

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDeviceGen1_1_0::GetControllerImage() const {
  _PublicApiGate();
  const auto map = _GetDynamicDataMap();
  CheckStoredSize(map->controllerImageSize, 0x80001, "Stored device controller image size is too large.");
  return _ReadFromFlash(0, map->controllerImageSize);
}

// With the pre-calculated header version the expected checksum comes from the package header and
// the data are not looked at; otherwise it is the CRC-32 of the data.
void ZqMorvaneProductionDeviceGen1_1_0::_VerifyRegisterMapDeviceHash(std::shared_ptr<ZqDataBlock> data,
                                                                     std::shared_ptr<ZqDataBlock> expected,
                                                                     uint16_t version) const {
  const auto map = _GetDynamicDataMap();
  const uint32_t crc =
      version == kPreCalculatedHeaderVersion ? PackageHeaderChecksum(expected, 36) : _ChecksumDataBlock(data, 0);
  if (map->registerMapChecksum != crc) {
    throw ZqException("Device register map checksum does not match expected pre-calculated checksum.");
  }
}

void ZqMorvaneProductionDeviceGen1_1_0::_VerifyTaskConfigDeviceHash(std::shared_ptr<ZqDataBlock> data,
                                                                    std::shared_ptr<ZqDataBlock> expected,
                                                                    uint16_t version) const {
  const auto map = _GetDynamicDataMap();
  const uint32_t crc =
      version == kPreCalculatedHeaderVersion ? PackageHeaderChecksum(expected, 48) : _ChecksumDataBlock(data, 0);
  if (map->taskConfigChecksum != crc) {
    throw ZqException("Device task config checksum does not match expected pre-calculated checksum.");
  }
}

void ZqMorvaneProductionDeviceGen1_1_0::_VerifyPartConfigDeviceHash(std::shared_ptr<ZqDataBlock> data,
                                                                    uint16_t version) const {
  const auto map = _GetDynamicDataMap();
  // The package header carries no checksum of the part config.
  if (version == kPreCalculatedHeaderVersion) return;
  // A map of firmware before 3.0 has no part config fields: the section is written but not
  // recorded, so there is nothing to compare.
  if (!map->hasPartConfig) return;
  if (map->partConfigChecksum != _ChecksumDataBlock(data, 0)) {
    throw ZqException("Device part config checksum does not match expected pre-calculated checksum.");
  }
}

void ZqMorvaneProductionDeviceGen1_1_0::_VerifyDeviceFpgaImageHash(std::shared_ptr<ZqDataBlock> data,
                                                                   std::shared_ptr<ZqDataBlock> expected,
                                                                   uint16_t version) const {
  const auto map = _GetDynamicDataMap();
  const uint32_t crc =
      version == kPreCalculatedHeaderVersion ? PackageHeaderChecksum(expected, 24) : _ChecksumDataBlock(data, 0);
  if (map->fpgaImageChecksum != crc) {
    throw ZqException("Device FPGA image checksum does not match expected pre-calculated checksum.");
  }
}

void ZqMorvaneProductionDeviceGen1_1_0::_VerifyDeviceControllerImageHash(std::shared_ptr<ZqDataBlock> data,
                                                                         std::shared_ptr<ZqDataBlock> expected,
                                                                         uint16_t version) const {
  const auto map = _GetDynamicDataMap();
  uint32_t crc = 0;
  if (version == kPreCalculatedHeaderVersion) {
    crc = PackageHeaderChecksum(expected, 12);
  } else {
    // The recorded checksum leaves out the 4-byte boot header; an image shorter than it fails
    // with the sub-block's range error.
    const uint64_t size = data ? data->Size() : 0;
    crc = size == 4 ? _ChecksumDataBlock(ZqHeapDataBlock::Create(0), 0)
                    : _ChecksumDataBlock(ZqDataSubBlock::GetSubBlockOf(data, 4, size - 4), 0);
  }
  if (map->controllerImageChecksum != crc) {
    throw ZqException("Device controller image checksum does not match expected pre-calculated checksum.");
  }
}
