#include <modules/storage/PurgeStorageApi.h>

#include <core/storage/purge/PurgeStorageController.h>
#include <zqf/jsonschema/Builder.h>

#include <stdexcept>
#include <utility>

PurgeStorageCommandConfig::PurgeStorageCommandConfig(std::shared_ptr<PurgeStorageController> controller)
    : mController(std::move(controller)) {
  if (!mController) throw std::invalid_argument("PurgeStorageCommandConfig: PurgeStorageController is nullptr");
}

ZqKeyValueList PurgeStorageCommandConfig::GetPurgeStorageOptions() {
  return PurgeStorageSerializer::SerializePurgeOptions(mController->GetPurgeStorageOptions());
}

ZqKeyValueList PurgeStorageCommandConfig::SetPurgeStorageOptions(const ZqKeyValueList& request) {
  // The controller refuses options it cannot hold before it stores or announces anything.
  mController->SetPurgeStorageOptions(PurgeStorageSerializer::DeserializePurgeOptions(request));
  return GetPurgeStorageOptions();
}

std::unique_ptr<Api::ExternalApiStreamSubscription> PurgeStorageCommandConfig::InitOnChangedSubscription(
    const std::shared_ptr<Api::ExternalApiStreamWriterInstance>& writer) {
  const std::weak_ptr<Api::ExternalApiStreamWriterInstance> weakWriter = writer;
  const std::weak_ptr<PurgeStorageController> weakController = mController;
  ZqSlot<void()> slot([weakWriter, weakController] {
    const std::shared_ptr<Api::ExternalApiStreamWriterInstance> current = weakWriter.lock();
    const std::shared_ptr<PurgeStorageController> controller = weakController.lock();
    if (!current || !controller) return;
    current->SendStream(PurgeStorageSerializer::SerializePurgeOptions(controller->GetPurgeStorageOptions()));
  });
  slot.track_foreign(weakWriter);
  ZqScopedConnection connection(mController->ConnectToPurgeStorageOptionsChanged(slot));
  return std::make_unique<Api::ExternalApiStreamSubscriptionWrapper>(std::move(connection));
}

ZqKeyValueList PurgeStorageCommandConfig::GetResponseSchema() const {
  Json::Schema::RootSchema<Json::Schema::Object> root("http://json-schema.org/schema#", "");
  root.AddIntegerProperty("onAvailableStorage", false)
      .SetMinimum(1)
      .SetDescription(
          "When the available storage is below this threshold (in GB), the system will start purging recordings "
          "until the available storage exceeds this threshold.");
  root.AddIntegerProperty("onRecordingAge", false)
      .SetMinimum(1)
      .SetDescription("When a recording's age exceeds this threshold (in hours), the system will purge the recording.");
  return root.ToKeyValueList();
}

namespace Api::PurgeStorageApi {

void RegisterCommands(CommandCategory category, ExternalApi& api, std::shared_ptr<PurgeStorageController> controller) {
  const auto config = std::make_shared<PurgeStorageCommandConfig>(std::move(controller));
  api.RegisterCommand(
      "GetPurgeStorageOptions",
      ExternalApi::SyncHandler([config](ZqKeyValueList) { return config->GetPurgeStorageOptions(); }),
      CommandDocumentation{"Get storage purging information", category, ZqKeyValueList(), config->GetResponseSchema()},
      AccessLevel::Extended, CommandOptions{});
  api.RegisterCommand(
      "SetPurgeStorageOptions",
      ExternalApi::SyncHandler([config](ZqKeyValueList request) { return config->SetPurgeStorageOptions(request); }),
      CommandDocumentation{"Set storage purging", category, config->GetResponseSchema(), config->GetResponseSchema()},
      AccessLevel::Extended, CommandOptions{});
  api.RegisterStream(
      "PurgeStorageOptionsChanged",
      [config](ZqKeyValueList, const std::shared_ptr<ExternalApiStreamWriterInstance>& writer)
          -> std::shared_ptr<ExternalApiStreamSubscription> { return config->InitOnChangedSubscription(writer); },
      StreamDocumentation{"Monitor changes in storage purging", category, ZqKeyValueList(),
                          config->GetResponseSchema()},
      AccessLevel::Extended);
}

}  // namespace Api::PurgeStorageApi
