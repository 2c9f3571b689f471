// One tile of a "Video" track over a 30 s H.264 recording (640 x 480 at 15 frames a second, an
// IDR picture every 2 s), until its picture is in: the selection around the tile's middle, the
// decoding of its first picture, the reprojection into the 608 x 416 thumbnail. BM_VideoTile
// takes tiles of one provider whose converter is made (its view map built), each over stretches
// no other tile covered, so nothing comes from the cache; BM_FirstVideoTileOfAProvider takes the
// first tile of a new provider, which builds the map. Beside them, BM_DecodeTheTilesFramesAlone
// decodes the frame a tile shows (an IDR picture) with OpenH264 alone, straight from its encoded
// block. Counter "frames": the frames decoded. Qt's offscreen platform.
#include <shell/theme/ZQLRuvodezuCameraTheme.h>
#include <shell/theme/ZQLThemeManager.h>
#include <shell/timeline/ZQLArrayVideoTrackTileProvider.h>

#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>
#include <core/recording/format/StreamsStorageWriterInt16.h>
#include <core/storage/playback/PlaybackStreamGroup.h>
#include <core/stream/block/MultiplexedStreamBlock.h>

#include <zqf/camera/lens/CameraLens.h>
#include <zqf/codec/H264Decoder.h>
#include <zqf/codec/H264Encoder.h>
#include <zqf/geometry/ZqSize2.h>
#include <zqf/image/RawRgbImage.h>
#include <zqf/image/YUVImage.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <benchmark/benchmark.h>

#include "support/ZqScopedXdgFolders.h"
#include "support/ZqTestTempFolder.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace {

constexpr int64_t kStartNs = 1'700'000'000'000'000'000;
constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kFrames = 30 * 15;
// The tile: its window starts at 10.49 s, its lead-in at 9.99 s, so the IDR picture at 10 s is
// the first frame it reads and the one it shows.
constexpr double kTileFrom = 10.09;
constexpr double kTileTo = 12.09;
constexpr int kShownFrame = 150;

int64_t FrameNs(int index) { return kStartNs + index * 1'000'000'000LL / 15; }

QApplication& Application() {
  static QApplication* application = [] {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ZQLThemeManager::setTheme(std::make_unique<ZQLRuvodezuCameraTheme>());
    static int argc = 1;
    static char name[] = "bench-video-tile";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  return *application;
}

MultiplexedInputStreams::PasswordOrDecryptionKey NoPassword() {
  return MultiplexedInputStreams::PasswordCallback(
      [](std::string) -> std::variant<std::string, MultiplexedInputStreams::PasswordCallbackCancellation> {
        throw std::runtime_error("no password here");
      });
}

std::shared_ptr<RawRgbImage> Picture(int index) {
  auto image = std::make_shared<RawRgbImage>(RawRgbImage::Size{kWidth, kHeight}, 3, kWidth * 3);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      uint8_t* pixel = image->Data() + y * image->rowStride + x * 3;
      pixel[0] = static_cast<uint8_t>((x + index * 4) % 256);
      pixel[1] = static_cast<uint8_t>(y * 255 / kHeight);
      pixel[2] = static_cast<uint8_t>((x * y) % 256);
    }
  }
  return image;
}

