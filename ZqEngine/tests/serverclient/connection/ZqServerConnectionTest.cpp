/*
 * Runs real server connections against a Python child process that plays the recording server,
 * inside a private network namespace because its ports are fixed. Both ends are observed: the
 * client's callbacks land in client.events, and the server reports what it received as event
 * lines. A networked test starts the server, builds a client, connects, and waits for "ready" or
 * "error" before it goes on, since answers arrive asynchronously. The last two tests need no
 * server process: they build a connection from a service record and check what it tells without
 * connecting.
 */
#include <core/engine/ZqEngine.h>
#include <core/serverclient/connection/ZqServerClientSettings.h>
#include <core/serverclient/connection/ZqServerConnection.h>

#include <zqf/network/wsclient/ZqAsioWebsocketClientManager.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include <engine/TestMainModule.h>
#include <support/ZqLogCapture.h>
#include <support/ZqPrivateNetwork.h>
#include <support/ZqTestHttpsServers.h>
#include <support/ZqTestTempFolder.h>
#include <support/ZqWaitUntil.h>

#include "platform/ZqHostNamePlatform.h"
#include "serverclient/connection/ZqFakeRecordingServer.h"
#include "serverclient/connection/ZqServerTestSupport.h"
#include "serverclient/connection/ZqTestServerRecords.h"
#include "support/ZqTestTools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Websocket::ZqAsioWebsocketClientManager;

// Adds a TLS variant to the common server fixture, for the two tests that differ in which
// certificate they put into the trusted-servers folder.
class ServerConnectionTest : public ZqServerTest {
 protected:
  // A "wss://" server whose certificate comes from an authority nobody trusts ("untrusted-ca").
  std::unique_ptr<ZqFakeRecordingServer> StartUntrustedTls(const zqtest::TestCertificates& certificates) {
    ZqFakeRecordingServer::Options options;
    options.certificate = certificates.Certificate("untrusted");
    options.key = certificates.Key("untrusted");
    return Start(options, "tls");
  }
};

// Builds the expected text of a frame: Frame("4", "m.c", "{}") gives "4:m.c:{}".
std::string Frame(const std::string& id, const std::string& name, const std::string& body) {
  return id + ":" + name + ":" + body;
}

