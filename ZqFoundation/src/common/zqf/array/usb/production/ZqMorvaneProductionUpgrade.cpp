// The firmware upgrade.

#include <zqf/array/usb/production/ZqMorvaneProductionDeviceGen1_1_0.h>

#include <zqf/array/usb/production/ZqMorvaneFirmwarePackage.h>

#include <zqf/array/usb/driver/ZqMorvaneDevice.h>
#include <zqf/array/usb/protocol/ZqMorvaneDataMaps.h>
#include <zqf/crypto/ZqCryptoValue.h>
#include <zqf/crypto/ZqCryptoValueHeapBuffer.h>
#include <zqf/error/ZqException.h>
#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/usb/access/ZqUsbDevice.h>
#include <zqf/value/ZqKeyValueList.h>

#include "ZqMorvaneFirmwareComponents.h"
#include "ZqMorvaneProductionFlashArea.h"
#include "ZqMorvaneProductionRun.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace {

using Package = ZqMorvaneFirmwarePackage;

// Bits of the component mask.
constexpr uint16_t kControllerImageBit = 0x01;
constexpr uint16_t kFpgaImageBit = 0x02;
constexpr uint16_t kRegisterMapBit = 0x04;
constexpr uint16_t kTaskConfigBit = 0x08;
constexpr uint16_t kPartConfigBit = 0x10;

// The places the final checks expect (sectors of 4096 bytes).
constexpr uint32_t kFpgaImageSector = 0x080;
constexpr uint32_t kRegisterMapSector = 0x580;
constexpr uint32_t kTaskConfigSector = 0x600;
constexpr uint32_t kPartConfigSector = 0x680;

// EEPROM byte 20 of the EEPROM data map: set while the firmware section is rewritten.
constexpr uint16_t kEepromUpgradeFlagAddress = 20;

// Progress: preparation and erasing end at 0.1, the components share 0.895 by size, the final
// checks take the rest; the failure path invalidates between 0.98 and 0.99.
constexpr float kPreparationEnd = 0.1f;
constexpr float kComponentShare = 0.895f;
constexpr float kWrapUpWithoutComponents = kPreparationEnd + kComponentShare;

std::shared_ptr<ZqDataBlock> OneByte(uint8_t value) {
  auto block = ZqHeapDataBlock::Create(1);
  *static_cast<uint8_t*>(block->Data()) = value;
  return block;
}

uint32_t SizeOf(const std::shared_ptr<ZqDataBlock>& block) { return block ? static_cast<uint32_t>(block->Size()) : 0; }

void Check(bool holds, const char* message) {
  if (!holds) throw ZqMorvaneDevice::MvException(message, -38);
}

// "description.json"; its digest must be hexadecimal. Logs the version, the creation time and
// the digest.
Package::Description ReadDescription(ZqIoUtils::ArchiveReader& package) {
  Package::Description description = Package::ReadDescription(package.ExtractFile(Package::kDescriptionEntry));
  const std::shared_ptr<ZqCryptoValue> digest = ZqCryptoValueHeapBuffer::FromHex(description.hash);
  ZqPrintMessage("Firmware version    : %s", description.version.ToString(ZqVersion::Full).c_str());
  ZqPrintMessage("Creation timestamp  : %s", description.timestamp.GetFormattedString(3, false, false).c_str());
  ZqPrintMessage("Data header hash    : %s", digest->HexValue().c_str());
  return description;
}

// "data", checked against the description's digest, then read.
Package::Header ReadHeader(ZqIoUtils::ArchiveReader& package, const Package::Description& description) {
  // The reader finds entries without regard to case; the header must be named exactly "data".
  const std::vector<std::string> names = package.GetFileNames();
  if (std::find(names.begin(), names.end(), Package::kHeaderEntry) == names.end()) {
    throw ZqException("Data entry not found in firmware archive");
  }
  const std::shared_ptr<ZqDataBlock> contents = package.ExtractFile(Package::kHeaderEntry);
  Package::CheckDigest(ZqBufferIoStream::Open(std::shared_ptr<const ZqDataBlock>(contents)), description.hash,
                       "Firmware data");
  return Package::ReadHeader(contents);
}

