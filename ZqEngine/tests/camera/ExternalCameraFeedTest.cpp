/*
 * Runs an external camera feed on a fake camera and follows it from the choice of a stream to its
 * teardown. The feed picks one of the offered formats and starts receiving in its constructor, so
 * the tests look at the camera's opened streams straight away. Frames queued on the fake stream
 * come out as blocks at the subscribers of the feed's single block stream. Destroying the feed
 * stops the video; a failure in doing so goes to the log, while a camera without a usable format
 * makes the constructor throw.
 */
#include <core/camera/ExternalCameraFeed.h>

#include <core/stream/block/BlockInputStream.h>
#include <core/stream/block/StreamDataBlock.h>
#include <core/stream/block/VideoDataBlock.h>

#include <zqf/memory/ZqHeapDataBlock.h>

#include <zqf/value/ZqKeyValueList.h>

#include "support/ZqErrorText.h"
#include "support/ZqFakeVideoCameras.h"
#include "support/ZqLogCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace {

using Encoding = ZqVideoStreamFormat::Encoding;

TEST(ExternalCameraFeedTest, PrefersH264ThenJpeg) {
  struct Case {
    const char* what;
    std::vector<ZqVideoStreamFormat> offered;
    ZqVideoStreamFormat opened;
  };
  // The encoding counts before the place in the list: H.264 wins over a JPEG offered earlier.
  // Among several H.264 formats the first is taken, and other encodings are passed over.
  const std::vector<Case> cases = {
      {"JPEG only", {{Encoding::Jpeg, 640, 480}}, {Encoding::Jpeg, 640, 480}},
      {"H.264 after JPEG", {{Encoding::Jpeg, 640, 480}, {Encoding::H264, 1280, 720}}, {Encoding::H264, 1280, 720}},
      {"first H.264", {{Encoding::H264, 1920, 1080}, {Encoding::H264, 640, 480}}, {Encoding::H264, 1920, 1080}},
      {"JPEG after another", {{Encoding::Other, 1, 1}, {Encoding::Jpeg, 320, 240}}, {Encoding::Jpeg, 320, 240}},
  };
  for (const Case& c : cases) {
    auto camera = std::make_shared<ZqFakeVideoCamera>("cam", "Door", ZqVideoCamera::Network, c.offered);
    ExternalCameraFeed feed(camera);
    // Asserted, because the following lines use the first stream.
    ASSERT_EQ(camera->OpenedStreams().size(), 1u) << c.what;
    EXPECT_EQ(camera->OpenedStreams()[0]->Format(), c.opened) << c.what;
    // Nothing has been started by hand; the constructor has already done it.
    EXPECT_TRUE(camera->OpenedStreams()[0]->Receiving()) << c.what;
  }
}

// The camera's pictures become "VideoStream" blocks of the feed's one stream, without a lens.
TEST(ExternalCameraFeedTest, PublishesTheCamerasPicturesAsVideoBlocks) {
  for (const Encoding encoding : {Encoding::Jpeg, Encoding::H264}) {
    auto camera = std::make_shared<ZqFakeVideoCamera>("cam", "Door", ZqVideoCamera::Usb,
                                                      std::vector<ZqVideoStreamFormat>{{encoding, 640, 480}});
    ExternalCameraFeed feed(camera);
    const auto streams = feed.GetBlockInputStreams();
    ASSERT_EQ(streams.size(), 1u);
    const ZqKeyValueList attributes = streams[0]->GetBlockInputStreamAttributes();
    EXPECT_EQ(attributes.Get("Type").GetString(), "VideoStream");
    EXPECT_EQ(attributes.Get("VideoFormat").GetString(), encoding == Encoding::H264 ? "H264" : "MotionJpeg");
    EXPECT_FALSE(attributes.HasKey("CameraCalibration"));
    // The callback runs on the thread that reads the video, so the blocks are shared under a
    // mutex. It captures these three by reference, which is why the subscription is removed before
    // they go out of scope.
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::shared_ptr<StreamDataBlock>> blocks;
    streams[0]->Subscribe(
        "test",
        [&](std::shared_ptr<StreamDataBlock> block) {
          std::lock_guard<std::mutex> lock(mutex);
          blocks.push_back(std::move(block));
          arrived.notify_all();
        },
        BlockInputStream::Direct);
    const auto frame = ZqHeapDataBlock::CreateFromString("frame");
    // Queued after subscribing, so that the frame cannot pass before there is somebody to receive
    // it.
    camera->OpenedStreams().at(0)->Queue(ZqTimestamp(42), frame);
    std::unique_lock<std::mutex> lock(mutex);
    // The condition is checked before waiting, so a block that came before this line is not
    // missed. The 20 seconds matter just when the test fails.
    ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(20), [&] { return !blocks.empty(); }));
    EXPECT_EQ(blocks[0]->GetStreamType(), "VideoStream");
    EXPECT_EQ(blocks[0]->GetSampleTimestamp(), ZqTimestamp(42));
    // The same object is expected, not an equal copy: the feed hands the camera's frame on as it
    // is.
    EXPECT_EQ(blocks[0]->GetDataBlock(), frame);
    EXPECT_EQ(StreamDataBlock::CastDataBlockTo<VideoDataBlock>(blocks[0])->GetCameraLens(), nullptr);
    // Released first, so that a callback that wants the mutex can finish while the subscription is
    // being removed.
    lock.unlock();
    streams[0]->UnSubscribe("test");
  }
}

