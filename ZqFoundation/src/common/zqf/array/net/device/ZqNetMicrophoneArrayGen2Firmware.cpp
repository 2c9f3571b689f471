#include <zqf/array/net/device/ZqNetMicrophoneArrayGen2.h>
#include <zqf/array/net/device/ZqNetMicrophoneArrayGen2FirmwareCensus.h>
#include <zqf/array/net/device/ZqNetMicrophoneArrayGen2_Impl.h>

#include <zqf/array/description/ZqVirtualFolderArrayStoredFiles.h>
#include <zqf/array/net/protocol/ArrayFlashImage.h>
#include <zqf/array/net/protocol/ArrayNetworkRegisterMapping.h>
#include <zqf/array/net/protocol/ZqNetArrayAddresses.h>
#include <zqf/array/net/protocol/ZqNetArrayGen2Names.h>
#include <zqf/array/net/protocol/ZqNetArrayGen2Record.h>
#include <zqf/array/net/protocol/ZqNetworkUtils.h>
#include <zqf/io/ZqInputStream.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/time/ZqMonotonicClock.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace Names = ZqNetArrayGen2Names;

constexpr const char* kUpgradeSignature =
    "virtual void ZqNetMicrophoneArrayGen2::PerformFirmwareUpgrade(std::function<void (double, std::string)>, "
    "std::shared_ptr<ZqInputStream>, ZqVersion)";
constexpr const char* kVitalizeSignature =
    "static void ZqNetMicrophoneArrayGen2::ZombieVitalize(std::function<void (double, std::string)>, bool)";

// The firmware image fills sectors 0 to 31; its chunks name 256-byte blocks.
constexpr int kImageSectors = 32;
constexpr int kImageBlockBytes = 256;
constexpr int kModeAttempts = 5;
constexpr int kEraseAttempts = 3;
constexpr int kWriteAttempts = 5;

constexpr const char* kReading = "Reading flash image";
constexpr const char* kUpdateMode = "Setting array in FW upgrade mode";
constexpr const char* kErasing = "Erasing old firmware image";
constexpr const char* kWriting = "Writing new firmware image";
constexpr const char* kUpgradeDone = "Firmware upgrade done";

// What a vitalized array is left with.
constexpr const char* kVitalizeType = "P1";
constexpr const char* kVitalizeIdentity = "NO-VIDURIVEV";
constexpr const char* kVitalizeAddress = "10.0.0.201";
constexpr const char* kVitalizeMulticast = "225.0.0.201";
constexpr const char* kVitalizePrimaryMac = "00:00:00:00:00:00";
constexpr const char* kVitalizeSecondaryMac = "02:5A:3C:00:00:01";
constexpr const char* kCameraInfoModelStandard = "CAMERAINFO_ENUM_model_standard";
constexpr const char* kCameraInfoFpgaCamera = "CAMERAINFO_ENUM_typeof_FPGACAMERA";
constexpr uint8_t kMainmodeFallback = 0x42;
constexpr int kInfoSector = 0;
constexpr int kNetworkSector = 2;
constexpr int kFirmwareCalibrationSector = 4;
constexpr int kIdentityOffsets[] = {2, 66, 130};
constexpr size_t kIdentityFieldBytes = 64;
constexpr auto kVitalizePause = std::chrono::seconds(2);

bool IsFallbackArray(const std::string& type, const ZqVersion& firmware) {
  return type == "NN" || (type == "P1" && firmware.GetMajor() == 10 && firmware.GetMinor() == 9);
}

// The register write convention: a zeroed image, `value` at the register's address, then the
// write of the register's bytes. The image is at least one register image (256 bytes) long.
void WriteRegisterByte(ZqNetArrayGen2Record& record, const ArrayNetworkRegisterDescription& description, uint8_t value,
                       int attempts) {
  std::vector<uint8_t> image(static_cast<size_t>(std::max(record.BlockSize(), kImageBlockBytes)), 0);
  if (description.byteOffset < 0 || static_cast<size_t>(description.byteOffset) >= image.size()) {
    throw std::range_error("Register " + description.name + " lies outside the register image");
  }
  image[static_cast<size_t>(description.byteOffset)] = value;
  record.WriteRegisterWithRetry(attempts, image.data(), static_cast<int>(description.size),
                                static_cast<int>(description.byteOffset), false);
}

