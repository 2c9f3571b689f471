/*
 * Checks what camera and stream classes inherit when they override little or nothing. Published
 * frames travel from PublishVideoFrame to the connected callbacks, while reading frames is
 * refused. Feature queries answer no on a bare object, whereas the operations throw an exception
 * whose text quotes the operation's name.
 */
#include <zqf/camera/video/ZqVideoCamera.h>
#include <zqf/camera/video/ZqVideoStream.h>

#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/signal/ZqConnection.h>

#include <gtest/gtest.h>

#include "support/ZqErrorText.h"
#include "support/ZqFakeVideoCameras.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// A stream that publishes what the test gives it and reads as the base does.
class PublishingStream : public ZqVideoStream {
 public:
  // Lets a test trigger the base class's delivery. The pointer is taken by value and moved on, so
  // the caller keeps its own reference and can publish the same frame again.
  void Publish(ZqTimestamp timestamp, std::shared_ptr<ZqDataBlock> frame) {
    PublishVideoFrame(timestamp, std::move(frame));
  }
};

TEST(ZqVideoStreamTest, BaseDeliversPublishedFramesAndReadsNone) {
  PublishingStream stream;
  EXPECT_FALSE(stream.HasPreciseTimeInformation());
  EXPECT_EQ(ZqThrownText([&] { stream.ReadNextVideoFrame(); }), "runtime_error: 'ReadNextVideoFrame' not implemented");
  EXPECT_THROW(stream.ReadNextVideoFrame(), VideoStreamAPINotSupportedException);

  // Holds the frame pointer next to its time, so the test can check which block was delivered; the
  // second listener needs just the times.
  std::vector<std::pair<long long, std::shared_ptr<ZqDataBlock>>> first;
  std::vector<long long> second;
  ZqConnection one = stream.ConnectToVideoFrameReady([&](ZqTimestamp timestamp, std::shared_ptr<ZqDataBlock> frame) {
    first.emplace_back(timestamp.GetNanoSeconds(), frame);
  });
  ZqConnection two = stream.ConnectToVideoFrameReady(
      [&](ZqTimestamp timestamp, std::shared_ptr<ZqDataBlock>) { second.push_back(timestamp.GetNanoSeconds()); });
  std::shared_ptr<ZqDataBlock> frame = ZqHeapDataBlock::Create(4);
  stream.Publish(ZqTimestamp(11), frame);
  // Ends the first listener between two frames: it has seen 11 only, while the second goes on to
  // get 12 as well.
  one.Disconnect();
  stream.Publish(ZqTimestamp(12), frame);

  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].first, 11);
  // Compares pointers, not contents: the listener receives the published block itself.
  EXPECT_EQ(first[0].second, frame);
  EXPECT_EQ(second, (std::vector<long long>{11, 12}));
}

TEST(ZqVideoStreamTest, BaseCameraHasNoLensThatChanges) {
  ZqFakeVideoCamera camera("id", "name");
  EXPECT_EQ(camera.GetCameraLens(), nullptr);
  // The connection is unconnected from the start, so code that waits for lens changes can tell
  // that none will be reported.
  EXPECT_FALSE(camera.ConnectToCameraLensChanged([](std::shared_ptr<const CameraLens>) {}).Connected());
}

// Overrides nothing: what every camera and stream gets from the interfaces.
class BareCamera : public ZqVideoCamera {};
class BareStream : public ZqVideoStream {};

TEST(ZqVideoStreamTest, ACameraAndAStreamThatOverrideNothingAnswerNoAndRefuseTheRest) {
  BareCamera camera;
  // Queries return an answer where the operations below throw, so callers can ask before they use
  // a feature.
  EXPECT_FALSE(camera.HasAutoExposureControl());
  EXPECT_FALSE(camera.HasPtzCameraControl());
  EXPECT_FALSE(camera.CanChangeFramerateAndResolution());
  EXPECT_EQ(camera.GetCameraLens(), nullptr);
  BareStream stream;
  EXPECT_FALSE(stream.IsSecondaryStream());
  EXPECT_FALSE(stream.HasPreciseTimeInformation());

  // `operation` must be spelled exactly as in the exception text, because the expected message is
  // built from it. The calls capture the camera or stream by reference and run later, in the
  // loops.
  struct Case {
    const char* operation;
    std::function<void()> call;
  };
  const Case cameraCases[] = {
      {"GetDeviceIdentifier", [&] { camera.GetDeviceIdentifier(); }},
      {"GetDeviceName", [&] { camera.GetDeviceName(); }},
      {"GetCameraDescription", [&] { camera.GetCameraDescription(); }},
      {"SetCameraLens", [&] { camera.SetCameraLens(nullptr); }},
      {"SetAutoExposureEnabled", [&] { camera.SetAutoExposureEnabled(true); }},
      {"CreatePtzCameraControl", [&] { camera.CreatePtzCameraControl(); }},
      {"ListAvailableFramerateAndResolutions", [&] { camera.ListAvailableFramerateAndResolutions(); }},
      {"SetFramerateAndResolution",
       [&] {
         // Plausible values, 30 frames per second at 1280x720, are refused just like the null lens
         // and the default format.
         camera.SetFramerateAndResolution({30, {1280, 720}});
       }},
      {"ListSupportedVideoStreamFormats", [&] { camera.ListSupportedVideoStreamFormats(); }},
      {"CreateVideoStream", [&] { camera.CreateVideoStream({}); }},
  };
  for (const Case& c : cameraCases) {
    // For "GetDeviceName" the expected text is "'GetDeviceName' not implemented". Naming the
    // exception type also checks that cameras and streams each throw their own.
    EXPECT_EQ(ZqErrorText<ZqVideoCamera::VideoCameraAPINotSupportedException>(c.call),
              std::string("'") + c.operation + "' not implemented");
  }
  const Case streamCases[] = {
      {"GetVideoFormat", [&] { stream.GetVideoFormat(); }},
      {"SetupStream", [&] { stream.SetupStream(); }},
      {"TeardownStream", [&] { stream.TeardownStream(); }},
      {"ReadNextVideoFrame", [&] { stream.ReadNextVideoFrame(); }},
  };
  for (const Case& c : streamCases) {
    EXPECT_EQ(ZqErrorText<ZqVideoStream::VideoStreamAPINotSupportedException>(c.call),
              std::string("'") + c.operation + "' not implemented");
  }
}

}  // namespace
