// The audio output's costs, each against the budget of its real-time period.
//
// FourBeamPull: one pull of four delay-and-sum listening beams of a 64-microphone array (a
// sunflower of 30 cm radius, the size of the demo array) through their output chains
// (equaliser, gain, phase and time stretch) and the stereo mix with its limiters and fades, as
// the audio engine pulls once per 256-sample block at 44.1 kHz (5.805 ms). Each iteration
// publishes one array block, triggers the synchroniser and pulls both sinks under the shared
// graph lock; mean_share and p999_share are the mean pull and its 99.9th percentile as shares of
// the period (the goals: at most 0.15 and 0.40).
//
// NoiseSuppressionPull: one 256-sample block of a beam's noisy audio through the noise
// suppression effect switched on (high-pass, framing, one model run every 133 blocks, mixing),
// averaged over whole model periods; WebRtcSuppressorAlone: the model alone (resampling to 16
// kHz, WebRTC's suppressor, both passes) on the same windows, per 133 blocks.
#include "listening/beam/ListeningBeamFixture.h"
#include "listening/beamformer/BeamRig.h"

#include <core/audio/effects/NoiseSuppressionEffect.h>
#include <core/audio/endpoint/AudioEndpoint.h>
#include <core/audio/model/CoreMLModelLoader.h>
#include <core/graph/node/AudioProcessingBlock.h>
#include <core/graph/node/ZqProcessingNode.h>
#include <core/graph/node/ZqProcessingSink.h>
#include <core/graph/spatial/SpatialControllable.h>
#include <core/graph/spatial/SpatialController.h>
#include <core/listening/beam/ZqBeam.h>
#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/signalpath/ZqSpatialProcessingGraph.h>

#include "support/ZqNoiseSuppressionModelResources.h"
#include "support/ZqScopedXdgFolders.h"

#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/thread/ZqReadWriteLock.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kBeams = 4;
constexpr int kArrayMicrophones = 64;
constexpr int kArrayFrames = 256;
constexpr int kDistinctBlocks = 8;
constexpr double kPeriodSeconds = kArrayFrames / 44100.0;

struct FourBeams {
  HardwareTestPlatform platform{"x86_64"};
  ZqScopedPlatformOverride platformOverride{platform};
  BeamRig rig{SunflowerPositions(kArrayMicrophones, 0.3f), kArrayFrames};
  std::shared_ptr<ZqProcessingNode> terminating = std::make_shared<ZqProcessingNode>(
      "Terminating", std::vector<std::pair<std::string, ZqProcessingNode::PullFunction>>{},
      std::vector<std::pair<std::string, bool>>{{"left", false}, {"right", false}});
  ZqSpatialProcessingGraph graph{"Bench graph", &rig.endpoint, ZqSpatialProcessingGraph::MuteOnSpeechOff, true, true};
  std::vector<std::vector<int16_t>> periods;

  FourBeams() {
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
  ~FourBeams() { graph.TerminateGraph(); }

  void Publish(long long block) {
    const long long timestamp = static_cast<long long>(block * kArrayFrames * 1e9 / kBeamRigRate);
    rig.stream->PublishBlock(MakeArrayBlock(rig.decoder, rig.array, periods[block % kDistinctBlocks],
                                            rig.stream->GetStreamIdentifier(), timestamp));
    rig.synchronizer->TriggerTimerange(AnyRange(), BeamformerBuffer::Sequential);
  }
};

void FourBeamPull(benchmark::State& state) {
  FourBeams bench;
  unsigned long long frame = 123;
  long long block = 0;
  const auto left = bench.terminating->GetProcessingSink("left");
  const auto right = bench.terminating->GetProcessingSink("right");
  for (; block < 5; ++block, ++frame) {  // the buffer's window fills first
    bench.Publish(block);
    ZqReadWriteLock::AutoReadLock lock(bench.rig.endpoint.GetGraphLock());
    left->PullSources(frame, false);
    right->PullSources(frame, false);
  }
  std::vector<double> seconds;
  for (auto _ : state) {
    bench.Publish(block++);
    const auto before = std::chrono::steady_clock::now();
    {
      ZqReadWriteLock::AutoReadLock lock(bench.rig.endpoint.GetGraphLock());
      benchmark::DoNotOptimize(left->PullSources(frame, false));
      benchmark::DoNotOptimize(right->PullSources(frame, false));
    }
    seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count());
    ++frame;
  }
  std::sort(seconds.begin(), seconds.end());
  double sum = 0.0;
  for (const double s : seconds) sum += s;
  state.counters["mean_share"] = sum / static_cast<double>(seconds.size()) / kPeriodSeconds;
  state.counters["p999_share"] = seconds[std::min(seconds.size() - 1, seconds.size() * 999 / 1000)] / kPeriodSeconds;
}
BENCHMARK(FourBeamPull)->Unit(benchmark::kMicrosecond)->Iterations(20000);

