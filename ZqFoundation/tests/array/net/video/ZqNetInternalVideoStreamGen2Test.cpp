/*
 * Tests a video stream that turns multicast datagrams into JPEG frames, mostly without a network.
 * A fake datagram source, handed in through the stream's factory argument, plays queued datagrams,
 * fails, or blocks until cancelled, while a bench records the sources opened and the
 * initialisation callbacks made. The usual order is to set up the stream, feed the newest source,
 * read and tear down; a cancelled source stays cancelled, so the next set-up opens another. The
 * last test uses a simulated camera in a private network instead and compares the received picture
 * with one coded by cjpeg.
 */
#include <zqf/array/net/protocol/ZqNetInternalCameraJpegHeader.h>
#include <zqf/array/net/video/ZqNetInternalVideoDatagramSource.h>
#include <zqf/array/net/video/ZqNetInternalVideoPacket.h>
#include <zqf/array/net/video/ZqNetInternalVideoStreamGen2.h>
#include <zqf/codec/JpegCodec.h>
#include <zqf/image/RawRgbImage.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include "array/net/protocol/ZqSimulatedNetArrayCamera.h"
#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"
#include "support/ZqPrivateNetwork.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zq_net_internal_video_stream_gen2_test {

namespace {

using Camera = ZqSimulatedNetArrayCamera;
using Bytes = std::vector<uint8_t>;
using Stream = ZqNetInternalVideoStreamGen2;

constexpr const char* kGroup = "239.10.0.201";

// Datagrams a test puts in; an empty source fails each receive, or waits when told to.
class FakeSource : public ZqNetInternalVideoDatagramSource {
 public:
  std::size_t Receive(uint8_t* destination, std::size_t capacity) override {
    std::unique_lock<std::mutex> lock(mMutex);
    // The lock is held from here until wait() releases it, so a test that sees mWaiting set knows
    // that this thread is really blocked. When the wait condition already holds, the flag is
    // cleared again before any other thread can see it.
    mWaiting = true;
    mChanged.notify_all();
    mChanged.wait(lock, [&] { return mCancelled || !mDatagrams.empty() || !mWaitWhenEmpty; });
    mWaiting = false;
    // Cancellation is checked before the queue, so it wins even when datagrams are still waiting.
    if (mCancelled) throw std::runtime_error("cancelled");
    if (mDatagrams.empty()) throw std::runtime_error("no datagram");
    const Bytes datagram = mDatagrams.front();
    mDatagrams.pop_front();
    // A datagram longer than the buffer is cut and its rest is lost, since the whole entry has
    // already left the queue.
    const std::size_t length = std::min(capacity, datagram.size());
    std::memcpy(destination, datagram.data(), length);
    return length;
  }
  void Cancel() override {
    std::lock_guard<std::mutex> lock(mMutex);
    mCancelled = true;
    mChanged.notify_all();
  }

  void Add(const std::vector<Bytes>& datagrams) {
    std::lock_guard<std::mutex> lock(mMutex);
    mDatagrams.insert(mDatagrams.end(), datagrams.begin(), datagrams.end());
    mChanged.notify_all();
  }
  // Call this before the reading thread starts; otherwise a read of an empty queue fails at once.
  // No notification is needed, because the flag only makes the condition in Receive stricter and
  // so cannot release a waiting thread.
  void WaitWhenEmpty() {
    std::lock_guard<std::mutex> lock(mMutex);
    mWaitWhenEmpty = true;
  }
  // Blocks the test until a reader is inside Receive with nothing to return. It has no timeout, so
  // it needs WaitWhenEmpty and a reader on another thread.
  void WaitUntilWaiting() {
    std::unique_lock<std::mutex> lock(mMutex);
    mChanged.wait(lock, [&] { return mWaiting; });
  }
  bool Cancelled() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mCancelled;
  }

 private:
  mutable std::mutex mMutex;
  std::condition_variable mChanged;
  std::deque<Bytes> mDatagrams;
  bool mWaitWhenEmpty = false;
  bool mWaiting = false;
  bool mCancelled = false;
};

// The stream's sources and initialisation attempts.
struct Bench {
  std::vector<std::shared_ptr<FakeSource>> sources;
  std::vector<std::string> opened;
  std::vector<bool> forces;

