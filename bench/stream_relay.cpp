// The stream relay on loopback: a 64-channel recording (10 s, 61440-byte blocks of 10 ms) read
// whole as a relay selection by our relay client from our provider, as fast as the client takes
// it, beside the same range read locally as a selection of the recording ("MB/s" of payload).
// And the latency of paced blocks from the provider's stream to the client's stream ("p50_ms",
// "p99_ms"). Port 8081 must be free on 127.0.0.1. BM_LoopbackSocketCeiling moves the same
// payload, block by block behind a small header, over a bare loopback TCP connection in 1 MiB
// writes into a buffer read in place: what any relay over TCP could reach on this machine, beside
// the other two. Goal: the relayed selection at least 0.8 times the ceiling of the same run (the
// provider sends the blocks' payloads from the recording file).
#include <modules/server/passthrough/ServerStreamsProvider.h>
#include <modules/server/passthrough/StreamRelayServlet.h>

#include <core/export/session/ExporterSessionResource.h>
#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/recording/format/StreamsStorageWriter_5_1.h>
#include <core/session/FileSessionResource.h>
#include <core/session/ServerStreamsConnection.h>
#include <core/session/Session.h>
#include <core/storage/remote/StreamRelayProtocol.h>
#include <core/stream/block/BlockInputStream.h>
#include <core/stream/block/MultiplexedStreamBlock.h>
#include <core/stream/block/SeekableStreamGroupSource.h>
#include <core/stream/block/StreamDataBlock.h>
#include <core/stream/block/StreamsSelection.h>
#include <core/streamrelay/RelayStreamsConnection.h>

#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/network/server/AsioHttpConnectionFactory.h>
#include <zqf/network/server/AsioHttpConnectionHandler.h>
#include <zqf/network/server/HttpServletProvider.h>
#include <zqf/value/ZqValue.h>

#include "support/ZqTestTempFolder.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Writes one recording on first use and measures it as a local selection, as a relayed selection
// and as paced playback, beside a bare socket that carries the same number of payload bytes.
// ReadWhole counts block payload for both the local and the relayed read, so their rates compare
// directly. The two relay benchmarks each keep a Server on their stack, add a session to it and
// open the client with what that returns, so the server has to outlive the connection. The latency
// benchmark listens at both ends within this process and pairs the two sightings of a block by its
// timestamp.
constexpr int64_t kStartNs = 1'700'000'000'000'000'000;
constexpr int64_t kBlockNs = 10'000'000;
constexpr int kBlocks = 1000;
constexpr int kChannels = 64;
// 480 samples are 10 ms at 48000 Hz, so this has to change together with kBlockNs. A block is 480
// * 64 * 2 = 61440 bytes.
constexpr int kSamples = 480;

const std::string& Recording() {
  // Declared before path, so the folder exists when the lambda writes into it. Both are function
  // statics: the file is written by the first caller, and later callers get the finished path.
  static ZqTestTempFolder folder;
  static const std::string path = [] {
    const std::string file = (folder / "array64.vel").string();
    StreamsStorageWriter_5_1 writer;
    writer.Open(file);
    writer.SetSourceAttributes(ZqKeyValueList{{"Type", ZqValue("File")}});
    writer.SetStreamGroupCount(1);
    writer.SetStreamCount(0, 1);
    writer.SetGroupAttributes(0, ZqKeyValueList{{"Type", ZqValue("OmniAudio")}});
    // The last attributes repeat the sample rate, kSamples and kChannels as literals. A change to
    // the constants has to be made here too, or the attributes no longer describe the blocks
    // appended below.
    writer.SetStreamAttributes(StreamIdentifier{0, 0}, ZqKeyValueList{{"Type", ZqValue("Audio")},
                                                                      {"AudioFormat", ZqValue("InterleavedPcm16LE")},
                                                                      {"SampleRate", ZqValue(48000.0)},
                                                                      {"SamplesInBlock", ZqValue(480.0)},
                                                                      {"ChannelCount", ZqValue(64.0)}});
    std::vector<int16_t> samples(static_cast<size_t>(kSamples) * kChannels);
    // The cast wraps: sample 4681 is 32767 and sample 4682 is 32774 - 65536 = -32762. All blocks
    // carry these same samples and differ only in their timestamps.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i * 7);
    for (int b = 0; b < kBlocks; ++b) {
      // Block b is stamped b * 10 ms after the start, so timestamps rise and are unique. The
      // latency benchmark relies on that, since it uses them as keys.
      writer.AppendBlock(std::make_shared<const MultiplexedStreamBlock>(MultiplexedStreamBlock{
          BlockIdentifier{StreamIdentifier{0, 0}, ZqTimestamp(kStartNs + b * kBlockNs)},
          ZqHeapDataBlock::CreateByCopyingData(samples.data(), samples.size() * 2, std::nullopt)}));
    }
    writer.Close();
    return file;
  }();
  return path;
}

