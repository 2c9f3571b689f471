#include <modules/framegrabber/ArrayVideoframeGrabber.h>

#include "session/HeadlessDemoSession.h"
#include "support/ZqErrorText.h"
#include "support/ZqWaitUntil.h"

#include <core/stream/block/InputStreamGroup.h>

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>
#include <string>

namespace {

// The demo's array with a small camera picture, and nothing but its tone.
constexpr const char* kSmallCamera = R"({
  "array": "VRC-Spiral64",
  "sampleRate": "44100",
  "fileDuration": 4,
  "ambientNoiseLevel": 30,
  "video": {"openingAngle": 30, "dimensions": [64, 48], "frameRate": 10, "labelFgColor": "#FFFFFF",
            "labelBgColor": "#4080C0", "globalColor": "#1E2A38"},
  "pointSources": [
    {"position": {"point": [0, 0, 5]}, "soundSource": {"type": "sin", "spl": 70, "frequency": 1000}, "label": "tone"}
  ]
})";

class ArrayVideoframeGrabberTest : public ::testing::Test {
 protected:
  void SetUp() override {
    demo.demoConfig = kSmallCamera;
    if (const std::optional<std::string> reason = demo.Open()) GTEST_SKIP() << *reason;
    identifier = demo.ArrayGroup()->GetInputStreamGroupAttributes().Get("ArrayIdentifier").ConvertToString();
  }

  session_test::HeadlessDemoSession demo;
  std::string identifier;
};

TEST(GrabbedFramesTest, MapsCamerasToTheStreamsOfGroupZero) {
  GrabbedFrames::FrameMap map;
  map.emplace(StreamIdentifier{0, 1}, RawRgbImage({4, 2}, 3, 12));
  map.emplace(StreamIdentifier{0, 2}, RawRgbImage({8, 2}, 3, 24));
  const GrabbedFrames frames(std::move(map));
  EXPECT_EQ(frames.Count(), 2u);
  EXPECT_FALSE(frames.IsEmpty());
  EXPECT_EQ(frames.FrameFromCameraIndex(0).size.width, 4);
  EXPECT_EQ(frames.FrameFromCameraIndex(1).size.width, 8);
  EXPECT_EQ(ZqErrorText([&] { frames.FrameFromCameraIndex(5); }), "No frame available from camera with index 5");
  EXPECT_TRUE(GrabbedFrames({}).IsEmpty());
  EXPECT_EQ(ArrayVideoframeGrabber::KeyFor(StreamIdentifier{0, 1}), "ArrayVideoFrameGrabber_unique_id (0, 1)");
}

TEST_F(ArrayVideoframeGrabberTest, AnUnknownArrayIsRefused) {
  EXPECT_EQ(ZqErrorText([&] { ArrayVideoframeGrabber(demo.sources, "no such array"); }),
            "Could not find input stream for array no such array");
}

TEST_F(ArrayVideoframeGrabberTest, GrabsTheFrameOfTheSimulatedCameraOnce) {
  demo.SelectArray();
  ArrayVideoframeGrabber grabber(demo.sources, identifier);
  const std::optional<GrabbedFrames> frames = grabber.GetFrames();
  ASSERT_TRUE(frames.has_value());
  ASSERT_EQ(frames->Count(), 1u);
  EXPECT_EQ(frames->GetFrames().begin()->first, (StreamIdentifier{0, 1}));
  const RawRgbImage picture = frames->FrameFromCameraIndex(0);
  EXPECT_EQ(picture.size.width, 64);
  EXPECT_EQ(picture.size.height, 48);
  EXPECT_THROW(frames->FrameFromCameraIndex(1), std::runtime_error);
  EXPECT_THROW(grabber.GetFrames(), std::future_error);
  // The stream was let go after its frame: another grabber can come at once.
  ArrayVideoframeGrabber next(demo.sources, identifier);
  EXPECT_TRUE(next.GetFrames().has_value());
}

// Grabbers made and dropped while the frames come in: a destruction waits for a delivery in
// progress, and every subscription goes with its grabber.
TEST_F(ArrayVideoframeGrabberTest, GrabbersComeAndGoWhileFramesAreDelivered) {
  demo.SelectArray();
  for (int i = 0; i < 20; ++i) {
    auto grabber = std::make_unique<ArrayVideoframeGrabber>(demo.sources, identifier);
    grabber.reset();
  }
  ArrayVideoframeGrabber last(demo.sources, identifier);
  EXPECT_TRUE(last.GetFrames().has_value());
}

// While the array is not played, its stream delivers nothing: no frames after 5 s. Meanwhile the
// stream is taken, and a second grabber is refused without keeping anything.
TEST_F(ArrayVideoframeGrabberTest, AStreamThatDeliversNothingGivesNoFramesAndStaysTaken) {
  auto grabber = std::make_unique<ArrayVideoframeGrabber>(demo.sources, identifier);
  EXPECT_EQ(ZqErrorText([&] { ArrayVideoframeGrabber(demo.sources, identifier); }),
            "already connected ArrayVideoFrameGrabber_unique_id (0, 1)");
  EXPECT_FALSE(grabber->GetFrames().has_value());
  grabber.reset();
  ArrayVideoframeGrabber again(demo.sources, identifier);
}

}  // namespace
