// The real FFT of ZqRealFourierTransform, forward (single-sided spectrum) and inverse, next to
// FFTW called directly with a plan of the same flags (FFTW_MEASURE), for N = 256 to 8192. Both
// sides run on arrays from fftwf_malloc, ours through the caller-buffer slots, which allocate
// nothing; ZqForwardOnVectors runs ours on std::vector buffers, which glibc aligns to 16 bytes
// only (FFTW's vector code takes them, though AVX accesses then straddle cache lines). The
// inverse of both sides copies the spectrum first, since FFTW's complex-to-real transform
// overwrites its input and the caller keeps its spectrum.
// On a busy machine run with --benchmark_enable_random_interleaving=true and
// --benchmark_repetitions=N and compare the "min" rows.
#include <core/dsp/fft/ZqRealFourierTransform.h>

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

namespace {

std::vector<float> TestSignal(size_t n) {
  std::vector<float> x(n);
  for (size_t i = 0; i < n; ++i) x[i] = std::sin(0.01f * static_cast<float>(i)) + 0.25f * static_cast<float>(i % 7);
  return x;
}

size_t Exponent(size_t n) { return static_cast<size_t>(std::log2(static_cast<double>(n))); }

void SetCounters(benchmark::State& state, size_t n) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

// An FFTW-aligned array of count values of T.
template <typename T>
struct AlignedArray {
  explicit AlignedArray(size_t count) : values(static_cast<T*>(fftwf_malloc(sizeof(T) * count))), size(count) {
    std::fill(values, values + count, T());
  }
  ~AlignedArray() { fftwf_free(values); }
  AlignedArray(const AlignedArray&) = delete;
  AlignedArray& operator=(const AlignedArray&) = delete;
  std::span<T> Span() { return {values, size}; }
  T* values;
  size_t size;
};

void BM_ZqForward(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const auto fft =
      ZqFft::ZqRealFourierTransform::Create(ZqPowerOf2(Exponent(n)), ZqFft::ZqRealFourierTransform::ForwardOnly);
  AlignedArray<float> x(n);
  const std::vector<float> signal = TestSignal(n);
  std::copy(signal.begin(), signal.end(), x.values);
  AlignedArray<ZqComplexFloat> spectrum(n / 2 + 1);
  for (auto _ : state) {
    fft->ForwardTransform(x.Span(), spectrum.Span(), ZqFft::SingleSided, 1);
    benchmark::ClobberMemory();
  }
  SetCounters(state, n);
}

void BM_ZqForwardOnVectors(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const auto fft =
      ZqFft::ZqRealFourierTransform::Create(ZqPowerOf2(Exponent(n)), ZqFft::ZqRealFourierTransform::ForwardOnly);
  const std::vector<float> x = TestSignal(n);
  std::vector<ZqComplexFloat> spectrum(n / 2 + 1);
  for (auto _ : state) {
    fft->ForwardTransform(x, spectrum, ZqFft::SingleSided, 1);
    benchmark::ClobberMemory();
  }
  SetCounters(state, n);
}

void BM_FftwForward(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  float* x = fftwf_alloc_real(static_cast<size_t>(n));
  fftwf_complex* spectrum = fftwf_alloc_complex(static_cast<size_t>(n) / 2 + 1);
  const fftwf_plan plan = fftwf_plan_dft_r2c_1d(n, x, spectrum, FFTW_MEASURE);
  const std::vector<float> signal = TestSignal(static_cast<size_t>(n));
  std::copy(signal.begin(), signal.end(), x);
  for (auto _ : state) {
    fftwf_execute(plan);
    benchmark::ClobberMemory();
  }
  fftwf_destroy_plan(plan);
  fftwf_free(spectrum);
  fftwf_free(x);
  SetCounters(state, static_cast<size_t>(n));
}

void BM_ZqInverse(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const auto fft =
      ZqFft::ZqRealFourierTransform::Create(ZqPowerOf2(Exponent(n)), ZqFft::ZqRealFourierTransform::WithInverse);
  const ZqFft::FrequencySpectrum spectrum = fft->ForwardTransform(TestSignal(n), ZqFft::SingleSided, 1);
  AlignedArray<float> y(n);
  for (auto _ : state) {
    fft->InverseTransform(spectrum, y.Span());
    benchmark::ClobberMemory();
  }
  SetCounters(state, n);
}

void BM_FftwInverse(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const size_t bins = static_cast<size_t>(n) / 2 + 1;
  fftwf_complex* work = fftwf_alloc_complex(bins);
  float* y = fftwf_alloc_real(static_cast<size_t>(n));
  const fftwf_plan plan = fftwf_plan_dft_c2r_1d(n, work, y, FFTW_MEASURE);
  const auto fft = ZqFft::ZqRealFourierTransform::Create(ZqPowerOf2(Exponent(static_cast<size_t>(n))),
                                                         ZqFft::ZqRealFourierTransform::ForwardOnly);
  const ZqFft::FrequencySpectrum spectrum =
      fft->ForwardTransform(TestSignal(static_cast<size_t>(n)), ZqFft::SingleSided, 1);
  for (auto _ : state) {
    std::copy(spectrum.begin(), spectrum.end(), reinterpret_cast<ZqComplexFloat*>(work));
    fftwf_execute(plan);
    benchmark::ClobberMemory();
  }
  fftwf_destroy_plan(plan);
  fftwf_free(y);
  fftwf_free(work);
  SetCounters(state, static_cast<size_t>(n));
}

// The fastest repetition, the least disturbed by other load.
double Fastest(const std::vector<double>& times) { return *std::min_element(times.begin(), times.end()); }

}  // namespace

BENCHMARK(BM_ZqForward)->RangeMultiplier(2)->Range(256, 8192)->ComputeStatistics("min", Fastest);
BENCHMARK(BM_FftwForward)->RangeMultiplier(2)->Range(256, 8192)->ComputeStatistics("min", Fastest);
BENCHMARK(BM_ZqForwardOnVectors)->RangeMultiplier(2)->Range(256, 8192)->ComputeStatistics("min", Fastest);
BENCHMARK(BM_ZqInverse)->RangeMultiplier(2)->Range(256, 8192)->ComputeStatistics("min", Fastest);
BENCHMARK(BM_FftwInverse)->RangeMultiplier(2)->Range(256, 8192)->ComputeStatistics("min", Fastest);
