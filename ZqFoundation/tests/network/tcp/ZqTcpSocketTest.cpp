#include <zqf/network/tcp/HttpGetCommandQueueRunner.h>
#include <zqf/network/tcp/ZqTcpSocket.h>

#include <gtest/gtest.h>

#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"
#include "support/ZqWaitUntil.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// A loopback listener that accepts one connection at a time and runs a function on it.
class Peer {
 public:
  explicit Peer(std::function<void(int)> serve) : mServe(std::move(serve)) {
    mListener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.1", &local.sin_addr);
    ::bind(mListener, reinterpret_cast<sockaddr*>(&local), sizeof(local));
    ::listen(mListener, 4);
    socklen_t size = sizeof(local);
    ::getsockname(mListener, reinterpret_cast<sockaddr*>(&local), &size);
    mPort = ntohs(local.sin_port);
    mThread = std::thread([this] {
      const int client = ::accept(mListener, nullptr, nullptr);
      if (client >= 0) {
        mServe(client);
        ::close(client);
      }
    });
  }
  ~Peer() {
    ::shutdown(mListener, SHUT_RDWR);
    mThread.join();
    ::close(mListener);
  }
  int Port() const { return mPort; }

 private:
  std::function<void(int)> mServe;
  int mListener = -1;
  int mPort = 0;
  std::thread mThread;
};

void Send(int fd, const std::string& bytes) { ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

// A peer's service that appends what it receives to `received`, under the mutex, until the
// connection closes.
std::function<void(int)> Receiving(std::mutex& mutex, std::string& received) {
  return [&mutex, &received](int fd) {
    char buffer[256];
    ssize_t got = 0;
    while ((got = ::recv(fd, buffer, sizeof(buffer), 0)) > 0) {
      std::lock_guard<std::mutex> lock(mutex);
      received.append(buffer, static_cast<size_t>(got));
    }
  };
}

TEST(ZqTcpSocket, ReadsLinesAndTheBytesAfterThem) {
  Peer peer([](int fd) { Send(fd, "first\r\nsecond\nbody!"); });
  ZqTcpSocket socket(false);
  socket.SetTimeoutRcv(2000);
  socket.Connect("127.0.0.1", peer.Port());
  EXPECT_EQ(socket.ReadLine(), "first");
  EXPECT_EQ(socket.ReadLine(), "second");
  char body[5] = {};
  EXPECT_EQ(socket.Read(body, 5), 5u);
  EXPECT_EQ(std::string(body, 5), "body!");
  EXPECT_THROW(socket.ReadLine(), ZqTcpConnectionClosedException) << "the peer closed after its bytes";
}

TEST(ZqTcpSocket, ReportsEachFailureWithItsOwnKind) {
  {
    Peer peer([](int fd) {
      char byte;
      ::recv(fd, &byte, 1, 0);  // holds the connection until the test's end
    });
    ZqTcpSocket socket(false);
    socket.SetTimeoutRcv(50);
    socket.Connect("127.0.0.1", peer.Port());
    EXPECT_EQ(ZqErrorText<ZqTcpConnectionTimeoutException>([&] { socket.ReadLine(); }),
              std::string("Select timed out") + ZqTcpConnectionTimeoutException::kSuffix);
    socket.Cancel();
    EXPECT_THROW(socket.ReadLine(), ZqTcpConnectionCancelledException);
    EXPECT_EQ(ZqErrorText<ZqException>([&] { socket.Connect("127.0.0.1", peer.Port()); }),
              "ZqTcpSocket::Connect: socket is already connected");
  }
  ZqTcpSocket socket(false);
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([&] { socket.Connect("camera.local", 80); }),
            "ZqTcpSocket::SetAddress invalid address: camera.local");
  char byte;
  EXPECT_EQ(ZqErrorText<ZqException>([&] { socket.Read(&byte, 1); }),
            "ZqTcpSocket::Receive socket is not bound or connected");
}

