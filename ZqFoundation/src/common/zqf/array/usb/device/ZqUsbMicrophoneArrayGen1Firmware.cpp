// Firmware listing, the compatibility rule and the upgrade of a generation-1 USB array.
#include <zqf/array/usb/device/ZqUsbMicrophoneArrayGen1.h>

#include <zqf/array/description/ZqVirtualFolderArrayStoredFiles.h>
#include <zqf/array/usb/driver/ZqMorvaneDevice.h>
#include <zqf/array/usb/production/ZqMorvaneProductionDevice.h>
#include <zqf/error/ZqException.h>
#include <zqf/io/ZqInputStream.h>
#include <zqf/io/ZqIoUtils.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/time/ZqTimestamp.h>
#include <zqf/usb/access/ZqUsbDevice.h>

#include "zqf/array/usb/device/ZqUsbMicrophoneArrayGen1_Impl.h"

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace {

constexpr const char* kPerformFirmwareUpgrade =
    "virtual void ZqUsbMicrophoneArrayGen1::PerformFirmwareUpgrade(ProgressFunction, std::shared_ptr<ZqInputStream>, "
    "ZqVersion)";

// One row of the compatibility table: arrays whose article number begins with `articlePrefix`
// and whose revision number contains one of `revisions` take only the versions `accepts` allows.
struct CompatibilityRule {
  std::string_view articlePrefix;
  std::array<std::string_view, 2> revisions;  // an empty text is no entry
  bool (*accepts)(const ZqVersion&);
};

// The article prefixes exclude one another, so at most one row applies.
constexpr CompatibilityRule kCompatibilityRules[] = {
    {"K35-7", {"BOM1.0", ""}, [](const ZqVersion& v) { return v <= ZqVersion(1, 1, 0, ""); }},
    {"KT45-7", {"BOM1.0", ""}, [](const ZqVersion& v) { return v <= ZqVersion(1, 1, 0, ""); }},
    {"K256-7", {"BOM1.0", ""}, [](const ZqVersion& v) { return v == ZqVersion(1, 3, 0, ""); }},
    {"Bolt", {"BOM0.1", "BOM0.2"}, [](const ZqVersion& v) { return v == ZqVersion(15, 5, 977, ""); }},
    {"FNU-7", {"BOM0.3", "BOM0.4"}, [](const ZqVersion& v) { return v == ZqVersion(21, 1, 1919, ""); }},
};

// What decides whether a package suits one array.
struct FirmwareTarget {
  ZqMicrophoneArray::ArrayInformation information;
  ZqVersion minimumVersion;
  std::string fpgaPart;
  uint16_t productId = 0;
};

FirmwareTarget TargetOf(const ZqUsbMicrophoneArrayGen1& array, ZqUsbMicrophoneArrayGen1_Impl& impl,
                        const std::string& fpgaPart) {
  FirmwareTarget target;
  // The information first: reading it stores the device's minimum firmware version.
  target.information = array.GetArrayInformation();
  {
    std::lock_guard<std::mutex> lock(impl.cacheMutex);
    target.minimumVersion = impl.minimumFirmwareVersion;
  }
  target.fpgaPart = fpgaPart;
  target.productId = impl.device->GetUsbDevice()->GetDeviceDescriptor().productId;
  return target;
}

// The whole stream from where it stands: Length() bytes.
std::shared_ptr<ZqDataBlock> ReadWhole(ZqInputStream& stream) {
  const int64_t length = stream.Length();
  auto block = ZqHeapDataBlock::Create(static_cast<unsigned long>(length));
  if (length > 0) stream.Read(block->Data(), length);
  return block;
}

std::shared_ptr<ZqIoUtils::ArchiveReader> OpenPackage(ZqInputStream& stream) {
  return ZqIoUtils::OpenZipArchive(std::shared_ptr<const ZqDataBlock>(ReadWhole(stream)));
}

bool HoldsImageFor(const std::shared_ptr<ZqIoUtils::ArchiveReader>& archive, const ZqVersion& version,
                   const FirmwareTarget& target) {
  if (ZqMorvaneProductionDevice::FirmwareArchiveHasDedicatedFpgaImageFolders(version)) {
    try {
      return ZqMorvaneProductionDevice::FirmwareArchiveHasSupportedFpgaImage(archive, target.productId);
    } catch (const ZqException& e) {
      // A product that has no image folder at all: no package of this layout holds its image.
      if (e.GetKind() != ZqErrorKind::NotFound) throw;
      return false;
    }
  }
  const auto [parts, image] =
      ZqMorvaneProductionDevice::GetFPGAVersions(archive->GetFileNames(), version, target.fpgaPart);
  return parts.contains(target.fpgaPart);
}

// Whether the opened package of `version` holds an image for the array and its version passes the
// compatibility rule; the minimum version is tested before a package is opened.
bool SuitsOpened(const std::shared_ptr<ZqIoUtils::ArchiveReader>& archive, const ZqVersion& version,
                 const FirmwareTarget& target) {
  return HoldsImageFor(archive, version, target) &&
         ZqUsbMicrophoneArrayGen1::FirmwareCompatible(target.information.articleNumber,
                                                      target.information.revisionNumber, version);
}

// While an upgrade runs: the array's upgrade flag and the progress callback handed to the driver.
// Whichever way the upgrade ends, the callback is taken back and the flag cleared.
class UpgradeScope {
 public:
  UpgradeScope(ZqUsbMicrophoneArrayGen1_Impl& impl, const ZqMicrophoneArray::ProgressFunction& progress) : mImpl(impl) {
    if (mImpl.upgradeInProgress.exchange(true)) throw std::runtime_error("Firmware upgrade in progress.");
    if (progress) {
      try {
        mImpl.device->SetUpgradeProgressCallback(progress);
      } catch (...) {
        mImpl.upgradeInProgress = false;
        throw;
      }
      mCallbackSet = true;
    }
  }
  ~UpgradeScope() {
    if (mCallbackSet) {
      try {
        mImpl.device->ClearUpgradeProgressCallback();
      } catch (const std::exception& e) {
        ZqPrintWarning("%s: Could not remove the upgrade progress callback: %s", kPerformFirmwareUpgrade, e.what());
      }
    }
    mImpl.upgradeInProgress = false;
  }
  UpgradeScope(const UpgradeScope&) = delete;
  UpgradeScope& operator=(const UpgradeScope&) = delete;

  // Takes the callback back on the way of success, where its failure reaches the caller.
  void ClearCallback() {
    if (!mCallbackSet) return;
    mCallbackSet = false;
    mImpl.device->ClearUpgradeProgressCallback();
  }

 private:
  ZqUsbMicrophoneArrayGen1_Impl& mImpl;
  bool mCallbackSet = false;
};

std::string UpgradeLogText(const char* event, const ZqVersion& from, const ZqVersion& to) {
  return std::string(event) + " microphonearray firmware upgrade from '" + from.ToString(ZqVersion::Full) + "' to '" +
         to.ToString(ZqVersion::Full) + ".";
}

}  // namespace

