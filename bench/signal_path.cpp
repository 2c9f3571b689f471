// One pull of the listening graph: a ZqSpatialProcessingGraph set up with the limiter on and
// speech muting off (as an offline export runs it without a voice model) on a terminating node
// with two sinks, its mixer fed by four beam outputs (one left and one right source each) that
// hand out ready blocks of 1024 float samples. PullGraph pulls both terminating sinks under the
// shared side of the graph lock with a fresh frame id, as the endpoint does once per audio
// period (1024 / 44100 Hz = 23.2 ms); the figure is the graph's own share of that period,
// without beamforming. PullMixerOnly pulls the bare mixer, for the cost of fades and limiters.
// PullGraphWithBeams is the same pull with four real delay-and-sum listening beams of one array
// of 64 microphones (a sunflower of 30 cm radius) steered at different points: each iteration
// publishes one array block of 256 frames (5.805 ms at 44.1 kHz, the period of this figure),
// triggers the synchroniser and pulls both sinks, so beamforming, output effects, mixing,
// limiters and fades are all in; share_of_period is the pull's share of the audio period.
#include "listening/beam/ListeningBeamFixture.h"
#include "listening/beamformer/BeamRig.h"

#include <core/audio/endpoint/AudioEndpoint.h>
#include <core/audio/mixing/StereoMixingNode.h>
#include <core/graph/node/AudioProcessingBlock.h>
#include <core/graph/node/ZqProcessingNode.h>
#include <core/graph/node/ZqProcessingSink.h>
#include <core/graph/node/ZqProcessingSource.h>
#include <core/graph/spatial/SpatialControllable.h>
#include <core/graph/spatial/SpatialController.h>
#include <core/listening/beam/ZqBeam.h>
#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/signalpath/ZqSpatialProcessingGraph.h>
#include <core/stream/block/StreamGroupSource.h>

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
      mixer->GetProcessingSink(StereoMixingNode::kRightSink)
          ->ConnectToSource(beams.back()->GetProcessingSource("right"));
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
  state.counters["share_of_period"] = benchmark::Counter(static_cast<double>(state.iterations()) * kSamples / 44100.0,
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

constexpr int kArrayMicrophones = 64;
constexpr int kArrayFrames = 256;
constexpr int kDistinctBlocks = 8;

// Four delay-and-sum beams of one array in a graph with the limiter on, fed from a handful of
// precomputed periods of a point source.
struct BeamRigBench {
  HardwareTestPlatform platform{"x86_64"};
  ZqScopedPlatformOverride platformOverride{platform};
  BeamRig rig{SunflowerPositions(kArrayMicrophones, 0.3f), kArrayFrames};
  std::shared_ptr<ZqProcessingNode> terminating = std::make_shared<ZqProcessingNode>(
      "Terminating", std::vector<std::pair<std::string, ZqProcessingNode::PullFunction>>{},
      std::vector<std::pair<std::string, bool>>{{"left", false}, {"right", false}});
  ZqSpatialProcessingGraph graph{"Bench graph", &rig.endpoint, ZqSpatialProcessingGraph::MuteOnSpeechOff, true, true};
  std::vector<std::vector<int16_t>> periods;

  BeamRigBench() {
    const PointSourceSignal signal{{0.2f, 0.1f, 1.5f}, rig.microphones, 343.0};
    for (int i = 0; i < kDistinctBlocks; ++i) {
      periods.push_back(Interleaved(kArrayMicrophones, kArrayFrames, i * kArrayFrames, signal));
    }
    graph.SetupGraph(rig.synchronizer, *terminating);
    const ZqPoint3<float> points[kBeams] = {
        {0.0f, 0.0f, 1.5f}, {0.2f, 0.1f, 1.5f}, {-0.4f, 0.2f, 2.0f}, {0.5f, -0.5f, 3.0f}};
    for (int i = 0; i < kBeams; ++i) {
      auto beam = graph.CreateNewBeam("beam" + std::to_string(i), "rig", BeamformingComplexity::Full, ZqBeam::DAS, 1,
                                      rig.Configuration(), {});
      for (const auto& controllable : beam->GetSpatialController()->GetSpatialControllables()) {
        controllable->SetFocalPoint(points[i]);
      }
    }
  }
  ~BeamRigBench() { graph.TerminateGraph(); }

  void Publish(long long block) {
    const long long timestamp = static_cast<long long>(block * kArrayFrames * 1e9 / kBeamRigRate);
    rig.stream->PublishBlock(MakeArrayBlock(rig.decoder, rig.array, periods[block % kDistinctBlocks],
                                            rig.stream->GetStreamIdentifier(), timestamp));
    rig.synchronizer->TriggerTimerange(AnyRange(), BeamformerBuffer::Sequential);
  }
};

void PullGraphWithBeams(benchmark::State& state) {
  BeamRigBench bench;
  unsigned long long frame = 123;
  long long block = 0;
  const auto left = bench.terminating->GetProcessingSink("left");
  const auto right = bench.terminating->GetProcessingSink("right");
  for (; block < 4; ++block, ++frame) {  // the buffer's window of three periods fills first
    bench.Publish(block);
    ZqReadWriteLock::AutoReadLock lock(bench.rig.endpoint.GetGraphLock());
    left->PullSources(frame, false);
    right->PullSources(frame, false);
  }
  {
    // The beams must deliver sound, or the figure would measure an idle graph.
    bench.Publish(block++);
    ZqReadWriteLock::AutoReadLock lock(bench.rig.endpoint.GetGraphLock());
    const auto pulled = left->PullSources(frame++, false);
    right->PullSources(frame - 1, false);
    if (pulled.empty() || BlocksRms({pulled.front().second}) <= 0.0) {
      state.SkipWithError("the beams deliver no sound");
      return;
    }
    state.counters["output_samples"] = static_cast<double>(pulled.front().second->GetData()->Size() / sizeof(float));
  }
  for (auto _ : state) {
    bench.Publish(block++);
    ZqReadWriteLock::AutoReadLock lock(bench.rig.endpoint.GetGraphLock());
    benchmark::DoNotOptimize(left->PullSources(frame, false));
    benchmark::DoNotOptimize(right->PullSources(frame, false));
    ++frame;
  }
  state.counters["share_of_period"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kArrayFrames / kBeamRigRate,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(PullGraphWithBeams)->Unit(benchmark::kMicrosecond);

}  // namespace
