#include <core/camera/VideoCameraConnection.h>

#include <core/stream/block/StreamDataBlock.h>
#include <core/stream/block/VideoDataBlock.h>

#include <zqf/camera/lens/CameraLens.h>
#include <zqf/camera/video/ZqVideoStream.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/thread/ZqThisThread.h>
#include <zqf/value/ZqKeyValueList.h>

#include <gtest/gtest.h>

#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"
#include "support/ZqWaitUntil.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A stream that delivers a frame per read, as the internal cameras of network arrays do, or
// pushes frames itself when `pull` is false.
class TestVideoStream : public ZqVideoStream {
 public:
  explicit TestVideoStream(bool pull) : mPull(pull) {}

  void SetupStream() override {
    std::lock_guard<std::mutex> lock(mMutex);
    calls.push_back("SetupStream");
    if (startError) {
      throw std::runtime_error(*startError);
    }
    mStopped = false;
  }
  void TeardownStream() override {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      calls.push_back("TeardownStream");
      mStopped = true;
    }
    mChanged.notify_all();
    if (teardownError) {
      throw std::runtime_error(*teardownError);
    }
  }
  bool ReadNextVideoFrame() override {
    if (!mPull) {
      return ZqVideoStream::ReadNextVideoFrame();
    }
    std::unique_lock<std::mutex> lock(mMutex);
    mChanged.wait_for(lock, std::chrono::milliseconds(20), [this] { return !mFrames.empty() || mStopped; });
    if (mFrames.empty()) {
      return false;
    }
    auto frame = std::move(mFrames.front());
    mFrames.pop_front();
    lock.unlock();
    PublishVideoFrame(frame.first, frame.second);
    return true;
  }

  void Queue(ZqTimestamp timestamp) {
    auto frame = ZqHeapDataBlock::Create(8);
    frame->Zero();
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mFrames.emplace_back(timestamp, frame);
    }
    mChanged.notify_all();
  }
  void Push(ZqTimestamp timestamp) {
    auto frame = ZqHeapDataBlock::Create(8);
    frame->Zero();
    PublishVideoFrame(timestamp, frame);
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mMutex);
    return calls;
  }

  std::optional<std::string> startError;
  std::optional<std::string> teardownError;

 private:
  const bool mPull;
  std::mutex mMutex;
  std::condition_variable mChanged;
  std::deque<std::pair<ZqTimestamp, std::shared_ptr<ZqDataBlock>>> mFrames;
  std::vector<std::string> calls;
  bool mStopped = false;
};

struct Received {
  std::int64_t timestamp;
  std::shared_ptr<const CameraLens> lens;
  std::string thread;
};

class Recorder {
 public:
  explicit Recorder(BlockInputStream& stream) {
    stream.Subscribe(
        "recorder",
        [this](std::shared_ptr<StreamDataBlock> block) {
          auto video = StreamDataBlock::CastDataBlockTo<VideoDataBlock>(block);
          std::lock_guard<std::mutex> lock(mMutex);
          mReceived.push_back(
              {block->GetSampleTimestamp().GetNanoSeconds(), video->GetCameraLens(), ZqThisThread::GetName()});
        },
        BlockInputStream::Direct);
  }
  std::vector<Received> Blocks() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mReceived;
  }

 private:
  std::mutex mMutex;
  std::vector<Received> mReceived;
};

TEST(VideoCameraConnectionTest, PulledFramesArePublishedOnTheReadThreadWithTheCurrentLens) {
  auto stream = std::make_shared<TestVideoStream>(true);
  auto lens = std::make_shared<const CameraLens>("Rectilinear");
  VideoCameraConnection connection(StreamIdentifier{1, 2}, stream, lens);
  EXPECT_EQ(connection.GetType(), "VideoStream");
  EXPECT_TRUE(connection.GetBlockInputStreamAttributes().HasKey("CameraCalibration"));
  Recorder recorder(connection);
  connection.StartVideoReceiving();
  stream->Queue(ZqTimestamp(10));
  ASSERT_TRUE(ZqWaitUntil([&] { return recorder.Blocks().size() == 1; }));

  auto changed = std::make_shared<const CameraLens>("Rectilinear");
  connection.SetTemporarilyCameraLens(changed);
  stream->Queue(ZqTimestamp(20));
  ASSERT_TRUE(ZqWaitUntil([&] { return recorder.Blocks().size() == 2; }));
  connection.StopVideoReceiving();

  const auto blocks = recorder.Blocks();
  EXPECT_EQ(blocks[0].timestamp, 10);
  EXPECT_EQ(blocks[0].lens, lens);
  EXPECT_EQ(blocks[0].thread, "VideoReadThread (Internal)");
  EXPECT_EQ(blocks[1].timestamp, 20);
  EXPECT_EQ(blocks[1].lens, changed);
  EXPECT_EQ(connection.GetCameraLens(), changed);
  EXPECT_EQ(stream->Calls(), (std::vector<std::string>{"SetupStream", "TeardownStream"}));
}

