#include <zqf/network/server/AsioHttpConnectionHandler.h>
#include <zqf/network/socket/AsioGlobalTcpConnectionStats.h>
#include <zqf/network/websocket/ZqWebSocket.h>
#include <zqf/text/ZqStringUtils.h>

#include "zqf/network/server/AsioWebsocketServer.h"

#include <network/server/ZqServerTestSupport.h>
#include <network/server/ZqTestServlets.h>
#include <support/ZqLogCapture.h>
#include <support/ZqTestTempFolder.h>

#include <gtest/gtest.h>

#include <pthread.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

class AsioWebsocketServerTest : public ::testing::Test {
 protected:
  void SetUp() override { ZQ_REQUIRE_PYTHON_MODULE("websockets"); }
  ZqTestTempFolder mFolder;
};

TEST_F(AsioWebsocketServerTest, ExchangesTextAndBinaryMessagesWithASession) {
  zqtest::TestServer server;
  zqtest::WebsocketClient client(mFolder.Path() / "client.log", server.WebsocketUrl("/echo/a?x=1"), "echo");
  EXPECT_EQ(client.Next(), "OPEN -");
  EXPECT_EQ(client.Next(), "TEXT hello");
  EXPECT_EQ(client.Next(), "BINARY 0001ff");
  EXPECT_EQ(client.Next(), "CLOSED 1000");
  EXPECT_EQ(server.Servlet().RemoteAddress(), "127.0.0.1");
}

// A session's read job runs on a thread of the server, whose own steps may run the job's write
// there and then: the write still ends while the job waits for it.
TEST_F(AsioWebsocketServerTest, ASessionThatWaitsInItsReadForItsEchoGetsItWritten) {
  zqtest::TestServer server;
  zqtest::WebsocketClient client(mFolder.Path() / "client.log", server.WebsocketUrl("/paced"), "echo");
  EXPECT_EQ(client.Next(), "OPEN -");
  EXPECT_EQ(client.Next(), "TEXT hello");
  EXPECT_EQ(client.Next(), "BINARY 0001ff");
  EXPECT_EQ(client.Next(), "CLOSED 1000");
}

// No extension unless the server takes up compression; then the first offer of RFC 7692 with
// the server's limits.
TEST_F(AsioWebsocketServerTest, NegotiatesPerMessageDeflateOnlyWhenEnabled) {
  struct Case {
    const char* name;
    bool enabled;
    std::string offer;  // parameters of the client's offer
    std::string answer;
  };
  const Case cases[] = {
      {"disabled", false, "", "-"},
      // The client offers client_max_window_bits; 15, the most, goes without saying.
      {"default offer", true, "", "permessage-deflate"},
      {"server window 10", true, "server_max_window_bits=10", "permessage-deflate; server_max_window_bits=10"},
      {"no context takeover", true, "server_no_context_takeover=True, client_no_context_takeover=True",
       "permessage-deflate; server_no_context_takeover; client_no_context_takeover"},
  };
  for (const Case& c : cases) {
    AsioHttpConnectionHandlerOptions options;
    options.connectionOptions.enableWebsocketCompression = c.enabled;
    zqtest::TestServer server(options);
    zqtest::WebsocketClient client(mFolder.Path() / "client.log", server.WebsocketUrl("/echo"), "deflate", c.offer);
    EXPECT_EQ(client.Next(), "OPEN " + c.answer) << c.name;
    EXPECT_EQ(client.Next(), "TEXT hello") << c.name;
    EXPECT_EQ(client.Next(), "BINARY 0001ff") << c.name;
    EXPECT_EQ(client.Next(), "CLOSED 1000") << c.name;
  }
}

