// The audio receive-and-assemble loop of the network arrays (ZqNetArrayAudioBlockAssembler on
// a UDP socket, header type 2, 1024-frame blocks of 64 channels) against a local sender that
// multicasts on loopback at 1x, 4x and 16x the rate of 64 channels at 48 kHz (750 datagrams of
// 8206 bytes a second at 1x), beside a bare recvmmsg loop on the same traffic. CPU time is the
// receiving thread's per block of 16 datagrams; "lost" counts datagrams sent but never
// received. Where loopback multicast is refused, the sender falls back to unicast and says so.
#include <zqf/array/net/audio/ZqNetArrayAudioBlockAssembler.h>
#include <zqf/array/net/audio/ZqNetArrayAudioSocket.h>
#include <zqf/network/socket/ZqUdpSocket.h>

#include "array/net/protocol/ZqSimulatedNetArrayAudio.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// Measures how fast the calling thread can take array audio datagrams off a UDP socket, once with
// the block assembler on top and once with recvmmsg alone. Each benchmark first gets its socket
// bound and joined, then starts a Sender, whose own thread paces the traffic while the timed loop
// consumes 16 datagrams per iteration. The state shared between the two threads is the sender's
// stop flag and sent counter, both atomic. After the loop the sent count is compared with the
// receiver's own count to give "lost".
constexpr const char* kGroup = "239.255.77.1";
constexpr int kPort = 47311;
constexpr int64_t kSpp = 64;
constexpr int64_t kChannels = 64;
constexpr int64_t kBlock = 1024;
// One sample period at 48 kHz in whole nanoseconds (20833.33 cut down), so the array time of a
// 64-sample datagram advances by 64 * 20833 = 1,333,312 ns.
constexpr int64_t kPeriodNs = 20833;
constexpr double kPacketsPerSecond = 48000.0 / kSpp;

// Sends type-2 datagrams at `rate` times real time until stopped.
class Sender {
 public:
  Sender(double rate, const std::string& destination) : mDestination(destination) {
    // One packet prepared up front; each send writes its array time.
    mPacket = ZqAudioDatagram(2, kSpp, kChannels, 0, kPeriodNs);
    // Started last, because Run uses the packet without a lock; from here on only the thread
    // touches it.
    mThread = std::thread([this, rate] { Run(rate); });
  }
  // The flag is checked once per datagram, so the join waits for at most the current sleep and
  // send. Destroying a thread that is still joinable would terminate the process.
  ~Sender() {
    mStop = true;
    mThread.join();
  }
  uint64_t Sent() const { return mSent.load(); }

 private:
  void Run(double rate) {
    ZqSimulatedNetArrayAudio sender("127.0.0.1", mDestination, kPort, {});
    const auto start = std::chrono::steady_clock::now();
    const double interval = 1.0 / (kPacketsPerSecond * rate);
    uint64_t k = 0;
    while (!mStop.load()) {
      // Due times are counted from the start rather than from the previous send, so delays do not
      // add up: a late thread sends without sleeping until it has caught up. At 16x the interval
      // is 1/12000 s, about 83 microseconds.
      const auto due = start + std::chrono::duration<double>(static_cast<double>(k) * interval);
      std::this_thread::sleep_until(due);
      try {
        // Datagram 0 carries 1087 * 20833 = 22,645,471 ns and datagram 1 carries 1151 * 20833 =
        // 23,978,783 ns. The step is the same at every rate; only the sending is faster.
        const uint64_t arrayTime = (1087 + k * kSpp) * static_cast<uint64_t>(kPeriodNs);
        std::memcpy(mPacket.data() + 6, &arrayTime, sizeof(arrayTime));  // little-endian host
        sender.SendBytes(mPacket);
        // Reached only when the send did not throw, so failed sends are not in the count.
        ++mSent;
      } catch (const std::exception&) {
      }
      // Advances after a failed send too, which keeps the pace and leaves a gap in the array
      // times.
      ++k;
    }
  }

  std::string mDestination;
  std::vector<uint8_t> mPacket;
  std::atomic<bool> mStop{false};
  std::atomic<uint64_t> mSent{0};
  std::thread mThread;
};

// Forwards every call to the wrapped socket and counts the Receive calls on the way, so the
// benchmark gets its number of datagrams without asking the assembler.
class CountingSocket : public ZqNetArrayAudioSocket {
 public:
  explicit CountingSocket(std::shared_ptr<ZqNetArrayAudioSocket> inner) : mInner(std::move(inner)) {}
  size_t SetReceiveBufferSize(size_t bytes) override { return mInner->SetReceiveBufferSize(bytes); }
  size_t GetReceiveBufferSize() const override { return mInner->GetReceiveBufferSize(); }
  void SetReuseAddress(bool enabled) override { mInner->SetReuseAddress(enabled); }
  void SetTimeouts(int receive, int send) override { mInner->SetTimeouts(receive, send); }
  void Bind(const std::string& address, int port) override { mInner->Bind(address, port); }
  void JoinGroup(const std::string& group, const std::string& interfaceAddress) override {
    mInner->JoinGroup(group, interfaceAddress);
  }
  void SetTimeStamping(bool enabled) override { mInner->SetTimeStamping(enabled); }
  size_t Receive(void* buffer, size_t length) override {
    ++received;
    return mInner->Receive(buffer, length);
  }
  std::optional<ZqTimestamp> LastReceiveTime() const override { return mInner->LastReceiveTime(); }
  std::string LastSender() const override { return mInner->LastSender(); }
  void Cancel() override { mInner->Cancel(); }
  uint64_t received = 0;