TEST(VideoCameraConnectionTest, TimestampSourceReplacesTheFramesOwnTime) {
  auto stream = std::make_shared<TestVideoStream>(false);
  VideoCameraConnection connection(StreamIdentifier{0, 1}, stream, nullptr);
  EXPECT_FALSE(connection.GetBlockInputStreamAttributes().HasKey("CameraCalibration"));
  connection.frameTimestampSource = [] { return ZqTimestamp(777); };
  Recorder recorder(connection);
  connection.StartVideoReceiving();
  stream->Push(ZqTimestamp(5));
  ASSERT_EQ(recorder.Blocks().size(), 1u);
  EXPECT_EQ(recorder.Blocks()[0].timestamp, 777);
  connection.StopVideoReceiving();
  stream->Push(ZqTimestamp(6));
  EXPECT_EQ(recorder.Blocks().size(), 1u);
}

TEST(VideoCameraConnectionTest, StartsOnlyOnce) {
  auto stream = std::make_shared<TestVideoStream>(false);
  VideoCameraConnection connection(StreamIdentifier{0, 1}, stream, nullptr);
  connection.StopVideoReceiving();
  EXPECT_TRUE(stream->Calls().empty());
  connection.StartVideoReceiving();
  EXPECT_EQ(ZqThrownText([&] { connection.StartVideoReceiving(); }), "runtime_error: Start already called once");
  connection.StopVideoReceiving();
  EXPECT_EQ(ZqThrownText([&] { connection.StartVideoReceiving(); }), "runtime_error: Start already called once");
}

TEST(VideoCameraConnectionTest, FailingStartLeavesNoFrameDelivery) {
  auto stream = std::make_shared<TestVideoStream>(false);
  stream->startError = "camera gone";
  VideoCameraConnection connection(StreamIdentifier{0, 1}, stream, nullptr);
  Recorder recorder(connection);
  EXPECT_EQ(ZqThrownText([&] { connection.StartVideoReceiving(); }), "runtime_error: camera gone");
  stream->Push(ZqTimestamp(1));
  EXPECT_TRUE(recorder.Blocks().empty());
  EXPECT_EQ(stream->Calls(), (std::vector<std::string>{"SetupStream", "TeardownStream"}));
}

TEST(VideoCameraConnectionTest, AStreamThatRefusesItsTeardownIsStoppedAndLogged) {
  ZqLogCapture log;
  auto stream = std::make_shared<TestVideoStream>(true);
  stream->teardownError = "Stream not initiated";
  {
    // Destroying it stops it: the refusal must not end the process.
    VideoCameraConnection connection(StreamIdentifier{0, 1}, stream, nullptr);
    connection.StartVideoReceiving();
  }
  EXPECT_EQ(stream->Calls(), (std::vector<std::string>{"SetupStream", "TeardownStream"}));
  EXPECT_EQ(log.Count("VideoCameraConnection: tearing the video stream down: Stream not initiated"), 1u);
  // Stopped by its owner and then destroyed, it tears the stream down once.
  auto stopped = std::make_shared<TestVideoStream>(true);
  {
    VideoCameraConnection connection(StreamIdentifier{0, 2}, stopped, nullptr);
    connection.StartVideoReceiving();
    connection.StopVideoReceiving();
    connection.StopVideoReceiving();
  }
  EXPECT_EQ(stopped->Calls(), (std::vector<std::string>{"SetupStream", "TeardownStream"}));
}

TEST(VideoCameraConnectionTest, DestroyingAReceivingConnectionStopsIt) {
  auto stream = std::make_shared<TestVideoStream>(true);
  {
    VideoCameraConnection connection(StreamIdentifier{0, 1}, stream, nullptr);
    connection.StartVideoReceiving();
    ASSERT_TRUE(ZqWaitUntil([&] { return stream->Calls().size() == 1; }));
  }
  EXPECT_EQ(stream->Calls().back(), "TeardownStream");
  EXPECT_EQ(ZqThrownText([] { VideoCameraConnection connection(StreamIdentifier{}, nullptr, nullptr); }),
            "invalid_argument: VideoCameraConnection: no video stream");
}

}  // namespace
