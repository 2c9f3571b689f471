/*
 * Runs the servlet server over TLS and checks from outside what it offers, refuses and closes. The
 * fixture makes a certificate chain, Server starts a server on it, and the tests reach it with
 * command-line tools, probe processes or a raw socket. Handshake limits, connection limits and the
 * closing handshake are checked by timing and by log lines, so the bounds leave room for a slow
 * machine. After a test the process-wide connection count must return to what it was before.
 */
#include <zqf/network/server/AsioHttpConnectionFactory.h>
#include <zqf/network/server/AsioHttpConnectionHandler.h>
#include <zqf/network/socket/AsioGlobalTcpConnectionStats.h>

#include "support/ZqTestTools.h"

#include <network/server/ZqServerTestSupport.h>
#include <network/server/ZqTestServlets.h>
#include <network/server/ZqTestTlsChain.h>
#include <support/ZqErrorText.h>
#include <support/ZqHttpRefusals.h>
#include <support/ZqLogCapture.h>
#include <support/ZqScopedEnvironment.h>
#include <support/ZqTestTempFolder.h>
#include <support/ZqTestTools.h>
#include <support/ZqWaitUntil.h>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The servlet server over TLS with a chain of a test root, driven by curl, openssl, sslscan,
// python's ssl module and python3-websockets.
class SecureServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZQ_REQUIRE_PYTHON_MODULE("websockets");
    ZQ_REQUIRE_TOOL("openssl");
    // Read before the test has a server, so connections that are already counted in this process
    // do not disturb the check in TearDown.
    mBaseline = AsioGlobalTcpConnectionStats::GetConnectionCount();
    mChain = std::make_unique<zqtest::TestTlsChain>(mFolder.Path() / "tls");
  }
  void TearDown() override {
    // The test's local servers and clients are already destroyed here. Connections may finish a
    // little later, so the count is waited for and not read once.
    EXPECT_TRUE(zqtest::WaitForConnectionCount(mBaseline)) << AsioGlobalTcpConnectionStats::GetConnectionCount();
  }
  std::unique_ptr<zqtest::TestServer> Server(AsioHttpConnectionHandlerOptions options = {}) {
    return std::make_unique<zqtest::TestServer>(options, mChain->Chain(), mChain->Key());
  }
  // Trusts only the test root, so a reply also proves that the server's chain verifies for the
  // host in the URL.
  zqtest::CommandResult Curl(const std::string& arguments) {
    return zqtest::Run("curl -sS --max-time 30 --cacert " + mChain->Root().string() + " " + arguments);
  }

  ZqTestTempFolder mFolder;
  int64_t mBaseline = 0;
  std::unique_ptr<zqtest::TestTlsChain> mChain;
};

TEST_F(SecureServerTest, ServesServletsAndWebsocketsOverTls) {
  ZQ_REQUIRE_TOOL("curl");
  auto server = Server();
  // Both URLs go to one curl process, since only then can the second request reuse the TLS
  // connection; -v makes curl print that it did.
  const auto get = Curl("-v " + server->Url("/echo/a?q=1") + " " + server->Url("/echo/b"));
  EXPECT_NE(get.output.find("GET /echo/a q=1"), std::string::npos) << get.output;
  EXPECT_NE(get.output.find("GET /echo/b q="), std::string::npos) << get.output;
  EXPECT_NE(get.output.find("Re-using existing connection"), std::string::npos) << get.output;
  // The first 36 characters end just before the piece size, which the test leaves open.
  EXPECT_EQ(Curl("--data-binary 0123456789 " + server->Url("/echo")).output.substr(0, 36),
            "received 10 bytes in 1 pieces of at ");
  // Hands the root's path to the client process through its environment, so it has to be set
  // before the clients start.
  ZqScopedEnvironment authority("ZQ_TEST_CA", mChain->Root().string());
  for (const char* path : {"/echo", "/echo/x?blocking"}) {
    zqtest::WebsocketClient client(mFolder.Path() / "client.log", server->WebsocketUrl(path), "echo");
    EXPECT_EQ(client.Next(), "OPEN -") << path;
    EXPECT_EQ(client.NextOf("TEXT"), "TEXT hello") << path;
    // The bytes include a zero and 0xff, which would not survive being treated as a C string or as
    // UTF-8 text.
    EXPECT_EQ(client.NextOf("BINARY"), "BINARY 0001ff") << path;
    EXPECT_EQ(client.NextOf("CLOSED"), "CLOSED 1000") << path;
  }
  EXPECT_TRUE(server->Servlet().WaitForBlockingEnd());
}