 private:
  std::shared_ptr<ZqNetArrayAudioSocket> mInner;
};

// Binds and joins the group on loopback; the destination the sender must use.
std::string Listen(ZqNetArrayAudioSocket& socket, bool* multicast) {
  socket.SetReceiveBufferSize(16 * 1024 * 1024);
  // Address reuse has to be set before the bind to have an effect on it.
  socket.SetReuseAddress(true);
  socket.SetTimeouts(5000, 5000);
  try {
    // On Linux, a socket bound to the group address gets only datagrams sent to that group, not
    // unicast traffic on the same port.
    socket.Bind(kGroup, kPort);
    socket.JoinGroup(kGroup, "127.0.0.1");
    *multicast = true;
    return kGroup;
  } catch (const std::exception&) {
    *multicast = false;
    socket.Bind("127.0.0.1", kPort);
    return "127.0.0.1";
  }
}

// The socket listens before the sender exists, so the first datagrams find a bound port. One
// iteration is one Assemble call; at 1x the 16 datagrams of a block take 16 / 750 s = 21.3 ms to
// arrive, at 16x 1.3 ms.
void BM_AssembleFromSocket(benchmark::State& state) {
  const double rate = static_cast<double>(state.range(0));
  auto socket = std::make_shared<CountingSocket>(ZqNetArrayAudioSocket::CreateUdp());
  bool multicast = false;
  const std::string destination = Listen(*socket, &multicast);
  socket->SetTimeStamping(true);
  ZqNetArrayAudioBlockAssembler assembler("bench", "127.0.0.1", {2, kSpp, kChannels, kBlock, kPeriodNs});
  Sender sender(rate, destination);
  int64_t blocks = 0;
  for (auto _ : state) {
    auto block = assembler.Assemble(*socket);
    benchmark::DoNotOptimize(block);
    ++blocks;
  }
  const uint64_t sent = sender.Sent();
  // The sender counts a datagram after sending it, so the receiver can be ahead for a moment; the
  // comparison keeps the unsigned difference from wrapping.
  state.counters["lost"] = static_cast<double>(sent > socket->received ? sent - socket->received : 0);
  state.counters["datagrams"] = static_cast<double>(socket->received);
  state.counters["blocks/s"] = benchmark::Counter(static_cast<double>(blocks), benchmark::Counter::kIsRate);
  state.SetLabel(multicast ? "loopback multicast" : "loopback unicast (multicast refused)");
}
// The thread mostly waits for datagrams, so the iteration count is chosen by wall time; chosen by
// the small CPU time, it would make the runs very long.
BENCHMARK(BM_AssembleFromSocket)->Arg(1)->Arg(4)->Arg(16)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_BareRecvmmsg(benchmark::State& state) {
  const double rate = static_cast<double>(state.range(0));
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof(one));
  const int bufferSize = 16 * 1024 * 1024;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bufferSize, sizeof(bufferSize));
  // The kernel attaches a timestamp to each datagram, as the assembler's row requests too; the
  // 64-byte control buffers below take it, and nothing reads it.
  setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof(one));
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(kPort);
  local.sin_addr.s_addr = inet_addr(kGroup);
  ip_mreq request{};
  request.imr_multiaddr.s_addr = inet_addr(kGroup);
  request.imr_interface.s_addr = inet_addr("127.0.0.1");
  std::string destination = kGroup;
  // There is no unicast fallback here: a refusal skips the row before any sender is started.
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 ||
      setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof(request)) != 0) {
    close(fd);
    state.SkipWithError("loopback multicast refused");
    return;
  }
  timeval timeout{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  constexpr int kBatch = 16;
  // The 14-byte header plus 64 * 64 two-byte samples, 8206 bytes.
  const size_t length = 14 + kSpp * kChannels * 2;
  std::vector<uint8_t> buffers(kBatch * length);
  std::vector<iovec> segments(kBatch);
  std::vector<mmsghdr> messages(kBatch);
  std::vector<std::array<char, 64>> controls(kBatch);
  Sender sender(rate, destination);
  uint64_t received = 0;
  for (auto _ : state) {
    int wanted = kBatch;  // one block's worth of datagrams
    while (wanted > 0) {
      // The headers are rebuilt before every call because recvmmsg overwrites fields such as the
      // control length. Slots are reused from the first one, since the contents are never
      // assembled.
      for (int i = 0; i < wanted; ++i) {
        segments[i] = {buffers.data() + static_cast<size_t>(i) * length, length};
        messages[i] = {};
        messages[i].msg_hdr.msg_iov = &segments[i];
        messages[i].msg_hdr.msg_iovlen = 1;
        messages[i].msg_hdr.msg_control = controls[i].data();
        messages[i].msg_hdr.msg_controllen = controls[i].size();
      }
      // MSG_WAITFORONE blocks for the first datagram only and then takes what is already queued.
      // If 3 of 16 are there, the next round asks for 13.
      const int count = recvmmsg(fd, messages.data(), static_cast<unsigned>(wanted), MSG_WAITFORONE, nullptr);
      if (count <= 0) break;
      wanted -= count;
      received += static_cast<uint64_t>(count);
    }
    benchmark::DoNotOptimize(buffers.data());
  }
  const uint64_t sent = sender.Sent();
  close(fd);
  state.counters["lost"] = static_cast<double>(sent > received ? sent - received : 0);
  state.counters["datagrams"] = static_cast<double>(received);
  state.SetLabel("loopback multicast");
}
BENCHMARK(BM_BareRecvmmsg)->Arg(1)->Arg(4)->Arg(16)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
