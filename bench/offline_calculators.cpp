// The offline calculators of the diagnostics over a simulated recording of the 64-channel demo
// array (a 1 kHz tone up left over noise, 60 s by default; ZQ_BENCH_OFFLINE_SECONDS sets another
// length), each next to the offline endpoint pulling the same detached graph with nothing
// attached, in the same run:
//
// - QualityGraph, then Quality: the graph of the array quality calculator alone, then the
//   calculator (one classification of 0.5 s, as the microphone test asks).
// - BeamGraph, then Beam/0 and Beam/1: the graph with its delay-and-sum beam, nothing collecting
//   its output, then the beam calculator with the samples in memory (0) or in a float WAV file (1).
// - MapGraph, then AudioImages: the graph alone, then the audio image calculator (21 x 11 broadband
//   maps); "ms_per_map" is its wall time per map.
//
// "x_realtime" is recorded seconds per second of wall time; "times_graph" of a calculator row is
// its wall time over that of its graph row (goal: at most 1.3 for the beam and quality rows).
// Every row runs once untimed first: the first classification and the first beam of a process
// load their libraries and plans; "first_s" is the wall time of that run.
#include <modules/diagnostics/ZqArrayQualityAssuranceCalculator.h>
#include <modules/diagnostics/ZqAudioImageCalculator.h>
#include <modules/diagnostics/ZqBeamCalculator.h>

#include <core/array/ArrayConfiguration.h>
#include <core/graph/node/DetachedTerminatingNode.h>
#include <core/listening/beam/ZqBeam.h>
#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/signalpath/DetachedSignalPath.h>
#include <core/signalpath/OfflineAudioEndpoint.h>
#include <core/storage/playback/PlaybackStreamGroup.h>

#include <benchmark/benchmark.h>

#include "spatialscanner/ScannerTestSources.h"

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

