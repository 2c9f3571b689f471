/*
 * Tests the RFC 6455 client directly, in three settings: a websockets echo server, a peer that
 * returns made-up handshake replies, and a private network for the URL defaults and name
 * resolution. Certain texts, such as "close:4001" or "silence", make the echo server act instead
 * of echoing. A test writes, reads with a time-out in milliseconds, and then waits for the
 * server's event to confirm what arrived at the other end. Failures are compared as exception
 * text, mostly by its beginning.
 */
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/network/tcp/ITcpSocket.h>
#include <zqf/network/tcp/ZqTcpConnectionException.h>
#include <zqf/network/wsclient/ZqWebSocketRFC6455Client.h>

#include <network/wsclient/ZqLoopbackListener.h>
#include <support/ZqErrorText.h>
#include <support/ZqPrivateNetwork.h>
#include <support/ZqTestTempFolder.h>
#include <support/ZqTestWebsocketServer.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>

namespace zq_web_socket_rfc6455_client_test {

namespace {

using namespace std::chrono_literals;

class ZqWebSocketRFC6455ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZQ_REQUIRE_PYTHON_MODULE("websockets");
    mServer = std::make_unique<zqtest::TestWebsocketServer>(mFolder.Path() / "server.log",
                                                            zqtest::TestWebsocketServer::Options{});
  }
  // gtest runs TearDown even after a SetUp that stopped before the server was made, hence the null
  // check. Otherwise a test also has to end without the server having seen a protocol error.
  void TearDown() override {
    if (mServer) {
      EXPECT_EQ(mServer->ProtocolErrors(), std::vector<std::string>());
    }
  }

  // Returns once the server has reported the connection, so events awaited later belong to what
  // the test does next. The comparison also shows that path and query arrive unchanged.
  std::unique_ptr<ZqWebSocketRFC6455Client> Connected(ZqWebSocketRFC6455Client::Options options = {}) {
    auto client = std::make_unique<ZqWebSocketRFC6455Client>(mServer->Url("/stream?session=7"), nullptr, options);
    client->Connect();
    EXPECT_EQ(mServer->WaitForEvent("OPEN"), "OPEN /stream?session=7");
    return client;
  }

  // Declared before the server, so the folder with its log is removed after the server has been
  // destroyed.
  ZqTestTempFolder mFolder;
  std::unique_ptr<zqtest::TestWebsocketServer> mServer;
};

// The sizes sit on the edges of the length encodings: 125 is the last to fit the 7-bit field, 126
// and 65535 bound the 16-bit form, and 65536 is the first to need the 64-bit form.
TEST_F(ZqWebSocketRFC6455ClientTest, ExchangesTextAndBinaryMessagesOfEveryLengthClass) {
  auto client = Connected();
  for (const size_t size : {0u, 125u, 126u, 65535u, 65536u, 1000000u}) {
    std::string text(size, ' ');
    for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 26);
    client->WriteString(text);
    auto answer = client->ReadData(5000);
    // An empty message still has to come back as an object; a null result means that the time ran
    // out.
    ASSERT_TRUE(answer) << size;
    ASSERT_TRUE(answer->IsOfType(ZqWebSocketData::Text)) << size;
    EXPECT_EQ(answer->GetString(), text) << size;

    auto block = ZqHeapDataBlock::Create(size);
    // Byte i holds i * 7 modulo 256, so byte 36 is 252 and byte 37 is 3. Neighbours differ, which
    // lets the comparison catch shifted or badly unmasked data.
    for (size_t i = 0; i < size; ++i) static_cast<uint8_t*>(block->Data())[i] = static_cast<uint8_t>(i * 7);
    EXPECT_TRUE(client->WriteBinary(block)->load());
    answer = client->ReadData(5000);
    ASSERT_TRUE(answer) << size;
    ASSERT_TRUE(answer->IsOfType(ZqWebSocketData::Binary)) << size;
    ASSERT_EQ(answer->GetBinary()->Size(), size);
    EXPECT_EQ(std::memcmp(answer->GetBinary()->Data(), block->Data(), size), 0) << size;
  }
  client->Close();
  EXPECT_EQ(mServer->WaitForEvent("CLOSED"), "CLOSED 1000");
  EXPECT_FALSE(client->IsOpen());
}

