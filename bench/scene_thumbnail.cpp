// The thumbnails of scenes in the scenes pane's list, over an H.264 recording cut from the demo
// simulation with ZqlFileUtils::SplitFile (10 s of the demo array's 64 microphones and its 1280 x
// 720 camera at 5 frames a second, the video encoded as H.264 with an IDR picture every 1.2 s,
// stored in slices of one second). Eight scenes start 0.4 s into the slices 0 to 7, from none to
// five frames before an IDR picture; the iterations take them in turn, so each thumbnail reads
// another slice than the one before. BM_SceneThumbnail: a new scene model's thumbnail until its
// observer is told (the read of the frames beside the skipped array audio, the decoding, the
// reprojection into the 800 x 600 picture). BM_DecodeTheThumbnailsBlocksAlone: the video blocks
// of the same scene, from its start to its first IDR picture, read beforehand, into a new
// OpenH264 decoder until one gives a picture. BM_ThumbnailBesideDecoding takes both in turns in
// one run and measures the processor time of the whole process (every thread) for each; its
// counter "thumbnail_vs_decode" is their ratio (goal: at most 1.3), "wall_ratio" that of their
// wall-clock times (the thumbnail waits for three threads in turn). The thumbnail's time runs
// until the recording's reader has finished the read it was given (a selection of the first
// frame, queued behind it, has ended), so that what the reader does after the picture is told
// counts for the thumbnail, not for the decoding after it.
#include <shell/scenes/ZQLSceneModel.h>

#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>
#include <core/recording/format/FileVersion.h>
#include <core/recording/format/ZqlFileUtils.h>
#include <core/scenemodel/ZqScene.h>
#include <core/simulation/recording/SimulatedMultiplexedInputStreams.h>
#include <core/storage/playback/PlaybackStreamGroup.h>
#include <core/stream/block/MultiplexedStreamBlock.h>
#include <core/stream/block/StreamsSelection.h>

#include <zqf/codec/H264Decoder.h>
#include <zqf/crypto/ZqCryptoValue.h>
#include <zqf/image/RawRgbImage.h>
#include <zqf/image/YUVImage.h>
#include <zqf/io/ZqIoException.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/stream/BlockSourceFormat.h>

#include <benchmark/benchmark.h>

#include <time.h>

#include "support/ZqScopedXdgFolders.h"
#include "support/ZqSpiral64Resources.h"
#include "support/ZqTestTempFolder.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr long long kSecond = 1'000'000'000LL;
constexpr int kScenes = 8;
// Each scene starts this far into its slice and lasts 2 s.
constexpr double kIntoSlice = 0.4;
constexpr double kSceneSeconds = 2.0;

// The cut recording, its start and, per scene, the video blocks a thumbnail reads; made once.
struct Recording {
  Recording() {
    ZqPrintSetConsoleLevel(0);
    if (!ZqSpiral64Resources::WriteStore(false)) throw std::runtime_error(ZqSpiral64Resources::kNotWritten);
    const fs::path demo = folder / "Demo.zqsimulation";
    fs::copy(fs::path(ZQ_SOURCE_DIR) / "app" / "resources" / "Demo.zqsimulation", demo, fs::copy_options::recursive);
    auto simulated = std::make_shared<SimulatedMultiplexedInputStreams>();
    simulated->Open(demo.string());
    const ZqTimestamp from = simulated->GetStartTimestamp();
    path = (folder / "demo-h264.vel").string();
    ZqlFileUtils::SplitFile(simulated, path, FileVersion::Storage_Version_5_1, from,
                            from + ZqTimeInterval(10 * kSecond), {}, [] { return false; }, BlockSourceFormat::Unknown,
                            BlockSourceFormat::Video::H264, {});
    group = PlaybackStreamGroup::Open(path, std::shared_ptr<ZqCryptoValue>(), {}, {}, std::nullopt);
    start = group->GetStartPosition();
    // The video blocks from each scene's start to its first IDR picture, as the recording holds
    // them.
    const auto reader = ZqlFileUtils::GetCorrectInputStreamForFile(path, {}, {});
    for (int scene = 0; scene < kScenes; ++scene) {
      reader->SetReadPosition(SceneStart(scene));
      std::vector<std::shared_ptr<const MultiplexedStreamBlock>> read;
      while (read.empty() || H264Decoder::GetFrameType(read.back()->data) != H264Decoder::IdrPicture) {
        const auto block = reader->ReadNextBlock();
        if (block->blockIdentifier.streamIdentifier.streamIndex == 1) read.push_back(block);
      }
      blocks.push_back(std::move(read));
    }
    reader->Close();
  }
  ZqTimestamp At(double seconds) const {
    return start + ZqTimeInterval(static_cast<long long>(seconds * static_cast<double>(kSecond)));
  }
  ZqTimestamp SceneStart(int scene) const { return At(scene + kIntoSlice); }