TEST_F(SecureServerTest, PresentsTheChainLeafFirstAndNoProtocolBelowTls12) {
  ZQ_REQUIRE_TOOL("sslscan");
  auto server = Server();
  const std::string address = "127.0.0.1:" + std::to_string(server->Port());
  const auto chain = zqtest::Run("openssl s_client -connect " + address + " -servername localhost -showcerts -CAfile " +
                                 mChain->Root().string() + " </dev/null");
  // openssl numbers the certificates in the order they were sent: 0 is the leaf, 1 the one that
  // signed it.
  const size_t leaf = chain.output.find(" 0 s:CN = localhost");
  const size_t intermediate = chain.output.find(" 1 s:CN = Zq Test Intermediate");
  EXPECT_NE(leaf, std::string::npos) << chain.output;
  EXPECT_NE(intermediate, std::string::npos) << chain.output;
  EXPECT_LT(leaf, intermediate);
  EXPECT_NE(chain.output.find("Verify return code: 0 (ok)"), std::string::npos) << chain.output;
  struct Case {
    const char* option;
    bool accepted;
  };
  for (const Case& c : {Case{"-tls1_1", false}, Case{"-tls1", false}, Case{"-tls1_2", true}, Case{"-tls1_3", true}}) {
    const auto result =
        zqtest::Run(std::string("openssl s_client ") + c.option + " -connect " + address + " </dev/null");
    // Accepted means that a cipher was agreed and openssl ended well. For -tls1_1 the output has
    // "Cipher is (NONE)", so the left side is false and matches the expected false.
    EXPECT_EQ(result.output.find("Cipher is (NONE)") == std::string::npos && result.exitCode == 0, c.accepted)
        << c.option << "\n"
        << result.output;
  }
  // A second opinion is needed for the old versions: the local openssl may itself decline to offer
  // TLS 1.0 or 1.1, which looks the same as a refusal by the server.
  const auto scan = zqtest::Run("sslscan --no-colour --no-cipher-details " + address);
  for (const char* line : {"SSLv2     disabled", "SSLv3     disabled", "TLSv1.0   disabled", "TLSv1.1   disabled",
                           "TLSv1.2   enabled", "TLSv1.3   enabled"}) {
    EXPECT_NE(scan.output.find(line), std::string::npos) << line << "\n" << scan.output;
  }
}

