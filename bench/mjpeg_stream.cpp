// The motion-JPEG pictures of a network camera: the part reader alone over a reply in memory,
// and the Axis stream reading one picture per call from a loopback camera that sends without
// pause, beside a bare socket loop that receives the same bytes without looking at them. The
// pictures are the demo picture at 1280 x 720 (JPEG quality 0.8). Bytes per second count the
// reply's bytes; items per second are pictures.
#include <zqf/camera/network/AxisMJpegVideoStream.h>
#include <zqf/camera/network/ZqMJpegPartReader.h>
#include <zqf/memory/ZqDataBlock.h>

#include "camera/network/ZqMJpegFrames.h"
#include "camera/network/ZqMJpegTestServer.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The picture is encoded on the first call and kept, so later calls return the same string; C++
// initialises a static local once even when threads arrive together.
const std::string& Picture() {
  static const std::string picture = ZqDemoJpegFrame(0, 1280, 720);
  return picture;
}

// Builds a new string on each call, so the benchmarks call it outside their timed loops.
std::string Part() { return ZqMJpegTestServer::Part(Picture()); }

// Serves the reader from a string through a cursor, mAt, that lines and payload share. It holds
// only a reference, so the string must outlive it.
class MemorySource : public ZqMJpegPartReader::Source {
 public:
  explicit MemorySource(const std::string& bytes) : mBytes(bytes) {}
  std::string ReadLine() override {
    // With "ab\r\ncd" and mAt 0, feed is 3, the line is first "ab\r", mAt becomes 4 and "ab" is
    // returned.
    const std::size_t feed = mBytes.find('\n', mAt);
    std::string line = mBytes.substr(mAt, feed - mAt);
    mAt = feed + 1;
    // An empty line has no last character to look at, hence the test before back().
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }
  void Read(uint8_t* destination, std::size_t count) override {
    std::memcpy(destination, mBytes.data() + mAt, count);
    // Leaves the cursor just behind the payload, where the next ReadLine goes on.
    mAt += count;
  }
  void Rewind() { mAt = 0; }

 private:
  const std::string& mBytes;
  std::size_t mAt = 0;
};

void BM_MJpegPartReaderInMemory(benchmark::State& state) {
  const std::string reply = Part();
  const ZqMJpegPartReader reader("Content-Length: ");
  MemorySource source(reply);
  for (auto _ : state) {
    // The reply holds a single part, so each iteration has to start again at its first byte.
    source.Rewind();
    benchmark::DoNotOptimize(reader.ReadPart(source));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * reply.size()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_MJpegPartReaderInMemory);

ZqMJpegTestServer::Script Endless() {
  return [](ZqMJpegTestServer::Connection& peer) {
    const std::string part = Part();
    if (!peer.Send(ZqMJpegTestServer::ResponseHeader())) return;
    // The sending is done in the condition; the script ends once Send returns false.
    while (peer.Send(part)) {
    }
  };
}

void BM_AxisStreamOnLoopback(benchmark::State& state) {
  // Declared before the stream, so it is destroyed after it.
  ZqMJpegTestServer server(Endless());
  AxisMJpegVideoStream stream("127.0.0.1", server.Port());
  auto connection = stream.ConnectToVideoFrameReady(
      [](ZqTimestamp, std::shared_ptr<ZqDataBlock> frame) { benchmark::DoNotOptimize(frame->Data()); });
  stream.SetupStream();
  for (auto _ : state) {
    if (!stream.ReadNextVideoFrame()) state.SkipWithError("no picture");
  }
  stream.TeardownStream();
  connection.Disconnect();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Part().size()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
// Much of the work is waiting for the socket, so rates are taken from wall-clock time instead of
// this thread's CPU time.
BENCHMARK(BM_AxisStreamOnLoopback)->UseRealTime();

void BM_BareSocketOnLoopback(benchmark::State& state) {
  ZqMJpegTestServer server(Endless());
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(static_cast<uint16_t>(server.Port()));
  ::inet_pton(AF_INET, "127.0.0.1", &peer.sin_addr);
  ::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof(peer));
  const std::string request = "GET / HTTP/1.0\r\n\r\n";
  ::send(fd, request.data(), request.size(), 0);
  // One iteration receives one part's worth of bytes. The response header comes first, so the
  // buffer does not start at a part boundary.
  std::vector<char> buffer(Part().size());
  for (auto _ : state) {
    std::size_t done = 0;
    while (done < buffer.size()) {
      // recv may deliver less than asked: of 100 bytes, after 60 the next call asks for 40 at
      // offset 60.
      const ssize_t got = ::recv(fd, buffer.data() + done, buffer.size() - done, 0);
      // Zero means the peer closed, a negative value an error; neither moves done forward.
      if (got <= 0) {
        state.SkipWithError("connection ended");
        break;
      }
      done += static_cast<std::size_t>(got);
    }
  }
  ::close(fd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Part().size()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_BareSocketOnLoopback)->UseRealTime();

}  // namespace
