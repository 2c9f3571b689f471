#pragma once

// The equaliser panel bound to the first beam of a session's real signal path on the simulated
// array, with the equaliser's filter tables, the noise-suppression model and the program's
// factory presets in place (a user preset folder of its own), on Qt's offscreen platform.
#include "ListeningPanelFixture.h"

#include <shell/listening/ZQLParametricEqualizerController.h>
#include <shell/listening/ZQLParametricEqualizerFilterController.h>
#include <shell/listening/ZQLParametricEqualizerHandle.h>
#include <shell/listening/ZQLParametricEqualizerView.h>
#include <shell/listening/ZQLUserDefaults.h>

#include <core/audio/effects/EqCutoffFilter.h>
#include <core/audio/effects/EqGainFilter.h>
#include <core/audio/effects/ParametricEqualizerConfig.h>
#include <core/audio/output/OutputEffectNode.h>

#include "support/ZqEqualizerFilterTables.h"
#include "support/ZqLogCapture.h"
#include "support/ZqNoiseSuppressionModelResources.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqWaitUntil.h"

#include <QApplication>

#include <memory>
#include <string>

namespace equalizer_test {

// The audio engine without a device, reading its presets from the given folders.
class PresetAudioEngine : public AudioEngine {
 public:
  explicit PresetAudioEngine(EqualizerPresetFolders folders) : AudioEngine(false, std::move(folders)) {}
  void Start() override {}
  void Stop() override {}
};

// Declared in the order things must be made: the folders, the platform, the resources it
// reads, then the engine.
struct EqualizerRig {
  EqualizerRig() {
    engine.RegisterModule(std::make_unique<PresetAudioEngine>(AudioEngine::EqualizerPresetFolders{
        std::string(ZQ_SOURCE_DIR) + "/app/resources/eqpresets", userPresets.Path() / "eqpresets"}));
    engine.RegisterModule(std::make_unique<session_test::TestSignalPathProvider>());
    engine.LoadModule(session_test::TestSignalPathProvider::kModuleId);
    audioEngine = FindModule<AudioEngine>(engine);
    audioEngine->SetProcessingRate(StreamGroupSource::ArrayRate);
  }
  ~EqualizerRig() {
    engine.UnloadModule(session_test::TestSignalPathProvider::kModuleId);
    engine.UnloadModule(AudioEngine::kModuleId);
  }

  ZqScopedXdgFolders folders;
  // Says when the engine's background task has handed out the filter tables.
  ZqLogCapture log;
  ListeningBeamFixture fixture;
  bool tables = ZqEqualizerFilterTables::ToolsPresent() && ZqEqualizerFilterTables::WriteStore();
  bool model = ZqNoiseSuppressionModelResources::WriteStore();
  ZqTestTempFolder userPresets;
  ZqEngine engine{nullptr, false};
  AudioEngine* audioEngine = nullptr;
};

class EqualizerPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    listening_test::Application();
    ZQ_REQUIRE_PYTHON_MODULE("scipy");
    ZQ_REQUIRE_PYTHON_MODULE("cryptography");
    ASSERT_TRUE(rig.tables) << "scripts/make-eq-filter-tables.py did not write the filter tables";
    ASSERT_TRUE(ZqWaitUntil([&] { return rig.log.Count(AudioEngine::kTablesReadMessage) > 0; }))
        << "the filter tables were not read";
    resource = std::make_shared<SignalPathSessionResource>(&rig.engine);
    live = std::make_shared<session_test::FakeSelectableSource>(listening_test::kLive, rig.fixture.rig.synchronizer);
    resource->AddResource(live);
    session->AddSessionResource(resource);
    resource->HandleCommand(
        "SetResource", ZqKeyValueList{{"resource", listening_test::kLive}, {"streamGroupSourceIdentifier", "rig"}});
    Drain();
    ASSERT_GT(Path()->BeamCount(), 0u);
    beam = Path()->GetBeams().begin()->second;
    node = beam->GetOutputEffectNode();
    config = node->GetParametricEqualizerConfig();
    // The panel starts open.
    ZQLUserDefaults::setBoolForKey(ZQLParametricEqualizerController::kExpandedKey, true);
    eq = new ZQLParametricEqualizerController();
    eq->resize(341, 260);
    eq->setSignalPath(Path(), beam);
    Drain();
    view = eq->equalizerView();
    view->resize(341, 200);
    view->layoutHandles();
  }
  void TearDown() override {
    delete eq;
    eq = nullptr;
    if (resource) resource->SessionWillTerminate();
    Drain();
  }
  static void Drain() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
  }
  std::shared_ptr<SignalPath> Path() const { return resource->GetSignalPath(); }
  // The handle of a filter, and the window point of a frequency and gain in the view.
  ZQLParametricEqualizerHandle* HandleOf(const std::shared_ptr<EqFilter>& filter) const {
    if (filter == config->GetHighpassFilter()) return eq->highpassController()->primaryHandle();
    if (filter == config->GetLowpassFilter()) return eq->lowpassController()->primaryHandle();
    const auto controller = eq->controllerForFilter(filter);
    return controller ? controller->primaryHandle() : nullptr;
  }
  QPointF WindowPoint(double frequencyHz, double gainDb) const {
    return view->mapTo(view->window(), view->plotBox().pointForFrequency(frequencyHz, gainDb));
  }
  // Presses the handle where it sits, drags it through the points and releases it at the last.
  void Drag(ZQLParametricEqualizerHandle* handle, const std::vector<std::pair<double, double>>& to) {
    const QPointF start = handle->mapTo(handle->window(), QPointF(handle->rect().center()));
    handle->pressAt(start);
    QPointF last = start;
    for (const auto& [frequencyHz, gainDb] : to) {
      last = WindowPoint(frequencyHz, gainDb);
      handle->dragTo(last);
      Drain();
    }
    handle->releaseAt(last);
    Drain();
  }

  listening_test::QtMainQueue queue;
  ZQLCocoaDispatch::ScopedMainQueue mainQueue{queue};
  EqualizerRig rig;
  std::shared_ptr<SignalPathSessionResource> resource;
  std::shared_ptr<session_test::FakeSelectableSource> live;
  std::shared_ptr<Session> session = std::make_shared<Session>();
  std::shared_ptr<ZqBeam> beam;
  std::shared_ptr<OutputEffectNode> node;
  std::shared_ptr<ParametricEqualizerConfig> config;
  ZQLParametricEqualizerController* eq = nullptr;
  ZQLParametricEqualizerView* view = nullptr;
};

}  // namespace equalizer_test
