// The movie helper on its own: frames without beams (no sound track, frames move the end), a lens
// change in the middle, an export that received nothing, and the beam marker's placement.
#include <core/export/session/VideoExporterHelper.h>

#include "ExportTestSupport.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <core/projection/NearestNeighbourProjectionConverter.h>
#include <core/session/Session.h>
#include <core/stream/block/JpegVideoBlockDecoder.h>
#include <core/stream/block/MultiplexedStreamBlock.h>
#include <core/stream/block/StreamDataBlock.h>

#include <zqf/camera/lens/CameraLens.h>
#include <zqf/codec/JpegCodec.h>
#include <zqf/image/RawRgbImage.h>

#include "support/ZqWaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using export_test::Output;

// This is 1,700,000,000 seconds after the Unix epoch, or 2023-11-14 22:13:20 UTC. The side file
// names expected below spell out that second, so changing the value means changing those names
// too.
constexpr long long kStart = 1'700'000'000'000'000'000LL;
// 40 ms in nanoseconds, the spacing of 25 frames per second.
constexpr long long kFrame = 40'000'000LL;

// Builds one JPEG video block whose stream block and data block carry the same time. The lens may
// be null, as the test without frames in its movie does.
std::shared_ptr<StreamDataBlock> Frame(long long time, std::shared_ptr<const CameraLens> lens) {
  auto image = std::make_shared<RawRgbImage>(RawRgbImage::Size{320, 240}, 3, 960);
  // The product is cut to a byte, so the values wrap: 0, 31, 62 and so on up to 248, then 23. The
  // result is a busy pattern rather than a flat picture.
  for (uint64_t i = 0; i < image->SizeInBytes(); ++i) image->Data()[i] = static_cast<uint8_t>(i * 31);
  auto block = std::make_shared<const MultiplexedStreamBlock>(MultiplexedStreamBlock{
      BlockIdentifier{StreamIdentifier{0, 1}, ZqTimestamp(time)}, JpegCodec::EncodeRawToJpeg(image, 0.9f)});
  return StreamDataBlock::Create("VideoStream", block, StreamEvent{}, std::make_shared<JpegVideoBlockDecoder>(),
                                 std::move(lens), nullptr, nullptr, false, ZqTimestamp(time), nullptr);
}

TEST(VideoExporterHelperTest, FramesWithoutBeamsMakeASilentMovieWithItsSideFiles) {
  ZQ_REQUIRE_TOOL("ffprobe");
  ZQ_REQUIRE_TOOL("jq");
  ZqTestTempFolder folder;
  const std::filesystem::path exportFolder = folder / ".exporterTemp";
  std::filesystem::create_directories(exportFolder);
  const std::filesystem::path movie = exportFolder / "movie.mp4";
  Session session;
  const auto rectilinear = std::make_shared<const CameraLens>(CameraLens::kRectilinearProjectionName);
  const auto fisheye = std::make_shared<const CameraLens>(CameraLens::kFthetaProjectionName);
  ZqTimestamp start;
  ZqTimestamp end;
  {
    // The helper lives in its own scope so that it is destroyed before ffprobe and jq open the
    // files. The timestamps are copied out to variables that outlive it.
    VideoExporterHelper helper(movie, session, nullptr);
    // The lens changes half way: the frames keep their size.
    for (int i = 0; i < 10; ++i) helper.DataReady(Frame(kStart + i * kFrame, i < 5 ? rectilinear : fisheye));
    // Frames are handled by a worker, so the queue is drained before the count and the timestamps
    // are read.
    helper.Drain();
    EXPECT_EQ(helper.GetFrameCount(), 10);
    start = helper.GetStartTimestamp();
    end = helper.GetEndTimestamp();
  }
  EXPECT_EQ(start.GetNanoSeconds(), kStart);
  // The end is the time of the last frame, not that time plus a frame's duration.
  EXPECT_EQ(end.GetNanoSeconds(), kStart + 9 * kFrame) << "without beams the frames move the end";
  const std::string quoted = zqtest::Quoted(movie.string());
  // The 320 x 240 source frames come out as 1280 x 720, so the movie's size doesn't follow the
  // pictures'.
  EXPECT_EQ(
      Output("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height -of csv=p=0 " + quoted),
      "h264,1280,720");
  // ffprobe prints no line when the selection matches no stream, so empty output means there is no
  // audio.
  EXPECT_EQ(Output("ffprobe -v error -select_streams a -show_entries stream=codec_name -of csv=p=0 " + quoted), "")
      << "no sound track";
  EXPECT_EQ(Output("ffprobe -v error -select_streams v:0 -show_entries stream=nb_frames -of csv=p=0 " + quoted), "10");

  const std::string name = "2023-11-14T221320-UTC.mp4";
  // The side files go into a folder beside .exporterTemp, not into the one that holds the movie.
  const std::filesystem::path metadata = folder / ".metadata_v2" / (name + "_metav1.json");
  ASSERT_TRUE(std::filesystem::exists(metadata));
  EXPECT_EQ(Output("jq -r .filename " + zqtest::Quoted(metadata.string())), name);
  // Ten frames span nine intervals: 9 x 0.04 s = 0.36 s.
  EXPECT_EQ(Output("jq -r .lengthInSeconds " + zqtest::Quoted(metadata.string())), "0.36");
  EXPECT_TRUE(std::filesystem::exists(folder / ".metadata_v2" / (name + "_thumb.jpeg")));

  // A second export of the same start second gets side files named with "-2".
  {
    VideoExporterHelper again(exportFolder / "again.mp4", session, nullptr);
    // One frame later is only 40 ms on, still within second 22:13:20, so the name made from the
    // start time collides with the first export's.
    again.DataReady(Frame(kStart + kFrame, rectilinear));
    again.Drain();
  }
  EXPECT_TRUE(std::filesystem::exists(folder / ".metadata_v2" / "2023-11-14T221320-UTC-2.mp4_metav1.json"));
}