TEST_F(ZqWebSocketRFC6455ClientTest, AnswersPingsAndReassemblesFragmentsAroundOne) {
  auto client = Connected();
  // The server answers this text with a ping instead of an echo. ReadData handles the ping
  // internally and goes on waiting, so the caller sees just a time-out.
  client->WriteString("ping-me");
  EXPECT_EQ(client->ReadData(2000), nullptr);  // the pong went out while reading
  EXPECT_EQ(mServer->WaitForEvent("PONG"), "PONG");

  // The three pieces must come back from a single ReadData as one message, not as one result per
  // fragment.
  client->WriteString("fragments:ab,cd,ef");
  const auto whole = client->ReadData(5000);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->GetString(), "abcdef");
  client->Close();
}

// The client has no need of a separate timer here: silent ReadData calls are what count towards
// the ping and its time-out, so the test advances by reading.
TEST_F(ZqWebSocketRFC6455ClientTest, PingsAfterSilencesAndEndsWithPingTimedOutWhenNoPongComes) {
  ZqWebSocketRFC6455Client::Options options;
  options.pingTimeout = 600ms;
  auto client = Connected(options);
  // Reads of 200 ms: the (600 + 199) / 200 - 1 = 2 silences before it; the third sends a ping.
  EXPECT_EQ(client->ReadData(200), nullptr);
  EXPECT_EQ(client->ReadData(200), nullptr);
  EXPECT_EQ(client->ReadData(200), nullptr);
  EXPECT_EQ(mServer->WaitForEvent("PING"), "PING");
  // The pong answers it in time; the silences go on without an error.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(client->ReadData(200), nullptr);
  // Six silent reads of 200 ms make 1.2 s, twice the ping time-out of 600 ms. Without the pong
  // being noted, the time-out would have struck by now.
  EXPECT_FALSE(client->PingHasTimedOut());

  client->WriteString("silence");
  // Waits until the server has confirmed its silence, so that the reads below are no longer
  // answered with pongs.
  EXPECT_EQ(mServer->WaitForEvent("SILENT"), "SILENT");
  std::string failure;
  const auto started = std::chrono::steady_clock::now();
  // A read that merely finds silence leaves the text empty and the loop goes on. The 20 s limit
  // ends it if no time-out is ever reported, and the comparison below then fails.
  while (failure.empty() && std::chrono::steady_clock::now() - started < 20s) {
    failure = ZqErrorText<ZqTcpConnectionTimeoutException>([&] { client->ReadData(200); }, "");
  }
  EXPECT_EQ(failure.substr(0, 14), "Ping timed out");
  EXPECT_TRUE(client->IsOpen());  // a ping time-out leaves the socket to its owner
  client->Close();
  EXPECT_EQ(mServer->WaitForEvent("CLOSED"), "CLOSED 1000");
}

// The server's close arrives inside ReadData, which answers it and then throws. The event carrying
// 4001 shows that the closing handshake completed with the server's own code.
TEST_F(ZqWebSocketRFC6455ClientTest, AnswersTheServersCloseAndReportsIt) {
  auto client = Connected();
  client->WriteString("close:4001");
  const std::string failure = ZqErrorText<ZqTcpConnectionClosedException>([&] { client->ReadData(5000); });
  EXPECT_EQ(failure.rfind("WebSocket closed by server", 0), 0u) << failure;
  EXPECT_EQ(mServer->WaitForEvent("CLOSED"), "CLOSED 4001");
  EXPECT_FALSE(client->IsOpen());
  EXPECT_EQ(ZqThrownText([&] { client->Close(); }), kZqNothingThrown);  // closed already: returns
}

TEST_F(ZqWebSocketRFC6455ClientTest, EndsTheConnectionOnAMaskedServerFrame) {
  auto client = Connected();
  client->WriteString("masked-frame");
  const std::string failure = ZqErrorText<ZqTcpConnectionClosedException>([&] { client->ReadData(5000); });
  EXPECT_EQ(failure.rfind("WebSocket closed by server, by setting masking bit", 0), 0u) << failure;
  EXPECT_FALSE(client->IsOpen());
  // Waits for the server's side to end before TearDown looks at its protocol errors; the close
  // code is not compared.
  mServer->WaitForEvent("CLOSED");
}

