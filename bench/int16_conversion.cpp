// The int16-to-float transposing conversion of array audio: 256 channels of 1024 interleaved
// frames into one float row per channel, zero-pad factor 1 and 2, through the plain member, the
// dispatcher (4-frame vector passes) and its parallel form on the processing pool, beside a plain
// memcpy of the same int16 bytes and the single-stream conversions of the same number of samples.
// Throughput is given as bytes of int16 read per second.
#include <core/dsp/kernels/ZqInt16CopyKernels.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr uint64_t kChannels = 256;
constexpr uint64_t kFrames = 1024;

struct Data {
  explicit Data(int64_t factor) : source(kChannels * kFrames), destination(kChannels * kFrames * uint64_t(factor)) {
    for (size_t i = 0; i < source.size(); ++i) {
      source[i] = static_cast<int16_t>(int(i * 7919) % 65536 - 32768);
    }
  }
  std::vector<int16_t> source;
  std::vector<float> destination;
};

void SetBytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(kChannels * kFrames * sizeof(int16_t)));
}

void BM_Memcpy(benchmark::State& state) {
  Data data(1);
  std::vector<int16_t> copy(data.source.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), data.source.data(), data.source.size() * sizeof(int16_t));
    benchmark::ClobberMemory();
  }
  SetBytes(state);
}

void BM_TransposedPlain(benchmark::State& state) {
  const int64_t factor = state.range(0);
  Data data(factor);
  for (auto _ : state) {
    ZqInt16CopyKernels::CopyIntSamplesTransposed(data.destination.data(), int64_t(kFrames) * factor, data.source.data(),
                                                 0.000030517578125f, kFrames, kChannels, factor);
    benchmark::ClobberMemory();
  }
  SetBytes(state);
}

void BM_TransposedDispatcher(benchmark::State& state) {
  const int64_t factor = state.range(0);
  const bool parallel = state.range(1) != 0;
  Data data(factor);
  for (auto _ : state) {
    ZqInt16CopyKernels::CopyAndConvertIntSamplesTransposed(data.destination.data(), int64_t(kFrames) * factor,
                                                           data.source.data(), 0.000030517578125f, kFrames, kChannels,
                                                           factor, parallel);
    benchmark::ClobberMemory();
  }
  SetBytes(state);
}

template <void (*Kernel)(float*, int64_t, const int16_t*, float, uint64_t)>
void BM_SingleStream(benchmark::State& state) {
  Data data(1);
  for (auto _ : state) {
    Kernel(data.destination.data(), 1, data.source.data(), 0.000030517578125f, kChannels * kFrames);
    benchmark::ClobberMemory();
  }
  SetBytes(state);
}

BENCHMARK(BM_Memcpy);
BENCHMARK(BM_TransposedPlain)->ArgName("factor")->Arg(1)->Arg(2);
BENCHMARK(BM_TransposedDispatcher)->ArgNames({"factor", "parallel"})->ArgsProduct({{1, 2}, {0, 1}})->UseRealTime();
BENCHMARK(BM_SingleStream<ZqInt16CopyKernels::CopyIntSamples>);
BENCHMARK(BM_SingleStream<ZqInt16CopyKernels::CopyIntSamplesUnrolled>);
BENCHMARK(BM_SingleStream<ZqInt16CopyKernels::CopyIntSamplesSSE>);

}  // namespace
