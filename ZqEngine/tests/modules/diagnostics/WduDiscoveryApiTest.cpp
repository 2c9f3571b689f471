// The discovery commands: their registration, the server list and the stream on a discovery.
#include <modules/diagnostics/WduDiscoveryApi.h>

#include <core/serverclient/connection/ZqServerDeviceDescription.h>
#include <core/serverclient/facade/ZqServer.h>
#include <core/serverclient/facade/ZqServerDiscovery.h>

#include <zqf/api/framework/ExternalApi.h>

#include "api/framework/ApiMessageRecorder.h"
#include "support/ZqErrorText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

// A server of which only the name, the locality and the presence of a description vary. The rest
// is constant, so the expected JSON can be written out in full.
class FakeServer final : public ZqServer {
 public:
  FakeServer(std::string name, bool local, bool described) : mName(std::move(name)), mLocal(local) {
    // Left null otherwise, which is how a test gets a server that the list must refuse.
    if (described)
      mDescription = std::make_shared<ZqServerDeviceDescription>(ZqServerDeviceDescription{"d", "1", "Rack-7"});
  }
  int GetType() const override { return 0; }
  std::shared_ptr<ZqServerDeviceDescription> GetDescription() const override { return mDescription; }
  std::string GetProtocol() const override { return "ws"; }
  std::string GetName() const override { return mName; }
  // Taken from the block reserved for documentation, so it belongs to no real host.
  std::string GetIpv4Address() const override { return "192.0.2.4"; }
  ProductInfo GetProductInfo() const override { return {}; }
  bool IsLocal() const override { return mLocal; }
  bool IsReady() const override { return true; }
  // This and the two file functions below are empty because the interface demands them; the
  // callback is not called and the others return null.
  void DeleteFile(const std::string&, std::function<void(const ZqKeyValueList&)>) override {}
  std::shared_ptr<ZqFileDownload> DownloadFile(const std::string&, const std::string&) override { return nullptr; }
  std::shared_ptr<ZqFileHash> HashFile(const std::string&) override { return nullptr; }

 private:
  std::string mName;
  bool mLocal;
  std::shared_ptr<ZqServerDeviceDescription> mDescription;
};

// The recorder is built on the API, so the API has to be declared first; it is then also destroyed
// last.
struct Client {
  Api::ExternalApi api{Api::AccessLevel::Extended, "External API", "", "stream", 8};
  apitest::ApiMessageRecorder recorder{api};
};

// Registers twice, without and with relays. The stream must be there both times, the two relay
// commands only the second time.
TEST(WduDiscoveryApiTest, TheStreamAlwaysAndTheRelayCommandsOnlyWhenEnabledAtTheExtendedLevel) {
  for (const bool relays : {false, true}) {
    SCOPED_TRACE(relays);
    Client client;
    // Registering works without a discovery; it is needed only when a relay is created or the
    // stream is subscribed to.
    Api::WduDiscoveryApi::RegisterCommands(Api::CommandCategory("Discovery"), client.api, nullptr, relays);
    EXPECT_EQ(client.api.GetStreamDocumentation("WduDiscovery").description, "Update server discoveries");
    EXPECT_EQ(client.api.GetCommandAccessLevel("WduDiscovery"), Api::AccessLevel::Extended);
    const std::vector<std::string> commands = client.api.GetCommandList();
    const bool create = std::find(commands.begin(), commands.end(), "WduRelayCreate") != commands.end();
    const bool destroy = std::find(commands.begin(), commands.end(), "WduRelayDestroy") != commands.end();
    EXPECT_EQ(create, relays);
    EXPECT_EQ(destroy, relays);
    // What follows asks about the relay commands, which do not exist in the first pass.
    if (!relays) continue;
    EXPECT_EQ(client.api.GetCommandDocumentation("WduRelayCreate").description,
              "Make a relay to a locally-resolvable address");
    EXPECT_EQ(client.api.GetCommandDocumentation("WduRelayDestroy").description, "Destroy a running relay");
    EXPECT_EQ(client.api.GetCommandAccessLevel("WduRelayCreate"), Api::AccessLevel::Extended);
    EXPECT_EQ(client.api.GetCommandAccessLevel("WduRelayDestroy"), Api::AccessLevel::Extended);
    // Nothing was relayed: destroying answers false.
    const ZqKeyValueList reply =
        client.recorder.Run(ZqKeyValueList{{"command", "WduRelayDestroy"}, {"id", 1}, {"address", "192.0.2.9"}});
    // An address without a relay is an ordinary answer, not an error.
    EXPECT_EQ(apitest::JsonText(reply.Get("data")), R"({"destroyed":false})");
  }
}