// The image of a release: the store's content of its file. A record without a file (no release
// found) gets the image's own error about the file name.
std::unique_ptr<ArrayFlashImage> OpenReleaseImage(const ZqMicrophoneArrayFirmware& release) {
  if (release.GetFilePath().empty()) {
    return std::make_unique<ArrayFlashImage>(release.GetFilePath(), release.GetFileName());
  }
  const ZqVirtualFolderArrayStoredFiles store;
  return std::make_unique<ArrayFlashImage>(store.OpenFile(release.GetFilePath()), release.GetFileName());
}

// The whole stream in one heap block, as one Intel HEX image.
std::unique_ptr<ArrayFlashImage> ReadStreamImage(ZqInputStream& stream) {
  const int64_t length = stream.Length();
  if (length < 0) throw std::runtime_error("Firmware image stream has no known length");
  std::shared_ptr<ZqHeapDataBlock> block = ZqHeapDataBlock::Create(static_cast<unsigned long>(length));
  if (length > 0) stream.Read(block->Data(), length);
  return std::make_unique<ArrayFlashImage>(std::shared_ptr<const ZqDataBlock>(block));
}

// A caller's image is taken for a release of the array: its version must be one of the array's
// listed releases (the numbers, and the description when it has one).
void CheckImageVersion(const ZqMicrophoneArrayFirmware::Set& listed, const ZqVersion& version) {
  if (version == ZqVersion()) throw std::runtime_error("Firmware version of the image not given");
  const bool fits = std::any_of(listed.begin(), listed.end(), [&](const ZqMicrophoneArrayFirmware& release) {
    return release.version == version &&
           (version.GetDescription().empty() || release.version.GetDescription() == version.GetDescription());
  });
  if (!fits) {
    throw std::runtime_error("Firmware image of version " + version.ToString(ZqVersion::Full) +
                             " is not a release for this array");
  }
}

// Every chunk must land inside sectors 0 to 31 of the array before the first erase.
void CheckImageFits(const std::vector<std::shared_ptr<FlashPack>>& chunks, const ZqNetArrayGen2Record& record) {
  if (chunks.empty()) throw std::runtime_error("Firmware image holds no data");
  if (record.BlockSize() != kImageBlockBytes || record.SectorCount() < kImageSectors) {
    throw std::runtime_error("Firmware image needs " + std::to_string(kImageSectors) + " sectors of " +
                             std::to_string(kImageBlockBytes) + "-byte blocks; the array has " +
                             std::to_string(record.SectorCount()) + " sectors of " +
                             std::to_string(record.BlockSize()) + "-byte blocks");
  }
  for (const std::shared_ptr<FlashPack>& chunk : chunks) {
    if (chunk->sector >= kImageSectors || chunk->block >= record.BlocksPerSector() ||
        chunk->size > record.BlockSize()) {
      throw std::runtime_error("Firmware image does not fit the array's flash: sector " +
                               std::to_string(chunk->sector) + ", block " + std::to_string(chunk->block));
    }
  }
}

// Marks the array as upgrading while it lives; a second upgrade of the same array is refused.
class UpgradeInProgress {
 public:
  explicit UpgradeInProgress(std::atomic<bool>& flag) : mFlag(flag) {
    bool idle = false;
    if (!mFlag.compare_exchange_strong(idle, true)) throw std::runtime_error("Firmware upgrade already in progress");
  }
  ~UpgradeInProgress() { mFlag = false; }
  UpgradeInProgress(const UpgradeInProgress&) = delete;
  UpgradeInProgress& operator=(const UpgradeInProgress&) = delete;

 private:
  std::atomic<bool>& mFlag;
};

// What the vitalization writes, worked out (and every name looked up) before the first erase.
struct VitalizePlan {
  std::shared_ptr<ZqDataBlock> info;     // hashed payload of the info block
  std::shared_ptr<ZqDataBlock> network;  // the network block
  ArrayNetworkRegisterDescription mainmode;
  uint8_t updateMode = 0;
};

void CopyFlashField(const ArrayNetworkRegisterMapping& map, const char* field, const uint8_t* source,
                    size_t sourceBytes, ZqDataBlock& block) {
  const ArrayNetworkFlashFieldDescription description = map.GetFlashFieldDescription(field);
  if (description.startAddress < 0 || description.size < 0 || static_cast<uint64_t>(description.size) > sourceBytes ||
      static_cast<uint64_t>(description.startAddress + description.size) > block.Size()) {
    throw std::range_error(std::string("Flash field ") + field + " does not fit the network block");
  }
  map.CopyFlashDataAccordingToFlashField(field, static_cast<uint8_t*>(block.Data()) + description.startAddress, source);
}

std::shared_ptr<ZqDataBlock> ZeroBlock(int bytes) {
  std::shared_ptr<ZqHeapDataBlock> block = ZqHeapDataBlock::Create(static_cast<unsigned long>(bytes));
  block->Zero();
  return block;
}

