#include <modules/framegrabber/ArrayVideoframeGrabber.h>

#include "session/HeadlessDemoSession.h"
#include "support/ZqErrorText.h"
#include "support/ZqSpiral64Resources.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqWaitUntil.h"

#include <core/recording/format/StreamsStorageWriter_5_1.h>
#include <core/simulation/recording/SimulatedMultiplexedInputStreams.h>
#include <core/stream/block/InputStreamGroup.h>
#include <core/stream/block/MultiplexedStreamBlock.h>

#include <zqf/codec/JpegCodec.h>
#include <zqf/io/ZqIoException.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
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

// The small-camera simulation of two seconds as a recording of an array with a second camera of
// 32 x 24 (stream (0, 2)), whose pictures are the first camera's made smaller; with
// `secondDelivers` false the second camera's stream is there and holds no picture.
std::filesystem::path WriteTwoCameraRecording(const std::filesystem::path& folder, bool secondDelivers) {
  const std::filesystem::path simulation = folder / "TwoCameras.zqsimulation";
  std::filesystem::create_directories(simulation);
  std::string config = kSmallCamera;
  const std::string four = "\"fileDuration\": 4";
  config.replace(config.find(four), four.size(), "\"fileDuration\": 2");
  ZqTestTempFolder::WriteFile(simulation / "config.json", config);
  SimulatedMultiplexedInputStreams reader;
  reader.Open(simulation.string());
  const std::filesystem::path path = folder / (secondDelivers ? "two-cameras.vel" : "second-camera-silent.vel");
  StreamsStorageWriter_5_1 writer;
  writer.Open(path.string());
  writer.SetSourceAttributes(reader.GetSourceAttributes());
  writer.SetStreamGroupCount(1);
  writer.SetStreamCount(0, 3);
  writer.SetGroupAttributes(0, reader.GetGroupAttributes(0));
  writer.SetStreamAttributes({0, 0}, reader.GetStreamAttributes({0, 0}));
  writer.SetStreamAttributes({0, 1}, reader.GetStreamAttributes({0, 1}));
  writer.SetStreamAttributes({0, 2}, reader.GetStreamAttributes({0, 1}));
  while (true) {
    std::shared_ptr<const MultiplexedStreamBlock> block;
    try {
      block = reader.ReadNextBlock();
    } catch (const ZqEndOfStreamException&) {
      break;
    }
    writer.AppendBlock(block);
    if (secondDelivers && block->blockIdentifier.streamIdentifier == StreamIdentifier{0, 1}) {
      auto second = std::make_shared<MultiplexedStreamBlock>();
      second->blockIdentifier = BlockIdentifier{StreamIdentifier{0, 2}, block->blockIdentifier.sampleTimestamp};
      second->data = JpegCodec::Resize(JpegImage{block->data}, {32, 24}, 0.9f);
      writer.AppendBlock(second);
    }
  }
  writer.Close();
  return path;
}

// The demo session playing a recording of an array with two cameras as its simulated array.
class TwoCameraArray {
 public:
  ZqSetUp Open(bool secondDelivers) {
    if (!ZqSpiral64Resources::WriteStore(true)) return ZqSetUp::NotProvided(ZqSpiral64Resources::kNotWritten);
    demo.simulation = WriteTwoCameraRecording(folder.Path(), secondDelivers);
    if (ZqSetUp opened = demo.Open(); !opened.IsDone()) return opened;
    identifier = demo.ArrayGroup()->GetInputStreamGroupAttributes().Get("ArrayIdentifier").ConvertToString();
    demo.SelectArray();
    return ZqSetUp::Done();
  }

  ZqTestTempFolder folder;
  session_test::HeadlessDemoSession demo;
  std::string identifier;
};

class ArrayVideoframeGrabberTest : public ::testing::Test {
 protected:
  void SetUp() override {
    demo.demoConfig = kSmallCamera;
    ZQ_REQUIRE_SET_UP(demo.Open());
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

// An array with two cameras: one frame of each, camera 0 from stream (0, 1) and camera 1 from
// stream (0, 2), each of its camera's size.
TEST(ArrayVideoframeGrabberTwoCamerasTest, GrabsOneFrameOfEachCameraInItsSize) {
  TwoCameraArray array;
  ZQ_REQUIRE_SET_UP(array.Open(true));
  ArrayVideoframeGrabber grabber(array.demo.sources, array.identifier);
  const std::optional<GrabbedFrames> frames = grabber.GetFrames();
  ASSERT_TRUE(frames.has_value());
  ASSERT_EQ(frames->Count(), 2u);
  EXPECT_EQ(frames->GetFrames().begin()->first, (StreamIdentifier{0, 1}));
  EXPECT_EQ(std::next(frames->GetFrames().begin())->first, (StreamIdentifier{0, 2}));
  const RawRgbImage first = frames->FrameFromCameraIndex(0);
  EXPECT_EQ(first.size.width, 64);
  EXPECT_EQ(first.size.height, 48);
  const RawRgbImage second = frames->FrameFromCameraIndex(1);
  EXPECT_EQ(second.size.width, 32);
  EXPECT_EQ(second.size.height, 24);
  EXPECT_EQ(ZqErrorText([&] { frames->FrameFromCameraIndex(2); }), "No frame available from camera with index 2");
}

// The second camera's stream delivers nothing: the first camera's frame alone is no grab, and
// after 5 s the grabber gives nothing. The first stream was let go after its frame; the second is
// still taken.
TEST(ArrayVideoframeGrabberTwoCamerasTest, WithOneOfTheTwoStreamsStoppedNothingIsGivenAfterFiveSeconds) {
  TwoCameraArray array;
  ZQ_REQUIRE_SET_UP(array.Open(false));
  ArrayVideoframeGrabber grabber(array.demo.sources, array.identifier);
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_FALSE(grabber.GetFrames().has_value());
  EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
  EXPECT_EQ(ZqErrorText([&] { ArrayVideoframeGrabber(array.demo.sources, array.identifier); }),
            "already connected ArrayVideoFrameGrabber_unique_id (0, 2)");
}

}  // namespace