  // Both callbacks capture this, so the bench must stay in place and outlive the stream; the tests
  // declare it first for that reason.
  Stream MakeStream() {
    return Stream(
        kGroup, 2053, [this](bool force) { forces.push_back(force); },
        [this](const std::string& group, int64_t port) {
          opened.push_back(group + ":" + std::to_string(port));
          // The bench keeps its own share of each source, so a test can still ask a source whether
          // it was cancelled after the stream has been torn down.
          sources.push_back(std::make_shared<FakeSource>());
          return sources.back();
        });
  }
};

// Gives the same bytes for the same length, so a test can compare them with what was published.
// They do not form valid JPEG scan data: byte 33 is 33 * 31 = 1023, cut to 0xFF, and 0x1E follows
// it. Use them for byte comparisons, not for decoding.
Bytes Scan(std::size_t length) {
  Bytes scan(length);
  for (std::size_t i = 0; i < length; ++i) scan[i] = static_cast<uint8_t>(i * 31);
  return scan;
}

// A datagram with the default fragment fields. Tests put it ahead of the first picture, and it
// publishes nothing by itself.
Bytes SyncDatagram() { return Camera::Datagram(Camera::Fragment{}); }

// The payload length of 1025 makes a read throw instead of returning false, which is how the tests
// provoke a new initialisation attempt.
Bytes TooLargeDatagram() {
  Camera::Fragment fragment;
  fragment.payloadLength = 1025;
  return Camera::Datagram(fragment);
}

Bytes BytesOf(const ZqDataBlock& block) {
  const auto* data = static_cast<const uint8_t*>(block.Data());
  return Bytes(data, data + block.Size());
}

TEST(ZqNetInternalVideoStreamGen2Test, DescribesItselfAndOpensNothingAtConstruction) {
  Bench bench;
  Stream stream = bench.MakeStream();
  EXPECT_EQ(stream.GetDeviceIdentifier(), "239.10.0.201:2053");
  EXPECT_EQ(stream.GetDeviceName(), "Internal camera chip");
  EXPECT_EQ(stream.GetVideoFormat().Text(), "VideoJPEG");
  EXPECT_TRUE(stream.HasPreciseTimeInformation());
  EXPECT_FALSE(stream.IsSecondaryStream());
  EXPECT_TRUE(bench.opened.empty());
  EXPECT_TRUE(bench.forces.empty());
  // Reading before set-up is no error: it returns false without a source.
  EXPECT_FALSE(stream.ReadNextVideoFrame());
}

TEST(ZqNetInternalVideoStreamGen2Test, PublishesPicturesWithTheirOwnTimestamp) {
  Bench bench;
  Stream stream = bench.MakeStream();
  std::vector<std::pair<long long, Bytes>> published;
  const ZqConnection connection =
      stream.ConnectToVideoFrameReady([&](ZqTimestamp timestamp, std::shared_ptr<ZqDataBlock> frame) {
        published.emplace_back(timestamp.GetNanoSeconds(), BytesOf(*frame));
      });
  stream.SetupStream();
  ASSERT_EQ(bench.opened, std::vector<std::string>{"239.10.0.201:2053"});
  EXPECT_EQ(bench.forces, std::vector<bool>{false});
  const Bytes scan = Scan(4000);
  bench.sources[0]->Add({SyncDatagram()});
  bench.sources[0]->Add(Camera::Fragments(Camera::FramePayload(scan, 0x80, scan.size()), 1, 1766100000123456789LL));
  EXPECT_TRUE(stream.ReadNextVideoFrame());
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0].first, 1766100000123456789LL);
  Bytes expected(ZqNetInternalCameraJpegHeader::kLength);
  // The scale of 12 belongs to the 0x80 given to FramePayload above, just as 0x40 goes with scale
  // 9 in the full picture test. The scan itself must arrive unchanged between this header and the
  // end marker FF D9.
  ZqNetInternalCameraJpegHeader::Write(expected, 12);
  expected.insert(expected.end(), scan.begin(), scan.end());
  expected.insert(expected.end(), {0xFF, 0xD9});
  EXPECT_EQ(published[0].second, expected);
  // No more datagrams: a receive failure, logged while running.
  ZqLogCapture log;
  EXPECT_FALSE(stream.ReadNextVideoFrame());
  EXPECT_EQ(log.Count("ReadNextVideoFrame Got error: no datagram"), 1u);
  // A failed receive returns false and leaves the count at the one attempt made by the set-up; a
  // malformed packet, in contrast, starts another attempt.
  EXPECT_EQ(stream.InitialisationAttempts(), 1);
}

