// The OpenGL reprojection of a 1280 x 720 camera picture through the demo camera's lens into the
// exporter's 1280 x 720 view and the timeline tiles' 608 x 416, each frame against the floor of
// the same view size on the same GL (one texture upload, one textured quad, one read-back): goal
// "ratio" at most 1.5. Then the session movie's frames: decoded camera frames reprojected, marked
// and encoded by the movie helper, in frames per second against the 25 a real-time export needs.
// The run's context names LP_NUM_THREADS and the cores.
#include "view_frames.h"

#include <core/export/session/OpenGlProjectionConverter.h>
#include <core/export/session/VideoExporterHelper.h>
#include <core/session/Session.h>
#include <core/stream/block/JpegVideoBlockDecoder.h>
#include <core/stream/block/MultiplexedStreamBlock.h>
#include <core/stream/block/StreamDataBlock.h>

#include <zqf/codec/JpegCodec.h>

#include "support/ZqTestTempFolder.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

namespace {

const bool kRunContext = [] {
  view_bench::AddRunContext();
  return true;
}();

void BM_ReprojectionOverFloor(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  const auto picture = view_bench::Picture();
  OpenGlProjectionConverter converter(view_bench::DemoLens());
  auto view = std::make_shared<RawRgbImage>(RawRgbImage::Size{width, height});
  view_bench::FloorRig floor(width, height);
  converter.ReprojectToRectilinearImage(picture, view);
  floor.Frame();
  std::chrono::steady_clock::duration frameTime{};
  std::chrono::steady_clock::duration floorTime{};
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    converter.ReprojectToRectilinearImage(picture, view);
    const auto middle = std::chrono::steady_clock::now();
    floor.Frame();
    floorTime += std::chrono::steady_clock::now() - middle;
    frameTime += middle - start;
  }
  const double frames = static_cast<double>(state.iterations());
  state.counters["reprojection_ms"] = std::chrono::duration<double, std::milli>(frameTime).count() / frames;
  state.counters["floor_ms"] = std::chrono::duration<double, std::milli>(floorTime).count() / frames;
  state.counters["ratio"] =
      std::chrono::duration<double>(frameTime).count() / std::chrono::duration<double>(floorTime).count();
}
BENCHMARK(BM_ReprojectionOverFloor)->Args({1280, 720})->Args({608, 416})->Unit(benchmark::kMillisecond)->MinTime(2.0);

// A second of camera frames at 25 per second through the movie helper (no beams: reprojection,
// encoding), drained: "fps" against the 25 of a real-time export.
void BM_SessionMovieFrames(benchmark::State& state) {
  const auto picture = view_bench::Picture();
  const auto jpeg = JpegCodec::EncodeRawToJpeg(picture, 0.9f);
  const auto lens = view_bench::DemoLens();
  ZqTestTempFolder folder;
  std::filesystem::create_directories(folder / ".exporterTemp");
  Session session;
  long long frames = 0;
  std::chrono::steady_clock::duration busy{};
  long long time = 1'700'000'000'000'000'000LL;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::shared_ptr<StreamDataBlock>> blocks;
    for (int i = 0; i < 25; ++i, time += 40'000'000LL) {
      blocks.push_back(StreamDataBlock::Create("VideoStream",
                                               std::make_shared<const MultiplexedStreamBlock>(MultiplexedStreamBlock{
                                                   BlockIdentifier{StreamIdentifier{0, 1}, ZqTimestamp(time)}, jpeg}),
                                               StreamEvent{}, std::make_shared<JpegVideoBlockDecoder>(), lens, nullptr,
                                               nullptr, false, ZqTimestamp(time), nullptr));
    }
    auto helper = std::make_unique<VideoExporterHelper>(folder / ".exporterTemp" / "bench.mp4", session, nullptr);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    for (const auto& block : blocks) {
      helper->DataReady(block);
      helper->Drain();  // one frame at a time: none is dropped as behind
    }
    busy += std::chrono::steady_clock::now() - start;
    frames += helper->GetFrameCount();
    state.PauseTiming();
    helper.reset();
    state.ResumeTiming();
  }
  state.counters["fps"] = static_cast<double>(frames) / std::chrono::duration<double>(busy).count();
}
BENCHMARK(BM_SessionMovieFrames)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
