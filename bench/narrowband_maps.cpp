// The narrowband sound maps of one window at 48 kHz, on the calling thread: Capon for 64
// microphones at 80 x 60 points (one bin), and its DFT of the window alone; the single-bin
// delay-and-sum map (the deconvolutions' first step) for 64 microphones at 80 x 60; DAMAS, CLEAN
// and CLEAN-SC for 256 microphones at 20 x 15 points and CLEAN-SC also for 64 microphones at
// 80 x 60, 120 x 90 and 160 x 120 (with the exponent of its growth in points), with two sources.
// The geometry (steering matrix and, for DAMAS and CLEAN, the point-spread function) is built by
// the first window, outside the measurement. Next to them, on the same window: the delay-and-sum
// map by its plain formula Re(g^H R g) / M^2 per point, and CLEAN-SC with each component's update
// written on std::complex<float> as the formula reads. Items are plot points; "load1" is the
// machine's load average.
#include "../ZqEngine/tests/visualization/plotter/NarrowbandTestSupport.h"
#include "load_average.h"

#include <zqf/numeric/ZqCpuFeatures.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace {

using namespace narrowband_test;

const ZqQuad3<float> kQuad = FrontQuad(2.0f, 1.5f, 3.0f);

Arrays Grid(int side) { return {{MakeGridArray(side, 0.6f / static_cast<float>(side))}, {ZqPoint3<float>(0, 0, 0)}}; }

std::vector<Source> TwoSources() { return {{{0.8f, -0.5f, 3.0f}, 1.0f, 31}, {{-1.0f, 0.6f, 3.0f}, 0.7f, 32}}; }

// The Capon plotter for 64 microphones at 3 kHz and its window, the geometry built by a first map.
std::shared_ptr<ZqDataBlock> PrepareCapon(TestCaponPlotter& plotter, const Arrays& arrays) {
  plotter.Prepare(arrays);
  plotter.SetPlottingQuad(kQuad);
  plotter.SetFrequencySelection(3000.0f, 3000.0f);
  auto window = MakeToneWindow(arrays, plotter.GetNumberOfSamplesToAccumulate(), TwoSources(), 3000.0f, 40.0f);
  plotter.Calculate(window);
  return window;
}

void Capon(benchmark::State& state) {
  const Arrays arrays = Grid(8);
  TestCaponPlotter plotter(true, [](size_t, size_t) { return 1.0f / 64.0f; });
  const auto window = PrepareCapon(plotter, arrays);
  for (auto _ : state) {
    benchmark::DoNotOptimize(plotter.Calculate(window));
  }
  state.SetItemsProcessed(state.iterations() * 80 * 60);
  ReportLoadAverage(state);
}

// The Capon map's DFT of one window alone: the one bin of every segment of every microphone.
void CaponDft(benchmark::State& state) {
  const Arrays arrays = Grid(8);
  TestCaponPlotter plotter(true, [](size_t, size_t) { return 1.0f / 64.0f; });
  const auto window = PrepareCapon(plotter, arrays);
  for (auto _ : state) {
    benchmark::DoNotOptimize(plotter.CalculateDft(*window));
  }
  ReportLoadAverage(state);
}

const ZqTimeInterval kInterval(35000000);

// CLEAN-SC whose component update is the formula on std::complex<float>: for every point the
// sum over blocks, then every earlier component subtracted.
class PlainCleanScPlotter : public TestCleanScPlotter {
 public:
  using TestCleanScPlotter::TestCleanScPlotter;

 protected:
  void BeginComponents() override {
    mPlainComponents.clear();
    mPlainProducts.clear();
    // The beam spectra point after point, as the formula reads them.
    const int points = static_cast<int>(GetDirtyValues().size());
    const int blocks = GetBlockCount();
    mSpectra.assign(static_cast<size_t>(points * blocks), {});
    for (int i = 0; i < points; ++i) {
      for (int v = 0; v < blocks; ++v) {
        mSpectra[static_cast<size_t>(i * blocks + v)] = GetBeamSpectrum(i, v);
      }
    }
  }