TEST(ZqNetInternalVideoStreamGen2Test, SetUpsForceEveryTenthAttemptFailuresAllButEveryTenth) {
  Bench bench;
  Stream stream = bench.MakeStream();
  // Attempts from set-ups and from failed reads share one count.
  const auto failRead = [&] {
    // Each set-up opens a new source, so the datagram must go to the newest one; the earlier ones
    // are cancelled.
    bench.sources.back()->Add({TooLargeDatagram()});
    const std::size_t before = bench.forces.size();
    EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { stream.ReadNextVideoFrame(); }),
              "ReadNextVideoFrame too large network packet");
    EXPECT_EQ(bench.forces.size(), before + 1) << "the callback ran before the failure reached the caller";
  };
  stream.SetupStream();
  // The set-up was attempt 1, so these eight failures are attempts 2 to 9. The ten failures after
  // the second set-up are attempts 11 to 20, and the five bare set-ups are 21 to 25.
  for (int i = 0; i < 8; ++i) failRead();
  stream.TeardownStream();
  stream.SetupStream();  // the tenth attempt
  for (int i = 0; i < 10; ++i) failRead();
  stream.TeardownStream();
  for (int i = 0; i < 5; ++i) {
    stream.SetupStream();
    stream.TeardownStream();
  }
  ASSERT_EQ(bench.forces.size(), 25u);
  const auto isSetUp = [](std::size_t attempt) { return attempt == 1 || attempt == 10 || attempt > 20; };
  for (std::size_t attempt = 1; attempt <= bench.forces.size(); ++attempt) {
    const bool tenth = attempt % 10 == 0;
    // The rule is reversed between the two kinds. Attempt 10 is a set-up and forces, while attempt
    // 1 does not; attempt 20 is a failed read and does not force, while attempts 2 to 9 do.
    EXPECT_EQ(bench.forces[attempt - 1], isSetUp(attempt) ? tenth : !tenth) << "attempt " << attempt;
  }
  EXPECT_EQ(stream.InitialisationAttempts(), 25);
}

TEST(ZqNetInternalVideoStreamGen2Test, PassesAFailureOnUnchangedWhenTheInitialisationFailsToo) {
  ZqLogCapture log;
  auto source = std::make_shared<FakeSource>();
  int calls = 0;
  Stream stream(
      kGroup, 2053,
      [&](bool) {
        // The first call serves the set-up and succeeds. The second comes from the failed read,
        // and its own error must reach the log only, without replacing the one the caller gets.
        if (++calls > 1) throw std::runtime_error("camera does not answer");
      },
      [&](const std::string&, int64_t) { return source; });
  stream.SetupStream();
  source->Add({SyncDatagram()});
  // The top two bits of 0xC0 give table index 3, which the stream refuses; the other tests use
  // 0x80 and 0x40, indexes 2 and 1.
  source->Add(Camera::Fragments(Camera::FramePayload(Scan(100), 0xC0, 100), 1, 5));
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { stream.ReadNextVideoFrame(); }), "Invalid quantization table index");
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(log.Count("camera does not answer"), 1u);
}

TEST(ZqNetInternalVideoStreamGen2Test, TeardownEndsAWaitingReadWithoutALogLine) {
  Bench bench;
  Stream stream = bench.MakeStream();
  stream.SetupStream();
  bench.sources[0]->WaitWhenEmpty();
  ZqLogCapture log;
  // Starts as true so that the false expected below can only come from the read. It is checked
  // after join(), which makes the other thread's write visible here.
  bool result = true;
  std::thread reader([&] { result = stream.ReadNextVideoFrame(); });
  // Without this wait the teardown could come before the read has started, and the test would not
  // cover the waking of a blocked receive.
  bench.sources[0]->WaitUntilWaiting();
  stream.TeardownStream();
  reader.join();
  EXPECT_FALSE(result);
  EXPECT_TRUE(bench.sources[0]->Cancelled());
  // The cancelled receive also ends in an exception, but after a teardown the stream does not log
  // it as it does while running.
  EXPECT_EQ(log.Count("ReadNextVideoFrame"), 0u);
  EXPECT_FALSE(stream.ReadNextVideoFrame());
  // A new set-up makes a new source; the attempts go on counting.
  stream.SetupStream();
  EXPECT_EQ(bench.sources.size(), 2u);
  EXPECT_EQ(stream.InitialisationAttempts(), 2);
}

