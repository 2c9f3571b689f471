// The operations of the TCP socket, through the class and through ITcpSocket, against loopback
// peers (plain sockets of the test, socat, and ss to see what the system holds) and, for failed
// connects, the peers of a private network.
#include <zqf/network/tcp/ITcpSocket.h>
#include <zqf/network/tcp/ZqTcpSocket.h>

#include "network/socket/ZqBlockedCall.h"
#include "support/ZqErrorText.h"
#include "support/ZqPrivateNetwork.h"
#include "support/ZqTestHttpsServers.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"
#include "support/ZqWaitUntil.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// A loopback listener whose accepted connection the test holds.
class Listener {
 public:
  Listener() {
    mFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(mFd, reinterpret_cast<sockaddr*>(&local), sizeof(local));
    ::listen(mFd, 4);
    socklen_t size = sizeof(local);
    ::getsockname(mFd, reinterpret_cast<sockaddr*>(&local), &size);
    mPort = ntohs(local.sin_port);
  }
  ~Listener() {
    if (mPeer >= 0) ::close(mPeer);
    ::close(mFd);
  }
  int Port() const { return mPort; }
  // The connection of the client that connected last.
  int Accept() {
    if (mPeer >= 0) ::close(mPeer);
    mPeer = ::accept(mFd, nullptr, nullptr);
    return mPeer;
  }
  // Closes the accepted connection; with `reset`, with a reset instead of an orderly end.
  void ClosePeer(bool reset) {
    if (reset) {
      linger hard{1, 0};
      ::setsockopt(mPeer, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
    }
    ::close(mPeer);
    mPeer = -1;
  }

 private:
  int mFd = -1;
  int mPeer = -1;
  int mPort = 0;
};

std::unique_ptr<ZqTcpSocket> ConnectedTo(Listener& listener, int timeoutMs = 2000) {
  auto socket = std::make_unique<ZqTcpSocket>(false);
  socket->SetTimeoutRcv(timeoutMs);
  socket->SetTimeoutSnd(timeoutMs);
  socket->Connect("127.0.0.1", listener.Port());
  listener.Accept();
  return socket;
}

TEST(ZqTcpSocketOperations, OptionsReadBackWhatWasSet) {
  ZqTcpSocket socket(false);
  ITcpSocket& generic = socket;
  EXPECT_EQ(socket.SetReuseAddress(true), 0);
  EXPECT_TRUE(socket.GetReuseAddress());
  EXPECT_EQ(socket.SetReuseAddress(false), 0);
  EXPECT_FALSE(socket.GetReuseAddress());
  struct Case {
    int milliseconds;
    long readBack;
  };
  for (const Case& row : {Case{2500, 2500}, Case{0, 0}, Case{100, 100}, Case{1000, 1000}}) {
    EXPECT_EQ(generic.SetTimeoutRcv(row.milliseconds), 0);
    EXPECT_EQ(generic.SetTimeoutSnd(row.milliseconds), 0);
    EXPECT_EQ(socket.GetTimeoutRcv(), row.readBack) << row.milliseconds;
    EXPECT_EQ(socket.GetTimeoutSnd(), row.readBack) << row.milliseconds;
  }
  EXPECT_EQ(generic.SetNoSigPipe(), 0);
  // The system grants what it likes (Linux doubles the request), never less than asked here.
  EXPECT_GE(socket.SetReceiveBufferSize(65536), 65536);
  EXPECT_EQ(socket.GetReceiveBufferSize(), socket.SetReceiveBufferSize(65536));
  EXPECT_GE(socket.SetSendBufferSize(32768), 32768);
  EXPECT_EQ(socket.GetSendBufferSize(), socket.SetSendBufferSize(32768));
}

// Each wrong-state, address and wait failure with its text and type.
TEST(ZqTcpSocketOperations, FailuresCarryTheirTexts) {
  Listener busy;
  struct Case {
    const char* what;
    std::function<void(ZqTcpSocket&)> call;
    std::string thrown;
  };
  const std::string port = std::to_string(busy.Port());
  const zqtest::RefusedLoopbackPort nobody;
  const std::string refused = std::to_string(nobody.Port());
  const std::vector<Case> cases = {
      {"a host name", [](ZqTcpSocket& s) { s.SetRemoteAddress("camera.local", 80); },
       "invalid_argument: ZqTcpSocket::SetAddress invalid address: camera.local"},
      {"a host name to Connect", [](ZqTcpSocket& s) { s.Connect("camera.local", 80); },
       "invalid_argument: ZqTcpSocket::SetAddress invalid address: camera.local"},
      {"writing unconnected", [](ZqTcpSocket& s) { s.Write("x", 1); },
       "runtime_error: ZqTcpSocket::Write socket is not connected"},
      {"reading unconnected",
       [](ZqTcpSocket& s) {
         char byte;
         s.Read(&byte, 1);
       },
       "runtime_error: ZqTcpSocket::Receive socket is not bound or connected"},
      {"binding a port in use", [&](ZqTcpSocket& s) { s.Bind("127.0.0.1", busy.Port()); },
       "runtime_error: ZqTcpSocket::Bind failed to bind 127.0.0.1:" + port + ": Address already in use"},
      {"an unknown wait", [](ZqTcpSocket& s) { s.Select(static_cast<ZqTcpSocket::SelectMode>(7)); },
       "runtime_error: ZqTcpSocket::Select invalid mode"},
      {"waiting on a closed socket",
       [](ZqTcpSocket& s) {
         s.Close();
         s.Select(ZqTcpSocket::SelectMode::Read);
       },
       std::string("runtime_error: void ZqTcpSocket::Select(ZqTcpSocket::SelectMode) called on closed socket.") +
           ZqTcpConnectionClosedException::kSuffix},
      {"waiting after a cancel",
       [](ZqTcpSocket& s) {
         s.Cancel();
         s.Select(ZqTcpSocket::SelectMode::Write);
       },
       std::string("runtime_error: Socket cancelled on call to select") + ZqTcpConnectionCancelledException::kSuffix},
      {"connecting to a refused port",
       [&](ZqTcpSocket& s) {
         s.SetTimeoutSnd(2000);
         s.Connect("127.0.0.1", std::stoi(refused));
       },
       "runtime_error: ZqTcpSocket::Connect failed in async connect to '127.0.0.1:" + refused +
           "': Connection refused"},
      {"writing an empty block unconnected", [](ZqTcpSocket& s) { s.Write("", 0); },
       "runtime_error: ZqTcpSocket::Write socket is not connected"},
      {"an empty block connected",
       [&](ZqTcpSocket& s) {
         s.Connect("127.0.0.1", busy.Port());
         if (s.Write("", 0) != 0) throw std::logic_error("wrote");
         char byte;
         if (s.Read(&byte, 0) != 0) throw std::logic_error("read");
       },
       "(nothing thrown)"},
      {"reading a socket only bound",
       [](ZqTcpSocket& s) {
         s.Bind("127.0.0.1", 0);
         char byte;
         if (s.Read(&byte, 1) != 0) throw std::logic_error("read");
       },
       "(nothing thrown)"},
      {"listening",
       [](ZqTcpSocket& s) {
         s.Bind("127.0.0.1", 0);
         if (s.Listen() != 0) throw std::logic_error("listen");
       },
       "(nothing thrown)"},
  };
  for (const Case& row : cases) {
    ZqTcpSocket socket(false);
    EXPECT_EQ(ZqThrownText([&] { row.call(socket); }), row.thrown) << row.what;
  }
}

// A connect that fails names its peer, whether the system refuses it at once or it fails while
// being established. In a private network: the array side holds 10.0.0.201 with nothing
// listening on the port, and no route leads to 192.0.2.1.
TEST(ZqTcpSocketOperations, AFailedConnectNamesItsPeer) {
  const auto skipped = ZqRunInPrivateNetwork({}, [](ZqPrivateNetwork&) {
    struct Case {
      const char* what;
      std::string address;
      std::string thrown;
    };
    const std::vector<Case> cases = {
        {"a refused port", "10.0.0.201",
         "runtime_error: ZqTcpSocket::Connect failed in async connect to '10.0.0.201:8081': Connection refused"},
        {"an address without a route", "192.0.2.1",
         "runtime_error: ZqTcpSocket::Connect failed to connect to '192.0.2.1:8081': Network is unreachable"},
    };
    for (const Case& row : cases) {
      ZqTcpSocket socket(false);
      socket.SetTimeoutSnd(5000);
      EXPECT_EQ(ZqThrownText([&] { socket.Connect(row.address, 8081); }), row.thrown) << row.what;
    }
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

TEST(ZqTcpSocketOperations, NamesTheRemoteAddressAndConnectsToTheStoredOne) {
  struct Case {
    bool ipv6;
    std::string address;
    std::string text;
  };
  for (const Case& row : {Case{false, "127.0.0.1", "127.0.0.1"}, Case{true, "::1", "::1"}, Case{false, "*", "0.0.0.0"},
                          Case{true, "", "::"}, Case{true, "2001:db8:0:0::7", "2001:db8::7"}}) {
    ZqTcpSocket socket(row.ipv6);
    socket.SetRemoteAddress(row.address, 8080);
    EXPECT_EQ(socket.GetRemoteAddress(), row.text);
    EXPECT_EQ(socket.GetRemotePort(), 8080);
    EXPECT_EQ(socket.GetAddressAndPort(), row.text + ":8080");
  }

  Listener listener;
  ZqTcpSocket socket(false);
  socket.SetTimeoutSnd(2000);
  socket.SetRemoteAddress("127.0.0.1", listener.Port());
  EXPECT_EQ(socket.Connect(), 0);
  EXPECT_EQ(socket.AsyncConnectionEstablishedStatus(), 0);
  EXPECT_EQ(ZqErrorText([&] { socket.Connect(); }), "ZqTcpSocket::Connect: socket is already connected");
  EXPECT_FALSE(socket.IsClosed());
  EXPECT_FALSE(socket.IsCancelled());
  socket.Close();
  socket.Cancel();
  EXPECT_TRUE(socket.IsClosed());
  EXPECT_TRUE(socket.IsCancelled());
}

// socat receives exactly what Write and WriteLoop sent through the interface, in order.
TEST(ZqTcpSocketOperations, SocatSeesTheExactBytesWritten) {
  // In a network of its own: the port found free stays free until socat listens on it.
  const auto skipped = ZqRunInPrivateNetwork({}, [&](ZqPrivateNetwork&) {
    ZQ_REQUIRE_TOOL("socat");
    ZQ_REQUIRE_TOOL("ss");
    ZqTestTempFolder folder;
    const int port = zqtest::FreeLoopbackPort();
    zqtest::TestProcess socat({"/usr/bin/socat", "-u", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1",
                               "CREATE:" + (folder / "received").string()},
                              folder / "socat.log", false);
    // Listening, as the system sees it (a test connection would take socat's only one).
    ASSERT_TRUE(ZqWaitUntil(
        [&] { return !zqtest::Run("ss -tlnH '( sport = :" + std::to_string(port) + " )'").output.empty(); }));
    std::mt19937 random(7);
    std::string bytes(300000, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    auto socket = std::make_unique<ZqTcpSocket>(false);
    socket->SetTimeoutSnd(5000);
    socket->Connect("127.0.0.1", port);
    ITcpSocket& generic = *socket;
    size_t written = 0;
    while (written < 100000) written += generic.Write(bytes.data() + written, 100000 - written);
    generic.WriteLoop(bytes.data() + written, bytes.size() - written);
    generic.Close();
    ASSERT_TRUE(ZqWaitUntil([&] { return !socat.Running(); }));
    EXPECT_EQ(ZqTestTempFolder::ReadFile(folder / "received"), bytes);
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

TEST(ZqTcpSocketOperations, WritingToAPeerThatClosedFailsWithoutSigpipe) {
  Listener listener;
  auto socket = ConnectedTo(listener);
  listener.ClosePeer(false);
  const std::string block(65536, 'x');
  // The first writes may still be taken; the peer's reset ends the next.
  std::string thrown;
  for (int i = 0; i < 100 && thrown.empty(); ++i) {
    thrown = ZqErrorText<ZqTcpConnectionClosedException>([&] { socket->Write(block.data(), block.size()); }, "");
  }
  EXPECT_NE(thrown, "") << "the writes went on";
}

// A reset, a silence and a cancel are each their own failure, never readiness.
TEST(ZqTcpSocketOperations, SelectTakesNoFailureForReadiness) {
  {
    Listener listener;
    auto socket = ConnectedTo(listener, 50);
    EXPECT_EQ(ZqErrorText<ZqTcpConnectionTimeoutException>([&] { socket->Select(ZqTcpSocket::SelectMode::Read); }),
              std::string("Select timed out") + ZqTcpConnectionTimeoutException::kSuffix);
    listener.ClosePeer(true);
    EXPECT_THROW(socket->Select(ZqTcpSocket::SelectMode::Read), ZqTcpConnectionClosedException);
    EXPECT_THROW(socket->Select(ZqTcpSocket::SelectMode::Write), ZqTcpConnectionClosedException);
  }
  {
    Listener listener;
    auto socket = ConnectedTo(listener, 50);
    listener.ClosePeer(false);
    char byte;
    EXPECT_EQ(
        ZqErrorText<ZqTcpConnectionClosedException>([&] { socket->Read(&byte, 1); }),
        std::string("ZqTcpSocket::Read connection taken down on other end") + ZqTcpConnectionClosedException::kSuffix);
  }
}

// A cancel from another thread ends a wait of each kind within 50 ms with its own kind; the
// socket stays cancelled.
TEST(ZqTcpSocketOperations, CancelFromAnotherThreadEndsEveryWaitAtOnce) {
  struct Case {
    const char* what;
    std::function<void(ITcpSocket&)> wait;
  };
  const std::vector<Case> cases = {
      {"Read",
       [](ITcpSocket& s) {
         char buffer[16];
         s.Read(buffer, sizeof(buffer));
       }},
      {"ReadLine", [](ITcpSocket& s) { s.ReadLine(); }},
      {"Select", [](ITcpSocket& s) { dynamic_cast<ZqTcpSocket&>(s).Select(ZqTcpSocket::SelectMode::Read); }},
  };
  for (const Case& row : cases) {
    Listener listener;
    auto socket = ConnectedTo(listener, 0);  // no time-out: only the cancel ends the wait
    ITcpSocket& generic = *socket;
    ZqBlockedCall call([&] { row.wait(generic); });
    ASSERT_TRUE(call.WaitUntilBlocked()) << row.what;
    const auto delay = call.CancelAndWait([&] { generic.Cancel(); });
    EXPECT_LT(delay.count(), 50) << row.what;
    EXPECT_EQ(ZqErrorText<ZqTcpConnectionCancelledException>([&] { std::rethrow_exception(call.Thrown()); }),
              std::string("Socket cancelled on call to select") + ZqTcpConnectionCancelledException::kSuffix)
        << row.what;
    EXPECT_THROW(generic.Write("x", 1), ZqTcpConnectionCancelledException) << row.what;
    EXPECT_NO_THROW(generic.Cancel());
  }
}

// After a cancel and the socket's end the system holds no connection of it.
TEST(ZqTcpSocketOperations, NoConnectionIsLeftAfterCancelAndDestruction) {
  ZQ_REQUIRE_TOOL("ss");
  Listener listener;
  const std::string query = "ss -tanH state established '( dport = :" + std::to_string(listener.Port()) + " )'";
  auto socket = ConnectedTo(listener, 0);
  EXPECT_NE(zqtest::Run(query).output, "");
  socket->Cancel();
  socket.reset();
  EXPECT_EQ(zqtest::Run(query).output, "");
}

}  // namespace
