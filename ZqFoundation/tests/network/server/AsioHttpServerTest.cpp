#include <zqf/network/http/HttpConnectionException.h>
#include <zqf/network/server/AsioHttpConnectionHandler.h>
#include <zqf/network/socket/AsioGlobalTcpConnectionStats.h>

#include "support/ZqTestTools.h"

#include <network/server/ZqServerTestSupport.h>
#include <network/server/ZqTestServlets.h>
#include <support/ZqErrorText.h>
#include <support/ZqHttpRefusals.h>
#include <support/ZqLogCapture.h>
#include <support/ZqPrivateNetwork.h>
#include <support/ZqTestTempFolder.h>
#include <support/ZqTestTools.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

class AsioHttpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZQ_REQUIRE_TOOL("/usr/bin/python3");
    mBaseline = AsioGlobalTcpConnectionStats::GetConnectionCount();
  }
  void TearDown() override {
    // Every connection object is gone once its peer has gone.
    EXPECT_TRUE(zqtest::WaitForConnectionCount(mBaseline)) << AsioGlobalTcpConnectionStats::GetConnectionCount();
  }

  zqtest::CommandResult Curl(const std::string& arguments) {
    return zqtest::Run("curl -sS --max-time 30 " + arguments);
  }

  ZqTestTempFolder mFolder;
  int64_t mBaseline = 0;
};