// Opens no file itself. Each call gives a fresh session, so the benchmarks share no playback
// state.
std::shared_ptr<Session> FileSession() {
  auto session = std::make_shared<Session>();
  session->AddSessionResource(std::make_shared<FileSessionResource>());
  session->AddSessionResource(std::make_shared<ExporterSessionResource>(nullptr));
  return session;
}

// The servlet is constructed from provider and sessions, so both have to be declared before it.
// The handler comes last and is therefore destroyed first.
struct Server {
  Server() {
    provider.SetRecordingPathCheck([](const std::string& path) { return std::optional<std::string>(path); });
    servlets.AddHttpServlet(StreamRelayServlet::kPathKey, &servlet);
    AsioHttpConnectionHandlerOptions options;
    // The client is given an address but no port, so the server has to listen on the protocol's
    // own. Two Server objects therefore cannot listen at the same time.
    options.port = streamrelay::kPort;
    handler = std::make_unique<AsioHttpConnectionHandler>(std::make_shared<RegularAsioHttpConnectionFactory>(&servlets),
                                                          options);
    handler->Start();
  }
  // Runs before any member is destroyed, so the servlet and the provider still exist while the
  // handler stops.
  ~Server() { handler->TakeDown(); }
  ServerStreamsProvider provider;
  RelaySessions sessions;
  HttpServletProvider servlets;
  StreamRelayServlet servlet{provider, sessions};
  std::unique_ptr<AsioHttpConnectionHandler> handler;
};

// Bytes of payload a selection of the whole recording delivered.
uint64_t ReadWhole(SeekableStreamGroupSource& source, bool async) {
  auto selection = source.NewSelection({StreamIdentifier{0, 0}}, source.GetStartPosition(), source.GetEndPosition());
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  // Atomic because the asynchronous callback may add to it on another thread than the one waiting
  // here.
  std::atomic<uint64_t> bytes{0};
  if (!async) {
    selection->ProcessBlocks([&](StreamDataBlockPtr block) { bytes += block->GetSize(); });
    return bytes.load();
  }
  // Both callbacks capture locals by reference, so this function must not return before the end
  // callback has run. That callback notifies while it holds the mutex, so the waiting thread
  // cannot leave and destroy the condition variable during the call.
  selection->ProcessBlocksAsync([&](StreamDataBlockPtr block) { bytes += block->GetSize(); },
                                [&] {
                                  std::lock_guard<std::mutex> lock(mutex);
                                  finished = true;
                                  done.notify_all();
                                });
  std::unique_lock<std::mutex> lock(mutex);
  // The predicate also covers a selection that finishes before this wait begins.
  done.wait(lock, [&] { return finished; });
  return bytes.load();
}

void BM_LocalSelection(benchmark::State& state) {
  FileSessionResource file;
  if (file.OpenFile(Recording()) != FileSessionResource::kOpened) {
    state.SkipWithError("the recording did not open");
    return;
  }
  auto source = std::dynamic_pointer_cast<SeekableStreamGroupSource>(
      file.GetStreamDataSynchronizer()->GetSyncedSources().front().source);
  uint64_t bytes = 0;
  // One pass adds 1000 * 61440 = 61,440,000 bytes. Opening the recording was done before the loop
  // and is not timed.
  for (auto _ : state) bytes += ReadWhole(*source, false);
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(bytes) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LocalSelection)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RelayedSelection(benchmark::State& state) {
  // Declared before relay, so it is destroyed after it.
  Server server;
  auto relay = OpenRelayStreamsConnection("127.0.0.1", server.sessions.Add(FileSession()), Recording());
  uint64_t bytes = 0;
  for (auto _ : state) bytes += ReadWhole(*relay, true);
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(bytes) / 1e6, benchmark::Counter::kIsRate);
  relay->Close();
}
// Wall time matters here: the benchmark thread sleeps in ReadWhole while others work, and the rate
// counter divides by the same clock. With CPU time the rate would come out far too high.
BENCHMARK(BM_RelayedSelection)->Unit(benchmark::kMillisecond)->UseRealTime();