  void RemoveComponent(int peak, float peakValue, float component, std::vector<float>& map) override {
    const int points = static_cast<int>(map.size());
    const int blocks = GetBlockCount();
    std::vector<std::complex<float>> next(static_cast<size_t>(points));
    const std::complex<float>* yp = &mSpectra[static_cast<size_t>(peak * blocks)];
    for (int i = 0; i < points; ++i) {
      const std::complex<float>* yi = &mSpectra[static_cast<size_t>(i * blocks)];
      std::complex<float> sum(0.0f, 0.0f);
      for (int v = 0; v < blocks; ++v) {
        sum += yi[v] * std::conj(yp[v]);
      }
      next[static_cast<size_t>(i)] = sum * mCrossSpectralScale;
    }
    for (size_t n = 0; n < mPlainComponents.size(); ++n) {
      const std::complex<float> weight = mPlainComponents[n] * std::conj(mPlainProducts[n][static_cast<size_t>(peak)]);
      for (int i = 0; i < points; ++i) {
        next[static_cast<size_t>(i)] -= weight * mPlainProducts[n][static_cast<size_t>(i)];
      }
    }
    const float m = static_cast<float>(mActiveElementCount);
    for (auto& value : next) {
      value *= 1.0f / (m * peakValue);
    }
    for (int i = 0; i < points; ++i) {
      map[static_cast<size_t>(i)] -= component / (m * m) * std::norm(next[static_cast<size_t>(i)]);
    }
    mPlainComponents.push_back(component);
    mPlainProducts.push_back(std::move(next));
  }

  // Every point lowered above: the plain search over the whole map.
  int NextPeak(std::vector<float>& map) override { return NarrowbandCleanBasePlotter::NextPeak(map); }

 private:
  std::vector<std::complex<float>> mSpectra;
  std::vector<float> mPlainComponents;
  std::vector<std::vector<std::complex<float>>> mPlainProducts;
};

// A plotter over a side x side grid array at width x height points with the window of the two
// sources, its first window calculated.
template <typename Plotter>
struct DeconvolutionSetup {
  DeconvolutionSetup(std::unique_ptr<Plotter> made, int side, int width, int height)
      : plotter(std::move(made)), arrays(Grid(side)) {
    plotter->Prepare(arrays);
    plotter->SetPlottingQuad(kQuad);
    plotter->SetPlotSize(width, height);
    plotter->SetFrequencySelection(3000.0f, 3000.0f);
    window = MakeToneWindow(arrays, plotter->GetNumberOfSamplesToAccumulate(), TwoSources(), 3000.0f, 100.0f);
    plotter->Calculate(window);
  }

  std::unique_ptr<Plotter> plotter;
  Arrays arrays;
  std::shared_ptr<ZqDataBlock> window;
};

template <typename Plotter>
void Deconvolution(benchmark::State& state, std::function<std::unique_ptr<Plotter>()> make, int side, int width,
                   int height) {
  DeconvolutionSetup<Plotter> setup(make(), side, width, height);
  for (auto _ : state) {
    benchmark::DoNotOptimize(setup.plotter->Calculate(setup.window));
  }
  state.SetItemsProcessed(state.iterations() * width * height);
  ReportLoadAverage(state);
}

// CLEAN-SC as Deconvolution, with "streamed_MB" (the floats the component updates read and write
// per map: every block's beam spectra and the map, per component) and "GBps" (that over the time
// of a map). With baseline set, every kernel that dispatches on the processor's features runs
// its baseline variant (SSE on x86-64).
// Seconds per map of the 64-microphone CLEAN-SC runs with every kernel available, by points; 0
// when not run.
double gCleanScSeconds[3] = {};

