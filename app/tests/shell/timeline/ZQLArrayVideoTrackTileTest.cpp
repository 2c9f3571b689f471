// The video track's tiles over a motion-JPEG recording written here (15 frames a second, each
// frame telling its number): the frame window a tile reads around its middle, the frame it shows
// against ffmpeg's decoding of the same frame after the same reprojection, the cache by tile
// start, clipped tiles and the blue border of a window without frames.
#include <shell/timeline/ZQLArrayVideoTrackTileProvider.h>
#include <shell/timeline/ZQLTimelineContentView.h>
#include <shell/timeline/ZQLTimelineTrackView.h>
#include <shell/timeline/ZQLTimelineViewController.h>

#include "TimelineTestApplication.h"

#include <core/recording/format/StreamsStorageWriterInt16.h>
#include <core/storage/playback/PlaybackStreamGroup.h>
#include <core/stream/block/MultiplexedStreamBlock.h>

#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"
#include "support/ZqWaitUntil.h"

#include <zqf/camera/lens/CameraLens.h>
#include <zqf/codec/H264Encoder.h>
#include <zqf/codec/JpegCodec.h>
#include <zqf/geometry/ZqSize2.h>
#include <zqf/image/RawRgbImage.h>
#include <zqf/image/YUVImage.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QImage>
#include <QStringList>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace zqlarray_video_track_tile_test {

namespace {

constexpr int64_t kStartNs = 1'700'000'000'000'000'000;
constexpr int kFrames = 15 * 15;
constexpr int kWidth = 160;
constexpr int kHeight = 128;
// Frames 15 to 74 (1 s to 5 s) are missing: a gap in the recording.
constexpr int kGapFirst = 15;
constexpr int kGapLast = 74;

int64_t FrameNs(int index) { return kStartNs + index * 1'000'000'000LL / 15; }

// A picture with structure (gradients across and down, a bar that moves) whose blue tells the
// frame's number.
std::shared_ptr<RawRgbImage> Frame(int index) {
  auto image = std::make_shared<RawRgbImage>(RawRgbImage::Size{kWidth, kHeight}, 3, kWidth * 3);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      uint8_t* pixel = image->Data() + y * image->rowStride + x * 3;
      const bool bar = (x / 8) % 5 == index % 5;
      pixel[0] = static_cast<uint8_t>(bar ? 255 : x * 255 / kWidth);
      pixel[1] = static_cast<uint8_t>(y * 255 / kHeight);
      pixel[2] = static_cast<uint8_t>((index * 16) % 256);
    }
  }
  return image;
}

MultiplexedInputStreams::PasswordOrDecryptionKey NoPassword() {
  return MultiplexedInputStreams::PasswordCallback(
      [](std::string) -> std::variant<std::string, MultiplexedInputStreams::PasswordCallbackCancellation> {
        throw std::runtime_error("no password here");
      });
}

template <typename Condition>
bool TurnUntil(Condition condition) {
  return ZqWaitUntil([&] {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return condition();
  });
}

class ZQLArrayVideoTrackTileTest : public timeline_test::UsesApplication, public ::testing::Test {
 protected:
  // "MotionJpeg", or "H264" with an IDR picture every two seconds.
  explicit ZQLArrayVideoTrackTileTest(std::string videoFormat = "MotionJpeg") : format(std::move(videoFormat)) {}

  std::shared_ptr<ZqDataBlock> Encode(int index) {
    if (format != "H264") return JpegCodec::EncodeRawToJpeg(Frame(index), 0.95f);
    if (index % 30 == 0) encoder.ForceIdrFrame();
    return encoder.Encode(*YUVImage::CreateFromRgb(Frame(index), YUVImage::YUV_420), ZqTimestamp(FrameNs(index)));
  }

