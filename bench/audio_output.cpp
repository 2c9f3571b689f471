// The audio output's costs, each against the budget of its real-time period.
//
// FourBeamPull: one pull of four delay-and-sum listening beams of a 64-microphone array (a
// sunflower of 30 cm radius, the size of the demo array) through their output chains
// (equaliser, gain, phase and time stretch) and the stereo mix with its limiters and fades, as
// the audio engine pulls once per 256-sample block at 44.1 kHz (5.805 ms). Each iteration
// publishes one array block, triggers the synchroniser and pulls both sinks under the shared
// graph lock; mean_share and p999_share are the mean pull and its 99.9th percentile as shares of
// the period (the goals: at most 0.15 and 0.40). The endpoint hands out no filter factory, so
// the equalisers are flat. FourBeamPullFourPeaks: the same with the equaliser's filter factory
// over the built-in coefficient tables (as the live engine hands it out) and four peaks switched
// on in every beam's equaliser.
//
// OfflineRender: the offline endpoint rendering a 64-microphone recording of 4 s through a
// detached signal path with the same four beams (speech muting on, as in every detached path),
// block by block as fast as it goes; realtime is the recording's length over the run's wall
// time. /0 with flat equalisers, /1 with the factory and four peaks per beam.
//
// cores (both kinds): the processor time of all the process's threads during the timed part
// over its wall time, that is, the cores kept busy on average.
//
// NoiseSuppressionPull: one 256-sample block of a beam's noisy audio through the noise
// suppression effect switched on (high-pass, framing, one model run every 133 blocks, mixing),
// averaged over whole model periods; WebRtcSuppressorAlone: the model alone (resampling to 16
// kHz, WebRTC's suppressor, both passes) on the same windows, per 133 blocks.
//
// The built-in coefficient tables are written by scripts/make-eq-filter-tables.py (python3-scipy
// and python3-cryptography) into a store of the benchmark's own.
#include "listening/beam/ListeningBeamFixture.h"
#include "listening/beamformer/BeamRig.h"
#include "stream/block/SeekableTestFakes.h"

#include <core/audio/effects/EqGainFilter.h>
#include <core/audio/effects/FilterEffectProvider.h>
#include <core/audio/effects/NoiseSuppressionEffect.h>
#include <core/audio/effects/ParametricEqualizerConfig.h>
#include <core/audio/endpoint/AudioEndpoint.h>
#include <core/audio/model/CoreMLModelLoader.h>
#include <core/audio/output/OutputEffectNode.h>
#include <core/graph/node/AudioProcessingBlock.h>
#include <core/graph/node/DetachedTerminatingNode.h>
#include <core/graph/node/ZqProcessingNode.h>
#include <core/graph/node/ZqProcessingSink.h>
#include <core/graph/spatial/SpatialControllable.h>
#include <core/graph/spatial/SpatialController.h>
#include <core/listening/beam/ZqBeam.h>
#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/signalpath/DetachedSignalPath.h>
#include <core/signalpath/OfflineAudioEndpoint.h>
#include <core/signalpath/ZqSpatialProcessingGraph.h>

#include "support/ZqEqualizerFilterTables.h"
#include "support/ZqNoiseSuppressionModelResources.h"
#include "support/ZqScopedXdgFolders.h"

#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/thread/ZqReadWriteLock.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <time.h>

namespace {

constexpr int kBeams = 4;
constexpr int kArrayMicrophones = 64;
constexpr int kArrayFrames = 256;
constexpr int kDistinctBlocks = 8;
constexpr double kPeriodSeconds = kArrayFrames / 44100.0;

const ZqPoint3<float> kBeamPoints[kBeams] = {
    {0.0f, 0.0f, 1.5f}, {0.2f, 0.1f, 1.5f}, {-0.4f, 0.2f, 2.0f}, {0.5f, -0.5f, 3.0f}};

struct PeakSetting {
  double frequencyHz;
  double gainDb;
  double q;
};
constexpr PeakSetting kPeaks[] = {{250.0, 6.0, 2.0}, {1000.0, -9.0, 1.6}, {3000.0, 4.0, 1.0}, {6000.0, -3.0, 4.0}};

// The processor time of the whole process (every thread), in seconds.
double ProcessCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// The built-in coefficient tables in a store of the benchmark's own, and the factory over them;
// null factory when the tables cannot be written.
struct EqualizerTables {
  ZqScopedXdgFolders folders;
  std::unique_ptr<FilterEffectProvider> factory;