// The recording, written once for both benchmarks.
struct Recording {
  Recording() {
    Application();
    path = (folder / "video.zqlint16").string();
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
                                                                      {"VideoFormat", ZqValue("H264")},
                                                                      {"CameraCalibration", ZqValue(lens.AsList())}});
    H264Encoder encoder(H264Encoder::Options{ZqSize2<int>(kWidth, kHeight), 15.0f, 0, 4'000'000, 0});
    const std::vector<int16_t> silence(480, 0);
    int frame = 0;
    for (int block = 0; block < 3000; ++block) {
      const int64_t t = kStartNs + block * 10'000'000LL;
      writer.AppendBlock(std::make_shared<const MultiplexedStreamBlock>(MultiplexedStreamBlock{
          BlockIdentifier{StreamIdentifier{0, 0}, ZqTimestamp(t)},
          ZqHeapDataBlock::CreateByCopyingData(silence.data(), silence.size() * sizeof(int16_t), std::nullopt)}));
      for (; frame < kFrames && FrameNs(frame) < t + 10'000'000LL; ++frame) {
        if (frame % 30 == 0) encoder.ForceIdrFrame();
        std::shared_ptr<const ZqDataBlock> coded =
            encoder.Encode(*YUVImage::CreateFromRgb(Picture(frame), YUVImage::YUV_420), ZqTimestamp(FrameNs(frame)));
        if (frame == kShownFrame) shown = coded;
        writer.AppendBlock(std::make_shared<const MultiplexedStreamBlock>(
            MultiplexedStreamBlock{BlockIdentifier{StreamIdentifier{0, 1}, ZqTimestamp(FrameNs(frame))}, coded}));
      }
    }
    writer.Close();
  }
  std::shared_ptr<PlaybackStreamGroup> Open() const {
    return PlaybackStreamGroup::Open(path, NoPassword(), {}, {}, std::nullopt);
  }

  // The playback's streams find the engine's lifetime manager.
  ZqEngine engine{nullptr, false};
  ZqScopedXdgFolders folders;
  ZqTestTempFolder folder;
  std::string path;
  std::shared_ptr<const ZqDataBlock> shown;
};

Recording& TheRecording() {
  static Recording recording;
  return recording;
}

// Each tile's lead-in starts 10 ms before an IDR picture: x + 0.09 s to x + 2.09 s.
std::unique_ptr<ZQLTrackTileLayer> TileAt(ZQLArrayVideoTrackTileProvider& provider, double x) {
  const ZQLStreamTimestamp start(kStartNs);
  auto tile = provider.getTrackTileFrom(start.timestampByAddingTimeInterval(x + kTileFrom - 10),
                                        start.timestampByAddingTimeInterval(x + kTileTo - 10));
  while (!tile->isReady()) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  return tile;
}

void BM_VideoTile(benchmark::State& state) {
  Recording& recording = TheRecording();
  const auto group = recording.Open();
  const auto provider = std::make_shared<ZQLArrayVideoTrackTileProvider>(group, StreamIdentifier{0, 1});
  TileAt(*provider, 26);
  double x = 2;
  for (auto _ : state) {
    benchmark::DoNotOptimize(TileAt(*provider, x));
    x += 4;
  }
  state.counters["frames"] = 1;
}

void BM_FirstVideoTileOfAProvider(benchmark::State& state) {
  Recording& recording = TheRecording();
  const auto group = recording.Open();
  const ZQLStreamTimestamp start(kStartNs);
  for (auto _ : state) {
    const auto provider = std::make_shared<ZQLArrayVideoTrackTileProvider>(group, StreamIdentifier{0, 1});
    auto tile = provider->getTrackTileFrom(start.timestampByAddingTimeInterval(kTileFrom),
                                           start.timestampByAddingTimeInterval(kTileTo));
    while (!tile->isReady()) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  }
  state.counters["frames"] = 1;
}

void BM_DecodeTheTilesFramesAlone(benchmark::State& state) {
  Recording& recording = TheRecording();
  for (auto _ : state) {
    H264Decoder decoder;
    const ZqTimestamp time(FrameNs(kShownFrame));
    decoder.RegisterBlock(time, recording.shown, false);
    const auto picture = decoder.DecodeToYUVImage(time, recording.shown);
    if (!picture) state.SkipWithError("the IDR picture did not decode");
    benchmark::DoNotOptimize(picture);
  }
  state.counters["frames"] = 1;
}

BENCHMARK(BM_VideoTile)->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(BM_FirstVideoTileOfAProvider)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_DecodeTheTilesFramesAlone)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
