#pragma once

#include <zqf/api/framework/CommandCategory.h>

#include <zqf/value/ZqKeyValueList.h>

#include <memory>
#include <vector>

class ZqServer;
class ZqServerDiscovery;

namespace Api {

class ExternalApi;

namespace WduDiscoveryApi {

// Registers at the extended access level the stream "WduDiscovery" (the remote servers the
// discovery knows, at once and on every change) and, with relays enabled, the commands
// "WduRelayCreate" and "WduRelayDestroy" of the unit's relays to a server's API ports. A relay
// leads only to the "address" of a server the stream lists, never to the unit itself, and serves
// only the client whose API this is (ExternalApi::GetClientAddress, an IPv4 address; a client
// without one gets no relay); "WduRelayDestroy" ends that client's own relay. Only a weak
// reference to the discovery is kept. Throws the API's error for a name registered twice.
void RegisterCommands(CommandCategory category, ExternalApi& api, std::shared_ptr<ZqServerDiscovery> discovery,
                      bool relaysEnabled);

// {"servers": [{"protocol", "name", "platform", "address"} of each remote server, in order]}.
// Throws std::runtime_error "Discovered server or its description is invalid" for a remote
// server without a device description.
ZqKeyValueList ServersMessage(const std::vector<std::shared_ptr<ZqServer>>& servers);

}  // namespace WduDiscoveryApi
}  // namespace Api