// The recording's payload over a bare loopback TCP connection: each block behind a 32-byte
// header, written in 1 MiB pieces, read into one buffer as it comes.
void BM_LoopbackSocketCeiling(benchmark::State& state) {
  constexpr size_t kBlockBytes = size_t(kSamples) * kChannels * 2;
  constexpr size_t kFrameBytes = 32 + kBlockBytes;
  constexpr size_t kWriteBytes = 1 << 20;
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  // The port in address is still zero, so bind lets the system choose a free one. getsockname then
  // writes the chosen port back into address, which the connect below uses.
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    state.SkipWithError("no loopback listener");
    if (listener >= 0) ::close(listener);
    return;
  }
  const int sender = ::socket(AF_INET, SOCK_STREAM, 0);
  // The listen backlog completes the connection, so one thread can connect first and accept
  // afterwards.
  if (::connect(sender, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    state.SkipWithError("no loopback connection");
    ::close(sender);
    ::close(listener);
    return;
  }
  const int receiver = ::accept(listener, nullptr, nullptr);
  ::close(listener);
  // Without this, a short write at the end of a pass could be held back until earlier data is
  // acknowledged.
  const int on = 1;
  ::setsockopt(sender, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  // Built before the timed loop: 1000 frames of 61472 bytes. The content is not checked on
  // arrival, only the number of bytes.
  const std::vector<uint8_t> frames(kFrameBytes * kBlocks, 0x5A);
  std::vector<uint8_t> received(kFrameBytes);
  uint64_t bytes = 0;
  for (auto _ : state) {
    // A pass is far larger than the socket buffers, so a single thread would block in send with
    // nobody reading.
    std::thread writing([&] {
      for (size_t at = 0; at < frames.size();) {
        // send may take fewer bytes than offered, so the position moves by what it reports.
        // MSG_NOSIGNAL turns a closed connection into an error return instead of a signal that
        // ends the process.
        const ssize_t sent =
            ::send(sender, frames.data() + at, std::min(kWriteBytes, frames.size() - at), MSG_NOSIGNAL);
        if (sent <= 0) return;
        at += static_cast<size_t>(sent);
      }
    });
    size_t total = 0;
    while (total < frames.size()) {
      // Keeps each read within one frame, so the buffer is refilled from its start at every frame
      // boundary. With 100 bytes of a frame already in, at most 61372 more are requested.
      const size_t in_frame = total % kFrameBytes;
      const ssize_t got = ::recv(receiver, received.data() + in_frame, kFrameBytes - in_frame, 0);
      if (got <= 0) break;
      total += static_cast<size_t>(got);
    }
    writing.join();
    if (total != frames.size()) {
      state.SkipWithError("the connection ended early");
      break;
    }
    // Headers are left out, so the rate counts the same payload as the two selections.
    bytes += uint64_t(kBlockBytes) * kBlocks;
  }
  ::close(sender);
  ::close(receiver);
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(bytes) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LoopbackSocketCeiling)->Unit(benchmark::kMillisecond)->UseRealTime();

// Paced blocks from the server's stream to the client's stream.
void BM_RelayedBlockLatency(benchmark::State& state) {
  Server server;
  auto session = FileSession();
  auto relay = OpenRelayStreamsConnection("127.0.0.1", server.sessions.Add(session), Recording());
  // FileSession() opens no file, so this relies on the relay connection above having opened the
  // recording in the session.
  auto served = session->GetSessionResource<FileSessionResource>()
                    ->GetStreamDataSynchronizer()
                    ->GetSyncedSources()
                    .front()
                    .source->GetBlockInputStreamWithIdentifier({0, 0});
  std::mutex mutex;
  std::condition_variable arrived;
  // Send times of blocks still on their way, keyed by timestamp in nanoseconds. An entry is erased
  // on arrival, so no block is measured twice. The mutex guards this map and latencies.
  std::map<int64_t, std::chrono::steady_clock::time_point> sent;
  std::vector<double> latencies;
  served->Subscribe(
      "bench",
      [&](StreamDataBlockPtr block) {
        std::lock_guard<std::mutex> lock(mutex);
        sent[block->GetSampleTimestamp().GetNanoSeconds()] = std::chrono::steady_clock::now();
      },
      BlockInputStream::Direct);
  relay->GetBlockInputStreamWithIdentifier({0, 0})->Subscribe(
      "bench",
      [&](StreamDataBlockPtr block) {
        // Taken before the lock, so waiting for the mutex does not count as latency.
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard<std::mutex> lock(mutex);
        const auto found = sent.find(block->GetSampleTimestamp().GetNanoSeconds());
        if (found != sent.end()) {
          latencies.push_back(std::chrono::duration<double, std::milli>(now - found->second).count());
          sent.erase(found);
        }
        arrived.notify_all();
      },
      BlockInputStream::Direct);
  // Both ends are subscribed by now, so the first block is already seen on each side.
  relay->Start();
  for (auto _ : state) {
    std::unique_lock<std::mutex> lock(mutex);
    const size_t before = latencies.size();
    // Waits for at least one latency beyond those present when the iteration began. Blocks that
    // arrive between iterations are recorded too, so there can be more latencies than iterations.
    arrived.wait(lock, [&] { return latencies.size() > before; });
  }
  relay->Stop();
  // The callbacks refer to locals of this function, so both are removed before those go out of
  // scope.
  served->UnSubscribe("bench");
  relay->GetBlockInputStreamWithIdentifier({0, 0})->UnSubscribe("bench");
  {
    // Not held while the relay closes: a block still on its way waits for it in the callback.
    std::lock_guard<std::mutex> lock(mutex);
    std::sort(latencies.begin(), latencies.end());
    if (!latencies.empty()) {
      state.counters["p50_ms"] = latencies[latencies.size() / 2];
      // With 300 latencies this is index 297, and the median above is index 150. With a single one
      // both are index 0.
      state.counters["p99_ms"] = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
    }
  }
  relay->Close();
}
// The fixed count stays well below the recording's 1000 blocks, so there is still a block to come
// for each wait.
BENCHMARK(BM_RelayedBlockLatency)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