TEST_F(ServerConnectionTest, HandshakeFillsTheStateAndAnswersRouteToTheirCallbacks) {
  InPrivateNetwork([&] {
    auto server = Start({}, "server");
    Client client(ZqTestManualServerRecord("127.0.0.1"));
    auto& connection = client.connection;
    auto& events = client.events;
    // Subscribed before the first connect, and expected to survive both the handshake and the
    // reconnect further down.
    const auto news = connection->Subscribe("test.news", events.IndexAdder("news"));
    EXPECT_FALSE(connection->IsReady());
    // No description has arrived yet, and the record's address is not used as a substitute name.
    EXPECT_EQ(connection->GetCommonName(), "");

    // Connect returns before the handshake is over, so the test has to wait for the event before
    // it reads the session's values.
    client.Connect();
    ASSERT_TRUE(events.WaitFor("ready"));
    EXPECT_TRUE(connection->IsReady());
    EXPECT_TRUE(connection->IsRunning());
    EXPECT_EQ(server->WaitFor("OPEN"), "OPEN /com.brellix.webinterface.WebInterfaceModule");
    // The handshake uses ids 1 to 5: the session first, 2 and 3 for the download probes, 4 and 5
    // for the server's description and relay modes. The waits below ask in another order, which
    // works because lines that do not match are kept for later waits.
    EXPECT_EQ(server->WaitForCommand("com.brellix.webinterface.WebInterfaceModule.StartSession"),
              Frame("1", "com.brellix.webinterface.WebInterfaceModule.StartSession",
                    "{\"browser\":\"Zq Client\",\"browserVersion\":\"" +
                        ZqEngine::GetMainModule().GetProductVersion().ToString(ZqVersion::Full) +
                        "\",\"userAgent\":\"Zq Client/" +
                        ZqEngine::GetMainModule().GetProductVersion().ToString(ZqVersion::Full) + "\"}"));
    EXPECT_EQ(server->WaitForCommand("com.brellix.StorageDiscovery.GetCurrentServer"),
              Frame("4", "com.brellix.StorageDiscovery.GetCurrentServer", "{}"));
    EXPECT_EQ(server->WaitForCommand("com.brellix.server.passthrough.ServerStreamsProvider.GetSupportedModes"),
              Frame("5", "com.brellix.server.passthrough.ServerStreamsProvider.GetSupportedModes", "{}"));
    EXPECT_EQ(server->WaitForCommand("com.brellix.webinterface.WebInterfaceModule.SupportsFileDownloadServlet"),
              Frame("2", "com.brellix.webinterface.WebInterfaceModule.SupportsFileDownloadServlet", "{}"));
    EXPECT_EQ(server->WaitForCommand("com.brellix.webinterface.WebInterfaceModule.SupportsContdFileDownloadServlet"),
              Frame("3", "com.brellix.webinterface.WebInterfaceModule.SupportsContdFileDownloadServlet", "{}"));

    EXPECT_EQ(connection->GetSessionId(), "session-1");
    EXPECT_EQ(connection->GetProductName(), "Fake Recorder");
    EXPECT_EQ(connection->GetProductVersion(), "2.4.0-test");
    EXPECT_TRUE(connection->SupportsLiveRelay());
    EXPECT_TRUE(connection->SupportsFileRelay());
    EXPECT_FALSE(connection->SupportsMultiRelay());
    EXPECT_TRUE(connection->SupportsFileDownloadViaWebSocket());
    EXPECT_FALSE(connection->SupportsContinuedFileDownloadViaWebSocket());
    EXPECT_EQ(*connection->GetDescription(), (ZqServerDeviceDescription{"Fake Recorder", "2.4.0", "Fake Box"}));
    EXPECT_EQ(connection->GetPlatformName(), "Fake Box");
    EXPECT_EQ(connection->GetCommonName(), "Fake Recorder");
    EXPECT_EQ(connection->GetIpv4Address(), "127.0.0.1");
    // A callback added once ready is called at once.
    const auto late = connection->AddReadyCallback(events.Adder("late ready"));
    EXPECT_EQ(events.Count("late ready"), 1u);

    // Capturing starts after the handshake, so the exact counts below cover only what the
    // following commands cause.
    ZqLogCapture log;
    // Three commands go out without waiting in between; their answers must reach the right
    // callback by id, not by the order in which the test asks. A refused command still gets its
    // callback, with the error as the body.
    connection->SendWebSocketCommand("test", "echo", ZqKeyValueList{ZqKeyValuePair("word", ZqValue("hi"))},
                                     events.BodyAdder("echo"));
    connection->SendWebSocketCommand("test", "fail", {}, events.BodyAdder("fail"));
    connection->SendWebSocketCommand(
        "test", "publish",
        ZqKeyValueList{ZqKeyValuePair("name", ZqValue("test.news")), ZqKeyValuePair("count", ZqValue(2))},
        events.BodyAdder("publish"));
    EXPECT_EQ(events.WaitForPrefix("echo"), "echo {\"echo\":{\"word\":\"hi\"}}");
    EXPECT_EQ(events.WaitForPrefix("fail"), "fail {\"error\":\"failed\"}");
    EXPECT_EQ(log.Count("got error in response to failError: {\"error\":\"failed\"}"), 1u);
    // A publish with count 2 yields "news 0" and "news 1". Waiting for the later one first means
    // that the earlier one can be counted without a wait of its own.
    ASSERT_TRUE(events.WaitFor("news 1"));
    EXPECT_EQ(events.Count("news 0"), 1u);

    // Dropped by the server: the error callback; connected again, ready again with the first
    // session's id, and the subscription still holds.
    connection->SendWebSocketCommand("test", "drop", {}, events.BodyAdder("drop"));
    // The drop ends two things: the owner hears "error", and the command still without an answer
    // gets a body saying that the connection was closed.
    ASSERT_TRUE(events.WaitFor("error"));
    EXPECT_EQ(events.WaitForPrefix("drop"), "drop {\"error\":\"Connection closed\"}");
    // The error event can arrive while the connection is still winding down. Connecting before
    // IsRunning turns false would be refused as already running, as the end of this test shows.
    ASSERT_TRUE(ZqWaitUntil([&] { return !connection->IsRunning(); }));
    client.Connect();
    // The first "ready" is still recorded, so the wait asks for the second occurrence; asking for
    // one would return at once and prove nothing.
    ASSERT_TRUE(events.WaitFor("ready", 2));
    EXPECT_EQ(connection->GetSessionId(), "session-1");
    connection->SendWebSocketCommand(
        "test", "publish",
        ZqKeyValueList{ZqKeyValuePair("name", ZqValue("test.news")), ZqKeyValuePair("count", ZqValue(1))},
        events.BodyAdder("again"));
    // The index starts at 0 again for the new publish, so the second "news 0" proves that the old
    // subscription receives events over the new connection.
    ASSERT_TRUE(events.WaitFor("news 0", 2));

    // Connecting a running connection changes nothing.
    client.Connect();
    EXPECT_EQ(log.Count("Unable to connect to 127.0.0.1. Reason: Unable to cancel ongoing connect. Already connected "
                        "and running"),
              1u);
    EXPECT_TRUE(connection->IsRunning());
    // The subscription is given up while the connection still exists, since the next step destroys
    // it.
    connection->UnSubscribe(news);
    connection.reset();
    // The two closings are read in order. 1006 is WebSocket's code for an end without a closing
    // handshake, here the drop; 1000 is a normal close, here from destroying the connection.
    EXPECT_EQ(server->WaitFor("CLOSED"), "CLOSED 1006");
    EXPECT_EQ(server->WaitFor("CLOSED"), "CLOSED 1000");
    EXPECT_EQ(server->Faults(), std::vector<std::string>());
  });
}

