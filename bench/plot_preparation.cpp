// Readying one sound map of the 64-microphone broadband plotter (14 x 10 points) for display, on
// the thread that delivers it, as the plotting controller layer and the plot layers do: the
// copy, the conversion to dB, the enlargement to 224 x 160 points (35,840), the automatic range,
// the heat map's mesh through the lens and the simplified layer's contour lines every 0.2 dB
// over the 40 dB below the maximum. "ratio" is the time per map over the plotter's period of
// one map (35 ms); the goal is at most 0.25 on one thread. The image library's resize is held
// to one thread (OPENCV_FOR_THREADS_NUM=1 unless set). BM_PreparationNewMesh builds the mesh
// anew for every map (a plotting quad that moves), BM_Controller measures the controller's share
// alone.
#include "view_frames.h"

#include <core/view/camera/CameraImagePlane.h>
#include <core/view/camera/CameraView.h>
#include <core/view/plot/IntensityPlotLayer.h>
#include <core/view/plot/PlottingControllerLayer.h>
#include <core/view/plot/SimplifiedPlotLayer.h>
#include <core/visualization/controller/ZqSoundVisualization.h>
#include <core/visualization/plotter/IntensityPlot.h>

#include <zqf/camera/lens/CameraLens.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

namespace {

const bool kOneResizeThread = ::setenv("OPENCV_FOR_THREADS_NUM", "1", 0) == 0;

constexpr double kPlotPeriodSeconds = 0.035;

using view_bench::DemoLens;

// The demo camera's 16:9 view of the plane at the distance.
ZqQuad3<float> PictureQuad(float distance) {
  const float halfWidth = distance * 0.57735027f;
  const float halfHeight = halfWidth * 9.0f / 16.0f;
  return ZqQuad3<float>({-halfWidth, halfHeight, distance}, {halfWidth, halfHeight, distance},
                        {halfWidth, -halfHeight, distance}, {-halfWidth, -halfHeight, distance});
}

// A broadband map: a source up left 12 dB over a 60 dB floor, with some spread.
std::shared_ptr<IntensityPlot> Map(float distance) { return view_bench::SpreadMap(PictureQuad(distance)); }

struct PreparationRig {
  CameraView view;
  std::shared_ptr<ZqSoundVisualization> visualization =
      std::make_shared<ZqSoundVisualization>(false, ZqSoundVisualization::ResolutionModeAutomatic);
  std::unique_ptr<PlottingControllerLayer> controller;
  std::unique_ptr<IntensityPlotLayer> intensity;
  std::unique_ptr<SimplifiedPlotLayer> simplified;
  std::shared_ptr<IntensityPlot> maps[2] = {Map(5.0f), Map(6.0f)};

  explicit PreparationRig(bool layers) {
    const auto plane = view.GetPrimaryCameraImagePlane();
    plane->SetManualPushEnabled(true);
    plane->SetCameraLens(DemoLens());
    controller = std::make_unique<PlottingControllerLayer>(view, visualization, PlottingControllerLayer::Colours{},
                                                           PlottingControllerLayer::Colours{});
    if (layers) {
      intensity = std::make_unique<IntensityPlotLayer>(view, *controller, IntensityPlotLayer::Colours{},
                                                       IntensityPlotLayer::Colours{});
      simplified = std::make_unique<SimplifiedPlotLayer>(view, *controller);
    }
  }
  ~PreparationRig() {
    simplified.reset();
    intensity.reset();
    controller->TakeDown();
  }
  // The plotter's plot: the controller copies it, the layers prepare theirs.
  void Prepare(int map) { controller->PlotReady(maps[map], false); }
};

// Named in the run's context, before the benchmarks run.
const bool kRunContext = [] {
  const char* threads = std::getenv("OPENCV_FOR_THREADS_NUM");
  benchmark::AddCustomContext("OPENCV_FOR_THREADS_NUM", threads != nullptr ? threads : "unset");
  benchmark::AddCustomContext("cores", std::to_string(std::thread::hardware_concurrency()));
  return true;
}();

void Report(benchmark::State& state, std::chrono::steady_clock::duration elapsed) {
  const double seconds = std::chrono::duration<double>(elapsed).count() / static_cast<double>(state.iterations());
  state.counters["map_ms"] = seconds * 1e3;
  state.counters["ratio"] = seconds / kPlotPeriodSeconds;
}

// Times the rig's preparation of the map `mapOf` picks before each one.
template <typename MapOf>
void TimePreparations(benchmark::State& state, PreparationRig& rig, MapOf mapOf) {
  std::chrono::steady_clock::duration elapsed{};
  for (auto _ : state) {
    const int map = mapOf();
    const auto start = std::chrono::steady_clock::now();
    rig.Prepare(map);
    elapsed += std::chrono::steady_clock::now() - start;
  }
  Report(state, elapsed);
}

void BM_Preparation(benchmark::State& state) {
  PreparationRig rig(true);
  rig.Prepare(0);
  TimePreparations(state, rig, [] { return 0; });
}
BENCHMARK(BM_Preparation)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_PreparationNewMesh(benchmark::State& state) {
  PreparationRig rig(true);
  rig.Prepare(0);
  int map = 0;
  TimePreparations(state, rig, [&map] { return map = 1 - map; });
}
BENCHMARK(BM_PreparationNewMesh)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_Controller(benchmark::State& state) {
  PreparationRig rig(false);
  TimePreparations(state, rig, [] { return 0; });
}
BENCHMARK(BM_Controller)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace
