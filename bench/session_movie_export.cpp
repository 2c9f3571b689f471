// The session's movie export against the live exporter, on one running demo session (the demo
// array with its 1280 x 720 camera and its one listening beam, the sound map shown):
// - helper_fps: the session's movie helper fed the demo camera's own frames with a frame's sound
//   before each, one frame at a time as fast as it takes them (decoding, reprojection at
//   1280 x 720 through the demo camera's lens, the beam's marker, encoding up to the completed
//   movie), frames per second of its busy time, against the 25 a real-time export needs
//   (helper_over_realtime);
// - live_fps: the live exporter recording the same session at 720p for 100 frames, frames per
//   wall-clock second (its clock is the sound, so it keeps 25 when it keeps up);
// - ratio: helper_fps / live_fps.
// Goal: helper_fps at least 25. The run's context names LP_NUM_THREADS and the cores; load1 the
// machine's load.
#include "load_average.h"

#include <shell/videoexport/LiveVideoExporter.h>

#include "session/HeadlessDemoSession.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqWaitUntil.h"

#include <core/export/session/VideoExporterHelper.h>
#include <core/signalpath/SignalPath.h>
#include <core/stream/block/BlockDecoder.h>
#include <core/stream/block/BlockInputStream.h>
#include <core/stream/block/InputStreamGroup.h>
#include <core/stream/block/MultiplexedStreamBlock.h>
#include <core/stream/block/StreamDataBlock.h>
#include <core/stream/block/StreamGroupSource.h>
#include <core/stream/block/VideoDataBlock.h>
#include <core/view/camera/CameraView.h>
#include <core/view/image/ZqImageUtil.h>
#include <core/visualization/controller/ZqSoundVisualization.h>

#include <modules/storage/StorageModule.h>

#include <zqf/image/RawRgbImage.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kCameraFrames = 25;
constexpr int kHelperFrames = 50;
constexpr int kHelperRounds = 3;
constexpr long long kLiveFrames = 100;
constexpr long long kFrameNanoseconds = 40'000'000;
constexpr long long kSoundPerFrame = 1764;  // 1/25 s at 44100 Hz

const bool kRunContext = [] {
  const char* threads = std::getenv("LP_NUM_THREADS");
  benchmark::AddCustomContext("LP_NUM_THREADS", threads != nullptr ? threads : "unset (one per core)");
  benchmark::AddCustomContext("cores", std::to_string(std::thread::hardware_concurrency()));
  return true;
}();

// The demo camera's frames again, with new times and undecoded, as the camera would deliver them.
std::vector<std::shared_ptr<StreamDataBlock>> CameraFrames(const std::vector<std::shared_ptr<StreamDataBlock>>& taken,
                                                           long long start) {
  std::vector<std::shared_ptr<StreamDataBlock>> frames;
  for (int i = 0; i < kHelperFrames; ++i) {
    const auto& source = taken[static_cast<size_t>(i % static_cast<int>(taken.size()))];
    const auto video = std::dynamic_pointer_cast<const VideoDataBlock>(source);
    const ZqTimestamp time(start + i * kFrameNanoseconds);
    frames.push_back(
        StreamDataBlock::Create("VideoStream",
                                std::make_shared<const MultiplexedStreamBlock>(MultiplexedStreamBlock{
                                    BlockIdentifier{source->GetStreamIdentifier(), time}, source->GetDataBlock()}),
                                StreamEvent{}, VideoBlockDecoder::CreateForFormat(source->GetBlockFormat()),
                                video ? video->GetCameraLens() : nullptr, nullptr, nullptr, false, time, nullptr));
  }
  return frames;
}

