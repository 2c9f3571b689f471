#include <modules/diagnostics/WduDiscoveryApi.h>

#include <modules/diagnostics/TrunnelProxy.h>

#include <core/serverclient/facade/ZqServerDiscovery.h>

#include <zqf/api/framework/ExternalApi.h>
#include <zqf/api/framework/ExternalApiStreamWriterInstance.h>
#include <zqf/jsonschema/Builder.h>
#include <zqf/log/ZqLog.h>
#include <zqf/value/ZqValue.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace Api {
namespace {

using Writer = std::shared_ptr<ExternalApiStreamWriterInstance>;
using Root = Json::Schema::RootSchema<Json::Schema::Object>;

constexpr uint16_t kApiV1Port = 8082;
constexpr uint16_t kApiV2Port = 8081;

Root NewRoot() { return Root("http://json-schema.org/schema#", ""); }

// Follows the discovery's changes while the subscriber's writer lives.
class ExternalApiServerDiscoverySubscription final : public ExternalApiStreamSubscription {
 public:
  explicit ExternalApiServerDiscoverySubscription(ZqScopedConnection connection) : mConnection(std::move(connection)) {}
  bool IsActive() const override { return mConnection.Connected(); }

 private:
  ZqScopedConnection mConnection;
};

std::shared_ptr<ExternalApiStreamSubscription> DiscoveryStream(const std::weak_ptr<ZqServerDiscovery>& weakDiscovery,
                                                               const Writer& writer) {
  const std::shared_ptr<ZqServerDiscovery> discovery = weakDiscovery.lock();
  if (!discovery) throw std::runtime_error("Failed to acquire server discovery session");
  const std::weak_ptr<ExternalApiStreamWriterInstance> weakWriter = writer;
  ZqServerDiscovery::ServersChangedSignal::slot_type slot([weakWriter](const ZqServerDiscovery::ServerList& servers) {
    const Writer current = weakWriter.lock();
    if (!current) return;
    try {
      current->SendStream(WduDiscoveryApi::ServersMessage(servers));
    } catch (const std::exception& error) {
      ZqPrintWarning("WduDiscovery: the changed server list was not sent: %s", error.what());
    }
  });
  slot.track_foreign(weakWriter);
  auto subscription = std::make_shared<ExternalApiServerDiscoverySubscription>(
      ZqScopedConnection(discovery->ConnectToServersChanged(slot)));
  writer->SendStream(WduDiscoveryApi::ServersMessage(discovery->GetCurrentServers()));
  return subscription;
}

// Whether the address is that of a remote recording server the discovery lists.
bool IsDiscoveredServer(const std::weak_ptr<ZqServerDiscovery>& weakDiscovery, const std::string& address) {
  const std::shared_ptr<ZqServerDiscovery> discovery = weakDiscovery.lock();
  if (!discovery) throw std::runtime_error("Failed to acquire server discovery session");
  for (const std::shared_ptr<ZqServer>& server : discovery->GetCurrentServers()) {
    if (server && !server->IsLocal() && server->GetIpv4Address() == address) return true;
  }
  return false;
}

ZqKeyValueList ServersSchema() {
  Root root = NewRoot();
  auto& server = root.AddArrayProperty("servers", true).AddItem<Json::Schema::Object>();
  for (const char* key : {"protocol", "name", "platform", "address"}) server.AddStringProperty(key, true);
  return root.ToKeyValueList();
}

ZqKeyValueList AddressSchema() {
  Root root = NewRoot();
  root.AddStringProperty("address", true);
  return root.ToKeyValueList();
}

}  // namespace

namespace WduDiscoveryApi {

ZqKeyValueList ServersMessage(const ZqServerDiscovery::ServerList& servers) {
  ZqValueList list;
  for (const std::shared_ptr<ZqServer>& server : servers) {
    if (!server || server->IsLocal()) continue;
    const std::shared_ptr<ZqServerDeviceDescription> description = server->GetDescription();
    if (!description) throw std::runtime_error("Discovered server or its description is invalid");
    list.push_back(ZqValue(ZqKeyValueList{{"protocol", server->GetProtocol()},
                                          {"name", server->GetName()},
                                          {"platform", description->serverHardware},
                                          {"address", server->GetIpv4Address()}}));
  }
  return ZqKeyValueList{{"servers", ZqValue(std::move(list))}};
}

void RegisterCommands(CommandCategory category, ExternalApi& api, std::shared_ptr<ZqServerDiscovery> discovery,
                      bool relaysEnabled) {
  const AccessLevel level = AccessLevel::Extended;
  const std::weak_ptr<ZqServerDiscovery> weak = discovery;
  api.RegisterStream(
      "WduDiscovery", [weak](ZqKeyValueList, const Writer& writer) { return DiscoveryStream(weak, writer); },
      StreamDocumentation{"Update server discoveries", category, ZqKeyValueList(), ServersSchema()}, level);
  if (!relaysEnabled) return;

  Root ports = NewRoot();
  ports.AddNumberProperty("apiv1Port", true);
  ports.AddNumberProperty("apiv2Port", true);
  // A relay serves the client whose API this is, and only it.
  const std::string client = api.GetClientAddress();
  api.RegisterCommand("WduRelayCreate", ExternalApi::SyncHandler([weak, client](ZqKeyValueList request) {
                        const std::string address = request.Get("address").GetString();
                        TrunnelRelayTable::CheckHost(address, TrunnelRelayTable::OwnAddresses());
                        if (!IsDiscoveredServer(weak, address)) {
                          throw std::runtime_error(
                              "A relay leads only to a recording server this unit has discovered (an "
                              "\"address\" that \"WduDiscovery\" lists)");
                        }
                        const auto [first, second] = TrunnelProxy::SetupRelay(address, client, kApiV1Port, kApiV2Port);
                        return ZqKeyValueList{{"apiv1Port", static_cast<long long>(first)},
                                              {"apiv2Port", static_cast<long long>(second)}};
                      }),
                      CommandDocumentation{"Make a relay to a locally-resolvable address", category, AddressSchema(),
                                           ports.ToKeyValueList()},
                      level, CommandOptions{});

  Root destroyed = NewRoot();
  destroyed.AddBooleanProperty("destroyed", true);
  api.RegisterCommand(
      "WduRelayDestroy", ExternalApi::SyncHandler([client](ZqKeyValueList request) {
        return ZqKeyValueList{{"destroyed", TrunnelProxy::TeardownRelay(request.Get("address").GetString(), client)}};
      }),
      CommandDocumentation{"Destroy a running relay", category, AddressSchema(), destroyed.ToKeyValueList()}, level,
      CommandOptions{});
}

}  // namespace WduDiscoveryApi
}  // namespace Api
