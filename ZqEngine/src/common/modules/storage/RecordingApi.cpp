#include <modules/storage/RecordingApi.h>

#include <core/recordingmanager/RecordingManager.h>
#include <core/recordingschedule/RecordingSlicingManager.h>
#include <core/storage/archive/RecordingArchive.h>
#include <core/storage/location/DiskSpaceInfoProvider.h>
#include <modules/storage/RecordingStateCommandConfigs.h>
#include <modules/storage/StorageManager.h>
#include <modules/storage/StorageModule.h>
#include <zqf/jsonschema/Builder.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <cstdio>
#include <limits>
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

ZqKeyValueList PreBufferRecord(const StreamGroupSourceIdentifier& source, double seconds) {
  return ZqKeyValueList{{"sourceIdentifier", ZqValue(source)}, {"bufferSizeInSeconds", ZqValue(seconds)}};
}

double Seconds(const ZqTimeInterval& interval) { return static_cast<double>(interval.GetNanoSeconds()) * 1e-9; }

}  // namespace

RecordingPreBufferCommandConfig::RecordingPreBufferCommandConfig(std::shared_ptr<RecordingManager> manager)
    : mManager(std::move(manager)) {
  if (!mManager) throw std::runtime_error("RecordingPreBufferCommandConfig got nullptr in ctor");
}

ZqKeyValueList RecordingPreBufferCommandConfig::Get(const ZqKeyValueList& request) const {
  if (!request.HasKey("sourceIdentifier")) return ZqKeyValueList();
  const StreamGroupSourceIdentifier source = request.Get("sourceIdentifier").GetString();
  return PreBufferRecord(source, Seconds(mManager->GetRecordingPreBufferLength(source)));
}

ZqKeyValueList RecordingPreBufferCommandConfig::Set(const ZqKeyValueList& request) const {
  if (!request.HasKey("sourceIdentifier") || !request.HasKey("bufferSizeInSeconds")) return ZqKeyValueList();
  const StreamGroupSourceIdentifier source = request.Get("sourceIdentifier").GetString();
  const ZqValue& length = request.Get("bufferSizeInSeconds");
  // Seconds beyond what an interval holds are as long as the longest interval: the manager refuses
  // them as it refuses everything above its maximum.
  constexpr long long kMostSeconds = std::numeric_limits<int64_t>::max() / kNanosecondsPerSecond;
  const double asked = length.GetDouble();
  // A pre-buffer is 0 to 10 seconds: the manager refuses more (with its own text) but keeps a
  // negative length, which stands for none.
  if (asked < 0) {
    char shown[32];
    std::snprintf(shown, sizeof shown, "%.10g", asked);
    throw std::invalid_argument(std::string("bufferSizeInSeconds ") + shown +
                                " is no length of a pre-buffer: 0 to 10 seconds");
  }
  const long long seconds = asked > static_cast<double>(kMostSeconds)    ? kMostSeconds + 1
                            : asked < -static_cast<double>(kMostSeconds) ? -kMostSeconds - 1
                                                                         : length.GetInt();
  const int64_t nanoseconds = seconds > kMostSeconds    ? std::numeric_limits<int64_t>::max()
                              : seconds < -kMostSeconds ? std::numeric_limits<int64_t>::min()
                                                        : seconds * kNanosecondsPerSecond;
  static_cast<RecordingManagerInterface&>(*mManager).SetRecordingPreBufferLength(source, ZqTimeInterval(nanoseconds));
  return PreBufferRecord(source, static_cast<double>(seconds));
}

std::shared_ptr<Api::ExternalApiStreamSubscription> RecordingPreBufferCommandConfig::InitSubscription(
    const ZqKeyValueList& request, const std::shared_ptr<Api::ExternalApiStreamWriterInstance>& writer) const {
  const StreamGroupSourceIdentifier source = request.Get("sourceIdentifier").GetString();
  ZqScopedConnection connection(
      mManager->ConnectToRecordingPreBufferLengthChanged(source, [source, writer](const ZqTimeInterval& length) {
        writer->SendStream(PreBufferRecord(source, Seconds(length)));
      }));
  return std::make_shared<Api::ExternalApiStreamSubscriptionWrapper>(std::move(connection));
}

ZqKeyValueList RecordingPreBufferCommandConfig::CmdSchema() const {
  Json::Schema::RootSchema<Json::Schema::Object> root(kSlicingMetaSchema, "");
  root.AddStringProperty("sourceIdentifier", true);
  return root.ToKeyValueList();
}

ZqKeyValueList RecordingPreBufferCommandConfig::ResSchema() const {
  Json::Schema::RootSchema<Json::Schema::Object> root(kSlicingMetaSchema, "");
  root.AddStringProperty("sourceIdentifier", true);
  root.AddIntegerProperty("bufferSizeInSeconds", true);
  return root.ToKeyValueList();
}

