#include <modules/storage/ManualRecordingApi.h>

#include <core/recordingmanager/RecordingManager.h>
#include <core/source/discovery/DiscoveryOptions.h>
#include <core/source/discovery/ZqSourceDiscovery.h>
#include <core/source/query/SourceQueryResult.h>
#include <modules/arrayconnection/SourceDiscoveryModule.h>
#include <zqf/error/ZqException.h>
#include <zqf/thread/ZqSharedThreadPool.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>
#include <zqf/value/ZqValue.h>

#include <utility>

namespace ManualRecordingApi {

namespace {

constexpr const char* kSourceKey = "sourceIdentifier";

// What both commands share; read-only after construction.
class ManualRecordingCommandConfig {
 public:
  ManualRecordingCommandConfig(std::shared_ptr<RecordingManager> manager, std::shared_ptr<SourceQueryResult> live)
      : mManager(std::move(manager)), mLiveSources(std::move(live)) {
    if (!mManager || !mLiveSources) {
      throw ZqException(ZqErrorKind::InvalidInput, "ManualRecordingCommandConfig got nullptr in ctor");
    }
  }

  ZqKeyValueList Start(const ZqKeyValueList& message) const {
    const std::shared_ptr<ManualRecordingManagerInterface> manual = mManager->GetManualRecordingManager();
    if (!manual) throw ZqException(ZqErrorKind::Unavailable, "ManualRecordingManager is not available");
    const std::string source = message.Get(kSourceKey).GetString();
    manual->StartManualRecording(source);
    return ZqKeyValueList(kSourceKey, ZqValue(source));
  }

  void Stop(const ZqKeyValueList& message, Api::ExternalApi::ReplyFunction reply,
            Api::ExternalApi::ErrorFunction error) const {
    std::string source = message.Get(kSourceKey).GetString();
    std::weak_ptr<RecordingManager> weak = mManager;
    ZqThreadPoolSingleton::GetInstance()
        .GetThreadPool(ZqThreadPoolType::Internal)
        .RunFunction(
            [source = std::move(source), reply = std::move(reply), error = std::move(error), weak] {
              const std::shared_ptr<RecordingManager> manager = weak.lock();
              if (!manager) return;
              try {
                const std::shared_ptr<ManualRecordingManagerInterface> manual = manager->GetManualRecordingManager();
                if (!manual) throw ZqException(ZqErrorKind::Unavailable, "ManualRecordingManager is not available");
                manual->StopManualRecording(source);
                reply(ZqKeyValueList(kSourceKey, ZqValue(source)));
              } catch (const std::exception& failure) {
                error(failure.what());
              }
            },
            std::string());
  }

 private:
  std::shared_ptr<RecordingManager> mManager;
  std::shared_ptr<SourceQueryResult> mLiveSources;
};

}  // namespace

ZqKeyValueList CommandSchema() {
  ZqKeyValueList schema;
  schema.AddOrOverwrite({"$schema", "http://json-schema.org/schema#"});
  schema.AddOrOverwrite({"properties", ZqKeyValueList(kSourceKey, ZqValue(ZqKeyValueList("type", ZqValue("string"))))});
  schema.AddOrOverwrite({"required", ZqValueList(ZqValue(kSourceKey))});
  schema.AddOrOverwrite({"type", "object"});
  return schema;
}

void RegisterCommands(Api::CommandCategory category, Api::ExternalApi& api,
                      std::shared_ptr<RecordingManager> recordingManager, SourceDiscoveryModule* sourceDiscovery) {
  if (sourceDiscovery == nullptr) {
    throw ZqException(ZqErrorKind::InvalidInput, "RecordingApi::RegisterCommands god nullptr SourceDiscoveryModule");
  }
  if (!recordingManager) {
    throw ZqException(ZqErrorKind::InvalidInput, "RecordingApi::RegisterCommands got nullptr RecordingManager");
  }
  std::shared_ptr<SourceQueryResult> live;
  {
    const std::shared_ptr<ZqSourceDiscovery> discovery = sourceDiscovery->GetSourceDiscovery();
    if (!discovery) throw ZqException(ZqErrorKind::Unavailable, "RecordingApi::RegisterCommands: no source discovery");
    live = discovery->AskForLiveSources(DiscoveryOptions{true, true, true, true});
  }
  RegisterCommands(std::move(category), api, std::move(recordingManager), std::move(live));
}

void RegisterCommands(Api::CommandCategory category, Api::ExternalApi& api,
                      std::shared_ptr<RecordingManager> recordingManager,
                      std::shared_ptr<SourceQueryResult> liveSources) {
  if (!recordingManager) {
    throw ZqException(ZqErrorKind::InvalidInput, "RecordingApi::RegisterCommands got nullptr RecordingManager");
  }
  auto config =
      std::make_shared<const ManualRecordingCommandConfig>(std::move(recordingManager), std::move(liveSources));
  const Api::AccessLevel level = Api::AccessLevel::Extended;
  api.RegisterCommand("StartRecording", Api::ExternalApi::SyncHandler([config](const ZqKeyValueList& message) {
                        return config->Start(message);
                      }),
                      Api::CommandDocumentation{"Start recording", category, CommandSchema(), CommandSchema()}, level,
                      Api::CommandOptions{});
  api.RegisterCommand(
      "StopRecording",
      Api::ExternalApi::FullHandler([config](const ZqKeyValueList& message, Api::ExternalApi::ReplyFunction reply,
                                             Api::ExternalApi::ErrorFunction error) {
        config->Stop(message, std::move(reply), std::move(error));
      }),
      Api::CommandDocumentation{"Stop recording", category, CommandSchema(), CommandSchema()}, level,
      Api::CommandOptions{});
}

}  // namespace ManualRecordingApi