// Every message comes to the session whole, whatever its size against the reads (the first read
// of a frame, the room a connection keeps between messages) and whether it comes in one frame,
// in several or compressed.
TEST_F(AsioWebsocketServerTest, HandsEveryMessageOverWholeWhateverItsSizeAndFrames) {
  const std::string sizes = "0,1,1535,1536,1537,65535,65536,65537,1048576,3000000";
  for (const bool compressed : {false, true}) {
    AsioHttpConnectionHandlerOptions options;
    options.connectionOptions.enableWebsocketCompression = compressed;
    zqtest::TestServer server(options);
    zqtest::WebsocketClient client(mFolder.Path() / "client.log", server.WebsocketUrl("/echo"), "sizes",
                                   sizes + (compressed ? " deflate" : ""));
    EXPECT_EQ(client.Next(), compressed ? "OPEN permessage-deflate" : "OPEN -");
    for (const std::string& size : ZqStringUtils::Split(sizes, ',')) {
      for (const char* kind : {"text", "fragments", "binary"}) {
        EXPECT_EQ(client.Next(), "ECHO " + size + " " + kind + " OK") << compressed;
      }
    }
    EXPECT_EQ(client.Next(), "CLOSED 1000") << compressed;
  }
}

TEST_F(AsioWebsocketServerTest, EndsAMessageOverThirtyMillionBytesWith1009) {
  zqtest::TestServer server;
  zqtest::WebsocketClient fits(mFolder.Path() / "fits.log", server.WebsocketUrl("/echo"), "bigecho", "30000000");
  EXPECT_EQ(fits.Next(), "OPEN -");
  EXPECT_EQ(fits.Next(60s), "ECHO 30000000");
  EXPECT_EQ(fits.Next(), "CLOSED 1000");
  zqtest::WebsocketClient over(mFolder.Path() / "over.log", server.WebsocketUrl("/echo"), "big", "30000001");
  EXPECT_EQ(over.Next(), "OPEN -");
  EXPECT_EQ(over.Next(60s), "CLOSED 1009");
  // A client still sending when its message is refused: the server takes its bytes until it has
  // sent them, so that its close frame is read and the connection ends in order, not reset.
  zqtest::WebsocketClient sending(mFolder.Path() / "sending.log", server.WebsocketUrl("/echo"), "rawbig", "30000001");
  EXPECT_EQ(sending.Next(), "OPEN -");
  EXPECT_EQ(sending.Next(60s), "SENT 30000001");
  EXPECT_EQ(sending.Next(), "CLOSED 1009");
  EXPECT_EQ(sending.Next(), "END eof");
}

// Before its client has authenticated, a session that asks for proof reads messages of the
// unauthenticated bound (8192 bytes) at most; afterwards the usual ones.
TEST_F(AsioWebsocketServerTest, BoundsTheMessagesOfAClientThatHasNotAuthenticated) {
  zqtest::TestServer server;
  struct Case {
    const char* name;
    const char* mode;
    const char* argument;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {"after authentication", "login", "100000", {"OPEN -", "TEXT authorized", "ECHO 100000", "CLOSED 1000"}},
      {"a first message at the bound", "big", "8192", {"OPEN -", "CLOSED 1000"}},
      {"a first message over it", "big", "8193", {"OPEN -", "CLOSED 1009"}},
      {"a first message of 64 KiB", "big", "65536", {"OPEN -", "CLOSED 1009"}},
  };
  for (const Case& c : cases) {
    zqtest::WebsocketClient client(mFolder.Path() / "client.log", server.WebsocketUrl("/login"), c.mode, c.argument);
    for (const std::string& expected : c.events) EXPECT_EQ(client.Next(), expected) << c.name;
  }
}

// A newcomer beyond the bound of its address ends the oldest unauthenticated websocket with
// 1013; one whose time is up is closed with 1008; an authenticated one stays.
TEST_F(AsioWebsocketServerTest, EndsUnauthenticatedWebsocketsCrowdedOutOrPastTheTimeLimit) {
  {
    AsioHttpConnectionHandlerOptions options;
    options.maxUnauthenticatedConnectionsPerPeer = 2;
    zqtest::TestServer server(options);
    std::vector<std::unique_ptr<zqtest::WebsocketClient>> clients;
    for (int i = 0; i < 3; ++i) {
      clients.push_back(std::make_unique<zqtest::WebsocketClient>(
          mFolder.Path() / ("idle" + std::to_string(i) + ".log"), server.WebsocketUrl("/login"), "wait"));
      ASSERT_EQ(clients.back()->Next(), "OPEN -") << i;
    }
    EXPECT_EQ(clients[0]->Next(), "CLOSED 1013 Too many unauthenticated connections");
  }
  const int64_t baseline = AsioGlobalTcpConnectionStats::GetConnectionCount();
  AsioHttpConnectionHandlerOptions options;
  options.authenticationTimeLimit = 500ms;
  zqtest::TestServer server(options);
  zqtest::WebsocketClient authenticated(mFolder.Path() / "authenticated.log", server.WebsocketUrl("/login"),
                                        "loginwait");
  EXPECT_EQ(authenticated.Next(), "OPEN -");
  EXPECT_EQ(authenticated.Next(), "TEXT authorized");
  zqtest::WebsocketClient idle(mFolder.Path() / "idle.log", server.WebsocketUrl("/login"), "wait");
  EXPECT_EQ(idle.Next(), "OPEN -");
  EXPECT_EQ(idle.Next(), "CLOSED 1008 Not authenticated in time");
  // The limit ends connections in the order of their accepts: the authenticated one's time was
  // up first, and its connection lives on.
  EXPECT_TRUE(zqtest::WaitForConnectionCount(baseline + 1));
  EXPECT_TRUE(zqtest::WaitForUnauthenticatedCount(0));
}