RecordingEventCommandConfig::RecordingEventCommandConfig(std::shared_ptr<RecordingManager> manager)
    : mManager(std::move(manager)) {
  if (!mManager) throw std::runtime_error("RecordingEventCommandConfig got nullptr in ctor");
}

std::string RecordingEventCommandConfig::DiskStatusText(const StorageStatus& status) {
  switch (static_cast<uint32_t>(status.diskStatus)) {
    case 0:
      return "none";
    case 1:
    case 3:
      return "invalid";
    case 2:
      return "disconnected";
    case 4:
      return "full";
    default:
      return "unknown";
  }
}

ZqKeyValueList RecordingEventCommandConfig::Run() const {
  return ZqKeyValueList("status", ZqValue(DiskStatusText(mManager->GetStorageStatus())));
}

std::shared_ptr<Api::ExternalApiStreamSubscription> RecordingEventCommandConfig::InitSubscription(
    const std::shared_ptr<Api::ExternalApiStreamWriterInstance>& writer) const {
  ZqScopedConnection connection(
      mManager->ConnectToStorageStatusChanged([writer, manager = mManager](const StorageStatus&) {
        writer->SendStream(ZqKeyValueList("status", ZqValue(DiskStatusText(manager->GetStorageStatus()))));
      }));
  return std::make_shared<Api::ExternalApiStreamSubscriptionWrapper>(std::move(connection));
}

ZqKeyValueList RecordingEventCommandConfig::ResSchema() const {
  Json::Schema::Schema<Json::Schema::Object> root("");
  // The reply's own key and texts, so that clients can validate what they get.
  ZqValueList texts;
  for (const char* text : {"none", "invalid", "disconnected", "full", "unknown"}) texts.Add(ZqValue(text));
  root.AddStringProperty("status", true).SetEnum(texts);
  return root.ToKeyValueList();
}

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

namespace {

using Stream = std::function<std::shared_ptr<Api::ExternalApiStreamSubscription>(
    ZqKeyValueList, const std::shared_ptr<Api::ExternalApiStreamWriterInstance>&)>;

void Command(Api::ExternalApi& api, const Api::CommandCategory& category, const char* name, std::string description,
             ZqKeyValueList requestSchema, ZqKeyValueList replySchema,
             std::function<ZqKeyValueList(ZqKeyValueList)> handler) {
  api.RegisterCommand(
      name, Api::ExternalApi::SyncHandler(std::move(handler)),
      Api::CommandDocumentation{std::move(description), category, std::move(requestSchema), std::move(replySchema)},
      Api::AccessLevel::Extended, Api::CommandOptions{});
}

void StreamEntry(Api::ExternalApi& api, const Api::CommandCategory& category, const char* name, const char* description,
                 ZqKeyValueList requestSchema, ZqKeyValueList messageSchema, Stream factory) {
  api.RegisterStream(
      name, std::move(factory),
      Api::StreamDocumentation{description, category, std::move(requestSchema), std::move(messageSchema)},
      Api::AccessLevel::Extended);
}

// {"properties": {"path": {"type": "string"}}, "required": ["path"]}
ZqKeyValueList DeleteRequestSchema() {
  return ZqKeyValueList{
      {"properties", ZqValue(ZqKeyValueList("path", ZqValue(ZqKeyValueList("type", ZqValue("string")))))},
      {"required", ZqValue(ZqValueList{ZqValue("path")})}};
}

}  // namespace

void RegisterCommands(Api::CommandCategory category, Api::ExternalApi& api, StorageModule* storageModule) {
  if (storageModule == nullptr) throw std::runtime_error("RecordingApi::RegisterCommands storage module is nullptr");
  const std::shared_ptr<RecordingManager> manager = storageModule->GetRecordingManager();
  if (!manager) throw std::runtime_error("RecordingApi::RegisterCommands storage module has no recording manager");
  RegisterCommands(category, api, manager);
  RegisterCommands(category, api, storageModule->GetRecordingArchive());
  RegisterCommands(category, api, manager, storageModule->GetDiskSpaceInfoProvider());
}

