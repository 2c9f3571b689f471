#pragma once

#include <zqf/platform/ZqTimeController.h>
#include <zqf/value/ZqKeyValueList.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Api {
class ExternalApiStreamSubscription;
class ExternalApiStreamWriterInstance;
}  // namespace Api

// Between the external API's time synchronisation settings {"strategy": "manual", "ntp" or
// "gps", "ntpServer" for "ntp"} and a time controller's settings map.
namespace TimeSyncSerializer {

// (controller value, API name), in this order; look-ups scan them in this order.
std::vector<std::pair<std::string, std::string>> GetTimeSyncStrategyMap();
// {"strategy"} and, for "ntp", {"ntpServer"}. Throws std::out_of_range for a missing key and
// std::runtime_error "Unknown mapping" for a strategy no pair names.
ZqKeyValueList MapToApiTimeSyncSettings(const std::map<std::string, std::string>& settings);
// Throws "Unknown mapping", "NTP server must be set when using NTP time synchronization
// strategy", and the key-value list's errors for a missing or mistyped "strategy". "ntpServer"
// is ignored for the other strategies.
std::map<std::string, std::string> MapToInternalTimeSyncSettings(const ZqKeyValueList& request);

}  // namespace TimeSyncSerializer

namespace TimeSyncGetStatusCommand {
// "good", "warning", "bad"; std::runtime_error "Unknown time status" for any other value.
std::string ConvertStatusToString(ZqTimeController::Status status);
}  // namespace TimeSyncGetStatusCommand

// The time synchronisation commands' work on a time controller, which may be empty: then Get
// and Set throw std::runtime_error "Time synchronization not available on current system" and
// subscriptions stay silent (inactive from the start). Never changed after construction; any
// thread.
class TimeSyncCommandConfig {
 public:
  explicit TimeSyncCommandConfig(std::shared_ptr<ZqTimeController> controller);

  // Replies with the controller's settings in API form.
  void Get(ZqKeyValueList request, std::function<void(ZqKeyValueList)> reply) const;
  // Applies the request and replies with the settings it applied (not read back). Every
  // failure is thrown before `reply` is called.
  void Set(ZqKeyValueList request, std::function<void(ZqKeyValueList)> reply) const;
  // A subscription that sends the controller's settings, read afresh, after every change;
  // nothing at its start.
  std::shared_ptr<Api::ExternalApiStreamSubscription> InitSubscription(
      const std::shared_ptr<Api::ExternalApiStreamWriterInstance>& writer) const;

  // No parameters: an empty list.
  ZqKeyValueList CmdConfig() const;
  // {"properties": {"strategy": {"type": "string", "enum": [the controller's strategies]},
  // "ntpServer": {"type": "string"[, "pattern": the controller's server pattern]}},
  // "required": ["strategy"]}. Throws "Unknown mapping" for a strategy the API does not name.
  ZqKeyValueList ResConfig() const;

 private:
  std::shared_ptr<ZqTimeController> controller_;
};
