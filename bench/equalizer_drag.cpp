// Dragging a filter handle of the equaliser panel: the work of one mouse move in the panel bound
// to a live beam of a session on the simulated array (offscreen Qt). DragStep is one drag event
// on a peak's handle: the filter's new frequency and gain (the live equaliser retunes), the
// panel's update (the 256-point response of its private effect, the handles' places on the
// asymptote, the preset match) and the curve and asymptote through the plot. DragStepDrawn adds
// the view's picture drawn into an image of its size (grid, curve, asymptote, guides, handles).
// Beside them the floor, ResponseOnly: the same 256-point response computation alone on the same
// configuration. "ratio" is a step over ResponseOnly, measured in the same run (goal for
// DragStep: at most 2, so that a drag keeps 60 updates a second); "load1" is the machine's load.
//
// The built-in coefficient tables are written by scripts/make-eq-filter-tables.py (python3-scipy
// and python3-cryptography) into folders of the benchmark's own.
#include <shell/glue/ZQLCocoaDispatch.h>
#include <shell/listening/ZQLParametricEqualizerController.h>
#include <shell/listening/ZQLParametricEqualizerFilterController.h>
#include <shell/listening/ZQLParametricEqualizerHandle.h>
#include <shell/listening/ZQLParametricEqualizerView.h>
#include <shell/theme/ZQLRuvodezuCameraTheme.h>
#include <shell/theme/ZQLThemeManager.h>

#include "load_average.h"
#include "session/SessionTestSupport.h"

#include <core/audio/effects/EqCutoffFilter.h>
#include <core/audio/effects/EqGainFilter.h>
#include <core/audio/effects/ParametricEqualizerConfig.h>
#include <core/audio/effects/ParametricEqualizerEffect.h>
#include <core/audio/endpoint/AudioEndpoint.h>
#include <core/audio/output/OutputEffectNode.h>
#include <core/listening/beam/ZqBeam.h>
#include <core/session/Session.h>
#include <core/session/SignalPathSessionResource.h>
#include <core/signalpath/SignalPath.h>

#include "support/ZqEqualizerFilterTables.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqWaitUntil.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

class PresetAudioEngine : public AudioEngine {
 public:
  explicit PresetAudioEngine(EqualizerPresetFolders folders) : AudioEngine(false, std::move(folders)) {}
  void Start() override {}
  void Stop() override {}
};

class QtMainQueue : public ZQLCocoaDispatch::MainQueue {
 public:
  void Post(std::function<void()> task) override {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(task), Qt::QueuedConnection);
  }
};

