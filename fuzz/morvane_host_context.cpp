// Feeds arbitrary bytes to the reader of a USB array's host context, the 32768-byte blob read
// from the array's EEPROM, and to the reader of assembly infos. The first input byte chooses
// where the rest goes in an otherwise zero blob: bit 0 clear, at 0 (the context list); set, at
// 24576 (the assembly-info section with its marker). Whatever is accepted must come back equal
// after encoding, and encoding may refuse only a part that is over its region's limit. The
// calibrations are read from the accepted context; cameras that read must come back the same
// after storing them again.
#include <zqf/array/description/SensorCalibrationData.h>
#include <zqf/array/description/ZqArrayAssemblyInfo.h>
#include <zqf/array/description/ZqAudioCalibration.h>
#include <zqf/array/description/ZqProduct.h>
#include <zqf/array/usb/driver/ZqMorvaneHostContext.h>
#include <zqf/camera/lens/CameraLens.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/serialization/ZqBinaryWriter.h>
#include <zqf/value/ZqKeyValueList.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

namespace {

void CheckAssemblyInfo(const uint8_t* data, size_t size) {
  const auto block = ZqHeapDataBlock::CreateByCopyingData(data, size);
  ZqArrayAssemblyInfo info;
  try {
    info = ZqProduct::DeserializeArrayAssemblyInfo(*block);
  } catch (const std::exception&) {
    return;
  }
  const auto written = ZqProduct::SerializeArrayAssemblyInfo(info);
  if (ZqProduct::DeserializeArrayAssemblyInfo(*written) != info) __builtin_trap();
}

void CheckCalibrations(const ZqMorvaneHostContext& context) {
  try {
    context.GetAudioCalibration();
  } catch (const std::exception&) {
  }
  try {
    context.GetSensorCalibration();
  } catch (const std::exception&) {
  }
  std::vector<std::shared_ptr<const CameraLens>> lenses;
  try {
    lenses = context.GetCameraCalibration("serial");
  } catch (const std::exception&) {
    return;
  }
  ZqMorvaneHostContext stored(context);
  stored.SetCameraCalibration(lenses);
  const auto again = stored.GetCameraCalibration("serial");
  if (again.size() != lenses.size()) __builtin_trap();
  for (size_t i = 0; i < lenses.size(); ++i) {
    if (!(again[i]->AsList() == lenses[i]->AsList())) __builtin_trap();
  }
}

void CheckHostContext(const uint8_t* data, size_t size) {
  if (size == 0) return;
  const size_t offset = (data[0] & 1) ? ZqMorvaneHostContext::kAssemblyInfoOffset : 0;
  auto blob = ZqHeapDataBlock::Create(ZqMorvaneHostContext::kSizeBytes);
  blob->Zero();
  std::memcpy(static_cast<uint8_t*>(blob->Data()) + offset, data + 1,
              std::min(size - 1, ZqMorvaneHostContext::kSizeBytes - offset));
  std::unique_ptr<ZqMorvaneHostContext> context;
  try {
    context = std::make_unique<ZqMorvaneHostContext>(blob);
  } catch (const std::exception&) {
    return;
  }
  CheckCalibrations(*context);
  std::shared_ptr<ZqDataBlock> encoded;
  try {
    encoded = context->Encode();
  } catch (const std::exception&) {
    const bool listTooLong =
        !context->GetContextList().IsEmpty() && ZqBinaryWriter::WriteKeyValueList(context->GetContextList()).Size() >
                                                    ZqMorvaneHostContext::kMaxContextListBytes;
    const bool infoTooLong = !context->GetArrayAssemblyInfo().IsEmpty() &&
                             ZqProduct::SerializeArrayAssemblyInfo(context->GetArrayAssemblyInfo())->Size() >
                                 ZqMorvaneHostContext::kMaxAssemblyInfoBytes;
    if (!listTooLong && !infoTooLong) __builtin_trap();
    return;
  }
  if (encoded->Size() != ZqMorvaneHostContext::kSizeBytes) __builtin_trap();
  const ZqMorvaneHostContext read(encoded);
  if (!(read.GetContextList() == context->GetContextList())) __builtin_trap();
  if (read.GetArrayAssemblyInfo() != context->GetArrayAssemblyInfo()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckAssemblyInfo(data, size);
  CheckHostContext(data, size);
  return 0;
}