// A reprojection that holds the worker on its first frame until `open` is set, so that frames
// queue up behind it.
class GatedConverter : public NearestNeighbourProjectionConverter {
 public:
  GatedConverter(std::shared_ptr<const CameraLens> lens, const std::atomic<bool>& open)
      : NearestNeighbourProjectionConverter(std::move(lens)), mOpen(open) {}

 protected:
  // Only the first call waits; later ones go straight to the base class. The wait's result is
  // ignored, so after 60 seconds the frame is converted even if the gate is still shut.
  void PerformImageReprojection(std::shared_ptr<const RawRgbImage> source,
                                std::shared_ptr<RawRgbImage> destination) override {
    if (!mPassed) {
      mPassed = true;
      // Set before the wait, because the test opens the gate only after seeing this flag. Set
      // afterwards, both sides would wait for each other until their timeouts.
      mEntered = true;
      ZqWaitUntil([&] { return mOpen.load(); }, std::chrono::seconds(60));
    }
    NearestNeighbourProjectionConverter::PerformImageReprojection(std::move(source), std::move(destination));
  }

 public:
  // Atomic because the worker sets it while the test's thread polls it.
  std::atomic<bool> mEntered{false};

 private:
  // A reference to the caller's flag, which must outlive the converter.
  const std::atomic<bool>& mOpen;
  bool mPassed = false;
};

// A worker that lags behind (a starved machine): the frames taken before the finish still
// reach the movie, each of them.
TEST(VideoExporterHelperTest, FramesQueuedBeforeTheFinishAreAllInTheMovie) {
  ZQ_REQUIRE_TOOL("ffprobe");
  ZqTestTempFolder folder;
  std::filesystem::create_directories(folder / ".exporterTemp");
  const std::filesystem::path movie = folder / ".exporterTemp" / "lagging.mp4";
  Session session;
  const auto lens = std::make_shared<const CameraLens>(CameraLens::kRectilinearProjectionName);
  // Both atomics are declared ahead of the helper, so they are destroyed after it and stay valid
  // for the worker and the lambda that refer to them.
  std::atomic<bool> finishing{false};
  std::atomic<GatedConverter*> gate{nullptr};
  VideoExporterHelper helper(movie, session, nullptr, [&](std::shared_ptr<const CameraLens> frameLens) {
    auto converter = std::make_unique<GatedConverter>(std::move(frameLens), finishing);
    // A plain pointer for watching only; ownership leaves with the returned unique_ptr.
    gate = converter.get();
    return converter;
  });
  // Sent alone and waited for, so the worker is known to be held in this frame before the other
  // seven are added behind it.
  helper.DataReady(Frame(kStart, lens));
  ASSERT_TRUE(
      ZqWaitUntil([&] { return gate.load() != nullptr && gate.load()->mEntered.load(); }, std::chrono::seconds(60)));
  for (int i = 1; i < 8; ++i) helper.DataReady(Frame(kStart + i * kFrame, lens));
  // The worker goes on as the finish begins.
  finishing = true;
  // The gate has to be open by now, or finishing the held frame would depend on the 60-second
  // timeout.
  helper.Finish();
  EXPECT_EQ(helper.GetFrameCount(), 8);
  // Frames 0 to 7 were sent, so the last lies 7 x 40 = 280 ms after the start.
  EXPECT_EQ(helper.GetEndTimestamp().GetNanoSeconds(), kStart + 7 * kFrame);
  EXPECT_EQ(Output("ffprobe -v error -select_streams v:0 -show_entries stream=nb_frames -of csv=p=0 " +
                   zqtest::Quoted(movie.string())),
            "8");
}

