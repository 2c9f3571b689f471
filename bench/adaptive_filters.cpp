// Adaptive filters with the default parameters (442 taps, 10 projection vectors, delay 5), one
// block of 256 samples per iteration, each beside what it is built from:
// - NLMS next to a plain loop of the same dot product and update per sample;
// - the affine projection and NLMS-OCF, whose extra per-sample cost is two matrix-vector
//   products and a 10 x 10 symmetric solve;
// - that solve through the general matrix function Solve (copies and transpositions per call)
//   next to LAPACKE_ssysv_work on buffers allocated once, as the filters call it.
#include <core/dsp/adaptive/ZqAdaptiveFilter.h>

#include <zqf/math/linear/ZqMatrix.h>
#include <zqf/math/linear/ZqMatrixOperationsBlas.h>

#include <benchmark/benchmark.h>

#include <complex>
#include <random>
#include <vector>

#define lapack_complex_float std::complex<float>
#define lapack_complex_double std::complex<double>
#include <lapacke.h>

namespace {

constexpr int kBlock = 256;

std::vector<float> Noise(size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  std::vector<float> samples(count);
  for (float& sample : samples) sample = noise(random);
  return samples;
}

void RunFilter(benchmark::State& state, ZqDsp::AdaptiveFilter::FilterUpdateAlgorithm algorithm) {
  ZqDsp::AdaptiveFilter filter(algorithm, ZqDsp::AdaptiveFilter::Parameters());
  const std::vector<float> primary = Noise(kBlock, 1);
  const std::vector<float> reference = Noise(kBlock, 2);
  std::vector<float> output(kBlock);
  for (auto _ : state) {
    filter.ProcessAndUpdateFilter(output, {primary, reference});
    benchmark::DoNotOptimize(output.data());
  }
  state.SetItemsProcessed(state.iterations() * kBlock);
}

void BM_Nlms(benchmark::State& state) { RunFilter(state, ZqDsp::AdaptiveFilter::FilterUpdateAlgorithm::NLMS); }
BENCHMARK(BM_Nlms);

void BM_AffineProjection(benchmark::State& state) {
  RunFilter(state, ZqDsp::AdaptiveFilter::FilterUpdateAlgorithm::AffineProjection);
}
BENCHMARK(BM_AffineProjection);

void BM_NlmsOcf(benchmark::State& state) { RunFilter(state, ZqDsp::AdaptiveFilter::FilterUpdateAlgorithm::NLMS_OCF); }
BENCHMARK(BM_NlmsOcf);

// NLMS as plain loops over a history of the block plus 441 samples.
void BM_NlmsPlainLoop(benchmark::State& state) {
  constexpr int kTaps = 442;
  const std::vector<float> history = Noise(kBlock + kTaps - 1, 2);
  const std::vector<float> primary = Noise(kBlock, 1);
  std::vector<float> weights(kTaps, 0.0f);
  std::vector<float> output(kBlock);
  for (auto _ : state) {
    for (int i = 0; i < kBlock; ++i) {
      const float* x = history.data() + i;
      float y = 0.0f, energy = 0.0f;
      for (int k = 0; k < kTaps; ++k) {
        y += weights[k] * x[k];
        energy += x[k] * x[k];
      }
      const float err = primary[i] - y;
      output[i] = err;
      const float step = 0.01f * err / (energy + 1e-10f);
      for (int k = 0; k < kTaps; ++k) weights[k] += step * x[k];
    }
    benchmark::DoNotOptimize(output.data());
  }
  state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_NlmsPlainLoop);

ZqMatrix<float> SymmetricSystem(int n) {
  const std::vector<float> values = Noise(static_cast<size_t>(n * n), 3);
  ZqMatrix<float> r(n, n);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      float sum = 0.0f;
      for (int k = 0; k < n; ++k) sum += values[i * n + k] * values[j * n + k];
      r.At(i, j) = sum + (i == j ? static_cast<float>(n) : 0.0f);
    }
  }
  r.MarkAs(ZqMatrixType::Symmetric);
  return r;
}

void BM_SymmetricSolveMatrixFunction(benchmark::State& state) {
  const int n = 10;
  const ZqMatrix<float> r = SymmetricSystem(n);
  ZqMatrix<float> e(n, 1);
  for (int i = 0; i < n; ++i) e.At(i, 0) = static_cast<float>(i + 1);
  for (auto _ : state) {
    ZqMatrix<float> g = Solve(r, e);
    benchmark::DoNotOptimize(g.Data());
  }
}
BENCHMARK(BM_SymmetricSolveMatrixFunction);

void BM_SymmetricSolveLapacke(benchmark::State& state) {
  const int n = 10;
  const ZqMatrix<float> r = SymmetricSystem(n);
  std::vector<float> factors(static_cast<size_t>(n * n)), gains(static_cast<size_t>(n)), scratch(64 * n);
  std::vector<lapack_int> pivots(static_cast<size_t>(n));
  for (auto _ : state) {
    std::copy(r.Data(), r.Data() + n * n, factors.begin());
    for (int i = 0; i < n; ++i) gains[static_cast<size_t>(i)] = static_cast<float>(i + 1);
    benchmark::DoNotOptimize(LAPACKE_ssysv_work(LAPACK_COL_MAJOR, 'U', n, 1, factors.data(), n, pivots.data(),
                                                gains.data(), n, scratch.data(), 64 * n));
  }
}
BENCHMARK(BM_SymmetricSolveLapacke);

}  // namespace
