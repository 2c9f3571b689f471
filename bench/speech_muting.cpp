// The speech muting path on blocks of 256 float samples at 44100 Hz. DetectVoiceActivity runs
// the energy-based voice activity detector (two band filter sections, noise floor, hangover) on
// one block; SumOfSquaresPlainLoop is the plain energy sum over the same block, the least any
// energy detector costs. PullMutingNode pulls one channel of a SpeechMutingNode (private copy
// through the mute effect, muted or passing); CopyPlainLoop copies the block with memcpy.
#include <core/audio/mixing/CombiningBeamBlocksTapNode.h>
#include <core/audio/speech/SpeechMutingNode.h>
#include <core/classifier/VoiceActivityDetector.h>
#include <core/graph/node/AudioProcessingBlock.h>
#include <core/graph/node/ZqProcessingNode.h>
#include <core/graph/node/ZqProcessingSink.h>
#include <core/graph/node/ZqProcessingSource.h>

#include <zqf/memory/ZqHeapDataBlock.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

namespace {

constexpr int kSamples = 256;
constexpr double kRateHz = 44100.0;

std::vector<float> Tone() {
  std::vector<float> samples(kSamples);
  for (int i = 0; i < kSamples; ++i) {
    samples[i] = static_cast<float>(0.3 * std::sin(2.0 * 3.141592653589793 * 440.0 * i / kRateHz));
  }
  return samples;
}

void DetectVoiceActivity(benchmark::State& state) {
  const std::vector<float> samples = Tone();
  VoiceActivityDetector detector(kRateHz);
  for (auto _ : state) {
    benchmark::DoNotOptimize(detector.Process(samples));
  }
  state.SetItemsProcessed(state.iterations() * kSamples);
}
BENCHMARK(DetectVoiceActivity);

void SumOfSquaresPlainLoop(benchmark::State& state) {
  const std::vector<float> samples = Tone();
  for (auto _ : state) {
    double sum = 0.0;
    for (float sample : samples) {
      sum += static_cast<double>(sample) * sample;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kSamples);
}
BENCHMARK(SumOfSquaresPlainLoop);

class OneBlock : public ZqProcessingNode {
 public:
  explicit OneBlock(std::shared_ptr<const ProcessingBlock> block)
      : ZqProcessingNode("OneBlock", {{"out", [block](unsigned long long) { return block; }}}, {}) {}
};

void PullMutingNode(benchmark::State& state) {
  const std::vector<float> samples = Tone();
  auto block = std::make_shared<const AudioProcessingBlock>(
      ZqTimestamp(0LL), StreamEvent{StreamEvent::Continuing},
      ZqHeapDataBlock::CreateByCopyingData(samples.data(), samples.size() * sizeof(float)),
      AudioProcessingBlock::kAudioDataTypeFloat, kRateHz, 1, kSamples);
  auto upstream = std::make_shared<OneBlock>(block);
  auto node = std::make_shared<SpeechMutingNode>(std::make_shared<CombiningBeamBlocksTapNode>());
  node->GetProcessingSink(SpeechMutingNode::kSinkLeft)->ConnectToSource(upstream->GetProcessingSource("out"));
  if (state.range(0) != 0) {
    node->EnableMuting();
  }
  auto source = node->GetProcessingSource(SpeechMutingNode::kSourceLeft);
  unsigned long long frame = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(source->PullData(frame++));
  }
  state.SetItemsProcessed(state.iterations() * kSamples);
}
BENCHMARK(PullMutingNode)->ArgName("muted")->Arg(0)->Arg(1);

void CopyPlainLoop(benchmark::State& state) {
  const std::vector<float> samples = Tone();
  std::vector<float> copy(kSamples);
  for (auto _ : state) {
    std::memcpy(copy.data(), samples.data(), kSamples * sizeof(float));
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kSamples);
}
BENCHMARK(CopyPlainLoop);

}  // namespace