TEST_F(AsioHttpServerTest, AnswersGetThroughTheServletAndKeepsTheConnectionAlive) {
  ZQ_REQUIRE_TOOL("curl");
  zqtest::TestServer server;
  const auto result = Curl("-v " + server.Url("/echo/a?q=1") + " " + server.Url("/echo/b"));
  ASSERT_EQ(result.exitCode, 0) << result.output;
  EXPECT_NE(result.output.find("GET /echo/a q=1"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("GET /echo/b q="), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("< Keep-Alive: timeout=10"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("< Content-Type: text/plain"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("Re-using existing connection"), std::string::npos) << result.output;
}

TEST_F(AsioHttpServerTest, AnswersWithTheStatusOfEachKindOfRequest) {
  ZQ_REQUIRE_TOOL("curl");
  zqtest::TestServer server;
  struct Case {
    const char* name;
    std::string arguments;
    std::string status;
    bool closes;
  };
  const Case cases[] = {
      {"unknown path", server.Url("/nothing"), "404", true},
      {"PUT", "-X PUT --data x " + server.Url("/echo"), "405", true},
      {"HEAD", "-I " + server.Url("/echo"), "405", true},
      {"default servlet", server.Url("/default"), "404", true},
      {"GET", server.Url("/echo"), "200", false},
      {"HTTP/1.0", "-0 " + server.Url("/echo"), "200", true},
  };
  for (const Case& c : cases) {
    const auto result = Curl("-v -o /dev/null -w 'STATUS %{http_code}\\n' " + c.arguments);
    EXPECT_NE(result.output.find("STATUS " + c.status), std::string::npos) << c.name << "\n" << result.output;
    EXPECT_EQ(result.output.find("< Connection: close") != std::string::npos, c.closes) << c.name << "\n"
                                                                                        << result.output;
  }
  // A servlet that throws: the connection is closed without an answer.
  EXPECT_EQ(Curl(server.Url("/throw")).exitCode, 52);
}

TEST_F(AsioHttpServerTest, HandsRequestBodiesToTheSessionInPieces) {
  ZQ_REQUIRE_TOOL("curl");
  zqtest::TestServer server;
  const auto file = mFolder.Path() / "body.bin";
  std::ofstream(file) << std::string(10000, 'p');
  struct Case {
    const char* name;
    std::string arguments;
    size_t bytes;
    size_t largestPiece;  // the session's buffer
  };
  const Case cases[] = {
      {"ten bytes, buffer of the length", "--data-binary 0123456789 " + server.Url("/echo?buffer=0"), 10, 10},
      {"10000 bytes, default buffer", "--data-binary @" + file.string() + " " + server.Url("/echo"), 10000, 4096},
      {"chunked",
       "-H 'Transfer-Encoding: chunked' --data-binary @" + file.string() + " " + server.Url("/echo?buffer=3000"), 10000,
       3000},
  };
  for (const Case& c : cases) {
    const auto result = Curl(c.arguments);
    unsigned long bytes = 0, pieces = 0, largest = 0;
    ASSERT_EQ(std::sscanf(result.output.c_str(), "received %lu bytes in %lu pieces of at most %lu", &bytes, &pieces,
                          &largest),
              3)
        << c.name << ": " << result.output.substr(0, 200);
    EXPECT_EQ(bytes, c.bytes) << c.name;
    EXPECT_LE(largest, c.largestPiece) << c.name;
    EXPECT_EQ(result.output.substr(result.output.find('\n') + 1),
              std::string(c.bytes == 10 ? "0123456789" : std::string(10000, 'p')))
        << c.name;
  }
}

// Over-long requests get 431, malformed and ambiguous ones (two lengths, a length beside a
// transfer coding, bad chunks, folded lines) 400, before the server closes; a body over the limit
// is not read and gets no answer.
TEST_F(AsioHttpServerTest, AnswersOverlongAndAmbiguousRequestsBeforeClosing) {
  zqtest::TestServer server;
  ZqLogCapture log;
  const auto run = zqtest::Run(zqtest::HttpRefusalsCommand("127.0.0.1", server.Port(), "/echo"));
  EXPECT_EQ(zqtest::HttpRefusalFaults(run.output, false), std::vector<std::string>()) << run.output;
  EXPECT_EQ(log.Count("AsioHttpConnection:: Connection was taken down: header limit exceeded"), 4u);
  EXPECT_EQ(log.Count("AsioHttpConnection:: Connection was taken down: body limit exceeded"), 1u);
  EXPECT_EQ(log.Count("AsioHttpConnection:: Refused an ambiguous request: "), 5u);
}

TEST_F(AsioHttpServerTest, ClosesAConnectionThatSaysNothingForTenSeconds) {
  zqtest::TestServer server;
  const auto result = zqtest::Probe(mFolder.Path(), server.Port(), "", 0);
  EXPECT_EQ(result.bytes, 0u);
  EXPECT_EQ(result.ending, "EOF");
  EXPECT_GE(result.seconds, 9.5);
  EXPECT_LT(result.seconds, 30);
}

// Opens TCP connections to the port from a loopback address and holds them; each sends the
// request (if any) once it is connected.
class HeldConnections {
 public:
  HeldConnections(int port, int count, const std::string& request = "", const char* from = "127.0.0.1") {
    for (int i = 0; i < count; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in source{};
      source.sin_family = AF_INET;
      ::inet_pton(AF_INET, from, &source.sin_addr);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<uint16_t>(port));
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof(source)) != 0 ||
          ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        continue;
      }
      if (!request.empty()) ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
      mSockets.push_back(fd);
    }
  }
  ~HeldConnections() { CloseSome(mSockets.size()); }
  size_t Count() const { return mSockets.size(); }
  void CloseSome(size_t count) {
    for (size_t i = 0; i < count && !mSockets.empty(); ++i) {
      ::close(mSockets.back());
      mSockets.pop_back();
    }
  }
  // Waits (30 s at most) for the server to end the connection; true when it did.
  bool EndedByServer(size_t index) const {
    const timeval guard{30, 0};
    ::setsockopt(mSockets.at(index), SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof(guard));
    char buffer[4096];
    for (;;) {
      const ssize_t got = ::recv(mSockets.at(index), buffer, sizeof(buffer), 0);
      if (got > 0) continue;
      return got == 0 || errno == ECONNRESET;
    }
  }
  // Waits (30 s at most each) for the head of every connection's answer; true when each began
  // with `status`.
  bool AnswersBeginWith(const std::string& status) const {
    const timeval guard{30, 0};
    for (const int socket : mSockets) {
      ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof(guard));
      std::string head;
      char byte = 0;
      while (head.find("\r\n\r\n") == std::string::npos && ::recv(socket, &byte, 1, 0) == 1) head += byte;
      if (head.rfind(status, 0) != 0) return false;
    }
    return true;
  }
  // Whether the server holds the connection open now (what it sent is read and dropped).
  bool OpenNow(size_t index) const {
    char buffer[4096];
    for (;;) {
      const ssize_t got = ::recv(mSockets.at(index), buffer, sizeof(buffer), MSG_DONTWAIT);
      if (got > 0) continue;
      return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
  }

 private:
  std::vector<int> mSockets;
};

