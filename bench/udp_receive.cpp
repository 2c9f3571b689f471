// ZqUdpSocket::Receive of 1,400-byte datagrams on loopback (the array audio path) against a
// plain blocking recvfrom loop (recvmsg with the time stamps) on a socket with the same
// options, in the same run. Two sender
// threads flood the receiving port, so that the receiver is the bottleneck; the figure is
// datagrams per second (items_per_second) of the receiving thread.
#include "support/ZqTestHttpsServers.h"

#include <zqf/network/socket/ZqUdpSocket.h>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

constexpr size_t kDatagram = 1400;
constexpr int kReceiveBuffer = 8 << 20;

int FreeUdpPort() { return zqtest::FreeLoopbackPort(true); }

// Floods 127.0.0.1:port from two threads until destroyed.
class Flood {
 public:
  explicit Flood(int port) {
    for (int i = 0; i < 2; ++i) {
      mThreads.emplace_back([this, port] {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(static_cast<uint16_t>(port));
        peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::vector<char> payload(kDatagram, 'a');
        while (!mStop.load(std::memory_order_relaxed)) {
          ::sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&peer), sizeof(peer));
        }
        ::close(fd);
      });
    }
  }
  ~Flood() {
    mStop = true;
    for (auto& thread : mThreads) thread.join();
  }

 private:
  std::atomic<bool> mStop{false};
  std::vector<std::thread> mThreads;
};

void ZqUdpSocketReceive(benchmark::State& state) {
  const int port = FreeUdpPort();
  ZqUdpSocket socket(false);
  socket.SetReceiveBufferSize(kReceiveBuffer);
  socket.SetTimeStamping(state.range(0) != 0);
  socket.SetTimeoutRecieve(1000);
  socket.Bind("127.0.0.1", port);
  Flood flood(port);
  std::vector<char> buffer(2048);
  for (auto _ : state) benchmark::DoNotOptimize(socket.Receive(buffer.data(), buffer.size()));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(ZqUdpSocketReceive)->ArgName("timestamps")->Arg(0)->Arg(1)->UseRealTime();

void PlainRecvfrom(benchmark::State& state) {
  const int port = FreeUdpPort();
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kReceiveBuffer, sizeof(kReceiveBuffer));
  const int on = 1;
  if (state.range(0) != 0) ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof(on));
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(static_cast<uint16_t>(port));
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local));
  Flood flood(port);
  std::vector<char> buffer(2048);
  alignas(cmsghdr) char control[64];
  for (auto _ : state) {
    sockaddr_in sender{};
    if (state.range(0) == 0) {
      socklen_t size = sizeof(sender);
      benchmark::DoNotOptimize(
          ::recvfrom(fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&sender), &size));
    } else {
      iovec segment{buffer.data(), buffer.size()};
      msghdr header{};
      header.msg_name = &sender;
      header.msg_namelen = sizeof(sender);
      header.msg_iov = &segment;
      header.msg_iovlen = 1;
      header.msg_control = control;
      header.msg_controllen = sizeof(control);
      benchmark::DoNotOptimize(::recvmsg(fd, &header, 0));
    }
  }
  state.SetItemsProcessed(state.iterations());
  ::close(fd);
}
BENCHMARK(PlainRecvfrom)->ArgName("timestamps")->Arg(0)->Arg(1)->UseRealTime();

}  // namespace