// A server's bound on messages holds for every client and is read from the frame header: a raw
// client that announces a longer message is closed with 1009 before it has sent any of it, on
// the asynchronous and on the blocking path.
TEST_F(AsioWebsocketServerTest, RefusesAMessageOverTheServersBoundByItsFrameHeader) {
  AsioHttpConnectionHandlerOptions options;
  options.connectionOptions.websocketMessageLimit = 1 << 20;
  zqtest::TestServer server(options);
  for (const char* path : {"/echo", "/echo?blocking"}) {
    zqtest::WebsocketClient fits(mFolder.Path() / "fits.log", server.WebsocketUrl(path), "bigecho", "1048576");
    EXPECT_EQ(fits.Next(), "OPEN -") << path;
    EXPECT_EQ(fits.Next(), "ECHO 1048576") << path;
    zqtest::WebsocketClient over(mFolder.Path() / "over.log", server.WebsocketUrl(path), "big", "1048577");
    EXPECT_EQ(over.Next(), "OPEN -") << path;
    EXPECT_EQ(over.Next(), "CLOSED 1009") << path;
    // A text frame of 29 MB, masked with zeros, of which nothing follows the header.
    const std::string header =
        std::string("\x81\xff", 2) + std::string("\0\0\0\0\x01\xba\x81\x40", 8) + std::string(4, '\0');
    const auto answer =
        zqtest::Probe(mFolder.Path(), server.Port(),
                      std::string("GET ") + path +
                          " HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n",
                      -1, 0, false, header);
    const size_t body = answer.data.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos) << path << answer.data;
    EXPECT_EQ(answer.data.substr(0, 12), "HTTP/1.1 101") << path;
    EXPECT_EQ(zqtest::Hex(answer.data.substr(body + 4, 4)), "880203f1") << path;
  }
}