namespace {

using namespace scanner_test;

double RecordedSeconds() {
  const char* text = std::getenv("ZQ_BENCH_OFFLINE_SECONDS");
  return text != nullptr ? std::atof(text) : 60.0;
}

struct Fixture {
  Fixture() : world(false) {
    seconds = RecordedSeconds();
    FarSource tone{-20.0f, 10.0f, false, 1000.0, 70.0, 5.0f};
    recording = WriteRecording(folder.Path(), 44100.0, {{ZqPoint3<float>(0, 0, 0), "BENCH-1"}},
                               {{SoundSourceObject(tone), 0.0, seconds}}, seconds, 3.0);
  }
  std::shared_ptr<PlaybackStreamGroup> Open() const {
    return PlaybackStreamGroup::Open(recording.string(), NoPassword(), {}, {}, std::nullopt);
  }
  ScannerWorld world;
  ZqTestTempFolder folder;
  std::filesystem::path recording;
  double seconds = 0.0;
  double qualityGraph = 0.0;
  double beamGraph = 0.0;
  double mapGraph = 0.0;
};

Fixture& TheFixture() {
  static Fixture fixture;
  return fixture;
}

double WallSeconds(const std::function<void()>& work) {
  const auto begin = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

// The detached graph over the recording, with a delay-and-sum beam when asked, pulled from start
// to end with nothing attached.
double PullGraph(const Fixture& fixture, bool limiterAndFades, bool beam) {
  const auto group = fixture.Open();
  OfflineAudioEndpoint endpoint;
  DetachedTerminatingNode node;
  DetachedSignalPath path(&endpoint, limiterAndFades, limiterAndFades, std::nullopt);
  path.SetupGraph(StreamDataSynchronizer::Create({group}), node);
  if (beam) {
    const auto source = path.GetDataSynchronizer()->GetSyncedSources().at(0).source;
    const auto made = path.CreateNewBeam("beam", source->GetUniqueIdentifier(), BeamformingComplexity::Full,
                                         ZqBeamTypes::DAS, 1, nullptr, {});
    made->SetBeamformingConfiguration(BeamformingConfiguration::Create(
        BeamformingConfiguration::HighQualityAudio,
        ArrayConfiguration::ExtractMicrophoneElementVectors(group->GetArrayConfigurations()), group->GetArrayGroup(),
        nullptr));
  }
  const double wall = WallSeconds([&] {
    endpoint.RunEndpoint(path, node, group->GetStartOfStream("ArrayAudio"), group->GetEndOfStream("ArrayAudio"), {});
  });
  path.TerminateGraph();
  return wall;
}

void Report(benchmark::State& state, double wall, double graph) {
  state.counters["x_realtime"] = TheFixture().seconds / wall;
  if (graph > 0.0) state.counters["times_graph"] = wall / graph;
}

// A graph row: its wall time per run goes to `into` for the calculator row after it.
void GraphRow(benchmark::State& state, bool limiterAndFades, bool beam, double& into) {
  Fixture& fixture = TheFixture();
  state.counters["first_s"] = PullGraph(fixture, limiterAndFades, beam);
  double wall = 0.0;
  for (auto _ : state) wall += PullGraph(fixture, limiterAndFades, beam);
  into = wall / static_cast<double>(state.iterations());
  Report(state, into, 0.0);
}

void QualityGraph(benchmark::State& state) { GraphRow(state, true, false, TheFixture().qualityGraph); }

void Quality(benchmark::State& state) {
  Fixture& fixture = TheFixture();
  const auto once = [&] {
    const auto group = fixture.Open();
    return WallSeconds([&] {
      benchmark::DoNotOptimize(ZqArrayQualityAssuranceCalculator::AnalyzeMicrophones(
          group, ZqTimeInterval::Seconds(0.5), ZqTimestamp::DistantPast(), ZqTimeInterval::Seconds(10.0)));
    });
  };
  const double first = once();
  double wall = 0.0;
  for (auto _ : state) wall += once();
  Report(state, wall / static_cast<double>(state.iterations()), fixture.qualityGraph);
  state.counters["first_s"] = first;
}

void BeamGraph(benchmark::State& state) { GraphRow(state, false, true, TheFixture().beamGraph); }

void Beam(benchmark::State& state) {
  Fixture& fixture = TheFixture();
  ZqBeamCalculator::BeamParameters parameters;
  parameters.focalPoint = ZqPoint3<float>(-1.7f, 0.9f, 4.6f);
  if (state.range(0) == 1) {
    parameters.fileDumpFormat = 2;
    parameters.fileDumpPath = (fixture.folder / "beam.wav").string();
  }
  size_t samples = 0;
  const auto once = [&] {
    const auto group = fixture.Open();
    return WallSeconds([&] { samples = ZqBeamCalculator::CalculateBeam(group, parameters)->samples.size(); });
  };
  state.counters["first_s"] = once();
  double wall = 0.0;
  for (auto _ : state) wall += once();
  Report(state, wall / static_cast<double>(state.iterations()), fixture.beamGraph);
  state.counters["samples"] = static_cast<double>(samples);
}

void MapGraph(benchmark::State& state) { GraphRow(state, true, false, TheFixture().mapGraph); }

void AudioImages(benchmark::State& state) {
  Fixture& fixture = TheFixture();
  size_t maps = 0;
  const auto once = [&] {
    const auto group = fixture.Open();
    return WallSeconds([&] {
      maps = ZqAudioImageCalculator::CalculateAudioImages(group, ZqAudioImageCalculator::AudioImageParameters(),
                                                          ZqTimestamp::DistantPast(), ZqTimestamp::DistantFuture())
                 .Get("images")
                 .GetValueList()
                 .Size();
    });
  };
  state.counters["first_s"] = once();
  double wall = 0.0;
  for (auto _ : state) wall += once();
  wall /= static_cast<double>(state.iterations());
  Report(state, wall, fixture.mapGraph);
  state.counters["maps"] = static_cast<double>(maps);
  if (maps > 0) state.counters["ms_per_map"] = 1e3 * wall / static_cast<double>(maps);
}

BENCHMARK(QualityGraph)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(Quality)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BeamGraph)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(Beam)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(MapGraph)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(AudioImages)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
