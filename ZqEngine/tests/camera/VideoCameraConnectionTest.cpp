/*
 * Tests the connection that turns a camera's video stream into blocks, from its attributes to its
 * destruction. An ordinary stream is read by a thread that StartVideoReceiving creates and
 * StopVideoReceiving ends; a secondary stream has no thread, and its driver's deliveries are
 * published directly. The fake stream supplies frames or errors and counts set-ups and reads, and
 * a Recorder subscribed to the connection keeps the blocks with the name of the delivering thread.
 * A start needs a connection owned by a shared pointer, and start and stop have to alternate.
 */
#include <core/camera/VideoCameraConnection.h>

#include <core/stream/block/StreamDataBlock.h>
#include <core/stream/block/VideoDataBlock.h>

#include <zqf/camera/lens/CameraLens.h>
#include <zqf/codec/H264Encoder.h>
#include <zqf/codec/JpegCodec.h>
#include <zqf/image/RawRgbImage.h>
#include <zqf/image/YUVImage.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/thread/ZqThisThread.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <gtest/gtest.h>

#include "support/ZqErrorText.h"
#include "support/ZqFakeVideoCameras.h"
#include "support/ZqLogCapture.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"
#include "support/ZqWaitUntil.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Encoding = ZqVideoStreamFormat::Encoding;

// The log line for a failed read: the name of the reading function, followed by the text of the
// stream's error.
constexpr const char* kReadError = "void VideoCameraConnection::ReadDataFunction(), camera unplugged";

struct Received {
  std::shared_ptr<VideoDataBlock> block;
  // The name of the thread that ran the callback, which tells the read thread from the test's own.
  std::string thread;
};

// Keeps what a connection publishes. Callbacks may run on the read thread while the test looks at
// the list, so both sides take the mutex.
class Recorder {
 public:
  // The subscription captures `this` and is not taken back here, so the connection must have
  // stopped publishing before the recorder goes. For the same reason a recorder must stay where it
  // was made.
  explicit Recorder(BlockInputStream& stream) {
    stream.Subscribe(
        "recorder",
        [this](std::shared_ptr<StreamDataBlock> block) {
          std::lock_guard<std::mutex> lock(mMutex);
          // The name is asked for inside the callback, because there the current thread is the one
          // that delivers.
          mReceived.push_back({StreamDataBlock::CastDataBlockTo<VideoDataBlock>(block), ZqThisThread::GetName()});
        },
        BlockInputStream::Direct);
  }
  // Returns a copy, so the caller can go through it without the lock while further blocks arrive.
  std::vector<Received> Blocks() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mReceived;
  }
  // Polls through Blocks, which locks anew each time, so the callback gets its turn in between.
  // More blocks than asked for also end the wait; tests that need an exact number check it
  // themselves.
  bool WaitFor(std::size_t count) {
    return ZqWaitUntil([&] { return Blocks().size() >= count; });
  }

 private:
  std::mutex mMutex;
  std::vector<Received> mReceived;
};

// The announced size equals that of JpegFrame. A secondary stream is one whose frames its driver
// delivers, instead of being read by the connection.
std::shared_ptr<ZqFakeVideoStream> JpegStream(bool secondary = false) {
  return std::make_shared<ZqFakeVideoStream>(ZqVideoStreamFormat{Encoding::Jpeg, 32, 16}, secondary);
}

// A colour gradient with a shade that makes successive pictures differ. The cast lets the first
// channel wrap around: at x = 63 with shade 80 it is 332 - 256 = 76.
std::shared_ptr<const RawRgbImage> Picture(int width, int height, int shade) {
  auto image = std::make_shared<RawRgbImage>(RawRgbImage::Size{width, height}, 3, width * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* pixel = image->Data() + y * image->rowStride + x * 3;
      pixel[0] = static_cast<uint8_t>(x * 4 + shade);
      pixel[1] = static_cast<uint8_t>(y * 4);
      pixel[2] = static_cast<uint8_t>(shade);
    }
  }
  return image;
}

std::shared_ptr<ZqDataBlock> JpegFrame() {
  // The encoder's result points to a constant block, whereas the fake stream takes a changeable
  // one, so the const is cast away without copying.
  return std::const_pointer_cast<ZqDataBlock>(JpegCodec::EncodeRawToJpeg(Picture(32, 16, 0), 0.8f));
}