TEST_F(ZqWebSocketRFC6455ClientTest, RefusesAMessageOverItsBoundWithCode1009) {
  auto client = Connected();
  // One byte over the bound is the smallest message that must be refused.
  client->WriteString("size:" + std::to_string(ZqWebSocketRFC6455Client::kMaxMessageBytes + 1));
  const std::string failure = ZqErrorText<ZqTcpConnectionClosedException>([&] { client->ReadData(20000); });
  EXPECT_EQ(failure.rfind("WebSocket message too big", 0), 0u) << failure;
  EXPECT_FALSE(client->IsOpen());
  // The server is still writing the rest into a connection shut for reading; releasing the
  // descriptor resets it.
  client.reset();
  EXPECT_EQ(mServer->WaitForEvent("CLOSED"), "CLOSED 1009");
}

TEST_F(ZqWebSocketRFC6455ClientTest, CancelOfTheSocketEndsAWaitingRead) {
  auto client = Connected();
  // The read runs on its own thread because this one has to cancel it. The expected exception type
  // is the cancelled one, which keeps this case apart from a closed connection or a time-out.
  auto reading = std::async(std::launch::async, [&] {
    return ZqErrorText<ZqTcpConnectionCancelledException>([&] { client->ReadData(20000); });
  });
  // Cancel while the read waits (or before it begins: the wait ends at once either way).
  const auto cancelled = std::chrono::steady_clock::now();
  client->GetSocket()->Cancel();
  EXPECT_NE(reading.get(), kZqNoException);
  // Far inside the read's own 20 s; the figure itself is measured by the benchmark.
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled, 5s);
}

TEST_F(ZqWebSocketRFC6455ClientTest, RefusesWrongUseAndURLs) {
  // Lives until the end of the test, past the case that connects to its port.
  const zqtest::RefusedLoopbackPort refused;
  struct Case {
    const char* name;
    std::function<void()> call;
    std::string expected;
  };
  const Case cases[] = {
      {"scheme", [] { ZqWebSocketRFC6455Client("wss://127.0.0.1/", nullptr); },
       "runtime_error: url does not start with ws:// as websockets should"},
      {"close before connect", [] { ZqWebSocketRFC6455Client("ws://127.0.0.1:1/", nullptr).Close(); },
       "runtime_error: Close already called"},
      {"connect twice",
       [&] {
         // Connected() has made the first Connect already, so the next line is the second one.
         auto client = Connected();
         client->Connect();
       },
       "runtime_error: Connect already called"},
      {"refused port",
       [&] { ZqWebSocketRFC6455Client("ws://127.0.0.1:" + std::to_string(refused.Port()) + "/", nullptr).Connect(); },
       "runtime_error: ZqTcpSocket::Connect failed in async connect to '127.0.0.1:"},
  };
  // Only the beginning is compared, so the last case can leave out the port and the system's
  // reason, which vary.
  for (const Case& c : cases) EXPECT_EQ(ZqThrownText(c.call).substr(0, c.expected.size()), c.expected) << c.name;
}

// A peer that answers the upgrade request with a reply made from its key.
class HandshakePeer {
 public:
  // Serves one connection on a thread: it reads the request byte by byte up to the blank line,
  // cuts out the key, sends the reply made from it and ends its sending side. The callable is
  // captured by copy because the constructor's parameter is gone while the thread still runs.
  explicit HandshakePeer(std::function<std::string(const std::string& key)> reply) {
    mThread = std::thread([this, reply] {
      const int connection = ::accept(mListener.Socket(), nullptr, nullptr);
      std::string request;
      char c;
      while (request.find("\r\n\r\n") == std::string::npos && ::read(connection, &c, 1) == 1) request += c;
      const std::string field = "Sec-WebSocket-Key: ";
      const size_t start = request.find(field) + field.size();
      const std::string answer = reply(request.substr(start, request.find("\r\n", start) - start));
      (void)!::write(connection, answer.data(), answer.size());
      ::shutdown(connection, SHUT_WR);
      // Reads on until the client closes. Closing with unread bytes could reset the connection and
      // cost the client the reply.
      while (::read(connection, &c, 1) == 1) {
      }
      ::close(connection);
    });
  }
  // Waits for the thread, which ends after the client has closed its side. The client must
  // therefore be closed or destroyed before the peer.
  ~HandshakePeer() { mThread.join(); }
  std::string Url() const { return "ws://127.0.0.1:" + std::to_string(mListener.Port()) + "/"; }

