// The broadband delay-and-sum map of one 35 ms window at 48 kHz: the plotter's calculation
// (blocked sums in chunks that the calling thread and the long-lived "DAS Plot Calc." workers
// take as they free up) for 256 microphones at 28 x 20 points and 64 microphones at 14 x 10,
// next to the plain per-point formula on one thread. Items are plot points; "load1" is the
// machine's load average, "cpu_ms" the processor time of all threads per map. Pin the thread
// count with taskset (taskset -c 0-7 for eight, -c 0 for one). Each map runs three ways in the
// same run: with the kernels the plotter chose by measurement, with the AVX-512 kernels forced
// ("avx512") and with the processor's AVX-512 hidden, so that the kernels dispatch as on a
// processor with AVX2 and FMA3 only ("avx2").
#include "../ZqEngine/tests/visualization/plotter/PlotterTestSupport.h"
#include "load_average.h"

#include <zqf/numeric/ZqCpuFeatures.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <optional>

namespace {

using namespace plotter_test;

struct MapSetup {
  MapSetup(int gridSide, BroadbandDelayAndSumPlotter::PlottingMode mode) : plotter(ZqTimeInterval(35000000), mode) {
    const float count = static_cast<float>(gridSide * gridSide);
    plotter.Prepare({MakeGridArray(gridSide, 0.6f / static_cast<float>(gridSide))},
                    MakeGroup({ZqPoint3<float>(0, 0, 0)}), [count](size_t, size_t) { return 1.0f / count; });
    plotter.SetSoundWeighting(ZqWeightings::AWeighting);
    plotter.SetSoundPowerAverage(ZqWeightings::Fast);
    plotter.SetPlottingQuad(FrontQuad(2.0f, 1.5f, 3.0f));
    window = MakeNoiseWindow(plotter, 5);
    // The first window computes the geometry and the weights.
    plotter.CalculatePlot(window, plotter.TakeParameterSnapshot());
  }

  TestBroadbandPlotter plotter;
  std::shared_ptr<ZqDataBlock> window;
};

double ProcessCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

enum class Kernels { Chosen, Avx512, Avx2 };

void Map(benchmark::State& state, int gridSide, BroadbandDelayAndSumPlotter::PlottingMode mode, Kernels kernels) {
  std::optional<ZqScopedCpuFeaturesOverride> features;
  if (kernels == Kernels::Avx512) {
    features.emplace(DetectCpuFeatures());
  } else if (kernels == Kernels::Avx2) {
    CpuFeatures avx2 = DetectCpuFeatures();
    avx2.avx512f = false;
    features.emplace(avx2);
  }
  MapSetup setup(gridSide, mode);
  const double cpuStart = ProcessCpuSeconds();
  for (auto _ : state) {
    benchmark::DoNotOptimize(setup.plotter.CalculatePlot(setup.window, setup.plotter.TakeParameterSnapshot()));
  }
  // The processor time of all threads per map: the work, however the machine's load stretches
  // the real time.
  state.counters["cpu_ms"] = 1e3 * (ProcessCpuSeconds() - cpuStart) /
                             static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.SetItemsProcessed(state.iterations() * setup.plotter.GetPlotPoints().size());
  ReportLoadAverage(state);
}

void PlainFormula(benchmark::State& state, int gridSide, BroadbandDelayAndSumPlotter::PlottingMode mode) {
  MapSetup setup(gridSide, mode);
  for (auto _ : state) {
    for (const auto& point : setup.plotter.GetPlotPoints()) {
      setup.plotter.CalculatePlotPointValue(point.get());
    }
  }
  state.SetItemsProcessed(state.iterations() * setup.plotter.GetPlotPoints().size());
  ReportLoadAverage(state);
}

BENCHMARK_CAPTURE(Map, mics256_28x20, 16, BroadbandDelayAndSumPlotter::HighResolutionLarge, Kernels::Chosen)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(Map, mics256_28x20_avx512, 16, BroadbandDelayAndSumPlotter::HighResolutionLarge, Kernels::Avx512)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(Map, mics256_28x20_avx2, 16, BroadbandDelayAndSumPlotter::HighResolutionLarge, Kernels::Avx2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(Map, mics64_14x10, 8, BroadbandDelayAndSumPlotter::HighResolution, Kernels::Chosen)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(Map, mics64_14x10_avx512, 8, BroadbandDelayAndSumPlotter::HighResolution, Kernels::Avx512)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(Map, mics64_14x10_avx2, 8, BroadbandDelayAndSumPlotter::HighResolution, Kernels::Avx2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(PlainFormula, mics256_28x20, 16, BroadbandDelayAndSumPlotter::HighResolutionLarge)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(PlainFormula, mics64_14x10, 8, BroadbandDelayAndSumPlotter::HighResolution)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
