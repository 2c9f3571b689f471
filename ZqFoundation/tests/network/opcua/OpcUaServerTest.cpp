// The TCP side of the OPC UA server on loopback: its connection limits (all peers, one peer's
// connections, and those before their Hello), the places newcomers take when all are taken, and
// clients that stop reading or leave.
#include "network/opcua/OpcUaTestClient.h"

#include <zqf/network/opcua/OpcUaServer.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

int ConnectTo(uint16_t port) {
  const int fd = opcuatest::ConnectToLoopback(port);
  EXPECT_GE(fd, 0);
  return fd;
}

// The type of the next message, "" when the connection ended.
std::string NextType(int fd) {
  const auto header = opcuatest::ReadMessageFrom(fd);
  return header ? header->type : "";
}

// Runs the server's iterations on a thread of its own while it lives.
class RunningServer {
 public:
  explicit RunningServer(OpcUa::ServerLimits limits)
      : server_({"urn:test", "urn:test", {"en", "Test"}, "opc.tcp://127.0.0.1:0"}, limits) {
    server_.Startup(0, "127.0.0.1");
    port_ = server_.Port();
    thread_ = std::thread([this] {
      while (!stop_) server_.Iterate(std::chrono::milliseconds(10));
      server_.Shutdown();
    });
  }
  ~RunningServer() {
    stop_ = true;
    thread_.join();
  }
  uint16_t Port() const { return port_; }

 private:
  OpcUa::Server server_;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(OpcUaServerTest, ClosesConnectionsBeyondItsLimitAndServesTheOthers) {
  OpcUa::ServerLimits limits;
  limits.maxConnections = 2;
  RunningServer server(limits);
  const int first = ConnectTo(server.Port());
  const int second = ConnectTo(server.Port());
  const opcuatest::Bytes hello = opcuatest::Hello();
  for (int fd : {first, second}) {
    ASSERT_EQ(::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL), static_cast<ssize_t>(hello.size()));
    EXPECT_EQ(NextType(fd), "ACK");
  }
  const int third = ConnectTo(server.Port());
  EXPECT_EQ(NextType(third), "") << "a connection beyond the limit was kept";
  ::close(third);
  ::close(first);
  // A place is free again once a client leaves.
  bool served = false;
  for (int attempt = 0; attempt < 100 && !served; ++attempt) {
    const int next = ConnectTo(server.Port());
    ::send(next, hello.data(), hello.size(), MSG_NOSIGNAL);
    served = NextType(next) == "ACK";
    ::close(next);
  }
  EXPECT_TRUE(served);
  ::close(second);
}

// A connection from `source` (an address of the loopback) whose reads wait at most five seconds.
int ConnectFrom(const char* source, uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &local.sin_addr);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0) << source;
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(port);
  server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server), 0) << source;
  timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  return fd;
}

// A peer that opens connections and sends no Hello holds a few places while they wait out the
// Hello time-out; the rest are closed at once, and other peers are served beside them.
TEST(OpcUaServerTest, LeavesPlacesToOtherPeersWhileOnePeerSendsNoHello) {
  RunningServer server({});
  const OpcUa::ServerLimits limits;
  const opcuatest::Bytes hello = opcuatest::Hello();
  std::vector<int> idle;
  for (int i = 0; i < 40; ++i) idle.push_back(ConnectFrom("127.0.0.2", server.Port()));
  // Beyond its share, each is closed without a word.
  for (size_t i = limits.maxConnectionsBeforeHelloPerPeer; i < idle.size(); ++i) {
    EXPECT_EQ(NextType(idle[i]), "") << "connection " << i << " was kept";
  }
  const int other = ConnectFrom("127.0.0.1", server.Port());
  ASSERT_EQ(::send(other, hello.data(), hello.size(), MSG_NOSIGNAL), static_cast<ssize_t>(hello.size()));
  EXPECT_EQ(NextType(other), "ACK");
  // Those kept are served; one that said Hello leaves a place to the next of its peer.
  for (size_t i = 0; i < limits.maxConnectionsBeforeHelloPerPeer; ++i) {
    ASSERT_EQ(::send(idle[i], hello.data(), hello.size(), MSG_NOSIGNAL), static_cast<ssize_t>(hello.size()));
    EXPECT_EQ(NextType(idle[i]), "ACK") << "connection " << i;
  }
  const int next = ConnectFrom("127.0.0.2", server.Port());
  ASSERT_EQ(::send(next, hello.data(), hello.size(), MSG_NOSIGNAL), static_cast<ssize_t>(hello.size()));
  EXPECT_EQ(NextType(next), "ACK");
  for (int fd : idle) ::close(fd);
  ::close(other);
  ::close(next);
}

