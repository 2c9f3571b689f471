#include <zqf/api/commands/TimeSyncCommandConfig.h>

#include <zqf/api/framework/ExternalApiStreamSubscription.h>
#include <zqf/api/framework/ExternalApiStreamWriterInstance.h>
#include <zqf/jsonschema/Shorthands.h>
#include <zqf/parameter/ZqParameterDescription.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <stdexcept>

namespace {

constexpr const char* kNotAvailable = "Time synchronization not available on current system";

const std::string& ApiName(const std::string& internal) {
  static const auto pairs = TimeSyncSerializer::GetTimeSyncStrategyMap();
  for (const auto& [value, name] : pairs) {
    if (value == internal) return name;
  }
  throw std::runtime_error("Unknown mapping");
}

const std::string& InternalValue(const std::string& apiName) {
  static const auto pairs = TimeSyncSerializer::GetTimeSyncStrategyMap();
  for (const auto& [value, name] : pairs) {
    if (name == apiName) return value;
  }
  throw std::runtime_error("Unknown mapping");
}

// The controller's value under the key; std::out_of_range "map::at:  key not found" without it.
const std::string& At(const std::map<std::string, std::string>& settings, const char* key) {
  const auto found = settings.find(key);
  if (found == settings.end()) throw std::out_of_range("map::at:  key not found");
  return found->second;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> TimeSyncSerializer::GetTimeSyncStrategyMap() {
  return {{ZqTimeControllerKeys::manualTimeSync, "manual"},
          {ZqTimeControllerKeys::ntpTimeSync, "ntp"},
          {ZqTimeControllerKeys::gpsTimeSync, "gps"}};
}

ZqKeyValueList TimeSyncSerializer::MapToApiTimeSyncSettings(const std::map<std::string, std::string>& settings) {
  const std::string& name = ApiName(At(settings, ZqTimeControllerKeys::strategy));
  ZqKeyValueList list("strategy", name);
  if (name == "ntp") list.Add({"ntpServer", At(settings, ZqTimeControllerKeys::ntpServer)});
  return list;
}

std::map<std::string, std::string> TimeSyncSerializer::MapToInternalTimeSyncSettings(const ZqKeyValueList& request) {
  const std::string& name = request.Get("strategy").GetString();
  std::map<std::string, std::string> settings{{ZqTimeControllerKeys::strategy, InternalValue(name)}};
  if (name == "ntp") {
    if (!request.HasKey("ntpServer")) {
      throw std::runtime_error("NTP server must be set when using NTP time synchronization strategy");
    }
    settings.emplace(ZqTimeControllerKeys::ntpServer, request.Get("ntpServer").GetString());
  }
  return settings;
}

std::string TimeSyncGetStatusCommand::ConvertStatusToString(ZqTimeController::Status status) {
  switch (status) {
    case ZqTimeController::Status::Good:
      return "good";
    case ZqTimeController::Status::Warning:
      return "warning";
    case ZqTimeController::Status::Bad:
      return "bad";
  }
  throw std::runtime_error("Unknown time status");
}

TimeSyncCommandConfig::TimeSyncCommandConfig(std::shared_ptr<ZqTimeController> controller)
    : controller_(std::move(controller)) {}

void TimeSyncCommandConfig::Get(ZqKeyValueList, std::function<void(ZqKeyValueList)> reply) const {
  if (!controller_) throw std::runtime_error(kNotAvailable);
  reply(TimeSyncSerializer::MapToApiTimeSyncSettings(controller_->GetSynchronizationSettings()));
}

void TimeSyncCommandConfig::Set(ZqKeyValueList request, std::function<void(ZqKeyValueList)> reply) const {
  if (!controller_) throw std::runtime_error(kNotAvailable);
  const std::map<std::string, std::string> settings = TimeSyncSerializer::MapToInternalTimeSyncSettings(request);
  controller_->SetSynchronizationSettings(settings);
  reply(TimeSyncSerializer::MapToApiTimeSyncSettings(settings));
}

std::shared_ptr<Api::ExternalApiStreamSubscription> TimeSyncCommandConfig::InitSubscription(
    const std::shared_ptr<Api::ExternalApiStreamWriterInstance>& writer) const {
  if (!controller_) return std::make_shared<Api::ExternalApiStreamSubscriptionWrapper>(ZqScopedConnection());
  // The slot holds the writer weakly: once the subscription's writer is gone it sends nothing.
  const std::weak_ptr<Api::ExternalApiStreamWriterInstance> weakWriter = writer;
  const std::weak_ptr<ZqTimeController> weakController = controller_;
  ZqConnection connection = controller_->ConnectToSynchronizationSettingsChanged([weakWriter, weakController] {
    const std::shared_ptr<Api::ExternalApiStreamWriterInstance> live = weakWriter.lock();
    const std::shared_ptr<ZqTimeController> controller = weakController.lock();
    if (!live || !controller) return;
    live->SendStream(TimeSyncSerializer::MapToApiTimeSyncSettings(controller->GetSynchronizationSettings()));
  });
  return std::make_shared<Api::ExternalApiStreamSubscriptionWrapper>(ZqScopedConnection(std::move(connection)));
}

ZqKeyValueList TimeSyncCommandConfig::CmdConfig() const { return ZqKeyValueList(); }

ZqKeyValueList TimeSyncCommandConfig::ResConfig() const {
  ZqValueList names;
  std::string pattern;
  if (controller_) {
    for (const auto& description : controller_->GetParameterDescriptions()) {
      if (!description || description->GetName() != ZqTimeControllerKeys::strategy) continue;
      for (const auto& [value, subParameters] : description->GetSubParameterMap()) {
        const std::string& name = ApiName(value);
        names.Add(name);
        if (name == "ntp" && !subParameters.empty() && subParameters.front() &&
            subParameters.front()->GetName() == ZqTimeControllerKeys::ntpServer) {
          // A description by pattern lists "regex" only when the pattern is not empty; one by
          // valid values has none to give.
          const ZqKeyValueList server = subParameters.front()->AsList();
          if (server.HasKey("regex") || server.HasKey("validValues")) pattern = server.Get("regex").GetString();
        }
      }
      break;
    }
  }
  ZqKeyValueList server("type", "string");
  if (!pattern.empty()) server.Add({"pattern", pattern});
  return Json::Schema::Create(
      ZqKeyValueList{{"strategy", ZqKeyValueList{{"type", "string"}, {"enum", names}}}, {"ntpServer", server}},
      {"strategy"}, "");
}