TEST(ZqNetInternalVideoStreamGen2Test, AFailedSetupLeavesTheStreamStopped) {
  int calls = 0;
  Stream stream(
      kGroup, 2053, [&](bool) { ++calls; },
      [](const std::string&, int64_t) -> std::shared_ptr<ZqNetInternalVideoDatagramSource> {
        throw std::runtime_error("ZqUdpSocket::JoinGroup  'No such device'");
      });
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { stream.SetupStream(); }), "ZqUdpSocket::JoinGroup  'No such device'");
  // The initialisation callback has run although the source could not be opened.
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(stream.ReadNextVideoFrame());
  // An empty callback is accepted by the constructor and fails when the set-up calls it.
  Stream withoutCallback(kGroup, 2053, {}, [](const std::string&, int64_t) { return std::make_shared<FakeSource>(); });
  EXPECT_THROW(withoutCallback.SetupStream(), std::bad_function_call);
  EXPECT_FALSE(withoutCallback.ReadNextVideoFrame());
}

TEST(ZqNetInternalVideoStreamGen2Test, ThroughTheBaseSetupAndTeardownDriveTheSource) {
  Bench bench;
  Stream concrete = bench.MakeStream();
  ZqVideoStream& stream = concrete;
  stream.SetupStream();
  stream.TeardownStream();
  EXPECT_TRUE(bench.sources[0]->Cancelled());
  EXPECT_FALSE(stream.ReadNextVideoFrame());
}

// A 1600 x 1200 picture with gradients, edges and noise, so that the scan uses long and short
// codes of every table.
std::string TestPicturePpm() {
  std::string ppm = "P6\n1600 1200\n255\n";
  uint32_t noise = 4711;
  for (int y = 0; y < 1200; ++y) {
    for (int x = 0; x < 1600; ++x) {
      // The generator relies on unsigned 32-bit wrap-around, so the picture is the same on every
      // run. The top seven bits give 0 to 127, hence a grain of -64 to 63.
      noise = noise * 1664525u + 1013904223u;
      const int grain = (x / 160 + y / 120) % 4 == 0 ? static_cast<int>(noise >> 25) - 64 : 0;
      const int edge = ((x / 24) + (y / 24)) % 2 == 0 ? 70 : 0;
      const int rgb[3] = {x * 255 / 1600 + grain, y * 255 / 1200 + edge, (x * 3 + y) % 256 - grain};
      // The sums can leave the byte range: at x = 1599 red is 254 plus up to 63, which would wrap
      // to a dark value without the clamp.
      for (int value : rgb) ppm.push_back(static_cast<char>(std::clamp(value, 0, 255)));
    }
  }
  return ppm;
}

// cjpeg's table file for the scale: both tables in natural order.
std::string QuantisationTablesFile(int scale) {
  static const int kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                  12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                  35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                  58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
  std::vector<int> natural(128);
  for (int table = 0; table < 2; ++table) {
    for (std::size_t k = 0; k < 64; ++k) {
      // QuantisationValue counts k in zigzag order. For table 1 and k = 2, kZigzag gives 8, so the
      // value goes to 64 + 8 = 72, the start of that table's second row.
      natural[table * 64 + kZigzag[k]] = ZqNetInternalCameraJpegHeader::QuantisationValue(table, k, scale);
    }
  }
  std::string text;
  for (std::size_t i = 0; i < natural.size(); ++i) text += std::to_string(natural[i]) + (i % 8 == 7 ? "\n" : " ");
  return text;
}

// The scan data of a JPEG file: from behind its SOS segment to before its EOI.
Bytes ScanOf(const std::string& jpeg) {
  // Skips the two-byte SOI marker, which has no length field.
  std::size_t position = 2;
  while (position + 4 <= jpeg.size()) {
    const auto marker = static_cast<uint8_t>(jpeg[position + 1]);
    // The big-endian length counts its own two bytes but not the marker. An SOS segment of length
    // 12 therefore moves the position by 14, right onto the first scan byte. The casts keep bytes
    // above 127 from becoming negative.
    position += 2 + static_cast<uint8_t>(jpeg[position + 2]) * 256u + static_cast<uint8_t>(jpeg[position + 3]);
    if (marker == 0xDA) return Bytes(jpeg.begin() + static_cast<std::ptrdiff_t>(position), jpeg.end() - 2);
  }
  return {};
}