// A server that tells its download capabilities itself is not probed.
TEST_F(ServerConnectionTest, AServerThatTellsItsCapabilitiesGetsNoProbes) {
  InPrivateNetwork([&] {
    ZqFakeRecordingServer::Options options;
    // In this mode the session answer itself carries the download capabilities.
    options.handshake = "extended";
    auto server = Start(options, "server");
    Client client(ZqTestManualServerRecord("127.0.0.1"));
    auto& connection = client.connection;
    auto& events = client.events;
    client.Connect();
    ASSERT_TRUE(events.WaitFor("ready"));
    EXPECT_TRUE(connection->SupportsFileDownloadViaWebSocket());
    EXPECT_TRUE(connection->SupportsContinuedFileDownloadViaWebSocket());
    connection->SendWebSocketCommand("test", "echo", {}, events.BodyAdder("echo"));
    ASSERT_FALSE(events.WaitForPrefix("echo").empty());
    // The echo has id 6 although no probe went out: ids 2 and 3 stay set aside for the probes, and
    // the first command of a user follows the handshake's five in either case.
    EXPECT_EQ(server->WaitForCommand("test.echo"), Frame("6", "test.echo", "{}"));
    // A guard of zero is enough, because the echo frame has already been read and lines that came
    // before it are kept. An empty result means that no probe was among them.
    EXPECT_EQ(server->WaitForCommand("com.brellix.webinterface.WebInterfaceModule.SupportsFileDownloadServlet", 0s),
              "");
    EXPECT_EQ(server->Faults(), std::vector<std::string>());
  });
}