VitalizePlan MakeVitalizePlan(const ArrayNetworkRegisterMapping& map, int blockSize) {
  VitalizePlan plan;
  plan.info = ZeroBlock(blockSize - 4);
  auto* info = static_cast<uint8_t*>(plan.info->Data());
  for (const int offset : kIdentityOffsets) {
    std::memcpy(info + offset, kVitalizeIdentity, std::min(std::strlen(kVitalizeIdentity), kIdentityFieldBytes - 1));
  }

  plan.network = ZeroBlock(blockSize);
  uint8_t primary[6] = {};
  uint8_t secondary[6] = {};
  ZqNetworkUtils::ParseMacAddress(kVitalizePrimaryMac, primary);
  ZqPrintMessage("%s Parsed new primary MAC address:   %02x:%02x:%02x:%02x:%02x:%02x", kVitalizeSignature, primary[0],
                 primary[1], primary[2], primary[3], primary[4], primary[5]);
  ZqNetworkUtils::ParseMacAddress(kVitalizeSecondaryMac, secondary);
  ZqPrintMessage("%s Parsed new secondary MAC address: %02x:%02x:%02x:%02x:%02x:%02x", kVitalizeSignature, secondary[0],
                 secondary[1], secondary[2], secondary[3], secondary[4], secondary[5]);
  const std::array<uint8_t, 4> address = ParseIPv4Address(kVitalizeAddress);
  ZqPrintMessage("%s Parsed new ip address:        %u.%u.%u.%u", kVitalizeSignature, address[0], address[1], address[2],
                 address[3]);
  const std::array<uint8_t, 4> multicast = ParseIPv4Address(kVitalizeMulticast);
  ZqPrintMessage("%s Parsed new multicast address: %u.%u.%u.%u", kVitalizeSignature, multicast[0], multicast[1],
                 multicast[2], multicast[3]);

  CopyFlashField(map, Names::FlashField::kMac1, secondary, sizeof(secondary), *plan.network);
  CopyFlashField(map, Names::FlashField::kMac0, primary, sizeof(primary), *plan.network);
  CopyFlashField(map, Names::FlashField::kIpUni, address.data(), address.size(), *plan.network);
  CopyFlashField(map, Names::FlashField::kIpMulti, multicast.data(), multicast.size(), *plan.network);
  const uint8_t cameraInfo = map.BuildFlashFieldValueFromFields(Names::FlashField::kCameraInfo,
                                                                {kCameraInfoModelStandard, kCameraInfoFpgaCamera});
  const ArrayNetworkFlashFieldDescription cameraField = map.GetFlashFieldDescription(Names::FlashField::kCameraInfo);
  if (cameraField.startAddress < 0 || static_cast<uint64_t>(cameraField.startAddress) >= plan.network->Size()) {
    throw std::range_error(std::string("Flash field ") + Names::FlashField::kCameraInfo +
                           " does not fit the network block");
  }
  static_cast<uint8_t*>(plan.network->Data())[cameraField.startAddress] = cameraInfo;

  plan.mainmode = map.GetRegisterDescription(Names::Register::kMainmode);
  plan.updateMode = map.BuildRegisterValue(Names::Register::kMainmode, Names::Value::kMainmodeUpdate);
  return plan;
}

// One step of the vitalization: a failure is logged with what failed and thrown on.
template <typename Step>
void VitalizeStep(const std::string& what, Step step) {
  try {
    step();
  } catch (const std::exception& error) {
    ZqPrintError("%s Failed to %s: %s", kVitalizeSignature, what.c_str(), error.what());
    throw;
  }
}

std::string Joined(const std::set<std::string>& texts) {
  std::string joined;
  for (const std::string& text : texts) joined += (joined.empty() ? "" : ", ") + text;
  return joined;
}

}  // namespace

bool ZqNetMicrophoneArrayGen2::SupportsFirmwareUpgrade() const { return true; }
bool ZqNetMicrophoneArrayGen2::FirmwareUpgradeInProgress() const { return mImpl->mFirmwareUpgradeInProgress; }
bool ZqNetMicrophoneArrayGen2::RequiresSingleArrayFirmwareUpgrade() const { return true; }