 private:
  // Declared before the thread that accepts on it, so it is open when the thread starts and is
  // closed after the join.
  ZqLoopbackListener mListener{1};
  std::thread mThread;
};

TEST(ZqWebSocketRFC6455ClientHandshakeTest, RefusesRepliesThatDoNotOpenTheWebsocket) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> reply;
    std::string expected;
  };
  // Gives the correct value for the key, so that in the status line case nothing but the status is
  // wrong.
  const auto accept = [](const std::string& key) { return ZqWebSocketRFC6455Client::CalculateResponse(key); };
  const Case cases[] = {
      {"no accept field",
       [](const std::string&) { return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n"; },
       "runtime_error: http_upgrade: missing required headers"},
      {"wrong accept",
       [](const std::string&) { return "HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: AAAA\r\n\r\n"; },
       "runtime_error: Websocket handshake is wrong"},
      {"not 101",
       [&](const std::string& key) { return "HTTP/1.1 200 OK\r\nSec-WebSocket-Accept: " + accept(key) + "\r\n\r\n"; },
       "runtime_error: Websocket handshake refused: HTTP/1.1 200 OK"},
      {"field in other case",
       [&](const std::string& key) {
         // HTTP field names ignore case, so this reply must open the websocket.
         return "HTTP/1.1 101 Switching Protocols\r\nsec-websocket-accept: " + accept(key) + "\r\n\r\n";
       },
       kZqNothingThrown},
      {"closed without reply", [](const std::string&) { return std::string(); },
       "runtime_error: ZqTcpSocket::Read connection taken down"},
  };
  for (const Case& c : cases) {
    HandshakePeer peer(c.reply);
    ZqWebSocketRFC6455Client client(peer.Url(), nullptr);
    EXPECT_EQ(ZqThrownText([&] { client.Connect(); }).substr(0, c.expected.size()), c.expected) << c.name;
    // The accepted reply expects the "nothing thrown" text and leaves its client open, so the
    // closed state is checked for the refusals alone.
    if (c.expected != kZqNothingThrown) {
      EXPECT_FALSE(client.IsOpen()) << c.name;
    }
    // Ends the read loop of the peer's thread, which the peer's destructor is about to join.
    if (auto socket = client.GetSocket()) socket->Close();
  }
}

TEST(ZqWebSocketRFC6455ClientHandshakeTest, CalculatesTheAcceptValueOfRfc6455) {
  // The example of RFC 6455, section 1.3.
  EXPECT_EQ(ZqWebSocketRFC6455Client::CalculateResponse("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

// In a private network: a URL without port and path reaches port 80 and "/", and a host that no
// resolver knows fails the connect instead of reaching the local host.
TEST(ZqWebSocketRFC6455ClientNetworkTest, TakesPort80AndRootPathAndRefusesUnresolvedHosts) {
  ZQ_REQUIRE_PYTHON_MODULE("websockets");
  // The private network keeps port 80 apart from whatever the host runs there. A returned text is
  // the reason why the body could not be run, and becomes the skip message below.
  const auto skipped = ZqRunInPrivateNetwork({}, [](ZqPrivateNetwork&) {
    ZqTestTempFolder folder;
    zqtest::TestWebsocketServer::Options options;
    options.port = 80;
    zqtest::TestWebsocketServer server(folder.Path() / "server.log", options);
    ZqWebSocketRFC6455Client client("ws://127.0.0.1", nullptr);
    client.Connect();
    EXPECT_EQ(server.WaitForEvent("OPEN"), "OPEN /");
    client.Close();

    ZqWebSocketRFC6455Client::Options quick;
    // Two attempts 10 ms apart keep the expected failure short. Names under .invalid are reserved
    // and do not resolve.
    quick.resolveAttempts = 2;
    quick.resolvePause = 10ms;
    ZqWebSocketRFC6455Client unknown("ws://no-such-host.invalid/", nullptr, quick);
    EXPECT_EQ(ZqThrownText([&] { unknown.Connect(); }), "runtime_error: could not resolve no-such-host.invalid");
    EXPECT_FALSE(unknown.IsOpen());
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

}  // namespace

}  // namespace zq_web_socket_rfc6455_client_test