// Servers named "Echoloom Surveillance" older than 2.0.0 take the legacy port without handshake.
TEST_F(ServerConnectionTest, OldSurveillanceServersAreReachedWithoutHandshake) {
  InPrivateNetwork([&] {
    struct Case {
      const char* name;
      std::string device;
      std::string version;
      bool legacy;
    };
    // Both conditions must hold for the legacy route. "Echoloom Surveillance" 2.0.0 is no longer
    // old enough, and "Echoloom Recorder" 1.0.0 is old but has another name, so both get the usual
    // handshake.
    const Case cases[] = {
        {"older surveillance server", "Echoloom Surveillance", "1.9.0", true},
        {"surveillance server 2.0.0", "Echoloom Surveillance", "2.0.0", false},
        {"another old server", "Echoloom Recorder", "1.0.0", false},
    };
    for (const Case& c : cases) {
      ZqFakeRecordingServer::Options options;
      options.legacy = c.legacy;
      // Mode and port change together: the connection picks its port from the record alone, and
      // would find nobody listening if the server stood on the other one.
      options.port = c.legacy ? ZqServerConnection::kLegacyPort : ZqServerConnection::kPort;
      // Declared before the client and therefore destroyed after it, at the end of each round, so
      // that the next case can use the same port.
      auto server = Start(options, c.name);
      Client client(ZqTestManualServerRecord("127.0.0.1", c.device, c.version, "Rack"));
      auto& connection = client.connection;
      auto& events = client.events;
      client.Connect();
      ASSERT_TRUE(events.WaitFor("ready")) << c.name;
      // Without a handshake there is no session answer, so a legacy connection is ready with an
      // empty session id and without relay modes, yet its commands work.
      EXPECT_EQ(connection->GetSessionId(), c.legacy ? "" : "session-1") << c.name;
      EXPECT_EQ(connection->SupportsFileRelay(), !c.legacy) << c.name;
      connection->SendWebSocketCommand("test", "echo", {}, events.BodyAdder("echo"));
      ASSERT_FALSE(events.WaitForPrefix("echo").empty()) << c.name;
      // The legacy server heard no handshake: the echo is its first frame.
      const std::string first = server->WaitFor("FRAME");
      // For the other two servers the first frame is part of the handshake, so "test.echo" must
      // not be found in it.
      EXPECT_EQ(first.find("test.echo") != std::string::npos, c.legacy) << c.name << ": " << first;
      EXPECT_EQ(server->Faults(), std::vector<std::string>()) << c.name;
    }
  });
}

