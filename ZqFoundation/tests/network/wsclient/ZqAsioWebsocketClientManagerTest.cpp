/*
 * Drives the websocket client manager against servers on the loopback, through both forms of
 * Create. Given a session, Create reports the outcome of the attempt to the session's OnAccept,
 * and the tests wait on the recorded events; without one, it blocks and either returns an open
 * client or throws. Each form is tried over plain and TLS connections and against servers that
 * refuse, decline or stay silent. The test authority has to be trusted before a manager is made,
 * which the fixture's set-up sees to. The last test destroys the manager under a blocked read.
 */
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/network/http/ZqTlsClientSettings.h>
#include <zqf/network/socket/AsioGlobalTcpConnectionStats.h>
#include <zqf/network/tcp/ZqTcpConnectionException.h>
#include <zqf/network/wsclient/ZqAsioWebsocketClientManager.h>
#include <zqf/network/wsclient/ZqWebSocketClient.h>

#include "support/ZqTestTools.h"

#include <network/websocket/ZqRecordingWebsocketSession.h>
#include <network/wsclient/ZqLoopbackListener.h>
#include <support/ZqLogCapture.h>
#include <support/ZqPrivateNetwork.h>
#include <support/ZqTestHttpsServers.h>
#include <support/ZqTestTempFolder.h>
#include <support/ZqTestWebsocketServer.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>

namespace zq_asio_websocket_client_manager_test {

namespace {

using namespace std::chrono_literals;
using Websocket::ZqAsioWebsocketClientManager;

// Certificates of a test authority that the process trusts, made once.
const zqtest::TestCertificates& Certificates() {
  // Local statics are built in order at the first call and destroyed in reverse, so the folder
  // exists before the certificates are made in it and outlives them.
  static const ZqTestTempFolder folder;
  static const zqtest::TestCertificates certificates = [] {
    zqtest::TestCertificates made(folder.Path());
    ZqTlsClientSettings::AddTrustedAuthorities(made.Authority());
    return made;
  }();
  return certificates;
}

// Gives each test a log folder of its own and a way to start servers, while the certificates are
// shared by the whole process.
class ZqAsioWebsocketClientManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZQ_REQUIRE_PYTHON_MODULE("websockets");
    ZQ_REQUIRE_TOOL("openssl");
    // Trusted before a manager is made: it reads the authorities then.
    Certificates();
  }

  // An empty name leaves certificate and key unset, for a plain server. Otherwise the name picks
  // both and also goes into the log's name, so "other-name" and "untrusted" can run in one test
  // with separate logs.
  std::unique_ptr<zqtest::TestWebsocketServer> StartServer(const std::string& certificate) {
    zqtest::TestWebsocketServer::Options options;
    if (!certificate.empty()) {
      options.certificate = Certificates().Certificate(certificate);
      options.key = Certificates().Key(certificate);
    }
    return std::make_unique<zqtest::TestWebsocketServer>(mFolder.Path() / ("server-" + certificate + ".log"), options);
  }

  // Servers are locals of a test's body, so they are gone before the fixture removes this folder.
  ZqTestTempFolder mFolder;
};

// An open connection carries text and binary both ways and closes with the closing handshake.
TEST_F(ZqAsioWebsocketClientManagerTest, HandsOpenPlainAndTlsConnectionsToTheSession) {
  struct Case {
    const char* name;
    int kind;
    std::string certificate;
    std::string host;
  };
  // The two TLS rows share one certificate, which therefore has to be valid for the name localhost
  // and for the address 127.0.0.1.
  const Case cases[] = {
      {"plain", Websocket::Plain, "", "127.0.0.1"},
      {"TLS by name", Websocket::Secure, "server", "localhost"},
      {"TLS by address", Websocket::Secure, "server", "127.0.0.1"},
  };
  ZqAsioWebsocketClientManager manager;
  for (const Case& c : cases) {
    auto server = StartServer(c.certificate);
    auto session = std::make_shared<ZqRecordingWebsocketSession>();
    // The counter is global to the process, so the check below compares it with its value just
    // before Create, not with a fixed number.
    const int64_t connectionsBefore = AsioGlobalTcpConnectionStats::GetConnectionCount();
    manager.Create(c.kind, c.host, static_cast<unsigned short>(server->Port()), "/api?x=1", session);
    const auto accept = session->Next("accept");
    // When nothing arrives in time, Next returns an event of kind "none" whose failed flag is
    // false; checking the kind first keeps a missing accept from passing as a success.
    ASSERT_EQ(accept.kind, "accept") << c.name;
    ASSERT_FALSE(accept.failed) << c.name << ": " << accept.error;
    EXPECT_EQ(server->WaitForEvent("OPEN"), "OPEN /api?x=1") << c.name;
    EXPECT_EQ(AsioGlobalTcpConnectionStats::GetConnectionCount(), connectionsBefore + 1) << c.name;

    // A raw pointer that owns nothing: the connection lives because the session asked for a read
    // on accept and asks for another after each message.
    auto* connection = session->Connection();
    ASSERT_TRUE(connection->IsOpen());
    const auto written = connection->WriteString("hello");
    // 70000 is past 65535, so a message of this size sent as one frame needs the 64-bit form of
    // the frame's length field.
    auto block = ZqHeapDataBlock::CreateFromString(std::string(70000, 'b'));
    connection->WriteBinary(block);
    EXPECT_FALSE(session->Next("write").failed) << c.name;
    EXPECT_FALSE(session->Next("write").failed) << c.name;
    // Read only after both write events have arrived, since WriteString may return before its
    // write has ended.
    EXPECT_TRUE(written->load());
    const auto text = session->Next("read");
    // The message is null in a "none" event, so this check guards the dereference below.
    ASSERT_TRUE(text.message) << c.name;
    EXPECT_EQ(text.message->GetString(), "hello");
    const auto binary = session->Next("read");
    ASSERT_TRUE(binary.message) << c.name;
    EXPECT_EQ(binary.message->GetBinary()->Size(), 70000u);

    connection->SendPing();
    EXPECT_EQ(session->Next("pong").kind, "pong") << c.name;

    // The last use of the raw pointer: closing ends the pending read that kept the connection
    // alive.
    connection->Close();
    EXPECT_EQ(session->Next("close").kind, "close") << c.name;
    // The connection is gone now: nothing holds it after its last operation.
    EXPECT_EQ(server->WaitForEvent("CLOSED"), "CLOSED 1000") << c.name;
    EXPECT_EQ(server->ProtocolErrors(), std::vector<std::string>()) << c.name;
  }
}

// Every failed attempt reaches the session's OnAccept with an error, within the time-out.
TEST_F(ZqAsioWebsocketClientManagerTest, ReportsEveryFailedAttemptToTheSession) {
  // Both servers fail verification, for different reasons: one certificate is made out to another
  // host name, the other comes from an authority the process doesn't trust.
  auto wrongName = StartServer("other-name");
  auto untrusted = StartServer("untrusted");
  ZqLoopbackListener silent;  // completes connections and never says a word
  zqtest::TestProcess http(
      {zqtest::TestPythonHttpsServer::kPython, std::string(ZQ_TEST_DATA_DIR) + "/network/http_echo_server.py"},
      mFolder.Path() / "http.log", true);
  const std::string portLine = http.ReadLine(10s);
  // Searching backwards from position 0 can match only at the very start, so this tests the
  // prefix. For "PORT 8080" the substr(5) below leaves "8080".
  ASSERT_EQ(portLine.rfind("PORT ", 0), 0u);
  const auto httpPort = static_cast<unsigned short>(std::stoi(portLine.substr(5)));
  const zqtest::RefusedLoopbackPort refused;

  struct Case {
    const char* name;
    int kind;
    std::string host;
    unsigned short port;
    std::string error;  // the beginning of the error's text
  };
  // The silent listener serves two rows that wait at different stages: the TLS client for the
  // server's part of the TLS handshake, the plain one for the answer to its upgrade request. Both
  // must end with the same error text.
  const Case cases[] = {
      {"refused port", Websocket::Plain, "127.0.0.1", static_cast<unsigned short>(refused.Port()),
       "Connection refused"},
      {"silent TLS server", Websocket::Secure, "127.0.0.1", silent.Port(), "Connection timed out"},
      {"silent plain server", Websocket::Plain, "127.0.0.1", silent.Port(), "Connection timed out"},
      {"certificate of another name", Websocket::Secure, "localhost", static_cast<unsigned short>(wrongName->Port()),
       "certificate verify failed"},
      {"untrusted authority", Websocket::Secure, "localhost", static_cast<unsigned short>(untrusted->Port()),
       "certificate verify failed"},
      {"not a websocket server", Websocket::Plain, "127.0.0.1", httpPort, "The WebSocket handshake was declined"},
  };
  // The two silent rows wait out the whole time-out, so a short one keeps the test quick.
  ZqAsioWebsocketClientManager manager(800ms);
  for (const Case& c : cases) {
    auto session = std::make_shared<ZqRecordingWebsocketSession>();
    const auto started = std::chrono::steady_clock::now();
    manager.Create(c.kind, c.host, c.port, "/", session);
    const auto accept = session->Next("accept");
    ASSERT_EQ(accept.kind, "accept") << c.name;
    EXPECT_TRUE(accept.failed) << c.name;
    // Only the beginning is compared. An error text shorter than expected is no problem for
    // substr, which then returns what there is, and the comparison fails.
    EXPECT_EQ(accept.error.substr(0, c.error.size()), c.error) << c.name << ": " << accept.error;
    // The time-out bounds the attempt (with room for a loaded machine).
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << c.name;
    // Next removed the event it returned, so a count of zero means that the attempt has not been
    // reported a second time.
    EXPECT_EQ(session->Count("accept"), 0u) << c.name;
  }
}

// Create hands out an open, handshaken client that reads and writes with blocking calls.
TEST_F(ZqAsioWebsocketClientManagerTest, CreateReturnsAnOpenBlockingClient) {
  struct Case {
    const char* name;
    Websocket::ShouldBeSecure secure;
    std::string certificate;
    std::string host;
  };
  const Case cases[] = {
      {"plain", Websocket::Plain, "", "127.0.0.1"},
      {"TLS", Websocket::Secure, "server", "localhost"},
  };
  ZqAsioWebsocketClientManager manager;
  for (const Case& c : cases) {
    auto server = StartServer(c.certificate);
    // No session is passed, so there is no event to wait for: the client is expected to be open as
    // soon as Create returns.
    const auto client = manager.Create(c.secure, c.host, static_cast<unsigned short>(server->Port()), "/files?x=1&y=2");
    ASSERT_TRUE(client) << c.name;
    EXPECT_TRUE(client->IsOpen()) << c.name;
    EXPECT_EQ(server->WaitForEvent("OPEN"), "OPEN /files?x=1&y=2") << c.name;
    // Calling Connect on a client that is already open must do no harm: the exchange below has to
    // work after it.
    client->Connect();
    // The flag is checked straight away, without waiting for an event, because the blocking write
    // has ended when the call returns.
    EXPECT_TRUE(client->WriteString("hello")->load()) << c.name;
    const auto text = client->ReadData(10000);
    ASSERT_TRUE(text) << c.name;
    EXPECT_EQ(text->GetString(), "hello") << c.name;
    // A TLS record holds at most 16384 bytes of data, so in the TLS row this message spans at
    // least 7 records (6 would carry 98304) and has to be put together again by the reader.
    client->WriteBinary(ZqHeapDataBlock::CreateFromString(std::string(100000, 'b')));
    // A time of 0 sets no limit on the wait, unlike the 50 below, after which the call gives up
    // and returns null.
    const auto binary = client->ReadData(0);
    ASSERT_TRUE(binary) << c.name;
    EXPECT_EQ(binary->GetBinary()->Size(), 100000u) << c.name;
    // Nothing more comes: an empty result once the time is up.
    EXPECT_EQ(client->ReadData(50), nullptr) << c.name;
    client->Close();
    EXPECT_FALSE(client->IsOpen()) << c.name;
    // 1000 is the protocol's code for a normal closure, so the server saw a closing handshake and
    // not just a dropped connection.
    EXPECT_EQ(server->WaitForEvent("CLOSED"), "CLOSED 1000") << c.name;
    EXPECT_EQ(server->ProtocolErrors(), std::vector<std::string>()) << c.name;
  }
}

// A connection that cannot be made fails at once and says why.
TEST_F(ZqAsioWebsocketClientManagerTest, CreateFailsWithTheReason) {
  auto wrongName = StartServer("other-name");
  auto untrusted = StartServer("untrusted");
  zqtest::TestProcess http(
      {zqtest::TestPythonHttpsServer::kPython, std::string(ZQ_TEST_DATA_DIR) + "/network/http_echo_server.py"},
      mFolder.Path() / "http.log", true);
  const std::string portLine = http.ReadLine(10s);
  ASSERT_EQ(portLine.rfind("PORT ", 0), 0u);
  const auto httpPort = static_cast<unsigned short>(std::stoi(portLine.substr(5)));
  const zqtest::RefusedLoopbackPort nobody;
  const auto refused = static_cast<unsigned short>(nobody.Port());

  struct Case {
    const char* name;
    Websocket::ShouldBeSecure secure;
    std::string host;
    unsigned short port;
    std::string error;
  };
  // The ports are known only at run time, so the expected texts are put together here. A failed
  // certificate check counts as a failure to connect and names host and port, while a declined
  // upgrade has a message without them.
  const Case cases[] = {
      {"refused port", Websocket::Plain, "127.0.0.1", refused,
       "Websocket connect to 127.0.0.1:" + std::to_string(refused) + " failed: Connection refused"},
      {"untrusted authority", Websocket::Secure, "localhost", static_cast<unsigned short>(untrusted->Port()),
       "Websocket connect to localhost:" + std::to_string(untrusted->Port()) +
           " failed: certificate verify failed (unable to get local issuer certificate)"},
      {"certificate of another name", Websocket::Secure, "localhost", static_cast<unsigned short>(wrongName->Port()),
       "Websocket connect to localhost:" + std::to_string(wrongName->Port()) +
           " failed: certificate verify failed (hostname mismatch)"},
      {"not a websocket server", Websocket::Plain, "127.0.0.1", httpPort, "Websocket handshake failed"},
  };
  ZqAsioWebsocketClientManager manager;
  for (const Case& c : cases) {
    const auto started = std::chrono::steady_clock::now();
    try {
      manager.Create(c.secure, c.host, c.port, "/");
      // Reached only if Create returns. The failure is recorded without leaving the loop, so the
      // remaining rows still run.
      ADD_FAILURE() << c.name << ": connected";
    } catch (const ZqTcpConnectionClosedException& e) {
      // The exception's text ends with a fixed suffix, so the whole text can be compared, not just
      // its beginning.
      EXPECT_EQ(std::string(e.what()), c.error + ZqTcpConnectionClosedException::kSuffix) << c.name;
    }
    // This bound lies below the default connect time-out, which takes at least 9 s in the
    // silent-server test, so a failure that came only through the time-out would not pass.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << c.name;
  }
}

// A server that takes the connection and never answers the upgrade: a time-out after the
// manager's connect time-out, with a line each second of the wait.
TEST_F(ZqAsioWebsocketClientManagerTest, CreateGivesUpOnASilentServer) {
  ZqLoopbackListener silent;
  ZqAsioWebsocketClientManager manager;
  ZqLogCapture log;
  const auto started = std::chrono::steady_clock::now();
  // Running out of time has an exception type of its own, apart from the closed exception that the
  // other failed attempts throw.
  EXPECT_THROW(manager.Create(Websocket::Plain, "127.0.0.1", silent.Port(), "/"), ZqTcpConnectionTimeoutException);
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_GE(waited, 9s);
  EXPECT_LT(waited, 20s);
  // Matches the lower bound above: with one line for each second, a wait of 9 s or more leaves at
  // least 9 lines.
  EXPECT_GE(log.Count("waiting for connect..."), 9u);
}

// A machine whose only IPv4 address is the loopback's still reaches a server on 127.0.0.1.
TEST_F(ZqAsioWebsocketClientManagerTest, ReachesTheLoopbackWhenItHasTheOnlyIpv4Address) {
  ZQ_REQUIRE_TOOL("ip");
  const auto skipped = ZqRunInPrivateNetwork({}, [&](ZqPrivateNetwork&) {
    const zqtest::CommandResult flushed = zqtest::Run("ip -4 addr flush dev zqhost");
    ASSERT_EQ(flushed.exitCode, 0) << flushed.output;
    ASSERT_EQ(zqtest::RunForOutput("ip -4 -o addr show | awk '{print $4}'").output, "127.0.0.1/8\n");
    // Server and manager are both made inside the lambda, so that both ends belong to the private
    // network.
    auto server = StartServer("");
    ZqAsioWebsocketClientManager manager;
    const auto client = manager.Create(Websocket::Plain, "127.0.0.1", static_cast<unsigned short>(server->Port()), "/");
    EXPECT_TRUE(client->IsOpen());
    EXPECT_EQ(server->WaitForEvent("OPEN"), "OPEN /");
  });
  // A value here is the reason why the private network could not be used, and the test is then
  // skipped with it.
  if (skipped) GTEST_SKIP() << *skipped;
}

// Destroying the manager ends every blocked call of its clients; the clients stay valid.
TEST_F(ZqAsioWebsocketClientManagerTest, TakedownEndsEveryBlockedCall) {
  auto server = StartServer("");
  auto manager = std::make_unique<ZqAsioWebsocketClientManager>();
  const auto client = manager->Create(Websocket::Plain, "127.0.0.1", static_cast<unsigned short>(server->Port()), "/");
  // The async policy makes the read start on its own thread; a deferred one would start it only at
  // get(), after the takedown. No message is ever sent, so an unlimited read can end only through
  // the manager's destruction.
  auto reader = std::async(std::launch::async, [&] {
    try {
      client->ReadData(0);
      return std::string("returned");
    } catch (const ZqTcpConnectionClosedException& e) {
      return std::string("closed");
    }
  });
  // The server sees the client, so its read is under way or about to be.
  ASSERT_EQ(server->WaitForEvent("OPEN"), "OPEN /");
  // The outcome doesn't depend on how far the reader has come: a blocked read is ended, and one
  // that starts later fails like the ReadData(100) below.
  manager.reset();
  EXPECT_EQ(reader.get(), "closed");
  EXPECT_FALSE(client->IsOpen());
  EXPECT_THROW(client->ReadData(100), ZqTcpConnectionClosedException);
  EXPECT_THROW(client->WriteString("late"), ZqTcpConnectionClosedException);
  // Closing a client whose connection has already ended must return without throwing, as an
  // exception here would fail the test.
  client->Close();
}

}  // namespace

}  // namespace zq_asio_websocket_client_manager_test
