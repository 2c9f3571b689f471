#pragma once

#include <zqf/api/framework/CommandCategory.h>

#include <memory>

class ZqNetworkController;

namespace Api {

class ExternalApi;

// The unit's network configuration on an external API, through NetworkSettingsCommandConfig:
//   "GetNetworkInterfaces" (10)             {"interfaces": [names]}
//   "GetNetworkSettings" (10, "interface")  the interface's settings (never an access point's
//                                           password)
//   "SetNetworkSettings" (20)               settings as GetNetworkSettings gives them (with the
//                                           password for an access point); answers, later and
//                                           from a pool thread, the settings read back
//   "GetDefaultStaticNetworkSettings" (100) the ethernet port's static settings of the factory
// and, only when the controller supports it at registration, "GetVPNServerPing" and
// "SetVPNServerPing" (100, {"enabled", "address"}, answering the values read back). The
// controller may be empty (the desktop): nothing is configurable then. A name already taken
// throws as ExternalApi::RegisterCommand does.
namespace NetworkConfigurationApi {

void RegisterCommands(CommandCategory category, ExternalApi& api, std::shared_ptr<ZqNetworkController> controller);

}  // namespace NetworkConfigurationApi
}  // namespace Api