// The members of "hashes.json". A package without a readable list gets an empty one, unless its
// version is `threshold` or newer.
ZqKeyValueList ReadHashList(ZqIoUtils::ArchiveReader& package, const ZqVersion& packageVersion,
                            const ZqVersion& threshold) {
  try {
    return Package::ReadHashList(package.ExtractFileToStream(Package::kHashListEntry));
  } catch (const std::exception&) {
    if (packageVersion >= threshold) throw ZqException("This firmware package does not contain a hash list file.");
    return ZqKeyValueList();
  }
}

// The 16-bit form of a version that the data maps store: major in the high byte, minor in the
// low byte, each cut to 8 bits.
uint16_t VersionWord(const ZqVersion& version) {
  return static_cast<uint16_t>(((version.GetMajor() & 0xFF) << 8) | (version.GetMinor() & 0xFF));
}

}  // namespace

void ZqMorvaneProductionDeviceGen1_1_0::_UpgradeFirmware(std::shared_ptr<ZqIoUtils::ArchiveReader> package,
                                                         std::string fpgaPartName, uint16_t componentMask,
                                                         MvFlashEraseOption eraseOption) const {
  const std::shared_ptr<ZqMorvaneDevice> device = GetMorvaneDevice();
  MvUpgradeProgressHandle& handle = *device->_GetHandle();
  const ZqMorvaneBusyDeviceGuard busy(device);
  ZqMorvaneRunProgress progress(handle);

  // Everything the upgrade writes is read and checked on the host first.
  const Package::Description description = ReadDescription(*package);
  const Package::Header header = ReadHeader(*package, description);
  const uint16_t versionWord = VersionWord(description.version);
  if (_GetStaticDataMap()->minimumFirmwareVersion > versionWord) {
    throw ZqException("Firmware does not meet minimum required version.");
  }
  const uint16_t productId = device->GetUsbDevice()->GetDeviceDescriptor().productId;
  const ZqKeyValueList hashList = ReadHashList(*package, description.version, GetHashListThreshold());
  const ZqMorvaneFirmwareComponents components = ZqSelectMorvaneFirmwareComponents(
      package, hashList, header.version, header.contents, description.version, fpgaPartName, productId);

  // The components in the order they are written, with their writer and verification.
  struct Component {
    uint16_t bit;
    std::shared_ptr<ZqDataBlock> data;
    std::function<void()> write;
    std::function<void()> verify;
  };
  const std::shared_ptr<ZqDataBlock> fpgaImage = components.fpgaImage.data;
  const Component order[] = {
      {kRegisterMapBit, components.registerMap, [&] { _SetRegisterMap(components.registerMap, true); },
       [&] { _VerifyRegisterMapDeviceHash(components.registerMap, header.contents, header.version); }},
      {kTaskConfigBit, components.taskConfig, [&] { _SetTaskConfig(components.taskConfig, true); },
       [&] { _VerifyTaskConfigDeviceHash(components.taskConfig, header.contents, header.version); }},
      {kPartConfigBit, components.partConfig, [&] { _SetPartConfig(components.partConfig, true); },
       [&] { _VerifyPartConfigDeviceHash(components.partConfig, header.version); }},
      {kFpgaImageBit, fpgaImage, [&] { _WriteFpgaImageToFlash(components.fpgaImage, true); },
       [&] { _VerifyDeviceFpgaImageHash(fpgaImage, header.contents, header.version); }},
      {kControllerImageBit, components.controllerImage,
       [&] { _WriteControllerImageToFlash(components.controllerImage, true); },
       [&] { _VerifyDeviceControllerImageHash(components.controllerImage, header.contents, header.version); }},
  };
  float total = 0;
  for (const Component& component : order) {
    if ((componentMask & component.bit) != 0) total += static_cast<float>(SizeOf(component.data));
  }
  // With nothing to write the shares are empty; the wrap-up still reports where it would.
  const float scale = total != 0 ? 1.0f / total : 0.0f;

  progress.Install();
  progress.SetNestedReporting(true);
  progress.SetRange(0.0f, kPreparationEnd, "Preparing for firmware upgrade");
  progress.Report("Preparing for firmware upgrade", 0.0f);
  progress.SetNestedReporting(false);
  _ClearFlashProtection();
  _AddFlashProtection(&ZqMorvaneProductionFlash::kStaticRegionMask);

  try {
    _WriteToEeprom(kEepromUpgradeFlagAddress, OneByte(1));
    progress.SetNestedReporting(true);
    if (eraseOption == MvFlashEraseOption::Erase) {
      progress.SetText("Erasing existing firmware section");
      _EraseDynamicFlashRegionContents();
    }

    progress.SetBegin(kPreparationEnd);
    progress.SetText("Formatting firmware section");
    const std::shared_ptr<DynamicDataMap> formatted = _CreateDefaultDynamicDataMap();
    formatted->firmwareVersion = versionWord;
    formatted->firmwareBuild = static_cast<uint16_t>(description.version.GetBuild());
    _SetDynamicDataMap(formatted, true);

    float shareBegin = kPreparationEnd;
    for (const Component& component : order) {
      const bool selected = (componentMask & component.bit) != 0;
      const float size = selected ? static_cast<float>(SizeOf(component.data)) : 0.0f;
      const float shareEnd = shareBegin + size * kComponentShare * scale;
      // The writers put their own step messages into the range.
      progress.SetBegin(shareBegin);
      progress.SetEnd(shareEnd);
      if (selected) {
        component.write();
        // The check reads the map back inside the range the writer's checksum has left, where
        // its reports would send the progress backwards.
        const ZqMorvaneProductionFlash::QuietProgress quiet(handle);
        component.verify();
      }
      shareBegin = shareEnd;
    }

    const float wrapUp = total != 0 ? shareBegin : kWrapUpWithoutComponents;
    progress.SetBegin(wrapUp);
    progress.SetText("Wrapping up firmware upgrade");
    progress.Report("Wrapping up firmware upgrade", wrapUp);
    progress.SetNestedReporting(false);

    const std::shared_ptr<const DynamicDataMap> stored = _GetDynamicDataMap();
    Check(stored->firmwareVersion == versionWord, "Dynamic data map firmware version mismatch.");
    if ((componentMask & kControllerImageBit) != 0) {
      Check(stored->controllerImageSize == SizeOf(components.controllerImage), "Controller image size mismatch.");
    }
    if ((componentMask & kFpgaImageBit) != 0) {
      Check(stored->fpgaImageSector == kFpgaImageSector, "FPGA image sector index mismatch.");
      Check(stored->fpgaImageSize == SizeOf(fpgaImage), "FPGA image size mismatch.");
    }
    if ((componentMask & kRegisterMapBit) != 0) {
      Check(stored->registerMapSector == kRegisterMapSector, "Register map sector index mismatch.");
      Check(stored->registerMapSize == SizeOf(components.registerMap), "Register map size mismatch.");
    }
    if ((componentMask & kTaskConfigBit) != 0) {
      Check(stored->taskConfigSector == kTaskConfigSector, "Controller settings sector index mismatch.");
      Check(stored->taskConfigSize == SizeOf(components.taskConfig), "Controller settings size mismatch.");
    }
    if ((componentMask & kPartConfigBit) != 0 && stored->hasPartConfig) {
      Check(stored->partConfigSector == kPartConfigSector, "Part config sector index mismatch.");
      Check(stored->partConfigSize == SizeOf(components.partConfig), "Part config size mismatch.");
    }

    _WriteToEeprom(kEepromUpgradeFlagAddress, OneByte(0));
    progress.Report("Firmware upgrade complete", 1.0f);
  } catch (const std::exception&) {
    // The controller must not boot a half-written firmware, and the map must not list it.
    progress.SetRange(0.98f, 0.99f, "Invalidating existing firmware");
    _InvalidateCurrentControllerBootImage();
    _SetDynamicDataMap(_CreateDefaultDynamicDataMap(), false);
    progress.SetText("Firmware upgrade failed");
    progress.Report("Firmware upgrade failed", 1.0f);
    throw;
  }

  progress.SetNestedReporting(false);
  _AddFlashProtection(&ZqMorvaneProductionFlash::kWholeChipMask);
}