// A socket counts once in the tallies while its HTTP connection hands it to its websocket: when
// the session is asked for, the handshake is done and both objects exist, and the client, not
// yet admitted, stays out of the authenticated count. Two counts here would put a server at its
// limit before its time, and answer a connection within the limit with 503.
TEST_F(AsioHttpServerTest, CountsAnUpgradedConnectionOnce) {
  zqtest::TestServer server;
  const int64_t authenticated = AsioGlobalTcpConnectionStats::GetAuthenticatedConnectionCount();
  HeldConnections held(server.Port(), 1,
                       "GET /echo HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
  ASSERT_EQ(held.Count(), 1u);
  ASSERT_TRUE(held.AnswersBeginWith("HTTP/1.1 101 "));
  // The answer is out before the session is asked for.
  ASSERT_TRUE(ZqWaitUntil([&] { return server.Servlet().CountsAtSession().first >= 0; }));
  EXPECT_EQ(server.Servlet().CountsAtSession(), std::make_pair(mBaseline + 1, authenticated));
  ASSERT_TRUE(zqtest::WaitForConnectionCount(mBaseline + 1));
  EXPECT_TRUE(ZqWaitUntil(
      [&] { return AsioGlobalTcpConnectionStats::GetAuthenticatedConnectionCount() == authenticated + 1; }));
}

// The limit counts the connections whose request a servlet took; those that have sent nothing
// yet do not count against it (below).
TEST_F(AsioHttpServerTest, AnswersTheConnectionBeyondTheLimitWith503) {
  ZQ_REQUIRE_TOOL("curl");
  // In a network of its own: its thousand connections and their closing take no ports from the
  // machine's other programs, and theirs none from it.
  const auto skipped = ZqRunInPrivateNetwork({}, [&](ZqPrivateNetwork&) {
    AsioHttpConnectionHandlerOptions options;
    options.maxUnauthenticatedConnectionsPerPeer = 1000;
    // The limit counts every connection of the process: those an earlier test left closing go
    // first.
    ASSERT_TRUE(zqtest::WaitForConnectionCount(0)) << AsioGlobalTcpConnectionStats::GetConnectionCount();
    mBaseline = 0;
    zqtest::TestServer server(options);
    ZqLogCapture log;
    // Each an echoing websocket, which asks for no proof and stays open however long the test
    // takes (a kept-alive HTTP connection would end after its 10 s). All 500 within the limit
    // are sent at once: each is accepted while others are still upgrading, and is answered 101.
    const std::string upgrade =
        "GET /echo HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    HeldConnections held(server.Port(), 500, upgrade);
    ASSERT_EQ(held.Count(), 500u);
    ASSERT_TRUE(held.AnswersBeginWith("HTTP/1.1 101 "));
    ASSERT_TRUE(zqtest::WaitForConnectionCount(mBaseline + 500));
    ASSERT_TRUE(zqtest::WaitForUnauthenticatedCount(0));
    const auto refused = zqtest::Probe(mFolder.Path(), server.Port(), "GET /echo HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(refused.data, "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(refused.ending, "EOF");
    EXPECT_EQ(log.Count("Reached max connection count (500) in connection handler. Returning 503."), 1u);

    held.CloseSome(10);
    ASSERT_TRUE(zqtest::WaitForConnectionCount(mBaseline + 490));
    const auto served = Curl("-o /dev/null -w 'STATUS %{http_code}' " + server.Url("/echo"));
    EXPECT_EQ(served.output, "STATUS 200");
    held.CloseSome(490);
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

// Connections that have sent no request yet are bounded per peer address and per port: a
// newcomer beyond a bound ends the oldest (of its address, or of the port), and is served.
TEST_F(AsioHttpServerTest, KeepsTheNewestUnauthenticatedConnectionsWithinTheirBounds) {
  AsioHttpConnectionHandlerOptions options;
  options.maxUnauthenticatedConnections = 6;
  options.maxUnauthenticatedConnectionsPerPeer = 4;
  options.maxConnections = static_cast<uint64_t>(mBaseline) + 1;
  zqtest::TestServer server(options);

  HeldConnections first(server.Port(), 6, "", "127.0.0.2");
  ASSERT_EQ(first.Count(), 6u);
  EXPECT_TRUE(first.EndedByServer(0));
  EXPECT_TRUE(first.EndedByServer(1));
  ASSERT_TRUE(zqtest::WaitForUnauthenticatedCount(4));
  for (size_t i = 2; i < 6; ++i) EXPECT_TRUE(first.OpenNow(i)) << i;

  HeldConnections second(server.Port(), 2, "", "127.0.0.3");
  ASSERT_TRUE(zqtest::WaitForUnauthenticatedCount(6));
  for (size_t i = 2; i < 6; ++i) EXPECT_TRUE(first.OpenNow(i)) << i;
  HeldConnections third(server.Port(), 1, "", "127.0.0.4");
  EXPECT_TRUE(first.EndedByServer(2));
  ASSERT_TRUE(zqtest::WaitForUnauthenticatedCount(6));
  EXPECT_TRUE(first.OpenNow(3));
  EXPECT_TRUE(second.OpenNow(0));

  // A client that sends its request at once is served, though the port is full of silent ones
  // and the connection limit is reached by them in number.
  const auto served =
      zqtest::Probe(mFolder.Path(), server.Port(), "GET /echo HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(served.data.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << served.data;
  EXPECT_NE(served.data.find("GET /echo q="), std::string::npos) << served.data;
}

TEST_F(AsioHttpServerTest, EndsAConnectionThatSendsNoRequestWithinTheTimeLimit) {
  AsioHttpConnectionHandlerOptions options;
  options.authenticationTimeLimit = 300ms;
  zqtest::TestServer server(options);
  // A request that reached its servlet is past the limit: the answer keeps its connection alive.
  HeldConnections kept(server.Port(), 1, "GET /echo HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(zqtest::WaitForConnectionCount(mBaseline + 1));
  ASSERT_TRUE(zqtest::WaitForUnauthenticatedCount(0));
  const auto silent = zqtest::Probe(mFolder.Path(), server.Port(), "", 0);
  EXPECT_EQ(silent.bytes, 0u);
  EXPECT_EQ(silent.ending, "EOF");
  EXPECT_GE(silent.seconds, 0.25);
  EXPECT_LT(silent.seconds, 5);
  // The limits end connections in the order of their accepts: the kept one would have gone first.
  EXPECT_TRUE(kept.OpenNow(0));
}

// A program started while the server runs holds neither its listening socket nor a client's
// connection, so the port is free again once the server is taken down.
TEST_F(AsioHttpServerTest, ProgramsStartedWhileServingHoldNoneOfItsSockets) {
  zqtest::TestServer server;
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(client, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(server.Port()));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  EXPECT_TRUE(zqtest::WaitForConnectionCount(mBaseline + 1));
  EXPECT_EQ(zqtest::Run("ls -l /proc/self/fd | grep -c socket:").output, "0\n");
  ::close(client);
}

TEST_F(AsioHttpServerTest, ASecondServerOnABusyPortFailsToStart) {
  zqtest::TestServer server;
  ZqLogCapture log;
  AsioHttpConnectionHandlerOptions options;
  options.port = server.Port();
  HttpServletProvider provider;
  AsioHttpConnectionHandler second(std::make_shared<RegularAsioHttpConnectionFactory>(&provider), options);
  EXPECT_EQ(ZqThrownText([&] { second.Start(); }), "runtime_error: Address already in use");
  EXPECT_EQ(log.Count("Failed to bind to port " + std::to_string(server.Port()) + ". Address already in use."), 1u);
  // The first goes on serving.
  const auto answer = zqtest::Probe(mFolder.Path(), server.Port(), "GET /echo HTTP/1.0\r\n\r\n");
  EXPECT_EQ(answer.data.substr(0, 15), "HTTP/1.1 200 OK");
}

// A body, an answer and a websocket that make no progress are each closed after their bound.
TEST_F(AsioHttpServerTest, ClosesTransfersThatMakeNoProgress) {
  AsioHttpConnectionHandlerOptions options;
  options.connectionOptions.transferTimeout = 500ms;
  options.connectionOptions.websocketWriteQueueLimit = 4 << 20;
  zqtest::TestServer server(options);
  ZqLogCapture log;
  const std::string slowBody = "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n0123456789";
  const std::string upgrade =
      "GET /flood HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  struct Case {
    const char* name;
    std::string request;
    bool stalls;  // the probe reads only once the server has given up on it
    std::string logged;
  };
  const Case cases[] = {
      {"slow body", slowBody, false, "No progress for 500 ms"},
      {"answer nobody reads", "GET /big HTTP/1.1\r\nHost: x\r\n\r\n", true, "No progress for 500 ms"},
      {"websocket nobody reads", upgrade, true, "over its limit of 4194304: closing with 1008"},
  };
  for (const Case& c : cases) {
    const size_t before = log.Count(c.logged);
    const auto result = c.stalls ? zqtest::ProbeReadingOnceReleased(mFolder.Path(), server.Port(), c.request,
                                                                    [&] { return log.Count(c.logged) > before; })
                                 : zqtest::Probe(mFolder.Path(), server.Port(), c.request);
    EXPECT_TRUE(result.ending == "EOF" || result.ending == "RESET") << c.name << ": " << result.ending;
    EXPECT_LT(result.bytes, size_t{64} << 20) << c.name;
    EXPECT_GT(log.Count(c.logged), before) << c.name;
    EXPECT_TRUE(zqtest::WaitForConnectionCount(mBaseline)) << c.name;
  }
  EXPECT_EQ(*server.Servlet().floodCloses, 1);
}

TEST_F(AsioHttpServerTest, TakingTheServerDownEndsEveryConnectionAndBlockingWork) {
  ZQ_REQUIRE_PYTHON_MODULE("websockets");
  ZQ_REQUIRE_TOOL("ss");
  auto server = std::make_unique<zqtest::TestServer>();
  const int port = server->Port();
  zqtest::WebsocketClient blocking(mFolder.Path() / "blocking.log", server->WebsocketUrl("/echo?blocking"), "wait");
  zqtest::WebsocketClient session(mFolder.Path() / "session.log", server->WebsocketUrl("/echo"), "wait");
  EXPECT_EQ(blocking.Next(), "OPEN -");
  EXPECT_EQ(session.Next(), "OPEN -");
  server->Servlet().WaitForBlockingThreadName();
  HeldConnections idle(port, 3);
  ASSERT_TRUE(zqtest::WaitForConnectionCount(mBaseline + 5));

  server->Handler().TakeDown();
  EXPECT_TRUE(server->Servlet().WaitForBlockingEnd());
  EXPECT_EQ(AsioGlobalTcpConnectionStats::GetConnectionCount(), mBaseline);
  EXPECT_EQ(blocking.NextOf("CLOSED"), "CLOSED 1006");
  EXPECT_EQ(session.NextOf("CLOSED"), "CLOSED 1006");
  idle.CloseSome(3);
  const auto connections = zqtest::Run("ss -tnH state established '( sport = :" + std::to_string(port) + " )'");
  EXPECT_EQ(connections.output, "");
  server.reset();  // a second take-down does nothing
}

}  // namespace
