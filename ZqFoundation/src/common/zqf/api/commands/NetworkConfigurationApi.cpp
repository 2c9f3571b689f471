#include <zqf/api/commands/NetworkConfigurationApi.h>

#include <zqf/api/commands/NetworkSettingsCommandConfig.h>
#include <zqf/api/framework/ExternalApi.h>
#include <zqf/jsonschema/Shorthands.h>
#include <zqf/platform/ZqNetworkController.h>
#include <zqf/value/ZqValue.h>

#include <utility>

namespace Api::NetworkConfigurationApi {

void RegisterCommands(CommandCategory category, ExternalApi& api, std::shared_ptr<ZqNetworkController> controller) {
  const auto config = std::make_shared<const NetworkSettingsCommandConfig>(controller);
  const ZqKeyValueList settingsSchema = NetworkSettingsCommandConfig::GetResponseSchema();
  api.RegisterCommand("GetNetworkInterfaces", [config](ZqKeyValueList) { return config->GetInterfaces(); },
                      CommandDocumentation{"Get configurable network interfaces",
                                           category,
                                           {},
                                           NetworkSettingsCommandConfig::GetInterfacesResponseSchema()},
                      AccessLevel::ReadOnly, {});
  api.RegisterCommand("GetNetworkSettings", [config](ZqKeyValueList request) { return config->Get(request); },
                      CommandDocumentation{"Get network settings", category,
                                           NetworkSettingsCommandConfig::GetRequestSchema(), settingsSchema},
                      AccessLevel::ReadOnly, {});
  api.RegisterCommand(
      "SetNetworkSettings",
      [config](ZqKeyValueList request, ExternalApi::ReplyFunction reply, ExternalApi::ErrorFunction error) {
        config->Set(request, std::move(reply), std::move(error));
      },
      CommandDocumentation{"Set network settings. Note that valid settings depend on the target platform (see JSON "
                           "schema configuration enumeration).",
                           category, settingsSchema, settingsSchema},
      AccessLevel::Admin, {});
  api.RegisterCommand("GetDefaultStaticNetworkSettings",
                      [config](ZqKeyValueList) { return config->GetDefaultStaticNetworkConfig(); },
                      CommandDocumentation{"Get default static network settings", category, {}, settingsSchema},
                      AccessLevel::Extended, {});
  if (!controller || !controller->SupportsVpnServerPing()) return;
  const ZqKeyValueList pingSchema = Json::Schema::Create(
      ZqKeyValueList{{"enabled", Json::TypeJson("boolean")}, {"address", Json::TypeJson("string")}},
      {"enabled", "address"}, "");
  auto readPing = [controller] {
    const auto [enabled, address] = controller->GetVpnServerPing();
    return ZqKeyValueList{{"enabled", enabled}, {"address", address}};
  };
  api.RegisterCommand(
      "GetVPNServerPing", [readPing](ZqKeyValueList) { return readPing(); },
      CommandDocumentation{"Check whether the unit has vpn server ping enabled and the IPv4 address of the server",
                           category,
                           {},
                           pingSchema},
      AccessLevel::Extended, {});
  api.RegisterCommand(
      "SetVPNServerPing",
      [controller, readPing](ZqKeyValueList request) {
        controller->SetVpnServerPing(request.Get("enabled").Get<bool>(), request.Get("address").GetString());
        return readPing();
      },
      CommandDocumentation{"Set whether the unit has vpn server ping enabled and the IPv4 address of the server",
                           category,
                           pingSchema,
                           {}},
      AccessLevel::Extended, {});
}

}  // namespace Api::NetworkConfigurationApi