ZqMicrophoneArrayFirmware::Set ZqNetMicrophoneArrayGen2::ListFirmwaresForArray(const std::string& type,
                                                                               const std::string& fallbackType,
                                                                               const ZqVersion& firmware,
                                                                               bool allNewest) {
  const ZqVirtualFolderArrayStoredFiles store;
  std::string releaseType = type;
  if (IsFallbackArray(type, firmware)) {
    if (fallbackType.empty() || fallbackType == "NN") {
      return allNewest ? ZqMicrophoneArrayFirmware::ListNetworkGen2AllNewestFirmwareReleases(store)
                       : ZqMicrophoneArrayFirmware::Set();
    }
    releaseType = fallbackType;
  }
  return ZqMicrophoneArrayFirmware::ListNetworkGen2FirmwareReleases(store, releaseType);
}

ZqMicrophoneArrayFirmware ZqNetMicrophoneArrayGen2::GetNewestFirmware(const std::string& type,
                                                                      const std::string& fallbackType,
                                                                      const ZqVersion& firmware) {
  const ZqMicrophoneArrayFirmware::Set releases = ListFirmwaresForArray(type, fallbackType, firmware, false);
  return releases.empty() ? ZqMicrophoneArrayFirmware() : *releases.rbegin();
}

ZqMicrophoneArrayFirmware::Set ZqNetMicrophoneArrayGen2::ListAvailableFirmwares() const {
  return ListFirmwaresForArray(mImpl->ArrayType(), mImpl->GetFallbackArrayType(), mImpl->FirmwareVersion(), true);
}

std::pair<bool, ZqMicrophoneArrayFirmware> ZqNetMicrophoneArrayGen2::RequiresFirmwareUpgrade() const {
  const ZqMicrophoneArrayFirmware newest =
      GetNewestFirmware(mImpl->ArrayType(), mImpl->GetFallbackArrayType(), mImpl->FirmwareVersion());
  return {newest.version > mImpl->FirmwareVersion(), newest};
}

void ZqNetMicrophoneArrayGen2::PerformFirmwareUpgrade(ProgressFunction progress, std::shared_ptr<ZqInputStream> image,
                                                      ZqVersion requestedVersion) {
  ZqNetMicrophoneArrayGen2_Impl& impl = *mImpl;
  const auto report = [&](double fraction, const char* text) {
    if (progress) progress(fraction, text);
  };
  if (!impl.mRegisterMap.HasLoadedFile()) impl.mRegisterMap.LoadFile(impl.ArrayType(), impl.FirmwareVersion());

  std::unique_ptr<ArrayFlashImage> flashImage;
  if (image) {
    CheckImageVersion(ListAvailableFirmwares(), requestedVersion);
    flashImage = ReadStreamImage(*image);
  } else if (requestedVersion != ZqVersion()) {
    const ZqMicrophoneArrayFirmware* chosen = nullptr;
    const ZqMicrophoneArrayFirmware::Set listed = ListAvailableFirmwares();
    for (const ZqMicrophoneArrayFirmware& release : listed) {
      if (release.version == requestedVersion) chosen = &release;
    }
    if (chosen == nullptr) throw std::runtime_error("Firmware version not found");
    flashImage = OpenReleaseImage(*chosen);
  } else {
    flashImage =
        OpenReleaseImage(GetNewestFirmware(impl.ArrayType(), impl.GetFallbackArrayType(), impl.FirmwareVersion()));
  }

  const UpgradeInProgress upgrading(impl.mFirmwareUpgradeInProgress);
  ZqPrintMessage("%s: Starting firmware upgrade", kUpgradeSignature);
  try {
    report(0.0, kReading);
    std::vector<std::shared_ptr<FlashPack>> chunks;
    for (;;) {
      std::shared_ptr<FlashPack> chunk = flashImage->GetNextMCSBytes(impl.BlockSize());
      report(0.05 * flashImage->GetReadProgress(), kReading);
      if (chunk->size <= 0) break;
      chunks.push_back(std::move(chunk));
    }
    CheckImageFits(chunks, impl);
    const ArrayNetworkRegisterDescription mainmode =
        impl.mRegisterMap.GetRegisterDescription(Names::Register::kMainmode);
    const uint8_t updateMode =
        impl.mRegisterMap.BuildRegisterValue(Names::Register::kMainmode, Names::Value::kMainmodeUpdate);

    report(0.05, kUpdateMode);
    WriteRegisterByte(impl, mainmode, updateMode, kModeAttempts);

    report(0.05, kErasing);
    for (int sector = 0; sector < kImageSectors; ++sector) {
      impl.EraseFlashWithRetry(kEraseAttempts, sector);
      report(0.05 + (sector + 1) / 64.0, kErasing);
    }

    // Last chunk first: the first sector, which the array starts from, is complete only at the end.
    const size_t all = chunks.size();
    while (!chunks.empty()) {
      const FlashPack& chunk = *chunks.back();
      std::shared_ptr<ZqDataBlock> block = impl.CreateDataBlockForFlashWritingOperations(false);
      std::memcpy(block->Data(), chunk.data, static_cast<size_t>(chunk.size));
      impl.WriteFlashWithRetry(kWriteAttempts, chunk.sector, chunk.block, block, false);
      chunks.pop_back();
      report(0.55 + 0.45 * static_cast<double>(all - chunks.size()) / static_cast<double>(all), kWriting);
    }
  } catch (const std::exception& error) {
    ZqPrintError("%s Firmware upgrade failed: %s", kUpgradeSignature, error.what());
    throw;
  }
  report(1.0, kUpgradeDone);
  ZqPrintMessage("%s Firmware updated", kUpgradeSignature);
}