bool ZqUsbMicrophoneArrayGen1::FirmwareCompatible(const std::string& articleNumber, const std::string& revisionNumber,
                                                  const ZqVersion& version) {
  for (const CompatibilityRule& rule : kCompatibilityRules) {
    if (!articleNumber.starts_with(rule.articlePrefix)) continue;
    for (const std::string_view revision : rule.revisions) {
      if (!revision.empty() && revisionNumber.find(revision) != std::string::npos) return rule.accepts(version);
    }
  }
  return true;
}

ZqMicrophoneArrayFirmware::Set ZqUsbMicrophoneArrayGen1::ListAvailableFirmwares() const {
  const std::vector<ArrayDescription::Component> fpgas =
      mImpl->description.GetComponents(ArrayDescription::Component::Fpga);
  if (fpgas.size() != 1) return {};

  const FirmwareTarget target = TargetOf(*this, *mImpl, fpgas.front().partName);

  const ZqVirtualFolderArrayStoredFiles store;
  ZqMicrophoneArrayFirmware::Set suitable;
  for (const ZqMicrophoneArrayFirmware& firmware : ZqMicrophoneArrayFirmware::ListUsbGen1Firmwares(store)) {
    if (firmware.version < target.minimumVersion) continue;
    const auto archive = OpenPackage(*store.OpenFile(firmware.GetFilePath()));
    if (SuitsOpened(archive, firmware.version, target)) suitable.insert(firmware);
  }
  return suitable;
}

