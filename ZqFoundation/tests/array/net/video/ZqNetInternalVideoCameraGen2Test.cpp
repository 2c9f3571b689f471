#include <zqf/array/net/video/ZqNetInternalVideoCameraGen2.h>
#include <zqf/array/net/video/ZqNetInternalVideoStreamGen2.h>
#include <zqf/camera/lens/CameraLens.h>
#include <zqf/value/ZqKeyValueList.h>

#include "camera/lens/ZqLensLists.h"
#include "support/ZqErrorText.h"
#include "support/ZqPrivateNetwork.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace zq_net_internal_video_camera_gen2_test {

namespace {

std::shared_ptr<const CameraLens> Lens(double openingAngle) {
  return std::make_shared<const CameraLens>(
      ZqWholeLensList({{"LensProjetionKeyValueList", ZqKeyValueList{{"Horizontal opening angle", openingAngle}}}}),
      "QRA650-0001");
}

// What the camera's callbacks were called with.
struct Calls {
  std::vector<bool> autoExposure;
  std::vector<bool> initialise;
};

std::unique_ptr<ZqNetInternalVideoCameraGen2> Camera(Calls& calls, std::shared_ptr<const CameraLens> lens = nullptr) {
  return std::make_unique<ZqNetInternalVideoCameraGen2>(
      "QRA650-0001 - Aptina MT9D131/DSL235", "225.0.0.201", 2053, std::move(lens),
      [&calls](bool enabled) { calls.autoExposure.push_back(enabled); },
      [&calls](bool force) { calls.initialise.push_back(force); });
}

}  // namespace

TEST(ZqNetInternalVideoCameraGen2, IsANetworkCameraOfTheMakerNamedByGroupAndPort) {
  Calls calls;
  const auto camera = Camera(calls);
  EXPECT_EQ(camera->GetDeviceIdentifier(), "225.0.0.201:2053");
  EXPECT_EQ(camera->GetDeviceName(), "QRA650-0001 - Aptina MT9D131/DSL235");
  EXPECT_EQ(camera->GetCameraDescription(), CameraDescription(CameraDescription::Brellix, CameraDescription::Network,
                                                              "QRA650-0001 - Aptina MT9D131/DSL235"));
  EXPECT_EQ(camera->ListSupportedVideoStreamFormats(),
            (std::vector<ZqVideoStreamFormat>{ZqVideoStreamFormat{ZqVideoStreamFormat::Encoding::Jpeg, 0, 0}}));
  EXPECT_TRUE(camera->HasAutoExposureControl());

  const auto stream = camera->CreateVideoStream(BlockSourceFormat::Video::JPEG);
  EXPECT_EQ(stream->GetDeviceIdentifier(), camera->GetDeviceIdentifier());
  EXPECT_EQ(stream->GetVideoFormat(), BlockSourceFormat::Video::JPEG);
}

TEST(ZqNetInternalVideoCameraGen2, DescriptionTakesTheModelFromTheDeviceName) {
  class Renamed : public ZqNetInternalVideoCameraGen2 {
   public:
    Renamed() : ZqNetInternalVideoCameraGen2("plain", "225.0.0.9", 2053, nullptr, {}, {}) {}
    std::string GetDeviceName() const override { return "renamed"; }
  };
  EXPECT_EQ(Renamed().GetCameraDescription().GetCameraModel(), "renamed");
}

