// The narrowband sound maps of one window at 48 kHz, on the calling thread: Capon for 64
// microphones at 80 x 60 points (one bin), DAMAS, CLEAN and CLEAN-SC for 256 microphones at
// 20 x 15 points with two sources. The geometry (steering matrix, point-spread function) is
// built by the first window, outside the measurement. Items are plot points.
#include "../ZqEngine/tests/visualization/plotter/NarrowbandTestSupport.h"

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>

namespace {

using namespace narrowband_test;

const ZqQuad3<float> kQuad = FrontQuad(2.0f, 1.5f, 3.0f);

Arrays Grid(int side) { return {{MakeGridArray(side, 0.6f / static_cast<float>(side))}, {ZqPoint3<float>(0, 0, 0)}}; }

std::vector<Source> TwoSources() { return {{{0.8f, -0.5f, 3.0f}, 1.0f, 31}, {{-1.0f, 0.6f, 3.0f}, 0.7f, 32}}; }

void Capon(benchmark::State& state) {
  const Arrays arrays = Grid(8);
  TestCaponPlotter plotter(true, [](size_t, size_t) { return 1.0f / 64.0f; });
  plotter.Prepare(arrays);
  plotter.SetPlottingQuad(kQuad);
  plotter.SetFrequencySelection(3000.0f, 3000.0f);
  auto window = MakeToneWindow(arrays, plotter.GetNumberOfSamplesToAccumulate(), TwoSources(), 3000.0f, 40.0f);
  plotter.Calculate(window);
  for (auto _ : state) {
    benchmark::DoNotOptimize(plotter.Calculate(window));
  }
  state.SetItemsProcessed(state.iterations() * 80 * 60);
}

const ZqTimeInterval kInterval(35000000);

template <typename Plotter>
void Deconvolution(benchmark::State& state, std::function<std::unique_ptr<Plotter>()> make) {
  std::unique_ptr<Plotter> plotter = make();
  const Arrays arrays = Grid(16);
  plotter->Prepare(arrays);
  plotter->SetPlottingQuad(kQuad);
  plotter->SetFrequencySelection(3000.0f, 3000.0f);
  auto window = MakeToneWindow(arrays, plotter->GetNumberOfSamplesToAccumulate(), TwoSources(), 3000.0f, 100.0f);
  plotter->Calculate(window);
  for (auto _ : state) {
    benchmark::DoNotOptimize(plotter->Calculate(window));
  }
  state.SetItemsProcessed(state.iterations() * 20 * 15);
}

std::unique_ptr<TestDamasPlotter> Damas() {
  return std::make_unique<TestDamasPlotter>(kInterval, true, 128, 5000, 0.2f);
}
std::unique_ptr<TestCleanPlotter> Clean() {
  return std::make_unique<TestCleanPlotter>(kInterval, true, 128, 1000, 0.01f, 0.1f);
}
std::unique_ptr<TestCleanScPlotter> CleanSc() {
  return std::make_unique<TestCleanScPlotter>(kInterval, true, 128, 1000, 0.01f, 0.1f);
}

BENCHMARK(Capon)->Name("Capon/mics64_80x60")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Deconvolution, Damas_mics256_20x15, std::function<std::unique_ptr<TestDamasPlotter>()>(Damas))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Deconvolution, Clean_mics256_20x15, std::function<std::unique_ptr<TestCleanPlotter>()>(Clean))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Deconvolution, CleanSc_mics256_20x15, std::function<std::unique_ptr<TestCleanScPlotter>()>(CleanSc))
    ->Unit(benchmark::kMillisecond);

}  // namespace
