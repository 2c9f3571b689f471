#include <zqf/array/net/device/ZqNetProductionMicrophoneArrayGen2.h>

#include <zqf/array/net/device/ZqNetFactorySettings.h>
#include <zqf/array/net/device/ZqNetMicrophoneArrayGen2.h>
#include <zqf/array/net/device/ZqNetMicrophoneArrayGen2_Impl.h>
#include <zqf/array/net/protocol/ZqArrayFlashIOStream.h>
#include <zqf/camera/lens/CameraLens.h>
#include <zqf/jsonschema/Builder.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/parameter/ZqParameterDescription.h>
#include <zqf/serialization/ZqBinaryWriter.h>
#include <zqf/value/ZqKeyValueList.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace {

using namespace ZqNetFactorySettings;

constexpr const char* kWriteSignature =
    "virtual std::string ZqNetProductionMicrophoneArrayGen2::WriteFactorySettings(std::map<std::string, std::string>)";
constexpr int kCameraLensSector = 4;

std::map<std::string, std::string> IdentityOf(const ZqMicrophoneArray::ArrayInformation& information) {
  return {{kSerialNumber, information.serialNumber},
          {kArticleNumber, information.articleNumber},
          {kRevisionNumber, information.revisionNumber}};
}

}  // namespace

ZqNetProductionMicrophoneArrayGen2::ZqNetProductionMicrophoneArrayGen2(ZqNetMicrophoneArrayGen2* array)
    : mArray(array) {}
ZqNetProductionMicrophoneArrayGen2::~ZqNetProductionMicrophoneArrayGen2() = default;

std::vector<std::shared_ptr<const CameraLens>> ZqNetProductionMicrophoneArrayGen2::GetCameraLenses() {
  const std::shared_ptr<const CameraLens> lens =
      mArray->Impl()->GetCameraLens(mArray->GetArrayInformation().serialNumber);
  if (!lens) return {};
  return {lens};
}

void ZqNetProductionMicrophoneArrayGen2::SetCameraLenses(std::vector<std::shared_ptr<const CameraLens>> lenses) {
  WriteCameraLensTo(mArray->Impl(), lenses);
  mArray->Reboot();
}

std::vector<std::shared_ptr<const ZqParameterDescription>> ZqNetProductionMicrophoneArrayGen2::ListFactorySettings() {
  return DescribeGen2(mArray->GetArrayInformation().family, mArray->Impl()->mRegisterMap);
}

Json::Schema::Schema<Json::Schema::Object> ZqNetProductionMicrophoneArrayGen2::GetFactorySettingsSchema() {
  return SchemaOf(ListFactorySettings());
}

std::map<std::string, std::string> ZqNetProductionMicrophoneArrayGen2::ReadFactorySettings() {
  return ReadFactorySettingsFrom(*mArray->Impl(), IdentityOf(mArray->GetArrayInformation()));
}

std::string ZqNetProductionMicrophoneArrayGen2::WriteFactorySettings(std::map<std::string, std::string> settings) {
  return WriteFactorySettingsTo(*mArray->Impl(), mArray->GetArrayInformation().family, settings);
}

void ZqNetProductionMicrophoneArrayGen2::VitalizeArray() {
  ZqNetMicrophoneArrayGen2::ZombieVitalize([](double, const std::string&) {}, false);
}

std::map<std::string, std::string> ZqNetProductionMicrophoneArrayGen2::ReadFactorySettingsFrom(
    ZqNetMicrophoneArrayGen2_Impl& record, std::map<std::string, std::string> identity) {
  std::map<std::string, std::string> settings = std::move(identity);
  const std::shared_ptr<ZqDataBlock> block = record.ReadFlashWithRetry(5, 2, 0, false);
  const ArrayNetworkRegisterMapping& map = record.mRegisterMap;
  ReadGen2NetworkBlock(map, static_cast<const uint8_t*>(block->Data()), static_cast<size_t>(block->Size()), settings);
  // What the array worked out once: these follow a write only when the array is found anew.
  if (map.HasFlashFieldDescription("PRODUCT_ID")) settings[kFallbackArrayType] = record.GetFallbackArrayType();
  if (map.HasFlashFieldDescription("CAMERAINFO")) {
    settings[kInternalCameraType] = record.HasInternalCamera() ? kBrellixCameraCard : kAxisCamera;
  }
  if (map.HasFlashFieldDescription("sampleMode")) {
    const std::string samplerate = SamplerateText(record.GetSamplerate());
    if (!samplerate.empty()) settings[kSamplerate] = samplerate;
  }
  return settings;
}

std::string ZqNetProductionMicrophoneArrayGen2::WriteFactorySettingsTo(
    ZqNetMicrophoneArrayGen2_Impl& record, const std::string& family,
    const std::map<std::string, std::string>& settings) {
  // Both blocks are built and the settings checked before the flash is touched.
  const std::shared_ptr<ZqDataBlock> identity = record.CreateDataBlockForFlashWritingOperations(true);
  FillIdentityBlock(settings, kNarrowIdentity, static_cast<uint8_t*>(identity->Data()),
                    static_cast<size_t>(identity->Size()));
  const std::vector<uint8_t> network =
      BuildGen2NetworkBlock(record.mRegisterMap, settings, static_cast<size_t>(record.BlockSize()), kWriteSignature);
  CheckSettings(settings, SchemaOf(DescribeGen2(family, record.mRegisterMap)));

  record.EraseFlashWithRetry(4, 0);
  record.WriteFlashWithRetry(5, 0, 0, identity, true);
  {
    std::lock_guard<std::mutex> lock(record.mCacheMutex);
    record.mInformationCache.serialNumber = settings.at(kSerialNumber);
    record.mInformationCache.articleNumber = settings.at(kArticleNumber);
    record.mInformationCache.revisionNumber = settings.at(kRevisionNumber);
  }

  const std::shared_ptr<ZqDataBlock> block = record.CreateDataBlockForFlashWritingOperations(false);
  std::copy_n(network.begin(), std::min<size_t>(network.size(), block->Size()), static_cast<uint8_t*>(block->Data()));
  record.EraseFlashWithRetry(5, 2);
  record.WriteFlashWithRetry(5, 2, 0, block, false);
  return settings.at(kSerialNumber);
}

void ZqNetProductionMicrophoneArrayGen2::WriteCameraLensTo(
    const std::shared_ptr<ZqNetMicrophoneArrayGen2_Impl>& record,
    const std::vector<std::shared_ptr<const CameraLens>>& lenses) {
  if (lenses.size() != 1 || !lenses.front()) throw std::runtime_error("Only one camera lens is supported");
  const ZqKeyValueList list = lenses.front()->AsList();
  const std::shared_ptr<ZqIoStream> stream =
      record->OpenSectorStream(kCameraLensSector, ZqStream::Mode::ReadWriteTruncate);
  ZqBinaryWriter::WriteKeyValueList(list, stream);
  // Closed here, not by the destructor, so that a failed write reaches the caller.
  stream->Close();
}
