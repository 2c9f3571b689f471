#include <zqf/array/net/device/ZqNetMicrophoneArrayGen1_Impl.h>

#include <zqf/array/description/ZqCameraData.h>
#include <zqf/array/net/protocol/ZqArrayFlashIOStream.h>
#include <zqf/camera/description/ZqLens.h>
#include <zqf/camera/lens/CameraLens.h>
#include <zqf/camera/lens/LegacyCameraCalibration.h>
#include <zqf/crypto/ZqVirtualFolder.h>
#include <zqf/json/ZqJsonParser.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/parameter/ConfigurableBinaryStore.h>
#include <zqf/serialization/ZqBinaryParser.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <cstddef>
#include <cstring>
#include <exception>
#include <functional>
#include <stdexcept>
#include <utility>

namespace {

constexpr int kIdentityReadAttempts = 4;
constexpr int kCalibrationSector = 4;

// The zero-terminated text at `offset` of the payload, cut at the payload's end.
std::string TextAt(const ZqDataBlock& payload, size_t offset) {
  const size_t size = static_cast<size_t>(payload.Size());
  if (offset >= size) {
    return {};
  }
  const char* begin = static_cast<const char*>(payload.Data()) + offset;
  const void* zero = std::memchr(begin, 0, size - offset);
  return std::string(begin, zero != nullptr ? static_cast<const char*>(zero) : begin + (size - offset));
}

// The lens's own description, read from its description file of the array-processing store
// when the lens came by name alone; empty when there is no such file.
ZqKeyValueList LensDescription(const ZqLens& lens) {
  ZqKeyValueList description = lens.AsList();
  if (!description.IsEmpty() || lens.GetName().empty()) {
    return description;
  }
  const ZqVirtualFolder store = ZqVirtualFolder::ArrayProcessing();
  if (!store.FileExists(lens.GetDescriptionPath())) {
    return description;
  }
  return ZqJsonParser::ParseAsZqValue(store.OpenFile(lens.GetDescriptionPath()), -1)->GetKeyValueList();
}

// The camera data of the description's first camera with the lens descriptions filled in.
ZqKeyValueList CameraDataList(const ArrayDescription& description) {
  const ZqCameraData cameraData(description, 0);
  ZqKeyValueList list = cameraData.AsList();
  ZqValueList lenses;
  for (const auto& lens : cameraData.GetLenses()) {
    lenses.Add(LensDescription(*lens));
  }
  list.AddOrOverwrite({"lenstypes", std::move(lenses)});
  return list;
}

// A lens made from a legacy calibration record of sector 4.
template <typename Calibration>
std::shared_ptr<const CameraLens> LegacyLens(const legacy::ConfigurableBinaryStore::ReadBlock& readBlock,
                                             int blocksPerSector, const std::string& name) {
  Calibration calibration;
  legacy::ConfigurableBinaryStore::LoadConfigurableFromArrayFlash(calibration.GetRootConfigurable(), readBlock,
                                                                  kCalibrationSector, blocksPerSector);
  return std::make_shared<const CameraLens>(calibration.AsList(), name);
}

}  // namespace

ZqVersion ZqNetMicrophoneArrayGen1_Impl::FirmwareVersionOf(const ZqNetworkArrayInformation& information) {
  const bool noBuild = information.firmwareMajor == 7 || information.firmwareMajor == 8 ||
                       (information.firmwareMajor == 10 && information.firmwareMinor < 10);
  return ZqVersion(information.firmwareMajor, information.firmwareMinor, noBuild ? 0 : information.firmwareBuild, "");
}

ZqNetMicrophoneArrayGen1_Impl::ZqNetMicrophoneArrayGen1_Impl(const ZqNetworkArrayInformation& information)
    : ZqNetArrayGen1Record(information),
      mInformation(information),
      mArrayType(information.arrayType),
      mFirmwareVersion(FirmwareVersionOf(information)) {}

ZqNetMicrophoneArrayGen1_Impl::~ZqNetMicrophoneArrayGen1_Impl() = default;

ZqNetMicrophoneArrayGen1_Impl::IdentityTexts ZqNetMicrophoneArrayGen1_Impl::ReadIdentityTexts(
    const ZqDataBlock& payload, int blockSize) {
  const bool large = blockSize == 1024;
  IdentityTexts texts;
  texts.serialNumber = TextAt(payload, 2);
  texts.articleNumber = TextAt(payload, large ? 258 : 66);
  texts.revisionNumber = TextAt(payload, large ? 514 : 130);
  return texts;
}

