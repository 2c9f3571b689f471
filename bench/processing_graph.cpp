// One pull through a small processing graph: a generator node feeding four pass-through nodes
// whose outputs a summing node adds (256 float samples per frame), pulled from a terminating
// sink with a fresh frame id per iteration, sequentially and with the summing node's inputs
// pulled in parallel on the "Processing" pool. Beside it the same arithmetic as a plain loop,
// so the figure shows what the graph's bookkeeping (locks, frame cache, shared blocks) costs.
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

constexpr int kSamples = 256;
constexpr int kBranches = 4;

std::shared_ptr<const ProcessingBlock> MakeBlock(unsigned long long frame, const std::vector<float>& samples) {
  auto data = ZqHeapDataBlock::CreateByCopyingData(samples.data(), samples.size() * sizeof(float));
  return std::make_shared<const AudioProcessingBlock>(ZqTimestamp(static_cast<long long>(frame)), StreamEvent{}, data,
                                                      AudioProcessingBlock::kAudioDataTypeFloat, 48000.0, 1, kSamples);
}

class Generator : public ZqProcessingNode {
 public:
  Generator()
      : ZqProcessingNode("Generator",
                         {{"out", [this](unsigned long long frame) { return MakeBlock(frame, mSamples); }}}, {}) {}

 private:
  std::vector<float> mSamples = std::vector<float>(kSamples, 0.25f);
};

class PassThrough : public ZqProcessingNode {
 public:
  PassThrough()
      : ZqProcessingNode("PassThrough",
                         {{"out",
                           [this](unsigned long long frame) {
                             auto pulled = GetProcessingSink("in")->PullSources(frame, false);
                             return pulled.empty() ? nullptr : pulled.front().second;
                           }}},
                         {{"in", false}}) {}
};

class Summing : public ZqProcessingNode {
 public:
  explicit Summing(bool parallel)
      : ZqProcessingNode("Sum", {{"out", [this](unsigned long long frame) { return Pull(frame); }}}, {{"in", true}}),
        mParallel(parallel) {}

 private:
  std::shared_ptr<const ProcessingBlock> Pull(unsigned long long frame) {
    auto pulled = GetProcessingSink("in")->PullSources(frame, mParallel);
    std::vector<float> sum(kSamples, 0.0f);
    for (const auto& entry : pulled) {
      const float* in = static_cast<const float*>(entry.second->GetData()->Data());
      for (int i = 0; i < kSamples; ++i) {
        sum[i] += in[i];
      }
    }
    return MakeBlock(frame, sum);
  }
  const bool mParallel;
};

void BM_PullSmallGraph(benchmark::State& state) {
  const bool parallel = state.range(0) != 0;
  Generator generator;
  std::vector<std::unique_ptr<PassThrough>> branches;
  Summing sum(parallel);
  for (int i = 0; i < kBranches; ++i) {
    branches.push_back(std::make_unique<PassThrough>());
    branches.back()->GetProcessingSink("in")->ConnectToSource(generator.GetProcessingSource("out"));
    sum.GetProcessingSink("in")->ConnectToSource(branches.back()->GetProcessingSource("out"));
  }
  ZqProcessingNode end("End", {}, {{"in", false}});
  auto sink = end.GetProcessingSink("in");
  sink->ConnectToSource(sum.GetProcessingSource("out"));
  unsigned long long frame = 123;
  for (auto _ : state) {
    auto pulled = sink->PullSources(frame++, false);
    benchmark::DoNotOptimize(pulled.front().second->GetData()->Data());
  }
  state.SetLabel(parallel ? "summing inputs pulled in parallel" : "sequential");
}
BENCHMARK(BM_PullSmallGraph)->Arg(0)->Arg(1);

// The same blocks and sums without the graph.
void BM_PlainLoop(benchmark::State& state) {
  const std::vector<float> samples(kSamples, 0.25f);
  unsigned long long frame = 123;
  for (auto _ : state) {
    auto source = MakeBlock(frame, samples);
    std::vector<float> sum(kSamples, 0.0f);
    for (int branch = 0; branch < kBranches; ++branch) {
      const float* in = static_cast<const float*>(source->GetData()->Data());
      for (int i = 0; i < kSamples; ++i) {
        sum[i] += in[i];
      }
    }
    auto result = MakeBlock(frame++, sum);
    benchmark::DoNotOptimize(result->GetData()->Data());
  }
}
BENCHMARK(BM_PlainLoop);

}  // namespace
