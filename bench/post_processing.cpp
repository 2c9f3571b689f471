// Post-processing of a paused recording by the main view, over a recording in memory of one
// line of four microphones (tones from a point, 44.1 kHz, blocks of 64 frames; no beams in the
// listening graph, the map off): PostProcessingPass is one pass at fast averaging (0.25 s
// before the playback position, here the recording's first 0.25 s), with its level estimator,
// spectrum calculator and detached path; OfflineEndpointAlone renders the same range with the
// detached path and the offline endpoint alone. The pass's goal is at most 1.3 times the
// endpoint alone. CancelRunningPass starts a pass on another thread and, once its first block
// is done, times the request that stops it on the calling thread: wait_blocks is that wait in
// blocks of the endpoint alone (block_us).
#include "listening/beam/ListeningBeamFixture.h"
#include "session/SessionTestSupport.h"
#include "shell/mainview/PausedRecording.h"

#include <shell/glue/ZQLCocoaDispatch.h>
#include <shell/mainview/ZQLCocoaControlViewController.h>

#include <core/graph/node/DetachedTerminatingNode.h>
#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/session/FileSessionResource.h>
#include <core/session/PlottingResource.h>
#include <core/session/Session.h>
#include <core/session/SignalPathSessionResource.h>
#include <core/session/UserEnvironment.h>
#include <core/signalpath/DetachedSignalPath.h>
#include <core/signalpath/OfflineAudioEndpoint.h>

#include <zqf/log/ZqLog.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace {

using mainview_test::kPassPeriod;
using mainview_test::PausedRecording;

const ZqTimeInterval kFastWindow(250'000'000);

// The main queue: tasks are dropped (no view), and the first post from another thread marks
// the pass's first block.
class FlagQueue : public ZQLCocoaDispatch::MainQueue {
 public:
  void Post(std::function<void()>) override {
    if (!ZQLCocoaDispatch::isMainThread()) posted = true;
  }
  std::atomic<bool> posted{false};
};

struct PassRig {
  PassRig() {
    recording = std::make_shared<PausedRecording>(ListeningBeamFixture::Line(4));
    file->SetStreamDataSynchronizer(StreamDataSynchronizer::Create({recording}));
    session->AddSessionResource(std::make_shared<UserEnvironment>(nullptr));
    session->AddSessionResource(file);
    session->AddSessionResource(std::make_shared<SignalPathSessionResource>(&rig.engine));
    session->AddSessionResource(std::make_shared<PlottingResource>(nullptr));
    controller->setSession(session, &rig.engine);
    controller->selectedSourceChanged(
        ZqKeyValueList{{"selectedsource", std::string(FileSessionResource::kResourceKey)}});
    controller->setDisablePostprocessing(true);  // passes only when the benchmark runs them
  }
  ~PassRig() {
    controller->willClearSession();
    controller->clearSession();
  }
  session_test::SignalPathRig rig;
  FlagQueue queue;
  ZQLCocoaDispatch::ScopedMainQueue mainQueue{queue};
  std::shared_ptr<PausedRecording> recording;
  std::shared_ptr<FileSessionResource> file = std::make_shared<FileSessionResource>();
  std::shared_ptr<Session> session = std::make_shared<Session>();
  std::shared_ptr<ZQLCocoaControlViewController> controller = std::make_shared<ZQLCocoaControlViewController>();
};

// The offline endpoint alone over the pass's range; the seconds it took.
double RenderAlone(PassRig& rig) {
  OfflineAudioEndpoint endpoint;
  DetachedTerminatingNode node;
  auto path = std::make_shared<DetachedSignalPath>(&endpoint, true, true, std::nullopt);
  path->SetupGraph(StreamDataSynchronizer::Create({rig.recording}), node);
  const auto started = std::chrono::steady_clock::now();
  endpoint.RunEndpoint(*path, node, ZqTimestamp(0LL), ZqTimestamp(0LL) + kFastWindow, {});
  const auto elapsed = std::chrono::steady_clock::now() - started;
  path->TerminateGraph();
  return std::chrono::duration<double>(elapsed).count();
}

double Blocks() { return static_cast<double>(kFastWindow.GetNanoSeconds()) / kPassPeriod.GetNanoSeconds(); }

void PostProcessingPass(benchmark::State& state) {
  ZqPrintSetConsoleLevel(0);  // every pass logs its missing spectrum
  PassRig rig;
  for (auto _ : state) {
    rig.controller->calculatePostProcessing(false, false);
  }
  state.counters["delivered"] = static_cast<double>(rig.controller->deliveredPasses());
}
BENCHMARK(PostProcessingPass)->Unit(benchmark::kMillisecond)->UseRealTime();

void OfflineEndpointAlone(benchmark::State& state) {
  ZqPrintSetConsoleLevel(0);  // every pass logs its missing spectrum
  PassRig rig;
  double seconds = 0.0;
  for (auto _ : state) {
    seconds += RenderAlone(rig);
  }
  state.counters["block_us"] = seconds / static_cast<double>(state.iterations()) / Blocks() * 1e6;
}
BENCHMARK(OfflineEndpointAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

void CancelRunningPass(benchmark::State& state) {
  ZqPrintSetConsoleLevel(0);  // every pass logs its missing spectrum
  PassRig rig;
  const double blockSeconds = RenderAlone(rig) / Blocks();
  double waited = 0.0;
  for (auto _ : state) {
    rig.queue.posted = false;
    std::thread pass([&] { rig.controller->calculatePostProcessing(false, false); });
    while (!rig.queue.posted) std::this_thread::yield();
    const auto started = std::chrono::steady_clock::now();
    rig.controller->checkAndResetPostProcessing(false);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    state.SetIterationTime(seconds);
    waited += seconds;
    pass.join();
  }
  state.counters["wait_blocks"] = waited / static_cast<double>(state.iterations()) / blockSeconds;
  state.counters["block_us"] = blockSeconds * 1e6;
}
BENCHMARK(CancelRunningPass)->Unit(benchmark::kMicrosecond)->UseManualTime();

}  // namespace