// A beam's audio: a tone in white noise, 133 blocks (one model period) at a time.
std::vector<float> NoisyTone(size_t samples) {
  std::mt19937 random(3);
  std::normal_distribution<float> noise(0.0f, 0.01f);
  std::vector<float> audio(samples);
  for (size_t i = 0; i < samples; ++i) {
    audio[i] = 0.2f * static_cast<float>(std::sin(0.0627 * static_cast<double>(i))) + noise(random);
  }
  return audio;
}

constexpr size_t kModelPeriodBlocks = 133;

void NoiseSuppressionPull(benchmark::State& state) {
  ZqScopedXdgFolders folders;
  if (!ZqNoiseSuppressionModelResources::WriteStore()) {
    state.SkipWithError(ZqNoiseSuppressionModelResources::kToolMissing);
    return;
  }
  AudioEndpoint endpoint;
  NoiseSuppressionEffect effect(44100.0, endpoint);
  effect.SetConfig({true, 0.87f, true, 100.0f});
  const std::vector<float> audio = NoisyTone(kModelPeriodBlocks * 256);
  size_t block = 0;
  // Past the 176 blocks before the first window.
  for (; block < 180; ++block) {
    auto data = ZqHeapDataBlock::CreateByCopyingData(audio.data() + (block % kModelPeriodBlocks) * 256, 1024);
    effect.ProcessAudioData(std::make_shared<AudioProcessingBlock>(
        ZqTimestamp(0LL), StreamEvent{}, data, AudioProcessingBlock::kAudioDataTypeFloat, 44100.0, 1, 256LL));
  }
  for (auto _ : state) {
    for (size_t i = 0; i < kModelPeriodBlocks; ++i, ++block) {
      auto data = ZqHeapDataBlock::CreateByCopyingData(audio.data() + (block % kModelPeriodBlocks) * 256, 1024);
      benchmark::DoNotOptimize(effect.ProcessAudioData(std::make_shared<AudioProcessingBlock>(
          ZqTimestamp(0LL), StreamEvent{}, data, AudioProcessingBlock::kAudioDataTypeFloat, 44100.0, 1, 256LL)));
    }
  }
  state.counters["per_block_share"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kModelPeriodBlocks * kPeriodSeconds,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(NoiseSuppressionPull)->Unit(benchmark::kMillisecond);

void WebRtcSuppressorAlone(benchmark::State& state) {
  ZqScopedXdgFolders folders;
  if (!ZqNoiseSuppressionModelResources::WriteStore()) {
    state.SkipWithError(ZqNoiseSuppressionModelResources::kToolMissing);
    return;
  }
  const CoreMLModelLoader loader(NoiseSuppressionEffect::kModelArchive);
  const EncryptedCoreMLModel model = loader.Load();
  std::vector<float> window = NoisyTone(45056);
  window.resize(45158, 0.0f);
  auto data = ZqHeapDataBlock::CreateByCopyingData(window.data(), window.size() * sizeof(float));
  for (auto _ : state) {
    benchmark::DoNotOptimize(model.GetModel().Invoke(*data));
  }
  state.counters["per_block_share"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kModelPeriodBlocks * kPeriodSeconds,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(WebRtcSuppressorAlone)->Unit(benchmark::kMillisecond);

}  // namespace
