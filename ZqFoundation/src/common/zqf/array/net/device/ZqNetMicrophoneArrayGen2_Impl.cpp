#include <zqf/array/net/device/ZqNetMicrophoneArrayGen2_Impl.h>

#include <zqf/array/description/ZqCameraData.h>
#include <zqf/array/description/ZqVirtualFolderArrayStoredFiles.h>
#include <zqf/array/net/protocol/ZqNetArrayGen2Names.h>
#include <zqf/camera/description/ZqLens.h>
#include <zqf/camera/lens/CameraLens.h>
#include <zqf/camera/lens/LegacyCameraCalibration.h>
#include <zqf/crypto/ZqVirtualFolder.h>
#include <zqf/io/ZqStream.h>
#include <zqf/json/ZqJsonParser.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/parameter/ConfigurableBinaryStore.h>
#include <zqf/serialization/ZqBinaryParser.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace {

namespace Names = ZqNetArrayGen2Names;

constexpr int kGen2CalibrationSector = 4;
constexpr size_t kTextLength = 64;
constexpr int kStreamingAttempts = 5;

// The bytes of a flash field in the flash-field block; throws when the field lies outside it.
const uint8_t* FieldBytes(const ZqDataBlock& block, const ArrayNetworkFlashFieldDescription& field, long long width) {
  if (field.startAddress < 0 || field.startAddress + width > static_cast<long long>(block.Size())) {
    throw std::runtime_error("Flash field " + field.name + " lies outside the flash-field block");
  }
  return static_cast<const uint8_t*>(block.Data()) + field.startAddress;
}

// The lens's own description, read from the array-processing store when the lens came by name
// alone; empty when there is none.
ZqKeyValueList Gen2LensDescription(const ZqLens& lens) {
  ZqKeyValueList description = lens.AsList();
  if (!description.IsEmpty() || lens.GetName().empty()) return description;
  const ZqVirtualFolder store = ZqVirtualFolder::ArrayProcessing();
  if (!store.FileExists(lens.GetDescriptionPath())) return description;
  const auto value = ZqJsonParser::ParseAsZqValue(store.OpenFile(lens.GetDescriptionPath()), -1);
  return value->GetKeyValueList();
}

template <typename Calibration>
std::shared_ptr<const CameraLens> LensFromLegacy(ZqNetMicrophoneArrayGen2_Impl& record, const std::string& name) {
  Calibration calibration;
  legacy::ConfigurableBinaryStore::LoadConfigurableFromArrayFlash(
      calibration.GetRootConfigurable(),
      [&record](int retries, int sector, int block) { return record.ReadFlashWithRetry(retries, sector, block, true); },
      kGen2CalibrationSector, record.BlocksPerSector());
  return std::make_shared<const CameraLens>(calibration.AsList(), name);
}

}  // namespace

ZqVersion ZqNetMicrophoneArrayGen2_Impl::FirmwareVersionOf(const ZqNetworkArrayInformation& information) {
  const bool noBuild = information.firmwareMajor == 7 || information.firmwareMajor == 8 ||
                       (information.firmwareMajor == 10 && information.firmwareMinor < 10);
  return ZqVersion(information.firmwareMajor, information.firmwareMinor, noBuild ? 0 : information.firmwareBuild, "");
}

ZqNetMicrophoneArrayGen2_Impl::InfoTexts ZqNetMicrophoneArrayGen2_Impl::ReadInfoSector(const uint8_t* block,
                                                                                       size_t size) {
  const auto text = [block, size](size_t offset) {
    if (offset >= size) return std::string();
    const auto* begin = reinterpret_cast<const char*>(block + offset);
    return std::string(begin, strnlen(begin, std::min(kTextLength, size - offset)));
  };
  InfoTexts texts;
  if (size == 0 || block[0] == 0xFF) return texts;
  texts.serial = text(2);
  texts.article = text(66);
  texts.revision = text(130);
  return texts;
}

ZqNetMicrophoneArrayGen2_Impl::ZqNetMicrophoneArrayGen2_Impl(const ZqNetworkArrayInformation& information)
    : ZqNetArrayGen2Record(information),
      mInformation(information),
      mArrayType(information.arrayType),
      mFirmwareVersion(FirmwareVersionOf(information)),
      mRegisterMap(std::make_shared<ZqVirtualFolderArrayStoredFiles>()) {}

ZqNetMicrophoneArrayGen2_Impl::~ZqNetMicrophoneArrayGen2_Impl() = default;

std::shared_ptr<const CameraLens> ZqNetMicrophoneArrayGen2_Impl::GetCameraLens(const std::string& name) {
  {
    std::lock_guard<std::mutex> lock(mCacheMutex);
    if (mCameraLens) return mCameraLens;
  }
  const auto keep = [this](std::shared_ptr<const CameraLens> lens) {
    std::lock_guard<std::mutex> lock(mCacheMutex);
    mCameraLens = lens;
    return lens;
  };

  // The stored calibration: a binary value over the sector, then the legacy layouts newest first.
  std::string lastError;
  try {
    auto stream = OpenSectorStream(kGen2CalibrationSector, ZqStream::Mode::Read);
    const auto value = ZqBinaryParser::ParseAsZqValue(stream, nullptr, 0.0, 1.0);
    return keep(std::make_shared<const CameraLens>(value->GetKeyValueList(), name));
  } catch (const std::exception& e) {
    lastError = e.what();
  }
  try {
    return keep(LensFromLegacy<LegacyCameraCalibrationVersion3>(*this, name));
  } catch (const std::exception& e) {
    lastError = e.what();
  }
  try {
    return keep(LensFromLegacy<LegacyCameraCalibrationVersion2>(*this, name));
  } catch (const std::exception& e) {
    lastError = e.what();
  }
  try {
    return keep(LensFromLegacy<LegacyCameraCalibrationVersion1>(*this, name));
  } catch (const std::exception& e) {
    lastError = e.what();
  }

  ZqPrintWarning("%s Failed to load camera calibration: %s",
                 "std::shared_ptr<const CameraLens> ZqNetMicrophoneArrayGen2_Impl::GetCameraLens(const std::string &)",
                 lastError.c_str());
  // The default lens of the camera data: the first whose name has the camera's word.
  try {
    const ZqCameraData cameraData(mDescription, 0);
    const ZqKeyValueList data = cameraData.AsList();
    const std::string word = HasInternalCamera() ? "Aptina" : "Axis";
    for (const auto& lens : cameraData.GetLenses()) {
      const ZqKeyValueList entry = Gen2LensDescription(*lens);
      if (!entry.HasKey("lens")) continue;
      const ZqKeyValueList& lensEntry = entry.Get("lens").GetKeyValueList();
      if (!lensEntry.HasKey("name") || lensEntry.Get("name").GetString().find(word) == std::string::npos) continue;
      ZqKeyValueList list;
      list.Add({"Camera position (x,y,z)", data.Get("Camera position (x,y,z)")});
      list.Add({"Camera rotation", 0});
      list.Add({"Rotation around y-axis", 0});
      list.Add({"Rotation around x-axis", 0});
      list.Add({"Image sensor x offset", 0});
      list.Add({"Image sensor y offset", 0});
      list.Add({"Lens projection", lensEntry.Get("Lens projection")});
      list.Add({"LensProjetionKeyValueList", lensEntry.Get("Parameters")});
      return keep(std::make_shared<const CameraLens>(list, name));
    }
  } catch (const std::exception&) {
    // No camera data or no fitting lens entry: no lens.
  }
  return nullptr;
}

std::string ZqNetMicrophoneArrayGen2_Impl::GetFallbackArrayType() {
  static constexpr const char* kSignature = "std::string ZqNetMicrophoneArrayGen2_Impl::GetFallbackArrayType()";
  std::string serial;
  {
    std::lock_guard<std::mutex> lock(mCacheMutex);
    if (!mFallbackArrayType.empty() || !mRegisterMap.HasLoadedFile()) return mFallbackArrayType;
    serial = mInformationCache.serialNumber;
  }
  const auto block = GetFlashFieldBlock();
  std::string type;
  try {
    const auto field = mRegisterMap.GetFlashFieldDescription(Names::FlashField::kProductId);
    if (field.size < 2) throw std::runtime_error("Flash field PRODUCT_ID is shorter than two bytes");
    std::vector<unsigned char> bytes(static_cast<size_t>(field.size));
    mRegisterMap.CopyFlashDataAccordingToFlashField(Names::FlashField::kProductId, bytes.data(),
                                                    FieldBytes(*block, field, field.size));
    if (bytes[0] != 0) {
      type = std::string{static_cast<char>(bytes[0]), static_cast<char>(bytes[1])};
    } else {
      ZqPrintError("%s no array type in flash found and NN is written.", kSignature);
      type = "NN";
    }
  } catch (const std::exception& e) {
    const std::pair<const char*, const char*> bySerial[] = {
        {"QRA670", "S1"}, {"QRA650", "S2"}, {"QRA640", "S3"}, {"QRY", "P1"}};
    for (const auto& [prefix, recovered] : bySerial) {
      if (serial.rfind(prefix, 0) == 0) {
        type = recovered;
        break;
      }
    }
    if (type.empty()) {
      ZqPrintError(
          "%s no array type in flash found, serial number recovery failed and NN is written. Serial Number "
          "%s, Exception caught before %s",
          kSignature, serial.c_str(), e.what());
      type = "NN";
    }
  }
  if (type == "1T") type = "T1";
  std::lock_guard<std::mutex> lock(mCacheMutex);
  mFallbackArrayType = type;
  return type;
}

bool ZqNetMicrophoneArrayGen2_Impl::HasInternalCamera() {
  if (!mRegisterMap.HasLoadedFile()) return false;
  const auto block = GetFlashFieldBlock();
  const auto field = mRegisterMap.GetFlashFieldDescription(Names::FlashField::kCameraInfo);
  return FieldBytes(*block, field, 1)[0] != 0;
}

std::string ZqNetMicrophoneArrayGen2_Impl::GetMulticastAddress() {
  {
    std::lock_guard<std::mutex> lock(mCacheMutex);
    if (!mMulticastAddress.empty() || !mRegisterMap.HasLoadedFile()) return mMulticastAddress;
  }
  const auto block = GetFlashFieldBlock();
  const auto field = mRegisterMap.GetFlashFieldDescription(Names::FlashField::kIpMulti);
  const uint8_t* bytes = FieldBytes(*block, field, 4);
  const std::string address = std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." +
                              std::to_string(bytes[2]) + "." + std::to_string(bytes[3]);
  std::lock_guard<std::mutex> lock(mCacheMutex);
  mMulticastAddress = address;
  return address;
}

void ZqNetMicrophoneArrayGen2_Impl::SetCameraStreamingEnabled(bool on) {
  if (HasInternalCamera()) {
    WriteRegisterFields(
        Names::Register::kCameraSettings,
        {Names::Value::kCameraSettingsSourceCameraChip,
         on ? Names::Value::kCameraSettingsStopDataEnable : Names::Value::kCameraSettingsStopDataDisable},
        kStreamingAttempts);
  } else {
    WriteRegisterValue(Names::Register::kForwardControl,
                       on ? Names::Value::kForwardControlEnable : Names::Value::kForwardControlDisable,
                       kStreamingAttempts);
  }
}

namespace {

void WriteRegisterByte(ZqNetMicrophoneArrayGen2_Impl& record, const ArrayNetworkRegisterDescription& description,
                       uint8_t value, int retryCount) {
  std::vector<uint8_t> image = record.ZeroRegisterImage();
  if (description.byteOffset < 0 || description.byteOffset >= static_cast<long long>(image.size())) {
    throw std::runtime_error("Register " + description.name + " lies outside the register image");
  }
  image[static_cast<size_t>(description.byteOffset)] = value;
  record.WriteRegisterWithRetry(retryCount, image.data(), static_cast<int>(description.size),
                                static_cast<int>(description.byteOffset), false);
}

}  // namespace

void ZqNetMicrophoneArrayGen2_Impl::WriteRegisterValue(const std::string& registerName, const std::string& valueName,
                                                       int retryCount) {
  const auto description = mRegisterMap.GetRegisterDescription(registerName);
  WriteRegisterByte(*this, description, mRegisterMap.BuildRegisterValue(registerName, valueName), retryCount);
}

void ZqNetMicrophoneArrayGen2_Impl::WriteRegisterFields(const std::string& registerName,
                                                        const std::vector<std::string>& fieldNames, int retryCount) {
  const auto description = mRegisterMap.GetRegisterDescription(registerName);
  WriteRegisterByte(*this, description, mRegisterMap.BuildRegisterValueFromFields(registerName, fieldNames),
                    retryCount);
}

std::vector<uint8_t> ZqNetMicrophoneArrayGen2_Impl::ZeroRegisterImage() const {
  return std::vector<uint8_t>(static_cast<size_t>(BlockSize()), 0);
}