// Refused before anything starts: the unit itself, a host the discovery has not listed, a name,
// no discovery; and a client without an IPv4 address. The relays that succeed are driven from
// outside, against the host program (TrunnelProxyTest).
TEST(WduDiscoveryApiTest, ARelayLeadsOnlyToADiscoveredServerAndServesAnIpv4Client) {
  // No server is put into this discovery, so an address that gets as far as the lookup counts as
  // undiscovered.
  auto discovery = std::make_shared<ZqServerDiscovery>();
  // The API puts the command's name before the text of the failure, so it is part of each expected
  // error.
  const std::string prefix = "Error running command WduRelayCreate: ";
  const std::string itself =
      "A relay never leads to this unit itself (loopback or one of its addresses), nor to a multicast or broadcast "
      "address";
  const std::string undiscovered =
      "A relay leads only to a recording server this unit has discovered (an \"address\" that \"WduDiscovery\" "
      "lists)";
  // An empty `client` stands for a client without an IPv4 address, and `withDiscovery` false
  // registers the commands with a null discovery.
  struct Case {
    std::string client;
    bool withDiscovery;
    std::string address;
    std::string error;
  };
  // Two loopback addresses show that the refusal covers more than the usual one. A host name is
  // refused for its form, even one that would resolve to this unit. In the last two cases the
  // client has no address, yet the error is about the target, so the target is judged first.
  const std::vector<Case> cases = {
      {"192.0.2.20", true, "127.0.0.1", itself},
      {"192.0.2.20", true, "127.0.0.53", itself},
      {"192.0.2.20", true, "192.0.2.9", undiscovered},
      {"192.0.2.20", true, "169.254.77.10", undiscovered},
      {"192.0.2.20", true, "localhost", "A relay leads to an IPv4 address in dotted form only"},
      {"192.0.2.20", false, "192.0.2.9", "Failed to acquire server discovery session"},
      {"", true, "127.0.0.1", itself},
      {"", true, "192.0.2.9", undiscovered},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.client + " " + c.address);
    Client client;
    // Each case has its own client, so neither an address nor a registered command carries over to
    // the next.
    client.api.SetClientAddress(c.client);
    Api::WduDiscoveryApi::RegisterCommands(Api::CommandCategory("Discovery"), client.api,
                                           c.withDiscovery ? discovery : nullptr, true);
    const ZqKeyValueList reply =
        client.recorder.Run(ZqKeyValueList{{"command", "WduRelayCreate"}, {"id", 1}, {"address", c.address}});
    EXPECT_EQ(reply.Get("error").GetString(), prefix + c.error);
  }
}

// Local and null entries are left out, while a remote server without a description makes the whole
// list fail.
TEST(WduDiscoveryApiTest, TheListHoldsTheRemoteServersInOrderAndRefusesOneWithoutDescription) {
  // "b" stands before "a" to show that the order is kept and not sorted. The local server has no
  // description and still causes no error, so it is passed over before descriptions are checked.
  const std::vector<std::shared_ptr<ZqServer>> servers{std::make_shared<FakeServer>("Local disk", true, false),
                                                       std::make_shared<FakeServer>("b", false, true), nullptr,
                                                       std::make_shared<FakeServer>("a", false, true)};
  EXPECT_EQ(apitest::JsonText(Api::WduDiscoveryApi::ServersMessage(servers)),
            R"({"servers":[{"protocol":"ws","name":"b","platform":"Rack-7","address":"192.0.2.4"},)"
            R"({"protocol":"ws","name":"a","platform":"Rack-7","address":"192.0.2.4"}]})");
  // With nothing to list, the message still has its "servers" key with an empty array, so a
  // subscriber can read each message the same way.
  EXPECT_EQ(apitest::JsonText(Api::WduDiscoveryApi::ServersMessage({})), R"({"servers":[]})");
  // The same undescribed server as above but remote, which turns it from skipped into an error.
  EXPECT_EQ(
      ZqThrownText([] { Api::WduDiscoveryApi::ServersMessage({std::make_shared<FakeServer>("x", false, false)}); }),
      "runtime_error: Discovered server or its description is invalid");
}

// Follows one subscription from its first message through a change, then lets the discovery go and
// subscribes again.
TEST(WduDiscoveryApiTest, ASubscriberGetsTheListAtOnceAndOnEveryChangeUntilTheDiscoveryGoes) {
  auto discovery = std::make_shared<ZqServerDiscovery>();
  Client client;
  Api::WduDiscoveryApi::RegisterCommands(Api::CommandCategory("Discovery"), client.api, discovery, false);
  // Subscribing alone brings the first message; no change has been signalled yet.
  client.api.InitSubscription("WduDiscovery", std::string("servers"), ZqKeyValueList());
  ASSERT_TRUE(client.recorder.WaitForCount(1));
  // The signal by itself causes a message, even though the list is as empty as before.
  discovery->EmitServersChanged();
  ASSERT_TRUE(client.recorder.WaitForCount(2));
  for (const ZqKeyValueList& message : client.recorder.Messages()) {
    EXPECT_EQ(apitest::JsonText(message.Get("data")), R"({"servers":[]})");
  }
  // The command set keeps no share of the discovery.
  const std::weak_ptr<ZqServerDiscovery> weak = discovery;
  // The test gives up its share while the command set and the first subscription still exist. If
  // either held one, the weak pointer would not expire.
  discovery.reset();
  EXPECT_TRUE(weak.expired());
  // A new subscription now fails with an error and does not get an empty list, which would look
  // like a network without servers.
  EXPECT_EQ(ZqThrownText([&] { client.api.InitSubscription("WduDiscovery", std::string("again"), ZqKeyValueList()); }),
            "runtime_error: Error initializing stream WduDiscovery: Failed to acquire server discovery session");
}

}  // namespace
