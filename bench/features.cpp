// The feature pre-processing of the classifiers and the sample framer:
// - the Spectrum step on 1024-sample blocks (Hann window, FFT length 1024, decibels) beside the
//   same work written plainly on FFTW: the window in double, fftwf r2c (FFTW_MEASURE), the power
//   of each bin and 10 log10 of it above the same floor (goal: the step at most 1.3x);
// - sample framing with synchronous delivery, 256-sample blocks into 4096-sample frames that
//   overlap by 2048, beside a plain memcpy of the same samples into a buffer (goal: at most 2x);
//   the counter "allocations" counts the operator new calls of the framing loop (goal: 0, the
//   buffers are made at construction);
// - a typical classifier chain (Resample 48 kHz to 16 kHz, Spectrum 512 with dB, Accumulate to
//   [96, 257] with overlap 48, StandardScaler) fed 32 ms blocks: "realTime" is the multiple of
//   real time it runs at on one core.
// On a busy machine run with --benchmark_repetitions=N and compare the "min" rows.
#include <core/features/Pipeline.h>
#include <core/features/SampleDataProcessor.h>
#include <core/features/Spectrum.h>

#include <zqf/value/ZqValueList.h>

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include "load_average.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <new>
#include <numbers>
#include <vector>

namespace {

// operator new calls made while counting is on.
std::atomic<bool> gCounting{false};
std::atomic<long long> gAllocations{0};

std::vector<float> Noise(size_t count) {
  std::vector<float> samples(count);
  unsigned state = 12345;
  for (float& s : samples) {
    state = state * 1664525u + 1013904223u;
    s = static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
  }
  return samples;
}

constexpr size_t kSpectrumLength = 1024;

void BM_SpectrumStep(benchmark::State& state) {
  ZqPreProcessing::Spectrum step({kSpectrumLength}, ZqTimeInterval(21'333'333), kSpectrumLength, true,
                                 ZqPreProcessing::Spectrum::None, 1.0f, ZqWeightings::Hann, 1e-5f, false);
  float sink = 0.0f;
  auto connection = ZqScopedConnection::Create(
      step.GetDataReadySignal().connect([&](const ZqNDArray<float, 1>& out, ZqTimestamp) { sink += out.Data()[3]; }));
  const std::vector<float> samples = Noise(kSpectrumLength);
  const ZqNDArray<float, 1> block({kSpectrumLength}, samples.data());
  for (auto _ : state) {
    step.AddData(block, ZqTimestamp(1LL));
  }
  benchmark::DoNotOptimize(sink);
  ReportLoadAverage(state);
}
BENCHMARK(BM_SpectrumStep);

void BM_SpectrumPlainFftw(benchmark::State& state) {
  const size_t n = kSpectrumLength;
  float* input = static_cast<float*>(fftwf_malloc(sizeof(float) * n));
  auto* bins = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * (n / 2 + 1)));
  const fftwf_plan plan = fftwf_plan_dft_r2c_1d(static_cast<int>(n), input, bins, FFTW_MEASURE);
  std::vector<double> window(n);
  for (size_t i = 0; i < n; ++i) window[i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / (n - 1));
  const std::vector<float> samples = Noise(n);
  std::vector<float> power(n / 2 + 1);
  const float floor = 1e-10f;
  float sink = 0.0f;
  for (auto _ : state) {
    for (size_t i = 0; i < n; ++i) input[i] = static_cast<float>(samples[i] * window[i]);
    fftwf_execute(plan);
    for (size_t k = 0; k <= n / 2; ++k) {
      const float p = bins[k][0] * bins[k][0] + bins[k][1] * bins[k][1];
      power[k] = 10.0f * std::log10(std::max(p, floor));
    }
    sink += power[3];
  }
  benchmark::DoNotOptimize(sink);
  fftwf_destroy_plan(plan);
  fftwf_free(bins);
  fftwf_free(input);
  ReportLoadAverage(state);
}
BENCHMARK(BM_SpectrumPlainFftw);

constexpr size_t kBlock = 256;
constexpr size_t kFrame = 4096;
constexpr size_t kOverlap = 2048;
// 64 blocks: 16 frames of 4096 that start every 2048 samples, minus the first.
constexpr size_t kBlocksPerRound = 64;