// TLS 1.2 offers ECDHE with AES-GCM or ChaCha20-Poly1305 alone: no static RSA key exchange (no
// forward secrecy), no CBC with SHA-1, with an RSA key and with an EC key. TLS 1.3 keeps its
// suites.
TEST_F(SecureServerTest, OffersOnlyForwardSecretAeadSuitesBelowTls13) {
  ZQ_REQUIRE_TOOL("sslscan");
  // Makes a second leaf with an RSA key, signed by the same intermediate, because the key type
  // decides which ECDHE suites can be agreed: ECDHE-RSA with this one, ECDHE-ECDSA with the
  // chain's EC key.
  mChain->Run("openssl req -newkey rsa:2048 -nodes -keyout rsa.key -out rsa.csr -subj '/CN=localhost'");
  mChain->Run(
      "openssl x509 -req -in rsa.csr -CA intermediate.pem -CAkey intermediate.key -CAcreateserial -days 2 "
      "-extfile server.ext -out rsa.pem");
  // The leaf comes first and the intermediate after it, the order in which a server has to present
  // them.
  zqtest::TestServer rsa({}, mChain->Read("rsa.pem") + mChain->Read("intermediate.pem"), mChain->Read("rsa.key"));
  auto ec = Server();
  struct Case {
    const zqtest::TestServer& server;
    const char* client;
    bool accepted;
  };
  // A client offers a single suite, so a refusal is about that suite. AES128-GCM-SHA256 fails for
  // its static RSA exchange, ECDHE-RSA-AES256-SHA384 for its CBC mode, and
  // DHE-RSA-AES128-GCM-SHA256 because it is not ECDHE, though it is forward secret.
  const Case cases[] = {
      {rsa, "-tls1_2 -cipher AES128-SHA", false},
      {rsa, "-tls1_2 -cipher AES256-SHA", false},
      {rsa, "-tls1_2 -cipher AES128-GCM-SHA256", false},
      {rsa, "-tls1_2 -cipher AES256-GCM-SHA384", false},
      {rsa, "-tls1_2 -cipher ECDHE-RSA-AES128-SHA", false},
      {rsa, "-tls1_2 -cipher ECDHE-RSA-AES256-SHA384", false},
      {rsa, "-tls1_2 -cipher DHE-RSA-AES128-GCM-SHA256", false},
      {rsa, "-tls1_2 -cipher ECDHE-RSA-AES128-GCM-SHA256", true},
      {rsa, "-tls1_2 -cipher ECDHE-RSA-AES256-GCM-SHA384", true},
      {rsa, "-tls1_2 -cipher ECDHE-RSA-CHACHA20-POLY1305", true},
      {rsa, "-tls1_3 -ciphersuites TLS_AES_128_GCM_SHA256", true},
      {*ec, "-tls1_2 -cipher ECDHE-ECDSA-AES128-SHA", false},
      {*ec, "-tls1_2 -cipher ECDHE-ECDSA-AES256-SHA384", false},
      {*ec, "-tls1_2 -cipher ECDHE-ECDSA-AES128-GCM-SHA256", true},
      {*ec, "-tls1_2 -cipher ECDHE-ECDSA-AES256-GCM-SHA384", true},
      {*ec, "-tls1_2 -cipher ECDHE-ECDSA-CHACHA20-POLY1305", true},
      {*ec, "-tls1_3 -ciphersuites TLS_CHACHA20_POLY1305_SHA256", true},
  };
  for (const Case& c : cases) {
    const auto result = zqtest::Run(std::string("openssl s_client ") + c.client +
                                    " -connect 127.0.0.1:" + std::to_string(c.server.Port()) + " -CAfile " +
                                    mChain->Root().string() + " </dev/null");
    // The verify result counts as well, so a handshake with a chain that does not lead to the test
    // root is not taken as accepted.
    const bool accepted = result.exitCode == 0 && result.output.find("Cipher is (NONE)") == std::string::npos &&
                          result.output.find("Verify return code: 0 (ok)") != std::string::npos;
    EXPECT_EQ(accepted, c.accepted) << c.client << "\n" << result.output;
  }
  // What a scanner finds on offer for TLS 1.2, every suite it knows tried.
  for (const zqtest::TestServer* server : {&rsa, ec.get()}) {
    const auto scan =
        zqtest::Run("sslscan --no-colour --no-cipher-details 127.0.0.1:" + std::to_string(server->Port()));
    std::istringstream lines(scan.output);
    size_t offered = 0;
    for (std::string line; std::getline(lines, line);) {
      // sslscan marks the server's first choice "Preferred" and the others "Accepted", so both
      // words have to be counted.
      const bool suite = line.rfind("Accepted ", 0) == 0 || line.rfind("Preferred ", 0) == 0;
      if (!suite || line.find("TLSv1.2 ") == std::string::npos) continue;
      ++offered;
      EXPECT_TRUE(line.find("ECDHE-") != std::string::npos &&
                  (line.find("-GCM-") != std::string::npos || line.find("CHACHA20") != std::string::npos))
          << line;
    }
    // Two AES-GCM suites and one ChaCha20 suite make three. The exact count also keeps the loop
    // from passing when no line of the output was recognised.
    EXPECT_EQ(offered, 3u) << scan.output;
  }
}

