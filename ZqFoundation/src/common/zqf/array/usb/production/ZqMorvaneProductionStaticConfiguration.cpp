// The static configuration writing.

#include <zqf/array/usb/production/ZqMorvaneProductionDeviceGen1_1_0.h>

#include <zqf/array/usb/driver/ZqMorvaneDevice.h>
#include <zqf/array/usb/production/ZqMorvaneProductionNames.h>
#include <zqf/array/usb/protocol/ZqMorvaneDataMaps.h>
#include <zqf/error/ZqException.h>
#include <zqf/memory/ZqDataBlock.h>

#include "ZqMorvaneProductionFlashRegions.h"
#include "ZqMorvaneProductionRun.h"
#include "ZqMorvaneStaticConfigArchive.h"

#include <algorithm>
#include <exception>
#include <string>
#include <vector>

namespace {

// Bits of the component mask.
constexpr uint16_t kFpgaConfigBit = 0x0100;
constexpr uint16_t kNodeMapBit = 0x0200;
constexpr uint16_t kDeviceConfigBit = 0x0400;

bool IsStoredPlace(uint32_t value) { return value != 0 && value != 0xFFFFFFFF; }

void CheckIdentityText(const std::string& text, const char* tooLong) {
  if (text.size() > kZqMorvaneIdentityTextMaxLength) throw ZqException(tooLong);
}

}  // namespace

void ZqMorvaneProductionDeviceGen1_1_0::_WriteStaticConfiguration(std::shared_ptr<ZqIoUtils::ArchiveReader> archive,
                                                                  std::string articleIdentifier,
                                                                  std::string bomIdentifier, bool keepHostContext,
                                                                  bool anonymousHardware, std::string serialNumber,
                                                                  std::string articleNumber, std::string revisionNumber,
                                                                  uint16_t componentMask) const {
  const ZqMorvaneBusyDeviceGuard busy(GetMorvaneDevice());

  CheckIdentityText(serialNumber, "Serial number too long");
  CheckIdentityText(articleNumber, "Article number too long");
  CheckIdentityText(revisionNumber, "Revision number too long");
  const bool writeIdentity = !serialNumber.empty() || !articleNumber.empty() || !revisionNumber.empty();

  // The archive is read and checked in full before anything on the array changes, so that a
  // malformed archive leaves the static configuration as it was.
  {
    StaticDataMap checkedStatic;
    EepromDataMap checkedEeprom;
    ZqReadMorvaneStaticConfigDefines(*archive, articleIdentifier, bomIdentifier, checkedStatic, checkedEeprom);
  }
  const std::shared_ptr<ZqDataBlock> deviceConfig = archive->ExtractFile("host-config.zip");
  const std::shared_ptr<ZqDataBlock> nodeMap = archive->ExtractFile(kMvControllerConfigFileName);
  std::shared_ptr<ZqDataBlock> fpgaConfig;
  const std::vector<std::string> names = archive->GetFileNames();
  if (std::find(names.begin(), names.end(), "fpga-config.dat") != names.end()) {
    fpgaConfig = archive->ExtractFile("fpga-config.dat");
  } else {
    componentMask &= static_cast<uint16_t>(~kFpgaConfigBit);
  }

  _ClearFlashProtection();
  // The firmware stays protected throughout.
  _AddFlashProtection(&ZqMorvaneProductionFlash::kDynamicRegionMask);
  _EraseStaticFlashRegionContents();
  const std::shared_ptr<StaticDataMap> staticMap = _CreateDefaultStaticDataMap();
  _SetStaticDataMap(staticMap, true);

  const std::shared_ptr<const EepromDataMap> storedEeprom = _GetRawEepromDataMap();
  const std::shared_ptr<EepromDataMap> eepromMap = _CreateDefaultEepromDataMap();
  if (keepHostContext) {
    if (IsStoredPlace(storedEeprom->hostContextDataAddress)) {
      eepromMap->hostContextDataAddress = storedEeprom->hostContextDataAddress;
    }
    if (IsStoredPlace(storedEeprom->hostContextDataSize)) {
      eepromMap->hostContextDataSize = storedEeprom->hostContextDataSize;
    }
  }
  const bool rewriteStaticMap =
      ZqReadMorvaneStaticConfigDefines(*archive, articleIdentifier, bomIdentifier, *staticMap, *eepromMap);
  eepromMap->anonymousHardware = anonymousHardware;
  _SetEepromDataMap(eepromMap);
  if (rewriteStaticMap) _SetStaticDataMap(staticMap, false);

  // Each section written, with the checksum that the map must record for it; a section not
  // written counts with size and checksum 0.
  struct Written {
    uint32_t size = 0;
    uint32_t checksum = 0;
  };
  auto writeSection = [&](uint16_t bit, const std::shared_ptr<ZqDataBlock>& data,
                          void (ZqMorvaneProductionDeviceGen1_1_0::*writer)(std::shared_ptr<ZqDataBlock>, bool) const,
                          uint32_t StaticDataMap::*recorded, const char* mismatch) {
    Written written;
    if ((componentMask & bit) == 0) return written;
    (this->*writer)(data, false);
    written.checksum = _ChecksumDataBlock(data, 0);
    if (_GetStaticDataMap().get()->*recorded != written.checksum) throw ZqException(mismatch);
    written.size = static_cast<uint32_t>(data->Size());
    return written;
  };
  const Written fpga = writeSection(kFpgaConfigBit, fpgaConfig, &ZqMorvaneProductionDeviceGen1_1_0::_SetFpgaConfig,
                                    &StaticDataMap::fpgaConfigChecksum, "FPGA config checksum mismatch");
  const Written node = writeSection(kNodeMapBit, nodeMap, &ZqMorvaneProductionDeviceGen1_1_0::_SetNodeMap,
                                    &StaticDataMap::nodeMapChecksum, "Node map checksum mismatch");
  const Written device =
      writeSection(kDeviceConfigBit, deviceConfig, &ZqMorvaneProductionDeviceGen1_1_0::_SetDeviceConfig,
                   &StaticDataMap::deviceConfigChecksum, "Device config checksum mismatch");

  const std::shared_ptr<StaticDataMap> expected = _CreateDefaultStaticDataMap();
  expected->minimumFirmwareVersion = staticMap->minimumFirmwareVersion;
  expected->staticConfigVersion = staticMap->staticConfigVersion;
  expected->fpgaConfigSize = fpga.size;
  expected->fpgaConfigChecksum = fpga.checksum;
  expected->nodeMapSize = node.size;
  expected->nodeMapChecksum = node.checksum;
  expected->deviceConfigSize = device.size;
  expected->deviceConfigChecksum = device.checksum;
  _VerifyStaticDataMapOnDevice(expected);

  if (writeIdentity) {
    _UnlockEepromIdPage();
    try {
      _WriteToEepromIdPage(0, ZqMorvaneIdentityRecord(serialNumber, articleNumber, revisionNumber));
    } catch (const std::exception&) {
      // The identification page is not left writable after a failed write; the write's
      // failure is the one reported.
      try {
        _LockEepromIdPage();
      } catch (const std::exception&) {
      }
      throw;
    }
    _LockEepromIdPage();
  }
}