TEST(VideoExporterHelperTest, AnExportThatReceivedNothingWritesNoSideFiles) {
  ZqTestTempFolder folder;
  std::filesystem::create_directories(folder / ".exporterTemp");
  Session session;
  ZqTimestamp start;
  {
    VideoExporterHelper helper(folder / ".exporterTemp" / "empty.mp4", session, nullptr);
    helper.Finish();
    start = helper.GetStartTimestamp();
    helper.DataReady(Frame(kStart, nullptr));
    EXPECT_EQ(helper.GetFrameCount(), 0) << "nothing is taken after the finish";
  }
  // With no frame taken, the start keeps the DistantFuture value, which callers can use to
  // recognise an empty export.
  EXPECT_EQ(start, ZqTimestamp::DistantFuture());
  EXPECT_FALSE(std::filesystem::exists(folder / ".metadata_v2"));
}

// Each case draws on a black frame and probes one ring pixel. The expected centre is x = 640 + 640
// * X / Z and y = 360 - 640 * Y / Z, so (1, 0.25, 2) gives 640 + 320 = 960 and 360 - 80 = 280.
TEST(VideoExporterHelperTest, TheMarkerIsCentredOnTheBeamsDirectionAndClippedToTheFrame) {
  struct Case {
    const char* name;
    ZqPoint3<float> point;
    int ringX, ringY;  // a pixel of the ring in the frame, or -1 when nothing is drawn
  };
  // The marker's top left is at (594, 314) straight ahead, so its centre at (640, 360); a ring
  // pixel lies 25 right and 25 below the centre (radius 35), clear of the bars.
  const Case cases[] = {
      {"straight ahead", {0.0f, 0.0f, 1.0f}, 640 + 25, 360 + 25},
      {"half right and up, at twice the distance", {1.0f, 0.25f, 2.0f}, 960 + 25, 280 + 25},
      {"partly outside on the right", {1.0148f, 0.0f, 1.0f}, 1289 - 25, 360 + 25},
      {"wholly outside", {5.0f, 0.0f, 1.0f}, -1, -1},
      {"no depth", {0.0f, 0.0f, 0.0f}, -1, -1},
  };
  for (const Case& c : cases) {
    RawRgbImage frame(RawRgbImage::Size{1280, 720});
    // Everything starts at zero so that a nonzero byte can only come from the marker.
    std::memset(frame.Data(), 0, frame.SizeInBytes());
    VideoExporterHelper::RenderBeamGfx(&frame, c.point, 1.0f);
    int changed = 0;
    // Counts bytes rather than pixels, over the whole buffer, so a stray write anywhere in the
    // frame shows up in the cases that expect none.
    for (uint64_t i = 0; i < frame.SizeInBytes(); ++i) changed += frame.Data()[i] != 0;
    // The -1 cases must stop here, since the ring lookup below would index outside the frame.
    if (c.ringX < 0) {
      EXPECT_EQ(changed, 0) << c.name;
      continue;
    }
    EXPECT_GT(changed, 0) << c.name;
    // The probe stays inside the frame even for the clipped marker: its centre is at 640 + 649 =
    // 1289, past the 1280 edge, so the pixel is taken 25 to the left, at 1264.
    const uint8_t* ring = frame.Data() + c.ringY * frame.rowStride + c.ringX * 4;
    EXPECT_EQ(ring[0], 27) << c.name;
    EXPECT_EQ(ring[1], 183) << c.name;
    EXPECT_EQ(ring[2], 255) << c.name;
  }
}

}  // namespace
