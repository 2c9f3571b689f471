#include <zqf/api/commands/TimeSyncApi.h>

#include <zqf/api/commands/TimeSyncCommandConfig.h>
#include <zqf/api/framework/ExternalApi.h>
#include <zqf/jsonschema/Shorthands.h>
#include <zqf/time/ZqTimestamp.h>
#include <zqf/value/ZqValue.h>

#include <stdexcept>
#include <utility>

namespace Api::TimeSyncApi {

void RegisterCommands(CommandCategory category, ExternalApi& api, std::shared_ptr<ZqTimeController> controller) {
  const auto config = std::make_shared<const TimeSyncCommandConfig>(controller);
  // Built before any registration, so that a strategy the API cannot name registers nothing.
  const ZqKeyValueList settingsSchema = config->ResConfig();
  api.RegisterCommand(
      "GetTimeSyncSettings",
      [config](ZqKeyValueList request, ExternalApi::ReplyFunction reply) {
        config->Get(std::move(request), std::move(reply));
      },
      CommandDocumentation{"Get time synchronization method", category, config->CmdConfig(), settingsSchema},
      AccessLevel::ReadOnly, {});
  api.RegisterCommand(
      "SetTimeSyncSettings",
      [config](ZqKeyValueList request, ExternalApi::ReplyFunction reply) {
        config->Set(std::move(request), std::move(reply));
      },
      CommandDocumentation{
          "Set time synchronization method. When using ntp time synchronization, ntpServer is a required field.",
          category, config->ResConfig(), config->ResConfig()},
      AccessLevel::Admin, {});
  api.RegisterStream(
      "OnTimeSyncSettings",
      [config](ZqKeyValueList, const std::shared_ptr<ExternalApiStreamWriterInstance>& writer) {
        return config->InitSubscription(writer);
      },
      StreamDocumentation{"Signals on changes in time synchronization method settings", category, config->CmdConfig(),
                          config->ResConfig()},
      AccessLevel::Extended);
  api.RegisterCommand(
      "GetTimeSyncStatus",
      [controller](ZqKeyValueList) {
        if (!controller) throw std::runtime_error("Time synchronization not available on current system");
        const ZqTimeController::SynchronizationStatus status = controller->GetSynchronizationStatus();
        return ZqKeyValueList{{"status", TimeSyncGetStatusCommand::ConvertStatusToString(status.status)},
                              {"statusDescription", status.description}};
      },
      CommandDocumentation{"Get time synchronization status",
                           category,
                           {},
                           Json::Schema::Create(ZqKeyValueList{{"status", Json::TypeJson("string")},
                                                               {"statusDescription", Json::TypeJson("string")}},
                                                {"status", "statusDescription"}, "")},
      AccessLevel::Extended, {});
  api.RegisterCommand(
      "GetCurrentTime", [](ZqKeyValueList) { return ZqKeyValueList("time", ZqTimestamp::Now()); },
      CommandDocumentation{"Get current time",
                           category,
                           {},
                           Json::Schema::Create(ZqKeyValueList("time", Json::TypeJson("string")), {"time"}, "")},
      AccessLevel::Extended, {});
}

}  // namespace Api::TimeSyncApi