// Silence, refusal, a dropped connection and an expired command all end in a callback.
TEST_F(ServerConnectionTest, FailuresEndInCallbacks) {
  InPrivateNetwork([&] {
    // Each silent case waits out a time-out: short ones.
    ZqServerClientSettings settings = ZqServerClientSettings::Get();
    settings.handshakeTimeout = 1s;
    settings.commandTimeout = 1s;
    ZqServerClientSettings::Set(settings);
    struct Case {
      const char* name;
      std::optional<std::string> handshake;  // no server without
      std::string expected;                  // the event that ends the case
    };
    const Case cases[] = {
        {"server silent in the handshake", "silent", "error"},
        {"handshake refused", "error", "error"},
        {"no server", std::nullopt, "error"},
    };
    for (const Case& c : cases) {
      // Declared outside the branch so that it lasts for the whole round; it stays null in the
      // case without a server, and the checks of server lines below are skipped then.
      std::unique_ptr<ZqFakeRecordingServer> server;
      if (c.handshake) {
        ZqFakeRecordingServer::Options options;
        options.handshake = *c.handshake;
        server = Start(options, c.name);
      }
      Client client(ZqTestManualServerRecord("127.0.0.1"));
      auto& connection = client.connection;
      auto& events = client.events;
      client.Connect();
      ASSERT_TRUE(events.WaitFor(c.expected)) << c.name;
      EXPECT_FALSE(connection->IsReady()) << c.name;
      // The attempt is over: the connection can be tried again.
      ASSERT_TRUE(ZqWaitUntil([&] { return !connection->IsRunning(); })) << c.name;
      if (server) {
        // The server accepted the connection and only the handshake failed, so it is the client
        // that ends it, with a normal close.
        EXPECT_EQ(server->WaitFor("CLOSED"), "CLOSED 1000") << c.name;
      }
      // A fresh capture for the second attempt: "Unable to connect" would mean that the connection
      // still took the first attempt for a running one.
      ZqLogCapture log;
      client.Connect();
      // The second attempt has to fail by itself with a second "error"; the first one is still
      // recorded.
      ASSERT_TRUE(events.WaitFor(c.expected, 2)) << c.name;
      EXPECT_EQ(log.Count("Unable to connect"), 0u) << c.name;
      EXPECT_EQ(events.Count("ready"), 0u) << c.name;
      if (server) {
        EXPECT_EQ(server->Faults(), std::vector<std::string>()) << c.name;
      }
    }

    // Commands that get no answer: expired, or cut off by the end of the connection.
    auto server = Start({}, "commands");
    Client client(ZqTestManualServerRecord("127.0.0.1"));
    auto& connection = client.connection;
    auto& events = client.events;
    // A command sent before connecting throws at the call, unlike the later failures, which arrive
    // through the callback.
    EXPECT_THROW(connection->SendWebSocketCommand("test", "echo", {}, events.BodyAdder("early")), std::runtime_error);
    client.Connect();
    ASSERT_TRUE(events.WaitFor("ready"));
    // The server does not answer "silent", so the command time-out of one second set above ends
    // it, and the connection stays usable for the next command.
    connection->SendWebSocketCommand("test", "silent", {}, events.BodyAdder("expired"));
    EXPECT_EQ(events.WaitForPrefix("expired"), "expired {\"error\":\"Timed out\"}");
    connection->SendWebSocketCommand("test", "silent", {}, events.BodyAdder("cut off"));
    // Two waits for two frames: the first takes the line of the expired command, the second that
    // of the command to be cut off. Only then is it certain that the server has received the
    // latter when it is stopped.
    ASSERT_FALSE(server->WaitForCommand("test.silent").empty());
    ASSERT_FALSE(server->WaitForCommand("test.silent").empty());
    // The stop has to come within the second that the command may wait, or the answer would be
    // "Timed out" instead of "Connection closed".
    server->Stop();
    EXPECT_EQ(events.WaitForPrefix("cut off"), "cut off {\"error\":\"Connection closed\"}");
  });
}

// A "wss://" server is verified: refused while its authority is unknown, connected once the
// authority's certificate lies in the trusted-servers folder (read again at each connect).
TEST_F(ServerConnectionTest, TlsServersAreVerifiedAgainstTheTrustedServersFolder) {
  ZQ_REQUIRE_TOOL("openssl");
  InPrivateNetwork([&] {
    const zqtest::TestCertificates certificates(mFolder.Path() / "certificates");
    auto server = StartUntrustedTls(certificates);
    // openssl agrees that the server's chain leads to its authority.
    const std::string check = "openssl s_client -connect 127.0.0.1:8081 -verify_return_error -CAfile '" +
                              certificates.Certificate("untrusted-ca").string() +
                              "' </dev/null 2>&1 | grep -q 'Verify return code: 0 (ok)'";
    EXPECT_EQ(zqtest::Shell(check), 0);

    Client client(ZqTestManualServerRecord("127.0.0.1"));
    auto& connection = client.connection;
    auto& events = client.events;
    ZqLogCapture log;
    client.Connect(Websocket::Secure);
    ASSERT_TRUE(events.WaitFor("error"));
    // At least one, since the exact number of log lines is not what matters; the text shows that
    // verification, and not some other failure, stopped the connection.
    EXPECT_GE(log.Count("certificate verify failed"), 1u);
    EXPECT_FALSE(connection->IsReady());

    // Only the folder changes: the same client and the same server are used again, so the success
    // that follows is due to the added authority.
    std::filesystem::copy_file(certificates.Certificate("untrusted-ca"),
                               ZqServerClientSettings::Get().trustedServersFolder / "recorder-authority.pem");
    client.Connect(Websocket::Secure);
    ASSERT_TRUE(events.WaitFor("ready"));
    EXPECT_EQ(connection->GetSessionId(), "session-1");
    EXPECT_EQ(server->Faults(), std::vector<std::string>());
  });
}

