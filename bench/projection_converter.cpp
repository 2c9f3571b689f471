// The OpenGL reprojection of a 1280 x 720 camera picture through the demo camera's lens into the
// exporter's 1280 x 720 view and the timeline tiles' 608 x 416, each frame against the floor of
// the same view size on the same GL (one texture upload, one textured quad, one read-back): goal
// "ratio" at most 1.5 (the session movie's frames as a whole: bench/session_movie_export.cpp).
// The run's context names LP_NUM_THREADS and the cores.
#include "view_frames.h"

#include <core/export/session/OpenGlProjectionConverter.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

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

}  // namespace
