#include <zqf/api/commands/ZqPlatformApi.h>

#include <zqf/api/framework/ExternalApi.h>
#include <zqf/api/framework/ExternalApiStreamSubscription.h>
#include <zqf/api/framework/ExternalApiStreamWriterInstance.h>
#include <zqf/handheld/ZqBatteryStatusSerialization.h>
#include <zqf/jsonschema/Shorthands.h>
#include <zqf/platform/ZqHardwareController.h>
#include <zqf/platform/ZqNetworkController.h>
#include <zqf/platform/ZqNetworkInterfaces.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/platform/ZqRecoveryInterfaceController.h>
#include <zqf/platform/ZqUnitController.h>
#include <zqf/value/ZqValue.h>

#include <arpa/inet.h>

#include <stdexcept>
#include <utility>

namespace Api::ZqPlatformApi {
namespace {

// {"properties": {key: {"type": type}}, "required": [key]}
ZqKeyValueList OneKeySchema(const char* key, const char* type) {
  return Json::Schema::Create(ZqKeyValueList(key, Json::TypeJson(type)), {key}, "");
}

CommandDocumentation Documentation(const char* description, const CommandCategory& category,
                                   ZqKeyValueList request = {}, ZqKeyValueList response = {}) {
  return CommandDocumentation{description, category, std::move(request), std::move(response)};
}

std::shared_ptr<ZqRecoveryInterfaceController> AvailableRecoveryInterface(const ZqPlatform& platform) {
  std::shared_ptr<ZqRecoveryInterfaceController> controller = platform.GetRecoveryInterfaceController();
  if (!controller || !controller->IsAvailable()) return nullptr;
  return controller;
}

std::shared_ptr<ZqRecoveryInterfaceController> RecoveryInterfaceOrThrow(const ZqPlatform& platform) {
  std::shared_ptr<ZqRecoveryInterfaceController> controller = AvailableRecoveryInterface(platform);
  if (!controller) throw std::runtime_error("This system does not have a recovery interface.");
  return controller;
}

std::string SystemConfigHost(const ZqPlatform& platform) {
  const std::string hostname = platform.GetHostname();
  const std::shared_ptr<ZqNetworkController> network = platform.GetNetworkController();
  if (!network) return hostname;
  std::shared_ptr<ZqNetworkInterface> chosen = network->GetWifiInterface();
  if (!chosen) chosen = network->GetWifi5GHzInterface();
  if (!chosen) chosen = network->GetEthernetInterface();
  if (!chosen) return hostname;
  const std::string name = chosen->GetInterfaceName();
  for (const ZqIpv4InterfaceAddress& entry : ZqNetworkInterfaces::ListIpv4Addresses()) {
    if (entry.address == 0 || entry.name != name) continue;
    return ZqIpv4Address{ntohl(entry.address)}.ToString();
  }
  return hostname;
}

}  // namespace

void RegisterCommands(CommandCategory category, ExternalApi& api, ZqPlatform* platform, std::string scheme) {
  if (platform == nullptr) throw std::invalid_argument("ZqPlatformApi::RegisterCommands: no platform");
  api.RegisterCommand("Reboot",
                      [platform](ZqKeyValueList) {
                        platform->RebootHostMachine();
                        return ZqKeyValueList();
                      },
                      Documentation("Reboot device. Note that this will close connection to the socket.", category),
                      AccessLevel::Admin, {});
  api.RegisterCommand(
      "ResetToFactoryDefaults",
      [platform](ZqKeyValueList) {
        platform->ResetToFactoryDefaults(true);
        return ZqKeyValueList();
      },
      Documentation("Reset to factory defaults (keeps network settings), and then reboots the device.", category),
      AccessLevel::Admin, {});
  api.RegisterCommand("ShutdownUnit",
                      [platform](ZqKeyValueList) {
                        platform->ShutdownHostMachine();
                        return ZqKeyValueList();
                      },
                      Documentation("Shutdown unit, a startup action is required to start the system again", category),
                      AccessLevel::Extended, {});
  api.RegisterCommand(
      "GetSystemConfigUrl",
      [platform, scheme](ZqKeyValueList) {
        return ZqKeyValueList("url", scheme + "//" + SystemConfigHost(*platform) + "/preferences");
      },
      Documentation("Get the URL for the system config web interface.", category, {}, OneKeySchema("url", "string")),
      AccessLevel::ReadOnly, {});
  if (AvailableRecoveryInterface(*platform)) {
    api.RegisterCommand(
        "GetRecoveryInterfaceEnabled",
        [platform](ZqKeyValueList) {
          return ZqKeyValueList("recoveryInterfaceEnabled", RecoveryInterfaceOrThrow(*platform)->IsEnabled());
        },
        Documentation("Get whether the recovery interface is enabled or not. Returns an error if the system does "
                      "not have a recovery interface.",
                      category, {}, OneKeySchema("recoveryInterfaceEnabled", "boolean")),
        AccessLevel::ReadOnly, {});
    api.RegisterCommand(
        "SetRecoveryInterfaceEnabled",
        [platform](ZqKeyValueList request) {
          const std::shared_ptr<ZqRecoveryInterfaceController> controller = RecoveryInterfaceOrThrow(*platform);
          const bool enabled = request.Get("enabled").Get<bool>();
          controller->SetEnabled(enabled);
          return ZqKeyValueList("message", std::string("Recovery interface ") + (enabled ? "enabled" : "disabled"));
        },
        Documentation("Set whether the recovery interface is enabled or not. Returns an error if the system does "
                      "not have a recovery interface.",
                      category, OneKeySchema("enabled", "boolean")),
        AccessLevel::Admin, {});
  }
  api.RegisterCommand("GetUnitHostname",
                      [platform](ZqKeyValueList) { return ZqKeyValueList("hostname", platform->GetHostname()); },
                      Documentation("Get hostname of unit", category, {}, OneKeySchema("hostname", "string")),
                      AccessLevel::Extended, {});
  api.RegisterCommand("GetShutdownCapability",
                      [](ZqKeyValueList) {
                        return ZqKeyValueList("shutdownCapability", ZqPlatform::GetInstance()->CanShutdownMachine());
                      },
                      Documentation("Check whether the machine can be shutdown", category, {},
                                    OneKeySchema("shutdownCapability", "boolean")),
                      AccessLevel::Extended, {});
}

void RegisterCommands(CommandCategory category, ExternalApi& api, std::shared_ptr<ZqUnitController> unit) {
  if (!unit) return;
  if (unit->SupportsRecordOnBoot()) {
    const ZqKeyValueList schema = OneKeySchema("enabled", "boolean");
    api.RegisterCommand("GetRecordOnBoot",
                        [unit](ZqKeyValueList) { return ZqKeyValueList("enabled", unit->GetRecordOnBootEnabled()); },
                        Documentation("Get whether the unit will start recording on boot", category, {}, schema),
                        AccessLevel::Extended, {});
    api.RegisterCommand("SetRecordOnBoot",
                        [unit](ZqKeyValueList request) {
                          unit->SetRecordOnBootEnabled(request.Get("enabled").Get<bool>());
                          return ZqKeyValueList("enabled", unit->GetRecordOnBootEnabled());
                        },
                        Documentation("Set whether the unit will start recording on boot", category, schema, schema),
                        AccessLevel::Extended, {});
    // The slot holds the writer and the controller weakly: the subscription owns the
    // connection, and a writer or controller that is gone ends the messages.
    const std::weak_ptr<ZqUnitController> weakUnit = unit;
    api.RegisterStream(
        "RecordOnBootChanged",
        [weakUnit](ZqKeyValueList, const std::shared_ptr<ExternalApiStreamWriterInstance>& writer) {
          const std::shared_ptr<ZqUnitController> controller = weakUnit.lock();
          if (!controller) throw std::runtime_error("The unit controller is gone");
          const std::weak_ptr<ExternalApiStreamWriterInstance> weakWriter = writer;
          ZqConnection connection = controller->ConnectToSettingsChanged([weakWriter, weakUnit] {
            const std::shared_ptr<ExternalApiStreamWriterInstance> live = weakWriter.lock();
            const std::shared_ptr<ZqUnitController> current = weakUnit.lock();
            if (!live || !current) return;
            live->SendStream(ZqKeyValueList("enabled", current->GetRecordOnBootEnabled()));
          });
          return std::make_shared<ExternalApiStreamSubscriptionWrapper>(ZqScopedConnection(std::move(connection)));
        },
        StreamDocumentation{"Monitor changes in recording on boot configuration", category, {}, schema},
        AccessLevel::Extended);
  }
  if (unit->SupportsRestrictedUserInterface()) {
    const ZqKeyValueList schema = OneKeySchema("enabled", "boolean");
    api.RegisterCommand("GetRestrictedUserInterface",
                        [unit](ZqKeyValueList) { return ZqKeyValueList("enabled", unit->IsUserInterfaceRestriced()); },
                        Documentation("Get whether the user interface is restricted or open", category, {}, schema),
                        AccessLevel::Extended, {});
    api.RegisterCommand("SetRestrictedUserInterface",
                        [unit](ZqKeyValueList request) {
                          unit->SetUserInterfaceRestricted(request.Get("enabled").Get<bool>());
                          return ZqKeyValueList("enabled", unit->IsUserInterfaceRestriced());
                        },
                        Documentation("Set whether the user interface is restricted or open", category, schema, schema),
                        AccessLevel::Extended, {});
  }
}

void RegisterCommands(CommandCategory category, ExternalApi& api,
                      std::shared_ptr<ZqHardwareController<Fendral>> hardware) {
  api.RegisterStream(
      "BatteryStatus",
      [hardware](ZqKeyValueList, const std::shared_ptr<ExternalApiStreamWriterInstance>& writer) {
        if (const std::optional<BatteryStatus> last = hardware->GetBatteryStatus()) {
          writer->SendStream(SerializeBatteryStatus(*last));
        }
        const std::weak_ptr<ExternalApiStreamWriterInstance> weakWriter = writer;
        ZqConnection connection = hardware->ConnectToBatteryStatusChanged([weakWriter](BatteryStatus status) {
          if (const std::shared_ptr<ExternalApiStreamWriterInstance> live = weakWriter.lock()) {
            live->SendStream(SerializeBatteryStatus(status));
          }
        });
        return std::make_shared<ExternalApiStreamSubscriptionWrapper>(ZqScopedConnection(std::move(connection)));
      },
      StreamDocumentation{"Subscribe to battery status changes", category, {}, GetBatteryStatusSchema()},
      AccessLevel::Extended);
}

}  // namespace Api::ZqPlatformApi