  void SetUp() override {
    const std::string path = (folder / "video.zqlint16").string();
    StreamsStorageWriterInt16 writer;
    writer.Open(path);
    writer.SetStreamGroupCount(1);
    writer.SetStreamCount(0, 2);
    writer.SetSourceAttributes(ZqKeyValueList{{"Type", ZqValue("File")}});
    writer.SetGroupAttributes(0, ZqKeyValueList{{"Type", ZqValue("OmniAudio")}});
    writer.SetStreamAttributes(StreamIdentifier{0, 0}, ZqKeyValueList{{"Type", ZqValue("Audio")},
                                                                      {"AudioFormat", ZqValue("InterleavedPcm16LE")},
                                                                      {"SampleRate", ZqValue(48000.0)},
                                                                      {"SamplesInBlock", ZqValue(480.0)},
                                                                      {"ChannelCount", ZqValue(1.0)}});
    const CameraLens lens(CameraLens::kRectilinearProjectionName);
    writer.SetStreamAttributes(StreamIdentifier{0, 1}, ZqKeyValueList{{"Type", ZqValue("VideoStream")},
                                                                      {"VideoFormat", ZqValue(format)},
                                                                      {"CameraCalibration", ZqValue(lens.AsList())}});
    const std::vector<int16_t> silence(480, 0);
    // Audio blocks every 10 ms over the 15 s, each followed by the frames until the next.
    int frame = 0;
    for (int block = 0; block < 1500; ++block) {
      const int64_t t = kStartNs + block * 10'000'000LL;
      writer.AppendBlock(std::make_shared<const MultiplexedStreamBlock>(MultiplexedStreamBlock{
          BlockIdentifier{StreamIdentifier{0, 0}, ZqTimestamp(t)},
          ZqHeapDataBlock::CreateByCopyingData(silence.data(), silence.size() * sizeof(int16_t), std::nullopt)}));
      for (; frame < kFrames && FrameNs(frame) < t + 10'000'000LL; ++frame) {
        if (frame >= kGapFirst && frame <= kGapLast) continue;
        const std::shared_ptr<ZqDataBlock> jpeg = Encode(frame);
        writer.AppendBlock(std::make_shared<const MultiplexedStreamBlock>(
            MultiplexedStreamBlock{BlockIdentifier{StreamIdentifier{0, 1}, ZqTimestamp(FrameNs(frame))},
                                   ZqHeapDataBlock::CreateByCopyingData(jpeg->Data(), jpeg->Size(), std::nullopt)}));
        std::ofstream((folder / ("frame" + std::to_string(frame) + ".bin")).string(), std::ios::binary)
            .write(static_cast<const char*>(jpeg->Data()), static_cast<std::streamsize>(jpeg->Size()));
      }
    }
    writer.Close();
    group = PlaybackStreamGroup::Open(path, NoPassword(), {}, {}, std::nullopt);
    provider = std::make_shared<ZQLArrayVideoTrackTileProvider>(group, StreamIdentifier{0, 1});
  }
  void TearDown() override {
    provider.reset();
    group.reset();
  }
  // A tile of the seconds given, once its load has ended (a picture or a blue border).
  std::unique_ptr<ZQLArrayVideoTrackTile> Tile(double from, double to) {
    auto layer = provider->getTrackTileFrom(ZQLStreamTimestamp(kStartNs).timestampByAddingTimeInterval(from),
                                            ZQLStreamTimestamp(kStartNs).timestampByAddingTimeInterval(to));
    std::unique_ptr<ZQLArrayVideoTrackTile> tile(dynamic_cast<ZQLArrayVideoTrackTile*>(layer.release()));
    EXPECT_TRUE(tile);
    if (!tile) return tile;
    EXPECT_TRUE(TurnUntil([&] { return tile->isReady() || tile->borderColor() == QColor(0, 0, 255); }));
    return tile;
  }
  // ffmpeg decodes the frame's block (with the filter given); numpy views it as the tile's OpenGL
  // drawing does: the middle of the picture enlarged 1.3 times, sampled at the pixel centres and
  // filtered linearly between texel centres. The mean and the 99th
  // percentile of the differences of the channels.
  std::pair<double, double> CompareWithFfmpeg(const ZQLArrayVideoTrackTile& tile, int frame,
                                              const std::string& filter) {
    tile.thumbnail()
        .convertToFormat(QImage::Format_RGBA8888)
        .save(QString::fromStdString((folder / "tile.png").string()));
    const std::string decoded = (folder / "ffmpeg.png").string();
    const std::string input = format == "H264" ? "h264" : "mjpeg";
    const auto ffmpeg = zqtest::Run("ffmpeg -v error -y -f " + input + " -i " +
                                    zqtest::Quoted((folder / ("frame" + std::to_string(frame) + ".bin")).string()) +
                                    " -frames:v 1 " + filter + " -pix_fmt rgb24 " + zqtest::Quoted(decoded));
    EXPECT_EQ(ffmpeg.exitCode, 0) << ffmpeg.output;
    const std::string script =
        "import numpy as np,sys\n"
        "from PIL import Image\n"
        "src=np.asarray(Image.open(sys.argv[1]).convert('RGB')).astype(int)\n"
        "tile=np.asarray(Image.open(sys.argv[2]).convert('RGB')).astype(int)\n"
        "sh,sw=src.shape[:2]; H,W=tile.shape[:2]; z=1.3\n"
        "x=(np.arange(W)+0.5-W/2)/(W/2)/z\n"
        "y=(H/2-(np.arange(H)+0.5))/(W/2)/z\n"
        "tx=np.clip(sw/2+sw/2*x-0.5,0,sw-1); ty=np.clip(sh/2-sw/2*y-0.5,0,sh-1)\n"
        "x0=np.minimum(np.floor(tx).astype(int),sw-2); y0=np.minimum(np.floor(ty).astype(int),sh-2)\n"
        "fx=(tx-x0)[None,:,None]; fy=(ty-y0)[:,None,None]; r=y0[:,None]; c=x0[None,:]\n"
        "ref=(src[r,c]*(1-fx)+src[r,c+1]*fx)*(1-fy)+(src[r+1,c]*(1-fx)+src[r+1,c+1]*fx)*fy\n"
        "d=np.abs(ref-tile)\n"
        "print(d.mean(), np.percentile(d,99))\n";
    const auto compared =
        zqtest::RunForOutput("/usr/bin/python3 -c " + zqtest::Quoted(script) + " " + zqtest::Quoted(decoded) + " " +
                             zqtest::Quoted((folder / "tile.png").string()));
    EXPECT_EQ(compared.exitCode, 0) << compared.output;
    std::istringstream values(compared.output);
    double mean = 1e9, percentile99 = 1e9;
    values >> mean >> percentile99;
    std::printf("ffmpeg comparison of frame %d: %s\n", frame, compared.output.c_str());
    return {mean, percentile99};
  }