void BM_FramingSynchronous(benchmark::State& state) {
  const std::vector<float> samples = Noise(kBlock * kBlocksPerRound);
  float sink = 0.0f;
  SampleDataProcessor<float, false> framer(
      kFrame, kOverlap, [&](std::span<float> frame, ZqTimeRange) { sink += frame[7]; },
      SampleDataProcessorOptions::None, false, SampleDataProcessorOptions::Ignore);
  long long allocations = 0;
  for (auto _ : state) {
    gAllocations = 0;
    gCounting = true;
    for (size_t b = 0; b < kBlocksPerRound; ++b) {
      const long long start = static_cast<long long>(b * kBlock) * 20833;
      framer.AddData(samples.data() + b * kBlock, kBlock,
                     ZqTimeRange(ZqTimestamp(start), ZqTimestamp(start + 256 * 20833)), false);
    }
    gCounting = false;
    allocations += gAllocations.load();
  }
  benchmark::DoNotOptimize(sink);
  state.counters["allocations"] = static_cast<double>(allocations);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBlock * kBlocksPerRound));
  ReportLoadAverage(state);
}
BENCHMARK(BM_FramingSynchronous);

void BM_FramingPlainMemcpy(benchmark::State& state) {
  const std::vector<float> samples = Noise(kBlock * kBlocksPerRound);
  std::vector<float> buffer(kFrame);
  size_t fill = 0;
  float sink = 0.0f;
  for (auto _ : state) {
    for (size_t b = 0; b < kBlocksPerRound; ++b) {
      std::memcpy(buffer.data() + fill, samples.data() + b * kBlock, kBlock * sizeof(float));
      fill += kBlock;
      if (fill == kFrame) {
        sink += buffer[7];
        fill = 0;
      }
    }
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(sink);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBlock * kBlocksPerRound));
  ReportLoadAverage(state);
}
BENCHMARK(BM_FramingPlainMemcpy);

ZqValue Shape(std::initializer_list<int> lengths) {
  ZqValueList list;
  for (int length : lengths) list.Add(ZqValue(length));
  return ZqValue(list);
}

void BM_ClassifierChain(benchmark::State& state) {
  using A1 = ZqNDArray<float, 1>;
  using A2 = ZqNDArray<float, 2>;
  const std::vector<ZqPreProcessing::Config> configs = {
      {"Resample", ZqKeyValueList({{"inputSampleRate", ZqValue(48000)},
                                   {"outputSampleRate", ZqValue(16000)},
                                   {"type", ZqValue("SincFastest")}})},
      {"Spectrum", ZqKeyValueList({{"fftLength", ZqValue(512)}, {"powerToDb", ZqValue(true)}})},
      {"Accumulate", ZqKeyValueList({{"outputShape", Shape({96, 257})}, {"overlap", ZqValue(48)}})},
      {"StandardScaler", ZqKeyValueList({{"mean", ZqValue(-40)}, {"std", ZqValue(20)}})},
  };
  constexpr size_t kBlockSize = 1536;  // 32 ms at 48 kHz
  ZqPreProcessing::Pipeline<A1, A2> chain({kBlockSize}, ZqTimeInterval(32'000'000), configs);
  long long outputs = 0;
  auto connection =
      ZqScopedConnection::Create(chain.GetDataReadySignal().connect([&](const A2&, ZqTimestamp) { ++outputs; }));
  const std::vector<float> samples = Noise(kBlockSize);
  const A1 block({kBlockSize}, samples.data());
  long long blocks = 0;
  for (auto _ : state) {
    chain.AddData(block, ZqTimestamp(1'000'000LL * (blocks + 1)));
    ++blocks;
  }
  benchmark::DoNotOptimize(outputs);
  state.counters["realTime"] = benchmark::Counter(static_cast<double>(blocks) * 0.032, benchmark::Counter::kIsRate);
  ReportLoadAverage(state);
}
BENCHMARK(BM_ClassifierChain);

}  // namespace

void* operator new(std::size_t size) {
  if (gCounting.load(std::memory_order_relaxed)) gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// The replaced new allocates with malloc, so the replaced delete frees with free.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop
