#include <core/classifierconfig/ClassifierApi.h>

#include <zqf/api/framework/AccessLevel.h>
#include <zqf/api/framework/CommandDocumentation.h>
#include <zqf/api/framework/ExternalApi.h>
#include <zqf/error/ZqException.h>
#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/io/ZqIoUtils.h>
#include <zqf/jsonschema/Builder.h>
#include <zqf/jsonschema/Shorthands.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <optional>
#include <string>
#include <utility>

namespace {

std::optional<int> DefaultUpdateRateMilliSec(const std::string& name) {
  if (name == "Blister MPE" || name == "Blister round tube") return 250;
  if (name == "Octave Band Analysis") return 125;
  return std::nullopt;
}

ZqValueList Labels(const std::vector<std::string>& labels) {
  ZqValueList list;
  for (const std::string& label : labels) list.Add(ZqValue(label));
  return list;
}

ZqKeyValueList ListReplySchema() {
  using namespace Json::Schema;
  RootSchema<Object> root("http://json-schema.org/draft-07/schema#", "");
  auto& builtIn = root.AddArrayProperty("builtInConfigs", false).AddItem<Object>();
  builtIn.AddStringProperty("name", false);
  builtIn.AddNumberProperty("defaultUpdateRateMilliSec", false);
  builtIn.AddArrayProperty("outputLabels", false).AddItem<String>();
  auto& custom = root.AddArrayProperty("customConfigs", false).AddItem<Object>();
  custom.AddStringProperty("name", false);
  custom.AddArrayProperty("outputLabels", false).AddItem<String>();
  return root.ToKeyValueList();
}

ZqKeyValueList ClassifierNameSchema() {
  return Json::Schema::Create(ZqKeyValueList("classifier", ZqValue(Json::TypeJson("string"))), {"classifier"}, "");
}

}  // namespace

namespace ClassifierSerialization {

ZqKeyValueList SerializeConfigsWithLabels(
    const std::vector<ZqClassifierFactoryFactory::ZqClassifierConfigWithOutputLabels>& builtIn,
    const std::vector<ZqClassifierFactoryFactory::ZqClassifierCustomConfigWithOutputLabels>& custom) {
  ZqValueList builtInList;
  for (const auto& entry : builtIn) {
    ZqKeyValueList object;
    const std::string name = entry.config.Name();
    object.Add({"name", ZqValue(name)});
    if (const std::optional<int> rate = DefaultUpdateRateMilliSec(name)) {
      object.Add({"defaultUpdateRateMilliSec", ZqValue(*rate)});
    }
    object.Add({"outputLabels", ZqValue(Labels(entry.outputLabels))});
    builtInList.Add(ZqValue(std::move(object)));
  }
  ZqValueList customList;
  for (const auto& entry : custom) {
    ZqKeyValueList object;
    object.Add({"name", ZqValue(entry.config.name)});
    object.Add({"outputLabels", ZqValue(Labels(entry.outputLabels))});
    customList.Add(ZqValue(std::move(object)));
  }
  ZqKeyValueList reply;
  reply.Add({"builtInConfigs", ZqValue(std::move(builtInList))});
  reply.Add({"customConfigs", ZqValue(std::move(customList))});
  return reply;
}

}  // namespace ClassifierSerialization

ClassifierUploadBinaryState::ClassifierUploadBinaryState()
    : mBuffer(ZqBufferIoStream::Open(static_cast<ZqStream::Mode>(1))) {}

ClassifierUploadBinaryState::~ClassifierUploadBinaryState() = default;

ZqKeyValueList ClassifierUploadBinaryState::OnData(std::shared_ptr<const ZqDataBlock> block) {
  const uint64_t size = block ? block->Size() : 0;
  if (mRefused || size > kMaxBytes - mSize) {
    if (!mRefused) {
      mRefused = true;
      mBuffer.reset();
      mSize = 0;
    }
    throw ZqException(ZqErrorKind::InvalidInput, kTooLargePrefix + std::to_string(kMaxBytes) + " bytes");
  }
  if (size > 0) {
    mBuffer->AppendData(ZqHeapDataBlock::CreateByCopyingData(block->Data(), size));
    mSize += size;
  }
  return ZqKeyValueList();
}

void ClassifierUploadBinaryState::Finalize() {
  if (mRefused) {
    throw ZqException(ZqErrorKind::InvalidInput, kTooLargePrefix + std::to_string(kMaxBytes) + " bytes");
  }
  std::shared_ptr<const ZqDataBlock> contents = mBuffer->GetContents();
  mBuffer.reset();
  mSize = 0;
  if (!contents || contents->Size() == 0) {
    throw ZqException(ZqErrorKind::InvalidInput, kNoData);
  }
  ZqClassifierFactoryFactory().StoreCustomConfig(ZqIoUtils::OpenZipArchive(std::move(contents)));
}

namespace Api::ClassifierApi {

void RegisterCommands(CommandCategory category, ExternalApi& api) {
  const AccessLevel level = AccessLevel::Extended;
  api.RegisterCommand("ListClassifiers", ExternalApi::SyncHandler([](const ZqKeyValueList&) {
                        const auto builtIn = ZqClassifierFactoryFactory().ListBuiltInConfigsWithLabels();
                        const auto custom = ZqClassifierFactoryFactory().ListCustomConfigsWithLabels();
                        return ClassifierSerialization::SerializeConfigsWithLabels(builtIn, custom);
                      }),
                      CommandDocumentation{"List classifier configs, including output labels", category,
                                           ZqKeyValueList(), ListReplySchema()},
                      level, CommandOptions{});
  // The payload is a zip archive whatever the description says.
  api.RegisterBinaryState(
      "CustomClassifierUpload",
      [](ZqKeyValueList) -> std::shared_ptr<ExternalApiBinaryState> {
        return std::make_shared<ClassifierUploadBinaryState>();
      },
      StreamDocumentation{"Upload classifier file (gzip)", category, ZqKeyValueList(), ZqKeyValueList()}, level);
  api.RegisterCommand(
      "DeleteCustomClassifier", ExternalApi::SyncHandler([](const ZqKeyValueList& parameters) {
        const std::string name = parameters.Get("classifier").GetString();
        ZqClassifierFactoryFactory().DeleteCustomConfig(ZqClassifierCustomConfig{name});
        return ZqKeyValueList("classifier", ZqValue(name));
      }),
      CommandDocumentation{"Delete custom classifier", category, ClassifierNameSchema(), ClassifierNameSchema()}, level,
      CommandOptions{});
}

}  // namespace Api::ClassifierApi