  // The playback's streams find the engine's lifetime manager.
  ZqEngine engine{nullptr, false};
  ZqScopedXdgFolders folders;
  ZqTestTempFolder folder;
  std::string path;
  std::shared_ptr<PlaybackStreamGroup> group;
  ZqTimestamp start;
  std::vector<std::vector<std::shared_ptr<const MultiplexedStreamBlock>>> blocks;
};

Recording& TheRecording() {
  static Recording recording;
  return recording;
}

// One thumbnail of the scene, made as the scenes pane makes it; its picture.
std::shared_ptr<const RawRgbImage> Thumbnail(Recording& recording, int scene) {
  const ZqTimestamp from = recording.SceneStart(scene);
  auto information = std::make_shared<ZqScene::ZqSceneInformation>(
      "scene", "", from, from + ZqTimeInterval(static_cast<long long>(kSceneSeconds * kSecond)), "");
  const auto model = std::make_shared<ZQLSceneModel>(recording.group, std::move(information));
  std::mutex mutex;
  std::condition_variable told;
  bool ready = false;
  model->loadThumbnail([&](const std::shared_ptr<ZQLSceneModel>&) {
    const std::lock_guard lock(mutex);
    ready = true;
    told.notify_all();
  });
  std::unique_lock lock(mutex);
  if (!told.wait_for(lock, std::chrono::seconds(20), [&] { return ready; })) return nullptr;
  return model->thumbNail();
}

// Returns once the reader of the recording has done what was queued before: a selection queued
// behind the others has ended.
void AwaitTheReader(Recording& recording) {
  const auto videos = recording.group->GetIdentifiersForStreamsOfType("VideoStream");
  const auto selection = recording.group->NewSelection(videos, recording.start, recording.start);
  selection->SetMaxBlockCount(1);
  selection->ProcessBlocks([](const std::shared_ptr<StreamDataBlock>&) {});
}

std::shared_ptr<const YUVImage> DecodeAlone(const Recording& recording, int scene) {
  H264Decoder decoder;
  bool continuous = false;
  for (const auto& block : recording.blocks[static_cast<size_t>(scene)]) {
    const ZqTimestamp& time = block->blockIdentifier.sampleTimestamp;
    decoder.RegisterBlock(time, block->data, continuous);
    continuous = true;
    if (auto picture = decoder.DecodeToYUVImage(time, block->data)) return picture;
  }
  return nullptr;
}

double BlocksPerScene(const Recording& recording) {
  size_t count = 0;
  for (const auto& scene : recording.blocks) count += scene.size();
  return static_cast<double>(count) / kScenes;
}

void BM_SceneThumbnail(benchmark::State& state) {
  Recording& recording = TheRecording();
  int scene = 0;
  for (auto _ : state) {
    const auto picture = Thumbnail(recording, scene++ % kScenes);
    if (!picture) {
      state.SkipWithError("no thumbnail");
      return;
    }
    benchmark::DoNotOptimize(picture);
  }
  state.counters["blocks"] = BlocksPerScene(recording);
}

void BM_DecodeTheThumbnailsBlocksAlone(benchmark::State& state) {
  Recording& recording = TheRecording();
  int scene = 0;
  for (auto _ : state) {
    const auto picture = DecodeAlone(recording, scene++ % kScenes);
    if (!picture) {
      state.SkipWithError("the IDR picture did not decode");
      return;
    }
    benchmark::DoNotOptimize(picture);
  }
  state.counters["blocks"] = BlocksPerScene(recording);
}

// The processor time of the whole process (every thread of it) so far, in seconds.
double ProcessSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void BM_ThumbnailBesideDecoding(benchmark::State& state) {
  Recording& recording = TheRecording();
  double thumbnailCpu = 0.0, decodingCpu = 0.0, thumbnailWall = 0.0, decodingWall = 0.0;
  int next = 0;
  for (auto _ : state) {
    const int scene = next++ % kScenes;
    auto wall = Clock::now();
    double cpu = ProcessSeconds();
    const auto picture = Thumbnail(recording, scene);
    AwaitTheReader(recording);
    thumbnailCpu += ProcessSeconds() - cpu;
    thumbnailWall += std::chrono::duration<double>(Clock::now() - wall).count();
    wall = Clock::now();
    cpu = ProcessSeconds();
    const auto decoded = DecodeAlone(recording, scene);
    decodingCpu += ProcessSeconds() - cpu;
    decodingWall += std::chrono::duration<double>(Clock::now() - wall).count();
    if (!picture || !decoded) {
      state.SkipWithError("no thumbnail or no picture");
      return;
    }
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["thumbnail_cpu_ms"] = thumbnailCpu * 1e3 / runs;
  state.counters["decode_cpu_ms"] = decodingCpu * 1e3 / runs;
  state.counters["thumbnail_vs_decode"] = thumbnailCpu / decodingCpu;
  state.counters["wall_ratio"] = thumbnailWall / decodingWall;
  state.counters["blocks"] = BlocksPerScene(recording);
}

BENCHMARK(BM_SceneThumbnail)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeTheThumbnailsBlocksAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThumbnailBesideDecoding)->Unit(benchmark::kMillisecond)->Iterations(8 * kScenes);

}  // namespace
