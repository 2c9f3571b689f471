#pragma once

// What the writers of data maps, configuration sections and images share: the flash regions,
// small EEPROM field helpers and the description of one area write.

#include <zqf/array/usb/production/ZqMorvaneProductionDeviceGen1_1_0.h>
#include <zqf/array/usb/protocol/ZqMorvaneDataMaps.h>

#include "ZqMorvaneProductionFlashRegions.h"

#include <cstdint>
#include <memory>

class ZqDataBlock;
struct MvUpgradeProgressHandle;

namespace ZqMorvaneProductionFlash {

// Clears the nested-reporting flag of the progress handle while it lives and puts the old value
// back, also when the guarded step throws.
class QuietProgress {
 public:
  explicit QuietProgress(MvUpgradeProgressHandle& handle);
  ~QuietProgress();
  QuietProgress(const QuietProgress&) = delete;
  QuietProgress& operator=(const QuietProgress&) = delete;

 private:
  MvUpgradeProgressHandle& handle_;
  bool saved_;
};

// Little-endian 16- and 32-bit values as new blocks, for the EEPROM fields written one by one.
std::shared_ptr<ZqDataBlock> Uint16Block(uint16_t value);
std::shared_ptr<ZqDataBlock> Uint32Block(uint32_t value);
uint32_t ReadUint32(const ZqDataBlock& block, uint64_t at);

}  // namespace ZqMorvaneProductionFlash

// One flash section or image and the data map fields that record it. The area starts at the
// sector the map names (at flash address 0 when the sector field is null) and takes the whole
// data block; its first `headerBytes` bytes are written last, after the checksum, which covers
// the bytes after them only (the controller image's boot header).
struct ZqMorvaneProductionDeviceGen1_1_0::FlashAreaWrite {
  bool inStaticMap = false;
  uint32_t StaticDataMap::*staticSector = nullptr;
  uint32_t StaticDataMap::*staticSize = nullptr;
  uint32_t StaticDataMap::*staticChecksum = nullptr;
  uint32_t DynamicDataMap::*dynamicSector = nullptr;
  uint32_t DynamicDataMap::*dynamicSize = nullptr;
  uint32_t DynamicDataMap::*dynamicChecksum = nullptr;
  // A data block of this size or more is refused with MvException(tooMuchData, -3); 0: no limit.
  uint64_t refusedFromSize = 0;
  const char* tooMuchData = "";
  const char* writeStep = "";
  const char* verifyStep = "";
  std::shared_ptr<ZqDataBlock> data = nullptr;
  uint32_t headerBytes = 0;
  std::shared_ptr<ZqDataBlock> header = nullptr;  // what goes into the first headerBytes bytes
  bool skipErase = false;
};