TEST(ZqNetInternalVideoStreamGen2Test, ReceivesAFullPictureThroughThePrivateNetwork) {
  ZQ_REQUIRE_TOOL("cjpeg");
  ZQ_REQUIRE_TOOL("djpeg");
  // A failing ASSERT inside this lambda leaves the lambda only, not the test function. The return
  // value holds a reason when the private network cannot be used.
  const auto skipped = ZqRunInPrivateNetwork({}, [](ZqPrivateNetwork& network) {
    // The camera's picture: cjpeg codes it with the tables of quantisation index 1 (scale 9).
    ZqTestTempFolder folder;
    ZqTestTempFolder::WriteFile(folder / "picture.ppm", TestPicturePpm());
    ZqTestTempFolder::WriteFile(folder / "tables.txt", QuantisationTablesFile(9));
    // Quality 50 makes cjpeg use the tables unscaled. Table slots and sampling must match the
    // header that the stream writes in front of the scan, or the same scan would decode to other
    // pixels.
    const auto encoded =
        zqtest::Run("cjpeg -quality 50 -qtables " + zqtest::Quoted((folder / "tables.txt").string()) +
                    " -qslots 0,1 -sample 2x1,1x1,1x1 -outfile " + zqtest::Quoted((folder / "original.jpg").string()) +
                    " " + zqtest::Quoted((folder / "picture.ppm").string()));
    ASSERT_EQ(encoded.exitCode, 0) << encoded.output;
    const std::string original = ZqTestTempFolder::ReadFile(folder / "original.jpg");
    const Bytes scan = ScanOf(original);
    ASSERT_GT(scan.size(), 1000u);

    std::vector<std::pair<long long, std::shared_ptr<ZqDataBlock>>> published;
    // Without a factory argument the stream opens its real source, so this set-up has to run
    // inside the private network.
    Stream stream(kGroup, ZqNetInternalVideoPacket::kPort, [](bool) {});
    const ZqConnection connection =
        stream.ConnectToVideoFrameReady([&](ZqTimestamp timestamp, std::shared_ptr<ZqDataBlock> frame) {
          published.emplace_back(timestamp.GetNanoSeconds(), frame);
        });
    stream.SetupStream();

    constexpr long long kFirst = 1766100000000000000LL;
    constexpr long long kInterval = 40000000LL;
    Camera camera(network, "10.0.0.201", kGroup);
    camera.StartRepeating(Camera::FramePayload(scan, 0x40, scan.size()), 100, kFirst, kInterval);
    // Each read ends with a picture or a receive failure; a lost datagram costs one picture.
    for (int read = 0; read < 50 && published.empty(); ++read) stream.ReadNextVideoFrame();
    camera.Stop();
    stream.TeardownStream();
    ASSERT_FALSE(published.empty()) << camera.PicturesSent() << " pictures sent";
    // The picture under way when reading started is never published.
    EXPECT_GT(published[0].first, kFirst);
    // Picture timestamps are kFirst plus whole steps of 40 ms, so a remainder would mean a
    // timestamp that the camera never sent.
    EXPECT_EQ((published[0].first - kFirst) % kInterval, 0);

    const std::shared_ptr<ZqDataBlock> jpeg = published[0].second;
    ASSERT_EQ(jpeg->Size(), 619u + scan.size() + 2u);
    const std::string received(static_cast<const char*>(jpeg->Data()), jpeg->Size());
    ZqTestTempFolder::WriteFile(folder / "received.jpg", received);
    const auto expected = zqtest::RunForOutput("djpeg -ppm " + zqtest::Quoted((folder / "original.jpg").string()));
    const auto actual = zqtest::RunForOutput("djpeg -ppm " + zqtest::Quoted((folder / "received.jpg").string()));
    ASSERT_EQ(actual.exitCode, 0);
    // Compared with EXPECT_TRUE because EXPECT_EQ would print both pictures on failure. The pixels
    // can match exactly, although JPEG loses detail, because the reference is the decoded
    // original.jpg and not the PPM.
    EXPECT_TRUE(actual.output == expected.output) << "djpeg pixels differ";

    const auto mine = JpegCodec::DecodeJpegToRaw(jpeg);
    const auto reference = JpegCodec::DecodeJpegToRaw(ZqHeapDataBlock::CreateFromString(original));
    ASSERT_EQ(mine->size.width, 1600);
    ASSERT_EQ(mine->size.height, 1200);
    ASSERT_EQ(mine->SizeInBytes(), reference->SizeInBytes());
    EXPECT_EQ(std::memcmp(mine->Data(), reference->Data(), mine->SizeInBytes()), 0);
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

}  // namespace

}  // namespace zq_net_internal_video_stream_gen2_test
