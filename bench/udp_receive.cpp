// ZqUdpSocket::Receive of 1,400-byte datagrams on loopback (the array audio path) against a
// plain blocking recvfrom loop (recvmsg with the time stamps) on a socket with the same
// options, in the same run. Two sender
// threads flood the receiving port, so that the receiver is the bottleneck; the figure is
// datagrams per second (items_per_second) of the receiving thread.
#include <zqf/network/socket/ZqUdpSocket.h>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

constexpr size_t kDatagram = 1400;
constexpr int kReceiveBuffer = 8 << 20;

// A plain UDP socket on 127.0.0.1 with a port of the system's choice; -1 when it cannot bind.
int BoundPlainSocket(int* port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(local);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  *port = ntohs(local.sin_port);
  return fd;
}

// The port of a socket bound to port 0: it sends one datagram to a plain socket, which reads the
// sender's port. 0 when none arrives.
int BoundPort(ZqUdpSocket& socket) {
  int peerPort = 0;
  const int peer = BoundPlainSocket(&peerPort);
  if (peer < 0) return 0;
  const timeval wait{1, 0};
  ::setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
  socket.SendTo("p", 1, "127.0.0.1", peerPort);
  char byte = 0;
  sockaddr_in sender{};
  socklen_t size = sizeof(sender);
  const ssize_t received = ::recvfrom(peer, &byte, 1, 0, reinterpret_cast<sockaddr*>(&sender), &size);
  ::close(peer);
  return received == 1 ? ntohs(sender.sin_port) : 0;
}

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
  ZqUdpSocket socket(false);
  socket.SetReceiveBufferSize(kReceiveBuffer);
  socket.SetTimeStamping(state.range(0) != 0);
  socket.SetTimeoutRecieve(1000);
  socket.Bind("127.0.0.1", 0);
  const int port = BoundPort(socket);
  if (port == 0) {
    state.SkipWithError("the bound socket's port could not be learnt");
    return;
  }
  Flood flood(port);
  std::vector<char> buffer(2048);
  for (auto _ : state) benchmark::DoNotOptimize(socket.Receive(buffer.data(), buffer.size()));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(ZqUdpSocketReceive)->ArgName("timestamps")->Arg(0)->Arg(1)->UseRealTime();

void PlainRecvfrom(benchmark::State& state) {
  int port = 0;
  const int fd = BoundPlainSocket(&port);
  if (fd < 0) {
    state.SkipWithError("cannot bind a UDP socket on 127.0.0.1");
    return;
  }
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kReceiveBuffer, sizeof(kReceiveBuffer));
  const int on = 1;
  if (state.range(0) != 0) ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof(on));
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
