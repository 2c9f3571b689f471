// The WAV mode of the scene export against the rendering it is made of. The scene: 60 s of a
// simulated recording of the demo array (64 microphones) with two tones, two listening beams
// pointed at them. WavExport runs Mpeg4SceneExporter::Export in the WAV mode (stereo file;
// with argument 1 also one file per beam), EndpointAlone renders the same beams through a
// detached listening graph on an offline endpoint without writing anything. Both run on one
// thread as the export task runs them (the beams' pulls use the graph's fork-join workers);
// realtime_multiple is scene seconds per wall-clock second, cores the processors the program may
// use, load1 the machine's load. Goal: WavExport at most 1.2 times EndpointAlone's time.
//
// SceneReplay replays a 10 s scene with transitions of every kind (a beam turned every 0.1 s, a
// second beam made and erased, the temperature every second) in the file session of a real
// engine, one applied frame per 1/30 s of playback time as the editor applies them; it reports
// the time each frame spends inside the editor lock (with the graph's write lock inside it) as a
// share of the 256-sample period at 44.1 kHz: mean_share_percent (goal at most 5) and
// p999_share_percent (goal at most 25).
#include "export/scene/SceneExportTestSupport.h"
#include "load_average.h"

#include "session/HeadlessDemoSession.h"

#include <core/export/scene/Mpeg4SceneExporter.h>
#include <core/graph/node/DetachedTerminatingNode.h>
#include <core/listening/beamformer/BeamformingComplexity.h>
#include <core/sceneeditor/SceneEditor.h>
#include <core/session/UserEnvironment.h>
#include <core/signalpath/DetachedSignalPath.h>
#include <core/signalpath/OfflineAudioEndpoint.h>
#include <core/signalpath/SignalPath.h>
#include <core/view/beam/BeamControlLayer.h>
#include <core/view/camera/CameraView.h>

#include <zqf/thread/ZqThisThread.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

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

void SceneReplay(benchmark::State& state) {
  constexpr double kPeriodSeconds = 256.0 / 44100.0;
  const ZqTestTempFolder simulation;
  const std::filesystem::path recording = simulation / "TwoTones.zqsimulation";
  std::filesystem::create_directories(recording);
  ZqTestTempFolder::WriteFile(recording / "config.json", scene_export_test::SimulationDescription(12.0));
  session_test::HeadlessDemoSession demo;
  demo.addResources = [](Session& session) { session.AddSessionResource(std::make_shared<UserEnvironment>(nullptr)); };
  if (const ZqSetUp opened = demo.Open(); !opened.IsDone()) {
    state.SkipWithError(opened.What().c_str());
    return;
  }
  if (demo.file->OpenFile(recording.string()) != FileSessionResource::kOpened) {
    state.SkipWithError("the recording did not open");
    return;
  }
  const std::string sourceId =
      demo.file->GetStreamDataSynchronizer()->GetSyncedSources().at(0).source->GetUniqueIdentifier();
  demo.signalPath->HandleCommand("SetResource", ZqKeyValueList{{"resource", ZqValue(FileSessionResource::kResourceKey)},
                                                               {"streamGroupSourceIdentifier", ZqValue(sourceId)}});
  if (!ZqWaitUntil([&] { return demo.signalPath->GetMainStreamGroupSource() != nullptr; })) {
    state.SkipWithError("the graph did not take the recording");
    return;
  }
  CameraView cameraView;
  BeamControlLayer beams(cameraView);
  beams.InitializeBeamControlLayerController(demo.signalPath->GetSignalPath());
  auto scene = MakeScene(sourceId, 0.5, 10.5,
                         {{"aaaa-left", kLeftTone.position, 0.5, 10.5}, {"bbbb-right", kRightTone.position, 2.5, 8.5}},
                         std::make_pair(1.5, 20.0));
  const auto source = *scene->GetSourcesForTime(At(0.5)).begin();
  const auto track = *source->GetAudioTracksForTime(At(0.6)).begin();
  for (int step = 1; step < 100; ++step) {
    track->AddStateTransition(PointingAt(step % 2 == 0 ? kLeftTone.position : kRightTone.position),
                              At(0.5 + 0.1 * step), ZqTimeInterval(0LL));
  }
  for (int second = 2; second < 10; ++second) {
    scene->AddStateTransition(std::make_shared<ZqTemperatureState>(15.0 + second), At(0.5 + second),
                              ZqTimeInterval(0LL));
  }
  auto editor =
      std::make_shared<SceneEditor>(scene, std::shared_ptr<Session>(std::shared_ptr<Session>(), &demo.session),
                                    &cameraView, demo.engine.get(), &beams);
  editor->SetSceneActive(true);
  std::vector<double> shares;
  for (auto _ : state) {
    // Six periods apart: every call applies a frame.
    for (double t = 0.5 + kPeriodSeconds; t < 10.5; t += 6 * kPeriodSeconds) {
      const auto begin = std::chrono::steady_clock::now();
      editor->AudioTimestampCallback(At(t));
      shares.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count() /
                       kPeriodSeconds * 100.0);
    }
  }
  editor->SetSceneActive(false);
  std::sort(shares.begin(), shares.end());
  state.counters["frames"] = static_cast<double>(shares.size());
  state.counters["mean_share_percent"] =
      shares.empty() ? 0.0 : std::accumulate(shares.begin(), shares.end(), 0.0) / static_cast<double>(shares.size());
  state.counters["p999_share_percent"] =
      shares.empty() ? 0.0 : shares[std::min(shares.size() - 1, static_cast<size_t>(0.999 * shares.size()))];
  state.counters["cores"] = ZqThisThread::UsableProcessorCount();
  ReportLoadAverage(state);
}
BENCHMARK(SceneReplay)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
