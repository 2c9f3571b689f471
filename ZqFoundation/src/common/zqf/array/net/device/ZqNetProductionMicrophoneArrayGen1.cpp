#include <zqf/array/net/device/ZqNetProductionMicrophoneArrayGen1.h>

#include <zqf/array/net/device/ZqNetFactorySettings.h>
#include <zqf/array/net/device/ZqNetMicrophoneArrayGen1.h>
#include <zqf/array/net/device/ZqNetMicrophoneArrayGen1_Impl.h>
#include <zqf/array/net/protocol/ZqArrayFlashIOStream.h>
#include <zqf/camera/lens/CameraLens.h>
#include <zqf/jsonschema/Builder.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/parameter/ZqParameterDescription.h>
#include <zqf/serialization/ZqBinaryWriter.h>
#include <zqf/value/ZqKeyValueList.h>

#include <stdexcept>

namespace {

using namespace ZqNetFactorySettings;

constexpr int kCameraLensSector = 4;

}  // namespace

ZqNetProductionMicrophoneArrayGen1::ZqNetProductionMicrophoneArrayGen1(ZqNetMicrophoneArrayGen1* array)
    : mArray(array) {}
ZqNetProductionMicrophoneArrayGen1::~ZqNetProductionMicrophoneArrayGen1() = default;

std::vector<std::shared_ptr<const CameraLens>> ZqNetProductionMicrophoneArrayGen1::GetCameraLenses() {
  const std::shared_ptr<const CameraLens> lens =
      mArray->Impl()->GetCameraLens(mArray->GetArrayInformation().serialNumber);
  if (!lens) return {};
  return {lens};
}

void ZqNetProductionMicrophoneArrayGen1::SetCameraLenses(std::vector<std::shared_ptr<const CameraLens>> lenses) {
  WriteCameraLensTo(mArray->Impl(), lenses);
  mArray->Reboot();
}

std::vector<std::shared_ptr<const ZqParameterDescription>> ZqNetProductionMicrophoneArrayGen1::ListFactorySettings() {
  return DescribeGen1(mArray->GetArrayInformation().family);
}

Json::Schema::Schema<Json::Schema::Object> ZqNetProductionMicrophoneArrayGen1::GetFactorySettingsSchema() {
  return SchemaOf(ListFactorySettings());
}

std::map<std::string, std::string> ZqNetProductionMicrophoneArrayGen1::ReadFactorySettings() {
  const ZqMicrophoneArray::ArrayInformation information = mArray->GetArrayInformation();
  return {{kSerialNumber, information.serialNumber},
          {kArticleNumber, information.articleNumber},
          {kRevisionNumber, information.revisionNumber}};
}

std::string ZqNetProductionMicrophoneArrayGen1::WriteFactorySettings(std::map<std::string, std::string> settings) {
  return WriteFactorySettingsTo(*mArray->Impl(), mArray->GetArrayInformation().family, settings);
}

void ZqNetProductionMicrophoneArrayGen1::VitalizeArray() {
  ZqPrintWarning("Generation 1 network array does not support vitalizing");
}

std::string ZqNetProductionMicrophoneArrayGen1::WriteFactorySettingsTo(
    ZqNetMicrophoneArrayGen1_Impl& record, const std::string& arrayType,
    const std::map<std::string, std::string>& settings) {
  const std::shared_ptr<ZqDataBlock> identity = record.CreateDataBlockForFlashWritingOperations(true);
  FillIdentityBlock(settings, record.BlockSize() == 1024 ? kWideIdentity : kNarrowIdentity,
                    static_cast<uint8_t*>(identity->Data()), static_cast<size_t>(identity->Size()));
  CheckSettings(settings, SchemaOf(DescribeGen1(arrayType)));

  record.EraseFlashWithRetry(4, 0);
  record.WriteFlashWithRetry(5, 0, 0, identity, true);
  std::lock_guard<std::mutex> lock(record.mCacheMutex);
  record.mInformationCache.serialNumber = settings.at(kSerialNumber);
  record.mInformationCache.articleNumber = settings.at(kArticleNumber);
  record.mInformationCache.revisionNumber = settings.at(kRevisionNumber);
  return record.mInformationCache.serialNumber;
}

void ZqNetProductionMicrophoneArrayGen1::WriteCameraLensTo(
    const std::shared_ptr<ZqNetMicrophoneArrayGen1_Impl>& record,
    const std::vector<std::shared_ptr<const CameraLens>>& lenses) {
  if (lenses.size() != 1 || !lenses.front()) throw std::runtime_error("Need to have only one lens for this array");
  const ZqKeyValueList list = lenses.front()->AsList();
  const std::shared_ptr<ZqIoStream> stream =
      record->OpenSectorStream(kCameraLensSector, ZqStream::Mode::ReadWriteTruncate);
  ZqBinaryWriter::WriteKeyValueList(list, stream);
  // Closed here, not by the destructor, so that a failed write reaches the caller.
  stream->Close();
}