// The clients of a blocking servlet that lets them in itself are bounded as the unauthenticated
// ones of a session are until it does: their first message's size, their time, their count.
TEST_F(AsioWebsocketServerTest, KeepsTheClientsOfABlockingServletUnauthenticatedUntilItLetsThemIn) {
  {
    const int64_t before = AsioGlobalTcpConnectionStats::GetConnectionCount();
    AsioHttpConnectionHandlerOptions options;
    options.authenticationTimeLimit = 1s;
    zqtest::TestServer server(options);
    struct Case {
      const char* name;
      const char* path;
      const char* mode;
      const char* argument;
      std::vector<std::string> events;
    };
    const Case cases[] = {
        {"let in", "/gate", "login", "100000", {"OPEN -", "TEXT authorized", "ECHO 100000", "CLOSED 1000"}},
        {"let in as it comes", "/gate?admit", "bigecho", "100000", {"OPEN -", "ECHO 100000", "CLOSED 1000"}},
        {"a first message at the bound", "/gate", "bigecho", "8192", {"OPEN -", "ECHO 7", "CLOSED 1000"}},
        {"a first message over it", "/gate", "big", "8193", {"OPEN -", "CLOSED 1009"}},
        {"a silent client", "/gate", "wait", "", {"OPEN -", "CLOSED 1008 Not authenticated in time"}},
    };
    for (const Case& c : cases) {
      zqtest::WebsocketClient client(mFolder.Path() / "client.log", server.WebsocketUrl(c.path), c.mode, c.argument);
      for (const std::string& expected : c.events) EXPECT_EQ(client.Next(), expected) << c.name;
    }
    // One let in stays past the time limit, out of the unauthenticated ones. The server's side of
    // a case's connection may still be ending when its client has seen the close.
    ASSERT_TRUE(zqtest::WaitForConnectionCount(before)) << "the cases' connections have ended";
    const int64_t baseline = before;
    zqtest::WebsocketClient in(mFolder.Path() / "in.log", server.WebsocketUrl("/gate"), "loginwait");
    EXPECT_EQ(in.Next(), "OPEN -");
    EXPECT_EQ(in.Next(), "TEXT authorized");
    zqtest::WebsocketClient idle(mFolder.Path() / "idle.log", server.WebsocketUrl("/gate"), "wait");
    EXPECT_EQ(idle.Next(), "OPEN -");
    EXPECT_EQ(idle.Next(), "CLOSED 1008 Not authenticated in time");
    EXPECT_TRUE(zqtest::WaitForConnectionCount(baseline + 1));
    EXPECT_TRUE(zqtest::WaitForUnauthenticatedCount(0));
  }
  AsioHttpConnectionHandlerOptions options;
  options.maxUnauthenticatedConnectionsPerPeer = 2;
  zqtest::TestServer server(options);
  std::vector<std::unique_ptr<zqtest::WebsocketClient>> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(std::make_unique<zqtest::WebsocketClient>(mFolder.Path() / ("idle" + std::to_string(i) + ".log"),
                                                                server.WebsocketUrl("/gate"), "wait"));
    ASSERT_EQ(clients.back()->Next(), "OPEN -") << i;
  }
  EXPECT_EQ(clients[0]->Next(), "CLOSED 1013 Too many unauthenticated connections");
}

// Blocking servlets run on the server's pool of its own, at most its bound at once: a websocket
// beyond it is closed with 1013 and its servlet never called.
TEST_F(AsioWebsocketServerTest, RefusesBlockingWebsocketsBeyondItsBound) {
  AsioHttpConnectionHandlerOptions options;
  options.maxBlockingConnections = 2;
  zqtest::TestServer server(options);
  ZqLogCapture log;
  std::vector<std::unique_ptr<zqtest::WebsocketClient>> held;
  for (int i = 0; i < 2; ++i) {
    held.push_back(std::make_unique<zqtest::WebsocketClient>(mFolder.Path() / ("held" + std::to_string(i) + ".log"),
                                                             server.WebsocketUrl("/echo/x?blocking"), "wait"));
    ASSERT_EQ(held.back()->Next(), "OPEN -") << i;
  }
  ASSERT_TRUE(server.Servlet().WaitForBlockingRunning(2));
  zqtest::WebsocketClient refused(mFolder.Path() / "refused.log", server.WebsocketUrl("/echo/x?blocking"), "wait");
  EXPECT_EQ(refused.Next(), "OPEN -");
  EXPECT_EQ(refused.Next(), "CLOSED 1013 Too many connections");
  EXPECT_EQ(log.Count("Refused 1 blocking websocket connections: 2 run already, the most at once"), 1u);
  EXPECT_TRUE(server.Servlet().WaitForBlockingRunning(2));
  // Once one has gone, a newcomer is served.
  held.front().reset();
  ASSERT_TRUE(server.Servlet().WaitForBlockingRunning(1));
  zqtest::WebsocketClient served(mFolder.Path() / "served.log", server.WebsocketUrl("/echo/x?blocking"), "echo");
  EXPECT_EQ(served.Next(), "OPEN -");
  EXPECT_EQ(served.NextOf("TEXT"), "TEXT hello");
}