  EqualizerTables() {
    if (!ZqEqualizerFilterTables::ToolsPresent() || !ZqEqualizerFilterTables::WriteStore()) {
      std::fprintf(stderr, "%s\n", ZqEqualizerFilterTables::kNotWritten);
      return;
    }
    factory = std::make_unique<FilterEffectProvider>();
  }
};

// Switches the four peaks on in the beam's equaliser.
void AddPeaks(ZqBeam& beam) {
  const auto config = beam.GetOutputEffectNode()->GetParametricEqualizerConfig();
  for (const PeakSetting& setting : kPeaks) {
    auto peak = std::make_shared<EqPeakFilter>(setting.frequencyHz);
    peak->SetGain(setting.gainDb);
    peak->SetQ(setting.q);
    config->AddPassbandFilter(peak);
  }
}

struct FourBeams {
  HardwareTestPlatform platform{"x86_64"};
  ZqScopedPlatformOverride platformOverride{platform};
  BeamRig rig{SunflowerPositions(kArrayMicrophones, 0.3f), kArrayFrames};
  std::shared_ptr<ZqProcessingNode> terminating = std::make_shared<ZqProcessingNode>(
      "Terminating", std::vector<std::pair<std::string, ZqProcessingNode::PullFunction>>{},
      std::vector<std::pair<std::string, bool>>{{"left", false}, {"right", false}});
  ZqSpatialProcessingGraph graph{"Bench graph", &rig.endpoint, ZqSpatialProcessingGraph::MuteOnSpeechOff, true, true};
  std::vector<std::vector<int16_t>> periods;