// A server's own certificate in the folder is enough, without its authority's.
TEST_F(ServerConnectionTest, AServersOwnCertificateInTheFolderIsTrusted) {
  ZQ_REQUIRE_TOOL("openssl");
  InPrivateNetwork([&] {
    const zqtest::TestCertificates certificates(mFolder.Path() / "certificates");
    auto server = StartUntrustedTls(certificates);
    // Copies the server's certificate itself and not "untrusted-ca", so the connection can only
    // succeed if a certificate without its issuer is accepted as trusted.
    std::filesystem::copy_file(certificates.Certificate("untrusted"),
                               ZqServerClientSettings::Get().trustedServersFolder / "recorder.crt");
    Client client(ZqTestManualServerRecord("127.0.0.1"));
    client.Connect(Websocket::Secure);
    ASSERT_TRUE(client.events.WaitFor("ready"));
  });
}

// The local server is ready without any traffic and tells no capability.
TEST(ServerConnectionLocalTest, TheLocalServerIsReadyAtOnce) {
  // A record with the local disk's reserved name; no server runs in this test and Connect is not
  // called.
  ZqNetService local;
  local.name = ZqServiceState::kLocalDiskName;
  local.type = "_zqstorage._tcp.";
  local.port = 8080;
  ZqServerConnection connection(local);
  EXPECT_TRUE(connection.IsReady());
  int calls = 0;
  const auto ready = connection.AddReadyCallback([&] { ++calls; });
  // The callback ran inside AddReadyCallback, so the count is already 1 without a wait.
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(connection.SupportsLiveRelay());
  EXPECT_FALSE(connection.SupportsFileDownloadViaWebSocket());
  EXPECT_EQ(connection.GetSessionId(), "");
  EXPECT_EQ(connection.GetIpv4Address(), "127.0.0.1");
  EXPECT_EQ(connection.GetCommonName(), "Local disk");
  EXPECT_FALSE(connection.IsRunning());
  // The address is built from the record's name plus ".local" and uses port 8081, not the 8080 of
  // the record.
  EXPECT_EQ(connection.GetServerImageURL(), "http://Local disk.local:8081/com.brellix.ServerAvatar.png");
}

// The common name of a server of this machine is its host, without its local domain; a host that
// is no .local name nor link-local address gives none, whatever the record's name.
TEST(ServerConnectionLocalTest, CommonNamesLoseTheirLocalDomain) {
  struct Case {
    std::string host;
    std::string common;
  };
  const Case cases[] = {
      {"recorder.local.", "recorder"}, {"a.local", "a"}, {"a.b.local", "a.b"}, {"169.254.1.2", "169.254.1.2"},
      {"fe80::1", "fe80::1"},          {"recorder", ""}, {"10.1.2.3", ""},     {"x.localhost", ""},
  };
  for (const Case& c : cases) {
    const ZqHostNamePlatform here(c.host);
    // The record's name would give "x" if it were used; no case expects that, so a fallback to the
    // name would show up.
    ZqNetService local = ZqTestServerRecord("x.local.example.org");
    local.hostName = c.host;
    const ZqServerConnection connection(local);
    // Checked first, because the rule under test concerns servers of this machine; if the record
    // counted as remote, the comparison below would say nothing about it.
    ASSERT_TRUE(connection.IsLocalServer()) << c.host;
    EXPECT_EQ(connection.GetCommonName(), c.common) << c.host;
  }
}

}  // namespace