TEST(ZqNetInternalVideoCameraGen2, MakesOneStreamAtATime) {
  Calls calls;
  const auto camera = Camera(calls);
  struct Case {
    const char* name;
    bool streamAlive;
    std::function<std::shared_ptr<ZqVideoStream>(ZqNetInternalVideoCameraGen2&)> make;
    const char* thrown;  // "" for a new stream
  };
  const auto jpeg = [](ZqNetInternalVideoCameraGen2& c) { return c.CreateVideoStream(BlockSourceFormat::Video::JPEG); };
  const auto h264 = [](ZqNetInternalVideoCameraGen2& c) { return c.CreateVideoStream(BlockSourceFormat::Video::H264); };
  const auto text = [](ZqNetInternalVideoCameraGen2& c) {
    return c.CreateVideoStream(BlockSourceFormat::FormatType("videojpeg"));
  };
  const auto openJpeg = [](ZqNetInternalVideoCameraGen2& c) {
    return c.CreateVideoStream(ZqVideoStreamFormat{ZqVideoStreamFormat::Encoding::Jpeg, 0, 0});
  };
  const auto openOther = [](ZqNetInternalVideoCameraGen2& c) {
    return c.CreateVideoStream(ZqVideoStreamFormat{ZqVideoStreamFormat::Encoding::Other, 0, 0});
  };
  const Case cases[] = {
      {"JPEG", false, jpeg, ""},
      {"JPEG again", true, jpeg, "Video stream already created"},
      {"H264 beside a stream", true, h264, "Video stream already created"},
      {"H264", false, h264, "Unsupported video format"},
      {"format text in other case", false, text, "Unsupported video format"},
      {"opened as JPEG", false, openJpeg, ""},
      {"opened as JPEG beside a stream", true, openJpeg, "Video stream already created"},
      {"opened in another encoding", false, openOther, "Unsupported video format"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<ZqVideoStream> held;
    if (c.streamAlive) held = camera->CreateVideoStream(BlockSourceFormat::Video::JPEG);
    std::shared_ptr<ZqVideoStream> made;
    EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { made = c.make(*camera); }),
              *c.thrown == 0 ? "<no exception>" : c.thrown);
    EXPECT_EQ(made != nullptr, *c.thrown == 0);
    if (made) {
      EXPECT_NE(std::dynamic_pointer_cast<ZqNetInternalVideoStreamGen2>(made), nullptr);
    }
  }
}

TEST(ZqNetInternalVideoCameraGen2, SwitchesAutoExposureThroughItsCallback) {
  Calls calls;
  const auto camera = Camera(calls);
  camera->SetAutoExposureEnabled(true);
  camera->SetAutoExposureEnabled(false);
  EXPECT_EQ(calls.autoExposure, (std::vector<bool>{true, false}));
  EXPECT_TRUE(calls.initialise.empty());

  ZqNetInternalVideoCameraGen2 without("plain", "225.0.0.9", 2053, nullptr, {}, {});
  EXPECT_THROW(without.SetAutoExposureEnabled(true), std::bad_function_call);
}

TEST(ZqNetInternalVideoCameraGen2, TellsEveryLensChange) {
  Calls calls;
  const auto first = Lens(90.0);
  const auto camera = Camera(calls, first);
  EXPECT_EQ(camera->GetCameraLens(), first);

  std::vector<std::shared_ptr<const CameraLens>> told, readBack;
  auto connection = camera->ConnectToCameraLensChanged([&](std::shared_ptr<const CameraLens> lens) {
    told.push_back(lens);
    readBack.push_back(camera->GetCameraLens());
  });
  const auto second = Lens(60.0);
  camera->SetCameraLens(second);
  camera->SetCameraLens(nullptr);
  EXPECT_EQ(told, (std::vector<std::shared_ptr<const CameraLens>>{second, nullptr}));
  EXPECT_EQ(readBack, told);
  EXPECT_EQ(camera->GetCameraLens(), nullptr);

  connection = ZqScopedConnection();  // disconnects
  camera->SetCameraLens(first);
  EXPECT_EQ(told.size(), 2u);
  EXPECT_EQ(camera->GetCameraLens(), first);
}

TEST(ZqNetInternalVideoCameraGen2, StreamSetUpCallsTheCamerasInitialisation) {
  const auto skipped = ZqRunInPrivateNetwork({}, [](ZqPrivateNetwork&) {
    Calls calls;
    const auto camera = Camera(calls);
    const auto stream = camera->CreateVideoStream(BlockSourceFormat::Video::JPEG);
    stream->SetupStream();
    stream->TeardownStream();
    EXPECT_EQ(calls.initialise, std::vector<bool>{false});
    EXPECT_TRUE(calls.autoExposure.empty());
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

TEST(ZqNetInternalVideoCameraGen2, StreamOutlivesTheCamera) {
  Calls calls;
  auto camera = Camera(calls);
  const auto stream = camera->CreateVideoStream(BlockSourceFormat::Video::JPEG);
  camera.reset();
  EXPECT_EQ(stream->GetDeviceIdentifier(), "225.0.0.201:2053");
}

}  // namespace zq_net_internal_video_camera_gen2_test