// A line that never ends is refused at the bound and dropped; the reader goes on after it.
// A connection that is never accepted waits as long as the receive time-out allows, whatever the
// send time-out: a listener whose queue is full drops the handshake's first packet.
TEST(ZqTcpSocket, AConnectWaitsForThePeerWithinTheReceiveTimeout) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, "127.0.0.1", &local.sin_addr);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&local), sizeof(local)), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  socklen_t size = sizeof(local);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&local), &size);
  // Connections that fill the listener's queue; none is accepted.
  std::vector<int> queued;
  for (int i = 0; i < 4; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local));
    queued.push_back(fd);
  }
  ZqTcpSocket socket(false);
  socket.SetTimeoutSnd(60000);
  socket.SetTimeoutRcv(300);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ZqErrorText<ZqTcpConnectionTimeoutException>([&] { socket.Connect("127.0.0.1", ntohs(local.sin_port)); }),
            std::string("Select timed out") + ZqTcpConnectionTimeoutException::kSuffix);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  for (const int fd : queued) ::close(fd);
  ::close(listener);
}

TEST(ZqTcpSocket, ALineBeyondTheBoundIsRefusedAndDropped) {
  Peer peer([](int fd) { Send(fd, std::string(ZqTcpSocket::kMaxLineLength + 10, 'x') + "\nnext\n"); });
  ZqTcpSocket socket(false);
  socket.SetTimeoutRcv(2000);
  socket.Connect("127.0.0.1", peer.Port());
  const ZqException refused = [&] {
    try {
      while (true) socket.ReadLine();
    } catch (const ZqException& error) {
      return error;
    }
  }();
  EXPECT_EQ(std::string(refused.what()), "ZqTcpSocket::ReadLine line too long");
  EXPECT_EQ(refused.GetKind(), ZqErrorKind::InvalidInput);
  std::string line;
  while (line != "next") line = socket.ReadLine();
}

TEST(HttpGetCommandQueueRunner, SendsEachCommandAsAnHttp10GetWithoutReadingTheReply) {
  std::mutex mutex;
  std::string received;
  Peer peer(Receiving(mutex, received));
  ZqScopedHttpCommandPort port(peer.Port());
  HttpGetCommandQueueRunner runner;
  runner.QueueCommand(ZqURL::ParseURLComponents("http://127.0.0.1/axis-cgi/com/ptz.cgi?pan=1.0"));
  ASSERT_TRUE(ZqWaitUntil([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return received == "GET /axis-cgi/com/ptz.cgi?pan=1.0 HTTP/1.0\r\n\r\n";
  }));
}

// A command whose host is a name (the socket takes numeric addresses only) fails: it is logged,
// the worker rests a second and goes on with the next command, which reaches the peer.
TEST(HttpGetCommandQueueRunner, AFailedCommandIsLoggedAndTheNextIsSentAllTheSame) {
  std::mutex mutex;
  std::string received;
  Peer peer(Receiving(mutex, received));
  ZqLogCapture log;
  ZqScopedHttpCommandPort port(peer.Port());
  HttpGetCommandQueueRunner runner;
  runner.QueueCommand(ZqURL::ParseURLComponents("http://camera.invalid/axis-cgi/com/ptz.cgi?pan=1.0"));
  runner.QueueCommand(ZqURL::ParseURLComponents("http://127.0.0.1/axis-cgi/com/ptz.cgi?pan=2.0"));
  ASSERT_TRUE(ZqWaitUntil([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return received == "GET /axis-cgi/com/ptz.cgi?pan=2.0 HTTP/1.0\r\n\r\n";
  }));
  EXPECT_EQ(log.CountAt(1, "IpCameraConnection::VideoNetwork caught exception: "), 1u);
  EXPECT_TRUE(log.WaitFor("Finished command http://127.0.0.1/axis-cgi/com/ptz.cgi?pan=2.0"));
  EXPECT_EQ(log.Count("Finished command "), 2u) << "each command ends with its message";
  EXPECT_EQ(log.Count("Exiting command loop"), 0u);
}

}  // namespace