QApplication& Application() {
  static QApplication* application = [] {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ZQLThemeManager::setTheme(std::make_unique<ZQLRuvodezuCameraTheme>());
    static int argc = 1;
    static char name[] = "bench-equalizer-drag";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  return *application;
}

// The session, its first beam with a band, three peaks and a shelf, and the panel bound to it.
struct Fixture {
  Fixture() {
    Application();
    if (!tables) {
      std::fprintf(stderr, "%s\n", ZqEqualizerFilterTables::kNotWritten);
      return;
    }
    engine.RegisterModule(std::make_unique<PresetAudioEngine>(AudioEngine::EqualizerPresetFolders{
        std::string(ZQ_SOURCE_DIR) + "/app/resources/eqpresets", userPresets.Path() / "eqpresets"}));
    engine.RegisterModule(std::make_unique<session_test::TestSignalPathProvider>());
    engine.LoadModule(session_test::TestSignalPathProvider::kModuleId);
    audioEngine = FindModule<AudioEngine>(engine);
    audioEngine->SetProcessingRate(StreamGroupSource::ArrayRate);
    ZqWaitUntil([&] { return audioEngine->GetAudioEffectFactory() != nullptr; }, std::chrono::seconds(60));
    resource = std::make_shared<SignalPathSessionResource>(&engine);
    live = std::make_shared<session_test::FakeSelectableSource>(kLive, fixture.rig.synchronizer);
    resource->AddResource(live);
    session->AddSessionResource(resource);
    resource->HandleCommand("SetResource", ZqKeyValueList{{"resource", kLive}, {"streamGroupSourceIdentifier", "rig"}});
    Drain();
    beam = resource->GetSignalPath()->GetBeams().begin()->second;
    config = beam->GetOutputEffectNode()->GetParametricEqualizerConfig();
    config->GetHighpassFilter()->SetEnabled(true);
    config->GetLowpassFilter()->SetEnabled(true);
    config->GetHighpassFilter()->SetCutoffFrequency(100.0);
    config->GetLowpassFilter()->SetCutoffFrequency(10000.0);
    for (const double frequencyHz : {250.0, 1000.0, 3000.0}) {
      auto peak = std::make_shared<EqPeakFilter>(frequencyHz);
      peak->SetGain(4.0);
      config->AddPassbandFilter(peak);
      if (!dragged) dragged = peak;
    }
    config->AddPassbandFilter(std::make_shared<EqHighShelfFilter>(6000.0));
    panel = std::make_unique<ZQLParametricEqualizerController>();
    panel->resize(341, 200);
    panel->setSignalPath(resource->GetSignalPath(), beam);
    panel->setMode(ZQLParametricEqualizerController::kModeEqualizer);
    view = panel->equalizerView();
    view->resize(341, 170);
    view->layoutHandles();
    handle = panel->controllerForFilter(dragged)->primaryHandle();
    // The response computed alone, on the same configuration and rate.
    floor =
        std::make_unique<ParametricEqualizerEffect>(audioEngine->GetAudioEffectFactory(), audioEngine->GetSampleRate());
    floor->SetConfig(config);
    ready = handle != nullptr;
  }
  ~Fixture() {
    panel.reset();
    floor.reset();
    if (resource) resource->SessionWillTerminate();
    Drain();
    if (tables) {
      engine.UnloadModule(session_test::TestSignalPathProvider::kModuleId);
      engine.UnloadModule(AudioEngine::kModuleId);
    }
  }
  static void Drain() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
  }

  static constexpr const char* kLive = "com.brellix.session.LiveSessionResource";
  QtMainQueue queue;
  ZQLCocoaDispatch::ScopedMainQueue mainQueue{queue};
  ZqScopedXdgFolders folders;
  ListeningBeamFixture fixture;
  bool tables = ZqEqualizerFilterTables::ToolsPresent() && ZqEqualizerFilterTables::WriteStore();
  ZqTestTempFolder userPresets;
  ZqEngine engine{nullptr, false};
  AudioEngine* audioEngine = nullptr;
  std::shared_ptr<SignalPathSessionResource> resource;
  std::shared_ptr<session_test::FakeSelectableSource> live;
  std::shared_ptr<Session> session = std::make_shared<Session>();
  std::shared_ptr<ZqBeam> beam;
  std::shared_ptr<ParametricEqualizerConfig> config;
  std::shared_ptr<EqPeakFilter> dragged;
  std::unique_ptr<ZQLParametricEqualizerController> panel;
  ZQLParametricEqualizerView* view = nullptr;
  ZQLParametricEqualizerHandle* handle = nullptr;
  std::unique_ptr<ParametricEqualizerEffect> floor;
  bool ready = false;
};

Fixture& TheFixture() {
  static Fixture* fixture = new Fixture();
  return *fixture;
}

double gResponseSeconds = 0.0;

void BM_ResponseOnly(benchmark::State& state) {
  Fixture& f = TheFixture();
  if (!f.ready) {
    state.SkipWithError(ZqEqualizerFilterTables::kNotWritten);
    return;
  }
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    benchmark::DoNotOptimize(f.floor->CalculateNormalizedFrequencyResponseCurve(256, true));
  }
  gResponseSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                     static_cast<double>(state.iterations());
  ReportLoadAverage(state);
}

// One drag event and the queued update it causes; with drawn, the view's picture as well.
void DragSteps(benchmark::State& state, bool drawn) {
  Fixture& f = TheFixture();
  if (!f.ready) {
    state.SkipWithError(ZqEqualizerFilterTables::kNotWritten);
    return;
  }
  QImage picture(f.view->size(), QImage::Format_ARGB32_Premultiplied);
  const QPointF press = f.handle->mapTo(f.handle->window(), QPointF(f.handle->rect().center()));
  f.handle->pressAt(press);
  // Back and forth over 20 points, a new frequency and gain each move.
  int step = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const double offset = static_cast<double>(step % 40 < 20 ? step % 20 : 20 - step % 20);
    ++step;
    f.handle->dragTo(press + QPointF(offset, -offset));
    QCoreApplication::processEvents();
    if (drawn) {
      picture.fill(Qt::transparent);
      QPainter painter(&picture);
      f.view->render(&painter);
    } else {
      benchmark::DoNotOptimize(f.view->responseCurvePolyline());
      benchmark::DoNotOptimize(f.view->asymptotePolyline());
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                         static_cast<double>(state.iterations());
  f.handle->releaseAt(press);
  QCoreApplication::processEvents();
  if (gResponseSeconds > 0.0) state.counters["ratio"] = seconds / gResponseSeconds;
  ReportLoadAverage(state);
}

// The filter change, the panel's update and the curve and asymptote through the plot.
void BM_DragStep(benchmark::State& state) { DragSteps(state, false); }
// The same, with the view drawn into an image (grid, curve, asymptote, guides, handles).
void BM_DragStepDrawn(benchmark::State& state) { DragSteps(state, true); }

}  // namespace

BENCHMARK(BM_ResponseOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DragStep)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DragStepDrawn)->Unit(benchmark::kMicrosecond);