void RegisterCommands(Api::CommandCategory category, Api::ExternalApi& api,
                      const std::shared_ptr<RecordingManager>& recordingManager) {
  if (!recordingManager) throw std::runtime_error("RecordingApi::RegisterCommands got nullptr recording manager");

  const auto preBuffer = std::make_shared<RecordingPreBufferCommandConfig>(recordingManager);
  constexpr const char* kPreBufferText =
      "recording buffer length. When this is > 0, a buffer is kept and stored upon record start.";
  Command(api, category, "GetRecordingBuffer", std::string("Get ") + kPreBufferText, preBuffer->CmdSchema(),
          preBuffer->ResSchema(), [preBuffer](ZqKeyValueList request) { return preBuffer->Get(request); });
  Command(api, category, "SetRecordingBuffer", std::string("Set ") + kPreBufferText, preBuffer->ResSchema(),
          preBuffer->ResSchema(), [preBuffer](ZqKeyValueList request) { return preBuffer->Set(request); });
  StreamEntry(api, category, "RecordingBufferChanged", "Monitor changes in recording buffer length from source",
              preBuffer->CmdSchema(), preBuffer->ResSchema(),
              [preBuffer](ZqKeyValueList request, const std::shared_ptr<Api::ExternalApiStreamWriterInstance>& writer) {
                return preBuffer->InitSubscription(request, writer);
              });

  const auto slicing = std::make_shared<RecordingSlicingCommandConfig>(recordingManager->GetRecordingSlicingManager());
  Command(api, category, "GetRecordingSlicingOptions", "Get options for slicing recordings for source identifier",
          slicing->CmdSchema(), slicing->ResSchema(),
          [slicing](ZqKeyValueList request) { return slicing->Get(request); });
  Command(api, category, "SetRecordingSlicingOptions", "Set options for slicing recordings for source identifier",
          slicing->ResSchema(), slicing->ResSchema(),
          [slicing](ZqKeyValueList request) { return slicing->Set(request); });
  StreamEntry(api, category, "RecordingSlicingOptionsChanged",
              "Monitor changes in recording slicing options from source", slicing->CmdSchema(), slicing->ResSchema(),
              [slicing](ZqKeyValueList request, const std::shared_ptr<Api::ExternalApiStreamWriterInstance>& writer)
                  -> std::shared_ptr<Api::ExternalApiStreamSubscription> {
                return slicing->InitSubscription(request, writer);
              });

  const auto events = std::make_shared<RecordingEventCommandConfig>(recordingManager);
  Command(api, category, "GetDiskStatus", "Get disk status", ZqKeyValueList(), events->ResSchema(),
          [events](ZqKeyValueList) { return events->Run(); });
  StreamEntry(api, category, "OnDiskStatus", "Monitor disk status", ZqKeyValueList(), events->ResSchema(),
              [events](ZqKeyValueList, const std::shared_ptr<Api::ExternalApiStreamWriterInstance>& writer) {
                return events->InitSubscription(writer);
              });

  const auto disks = std::make_shared<ConnectedDisksCommandConfig>();
  StreamEntry(api, category, "OnConnectedDisksChanged", "Monitor connected disks changed", ZqKeyValueList(),
              ZqKeyValueList(),
              [disks](ZqKeyValueList, const std::shared_ptr<Api::ExternalApiStreamWriterInstance>& writer) {
                return disks->InitSubscription(writer);
              });

  const auto states = std::make_shared<RecordingSourceStatesCommandConfig>(recordingManager);
  Command(api, category, "GetRecordingSourceStates", "Get recording states for all recording sources",
          RecordingSourceStatesCommandConfig::CmdSchema(), RecordingSourceStatesCommandConfig::ResSchema(),
          [states](ZqKeyValueList) { return states->Run(); });
  StreamEntry(api, category, "RecordingSourceStateChanged", "Monitor recording states for all recording sources",
              RecordingSourceStatesCommandConfig::CmdSchema(), RecordingSourceStatesCommandConfig::ResSchema(),
              [states](ZqKeyValueList, const std::shared_ptr<Api::ExternalApiStreamWriterInstance>& writer) {
                return states->InitSubscription(writer);
              });
}

void RegisterCommands(Api::CommandCategory category, Api::ExternalApi& api,
                      const std::shared_ptr<RecordingArchive>& archive) {
  Command(api, category, "DeleteRecordingFile", "Delete recording file", DeleteRequestSchema(), ZqKeyValueList(),
          [archive](ZqKeyValueList request) {
            const ZqKeyValueList result = archive->DeleteFile(request.Get("path").GetString());
            const std::string status = result.HasKey("status") ? result.Get("status").GetString() : std::string();
            if (status != "File deleted") throw std::runtime_error("Could not delete file");
            return ZqKeyValueList();
          });
  const auto recordings = std::make_shared<ListRecordingsCommandConfig>(archive);
  Command(api, category, "ListRecordings", "List available recordings", recordings->CmdSchema(),
          recordings->ResSchema(), [recordings](ZqKeyValueList) { return recordings->Run(); });
}

void RegisterCommands(Api::CommandCategory category, Api::ExternalApi& api,
                      const std::shared_ptr<RecordingManager>& recordingManager, DiskSpaceInfoProvider provider) {
  const auto space = std::make_shared<DiskSpaceStatusCommandConfig>(recordingManager, std::move(provider));
  Command(api, category, "GetDiskSpaceInfo", "Get disk space info", space->CmdSchema(), space->ResSchema(),
          [space](ZqKeyValueList) { return space->GetStatus(); });
  StreamEntry(api, category, "DiskSpaceChanged", "Monitor storage status", space->CmdSchema(), space->ResSchema(),
              [space](ZqKeyValueList, const std::shared_ptr<Api::ExternalApiStreamWriterInstance>& writer) {
                return space->InitSubscription(writer);
              });
}

}  // namespace RecordingApi
