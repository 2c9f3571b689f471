// The per-block delay-weight-and-sum of a delay-and-sum beam over 64 channels next to the same
// sum as a plain loop (items_per_second is output samples per second); index delays of a
// 1024-microphone group for one focus point (items are microphones); the DFT at one bin of a
// block of 4096 samples next to a plain loop over the samples with std::polar (items are
// blocks).
#include <core/dsp/kernels/ZqDftCoefficients.h>
#include <core/dsp/kernels/ZqDsp.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <map>
#include <vector>

namespace {

// Times library kernels against hand-written loops on the same synthetic input, and index delay
// calculation on its own. The two beam benchmarks each build an identical BeamData, and the two
// DFT benchmarks fill their blocks from the same sine, so their rates can be compared directly.
// Inputs are prepared before the timed loops.
constexpr int kChannels = 64;
constexpr int kStride = 2048;
constexpr int kBlock = 256;

// Input holds one row of kStride samples per channel. A delay is at most 199, so a block reads no
// further than sample 199 + 255 = 454 of its row and never enters the next channel's; keep this
// true when changing the sizes.
struct BeamData {
  BeamData() : input(static_cast<size_t>(kChannels) * kStride), delays(kChannels), output(kBlock) {
    for (size_t i = 0; i < input.size(); ++i) {
      input[i] = static_cast<float>(i % 101) * 0.01f - 0.5f;
    }
    for (int k = 0; k < kChannels; ++k) {
      // Scatters the delays over the channels: channel 5 gets 185, channel 6 gets 222 % 200 = 22.
      delays[k] = (k * 37) % 200;
      // The 64 equal weights add up to 1, so the output is the mean of the delayed channels.
      weights[k] = 1.0f / kChannels;
    }
  }
  std::vector<float> input;
  std::vector<int> delays;
  std::map<int, float> weights;
  std::vector<float> output;
};

void BM_DelayWeightAndSum(benchmark::State& state) {
  BeamData data;
  for (auto _ : state) {
    std::fill(data.output.begin(), data.output.end(), 0.0f);
    ZqDsp::DelayWeightAndSum(data.input.data(), data.weights, data.delays, data.output.data(), kBlock, kStride);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBlock);
}
BENCHMARK(BM_DelayWeightAndSum);

void BM_PlainDelayAndSumLoop(benchmark::State& state) {
  BeamData data;
  for (auto _ : state) {
    // The loop below adds to the output, so without this the sums would grow from one iteration to
    // the next.
    std::fill(data.output.begin(), data.output.end(), 0.0f);
    for (const auto& [channel, weight] : data.weights) {
      // The map's key picks both row and delay: channel 2 has delay 74 and starts at 2 * 2048 + 74
      // = 4170.
      const float* x = data.input.data() + channel * kStride + data.delays[channel];
      for (int j = 0; j < kBlock; ++j) {
        data.output[j] += weight * x[j];
      }
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBlock);
}
BENCHMARK(BM_PlainDelayAndSumLoop);

void BM_IndexDelays(benchmark::State& state) {
  std::vector<ArrayDescription::MicrophoneElement> elements(1024);
  for (size_t i = 0; i < elements.size(); ++i) {
    // A 32 by 32 grid in the plane z = 0 with a pitch of 0.03, from -0.5 to 0.43 on both axes. The
    // integer division gives the row: element 33 is column 1, row 1, at (-0.47, -0.47).
    elements[i].position =
        ZqPoint3<float>(static_cast<float>(i % 32) * 0.03f - 0.5f, static_cast<float>(i / 32) * 0.03f - 0.5f, 0.0f);
    elements[i].index = static_cast<int64_t>(i);
  }
  const ZqAffineTransform<float> placement(ZqAffineTransform<float>::Prepend);
  for (auto _ : state) {
    auto delays = ZqDsp::CalculateIndexDelays(elements, 44100.0f, 44100.0f, {0.3f, -0.2f, 2.0f}, placement, 343.0f, 4);
    benchmark::DoNotOptimize(delays.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(elements.size()));
}
BENCHMARK(BM_IndexDelays);

// The transform is twice as long as the block, so the block counts as if followed by 4096 zeros,
// which add nothing to the sum.
constexpr int kDftLength = 8192;
constexpr int kDftSamples = 4096;
constexpr int kBin = 371;

void BM_DftAtOneBin(benchmark::State& state) {
  const ZqDsp::DftCoefficients coefficients(ZqVector<int>{kBin}, kDftLength, kDftLength - kDftSamples);
  ZqMatrix<float> block(kDftSamples, 1);
  for (int j = 0; j < kDftSamples; ++j) {
    block.At(j, 0) = std::sin(0.01f * static_cast<float>(j));
  }
  for (auto _ : state) {
    auto value = ZqDsp::CalculateDft<float>(coefficients, block);
    benchmark::DoNotOptimize(value.Data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_DftAtOneBin);

void BM_PlainDftLoopAtOneBin(benchmark::State& state) {
  std::vector<float> block(kDftSamples);
  for (int j = 0; j < kDftSamples; ++j) {
    block[j] = std::sin(0.01f * static_cast<float>(j));
  }
  for (auto _ : state) {
    std::complex<float> sum(0.0f, 0.0f);
    for (int j = 0; j < kDftSamples; ++j) {
      // Evaluated from left to right, so every product is already a float and kBin * j is never
      // formed as an integer. The phase advances by 371 / 8192 of a turn per sample; at j = 2048
      // it has made 92.75 turns.
      sum += block[j] * std::polar(1.0f, -2.0f * static_cast<float>(M_PI) * kBin * j / kDftLength);
    }
    benchmark::DoNotOptimize(sum);
  }
  // One item per iteration, as in the kernel's benchmark, because each yields one bin of one
  // block.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_PlainDftLoopAtOneBin);

}  // namespace
