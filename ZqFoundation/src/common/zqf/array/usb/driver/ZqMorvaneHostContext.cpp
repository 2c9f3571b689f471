#include <zqf/array/usb/driver/ZqMorvaneHostContext.h>

#include <zqf/array/description/SensorCalibrationData.h>
#include <zqf/array/description/ZqAudioCalibration.h>
#include <zqf/array/description/ZqProduct.h>
#include <zqf/camera/lens/CameraLens.h>
#include <zqf/error/ZqException.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqDataSubBlock.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/serialization/ZqBinaryParser.h>
#include <zqf/serialization/ZqBinaryWriter.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <cstdint>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

constexpr const char* kAudioCalibration = "audio-calibration";
constexpr const char* kSensorCalibration = "sensor-calibration";
constexpr const char* kCameraCalibration = "camera-calibration";
constexpr uint8_t kMarker[] = {0x48, 0x43};
constexpr uint8_t kSectionVersion = 1;

}  // namespace

ZqMorvaneHostContext::ZqMorvaneHostContext(std::shared_ptr<const ZqDataBlock> blob) {
  if (!blob) {
    return;
  }
  const auto* bytes = static_cast<const uint8_t*>(blob->Data());
  try {
    mContext = ZqBinaryParser::ParseAsZqValue(bytes, static_cast<size_t>(blob->Size())).GetKeyValueList();
  } catch (const std::exception& e) {
    ZqPrintWarning("Failed to parse host context: %s", e.what());
    mContext = ZqKeyValueList();
  }
  if (blob->Size() != kSizeBytes || bytes[kAssemblyInfoOffset] != kMarker[0] ||
      bytes[kAssemblyInfoOffset + 1] != kMarker[1] || bytes[kAssemblyInfoOffset + 2] != kSectionVersion) {
    return;
  }
  const std::size_t length =
      (static_cast<std::size_t>(bytes[kAssemblyInfoOffset + 3]) << 8) | bytes[kAssemblyInfoOffset + 4];
  if (length == 0) {
    return;
  }
  // Out of range when the stated length runs past the blob.
  const auto section = ZqDataSubBlock::GetConstSubBlockOf(blob, kAssemblyInfoDataOffset, length);
  mAssemblyInfo = ZqProduct::DeserializeArrayAssemblyInfo(*section);
}

std::shared_ptr<ZqDataBlock> ZqMorvaneHostContext::Encode() const {
  // Both parts are encoded and measured before anything is written, so a part that does not fit
  // neither spills into the other's region nor past the block.
  std::unique_ptr<ZqHeapDataBlock> list;
  if (!mContext.IsEmpty()) {
    list = std::make_unique<ZqHeapDataBlock>(ZqBinaryWriter::WriteKeyValueList(mContext));
    if (list->Size() > kMaxContextListBytes) {
      throw ZqException(ZqErrorKind::InvalidInput, "Host context list of " + std::to_string(list->Size()) +
                                                       " bytes exceeds " + std::to_string(kMaxContextListBytes) +
                                                       " bytes");
    }
  }
  std::unique_ptr<ZqHeapDataBlock> assembly;
  if (!mAssemblyInfo.IsEmpty()) {
    assembly = ZqProduct::SerializeArrayAssemblyInfo(mAssemblyInfo);
    if (assembly->Size() > kMaxAssemblyInfoBytes) {
      throw ZqException(ZqErrorKind::InvalidInput, "Host context assembly info of " + std::to_string(assembly->Size()) +
                                                       " bytes exceeds " + std::to_string(kMaxAssemblyInfoBytes) +
                                                       " bytes");
    }
  }

  auto block = ZqHeapDataBlock::Create(kSizeBytes);
  block->Zero();
  auto* bytes = static_cast<uint8_t*>(block->Data());
  if (list) {
    std::memcpy(bytes, std::as_const(*list).Data(), static_cast<size_t>(list->Size()));
  }
  if (assembly) {
    const auto length = static_cast<std::size_t>(assembly->Size());
    bytes[kAssemblyInfoOffset] = kMarker[0];
    bytes[kAssemblyInfoOffset + 1] = kMarker[1];
    bytes[kAssemblyInfoOffset + 2] = kSectionVersion;
    bytes[kAssemblyInfoOffset + 3] = static_cast<uint8_t>(length >> 8);
    bytes[kAssemblyInfoOffset + 4] = static_cast<uint8_t>(length & 0xFF);
    std::memcpy(bytes + kAssemblyInfoDataOffset, std::as_const(*assembly).Data(), length);
  }
  return block;
}

std::shared_ptr<ZqAudioCalibration> ZqMorvaneHostContext::GetAudioCalibration() const {
  if (!mContext.HasKey(kAudioCalibration)) {
    return nullptr;
  }
  return std::make_shared<ZqAudioCalibration>(mContext.Get(kAudioCalibration).GetKeyValueList());
}

void ZqMorvaneHostContext::SetAudioCalibration(const ZqAudioCalibration& calibration) {
  if (mContext.HasKey(kAudioCalibration)) mContext.Remove(kAudioCalibration);
  mContext.Add({kAudioCalibration, ZqValue(calibration.Serialize())});
}

SensorCalibrationData ZqMorvaneHostContext::GetSensorCalibration() const {
  if (!mContext.HasKey(kSensorCalibration)) {
    return SensorCalibrationData(ZqKeyValueList());
  }
  return SensorCalibrationData(mContext.Get(kSensorCalibration).GetKeyValueList());
}

void ZqMorvaneHostContext::SetSensorCalibration(const SensorCalibrationData& calibration) {
  if (mContext.HasKey(kSensorCalibration)) mContext.Remove(kSensorCalibration);
  mContext.Add({kSensorCalibration, ZqValue(calibration.GetList())});
}

std::vector<std::shared_ptr<const CameraLens>> ZqMorvaneHostContext::GetCameraCalibration(
    const std::string& arraySerial) const {
  std::vector<std::shared_ptr<const CameraLens>> lenses;
  if (!mContext.HasKey(kCameraCalibration)) {
    return lenses;
  }
  const ZqValue& stored = mContext.Get(kCameraCalibration);
  switch (stored.GetValueType()) {
    case ZqValue::ZqValueType::KeyValueList:
      lenses.push_back(std::make_shared<const CameraLens>(stored.GetKeyValueList(), arraySerial));
      break;
    case ZqValue::ZqValueType::ValueList:
      for (const ZqValue& camera : stored.GetValueList()) {
        lenses.push_back(std::make_shared<const CameraLens>(camera.GetKeyValueList(), arraySerial));
      }
      break;
    default:
      break;
  }
  return lenses;
}

void ZqMorvaneHostContext::SetCameraCalibration(const std::vector<std::shared_ptr<const CameraLens>>& lenses) {
  // Checked before the stored entry goes.
  for (const auto& lens : lenses) {
    if (!lens) throw std::invalid_argument("ZqMorvaneHostContext::SetCameraCalibration() Null camera lens");
  }
  if (mContext.HasKey(kCameraCalibration)) mContext.Remove(kCameraCalibration);
  if (lenses.size() == 1) {
    mContext.Add({kCameraCalibration, ZqValue(lenses.front()->AsList())});
  } else if (lenses.size() > 1) {
    ZqValueList cameras;
    for (const auto& lens : lenses) cameras.Add(ZqValue(lens->AsList()));
    mContext.Add({kCameraCalibration, ZqValue(std::move(cameras))});
  }
}
