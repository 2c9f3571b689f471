// One pull of the listening graph: a ZqSpatialProcessingGraph set up with the limiter on and
// speech muting off (as an offline export runs it without a voice model) on a terminating node
// with two sinks, its mixer fed by four beam outputs (one left and one right source each) that
// hand out ready blocks of 1024 float samples. PullGraph pulls both terminating sinks under the
// shared side of the graph lock with a fresh frame id, as the endpoint does once per audio
// period (1024 / 44100 Hz = 23.2 ms); the figure is the graph's own share of that period,
// without beamforming. PullMixerOnly pulls the bare mixer, for the cost of fades and limiters.
#include <core/audio/AudioEndpoint.h>
#include <core/beam/StreamDataSynchronizer.h>
#include <core/graph/AudioProcessingBlock.h>
#include <core/graph/ZqProcessingNode.h>
#include <core/graph/ZqProcessingSink.h>
#include <core/graph/ZqProcessingSource.h>
#include <core/graph/mixing/StereoMixingNode.h>
#include <core/graph/signalpath/ZqSpatialProcessingGraph.h>
#include <core/stream/StreamGroupSource.h>

#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/thread/ZqReadWriteLock.h>
#include <zqf/value/ZqKeyValueList.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int kSamples = 1024;
constexpr int kBeams = 4;

std::shared_ptr<const ProcessingBlock> MakeBlock(float value) {
  std::vector<float> samples(kSamples, value);
  auto data = ZqHeapDataBlock::CreateByCopyingData(samples.data(), samples.size() * sizeof(float));
  return std::make_shared<const AudioProcessingBlock>(ZqTimestamp(0LL), StreamEvent{StreamEvent::Continuing}, data,
                                                      AudioProcessingBlock::kAudioDataTypeFloat, 44100.0, 1, kSamples);
}

// The left and right output of one beam, handing out the same blocks for every frame.
class BeamOutput : public ZqProcessingNode {
 public:
  explicit BeamOutput(float value)
      : ZqProcessingNode("Beam output",
                         {{"left", [block = MakeBlock(value)](unsigned long long) { return block; }},
                          {"right", [block = MakeBlock(-value)](unsigned long long) { return block; }}},
                         {}) {}
};

class Source : public StreamGroupSource {
 public:
  StreamGroupSourceIdentifier GetUniqueIdentifier() const override { return "bench"; }
  ZqKeyValueList GetStreamGroupSourceAttributes() const override { return {}; }
  bool IsSeekable() const override { return false; }
};

class OpenGraph : public ZqSpatialProcessingGraph {
 public:
  using ZqSpatialProcessingGraph::GetMixer;
  using ZqSpatialProcessingGraph::ZqSpatialProcessingGraph;
};

struct Rig {
  AudioEndpoint endpoint{44100.0};
  std::shared_ptr<ZqProcessingNode> terminating = std::make_shared<ZqProcessingNode>(
      "Terminating", std::vector<std::pair<std::string, ZqProcessingNode::PullFunction>>{},
      std::vector<std::pair<std::string, bool>>{{"left", false}, {"right", false}});
  std::vector<std::shared_ptr<BeamOutput>> beams;
  OpenGraph graph{"Bench graph", &endpoint, ZqSpatialProcessingGraph::MuteOnSpeechOff, true, true};

  Rig() {
    graph.SetupGraph(StreamDataSynchronizer::Create({std::make_shared<Source>()}), *terminating);
    const auto mixer = graph.GetMixer();
    for (int i = 0; i < kBeams; ++i) {
      beams.push_back(std::make_shared<BeamOutput>(0.01f * static_cast<float>(i + 1)));
      mixer->GetProcessingSink(StereoMixingNode::kLeftSink)->ConnectToSource(beams.back()->GetProcessingSource("left"));
      mixer->GetProcessingSink(StereoMixingNode::kRightSink)->ConnectToSource(beams.back()->GetProcessingSource("right"));
    }
  }
  ~Rig() {
    const auto mixer = graph.GetMixer();
    for (const auto& beam : beams) {
      mixer->GetProcessingSink(StereoMixingNode::kLeftSink)->DisconnectFromSource(beam->GetProcessingSource("left"));
      mixer->GetProcessingSink(StereoMixingNode::kRightSink)->DisconnectFromSource(beam->GetProcessingSource("right"));
    }
    graph.TerminateGraph();
  }
};

void PullGraph(benchmark::State& state) {
  Rig rig;
  unsigned long long frame = 123;
  const auto left = rig.terminating->GetProcessingSink("left");
  const auto right = rig.terminating->GetProcessingSink("right");
  for (auto _ : state) {
    ZqReadWriteLock::AutoReadLock lock(rig.endpoint.GetGraphLock());
    benchmark::DoNotOptimize(left->PullSources(frame, false));
    benchmark::DoNotOptimize(right->PullSources(frame, false));
    ++frame;
  }
  state.counters["share_of_period"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kSamples / 44100.0,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(PullGraph);

void PullMixerOnly(benchmark::State& state) {
  Rig rig;
  unsigned long long frame = 123;
  const auto mixer = rig.graph.GetMixer();
  const auto left = mixer->GetProcessingSource(StereoMixingNode::kLeftSource);
  const auto right = mixer->GetProcessingSource(StereoMixingNode::kRightSource);
  for (auto _ : state) {
    benchmark::DoNotOptimize(left->PullData(frame));
    benchmark::DoNotOptimize(right->PullData(frame));
    ++frame;
  }
}
BENCHMARK(PullMixerOnly);

}  // namespace