void ZqNetMicrophoneArrayGen2::ZombieVitalize(ProgressFunction progress, bool legacy) {
  if (!progress) throw std::bad_function_call();

  // The temporary record of a zombie array: reached through the broadcast address.
  ZqNetworkArrayInformation information;
  information.address = GetArrayNetworkBroadcastAddress();
  information.arrayType = kVitalizeType;
  information.firmwareMajor = legacy ? 10 : 11;
  information.firmwareMinor = legacy ? 9 : 1;
  information.firmwareBuild = legacy ? 4 : 82;
  information.sampleRateCode = 0;
  information.flashPageLength = 256;
  information.flashPagesPerSector = 32;
  information.flashSectorCount = 32;
  if (information.address.empty()) {
    throw std::runtime_error(std::string(kVitalizeSignature) + " The host has no address on the array network");
  }

  ArrayNetworkRegisterMapping map(std::make_shared<ZqVirtualFolderArrayStoredFiles>());
  map.LoadFile(kVitalizeType,
               ZqVersion(information.firmwareMajor, information.firmwareMinor, information.firmwareBuild, ""));
  const VitalizePlan plan = MakeVitalizePlan(map, information.flashPageLength);

  // Every listening array would be erased: only a network with exactly one array is vitalized,
  // and only that array's replies count.
  const std::set<std::string> arrays =
      ZqListArraysAnsweringBroadcast(information.address, GetHostOctetOnNetwork("10.0.0.0", "255.255.0.0"));
  if (arrays.size() != 1) {
    const std::string found = arrays.empty()
                                  ? std::string("no array answered")
                                  : std::to_string(arrays.size()) + " arrays answered (" + Joined(arrays) + ")";
    throw std::runtime_error(std::string(kVitalizeSignature) +
                             " Exactly one array must be on the array network to be "
                             "vitalized, but " +
                             found + " on " + information.address + "; nothing was erased");
  }
  ZqNetArrayGen2Record record(information, *arrays.begin());

  progress(0.0, "Erasing Info sector and camera calibration");
  VitalizeStep("erase the info sector", [&] { record.EraseFlashWithRetry(1, kInfoSector); });
  VitalizeStep("erase the camera calibration sector",
               [&] { record.EraseFlashWithRetry(1, kFirmwareCalibrationSector); });
  ZqMonotonicClock::SleepFor(kVitalizePause);

  progress(0.25, "Writing Info sector");
  VitalizeStep("write the info sector", [&] { record.WriteFlashWithRetry(1, kInfoSector, 0, plan.info, true); });
  ZqMonotonicClock::SleepFor(kVitalizePause);

  progress(0.5, "Erasing network sector");
  VitalizeStep("erase the network sector", [&] { record.EraseFlashWithRetry(1, kNetworkSector); });
  ZqMonotonicClock::SleepFor(kVitalizePause);

  progress(0.75, "Writing network sector");
  VitalizeStep("write the network sector",
               [&] { record.WriteFlashWithRetry(1, kNetworkSector, 0, plan.network, true); });
  ZqMonotonicClock::SleepFor(kVitalizePause);

  // In update mode sector 0 is the first sector of the firmware image: without it the array
  // starts its fallback firmware.
  progress(0.85, "Setting firmware to fallback");
  VitalizeStep("set the array in update mode", [&] { WriteRegisterByte(record, plan.mainmode, plan.updateMode, 1); });
  VitalizeStep("erase the first firmware sector", [&] { record.EraseFlashWithRetry(1, kInfoSector); });
  VitalizeStep("start the fallback firmware", [&] { WriteRegisterByte(record, plan.mainmode, kMainmodeFallback, 1); });

  progress(0.9, "Rebooting");
  progress(1.0, "Done");
}