TEST(ExternalCameraFeedTest, RefusesACameraWithoutH264OrJpeg) {
  // An empty offer and an offer of an unusable encoding must fail alike.
  for (const auto& offered :
       {std::vector<ZqVideoStreamFormat>{}, std::vector<ZqVideoStreamFormat>{{Encoding::Other, 1, 1}}}) {
    auto camera = std::make_shared<ZqFakeVideoCamera>("cam", "Door", ZqVideoCamera::Network, offered);
    EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { ExternalCameraFeed feed(camera); }),
              "Missing match between storage format and discovered camera");
    // The choice is made before a stream is opened, so the refusal leaves nothing behind at the
    // camera.
    EXPECT_TRUE(camera->OpenedStreams().empty());
  }
}

TEST(ExternalCameraFeedTest, DescribesTheCameraAndItsVideoStream) {
  auto camera = std::make_shared<ZqFakeVideoCamera>("rtsp://10.0.0.7", "Door");
  ExternalCameraFeed feed(camera);
  // The camera's own description is nested as a list, next to the name and the identifier, which
  // also form the short name.
  EXPECT_EQ(feed.GetInputStreamGroupAttributes(),
            ZqKeyValueList({{"Type", "ExternalVideoFeed"},
                            {"CameraName", "Door"},
                            {"CameraIdentifier", "rtsp://10.0.0.7"},
                            {"CameraDescription", camera->GetCameraDescription().AsList()}}));
  EXPECT_EQ(feed.GetShortName(), "Door at rtsp://10.0.0.7");
  ASSERT_EQ(feed.GetBlockInputStreams().size(), 1u);
  EXPECT_EQ(feed.GetBlockInputStreams()[0]->GetType(), "VideoStream");
  // The lookup by type returns the stream itself, so the pointers are equal.
  EXPECT_EQ(feed.GetFirstBlockInputStreamOfType("VideoStream"), feed.GetBlockInputStreams()[0]);
  EXPECT_EQ(feed.GetCameraDescription(), camera->GetCameraDescription());
}

TEST(ExternalCameraFeedTest, StopsTheVideoWhenDestroyed) {
  auto camera = std::make_shared<ZqFakeVideoCamera>("cam", "Door");
  // Held by a pointer so that the test decides when the feed ends.
  auto feed = std::make_unique<ExternalCameraFeed>(camera);
  // The test shares ownership of the stream and can therefore still ask it after the feed is gone.
  auto video = camera->OpenedStreams().at(0);
  EXPECT_TRUE(video->Receiving());
  feed.reset();
  EXPECT_FALSE(video->Receiving());
}

TEST(ExternalCameraFeedTest, AVideoThatRefusesItsTeardownIsLoggedWhenTheFeedGoes) {
  ZqLogCapture log;
  auto camera = std::make_shared<ZqFakeVideoCamera>("cam", "Door");
  auto feed = std::make_unique<ExternalCameraFeed>(camera);
  auto video = camera->OpenedStreams().at(0);
  // The error is set once the feed is running, so it strikes in the destructor. An exception
  // leaving a destructor would end the program, hence the log line; the stream still has to stop
  // receiving.
  video->SetTeardownError("Stream not initiated");
  feed.reset();
  EXPECT_FALSE(video->Receiving());
  EXPECT_EQ(log.Count("ExternalCameraFeed: stopping the camera's video: Stream not initiated"), 1u);
}

TEST(ExternalCameraFeedTest, MovesItsStreamWithTheGroup) {
  ExternalCameraFeed feed(std::make_shared<ZqFakeVideoCamera>("cam", "Door"));
  feed.SetGroupIndex(5);
  // The group index becomes the first part of the identifier, while the stream keeps its index 0
  // within the group.
  EXPECT_EQ(feed.GetBlockInputStreams()[0]->GetStreamIdentifier(), (StreamIdentifier{5, 0}));
}

}  // namespace