  // With a factory, the equalisers are real and get the four peaks.
  explicit FourBeams(AudioEffectFactory* factory = nullptr) {
    const PointSourceSignal signal{{0.2f, 0.1f, 1.5f}, rig.microphones, 343.0};
    for (int i = 0; i < kDistinctBlocks; ++i) {
      periods.push_back(Interleaved(kArrayMicrophones, kArrayFrames, i * kArrayFrames, signal));
    }
    rig.endpoint.SetAudioEffectFactory(factory);
    graph.SetupGraph(rig.synchronizer, *terminating);
    for (int i = 0; i < kBeams; ++i) {
      auto beam = graph.CreateNewBeam("beam" + std::to_string(i), "rig", BeamformingComplexity::Full, ZqBeam::DAS, 1,
                                      rig.Configuration(), {});
      for (const auto& controllable : beam->GetSpatialController()->GetSpatialControllables()) {
        controllable->SetFocalPoint(kBeamPoints[i]);
      }
      if (factory) AddPeaks(*beam);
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

void PullFourBeams(benchmark::State& state, FourBeams& bench) {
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
  double cpuSeconds = 0.0;
  for (auto _ : state) {
    bench.Publish(block++);
    const double cpuBefore = ProcessCpuSeconds();
    const auto before = std::chrono::steady_clock::now();
    {
      ZqReadWriteLock::AutoReadLock lock(bench.rig.endpoint.GetGraphLock());
      benchmark::DoNotOptimize(left->PullSources(frame, false));
      benchmark::DoNotOptimize(right->PullSources(frame, false));
    }
    seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count());
    cpuSeconds += ProcessCpuSeconds() - cpuBefore;
    ++frame;
  }
  std::sort(seconds.begin(), seconds.end());
  double sum = 0.0;
  for (const double s : seconds) sum += s;
  // The processor cores the pulls kept busy on average (their threads' time over the wall time).
  state.counters["cores"] = cpuSeconds / sum;
  state.counters["mean_share"] = sum / static_cast<double>(seconds.size()) / kPeriodSeconds;
  state.counters["p999_share"] = seconds[std::min(seconds.size() - 1, seconds.size() * 999 / 1000)] / kPeriodSeconds;
}

void FourBeamPull(benchmark::State& state) {
  FourBeams bench;
  PullFourBeams(state, bench);
}
BENCHMARK(FourBeamPull)->Unit(benchmark::kMicrosecond)->Iterations(20000);

void FourBeamPullFourPeaks(benchmark::State& state) {
  EqualizerTables tables;
  if (!tables.factory) {
    state.SkipWithError(ZqEqualizerFilterTables::kNotWritten);
    return;
  }
  FourBeams bench(tables.factory.get());
  PullFourBeams(state, bench);
}
BENCHMARK(FourBeamPullFourPeaks)->Unit(benchmark::kMicrosecond)->Iterations(20000);

// A recording of the 64-microphone array in memory, one 256-sample block per period, that
// plays as a recording does: a trigger publishes the blocks stamped inside its range.
constexpr int kRecordingBlocks = 690;  // 4.0 s
constexpr double kRecordingSeconds = kRecordingBlocks * kPeriodSeconds;

class BenchRecording : public FakeSeekableSource {
 public:
  BenchRecording()
      : FakeSeekableSource(ZqTimestamp(0LL), ZqTimestamp(0LL) + ZqTimeInterval(std::llround(kRecordingSeconds * 1e9))),
        microphones(SunflowerPositions(kArrayMicrophones, 0.3f)),
        array(MakeArray(microphones, kBeamRigRate, kArrayFrames)) {
    auto group = AddGroup(std::make_shared<FakeArrayStreamGroup>("array", array));
    stream = group->AddStream("ArrayAudio");
    mArrayGroup = MakeArrayGroup({FakeElement{"array"}});
    const auto decoder = std::make_shared<FakeArrayDecoder>();
    const PointSourceSignal signal{{0.2f, 0.1f, 1.5f}, microphones, 343.0};
    std::vector<std::vector<int16_t>> distinct;
    for (int i = 0; i < kDistinctBlocks; ++i) {
      distinct.push_back(Interleaved(kArrayMicrophones, kArrayFrames, i * kArrayFrames, signal));
    }
    for (int block = 0; block < kRecordingBlocks; ++block) {
      store.Add(MakeArrayBlock(decoder, array, distinct[block % kDistinctBlocks], stream->GetStreamIdentifier(),
                               std::llround(block * kPeriodSeconds * 1e9)));
    }
  }
  StreamGroupSourceIdentifier GetUniqueIdentifier() const override { return "recording"; }
  bool TriggerNextAudioFrame(ZqTimeRange range) override { return PlayStored(*stream, range); }

  std::shared_ptr<const BeamformingConfiguration> Configuration() const {
    const std::vector<ArrayDescription::MicrophoneElementVector> vectors{array->GetMicrophoneElements()};
    const float weight = 1.0f / static_cast<float>(vectors[0].size());
    return MakeDelayAndSum(kBeamRigRate,
                           {WeightsFor(*GetArrayGroup(), vectors, [&](size_t, size_t) { return weight; })}, {1.0f});
  }

  std::vector<ZqPoint3<float>> microphones;
  std::shared_ptr<ArrayConfiguration> array;
  std::shared_ptr<FakeBlockSource> stream;
};

void OfflineRender(benchmark::State& state) {
  std::optional<EqualizerTables> tables;
  if (state.range(0) == 1) {
    tables.emplace();
    if (!tables->factory) {
      state.SkipWithError(ZqEqualizerFilterTables::kNotWritten);
      return;
    }
  }
  HardwareTestPlatform platform{"x86_64"};
  ZqScopedPlatformOverride platformOverride{platform};
  const auto recording = std::make_shared<BenchRecording>();
  const auto configuration = recording->Configuration();
  double runSeconds = 0.0;
  double cpuSeconds = 0.0;
  for (auto _ : state) {
    OfflineAudioEndpoint endpoint;
    endpoint.SetAudioEffectFactory(tables ? tables->factory.get() : nullptr);
    DetachedTerminatingNode node;
    DetachedSignalPath path(&endpoint, true, true, std::nullopt);
    path.SetupGraph(StreamDataSynchronizer::Create({recording}), node);
    for (int i = 0; i < kBeams; ++i) {
      auto beam = path.CreateNewBeam("beam" + std::to_string(i), "recording", BeamformingComplexity::Full, ZqBeam::DAS,
                                     1, configuration, {});
      for (const auto& controllable : beam->GetSpatialController()->GetSpatialControllables()) {
        controllable->SetFocalPoint(kBeamPoints[i]);
      }
      if (tables) AddPeaks(*beam);
    }
    long long samples = 0;
    const auto counted = node.ConnectToStereoOutputSamples(
        [&](const float*, const float*, long long count, ZqTimestamp) { samples += count; });
    const double cpuBefore = ProcessCpuSeconds();
    const auto before = std::chrono::steady_clock::now();
    const bool cancelled =
        endpoint.RunEndpoint(path, node, recording->GetStartPosition(), recording->GetEndPosition(), {});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
    state.SetIterationTime(seconds);
    runSeconds += seconds;
    cpuSeconds += ProcessCpuSeconds() - cpuBefore;
    path.TerminateGraph();
    if (cancelled || samples < static_cast<long long>(0.9 * kRecordingSeconds * kBeamRigRate)) {
      state.SkipWithError("the offline run delivered too little");
      return;
    }
  }
  state.counters["realtime"] = static_cast<double>(state.iterations()) * kRecordingSeconds / runSeconds;
  state.counters["cores"] = cpuSeconds / runSeconds;
}
BENCHMARK(OfflineRender)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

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
    state.SkipWithError(ZqNoiseSuppressionModelResources::kNotWritten);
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
    state.SkipWithError(ZqNoiseSuppressionModelResources::kNotWritten);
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