  static int FrameShown(const QImage& image) {
    const QColor centre = image.pixelColor(image.width() / 2, image.height() / 2);
    return (centre.blue() + 8) / 16;
  }

  const std::string format;
  H264Encoder encoder{H264Encoder::Options{ZqSize2<int>(kWidth, kHeight), 15.0f, 0, 2'000'000, 0}};
  ZqTestTempFolder folder;
  std::shared_ptr<PlaybackStreamGroup> group;
  std::shared_ptr<ZQLArrayVideoTrackTileProvider> provider;
};

TEST_F(ZQLArrayVideoTrackTileTest, FrameWindowsLieAroundTheTilesMiddleInsideTheRecording) {
  const ZqTimestamp s(kStartNs);
  const ZqTimestamp e(kStartNs + 15'000'000'000LL);
  const auto at = [&](double seconds) { return ZQLStreamTimestamp(kStartNs).timestampByAddingTimeInterval(seconds); };
  const auto ns = [&](const ZqTimestamp& t) { return t.GetNanoSeconds() - kStartNs; };
  struct Case {
    const char* name;
    double from, to, frame;
    bool h264;
    int64_t lo, hi, selectionStart, selectionEnd;
  };
  const Case cases[] = {
      {"motion JPEG, 10 s to 12 s", 10, 12, 1.0 / 15, false, 10'960'000'000, 11'060'000'000, 10'960'000'000,
       13'060'000'000},
      {"H.264 takes a lead-in", 10, 12, 1.0, true, 10'400'000'000, 11'900'000'000, 9'900'000'000, 13'900'000'000},
      {"middle near the start", 0, 0.05, 1.0 / 15, false, 0, 100'000'000, 0, 2'100'000'000},
      {"H.264 near the start reads from the start", 0, 0.5, 1.0, true, 0, 1'500'000'000, 0, 3'500'000'000},
      {"middle near the end", 14.9, 15, 1.0 / 15, false, 14'900'000'000, 15'000'000'000, 14'900'000'000,
       15'000'000'000},
  };
  for (const Case& row : cases) {
    const auto window =
        ZQLArrayVideoTrackTileProvider::frameWindowFor(at(row.from), at(row.to), s, e, row.frame, row.h264);
    EXPECT_NEAR(ns(window.lo), row.lo, 1) << row.name;
    EXPECT_NEAR(ns(window.hi), row.hi, 1) << row.name;
    EXPECT_NEAR(ns(window.selectionStart), row.selectionStart, 1) << row.name;
    EXPECT_NEAR(ns(window.selectionEnd), row.selectionEnd, 1) << row.name;
  }
}

TEST_F(ZQLArrayVideoTrackTileTest, ATileShowsTheFirstFrameOfItsWindowAsFfmpegDecodesIt) {
  ZQ_REQUIRE_TOOL("ffmpeg");
  ZQ_REQUIRE_TOOL("/usr/bin/python3");
  EXPECT_DOUBLE_EQ(provider->frameDuration(), 1.0 / 15);
  const auto tile = Tile(10, 12);
  ASSERT_TRUE(tile && tile->isReady());
  EXPECT_NEAR(tile->selectionStart().GetNanoSeconds() - kStartNs, 10'960'000'000, 1) << "the window 10.96 s ...";
  EXPECT_NEAR(tile->selectionEnd().GetNanoSeconds() - kStartNs, 13'060'000'000, 1) << "... 11.06 s and 2 s after";
  const QImage& shown = tile->thumbnail();
  ASSERT_EQ(shown.size(), QSize(608, 416));
  EXPECT_EQ(FrameShown(shown), 165 % 16) << "the frame at 11.0 s, the first one in the window";
  EXPECT_EQ(tile->borderColor(), QColor(0, 0, 0));

  const auto [mean, percentile99] = CompareWithFfmpeg(*tile, 165, "");
  // Two JPEG decoders: a level or two apart.
  EXPECT_LT(mean, 1.2);
  EXPECT_LT(percentile99, 4);
}

TEST_F(ZQLArrayVideoTrackTileTest, PicturesAreCachedByTileStartAndAGapGetsABlueBorder) {
  const auto first = Tile(5, 6);
  ASSERT_TRUE(first->isReady());
  EXPECT_EQ(FrameShown(first->thumbnail()), 82 % 16) << "the frame at 5.467 s";
  provider->waitForQueue();
  TurnUntil([&] { return provider->cacheSize() == 1; });
  EXPECT_EQ(provider->cacheSize(), 1u);
  // The neighbour ending where the first starts finds its picture in the cache at once.
  const auto before = Tile(4, 5);
  ASSERT_TRUE(before->isReady());
  EXPECT_EQ(before->thumbnail(), first->thumbnail());
  EXPECT_FALSE(before->hasLoaded()) << "nothing read";

  // 1 s to 2 s and the 2 s after hold no frames.
  const auto gap = Tile(1, 2);
  EXPECT_FALSE(gap->isReady());
  EXPECT_EQ(gap->borderColor(), QColor(0, 0, 255));

  // A stretch reaching before the recording is cut at its start.
  auto clipped = provider->getTrackTileFrom(ZQLStreamTimestamp(kStartNs - 1'000'000'000),
                                            ZQLStreamTimestamp(kStartNs + 500'000'000));
  EXPECT_EQ(clipped->start(), ZQLStreamTimestamp(kStartNs));

  // 26 additions keep the 25 newest.
  for (int i = 0; i < 26; ++i) provider->addToCache(QImage(1, 1, QImage::Format_RGBA8888), ZQLStreamTimestamp(i));
  EXPECT_EQ(provider->cacheSize(), 25u);
  EXPECT_TRUE(provider->imageFromCacheStart(ZQLStreamTimestamp(0), ZQLStreamTimestamp(0)).isNull());
  EXPECT_FALSE(provider->imageFromCacheStart(ZQLStreamTimestamp(1), ZQLStreamTimestamp(1)).isNull());
}

TEST_F(ZQLArrayVideoTrackTileTest, TheTimelineShowsTheVideoStreamAsTheVideoTrackAboveTheSoundLevel) {
  ZQLTimelineViewController timeline;
  timeline.view();
  struct Case {
    StreamIdentifier video;
    QStringList tracks;
  };
  const Case cases[] = {{StreamIdentifier{0, 1}, {"Video", "Sound level indication"}},
                        {StreamIdentifier{0, 2}, {"Sound level indication"}}};
  for (const Case& row : cases) {
    timeline.contentView()->clearTracks();
    timeline.addTrackViewsFromSource(group, row.video);
    QStringList names;
    for (const ZQLTimelineTrackView* track : timeline.contentView()->trackViews()) names << track->title();
    EXPECT_EQ(names, row.tracks) << row.video.streamIndex;
  }
  timeline.contentView()->clearTracks();
}

class ZQLArrayVideoTrackTileH264Test : public ZQLArrayVideoTrackTileTest {
 protected:
  ZQLArrayVideoTrackTileH264Test() : ZQLArrayVideoTrackTileTest("H264") {}
};

// H.264 tiles read from half a second before their window and show the first block that decodes
// to a picture: here the IDR picture at 10 s, the first block after the lead-in's start at
// 9.99 s, decoded as ffmpeg decodes it (full-range colours).
TEST_F(ZQLArrayVideoTrackTileH264Test, ATileShowsTheFirstDecodablePictureAsFfmpegDecodesIt) {
  ZQ_REQUIRE_TOOL("ffmpeg");
  ZQ_REQUIRE_TOOL("/usr/bin/python3");
  EXPECT_DOUBLE_EQ(provider->frameDuration(), 1.0);
  const auto tile = Tile(10.09, 12.09);
  ASSERT_TRUE(tile && tile->isReady());
  EXPECT_NEAR(tile->selectionStart().GetNanoSeconds() - kStartNs, 9'990'000'000, 1) << "the window starts at 10.49 s";
  EXPECT_EQ(FrameShown(tile->thumbnail()), 150 % 16);
  // The load ended once: the end of its selection, should it come too, changes nothing.
  provider->waitForQueue();
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_EQ(tile->borderColor(), QColor(0, 0, 0));
  EXPECT_TRUE(tile->isReady());
  const auto [mean, percentile99] = CompareWithFfmpeg(*tile, 150, "-vf scale=in_range=full:out_range=full");
  // The same pictures; the conversions to RGB a level or two apart.
  EXPECT_LT(mean, 1.2);
  EXPECT_LT(percentile99, 4);
}

}  // namespace

}  // namespace zqlarray_video_track_tile_test
