// The stereo mixer and the quick fade on blocks of 1024 float samples. MixStereo pulls both sides
// of a StereoMixingNode fed by eight sources per side (fresh frame id per iteration, no effects);
// MixPlainLoop adds the same sixteen blocks into two buffers with a plain loop, so the figure
// shows what the node's bookkeeping costs. MixFadingIn keeps one source per side fading in.
// QuickFadeIn copies and fades one block of a start event (one power of ten per sample).
#include <core/audio/mixing/QuickFadeNode.h>
#include <core/audio/mixing/StereoMixingNode.h>
#include <core/graph/node/AudioProcessingBlock.h>
#include <core/graph/node/ZqProcessingNode.h>
#include <core/graph/node/ZqProcessingSink.h>
#include <core/graph/node/ZqProcessingSource.h>

#include <zqf/memory/ZqHeapDataBlock.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kSamples = 1024;
constexpr int kSourcesPerSide = 8;

std::shared_ptr<const ProcessingBlock> MakeBlock(int32_t event) {
  std::vector<float> samples(kSamples, 0.125f);
  auto data = ZqHeapDataBlock::CreateByCopyingData(samples.data(), samples.size() * sizeof(float));
  return std::make_shared<const AudioProcessingBlock>(ZqTimestamp(0LL), StreamEvent{event}, data,
                                                      AudioProcessingBlock::kAudioDataTypeFloat, 48000.0, 1, kSamples);
}

std::string SourceName(int index) {
  std::string name = std::to_string(index);
  name.insert(name.begin(), 's');
  return name;
}

// Sources "s0"... each handing out the same block for every frame.
class Sources : public ZqProcessingNode {
 public:
  explicit Sources(int count, std::shared_ptr<const ProcessingBlock> block)
      : ZqProcessingNode("Sources", Make(count, std::move(block)), {}) {}

 private:
  static std::vector<std::pair<std::string, PullFunction>> Make(int count,
                                                                std::shared_ptr<const ProcessingBlock> block) {
    std::vector<std::pair<std::string, PullFunction>> sources;
    for (int i = 0; i < count; ++i) {
      sources.emplace_back(SourceName(i), [block](unsigned long long) { return block; });
    }
    return sources;
  }
};

void RunStereo(benchmark::State& state, bool fading) {
  Sources sources(2 * kSourcesPerSide, MakeBlock(StreamEvent::Continuing));
  StereoMixingNode mixer(false, true);
  mixer.PullDataLeft(1);
  for (int i = 0; i < 2 * kSourcesPerSide; ++i) {
    const char* sink = i < kSourcesPerSide ? StereoMixingNode::kLeftSink : StereoMixingNode::kRightSink;
    mixer.GetProcessingSink(sink)->ConnectToSource(sources.GetProcessingSource(SourceName(i)));
  }
  auto left = mixer.GetProcessingSource(StereoMixingNode::kLeftSource);
  auto right = mixer.GetProcessingSource(StereoMixingNode::kRightSource);
  unsigned long long frame = 2;
  for (auto _ : state) {
    if (fading) {
      state.PauseTiming();
      mixer.FadeInSource("s0");
      mixer.FadeInSource(SourceName(kSourcesPerSide));
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(left->PullData(frame));
    benchmark::DoNotOptimize(right->PullData(frame));
    ++frame;
  }
  state.SetItemsProcessed(state.iterations() * 2 * kSourcesPerSide * kSamples);
}

void MixStereo(benchmark::State& state) { RunStereo(state, false); }
void MixFadingIn(benchmark::State& state) { RunStereo(state, true); }

void MixPlainLoop(benchmark::State& state) {
  const auto block = MakeBlock(StreamEvent::Continuing);
  const float* in = static_cast<const float*>(block->GetData()->Data());
  for (auto _ : state) {
    std::vector<float> left(kSamples, 0.0f);
    std::vector<float> right(kSamples, 0.0f);
    for (int source = 0; source < kSourcesPerSide; ++source) {
      for (int i = 0; i < kSamples; ++i) {
        left[static_cast<size_t>(i)] += in[i];
        right[static_cast<size_t>(i)] += in[i];
      }
    }
    benchmark::DoNotOptimize(left.data());
    benchmark::DoNotOptimize(right.data());
  }
  state.SetItemsProcessed(state.iterations() * 2 * kSourcesPerSide * kSamples);
}

void QuickFadeIn(benchmark::State& state) {
  Sources sources(1, MakeBlock(StreamEvent::PlaybackStarted));
  unsigned long long frame = 1;
  for (auto _ : state) {
    state.PauseTiming();
    QuickFadeNode node("");
    node.GetProcessingSink(QuickFadeNode::kSink)->ConnectToSource(sources.GetProcessingSource("s0"));
    state.ResumeTiming();
    benchmark::DoNotOptimize(node.PullData(frame++));
  }
  state.SetItemsProcessed(state.iterations() * kSamples);
}

}  // namespace

BENCHMARK(MixStereo);
BENCHMARK(MixFadingIn);
BENCHMARK(MixPlainLoop);
BENCHMARK(QuickFadeIn);