ZqMicrophoneArray::ArrayInformation ZqNetMicrophoneArrayGen1_Impl::GetArrayInformation() {
  {
    std::lock_guard<std::mutex> lock(mCacheMutex);
    if (!mInformationCache.family.empty()) {
      return mInformationCache;
    }
  }
  ZqMicrophoneArray::ArrayInformation information;
  information.identifier = mInformation.address;
  information.family = mArrayType;
  information.firmwareVersion = mFirmwareVersion;
  if (HashedPayloadSize() > 0) {
    try {
      const auto payload = ReadFlashWithRetry(kIdentityReadAttempts, 0, 0, true);
      IdentityTexts texts = ReadIdentityTexts(*payload, BlockSize());
      information.serialNumber = std::move(texts.serialNumber);
      information.articleNumber = std::move(texts.articleNumber);
      information.revisionNumber = std::move(texts.revisionNumber);
    } catch (const std::exception& error) {
      ZqPrintWarning(
          "%s Failed to load array info: %s",
          "virtual ZqMicrophoneArray::ArrayInformation ZqNetMicrophoneArrayGen1::GetArrayInformation() const",
          error.what());
    }
  }
  std::lock_guard<std::mutex> lock(mCacheMutex);
  mInformationCache = information;
  return information;
}

double ZqNetMicrophoneArrayGen1_Impl::GetSamplerate() {
  std::lock_guard<std::mutex> lock(mCacheMutex);
  if (mSampleRateHz > 0.0) {
    return mSampleRateHz;
  }
  switch (mInformation.sampleRateCode) {
    case 1:
    case 3:
      mSampleRateHz = 44100.0;
      break;
    case 0xFFFF:
      throw std::runtime_error("Sample rate from register is not supported for this array generation");
    default:
      mSampleRateHz = 33075.0;
      break;
  }
  return mSampleRateHz;
}

std::shared_ptr<const CameraLens> ZqNetMicrophoneArrayGen1_Impl::GetCameraLens(const std::string& name) {
  {
    std::lock_guard<std::mutex> lock(mCacheMutex);
    if (mCameraLens) {
      return mCameraLens;
    }
  }
  // The callbacks run on this thread only, while this function runs.
  const auto readHashed = [this](int retries, int sector, int block) {
    return ReadFlashWithRetry(retries, sector, block, true);
  };
  const int blocksPerSector = BlocksPerSector();
  using LensSource = std::function<std::shared_ptr<const CameraLens>()>;
  const LensSource sources[] = {
      [&] {
        auto stream = OpenSectorStream(kCalibrationSector, ZqStream::Mode::Read);
        const auto value = ZqBinaryParser::ParseAsZqValue(stream, nullptr, 0.0, 1.0);
        return std::make_shared<const CameraLens>(value->GetKeyValueList(), name);
      },
      [&] { return LegacyLens<LegacyCameraCalibrationVersion3>(readHashed, blocksPerSector, name); },
      [&] { return LegacyLens<LegacyCameraCalibrationVersion2>(readHashed, blocksPerSector, name); },
      [&] { return LegacyLens<LegacyCameraCalibrationVersion1>(readHashed, blocksPerSector, name); },
  };
  std::shared_ptr<const CameraLens> lens;
  std::string lastError;
  for (const auto& source : sources) {
    try {
      lens = source();
      break;
    } catch (const std::exception& error) {
      lastError = error.what();
    }
  }
  if (!lens) {
    ZqPrintWarning(
        "%s Failed to load camera calibration: %s",
        "std::shared_ptr<const CameraLens> ZqNetMicrophoneArrayGen1_Impl::GetCameraLens(const std::string &)",
        lastError.c_str());
    lens = DefaultCameraLens(CameraDataList(mDescription), "Axis", name);
    if (!lens) {
      return nullptr;
    }
  }
  std::lock_guard<std::mutex> lock(mCacheMutex);
  mCameraLens = lens;
  return lens;
}

std::shared_ptr<const CameraLens> ZqNetMicrophoneArrayGen1_Impl::DefaultCameraLens(const ZqKeyValueList& cameraData,
                                                                                   const std::string& cameraWord,
                                                                                   const std::string& name) {
  for (const ZqValue& entry : cameraData.Get("lenstypes").GetValueList()) {
    const ZqKeyValueList& lens = entry.GetKeyValueList().Get("lens").GetKeyValueList();
    if (lens.Get("name").GetString().find(cameraWord) == std::string::npos) {
      continue;
    }
    ZqKeyValueList calibration;
    calibration.Add({"Camera position (x,y,z)", cameraData.Get("Camera position (x,y,z)")});
    calibration.Add({"Camera rotation", 0});
    calibration.Add({"Rotation around y-axis", 0});
    calibration.Add({"Rotation around x-axis", 0});
    calibration.Add({"Image sensor x offset", 0});
    calibration.Add({"Image sensor y offset", 0});
    calibration.Add({"Lens projection", lens.Get("Lens projection").GetString()});
    calibration.Add({"LensProjetionKeyValueList", lens.Get("Parameters").GetKeyValueList()});
    return std::make_shared<const CameraLens>(calibration, name);
  }
  return nullptr;
}
