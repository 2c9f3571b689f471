// Post-processing of a paused recording by the main view, over a recording in memory of one
// line of four microphones (tones from a point, 44.1 kHz, blocks of 64 frames; the map off).
// PostProcessingPass is one pass at fast averaging (0.25 s before the playback position, here
// the recording's first 0.25 s), with its level estimator, spectrum calculator and detached
// path. OfflineEndpointAlone builds the same detached path, renders the same range with the
// offline endpoint alone and tears the path down (path_setup_us: the building and tearing
// down). Both run without beams in the listening graph (/0) and with the one listening beam of
// a real pass (/1), which the pass and the rendering alone copy and whose spectrum the pass
// measures. The pass's goal is at most 1.3 times the endpoint alone. CancelRunningPass starts a
// pass on another thread and, once its first block is done, times the request that stops it
// on the calling thread: wait_blocks is that wait in blocks of the endpoint alone (block_us).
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
  // With a beam, the live graph listens to the recording through one beam.
  explicit PassRig(bool withBeam = false) {
    recording = std::make_shared<PausedRecording>(ListeningBeamFixture::Line(4));
    file->SetStreamDataSynchronizer(StreamDataSynchronizer::Create({recording}));
    session->AddSessionResource(std::make_shared<UserEnvironment>(nullptr));
    session->AddSessionResource(file);
    session->AddSessionResource(signalPath);
    session->AddSessionResource(std::make_shared<PlottingResource>(nullptr));
    if (withBeam) {
      signalPath->AddResource(file);
      signalPath->HandleCommand("SetResource",
                                ZqKeyValueList{{"resource", std::string(FileSessionResource::kResourceKey)},
                                               {"streamGroupSourceIdentifier", "recording"}});
    }
    controller->setSession(session, &rig.engine);
    controller->selectedSourceChanged(
        ZqKeyValueList{{"selectedsource", std::string(FileSessionResource::kResourceKey)}});
    controller->setDisablePostprocessing(true);  // passes only when the benchmark runs them
  }
  ~PassRig() {
    controller->willClearSession();
    controller->clearSession();
    signalPath->SessionWillTerminate();
  }
  session_test::SignalPathRig rig;
  FlagQueue queue;
  ZQLCocoaDispatch::ScopedMainQueue mainQueue{queue};
  std::shared_ptr<PausedRecording> recording;
  std::shared_ptr<FileSessionResource> file = std::make_shared<FileSessionResource>();
  std::shared_ptr<SignalPathSessionResource> signalPath = std::make_shared<SignalPathSessionResource>(&rig.engine);
  std::shared_ptr<Session> session = std::make_shared<Session>();
  std::shared_ptr<ZQLCocoaControlViewController> controller = std::make_shared<ZQLCocoaControlViewController>();
};

// The offline endpoint alone over the pass's range, with the live graph's beams: the seconds
// the run took, and those of building and tearing down its path.
struct Rendered {
  double run = 0.0;
  double path = 0.0;
};
Rendered RenderAlone(PassRig& rig) {
  using Clock = std::chrono::steady_clock;
  const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
  const auto built = Clock::now();
  OfflineAudioEndpoint endpoint;
  DetachedTerminatingNode node;
  auto path = std::make_shared<DetachedSignalPath>(&endpoint, true, true, std::nullopt);
  path->SetupGraph(StreamDataSynchronizer::Create({rig.recording}), node);
  path->CloneBeamsFrom(rig.signalPath->GetSignalPath());
  const auto started = Clock::now();
  endpoint.RunEndpoint(*path, node, ZqTimestamp(0LL), ZqTimestamp(0LL) + kFastWindow, {});
  const auto ended = Clock::now();
  path->TerminateGraph();
  path.reset();
  return {seconds(ended - started), seconds((started - built) + (Clock::now() - ended))};
}

double Blocks() { return static_cast<double>(kFastWindow.GetNanoSeconds()) / kPassPeriod.GetNanoSeconds(); }

void PostProcessingPass(benchmark::State& state) {
  ZqPrintSetConsoleLevel(0);  // passes log what they miss (the spectrum without a beam)
  PassRig rig(state.range(0) != 0);
  for (auto _ : state) {
    rig.controller->calculatePostProcessing(false, false, rig.controller->postProcessingCounter());
  }
  state.counters["delivered"] = static_cast<double>(rig.controller->deliveredPasses());
}
BENCHMARK(PostProcessingPass)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void OfflineEndpointAlone(benchmark::State& state) {
  ZqPrintSetConsoleLevel(0);
  PassRig rig(state.range(0) != 0);
  double seconds = 0.0;
  double pathSeconds = 0.0;
  for (auto _ : state) {
    const Rendered rendered = RenderAlone(rig);
    seconds += rendered.run;
    pathSeconds += rendered.path;
  }
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["block_us"] = seconds / iterations / Blocks() * 1e6;
  state.counters["path_setup_us"] = pathSeconds / iterations * 1e6;
}
BENCHMARK(OfflineEndpointAlone)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void CancelRunningPass(benchmark::State& state) {
  ZqPrintSetConsoleLevel(0);
  PassRig rig;
  const double blockSeconds = RenderAlone(rig).run / Blocks();
  double waited = 0.0;
  for (auto _ : state) {
    rig.queue.posted = false;
    const int64_t generation = rig.controller->postProcessingCounter();
    std::thread pass([&] { rig.controller->calculatePostProcessing(false, false, generation); });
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