// When every place is taken, a newcomer takes the place of the oldest blocking websocket of the
// address that holds the most, if that address holds two more than the newcomer's; the one that
// gives its place up is closed with 1013.
TEST_F(AsioWebsocketServerTest, ANewcomerTakesThePlaceOfTheOldestBlockingWebsocketOfTheAddressHoldingTheMost) {
  AsioHttpConnectionHandlerOptions options;
  options.maxBlockingConnections = 3;
  zqtest::TestServer server(options);
  ZqLogCapture log;
  std::vector<std::unique_ptr<zqtest::WebsocketClient>> clients;
  const auto open = [&](const std::string& from) -> zqtest::WebsocketClient& {
    clients.push_back(
        std::make_unique<zqtest::WebsocketClient>(mFolder.Path() / ("client" + std::to_string(clients.size()) + ".log"),
                                                  server.WebsocketUrl("/echo/x?blocking"), "wait", "", from));
    EXPECT_EQ(clients.back()->Next(), "OPEN -") << from;
    return *clients.back();
  };
  for (int i = 0; i < 3; ++i) open("127.0.0.2");
  ASSERT_TRUE(server.Servlet().WaitForBlockingRunning(3));
  struct Case {
    const char* from;
    int closed;  // the client closed for the newcomer, or the newcomer itself when refused
  };
  const Case cases[] = {
      {"127.0.0.3", 0},  // 3 against none: the first of 127.0.0.2 goes
      {"127.0.0.3", 4},  // 2 against 1: refused
      {"127.0.0.4", 1},  // 2 against none: the next of 127.0.0.2 goes
  };
  for (const Case& c : cases) {
    open(c.from);
    EXPECT_EQ(clients[c.closed]->Next(), "CLOSED 1013 Too many connections") << c.from << " closes " << c.closed;
  }
  // The other three stay.
  EXPECT_TRUE(server.Servlet().WaitForBlockingRunning(3));
  EXPECT_TRUE(log.WaitFor("Ended 1 blocking websocket connections for newcomers: 3 run already, the most at once"));
  EXPECT_EQ(log.Count("Refused 1 blocking websocket connections: 3 run already, the most at once"), 1u);
}

// A blocking servlet's write to a peer that takes nothing fails once the stall limit has passed
// with no byte acknowledged: the socket is shut and the servlet's thread freed.
TEST_F(AsioWebsocketServerTest, AWriteToAPeerThatTakesNothingFailsAfterTheStallLimit) {
  AsioHttpConnectionHandlerOptions options;
  options.connectionOptions.blockingWriteStallLimit = 1s;
  zqtest::TestServer server(options);
  ZqLogCapture log;
  zqtest::WebsocketClient client(mFolder.Path() / "client.log", server.WebsocketUrl("/echo/x?blocking"), "noread");
  EXPECT_EQ(client.Next(), "OPEN -");
  // The client, reading nothing, does not see the end.
  ASSERT_TRUE(server.Servlet().WaitForBlockingEnd());
  EXPECT_EQ(log.Count("the peer has taken nothing for 1000 ms. Closing connection."), 1u);
  EXPECT_TRUE(log.WaitFor("Got timeout while running websocket server. Reason: The peer takes nothing"));
}

TEST_F(AsioWebsocketServerTest, ReportsTheReadTimeOutOfAPendingReadOnce) {
  zqtest::TestServer server;
  zqtest::WebsocketClient client(mFolder.Path() / "client.log", server.WebsocketUrl("/echo?readTimeout=200"), "wait");
  EXPECT_EQ(client.Next(), "OPEN -");
  ASSERT_TRUE(ZqWaitUntil([&] { return *server.Servlet().timeouts >= 1; }));
  // Long past another 200 ms: the read stays pending and is not reported again.
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(*server.Servlet().timeouts, 1);
}

// The read time-out is one of the peer's silence: a message whose bytes keep coming, over many
// time-outs, reports none; the silence after it does.
TEST_F(AsioWebsocketServerTest, AMessageStillArrivingIsNoReadTimeOut) {
  zqtest::TestServer server;
  zqtest::WebsocketClient client(mFolder.Path() / "client.log", server.WebsocketUrl("/echo?readTimeout=1000"),
                                 "trickle", "30000,30,100");
  EXPECT_EQ(client.Next(), "OPEN -");
  EXPECT_EQ(client.Next(), "ECHO 30000");
  EXPECT_EQ(*server.Servlet().timeouts, 0);
  EXPECT_TRUE(ZqWaitUntil([&] { return *server.Servlet().timeouts >= 1; }));
}

