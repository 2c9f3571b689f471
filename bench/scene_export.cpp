// The WAV mode of the scene export against the rendering it is made of. The scene: 60 s of a
// simulated recording of the demo array (64 microphones) with two tones, two listening beams
// pointed at them. WavExport runs Mpeg4SceneExporter::Export in the WAV mode (stereo file;
// with argument 1 also one file per beam), EndpointAlone renders the same beams through a
// detached listening graph on an offline endpoint without writing anything. Both run on one
// thread as the export task runs them (the beams' pulls use the graph's fork-join workers);
// realtime_multiple is scene seconds per wall-clock second, cores the processors the program may
// use, load1 the machine's load. Goal: WavExport at most 1.2 times EndpointAlone's time.
#include "export/scene/SceneExportTestSupport.h"
#include "load_average.h"

#include <core/export/scene/Mpeg4SceneExporter.h>
#include <core/graph/node/DetachedTerminatingNode.h>
#include <core/listening/beamformer/BeamformingComplexity.h>
#include <core/signalpath/DetachedSignalPath.h>
#include <core/signalpath/OfflineAudioEndpoint.h>

#include <zqf/thread/ZqThisThread.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

namespace {

using namespace scene_export_test;

constexpr double kSceneSeconds = 60.0;

TwoToneRecording& Recording() {
  static TwoToneRecording recording(kSceneSeconds + 2.0);
  return recording;
}

std::shared_ptr<ZqScene> Scene() {
  return MakeScene(Recording().SourceId(), 0.5, 0.5 + kSceneSeconds,
                   {{"aaaa-left", kLeftTone.position, 0.5, 0.5 + kSceneSeconds},
                    {"bbbb-right", kRightTone.position, 0.5, 0.5 + kSceneSeconds}});
}

void Report(benchmark::State& state, double seconds) {
  state.counters["realtime_multiple"] = kSceneSeconds / seconds;
  state.counters["cores"] = ZqThisThread::UsableProcessorCount();
  ReportLoadAverage(state);
}

void WavExport(benchmark::State& state) {
  if (Recording().reason) {
    state.SkipWithError(Recording().reason->c_str());
    return;
  }
  const ZqTestTempFolder output;
  const auto scene = Scene();
  double seconds = 0.0;
  for (auto _ : state) {
    Mpeg4SceneExporter exporter;
    exporter.SelectSources(Recording().synchronizer);
    const auto begin = std::chrono::steady_clock::now();
    const bool done = exporter.Export(scene, ZqExportGeneralOptions{(output / "scene").string(), 0},
                                      ZqExportWavOptions{static_cast<int32_t>(state.range(0)), 0}, nullptr, nullptr,
                                      nullptr, nullptr);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    if (!done) state.SkipWithError("the export failed");
  }
  Report(state, seconds);
}
BENCHMARK(WavExport)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void EndpointAlone(benchmark::State& state) {
  if (Recording().reason) {
    state.SkipWithError(Recording().reason->c_str());
    return;
  }
  double seconds = 0.0;
  for (auto _ : state) {
    OfflineAudioEndpoint endpoint;
    DetachedTerminatingNode node;
    auto path = std::make_shared<DetachedSignalPath>(&endpoint, true, true, std::nullopt);
    path->SetupGraph(Recording().synchronizer, node);
    for (const auto& [key, tone] : {std::make_pair("aaaa-left", kLeftTone), std::make_pair("bbbb-right", kRightTone)}) {
      path->CreateNewBeam(key, Recording().SourceId(), DefaultBeamformingComplexityForPlatform(), ZqBeamTypes::DAS, 1,
                          nullptr, {PointingAt(tone.position)});
    }
    const auto begin = std::chrono::steady_clock::now();
    endpoint.RunEndpoint(*path, node, At(0.5), At(0.5 + kSceneSeconds), {});
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    path->TerminateGraph();
  }
  Report(state, seconds);
}
BENCHMARK(EndpointAlone)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