void CleanScMap(benchmark::State& state, int side, int width, int height, bool baseline, double* seconds) {
  std::optional<ZqScopedCpuFeaturesOverride> features;
  if (baseline) {
    features.emplace(CpuFeatures{});
  }
  DeconvolutionSetup<TestCleanScPlotter> setup(
      std::make_unique<TestCleanScPlotter>(kInterval, true, 128, 1000, 0.01f, 0.1f), side, width, height);
  const auto begin = std::chrono::steady_clock::now();
  for (auto _ : state) {
    benchmark::DoNotOptimize(setup.plotter->Calculate(setup.window));
  }
  if (seconds != nullptr) {
    *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count() /
               static_cast<double>(state.iterations());
  }
  const double points = static_cast<double>(width * height);
  const double blocks = static_cast<double>(setup.plotter->GetNumberOfSamplesToAccumulate() / 128);
  double floats = 0.0;
  for (int n = 0; n < setup.plotter->GetIterationCount(); ++n) {
    floats += points * (2.0 * blocks + 2.0);
  }
  state.counters["streamed_MB"] = 4e-6 * floats;
  state.counters["GBps"] = benchmark::Counter(4e-9 * floats, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["components"] = setup.plotter->GetIterationCount();
  state.SetItemsProcessed(state.iterations() * width * height);
  ReportLoadAverage(state);
}

// The exponent e of time ~ points^e between the CLEAN-SC maps above (80 x 60 to 120 x 90 to
// 160 x 120, 4,800 to 19,200 points), from the times of this run.
void CleanScGrowth(benchmark::State& state) {
  for (auto _ : state) {
  }
  const double* t = gCleanScSeconds;
  if (t[0] <= 0.0 || t[1] <= 0.0 || t[2] <= 0.0) {
    state.SkipWithError("runs after the three CLEAN-SC maps, whose times it compares");
    return;
  }
  state.counters["exponent"] = std::log(t[2] / t[0]) / std::log(4.0);
  state.counters["exponent_lower"] = std::log(t[1] / t[0]) / std::log(2.25);
  state.counters["exponent_upper"] = std::log(t[2] / t[1]) / std::log(16.0 / 9.0);
  ReportLoadAverage(state);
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
std::unique_ptr<PlainCleanScPlotter> PlainCleanSc() {
  return std::make_unique<PlainCleanScPlotter>(kInterval, true, 128, 1000, 0.01f, 0.1f);
}

// The dirty map alone: block spectra and one product with the propagation matrix.
void DelayAndSum(benchmark::State& state) {
  DeconvolutionSetup<TestCleanPlotter> setup(Clean(), 8, 80, 60);
  const auto parameters = setup.plotter->TakeParameterSnapshot();
  for (auto _ : state) {
    setup.plotter->CalculateDelayAndSum(*setup.window, *parameters);
    benchmark::DoNotOptimize(setup.plotter->GetDirtyValues().data());
  }
  state.SetItemsProcessed(state.iterations() * 80 * 60);
  ReportLoadAverage(state);
}

// Re(g_i^H R g_i) / M^2 for every point, R formed from the window's block spectra each time.
void PlainDelayAndSum(benchmark::State& state) {
  DeconvolutionSetup<TestCleanPlotter> setup(Clean(), 8, 80, 60);
  const auto parameters = setup.plotter->TakeParameterSnapshot();
  const ZqMatrix<std::complex<float>>& g = setup.plotter->GetPropagationMatrix();
  std::vector<float> values(static_cast<size_t>(g.GetNumberOfRows()));
  for (auto _ : state) {
    setup.plotter->CalculateDelayAndSum(*setup.window, *parameters);
    const ZqMatrix<std::complex<float>> r = setup.plotter->GetCrossSpectralMatrix();
    const int m = g.GetNumberOfColumns();
    for (int i = 0; i < g.GetNumberOfRows(); ++i) {
      std::complex<float> sum(0.0f, 0.0f);
      for (int a = 0; a < m; ++a) {
        for (int b = 0; b < m; ++b) {
          sum += std::conj(g.At(i, a)) * r.At(a, b) * g.At(i, b);
        }
      }
      values[static_cast<size_t>(i)] = sum.real() / static_cast<float>(m * m);
    }
    benchmark::DoNotOptimize(values.data());
  }
  state.SetItemsProcessed(state.iterations() * 80 * 60);
  ReportLoadAverage(state);
}

BENCHMARK(Capon)->Name("Capon/mics64_80x60")->Unit(benchmark::kMillisecond);
BENCHMARK(CaponDft)->Name("Capon/Dft_mics64")->Unit(benchmark::kMicrosecond);
BENCHMARK(DelayAndSum)->Name("DelayAndSum/mics64_80x60")->Unit(benchmark::kMillisecond);
BENCHMARK(PlainDelayAndSum)->Name("PlainFormula/DelayAndSum_mics64_80x60")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Deconvolution, Damas_mics256_20x15, std::function<std::unique_ptr<TestDamasPlotter>()>(Damas), 16, 20,
                  15)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Deconvolution, Clean_mics256_20x15, std::function<std::unique_ptr<TestCleanPlotter>()>(Clean), 16, 20,
                  15)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Deconvolution, CleanSc_mics256_20x15, std::function<std::unique_ptr<TestCleanScPlotter>()>(CleanSc),
                  16, 20, 15)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Deconvolution, PlainCleanSc_mics256_20x15,
                  std::function<std::unique_ptr<PlainCleanScPlotter>()>(PlainCleanSc), 16, 20, 15)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CleanScMap, CleanSc_mics64_80x60, 8, 80, 60, false, &gCleanScSeconds[0])
    ->Name("Deconvolution/CleanSc_mics64_80x60")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CleanScMap, CleanSc_mics64_120x90, 8, 120, 90, false, &gCleanScSeconds[1])
    ->Name("Deconvolution/CleanSc_mics64_120x90")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CleanScMap, CleanSc_mics64_160x120, 8, 160, 120, false, &gCleanScSeconds[2])
    ->Name("Deconvolution/CleanSc_mics64_160x120")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(CleanScGrowth)->Name("Deconvolution/CleanSc_mics64_growth")->Iterations(1);
BENCHMARK_CAPTURE(CleanScMap, CleanSc_mics64_80x60_baseline, 8, 80, 60, true, nullptr)
    ->Name("Deconvolution/CleanSc_mics64_80x60_baseline")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Deconvolution, PlainCleanSc_mics64_80x60,
                  std::function<std::unique_ptr<PlainCleanScPlotter>()>(PlainCleanSc), 8, 80, 60)
    ->Unit(benchmark::kMillisecond);

}  // namespace