TEST(VideoCameraConnectionTest, AttributesNameTheFormatAndTheLensGivenAtConstruction) {
  const auto lens = std::make_shared<const CameraLens>("Rectilinear");
  struct Case {
    const char* what;
    Encoding encoding;
    std::shared_ptr<const CameraLens> lens;
    ZqKeyValueList expected;
  };
  // The calibration entry appears just when there is a lens; without one the key is absent and not
  // empty.
  const std::vector<Case> cases = {
      {"JPEG without lens", Encoding::Jpeg, nullptr,
       ZqKeyValueList({{"Type", "VideoStream"}, {"TransferDelayInSeconds", 0.0}, {"VideoFormat", "MotionJpeg"}})},
      {"H.264 without lens", Encoding::H264, nullptr,
       ZqKeyValueList({{"Type", "VideoStream"}, {"TransferDelayInSeconds", 0.0}, {"VideoFormat", "H264"}})},
      {"JPEG with lens", Encoding::Jpeg, lens,
       ZqKeyValueList({{"Type", "VideoStream"},
                       {"CameraCalibration", lens->AsList()},
                       {"TransferDelayInSeconds", 0.0},
                       {"VideoFormat", "MotionJpeg"}})},
  };
  for (const Case& c : cases) {
    auto stream = std::make_shared<ZqFakeVideoStream>(ZqVideoStreamFormat{c.encoding, 32, 16});
    // A connection that is not started may live on the stack; starting one needs a shared pointer
    // as its owner.
    VideoCameraConnection connection(StreamIdentifier{1, 2}, stream, c.lens);
    EXPECT_EQ(connection.GetBlockInputStreamAttributes(), c.expected) << c.what;
    EXPECT_EQ(connection.GetType(), "VideoStream") << c.what;
    EXPECT_EQ(connection.GetCameraLens(), c.lens) << c.what;
  }
  auto unknown = std::make_shared<ZqFakeVideoStream>(ZqVideoStreamFormat{Encoding::Other, 1, 1});
  // An encoding that is neither H.264 nor JPEG is refused at construction. The test asks for some
  // exception without fixing its text.
  EXPECT_NE(ZqThrownText([&] { VideoCameraConnection(StreamIdentifier{}, unknown, nullptr); }), kZqNothingThrown);
  EXPECT_EQ(ZqThrownText([] { VideoCameraConnection connection(StreamIdentifier{}, nullptr, nullptr); }),
            "invalid_argument: VideoCameraConnection: no video stream");
}

TEST(VideoCameraConnectionTest, JpegFramesAreReadOnTheReadThreadWithTheirTimeAndTheCurrentLens) {
  auto stream = JpegStream();
  auto connection = std::make_shared<VideoCameraConnection>(StreamIdentifier{1, 2}, stream, nullptr);
  // Taken before the lens changes, to show at the end that the attributes keep the state of
  // construction.
  const ZqKeyValueList attributes = connection->GetBlockInputStreamAttributes();
  Recorder recorder(*connection);
  connection->StartVideoReceiving();
  const auto frame = JpegFrame();
  stream->Queue(ZqTimestamp(10), frame);
  // The first block must be out before the lens is set; otherwise it could already carry the new
  // one.
  ASSERT_TRUE(recorder.WaitFor(1));

  // A lens set later, from another thread, reaches the later blocks and the getter only.
  auto lens = std::make_shared<const CameraLens>("Rectilinear");
  // Joined at once, so the lens is in place before the second frame is queued and the outcome does
  // not depend on timing.
  std::thread([&] { connection->SetTemporarilyCameraLens(lens); }).join();
  stream->Queue(ZqTimestamp(20), frame);
  ASSERT_TRUE(recorder.WaitFor(2));
  connection->StopVideoReceiving();

  const auto blocks = recorder.Blocks();
  EXPECT_EQ(blocks[0].block->GetSampleTimestamp(), ZqTimestamp(10));
  EXPECT_EQ(blocks[0].block->GetStreamIdentifier(), (StreamIdentifier{1, 2}));
  // The pointers are compared: the block carries the stream's own frame, without a copy or a new
  // encoding.
  EXPECT_EQ(blocks[0].block->GetDataBlock(), frame) << "the frame as the stream delivered it";
  EXPECT_EQ(blocks[0].block->GetCameraLens(), nullptr);
  // Direct delivery calls the subscriber on the publishing thread, which here is the connection's
  // read thread.
  EXPECT_EQ(blocks[0].thread, "VideoReadThread (Internal)");
  EXPECT_EQ(blocks[1].block->GetSampleTimestamp(), ZqTimestamp(20));
  EXPECT_EQ(blocks[1].block->GetCameraLens(), lens);
  EXPECT_EQ(connection->GetCameraLens(), lens);
  EXPECT_EQ(connection->GetBlockInputStreamAttributes(), attributes);
  EXPECT_FALSE(connection->GetBlockInputStreamAttributes().HasKey("CameraCalibration"));
  const auto picture = blocks[1].block->GetDataAs<RawRgbImage>();
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->size.width, 32);
  EXPECT_FALSE(stream->Receiving());
}

TEST(VideoCameraConnectionTest, ATimestampSourceReplacesTheFramesOwnTime) {
  auto stream = JpegStream();
  auto connection = std::make_shared<VideoCameraConnection>(StreamIdentifier{0, 1}, stream, nullptr);
  int64_t now = 700;
  // Set before the start, so the read thread finds it from its first frame on. Each call adds 77
  // to 700, so the two frames get 777 and 854; a second call for one frame would show as a jump.
  connection->timestampSource = [&now] { return ZqTimestamp(now += 77); };
  Recorder recorder(*connection);
  connection->StartVideoReceiving();
  stream->Queue(ZqTimestamp(5), JpegFrame());
  stream->Queue(ZqTimestamp(6), JpegFrame());
  ASSERT_TRUE(recorder.WaitFor(2));
  connection->StopVideoReceiving();
  EXPECT_EQ(recorder.Blocks()[0].block->GetSampleTimestamp(), ZqTimestamp(777));
  EXPECT_EQ(recorder.Blocks()[1].block->GetSampleTimestamp(), ZqTimestamp(854));
}

// The H.264 stream that the blocks carry is the stream fed in, as ffprobe reads it, and the
// connection's one decoder makes pictures of it in stream order.
TEST(VideoCameraConnectionTest, H264FramesDecodeThroughTheSharedDecoder) {
  constexpr int kWidth = 64;
  constexpr int kHeight = 48;
  constexpr int kFrames = 5;
  auto stream = std::make_shared<ZqFakeVideoStream>(ZqVideoStreamFormat{Encoding::H264, kWidth, kHeight});
  auto connection = std::make_shared<VideoCameraConnection>(StreamIdentifier{0, 1}, stream, nullptr);
  Recorder recorder(*connection);
  connection->StartVideoReceiving();
  // One encoder makes all the frames, so later ones can refer to earlier ones, which the check on
  // the shared decoder relies on.
  H264Encoder encoder(H264Encoder::Options{ZqSize2<int>(kWidth, kHeight), 25.0f, 1, 400000, 0});
  std::string fed;
  for (int i = 0; i < kFrames; ++i) {
    const ZqTimestamp time(1'000'000'000LL + i * 40'000'000LL);
    std::shared_ptr<ZqDataBlock> frame =
        encoder.Encode(*YUVImage::CreateFromRgb(Picture(kWidth, kHeight, i * 20), YUVImage::YUV_420), time);
    // The bytes are collected before the frame is handed over, as the reference for what the
    // blocks carry.
    fed.append(static_cast<const char*>(frame->Data()), frame->Size());
    stream->Queue(time, frame);
  }
  ASSERT_TRUE(recorder.WaitFor(kFrames));
  connection->StopVideoReceiving();

  const auto blocks = recorder.Blocks();
  ASSERT_EQ(blocks.size(), static_cast<std::size_t>(kFrames));
  std::string carried;
  // The order matters: the decoder keeps its state between blocks, so they are decoded in the
  // order in which they were fed.
  for (const Received& received : blocks) {
    EXPECT_EQ(received.block->GetBlockFormat(), BlockSourceFormat::Video::H264);
    carried.append(static_cast<const char*>(received.block->GetRawData()), received.block->GetSize());
    // The later pictures are predicted from the first: only a decoder shared by all blocks
    // decodes them.
    const auto picture = received.block->GetDataAs<YUVImage>();
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->GetWidth(), static_cast<size_t>(kWidth));
    EXPECT_EQ(picture->GetHeight(), static_cast<size_t>(kHeight));
  }
  // Equal byte for byte over all frames, so nothing was lost, added, changed or put in another
  // order.
  EXPECT_EQ(carried, fed);

  // Asked for this late so that the checks above do not depend on the tool being installed.
  ZQ_REQUIRE_TOOL("ffprobe");
  ZqTestTempFolder folder;
  const auto file = folder / "carried.h264";
  ZqTestTempFolder::WriteFile(file, carried);
  const zqtest::CommandResult probe = zqtest::RunForOutput(
      "ffprobe -v error -f h264 -count_frames -select_streams v:0 -show_entries stream=width,height,nb_read_frames "
      "-of csv=p=0 " +
      zqtest::Quoted(file.string()));
  ASSERT_EQ(probe.exitCode, 0);
  // The line breaks at the end are cut off, which leaves "64,48,5". If the output held nothing
  // else, npos + 1 would be 0 and the text empty, which fails the comparison cleanly.
  EXPECT_EQ(probe.output.substr(0, probe.output.find_last_not_of("\n") + 1),
            std::to_string(kWidth) + "," + std::to_string(kHeight) + "," + std::to_string(kFrames));
}

