// The TCP side of the OPC UA server on loopback: its connection limit, and clients that stop
// reading or leave.
#include "network/opcua/OpcUaTestClient.h"

#include <zqf/network/opcua/OpcUaServer.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <thread>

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
