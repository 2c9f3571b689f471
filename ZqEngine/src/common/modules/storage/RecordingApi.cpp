#include <modules/storage/RecordingApi.h>

#include <core/recordingmanager/RecordingManager.h>
#include <core/recordingschedule/RecordingSlicingManager.h>
#include <modules/storage/StorageModule.h>
#include <zqf/jsonschema/Builder.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <optional>
#include <stdexcept>
#include <utility>

namespace {

constexpr const char* kSlicingMetaSchema = "http://json-schema.org/schema#";
constexpr int64_t kNanosecondsPerSecond = 1'000'000'000;

ZqKeyValueList OptionsRecord(const StreamGroupSourceIdentifier& source, const std::optional<ZqTimeInterval>& options) {
  ZqKeyValueList record("sourceIdentifier", ZqValue(source));
  if (options) {
    record.Add({"intervalInSeconds", ZqValue(static_cast<double>(options->GetNanoSeconds()) * 1e-9)});
  }
  return record;
}

}  // namespace

RecordingSlicingCommandConfig::RecordingSlicingCommandConfig(std::shared_ptr<RecordingSlicingManager> manager)
    : mManager(std::move(manager)) {
  if (!mManager) throw std::invalid_argument("RecordingSlicingCommandConfig: RecordingSlicingManager is nullptr");
}

ZqKeyValueList RecordingSlicingCommandConfig::Get(const ZqKeyValueList& request) {
  const StreamGroupSourceIdentifier source = request.Get("sourceIdentifier").GetString();
  return OptionsRecord(source, mManager->GetSlicingOptionsForSource(source));
}

ZqKeyValueList RecordingSlicingCommandConfig::Set(const ZqKeyValueList& request) {
  const StreamGroupSourceIdentifier source = request.Get("sourceIdentifier").GetString();
  std::optional<ZqTimeInterval> options;
  if (request.HasKey("intervalInSeconds")) {
    options = ZqTimeInterval(static_cast<int64_t>(request.Get("intervalInSeconds").GetInt()) * kNanosecondsPerSecond);
  }
  mManager->SetSlicingOptionsForSource(source, options);
  return Get(request);
}

std::unique_ptr<Api::ExternalApiStreamSubscription> RecordingSlicingCommandConfig::InitSubscription(
    const ZqKeyValueList& request, const std::shared_ptr<Api::ExternalApiStreamWriterInstance>& writer) {
  const StreamGroupSourceIdentifier source = request.Get("sourceIdentifier").GetString();
  const RecordingSlicingTasks::OptionsSlot slot = [source, writer](std::optional<ZqTimeInterval> options) {
    writer->SendStream(OptionsRecord(source, options));
  };
  ZqScopedConnection connection(mManager->ConnectToSlicingOptionsForSourceChanged(source, slot));
  return std::make_unique<Api::ExternalApiStreamSubscriptionWrapper>(std::move(connection));
}

ZqKeyValueList RecordingSlicingCommandConfig::CmdSchema() const {
  Json::Schema::RootSchema<Json::Schema::Object> root(kSlicingMetaSchema, "");
  root.AddStringProperty("sourceIdentifier", true);
  return root.ToKeyValueList();
}

ZqKeyValueList RecordingSlicingCommandConfig::ResSchema() const {
  Json::Schema::RootSchema<Json::Schema::Object> root(kSlicingMetaSchema, "");
  ZqValueList intervals;
  for (const int seconds : {900, 1800, 3600}) intervals.Add(ZqValue(seconds));
  root.AddNumberProperty("intervalInSeconds", false).SetEnum(intervals);
  root.AddStringProperty("sourceIdentifier", true);
  return root.ToKeyValueList();
}

namespace RecordingApi {

void RegisterCommands(Api::CommandCategory category, Api::ExternalApi& api, StorageModule* storageModule) {
  if (storageModule == nullptr) throw std::runtime_error("RecordingApi::RegisterCommands storage module is nullptr");
  const std::shared_ptr<RecordingManager> manager = storageModule->GetRecordingManager();
  if (!manager) throw std::runtime_error("RecordingApi::RegisterCommands storage module has no recording manager");
  RegisterCommands(std::move(category), api, manager);
}

void RegisterCommands(Api::CommandCategory category, Api::ExternalApi& api,
                      const std::shared_ptr<RecordingManager>& recordingManager) {
  if (!recordingManager) throw std::runtime_error("RecordingApi::RegisterCommands recording manager is nullptr");
  const auto slicing = std::make_shared<RecordingSlicingCommandConfig>(recordingManager->GetRecordingSlicingManager());
  using Operation = ZqKeyValueList (RecordingSlicingCommandConfig::*)(const ZqKeyValueList&);
  const auto command = [&](const char* name, const char* description, ZqKeyValueList requestSchema,
                           Operation operation) {
    api.RegisterCommand(
        name, Api::ExternalApi::SyncHandler([slicing, operation](ZqKeyValueList request) {
          return ((*slicing).*operation)(request);
        }),
        Api::CommandDocumentation{description, category, std::move(requestSchema), slicing->ResSchema()},
        Api::AccessLevel::Extended, Api::CommandOptions{});
  };
  command("GetRecordingSlicingOptions", "Get options for slicing recordings for source identifier",
          slicing->CmdSchema(), &RecordingSlicingCommandConfig::Get);
  command("SetRecordingSlicingOptions", "Set options for slicing recordings for source identifier",
          slicing->ResSchema(), &RecordingSlicingCommandConfig::Set);
  api.RegisterStream(
      "RecordingSlicingOptionsChanged",
      [slicing](ZqKeyValueList request, const std::shared_ptr<Api::ExternalApiStreamWriterInstance>& writer)
          -> std::shared_ptr<Api::ExternalApiStreamSubscription> { return slicing->InitSubscription(request, writer); },
      Api::StreamDocumentation{"Monitor changes in recording slicing options from source", category,
                               slicing->CmdSchema(), slicing->ResSchema()},
      Api::AccessLevel::Extended);
}

}  // namespace RecordingApi