// With every place taken, a newcomer takes the place of the oldest connection that has not said
// Hello, from whichever peer; connections past their Hello keep theirs.
TEST(OpcUaServerTest, ANewcomerTakesThePlaceOfTheOldestConnectionWithoutHello) {
  OpcUa::ServerLimits limits;
  limits.maxConnections = 4;
  RunningServer server(limits);
  const opcuatest::Bytes hello = opcuatest::Hello();
  auto sayHello = [&](int fd) {
    ::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
    return NextType(fd);
  };
  const int served = ConnectFrom("127.0.0.5", server.Port());
  ASSERT_EQ(sayHello(served), "ACK");
  std::vector<int> idle;
  for (const char* peer : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) idle.push_back(ConnectFrom(peer, server.Port()));
  const int newcomer = ConnectFrom("127.0.0.1", server.Port());
  EXPECT_EQ(sayHello(newcomer), "ACK");
  EXPECT_EQ(sayHello(idle[0]), "") << "the oldest without Hello kept its place";
  EXPECT_EQ(sayHello(idle[1]), "ACK");
  EXPECT_EQ(sayHello(idle[2]), "ACK");
  // All four past their Hello: nobody gives up a place.
  const int late = ConnectFrom("127.0.0.1", server.Port());
  EXPECT_EQ(sayHello(late), "") << "a connection past its Hello lost its place";
  for (int fd : idle) ::close(fd);
  for (int fd : {served, newcomer, late}) ::close(fd);
}

// Past their Hello, connections still give way: one peer holds a bounded number whatever their
// state, and with every place taken a newcomer takes the place of the oldest of the peers that
// hold the most, once they hold two more than the newcomer's.
TEST(OpcUaServerTest, OnePeerHoldsABoundedNumberAndANewcomerTakesAPlaceOfThePeerHoldingTheMost) {
  const opcuatest::Bytes hello = opcuatest::Hello();
  auto sayHello = [&](int fd) {
    ::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
    return NextType(fd);
  };
  std::vector<int> fds;
  {
    OpcUa::ServerLimits limits;
    limits.maxConnections = 8;
    limits.maxConnectionsPerPeer = 3;
    RunningServer server(limits);
    for (int i = 0; i < 3; ++i) {
      fds.push_back(ConnectFrom("127.0.0.2", server.Port()));
      EXPECT_EQ(sayHello(fds.back()), "ACK") << i;
    }
    fds.push_back(ConnectFrom("127.0.0.2", server.Port()));
    EXPECT_EQ(sayHello(fds.back()), "") << "a peer took more places than its bound";
    fds.push_back(ConnectFrom("127.0.0.3", server.Port()));
    EXPECT_EQ(sayHello(fds.back()), "ACK");
  }
  for (int fd : fds) ::close(fd);
  OpcUa::ServerLimits limits;
  limits.maxConnections = 4;
  RunningServer server(limits);
  std::vector<int> held;
  for (const char* peer : {"127.0.0.2", "127.0.0.2", "127.0.0.2", "127.0.0.3"}) {
    held.push_back(ConnectFrom(peer, server.Port()));
    ASSERT_EQ(sayHello(held.back()), "ACK") << peer;
  }
  // 127.0.0.2 holds 3, two more than 127.0.0.3.
  held.push_back(ConnectFrom("127.0.0.3", server.Port()));
  EXPECT_EQ(sayHello(held.back()), "ACK");
  // Both hold 2, two more than 127.0.0.1: the oldest of them gives way.
  held.push_back(ConnectFrom("127.0.0.1", server.Port()));
  EXPECT_EQ(sayHello(held.back()), "ACK");
  held.push_back(ConnectFrom("127.0.0.1", server.Port()));
  EXPECT_EQ(sayHello(held.back()), "") << "a peer holding no more than one more lost a place";
  for (int i = 0; i < 2; ++i) EXPECT_EQ(sayHello(held[i]), "") << "connection " << i << " kept its place";
  for (int i = 2; i < 6; ++i) EXPECT_EQ(sayHello(held[i]), "ERR") << "connection " << i << " lost its place";
  for (int fd : held) ::close(fd);
}

TEST(OpcUaServerTest, RefusesAPortInUse) {
  RunningServer server({});
  OpcUa::Server other({"urn:other", "urn:other", {"en", "Other"}, "opc.tcp://127.0.0.1:0"});
  try {
    other.Startup(server.Port(), "127.0.0.1");
    ADD_FAILURE() << "listened on a port in use";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()),
              "Could not listen on port " + std::to_string(server.Port()) + ": Address already in use");
  }
}

}  // namespace