TEST(VideoCameraConnectionTest, ASecondaryStreamRunsNoThreadAndPublishesWhatItsDriverDelivers) {
  auto stream = JpegStream(true);
  auto connection = std::make_shared<VideoCameraConnection>(StreamIdentifier{0, 1}, stream, nullptr);
  Recorder recorder(*connection);
  // Three deliveries, before the start, between start and stop, and after the stop; just the
  // middle one may come through. They are published within the call, so no waiting is needed.
  stream->Publish(ZqTimestamp(1), JpegFrame());
  connection->StartVideoReceiving();
  stream->Publish(ZqTimestamp(2), JpegFrame());
  connection->StopVideoReceiving();
  stream->Publish(ZqTimestamp(3), JpegFrame());
  const auto blocks = recorder.Blocks();
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].block->GetSampleTimestamp(), ZqTimestamp(2));
  // The subscriber ran on the test's own thread, and the count of zero reads confirms that no read
  // thread was at work.
  EXPECT_EQ(blocks[0].thread, ZqThisThread::GetName());
  EXPECT_EQ(stream->Reads(), 0);
  EXPECT_FALSE(stream->Receiving());
}

TEST(VideoCameraConnectionTest, StartAndStopRefuseTheWrongStateAndStartStopStartReadsAgain) {
  auto stream = JpegStream();
  auto connection = std::make_shared<VideoCameraConnection>(StreamIdentifier{0, 1}, stream, nullptr);
  EXPECT_EQ(ZqThrownText([&] { connection->StopVideoReceiving(); }), "runtime_error: The thread is not started");
  // The refused stop has not touched the stream.
  EXPECT_EQ(stream->Setups(), 0);
  Recorder recorder(*connection);
  connection->StartVideoReceiving();
  // The refused second start leaves the running one alone: the frame queued next still arrives.
  EXPECT_EQ(ZqThrownText([&] { connection->StartVideoReceiving(); }), "runtime_error: Start already called once");
  stream->Queue(ZqTimestamp(1), JpegFrame());
  ASSERT_TRUE(recorder.WaitFor(1));
  connection->StopVideoReceiving();
  EXPECT_EQ(ZqThrownText([&] { connection->StopVideoReceiving(); }), "runtime_error: The thread is not started");

  // A stopped connection can be started again and gets a new read thread.
  connection->StartVideoReceiving();
  stream->Queue(ZqTimestamp(2), JpegFrame());
  ASSERT_TRUE(recorder.WaitFor(2));
  connection->StopVideoReceiving();
  // One set-up for each accepted start; the refused one did not reach the stream.
  EXPECT_EQ(stream->Setups(), 2);
  // Had the first start left its slot connected, the second frame would have been published twice
  // and the count would be 3.
  EXPECT_EQ(recorder.Blocks().size(), 2u) << "one slot per start, none left from the first";
}

TEST(VideoCameraConnectionTest, AStartThatCannotBeginLeavesNothingConnected) {
  // Not owned by a shared pointer: nothing is connected or set up.
  auto stream = JpegStream(true);
  {
    VideoCameraConnection unowned(StreamIdentifier{0, 1}, stream, nullptr);
    Recorder recorder(unowned);
    // The start takes a shared pointer to the connection itself, which fails without such an
    // owner. This has to happen before the stream is connected or set up, as the next lines check.
    EXPECT_THROW(unowned.StartVideoReceiving(), std::bad_weak_ptr);
    // A secondary stream publishes within the call, so an empty recorder right afterwards is proof
    // enough and needs no waiting time.
    stream->Publish(ZqTimestamp(1), JpegFrame());
    EXPECT_TRUE(recorder.Blocks().empty());
    EXPECT_EQ(stream->Setups(), 0);
  }
  // A set-up that fails leaves the call; a later start connects once.
  auto connection = std::make_shared<VideoCameraConnection>(StreamIdentifier{0, 1}, stream, nullptr);
  Recorder recorder(*connection);
  stream->SetSetupError("camera gone");
  EXPECT_EQ(ZqThrownText([&] { connection->StartVideoReceiving(); }), "runtime_error: camera gone");
  stream->Publish(ZqTimestamp(2), JpegFrame());
  EXPECT_TRUE(recorder.Blocks().empty());
  // The failed start counts as no start, so there is nothing to stop.
  EXPECT_EQ(ZqThrownText([&] { connection->StopVideoReceiving(); }), "runtime_error: The thread is not started");
  stream->SetSetupError("");
  connection->StartVideoReceiving();
  stream->Publish(ZqTimestamp(3), JpegFrame());
  connection->StopVideoReceiving();
  // One block and not two: the failed start has left no connection of its own behind.
  EXPECT_EQ(recorder.Blocks().size(), 1u);
}