// Over-long requests get 431 and malformed or ambiguous ones 400 over TLS too.
TEST_F(SecureServerTest, AnswersOverlongAndAmbiguousRequestsBeforeClosing) {
  auto server = Server();
  const auto run =
      zqtest::Run(zqtest::HttpRefusalsCommand("127.0.0.1", server->Port(), "/echo", mChain->Root().string()));
  // An empty list of faults is the pass; the raw output is printed otherwise.
  EXPECT_EQ(zqtest::HttpRefusalFaults(run.output, true), std::vector<std::string>()) << run.output;
}

TEST_F(SecureServerTest, EndsEachConnectionWithCloseNotifyWithinTenSeconds) {
  auto server = Server();
  ZqLogCapture log;
  {
    zqtest::TlsProbe probe(mFolder.Path() / "probe.log", server->Port(), mChain->Root(), "close",
                           "GET /echo HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(probe.Next(), "STATUS HTTP/1.1 200 OK");
    const std::string notify = probe.Next();
    // An ASSERT, because the next line reads a number after the 13 characters of the prefix, and
    // std::stod throws on text that has none.
    ASSERT_EQ(notify.rfind("CLOSE_NOTIFY ", 0), 0u) << notify;
    EXPECT_LT(std::stod(notify.substr(13)), 10);
  }
  // The shutdown ends on the client's close_notify, or on its close when that close_notify was
  // read before the shutdown began (a loaded machine): either way not on the timer (below).
  EXPECT_TRUE(ZqWaitUntil([&] {
    return log.Count("Successful shutdown of secure HTTP connection.") +
               log.Count("Shutdown initiated from server side completed.") ==
           1;
  }));
  // A client that never answers the server's close_notify is dropped after 10 s.
  zqtest::TlsProbe silent(mFolder.Path() / "silent.log", server->Port(), mChain->Root(), "silent",
                          "GET /echo HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(silent.Next(), "STATUS HTTP/1.1 200 OK");
  EXPECT_EQ(silent.Next().rfind("CLOSE_NOTIFY ", 0), 0u);
  // Waits well beyond the 20 s allowed below, so a late drop is still received and fails with its
  // measured time.
  const std::string dropped = silent.Next(60s);
  ASSERT_EQ(dropped.rfind("EOF ", 0), 0u) << dropped;
  // Slightly under 10 s, since client and server do not start their clocks at the same moment.
  EXPECT_GE(std::stod(dropped.substr(4)), 9.5);
  EXPECT_LT(std::stod(dropped.substr(4)), 20);
  EXPECT_EQ(log.Count(": No reply to closing handshake. Closing socket."), 1u);
}

TEST_F(SecureServerTest, ClosesSocketsThatSendNoHandshakeOrPlainHttp) {
  AsioHttpConnectionHandlerOptions options;
  // Shortened so that a silent client is dropped quickly; the measured time must lie around this
  // half second.
  options.connectionOptions.tlsHandshakeTimeout = 500ms;
  auto server = Server(options);
  ZqLogCapture log;
  const auto silent = zqtest::Probe(mFolder.Path(), server->Port(), "", 0);
  EXPECT_EQ(silent.bytes, 0u);
  EXPECT_EQ(silent.ending, "EOF");
  EXPECT_GE(silent.seconds, 0.4);
  EXPECT_LT(silent.seconds, 5);
  EXPECT_EQ(log.Count("TLS handshake not finished within 500 ms. Closing socket."), 1u);
  const auto plain = zqtest::Probe(mFolder.Path(), server->Port(), "GET /echo HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(plain.data.find("HTTP/"), std::string::npos) << plain.data;
  // How the connection ends is left open, because a server may close or reset it after a failed
  // handshake. It must not stay open until the probe gives up.
  EXPECT_NE(plain.ending, "TIMEOUT");
  EXPECT_TRUE(log.WaitFor("Got error on handshake: "));
  // The server goes on serving.
  EXPECT_EQ(Curl(server->Url("/echo")).output, "GET /echo q=");
}

// A handshake counts among the port's unauthenticated connections: a newcomer from the same
// address ends it, and its own ends with the time limit, long before the handshake's time-out.
TEST_F(SecureServerTest, EndsHandshakesCrowdedOutOrPastTheTimeLimit) {
  AsioHttpConnectionHandlerOptions options;
  // One place per address means that the second connection pushes the first one out, while the
  // second itself can end only through the time limit.
  options.maxUnauthenticatedConnectionsPerPeer = 1;
  options.authenticationTimeLimit = 1s;
  // Far longer than the bounds below, so neither connection can end because of it; the last check
  // confirms that its log line is absent.
  options.connectionOptions.tlsHandshakeTimeout = 60s;
  auto server = Server(options);
  ZqLogCapture log;
  const int first = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(server->Port()));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(first, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  // Accepted after the first (the listening queue keeps their order).
  const auto second = zqtest::Probe(mFolder.Path(), server->Port(), "", 0);
  EXPECT_EQ(second.ending, "EOF");
  // Close to the full limit of 1 s, which shows that the second connection was not turned away on
  // arrival.
  EXPECT_GE(second.seconds, 0.9);
  EXPECT_LT(second.seconds, 30);
  char byte = 0;
  // Without waiting, recv returns 0 only if the server has closed the connection; on one that is
  // open and idle it would return -1.
  EXPECT_EQ(::recv(first, &byte, 1, MSG_DONTWAIT), 0);
  ::close(first);
  EXPECT_EQ(log.Count("TLS handshake not finished within"), 0u);
}

TEST_F(SecureServerTest, AnswersClientsBeyondTheLimitWith503AfterTheirHandshake) {
  AsioHttpConnectionHandlerOptions options;
  // The limit equals the count from before the server existed, so the first client is already one
  // too many: with a baseline of 0 the limit is 0 and the new connection makes 1.
  options.maxConnections = static_cast<uint64_t>(mBaseline);
  auto server = Server(options);
  zqtest::TlsProbe probe(mFolder.Path() / "probe.log", server->Port(), mChain->Root(), "close");
  // The refusal is a readable HTTP answer inside TLS, so the handshake has to be completed even
  // for a client that will be turned away.
  EXPECT_EQ(probe.Next(), "STATUS HTTP/1.1 503 Service Unavailable");
  EXPECT_EQ(probe.Next().rfind("CLOSE_NOTIFY ", 0), 0u);
}

TEST_F(SecureServerTest, RefusesMaterialItCannotUse) {
  // The same key as the server's, but encrypted. The factory takes only a certificate and a key,
  // so there is no way to give it the pass phrase.
  mChain->Run("openssl pkey -in server.key -aes256 -passout pass:secret -out encrypted.key");
  HttpServletProvider provider;
  struct Case {
    const char* name;
    std::string certificate;
    std::string key;
  };
  const Case cases[] = {
      {"empty key", mChain->Chain(), ""},
      {"empty certificate", "", mChain->Key()},
      {"not PEM", "certificate", "key"},
      {"key of another certificate", mChain->Chain(), mChain->OtherKey()},
      {"key with a pass phrase", mChain->Chain(), mChain->Read("encrypted.key")},
  };
  for (const Case& c : cases) {
    // A new capture for each case, so the count of 1 belongs to that case alone.
    ZqLogCapture log;
    // The exception text is left open because it depends on what is wrong with the material; the
    // log line has a fixed start that can be counted.
    EXPECT_NE(ZqThrownText([&] { SecureAsioHttpConnectionFactory(&provider, c.certificate, c.key); }), kZqNothingThrown)
        << c.name;
    EXPECT_EQ(log.Count("Unable to load certificate. Reason: "), 1u) << c.name;
  }
  // The counterpart to the cases above: the same call with a matching pair succeeds, so the
  // failures come from the material and not from the empty provider.
  EXPECT_EQ(ZqThrownText([&] { SecureAsioHttpConnectionFactory(&provider, mChain->Chain(), mChain->Key()); }),
            kZqNothingThrown);
}

}  // namespace