void BM_SessionMovieExport(benchmark::State& state) {
  ZqScopedXdgFolders folders;
  const ZqImageUtil::ScopedImageFolder images{std::filesystem::path(ZQ_APP_DATA_DIR) / "images"};
  session_test::HeadlessDemoSession demo;
  demo.addModules = [](ZqEngine& engine) {
    engine.RegisterModule(std::make_unique<StorageModule>());
    return std::vector<std::string>{StorageModule::kModuleId};
  };
  if (const ZqSetUp opened = demo.Open(); !opened.IsDone()) {
    state.SkipWithError(opened.What().c_str());
    return;
  }
  demo.SelectArray();
  if (!ZqWaitUntil([&] { return demo.signalPath->GetMainStreamGroupSource() != nullptr; })) {
    state.SkipWithError("the graph did not take the demo array");
    return;
  }
  demo.Visualization()->SetVisualizationMode(ZqSoundVisualization::VisualizationModeBroadbandDelayAndSum);
  const std::shared_ptr<SignalPath> path = demo.signalPath->GetSignalPath();
  const auto group = demo.signalPath->GetMainStreamGroupSource()->GetMainVideoInputStreamGroup();
  const auto video = group ? group->GetFirstBlockInputStreamOfType("VideoStream") : nullptr;
  if (!video || path->BeamCount() == 0) {
    state.SkipWithError("the demo has no camera or no beam");
    return;
  }
  // A second of the camera's own frames.
  std::mutex takenMutex;
  std::vector<std::shared_ptr<StreamDataBlock>> taken;
  video->Subscribe(
      "movie benchmark",
      [&](std::shared_ptr<StreamDataBlock> block) {
        std::lock_guard<std::mutex> lock(takenMutex);
        if (taken.size() < kCameraFrames) taken.push_back(std::move(block));
      },
      BlockInputStream::Lossy);
  const bool delivered = ZqWaitUntil(
      [&] {
        std::lock_guard<std::mutex> lock(takenMutex);
        return taken.size() >= kCameraFrames;
      },
      std::chrono::seconds(60));
  video->UnSubscribe("movie benchmark");
  if (!delivered) {
    state.SkipWithError("the demo camera delivered no second of frames");
    return;
  }

  // The camera's picture as the movie takes it.
  const auto firstFrame = std::dynamic_pointer_cast<const VideoDataBlock>(taken.front());
  const auto picture = firstFrame ? firstFrame->GetDataAs<RawRgbImage>() : nullptr;
  if (!picture) {
    state.SkipWithError("the demo camera's frame does not decode");
    return;
  }
  const ZqTestTempFolder folder;
  std::filesystem::create_directories(folder / "movies");
  const std::vector<float> silence(kSoundPerFrame, 0.0f);
  double helperFps = 0.0;
  long long helperFrames = 0;
  double liveFps = 0.0;
  for (auto _ : state) {
    long long frames = 0;
    std::chrono::steady_clock::duration busy{};
    for (int round = 0; round < kHelperRounds; ++round) {
      const long long start = ZqTimestamp::Now().GetNanoSeconds();
      const auto blocks = CameraFrames(taken, start);
      auto helper = std::make_unique<VideoExporterHelper>(
          folder / "movies" / ("helper" + std::to_string(round) + ".mp4"), demo.session, path);
      const auto begin = std::chrono::steady_clock::now();
      for (int i = 0; i < kHelperFrames; ++i) {
        helper->AddStereoSoundData(silence.data(), silence.data(), kSoundPerFrame,
                                   ZqTimestamp(start + i * kFrameNanoseconds));
        helper->DataReady(blocks[static_cast<size_t>(i)]);
        helper->Drain();  // one frame at a time: none is dropped as behind
      }
      // The movie is written once the encoder has taken every frame.
      helper->Finish();
      busy += std::chrono::steady_clock::now() - begin;
      frames += helper->GetFrameCount();
      helper.reset();
    }
    helperFps = static_cast<double>(frames) / std::chrono::duration<double>(busy).count();
    helperFrames = frames;

    CameraView userView;
    LiveVideoExporter live(std::shared_ptr<Session>(std::shared_ptr<Session>(), &demo.session), demo.engine.get(),
                           &userView, ZqExportMpeg4Options::Video720p, nullptr, nullptr);
    try {
      live.Start();
    } catch (const std::exception& error) {
      state.SkipWithError(("the live exporter did not start: " + std::string(error.what())).c_str());
      return;
    }
    if (!ZqWaitUntil([&] { return live.GetFrameCount() > 0; }, std::chrono::seconds(60))) {
      live.Stop();
      state.SkipWithError("the live exporter drew no frame");
      return;
    }
    const long long first = live.GetFrameCount();
    const auto begin = std::chrono::steady_clock::now();
    const bool recorded =
        ZqWaitUntil([&] { return live.GetFrameCount() >= first + kLiveFrames; }, std::chrono::seconds(60));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    const long long last = live.GetFrameCount();
    live.Stop();
    std::error_code ignored;
    std::filesystem::remove(live.GetMoviePath(), ignored);
    if (!recorded) {
      state.SkipWithError("the live exporter stopped drawing");
      return;
    }
    liveFps = static_cast<double>(last - first) / seconds;
  }
  state.counters["camera_width"] = picture->size.width;
  state.counters["camera_height"] = picture->size.height;
  state.counters["helper_frames"] = static_cast<double>(helperFrames);
  state.counters["helper_fps"] = helperFps;
  state.counters["helper_over_realtime"] = helperFps / 25.0;
  state.counters["live_fps"] = liveFps;
  state.counters["ratio"] = liveFps > 0.0 ? helperFps / liveFps : 0.0;
  ReportLoadAverage(state);
  if (demo.engine) demo.engine->UnloadModule(StorageModule::kModuleId);
}
BENCHMARK(BM_SessionMovieExport)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