// The blocking path: HandleWebsocket on a thread of the server's own pool named after the request, which
// pings a silent peer after a read time-out and drops it after the next one.
TEST_F(AsioWebsocketServerTest, ServesABlockingServletOnANamedThreadThatDropsASilentPeer) {
  zqtest::TestServer server;
  ZqLogCapture log;
  zqtest::WebsocketClient client(mFolder.Path() / "client.log",
                                 server.WebsocketUrl("/echo/relay/data?blocking&session=42&readTimeout=300"), "silent");
  EXPECT_EQ(client.Next(), "OPEN -");
  EXPECT_EQ(server.Servlet().WaitForBlockingThreadName().rfind("HC:GET 42 127.0.0.1 data", 0), 0u)
      << server.Servlet().WaitForBlockingThreadName();
  EXPECT_EQ(client.Next(), "PING");
  EXPECT_EQ(client.Next(), "CLOSED 1006");
  ASSERT_TRUE(server.Servlet().WaitForBlockingEnd());
  EXPECT_EQ(log.Count("no reply on ping. Closing connection."), 1u);
  EXPECT_TRUE(log.WaitFor("Got timeout while running websocket server. Reason: No response to ping"));
  // The pool thread is "Idle" again once the work has ended.
  ASSERT_TRUE(ZqWaitUntil([&] {
    char name[16] = {};
    pthread_getname_np(server.Servlet().BlockingThread(), name, sizeof(name));
    return std::string(name) == "Idle (Blocking)";
  }));
}

TEST_F(AsioWebsocketServerTest, BlockingServletsEchoAndKeepAnsweringPeersAlive) {
  zqtest::TestServer server;
  zqtest::WebsocketClient client(mFolder.Path() / "client.log", server.WebsocketUrl("/echo/x?blocking&readTimeout=200"),
                                 "echo");
  EXPECT_EQ(client.Next(), "OPEN -");
  EXPECT_EQ(client.NextOf("TEXT"), "TEXT hello");
  EXPECT_EQ(client.NextOf("BINARY"), "BINARY 0001ff");
  EXPECT_EQ(client.NextOf("CLOSED"), "CLOSED 1000");
  EXPECT_TRUE(server.Servlet().WaitForBlockingEnd());
}

// Messages written as several at once, each from a head and a body, arrive whole and in order,
// and a text written after them follows them.
TEST_F(AsioWebsocketServerTest, BlockingServletsWriteMessagesOfPartsInOrder) {
  zqtest::TestServer server;
  zqtest::WebsocketClient client(mFolder.Path() / "client.log", server.WebsocketUrl("/echo/x?blocking"), "parts", "3");
  EXPECT_EQ(client.Next(), "OPEN -");
  for (int write = 0; write < 2; ++write) {
    EXPECT_EQ(client.Next(), "BINARY 00");
    EXPECT_EQ(client.Next(), "BINARY 01ab");
    EXPECT_EQ(client.Next(), "BINARY 02abab");
  }
  EXPECT_EQ(client.Next(), "TEXT parts done");
  EXPECT_EQ(client.NextOf("CLOSED"), "CLOSED 1000");
  EXPECT_TRUE(server.Servlet().WaitForBlockingEnd());
}

// Bodies that lie in a file go out from it on a plain connection whose messages are not
// compressed, and are read into memory when they are compressed; either way every message
// arrives whole and in order, and the client's pings, sent all the while, are answered between
// whole messages.
TEST_F(AsioWebsocketServerTest, BlockingServletsSendBodiesThatLieInAFile) {
  std::string bytes(size_t{1} << 21, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131) ^ (i >> 9));
  const std::filesystem::path file = mFolder.Path() / "bodies.bin";
  std::ofstream(file, std::ios::binary) << bytes;
  std::string argument = file.string() + ";";
  uint64_t pieceBytes = 0;
  for (const auto& [offset, length] : zqtest::TestServlet::FilePieces()) {
    argument += (argument.back() == ';' ? "" : ",") + std::to_string(offset) + ":" + std::to_string(length);
    pieceBytes += length;
  }
  struct Case {
    bool compression;
    const char* mode;
    const char* done;
    uint64_t fromFiles;
  };
  const Case cases[] = {{false, "file", "TEXT file done 1", 2 * pieceBytes},
                        {true, "filedeflate", "TEXT file done 0", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    AsioHttpConnectionHandlerOptions options;
    options.connectionOptions.enableWebsocketCompression = c.compression;
    zqtest::TestServer server(options);
    const uint64_t before = ZqWebSocketBytesSentFromFiles();
    zqtest::WebsocketClient client(mFolder.Path() / (std::string(c.mode) + ".log"),
                                   server.WebsocketUrl("/echo/x?blocking"), c.mode, argument);
    EXPECT_EQ(client.Next().substr(0, 5), "OPEN ");
    for (int write = 0; write < 2; ++write) {
      for (size_t i = 0; i < zqtest::TestServlet::FilePieces().size(); ++i) {
        EXPECT_EQ(client.NextOf("BINARY"), "BINARY " + std::to_string(i) + " OK");
      }
    }
    EXPECT_EQ(client.NextOf("TEXT"), c.done);
    EXPECT_EQ(client.NextOf("PONGS"), "PONGS 200");
    EXPECT_EQ(client.NextOf("CLOSED"), "CLOSED 1000");
    EXPECT_TRUE(server.Servlet().WaitForBlockingEnd());
    EXPECT_EQ(ZqWebSocketBytesSentFromFiles() - before, c.fromFiles);
  }
}

