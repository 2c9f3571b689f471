// FIR filtering of 64 channels with 256 taps at 48 kHz in blocks of 1024 samples, single
// thread: each vector kernel through ZqDsp::ApplyFIR (AVX2 with FMA3, AVX, SSE, portable),
// the filter objects (automatic kernel, history kept between blocks), and a plain double loop
// as the baseline. "realtime" is the audio time filtered per second of wall time for all 64
// channels together: 1.0 is exactly real time.
#include <core/dsp/filter/ZqFilter.h>
#include <core/dsp/filter/ZqFilterApplication.h>
#include <zqf/numeric/ZqCpuFeatures.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr int kChannels = 64;
constexpr int kTaps = 256;
constexpr int kOrder = kTaps - 1;
constexpr int kBlock = 1024;
constexpr double kSampleRateHz = 48000.0;

// Each channel's input with kOrder samples of history in front, the coefficients, the output.
struct Fixture {
  Fixture() : input(kChannels, std::vector<float>(kOrder + kBlock)), output(kChannels, std::vector<float>(kBlock)) {
    for (int c = 0; c < kChannels; ++c) {
      for (int i = 0; i < kOrder + kBlock; ++i) {
        input[c][i] = std::sin(0.001f * static_cast<float>((c + 1) * i));
      }
    }
    for (int k = 0; k < kTaps; ++k) {
      coefficients.push_back(0.5f / kTaps * (1.0f - std::cos(6.2831853f * static_cast<float>(k) / kTaps)));
    }
  }
  std::vector<std::vector<float>> input;
  std::vector<std::vector<float>> output;
  std::vector<float> coefficients;
};

void SetCounters(benchmark::State& state) {
  state.counters["realtime"] =
      benchmark::Counter(kBlock / kSampleRateHz, benchmark::Counter::kIsIterationInvariantRate);
}

bool ProcessorRuns(int choice) {
  const CpuFeatures cpu = GetCpuFeatures();
  switch (choice) {
    case ZqDsp::kFirKernelAvx2AndFma3:
      return cpu.avx2 && cpu.fma3;
    case ZqDsp::kFirKernelAvx:
      return cpu.avx;
    case ZqDsp::kFirKernelSse:
      return cpu.sse42;
    default:
      return true;
  }
}

void BM_ApplyFir(benchmark::State& state) {
  const int choice = static_cast<int>(state.range(0));
  if (!ProcessorRuns(choice)) {
    state.SkipWithError("the processor lacks this kernel's instruction set");
    return;
  }
  Fixture f;
  for (auto _ : state) {
    for (int c = 0; c < kChannels; ++c) {
      ZqDsp::ApplyFIR(kBlock, kOrder, f.input[c].data(), f.output[c].data(), f.coefficients.data(), choice);
    }
    benchmark::ClobberMemory();
  }
  SetCounters(state);
}
BENCHMARK(BM_ApplyFir)
    ->ArgName("kernel")
    ->Arg(ZqDsp::kFirKernelAvx2AndFma3)
    ->Arg(ZqDsp::kFirKernelAvx)
    ->Arg(ZqDsp::kFirKernelSse)
    ->Arg(ZqDsp::kFirKernelPortable);

// The filter objects: one per channel, the block copied behind the history on every call. Each
// block is refilled from the input first (a 4 KiB copy), so that repeated filtering does not
// decay into denormals.
void BM_FilterObjects(benchmark::State& state) {
  Fixture f;
  std::vector<std::unique_ptr<ZqFilter>> filters;
  std::vector<ZqVector<float>> blocks;
  for (int c = 0; c < kChannels; ++c) {
    filters.push_back(
        ZqFilter::CreateFirFilter(ZqVector<float>(f.coefficients.data(), f.coefficients.data() + kTaps), 1));
    blocks.emplace_back(f.input[c].data() + kOrder, f.input[c].data() + kOrder + kBlock);
  }
  for (auto _ : state) {
    for (int c = 0; c < kChannels; ++c) {
      std::copy(f.input[c].begin() + kOrder, f.input[c].end(), blocks[c].Begin());
      filters[c]->ApplyFilterInplace(blocks[c]);
    }
    benchmark::ClobberMemory();
  }
  SetCounters(state);
}
BENCHMARK(BM_FilterObjects);

// The baseline: the defining double sum as a plain loop.
void BM_PlainLoop(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) {
    for (int c = 0; c < kChannels; ++c) {
      const float* in = f.input[c].data();
      float* out = f.output[c].data();
      for (int i = 0; i < kBlock; ++i) {
        float sum = 0.0f;
        for (int k = 0; k < kTaps; ++k) {
          sum += f.coefficients[k] * in[kOrder + i - k];
        }
        out[i] = sum;
      }
    }
    benchmark::ClobberMemory();
  }
  SetCounters(state);
}
BENCHMARK(BM_PlainLoop);

}  // namespace
