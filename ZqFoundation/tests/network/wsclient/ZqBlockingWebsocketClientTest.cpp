/*
 * Drives the blocking client that the manager's Create returns, against peers on the local host:
 * an echo server with or without TLS, a plain HTTP server, a port that refuses and a listener that
 * stays silent. A test starts its peer, lets Create connect and handshake, then compares what the
 * client returns or throws with the events the server reports. The TLS cases depend on a test
 * authority that the fixture registers for the whole process before the first Create.
 */
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/network/http/ZqTlsClientSettings.h>
#include <zqf/network/tcp/ZqTcpConnectionException.h>
#include <zqf/network/wsclient/ZqAsioWebsocketClientManager.h>
#include <zqf/network/wsclient/ZqWebSocketClient.h>

#include <network/wsclient/ZqLoopbackListener.h>
#include <support/ZqLogCapture.h>
#include <support/ZqTestHttpsServers.h>
#include <support/ZqTestTempFolder.h>
#include <support/ZqTestWebsocketServer.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

namespace {

using namespace std::chrono_literals;
using Websocket::ZqAsioWebsocketClientManager;

// Builds the certificates on the first call and returns the same object afterwards. The folder is
// a static initialised before the certificates made from its path, so it is also destroyed after
// them. Registering the authority inside the initialiser makes it happen once per process, however
// many tests call this.
const zqtest::TestCertificates& BlockingTestCertificates() {
  static const ZqTestTempFolder folder;
  static const zqtest::TestCertificates certificates = [] {
    zqtest::TestCertificates made(folder.Path());
    ZqTlsClientSettings::AddTrustedAuthorities(made.Authority());
    return made;
  }();
  return certificates;
}

class ZqBlockingWebsocketClientTest : public ::testing::Test {
 protected:
  // GTEST_SKIP returns from SetUp, so the certificates are not touched unless both checks have
  // passed.
  void SetUp() override {
    if (!zqtest::TestWebsocketServer::Available()) GTEST_SKIP() << "python3-websockets is not installed";
    if (zqtest::Shell("command -v openssl >/dev/null") != 0) GTEST_SKIP() << "openssl is not installed";
    BlockingTestCertificates();
  }

  // An empty name gives a plain server; another name picks a certificate and key pair and makes it
  // a TLS server. The name is also part of the log file name, so two servers of one test, such as
  // "other-name" and "untrusted", write to different logs.
  std::unique_ptr<zqtest::TestWebsocketServer> StartServer(const std::string& certificate) {
    zqtest::TestWebsocketServer::Options options;
    if (!certificate.empty()) {
      options.certificate = BlockingTestCertificates().Certificate(certificate);
      options.key = BlockingTestCertificates().Key(certificate);
    }
    return std::make_unique<zqtest::TestWebsocketServer>(mFolder.Path() / ("server-" + certificate + ".log"), options);
  }

  ZqTestTempFolder mFolder;
};

// Create hands out an open, handshaken client that reads and writes with blocking calls.
TEST_F(ZqBlockingWebsocketClientTest, CreateReturnsAnOpenBlockingClient) {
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
    const auto client = manager.Create(c.secure, c.host, static_cast<unsigned short>(server->Port()), "/files?x=1&y=2");
    ASSERT_TRUE(client) << c.name;
    EXPECT_TRUE(client->IsOpen()) << c.name;
    EXPECT_EQ(server->WaitForEvent("OPEN"), "OPEN /files?x=1&y=2") << c.name;
    // Create has opened the connection already; a further Connect must neither throw nor disturb
    // the exchanges below.
    client->Connect();
    EXPECT_TRUE(client->WriteString("hello")->load()) << c.name;
    const auto text = client->ReadData(10000);
    ASSERT_TRUE(text) << c.name;
    EXPECT_EQ(text->GetString(), "hello") << c.name;
    client->WriteBinary(ZqHeapDataBlock::CreateFromString(std::string(100000, 'b')));
    // A time-out of 0 is no poll: the call has to wait for the echo, which may still be under way.
    const auto binary = client->ReadData(0);
    ASSERT_TRUE(binary) << c.name;
    EXPECT_EQ(binary->GetBinary()->Size(), 100000u) << c.name;
    // Nothing more comes: an empty result once the time is up.
    EXPECT_EQ(client->ReadData(50), nullptr) << c.name;
    client->Close();
    EXPECT_FALSE(client->IsOpen()) << c.name;
    EXPECT_EQ(server->WaitForEvent("CLOSED"), "CLOSED 1000") << c.name;
    EXPECT_EQ(server->ProtocolErrors(), std::vector<std::string>()) << c.name;
  }
}

// A connection that cannot be made fails at once and says why.
TEST_F(ZqBlockingWebsocketClientTest, CreateFailsWithTheReason) {
  // Both servers speak TLS but fail at different checks: the first has a certificate for a name
  // other than localhost, the second one whose issuer is not among the registered authorities.
  auto wrongName = StartServer("other-name");
  auto untrusted = StartServer("untrusted");
  zqtest::TestProcess http(
      {zqtest::TestPythonHttpsServer::kPython, std::string(ZQ_TEST_DATA_DIR) + "/network/http_echo_server.py"},
      mFolder.Path() / "http.log", true);
  // The first line names the port the server took: for "PORT 8080", substr(5) drops the prefix
  // with its space and leaves 8080.
  const std::string portLine = http.ReadLine(10s);
  ASSERT_EQ(portLine.rfind("PORT ", 0), 0u);
  const auto httpPort = static_cast<unsigned short>(std::stoi(portLine.substr(5)));
  const auto refused = static_cast<unsigned short>(zqtest::FreeLoopbackPort());

  struct Case {
    const char* name;
    Websocket::ShouldBeSecure secure;
    std::string host;
    unsigned short port;
    std::string error;
  };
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
    // The 5 s limit below separates a failure reported at once from one that merely ran into the
    // manager's connect time-out, which takes at least 9 s in the silent server test.
    const auto started = std::chrono::steady_clock::now();
    try {
      // Create has to throw, so the next line is reached only when a connection was wrongly made.
      // An exception of an unrelated type is not caught here and fails the test as well.
      manager.Create(c.secure, c.host, c.port, "/");
      ADD_FAILURE() << c.name << ": connected";
    } catch (const ZqTcpConnectionClosedException& e) {
      EXPECT_EQ(std::string(e.what()), c.error) << c.name;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << c.name;
  }
}

// A server that takes the connection and never answers the upgrade: a time-out after the
// manager's connect time-out, with a line each second of the wait.
TEST_F(ZqBlockingWebsocketClientTest, CreateGivesUpOnASilentServer) {
  ZqLoopbackListener silent;
  ZqAsioWebsocketClientManager manager;
  ZqLogCapture log;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_THROW(manager.Create(Websocket::Plain, "127.0.0.1", silent.Port(), "/"), ZqTcpConnectionTimeoutException);
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_GE(waited, 9s);
  EXPECT_LT(waited, 20s);
  EXPECT_GE(log.Count("waiting for connect..."), 9u);
}

// Destroying the manager ends every blocked call of its clients; the clients stay valid.
TEST_F(ZqBlockingWebsocketClientTest, TakedownEndsEveryBlockedCall) {
  auto server = StartServer("");
  auto manager = std::make_unique<ZqAsioWebsocketClientManager>();
  const auto client = manager->Create(Websocket::Plain, "127.0.0.1", static_cast<unsigned short>(server->Port()), "/");
  // The launch policy matters: a deferred task would not start reading until get(), after the
  // manager is gone, and no blocked call would be tested. The outcome comes back as a string, so
  // that the test thread does the comparing.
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
  manager.reset();
  EXPECT_EQ(reader.get(), "closed");
  EXPECT_FALSE(client->IsOpen());
  // Calls begun after the takedown must report the closed connection too, instead of waiting for
  // their time-out.
  EXPECT_THROW(client->ReadData(100), ZqTcpConnectionClosedException);
  EXPECT_THROW(client->WriteString("late"), ZqTcpConnectionClosedException);
  // Close on a client that the takedown has ended must simply return; an exception here would fail
  // the test.
  client->Close();
}

}  // namespace