// Window sizes python3-websockets cannot offer, sent as raw upgrade requests: 8 to 15 are taken
// up, other numbers ignored without a word, text that is no number or out of range warned about
// and replaced by 15, digits followed by letters read as their digits without a warning. The
// library's RFC 7692 negotiation then declines every offer whose value is not 8 to 15, so the
// upgrade goes on without compression.
TEST_F(AsioWebsocketServerTest, ReadsTheServerWindowOfRawOffers) {
  AsioHttpConnectionHandlerOptions options;
  options.connectionOptions.enableWebsocketCompression = true;
  zqtest::TestServer server(options);
  struct Case {
    std::string value;
    std::string extension;  // the answer's "Sec-WebSocket-Extensions" ("" : none)
    std::string warning;
  };
  const Case cases[] = {
      {"10", "permessage-deflate; server_max_window_bits=10", ""},
      {"8", "permessage-deflate; server_max_window_bits=9", ""},
      {"15", "permessage-deflate", ""},
      {"7", "", ""},
      {"16", "", ""},
      {"abc", "", "Invalid argument in stoi, server_max_window_size set to default"},
      {"99999999999", "", "Out of range argument in stoi, server_max_window_size set to default"},
      {"12abc", "", ""},
  };
  for (const Case& c : cases) {
    ZqLogCapture log;
    const auto answer = zqtest::Probe(mFolder.Path(), server.Port(),
                                      "GET /echo HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                                      "Sec-WebSocket-Extensions: permessage-deflate; server_max_window_bits=" +
                                          c.value + "\r\n\r\n",
                                      -1, 0, true);
    EXPECT_EQ(answer.data.substr(0, 34), "HTTP/1.1 101 Switching Protocols\r\n") << c.value << answer.data;
    const size_t field = answer.data.find("Sec-WebSocket-Extensions: ");
    const std::string extension =
        field == std::string::npos ? "" : answer.data.substr(field + 26, answer.data.find("\r\n", field) - field - 26);
    EXPECT_EQ(extension, c.extension) << c.value;
    EXPECT_EQ(log.Count("server_max_window_size set to default"), c.warning.empty() ? 0u : 1u) << c.value;
    if (!c.warning.empty()) {
      EXPECT_EQ(log.Count(c.warning), 1u) << c.value;
    }
  }
}

TEST(AsioWebsocketServerExtensionsTest, SplitsOffersAndTheirParameters) {
  using Server = Websocket::AsioWebsocketServer<Websocket::TcpSocket>;
  struct Case {
    std::string entry;
    std::string name;
    std::vector<std::pair<std::string, std::string>> parameters;
  };
  const Case cases[] = {
      {"permessage-deflate", "permessage-deflate", {}},
      {" permessage-deflate ; client_max_window_bits ; server_max_window_bits = 10",
       "permessage-deflate",
       {{"client_max_window_bits", ""}, {"server_max_window_bits", "10"}}},
      {"x-other;a=1;b", "x-other", {{"a", "1"}, {"b", ""}}},
      {"", "", {}},
  };
  for (const Case& c : cases) {
    const auto offer = Server::ParseExtension(c.entry);
    EXPECT_EQ(offer.name, c.name) << c.entry;
    EXPECT_EQ(offer.parameters, c.parameters) << c.entry;
  }
}

}  // namespace