TEST(VideoCameraConnectionTest, AFailingReadIsLoggedEveryTwoSecondsUntilTheStop) {
  ZqLogCapture log;
  auto stream = JpegStream();
  // Set before the start, so the very first read fails.
  stream->SetReadError("camera unplugged");
  auto connection = std::make_shared<VideoCameraConnection>(StreamIdentifier{0, 1}, stream, nullptr);
  // Taken before the start, so the measured time contains the whole pause.
  const auto start = std::chrono::steady_clock::now();
  connection->StartVideoReceiving();
  stream->WaitForReads(1);
  ASSERT_TRUE(log.WaitFor(kReadError));
  const auto logged = std::chrono::steady_clock::now();
  EXPECT_GE(logged - start, std::chrono::seconds(2)) << "the pause comes before the line";
  // The sequence is read, failure, two seconds' pause, log line, next read. The second read fails
  // at once and begins the next pause, during which there are two reads and one line.
  stream->WaitForReads(2);
  EXPECT_EQ(stream->Reads(), 2) << "no read while the pause lasts";
  EXPECT_EQ(log.Count(kReadError), 1u);
  // The stop falls into the second pause and must end it early: neither the line that was due nor
  // a third read may follow.
  connection->StopVideoReceiving();
  EXPECT_EQ(log.Count(kReadError), 1u) << "nothing after the stop";
  EXPECT_EQ(stream->Reads(), 2);
}

TEST(VideoCameraConnectionTest, TeardownErrorsLeaveTheStopAfterTheReadThreadEnded) {
  auto stream = JpegStream();
  stream->SetTeardownError("Stream not initiated");
  auto connection = std::make_shared<VideoCameraConnection>(StreamIdentifier{0, 1}, stream, nullptr);
  Recorder recorder(*connection);
  connection->StartVideoReceiving();
  // Makes sure that the thread is inside a read before the stop is called.
  stream->WaitForReads(1);
  // The error of the teardown reaches the caller, but after the thread has been ended, so the
  // connection is stopped all the same and a further stop is refused.
  EXPECT_EQ(ZqThrownText([&] { connection->StopVideoReceiving(); }), "runtime_error: Stream not initiated");
  // A frame as bait: a thread still alive would take it and read again, which would raise the
  // count above 1.
  stream->Queue(ZqTimestamp(1), JpegFrame());
  EXPECT_EQ(stream->Reads(), 1) << "the read thread has ended";
  EXPECT_EQ(ZqThrownText([&] { connection->StopVideoReceiving(); }), "runtime_error: The thread is not started");
  EXPECT_TRUE(recorder.Blocks().empty());
}

TEST(VideoCameraConnectionTest, DestroyingAReceivingConnectionSaysSoAndStopsFirst) {
  // Spans both rounds, so the counts at the end are totals.
  ZqLogCapture log;
  for (const bool teardownFails : {false, true}) {
    auto stream = JpegStream();
    if (teardownFails) stream->SetTeardownError("Stream not initiated");
    auto connection = std::make_shared<VideoCameraConnection>(StreamIdentifier{0, 1}, stream, nullptr);
    connection->StartVideoReceiving();
    stream->WaitForReads(1);
    // The connection goes while its thread waits in a read. The destructor has to end that wait
    // and the thread first, or the thread would go on using a destroyed object.
    connection.reset();
    EXPECT_FALSE(stream->Receiving());
    stream->Queue(ZqTimestamp(1), JpegFrame());
    EXPECT_EQ(stream->Reads(), 1) << "the read thread has ended";
  }
  // Two warnings, one per round, but the teardown error once, from the second round: the
  // destructor logs it and lets nothing escape.
  EXPECT_EQ(log.Count("virtual VideoCameraConnection::~VideoCameraConnection() called while still reading data."), 2u);
  EXPECT_EQ(log.Count("Stream not initiated"), 1u);
}

}  // namespace