std::pair<bool, ZqMicrophoneArrayFirmware> ZqUsbMicrophoneArrayGen1::RequiresFirmwareUpgrade() const {
  if (mImpl->description.GetComponents(ArrayDescription::Component::Fpga).size() != 1) {
    return {false, ZqMicrophoneArrayFirmware()};
  }
  const ZqMicrophoneArrayFirmware::Set suitable = ListAvailableFirmwares();
  const ZqMicrophoneArrayFirmware newest = suitable.empty() ? ZqMicrophoneArrayFirmware() : *suitable.rbegin();
  return {newest.version > GetArrayInformation().firmwareVersion, newest};
}

void ZqUsbMicrophoneArrayGen1::PerformFirmwareUpgrade(ProgressFunction progress, std::shared_ptr<ZqInputStream> package,
                                                      ZqVersion version) {
  ZqUsbMicrophoneArrayGen1_Impl& impl = *mImpl;
  const std::vector<ArrayDescription::Component> fpgas =
      impl.description.GetComponents(ArrayDescription::Component::Fpga);
  if (fpgas.size() != 1) {
    throw std::runtime_error(
        "No FPGA part name in static config to identify which image file in the firmware package to use.");
  }
  const std::string fpgaPart = fpgas.front().partName;

  ZqMicrophoneArrayFirmware targetRecord;
  std::shared_ptr<ZqIoUtils::ArchiveReader> archive;
  if (package) {
    // A package from outside must suit the array as a listed one does, so its version must be
    // known.
    if (version == ZqVersion()) throw std::runtime_error("Firmware version of the package not given");
    const FirmwareTarget target = TargetOf(*this, impl, fpgaPart);
    archive = OpenPackage(*package);
    if (version < target.minimumVersion || !SuitsOpened(archive, version, target)) {
      throw std::runtime_error("Firmware package does not suit this array");
    }
    targetRecord.version = version;
  } else {
    const ZqMicrophoneArrayFirmware::Set suitable = ListAvailableFirmwares();
    if (suitable.empty()) throw std::runtime_error("Firmware version not found");
    if (version == ZqVersion()) {
      targetRecord = *suitable.rbegin();
    } else {
      ZqMicrophoneArrayFirmware wanted;
      wanted.version = version;
      const auto found = suitable.find(wanted);
      if (found == suitable.end()) throw std::runtime_error("Firmware version not found");
      targetRecord = *found;
    }
    archive = OpenPackage(*ZqVirtualFolderArrayStoredFiles().OpenFile(targetRecord.GetFilePath()));
  }

  UpgradeScope scope(impl, progress);
  const std::shared_ptr<ZqMorvaneProductionDevice> production =
      ZqMorvaneProductionDevice::CreateMorvaneProductionDevice(impl.device);
  // The cached information still names the firmware that ran before, in both entries.
  production->AddProductionLogEntry(
      ZqTimestamp::Now(), UpgradeLogText("Starting", GetArrayInformation().firmwareVersion, targetRecord.version));
  production->UpgradeFirmware(archive, fpgaPart);
  scope.ClearCallback();
  production->AddProductionLogEntry(
      ZqTimestamp::Now(), UpgradeLogText("Ended", GetArrayInformation().firmwareVersion, targetRecord.version));
}
