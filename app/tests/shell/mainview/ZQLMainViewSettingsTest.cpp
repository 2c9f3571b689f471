// The main view's environment controls (temperature, speed of sound, focus distance), its band
// view and weighting controls with their menu twins, the plotting settings it follows, the
// camera-view actions and the texts of its exports.
#include <shell/mainview/ZQLCocoaControlViewController.h>

#include "FakeOpenGlView.h"
#include "session/SessionTestSupport.h"
#include "shell/glue/ControlViewFakes.h"
#include "stream/block/StreamGroupTestFakes.h"
#include "support/ZqLogCapture.h"
#include "support/ZqTestTools.h"
#include "support/ZqWaitUntil.h"

#include <shell/controls/ZQLRangedSlider.h>
#include <shell/glue/ZQLCocoaDispatch.h>
#include <shell/glue/ZQLMainRunLoop.h>
#include <shell/listening/ZQLSpectrumPlotController.h>
#include <shell/listening/ZQLSpectrumPlotView.h>
#include <shell/mainview/VideoSourceView.h>
#include <shell/mainview/ZQLMainViewControls.h>
#include <shell/mainview/ZQLPlotterController.h>
#include <shell/mainview/ZQLVideoController.h>
#include <shell/panels/SpectrogramController.h>
#include <shell/panels/ZQLViewPreferencesController.h>

#include <core/array/ArrayConfiguration.h>
#include <core/audio/effects/EqCutoffFilter.h>
#include <core/audio/effects/FFTCalculatorEffect.h>
#include <core/audio/effects/FFTValueTransformer.h>
#include <core/audio/effects/ParametricEqualizerConfig.h>
#include <core/audio/output/OutputEffectNode.h>
#include <core/engine/ZqEngine.h>
#include <core/graph/spatial/SpatialControllable.h>
#include <core/graph/spatial/SpatialController.h>
#include <core/listening/beam/ZqBeam.h>
#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/module/ZqEngineModule.h>
#include <core/session/FileSessionResource.h>
#include <core/session/PlottingResource.h>
#include <core/session/Session.h>
#include <core/session/SignalPathSessionResource.h>
#include <core/session/UserEnvironment.h>
#include <core/signalpath/SignalPath.h>
#include <core/ui/UserErrorHandler.h>
#include <core/view/beam/BeamControlLayer.h>
#include <core/view/camera/CameraImagePlane.h>
#include <core/view/camera/CameraView.h>
#include <core/view/image/ZqImageUtil.h>
#include <core/view/plot/PlottingControllerLayer.h>
#include <core/visualization/controller/ZqSoundVisualization.h>
#include <core/weightings/ZqWeightings.h>

#include <zqf/camera/lens/CameraLens.h>
#include <zqf/geometry/ZqPoint3Serializer.h>
#include <zqf/image/RawRgbImage.h>

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QSlider>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace zqlmain_view_settings_test {

namespace {

using app_test::FakeMenuItem;
using app_test::FakeSegmentedWithMenu;
using app_test::FakeSlider;
using app_test::FakeTextField;

// Debian's python3 runs the check script (written as `name` into the test's folder) on the file;
// the script's exit status.
int RunPythonCheck(const std::string& name, const std::string& script, const std::string& path) {
  const std::string scriptPath = ::testing::TempDir() + name;
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // script before python opens it.
  std::ofstream(scriptPath) << script;
  // The names go to the shell without quotes, so they must not contain spaces or shell characters.
  // A result of 0 means that every assertion of the script held; other values are good only for
  // telling that it failed.
  return std::system(("/usr/bin/python3 " + scriptPath + " " + path).c_str());
}

class SettingsViewHost : public ZQLVideoLayoutViewHost {
 public:
  OpenGlView& mainVideoOpenGlView() override { return main; }
  // Auxiliary pictures share the main view, so content set for one of them would replace the main
  // picture.
  OpenGlView& addAuxiliaryOpenGlView() override { return main; }
  void removeSubviewsOtherThanMainVideoView() override {}
  void showGpsView(ZQLGPSViewController&) override {}
  void removeGpsView() override {}
  void setNeedsLayout() override {}
  void setMainVideoViewDisableEvents(bool) override {}
  FakeOpenGlView main;
};

// The user-error handler of the engine: every message it was asked to show.
class RecordedMessages : public ZqEngineModule, public UserErrorHandler {
 public:
  // The rig loads and unloads the module by this identifier, and the fixture fetches it by the
  // same one, so all of them have to use the constant.
  static constexpr const char* kModuleId = "com.brellix.test.RecordedMessages";
  void OnModuleInstall(ZqEngine&) override {}
  void OnModuleRemove() override {}
  std::string GetModuleId() override { return kModuleId; }
  std::string GetModuleName() override { return "RecordedMessages"; }
  std::list<std::string> GetModuleRoles() override { return {UserErrorHandler::kRoleId}; }
  void ShowUserMessage(int, const std::string& title, const std::string& text, const std::string&, const std::string&,
                       const std::string&) override {
    // Title and text are joined with a bar, which lets a test compare a whole message or just the
    // title at its front. The number and the remaining texts are not kept.
    shown.push_back(title + "|" + text);
  }
  std::vector<std::string> shown;
};

class RecordedSavePanels : public ZQLSavePanelHost {
 public:
  void showSavePanel(const std::string& title, const std::string& extension, const std::string& proposedName,
                     std::function<void(const std::string&)> accepted) override {
    titles.push_back(title);
    extensions.push_back(extension);
    names.push_back(proposedName);
    // An empty answer plays the user who cancels: the request is recorded but the callback is not
    // run. Otherwise the callback runs inside this call, so an export has finished, or failed,
    // when the method that asked for the panel returns.
    if (!answer.empty()) accepted(answer);
  }
  std::string answer;
  std::vector<std::string> titles;
  std::vector<std::string> extensions;
  std::vector<std::string> names;
};

class RecordedPopover : public ZQLPopoverView {
 public:
  void showRelativeToRect(double x, double y, double width, double height) override {
    // Stored in the order x, y, width, height, which the expected rectangle in the preferences
    // test follows.
    rect = {x, y, width, height};
    ++shown;
  }
  std::vector<double> rect;
  int shown = 0;
};

// The session rig's engine with a user-error handler: the audio engine, the owner of the
// listening path and the handler, loaded together.
struct MessagesRig {
  MessagesRig() {
    engine.RegisterModule(std::make_unique<session_test::SilentAudioEngine>());
    engine.RegisterModule(std::make_unique<session_test::TestSignalPathProvider>());
    engine.RegisterModule(std::make_unique<RecordedMessages>());
    // All three modules are registered before the first is loaded. The audio engine is not loaded
    // by name here, yet it is looked up and used two lines further on, so loading the provider has
    // to bring it in.
    engine.LoadModule(session_test::TestSignalPathProvider::kModuleId);
    engine.LoadModule(RecordedMessages::kModuleId);
    FindModule<AudioEngine>(engine)->SetProcessingRate(StreamGroupSource::ArrayRate);
  }
  ~MessagesRig() {
    // The provider goes before the audio engine it relies on. The fixture's pointer to the
    // recorded messages ends here too, since the engine owns the module.
    engine.UnloadModule(RecordedMessages::kModuleId);
    engine.UnloadModule(session_test::TestSignalPathProvider::kModuleId);
    engine.UnloadModule(AudioEngine::kModuleId);
  }
  ListeningBeamFixture fixture;
  ZqEngine engine{nullptr, false};
};

// Binds the controller to a full session with a selectable live source and fake controls, and
// unbinds it in the destructor, so tests neither bind nor unbind. No source is selected at the
// start; a test that needs a beam calls SelectRig first. Many effects arrive through the main
// queue, which runs only when a test drains it.
class MainViewSettingsTest : public ::testing::Test {
 protected:
  MainViewSettingsTest() {
    // The engine owns the module; this plain pointer is valid as long as the rig.
    messages = dynamic_cast<RecordedMessages*>(rig.engine.GetModule(RecordedMessages::kModuleId));
    controller->videoController = std::make_shared<ZQLVideoController>();
    controller->videoController->videoLayoutView = &host;
    controller->temperatureSlider = &temperatureSlider;
    controller->temperatureLabel = &temperatureLabel;
    controller->soundSpeedLabel = &soundSpeedLabel;
    controller->distanceSlider = &distanceSlider;
    controller->distanceLabel = &distanceLabel;
    controller->viewModeSegmentedControl = &viewMode.segments;
    // Menu item i is the twin of segment i for both pairs of controls. The tests use one number
    // for both, so the order of these assignments matters.
    controller->fftMenuItem = viewMode.items[0].get();
    controller->thirdOctaveMenuItem = viewMode.items[1].get();
    controller->octaveMenuItem = viewMode.items[2].get();
    controller->weightingSegmentedControl = &weighting.segments;
    controller->noweightMenuItem = weighting.items[0].get();
    controller->aweightMenuItem = weighting.items[1].get();
    controller->cweightMenuItem = weighting.items[2].get();
    controller->paMenuItem = weighting.items[3].get();
    controller->spectrumPlotController = spectrum;
    controller->viewPreferencesController = preferences;
    controller->viewPreferencesPopover = &popover;
    controller->savePanelHost = &panels;
    signalPath = std::make_shared<SignalPathSessionResource>(&rig.engine);
    live = std::make_shared<session_test::FakeSelectableSource>(kLive, rig.fixture.rig.synchronizer);
    // The live source joins before the session is bound, so it is there for the commands that
    // select it by its key.
    signalPath->AddResource(live);
    session->AddSessionResource(environment);
    session->AddSessionResource(std::make_shared<FileSessionResource>());
    session->AddSessionResource(signalPath);
    session->AddSessionResource(std::make_shared<PlottingResource>(nullptr));
    controller->setSession(session, &rig.engine);
    // Runs what the binding queued, so a test starts from settled controls and its own Drain shows
    // its own effects.
    Drain();
  }
  ~MainViewSettingsTest() override {
    controller->willClearSession();
    controller->clearSession();
    // The listening path ends after the controller has let go of the session. The last Drain then
    // runs the remaining tasks while the controls and controllers they may touch still exist.
    signalPath->SessionWillTerminate();
    Drain();
  }
  // The main-queue tasks queued so far.
  void Drain() {
    // A task that runs may queue another one, as when a stored value travels back to a control, so
    // a single round could stop halfway.
    for (int i = 0; i < 5; ++i) loop.RunPending();
  }
  ZqSoundVisualization& Visualization() {
    return *session->GetSessionResource<PlottingResource>()->GetSoundVisualization();
  }
  // The main picture shows a camera (its lens is known), as with a source.
  void ShowACamera() {
    controller->videoController->mainView()->GetCameraView()->GetPrimaryCameraImagePlane()->SetCameraLens(
        std::make_shared<const CameraLens>("Rectilinear"));
  }
  // Plays the rig's array: the graph comes up with its first beam.
  void SelectRig() {
    signalPath->HandleCommand("SetResource",
                              ZqKeyValueList{{"resource", kLive}, {"streamGroupSourceIdentifier", "rig"}});
    Drain();
  }

  static constexpr const char* kLive = "com.brellix.session.LiveSessionResource";
  // Declared first and so destroyed last: the session's resources and the controller use its
  // engine.
  MessagesRig rig;
  RecordedMessages* messages = nullptr;
  ZQLMainRunLoop loop;
  ZQLCocoaDispatch::ScopedMainQueue mainQueue{loop};
  SettingsViewHost host;
  FakeSlider temperatureSlider{-20.0, 50.0};
  FakeTextField temperatureLabel;
  FakeTextField soundSpeedLabel;
  // The range is the slider's own position from 0 to 2, not metres; the controller converts
  // between the two.
  FakeSlider distanceSlider{0.0, 2.0};
  FakeTextField distanceLabel;
  FakeSegmentedWithMenu viewMode{3};
  FakeSegmentedWithMenu weighting{4};
  RecordedPopover popover;
  RecordedSavePanels panels;
  std::shared_ptr<ZQLSpectrumPlotController> spectrum = std::make_shared<ZQLSpectrumPlotController>();
  std::shared_ptr<ZQLViewPreferencesController> preferences = std::make_shared<ZQLViewPreferencesController>();
  std::shared_ptr<UserEnvironment> environment = std::make_shared<UserEnvironment>(nullptr);
  std::shared_ptr<SignalPathSessionResource> signalPath;
  std::shared_ptr<session_test::FakeSelectableSource> live;
  std::shared_ptr<Session> session = std::make_shared<Session>();
  // As the last member it is destroyed first, before the controls, hosts and session that it
  // refers to.
  std::shared_ptr<ZQLCocoaControlViewController> controller = std::make_shared<ZQLCocoaControlViewController>();
};

TEST_F(MainViewSettingsTest, TheTemperatureGivesTheSpeedOfSoundAndIsStored) {
  struct Case {
    double temperature;
    const char* text;
    const char* speed;
  };
  // The three speeds fit 331.5 + 0.6 T: at 20 degrees 331.5 + 12 = 343.5, at -10 degrees 331.5 - 6
  // = 325.5. The zero row also shows that the slider may choose 0, which the text field does not
  // accept.
  const Case cases[] = {{20.0, "20.0", "343.5 m/s"}, {-10.0, "-10.0", "325.5 m/s"}, {0.0, "0.0", "331.5 m/s"}};
  for (const Case& row : cases) {
    temperatureSlider.value = row.temperature;
    controller->tempSliderChanged();
    EXPECT_EQ(temperatureLabel.text, row.text) << row.temperature;
    EXPECT_EQ(soundSpeedLabel.text, row.speed) << row.temperature;
    EXPECT_EQ(environment->GetEnvironmentValue("OutsideTemperatureDuringRecording").GetDouble(), row.temperature);
    // The stored value returns to the slider through the main queue. A rounded or converted value
    // would show up here as a slider that jumps after the user lets go.
    Drain();
    EXPECT_EQ(temperatureSlider.value, row.temperature) << "the stored value comes back to the slider";
  }
}

TEST_F(MainViewSettingsTest, TypedZeroOrLettersAreRefusedByRestoringTheField) {
  // Gives the field a valid value to fall back on, one that differs from zero, so a field that was
  // merely cleared or parsed as 0 would be noticed.
  temperatureSlider.value = 12.0;
  controller->tempSliderChanged();
  Drain();
  for (const char* typed : {"0", "warm"}) {
    temperatureLabel.text = typed;
    controller->tempLabelChanged();
    EXPECT_EQ(temperatureLabel.text, "12.0") << typed;
    EXPECT_EQ(temperatureSlider.value, 12.0) << typed;
    EXPECT_EQ(environment->GetEnvironmentValue("OutsideTemperatureDuringRecording").GetDouble(), 12.0);
  }
  // A negative number is accepted, so the refusal concerns zero and text rather than everything
  // that is not positive. The speed is 331.5 - 0.6 * 3.5 = 329.4.
  temperatureLabel.text = "-3.5";
  controller->tempLabelChanged();
  EXPECT_EQ(temperatureSlider.value, -3.5);
  EXPECT_EQ(soundSpeedLabel.text, "329.4 m/s");
}

TEST_F(MainViewSettingsTest, TheDistanceSliderSpansHalfAMetreToAHundredMetres) {
  struct Case {
    double position;
    const char* text;
  };
  // The scale is not linear: the middle of the travel gives 9.5 m where a linear one would give
  // 50.25 m, which leaves much of the slider to the short distances.
  const Case cases[] = {{0.0, "0.5"}, {2.0, "100.0"}, {1.0, "9.5"}};
  for (const Case& row : cases) {
    distanceSlider.value = row.position;
    controller->updateLabels();
    EXPECT_EQ(distanceLabel.text, row.text) << row.position;
  }
  // Setting a distance and reading it back has to cancel out, so the two conversions must be
  // changed together. The values cover both ends and points between them.
  for (const double metres : {0.5, 1.0, 4.0, 37.25, 100.0}) {
    controller->setDistanceSliderValue(metres);
    EXPECT_NEAR(controller->getDistanceSliderValue(), metres, 1e-9) << metres;
  }
  // The ends of the range in metres must meet the ends of the slider's travel, 0 and 2; a distance
  // that landed outside could not be shown by the slider.
  controller->setDistanceSliderValue(0.5);
  EXPECT_NEAR(distanceSlider.value, 0.0, 1e-12);
  controller->setDistanceSliderValue(100.0);
  EXPECT_NEAR(distanceSlider.value, 2.0, 1e-12);
}

// One beam, the camera 0.1 m in front of the array: the focal point moves along the ray from the
// camera, and the stored distance and the map's height are the point's distance from the array.
TEST_F(MainViewSettingsTest, TheOneBeamsFocalPointFollowsTheDistanceSlider) {
  SelectRig();
  // Starts from the attributes of a plain lens and overwrites its position, so the other settings
  // remain valid.
  ZqKeyValueList stored = CameraLens("Rectilinear").AsList();
  stored.AddOrOverwrite({CameraLens::kCameraPosition, std::string("0,0,0.1")});
  auto lens = std::make_shared<CameraLens>(stored, "");
  controller->videoController->mainView()->GetCameraView()->GetPrimaryCameraImagePlane()->SetCameraLens(lens);
  // Makes sure that the position was read from the text. Without the 0.1 m offset the expectations
  // below could not tell a distance from the camera from one measured from the array.
  ASSERT_NEAR(controller->videoController->mainView()->GetCameraView()->GetCameraLens()->GetCameraPosition().z, 0.1f,
              1e-6f);
  const auto graph = signalPath->GetSignalPath();
  ASSERT_EQ(graph->BeamCount(), 1u);
  const auto beam = graph->GetBeams().begin()->second;
  const auto focus = beam->GetSpatialController()->GetMainControllable();
  // The point lies straight ahead, so the ray from the camera at z = 0.1 runs along the z axis and
  // the result can be computed by hand.
  focus->SetFocalPoint(ZqPoint3<float>(0.0f, 0.0f, 5.0f));
  controller->setDistanceSliderValue(2.0);
  controller->distanceSliderChangedForFirstBeam();
  // Two metres from the camera at 0.1 m give z = 2.1, while x stays 0 because the point keeps to
  // its ray.
  EXPECT_NEAR(focus->GetFocalPoint().z, 2.1f, 1e-5f);
  EXPECT_NEAR(focus->GetFocalPoint().x, 0.0f, 1e-6f);
  EXPECT_NEAR(environment->GetEnvironmentValue("TargetDistanceFromArray").GetDouble(), 2.1, 1e-5);
  // The slider still stands at 2.0, the distance from the camera. The stored 2.1 reaches it
  // through the main queue, and after that slider and label show the distance from the array.
  Drain();
  EXPECT_NEAR(controller->getDistanceSliderValue(), 2.1, 1e-5) << "the environment moves the slider back";
  EXPECT_EQ(distanceLabel.text, "2.1");

  // With a second beam it is no longer clear which one the slider means. The distance is then
  // stored as it is, 7.0 without the camera's offset, and the focal points stay.
  graph->CreateNewBeamIdenticalTo("second", beam);
  ASSERT_EQ(graph->BeamCount(), 2u);
  const ZqPoint3<float> before = focus->GetFocalPoint();
  controller->setDistanceSliderValue(7.0);
  controller->distanceSliderChangedForFirstBeam();
  EXPECT_EQ(focus->GetFocalPoint().z, before.z) << "with two beams no beam moves";
  EXPECT_NEAR(environment->GetEnvironmentValue("TargetDistanceFromArray").GetDouble(), 7.0, 1e-9);
}

TEST_F(MainViewSettingsTest, SegmentsAndMenuItemsChooseTheBandViewAlike) {
  struct Case {
    void (ZQLCocoaControlViewController::*menu)();
    int segment;
    int renderingMode;
  };
  // The rendering mode is not the segment's number: segments 0, 1 and 2 stand for modes 0, 2 and
  // 3. The fft row comes last, so it has to change a choice that the row before it made.
  const Case cases[] = {{&ZQLCocoaControlViewController::octaveMenuClick, 2, 3},
                        {&ZQLCocoaControlViewController::thirdOctaveMenuClick, 1, 2},
                        {&ZQLCocoaControlViewController::fftMenuClick, 0, 0}};
  for (const Case& row : cases) {
    (controller.get()->*row.menu)();
    EXPECT_EQ(viewMode.segments.selectedSegment(), row.segment);
    EXPECT_EQ(spectrum->renderingMode(), row.renderingMode);
    // One tick in the group means that the previous item lost its own; the next check then tells
    // that the tick is on the right item.
    EXPECT_EQ(viewMode.group.CheckedCount(), 1);
    EXPECT_TRUE(viewMode.items[static_cast<size_t>(row.segment)]->state());
  }
  // A press on a segment, as the window delivers it.
  viewMode.segments.setSelected(true, 2);
  controller->viewModeControlChanged();
  EXPECT_EQ(spectrum->renderingMode(), 3);
  EXPECT_TRUE(viewMode.items[2]->state());
}

TEST_F(MainViewSettingsTest, SegmentsAndMenuItemsChooseTheWeightingAlike) {
  struct Case {
    void (ZQLCocoaControlViewController::*menu)();
    int segment;
    int soundWeighting;
  };
  // The segment numbers differ from the ZqWeightings values: A is segment 1 here, while
  // weightingUnit gives dBA for the value 0. A cast in place of the mapping would choose a wrong
  // weighting.
  const Case cases[] = {{&ZQLCocoaControlViewController::paMenuClick, 3, ZqWeightings::NoWeightingPa},
                        {&ZQLCocoaControlViewController::aweightMenuClick, 1, ZqWeightings::AWeighting},
                        {&ZQLCocoaControlViewController::cweightMenuClick, 2, ZqWeightings::CWeighting},
                        {&ZQLCocoaControlViewController::noweightMenuClick, 0, ZqWeightings::NoWeighting}};
  for (const Case& row : cases) {
    (controller.get()->*row.menu)();
    Drain();
    EXPECT_EQ(weighting.segments.selectedSegment(), row.segment);
    // The plot takes the segment's number as its mode, whereas the sound map takes the
    // ZqWeightings value, so one click has to be passed on in two numberings.
    EXPECT_EQ(spectrum->weightingMode(), row.segment);
    EXPECT_EQ(Visualization().GetSoundWeighting(), row.soundWeighting);
    EXPECT_EQ(weighting.group.CheckedCount(), 1);
  }
  weighting.segments.setSelected(true, 1);
  controller->weightingControlChanged();
  Drain();
  EXPECT_EQ(Visualization().GetSoundWeighting(), ZqWeightings::AWeighting);
  EXPECT_TRUE(weighting.items[1]->state());
}

TEST_F(MainViewSettingsTest, AWeightingSetElsewhereReachesTheControls) {
  // The change is made on the sound map itself, not through a control, and the controls follow
  // once the main queue has run.
  Visualization().SetSoundWeighting(ZqWeightings::CWeighting);
  Drain();
  EXPECT_EQ(weighting.segments.selectedSegment(), 2);
  EXPECT_EQ(spectrum->weightingMode(), 2);
  // This weighting has no control of its own, so the tick of the previous one has to go; leaving
  // it would show C while B is in use.
  Visualization().SetSoundWeighting(ZqWeightings::BWeighting);
  Drain();
  EXPECT_EQ(weighting.group.CheckedCount(), 0) << "B has no segment and no menu item";
}

TEST_F(MainViewSettingsTest, TheTimeAveragingChoosesTheSpectrumWindow) {
  // The longer averaging gets the larger overlap: 0.9 for Slow against 0.3 for Impulse.
  controller->plottingModeChanged(ZqWeightings::Slow);
  EXPECT_EQ(controller->fftCalculatorEffect()->GetOverlapFactor(), 0.9);
  controller->plottingModeChanged(ZqWeightings::Impulse);
  EXPECT_EQ(controller->fftCalculatorEffect()->GetOverlapFactor(), 0.3);
  // The unknown mode is refused before the calculator is touched, so the overlap of the previous
  // call is still in force after the exception.
  EXPECT_THROW(controller->plottingModeChanged(4), std::exception);
  EXPECT_EQ(controller->fftCalculatorEffect()->GetOverlapFactor(), 0.3) << "nothing changes";
}

TEST_F(MainViewSettingsTest, TheSoundMapButtonTogglesDelayAndSum) {
  controller->plottingToggled();
  EXPECT_EQ(Visualization().GetVisualizationMode(), ZqSoundVisualization::VisualizationModeOff)
      << "nothing without a source";
  controller->selectedSourceChanged(
      ZqKeyValueList{{"selectedsource", std::string("com.brellix.session.FileSessionResource")}});
  // Starts from another map that is already on. The button switches off only from delay-and-sum;
  // from any other state tested here it goes to delay-and-sum first, so this takes two presses to
  // reach off.
  Visualization().SetVisualizationMode(ZqSoundVisualization::VisualizationModeNarrowbandDamas);
  controller->plottingToggled();
  EXPECT_EQ(Visualization().GetVisualizationMode(), ZqSoundVisualization::VisualizationModeBroadbandDelayAndSum);
  controller->plottingToggled();
  EXPECT_EQ(Visualization().GetVisualizationMode(), ZqSoundVisualization::VisualizationModeOff);
}

TEST_F(MainViewSettingsTest, ThePreferencesAreFilledFromTheCameraViewAndApplied) {
  CameraView* camera = controller->videoController->mainView()->GetCameraView();
  // Grey in the camera view is the opposite of colour mode in the panel, so the value is inverted
  // on its way in and again when the switch is pressed.
  camera->SetGrayscale(true);
  Visualization().SetContoursOn(true);
  controller->preferencesClicked();
  EXPECT_FALSE(preferences->isInColorMode());
  EXPECT_TRUE(preferences->isShowingContours());
  EXPECT_TRUE(preferences->isShowingMainCamera());
  EXPECT_FALSE(preferences->hasMultipleCameras());
  ASSERT_EQ(popover.shown, 1);
  // The rectangle is measured from the right edge of the 640 wide view: it starts at 618, is 18
  // wide and so leaves a margin of 4, the same as its vertical offset.
  EXPECT_EQ(popover.rect, (std::vector<double>{640.0 - 22.0, 4.0, 18.0, 18.0}));

  app_test::FakeToggle colour;
  app_test::FakeToggle contours;
  preferences->colorModeButton = &colour;
  preferences->showContoursButton = &contours;
  // The buttons are assigned before this call, which connects them. The two setters after it give
  // the switches a known state, because a press only flips what is there.
  preferences->awakeFromNib();
  preferences->setIsInColorMode(false);
  preferences->setIsShowingContours(true);
  colour.Press();
  EXPECT_FALSE(camera->IsGrayscale()) << "the colour switch reached the camera view";
  contours.Press();
  EXPECT_FALSE(Visualization().GetContoursOn());
}

TEST_F(MainViewSettingsTest, QuarterTurnsTurnThePicture) {
  CameraView* camera = controller->videoController->mainView()->GetCameraView();
  controller->rotateCounterClockwise();
  // The angle has a tolerance because it is a float converted to degrees.
  EXPECT_NEAR(camera->GetViewRotation().Deg(), 90.0f, 1e-3f);
}

TEST(MainViewExportTextTest, TheProposedNamesCarryTheLocalDateAndMinute) {
  struct Case {
    int year, month, day, hour, minute, second;
    const char* text;
  };
  // Date and time follow each other without a separator, each part padded with zeros, and the
  // seconds are dropped: 09:05:07 on 2 March 2024 gives 2024-03-020905.
  const Case cases[] = {{2024, 1, 5, 13, 45, 10, "2024-01-051345"}, {2024, 3, 2, 9, 5, 7, "2024-03-020905"}};
  for (const Case& row : cases) {
    std::tm local{};
    // std::tm counts years from 1900 and months from 0, so the readable values of the cases are
    // converted here.
    local.tm_year = row.year - 1900;
    local.tm_mon = row.month - 1;
    local.tm_mday = row.day;
    local.tm_hour = row.hour;
    local.tm_min = row.minute;
    local.tm_sec = row.second;
    EXPECT_EQ(ZQLCocoaControlViewController::filenameFriendlyTimeString(local), row.text);
  }
  // Ten characters of date and four of time. The current time is not predictable, so its length is
  // what gets checked.
  EXPECT_EQ(ZQLCocoaControlViewController::getFilenameFriendlyTimeString().size(), 14u);
}

TEST(MainViewExportTextTest, TheCsvTextHasItsHeaderAndOneLinePerRow) {
  const std::string text = ZQLCocoaControlViewController::csvText({{20.0f, 31.25f}, {1000.0f, 0.5f}, {2000.0f, -3.0f}},
                                                                  ZqWeightings::CWeighting, "2024-Jan-05 12:45:10");
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  // Four lines of heading, the empty one included, and three rows. The line break that may end the
  // text adds no further line, because getline reports none after it.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "Ruvodezu Camera frequency export ");
  EXPECT_EQ(lines[1], "Date,2024-Jan-05 12:45:10");
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[3], "Frequency (Hz),SPL (dBC)");
  // The second of the three rows: the frequency has two decimals and the level nine, with a space
  // after the comma.
  EXPECT_EQ(lines[5], "1000.00, 0.500000000");
  struct Unit {
    int weighting;
    const char* unit;
  };
  // The numbers are the ZqWeightings values, not segments, and a value past the last one throws
  // instead of giving an empty unit.
  for (const Unit& row : {Unit{0, "dBA"}, Unit{1, "dBB"}, Unit{2, "dBC"}, Unit{3, "dB"}, Unit{4, "Pa"}}) {
    EXPECT_EQ(ZQLCocoaControlViewController::weightingUnit(row.weighting), row.unit);
  }
  EXPECT_THROW(ZQLCocoaControlViewController::weightingUnit(5), std::exception);
}

TEST_F(MainViewSettingsTest, AnEmptySpectrumIsNotExported) {
  // No spectrum has arrived yet in this test. The check for data comes before the panel, so the
  // user is not asked for a name that would lead to nothing.
  controller->exportFreqDataPushed();
  ASSERT_EQ(messages->shown.size(), 1u);
  EXPECT_EQ(messages->shown[0],
            "No data for export|There are no data for export. Please use either a file or a live array to calculate "
            "data");
  EXPECT_TRUE(panels.names.empty());
}

TEST_F(MainViewSettingsTest, ACsvFileThatCannotBeWrittenIsReportedToTheUser) {
  // In the line mode two bins are enough to give rows, so the export gets past the check for data
  // and reaches the writing of the file.
  spectrum->setRenderingMode(Line);
  spectrum->frequencyPlotDataUpdated(std::make_shared<FFTValueTransformer::FFTValueSet>(
      std::vector<float>{1.0f, 1.0f}, 2000.0, [](double v) { return v; }, ZqTimestamp(0)));
  // The plot takes over the new spectrum in a task on the main queue. Without this call the export
  // would still find it empty and show the other message.
  loop.RunPending();
  panels.answer = "/nonexistent-folder/spectrum.csv";
  controller->exportFreqDataPushed();
  ASSERT_EQ(panels.names.size(), 1u);
  EXPECT_EQ(panels.titles[0], "Export of FFT data");
  // Searching backwards from position 0 can match at the very front alone, so this tests what the
  // name begins with; the time after it changes with each run.
  EXPECT_EQ(panels.names[0].rfind("FFT-Export-", 0), 0u);
  EXPECT_EQ(panels.names[0].substr(panels.names[0].size() - 4), ".csv");
  ASSERT_EQ(messages->shown.size(), 1u);
  EXPECT_EQ(messages->shown[0].rfind("Export failed|", 0), 0u) << messages->shown[0];
}

// The file as python's csv module reads it.
TEST_F(MainViewSettingsTest, TheCsvFileReadsBackWithPythonsCsvModule) {
  ZQ_REQUIRE_TOOL("/usr/bin/python3");
  Visualization().SetSoundWeighting(ZqWeightings::AWeighting);
  // Two bins, 0 Hz without power and 1000 Hz at full scale, one row each in the line mode.
  spectrum->setRenderingMode(Line);
  spectrum->setWeightingMode(NoWeighting);
  // The bins run from 0 Hz to half the rate of 2000 Hz, so two of them lie at 0 and 1000 Hz. A
  // power of 1 is expected as 120 dB, and a power of 0, which has no finite logarithm, as -1000.
  spectrum->frequencyPlotDataUpdated(std::make_shared<FFTValueTransformer::FFTValueSet>(
      std::vector<float>{0.0f, 1.0f}, 2000.0, [](double v) { return v; }, ZqTimestamp(0)));
  // Lets the plot take over the spectrum before the export reads it.
  loop.RunPending();
  const std::string path = ::testing::TempDir() + "mainview-spectrum.csv";
  panels.answer = path;
  controller->exportFreqDataPushed();
  EXPECT_EQ(messages->shown, std::vector<std::string>{"Export done|The spectrum was exported to " + path})
      << "the user is told where the file went";
  // Each assertion names the row it found, so a failure shows in python's output. The final count
  // of six, four heading rows and two values, catches additional lines at the end of the file.
  const std::string script =
      "import csv,sys\n"
      "rows=list(csv.reader(open(sys.argv[1],newline='')))\n"
      "assert rows[0]==['Ruvodezu Camera frequency export '],rows[0]\n"
      "assert rows[1][0]=='Date' and len(rows[1])==2,rows[1]\n"
      "assert rows[2]==[],rows[2]\n"
      "assert rows[3]==['Frequency (Hz)','SPL (dBA)'],rows[3]\n"
      "assert [float(v) for v in rows[4]]==[0.0,-1000.0],rows[4]\n"
      "assert [float(v) for v in rows[5]]==[1000.0,120.0],rows[5]\n"
      "assert len(rows)==6\n";
  EXPECT_EQ(RunPythonCheck("mainview-csv-check.py", script, path), 0);
}

// A paused position's pass computes a spectrum per window of 0.95 of its interval that fits in its
// range: a window ending at the position (twice the time constant) holds two.
TEST(MainViewSpectrumCountTest, ThePassExpectsAsManySpectraAsItsRangeHolds) {
  struct Case {
    const char* what;
    int64_t rangeNs;
    int64_t intervalNs;
    size_t sets;
  };
  // Worked for the first row: 0.95 * 125 ms = 118.75 ms, and 250 / 118.75 = 2.1 gives 2. For
  // impulse, 3000 / 33.25 = 90.2 gives 90. A range of 100 ms against a window of 190 ms would give
  // 0 and is raised to 1, and without an interval the answer is 1 as well, with no division by
  // zero.
  const Case cases[] = {
      {"fast: 250 ms with 125 ms", 250'000'000, 125'000'000, 2},
      {"impulse: 3 s with 35 ms", 3'000'000'000, 35'000'000, 90},
      {"slow: 2 s with 1 s", 2'000'000'000, 1'000'000'000, 2},
      {"a marked range: the interval is the range", 700'000'000, 700'000'000, 1},
      {"a range shorter than its window", 100'000'000, 200'000'000, 1},
      {"no interval", 250'000'000, 0, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZQLCocoaControlViewController::expectedFftValueSets(c.rangeNs, c.intervalNs), c.sets) << c.what;
  }
}

TEST_F(MainViewSettingsTest, TheSpectrogramButtonFollowsTheWindow) {
  FakeSegmentedWithMenu button(1);
  controller->showSpectrogramButton = &button.segments;
  controller->showSpectogramButtonClicked();
  EXPECT_EQ(button.segments.selectedSegment(), 0);
  // The window is already open at the second click. The button has to keep showing that instead of
  // flipping like a switch.
  controller->showSpectogramButtonClicked();
  EXPECT_EQ(button.segments.selectedSegment(), 0) << "a second click keeps the button selected";
  // The window is closed through its own controller, not the button, so the button can learn of it
  // only by being told.
  controller->spectrogramController()->CloseSpectrogram();
  EXPECT_EQ(button.segments.selectedSegment(), -1) << "the window closed";
}

// Post-processing requests of a paused recording. The recording here cannot be opened, so each
// pass that starts ends at once with its error line: one line, one pass.
class MainViewPostProcessingTest : public MainViewSettingsTest {
 protected:
  // The tests count passes by counting this line in the log, so the text has to match the message
  // that a pass without an opened source writes.
  static constexpr const char* kPassLine = "RunPostProcessing : No Source opened";
  void SelectRecording() {
    controller->selectedSourceChanged(
        ZqKeyValueList{{"selectedsource", std::string(FileSessionResource::kResourceKey)}});
  }
  // As a member of the derived fixture it starts after the base has bound the session and stops
  // before the base unbinds it, so lines from those steps are not counted.
  ZqLogCapture log;
};

TEST_F(MainViewPostProcessingTest, PausingRunsOnePassAndABurstOfRequestsOneMore) {
  SelectRecording();
  controller->setPlaystate("Not playing");
  // Waits until the pass of the pause has logged its line. Requests made earlier could merge with
  // that pass, and the counts below would depend on timing.
  ASSERT_TRUE(log.WaitFor(kPassLine));
  EXPECT_EQ(log.Count(kPassLine), 1u);
  // Requests that arrive while one is still waiting are merged, so five calls in a row lead to one
  // pass and a total of two.
  for (int i = 0; i < 5; ++i) controller->checkAndResetPostProcessing(false);
  // A request that runs after the burst's pass marks its end: the queue runs one pass at a time.
  ASSERT_TRUE(ZqWaitUntil([&] { return log.Count(kPassLine) >= 2; }));
  EXPECT_EQ(log.Count(kPassLine), 2u) << "the burst led to one pass";
}

TEST_F(MainViewPostProcessingTest, NoPassForAPlayingRecordingALiveSourceOrWhileDisabled) {
  SelectRecording();
  controller->checkAndResetPostProcessing(false);  // playing with fast averaging
  // Disabling also greys out the controls whose changes would ask for a pass, and enabling has to
  // give them back.
  controller->setDisablePostprocessing(true);
  EXPECT_FALSE(temperatureSlider.enabled);
  EXPECT_FALSE(distanceLabel.enabled);
  // Pausing starts a pass when processing is enabled. Here it must not, so the one line counted at
  // the end belongs to the time after enabling.
  controller->setPlaystate("Not playing");
  controller->setDisablePostprocessing(false);
  EXPECT_TRUE(temperatureSlider.enabled);
  controller->checkAndResetPostProcessing(false);
  ASSERT_TRUE(log.WaitFor(kPassLine));
  // Read after the pass has ended, when nothing is left to raise the counter.
  const int64_t generation = controller->postProcessingCounter();
  controller->selectedSourceChanged(ZqKeyValueList{{"selectedsource", std::string(kLive)}});
  controller->checkAndResetPostProcessing(false);
  // The counter is compared as well as the log, because a pass that was wrongly started could
  // write its line only after the count had been taken.
  EXPECT_EQ(controller->postProcessingCounter(), generation) << "a live source is never post-processed";
  EXPECT_EQ(log.Count(kPassLine), 1u);
}

TEST_F(MainViewPostProcessingTest, TheSummingModeRequestsPassesWhilePlaying) {
  SelectRecording();
  // The playback state is left alone: choosing the summing average is enough to start a pass,
  // unlike the fast averaging of the test above.
  Visualization().SetSoundPowerAverage(ZqWeightings::Sum);
  ASSERT_TRUE(log.WaitFor(kPassLine));
  EXPECT_TRUE(controller->fftValueTransformer()) << "the spectrum is paused in the summing mode";
}

TEST_F(MainViewSettingsTest, TheSpectrumFollowsTheChosenBeam) {
  SelectRig();
  const auto graph = signalPath->GetSignalPath();
  const auto first = graph->GetBeams().begin()->second;
  EXPECT_EQ(controller->lastSelectedBeam(), first) << "the one beam of a new source";
  const auto second = graph->CreateNewBeamIdenticalTo("second", first);
  // The binding has one calculator, and it moves from beam to beam. The beam's list of effects is
  // therefore where to look for which beam the spectrum shows.
  const auto calculator = controller->fftCalculatorEffect();
  const auto effects = [](const std::shared_ptr<ZqBeam>& beam) {
    return beam->GetOutputEffectNode()->GetAudioEffects();
  };
  controller->selectBeamForFFTs(second);
  ASSERT_FALSE(effects(second).empty());
  EXPECT_EQ(effects(second).front(), calculator) << "first of the chosen beam's effects";
  for (const auto& effect : effects(first)) EXPECT_NE(effect, calculator) << "gone from the first beam";
  // The equalizer that the plot shows has to move along with the calculator; otherwise its curve
  // would belong to a beam other than the spectrum's.
  EXPECT_EQ(spectrum->eqConfig(), second->GetOutputEffectNode()->GetParametricEqualizerConfig());
  // Choosing the same beam again must not insert the calculator a second time, which would feed it
  // the same audio twice.
  controller->selectBeamForFFTs(second);
  const auto again = effects(second);
  EXPECT_EQ(std::count(again.begin(), again.end(), calculator), 1) << "chosen again: once";
  // A null beam is allowed: it takes the calculator off the last beam and leaves none selected.
  controller->selectBeamForFFTs(nullptr);
  for (const auto& effect : effects(second)) EXPECT_NE(effect, calculator);
  EXPECT_EQ(controller->lastSelectedBeam(), nullptr);
}

// A selected array source: every beam added to the listening graph takes the spectrum, the
// source's restriction reaches the main picture (its default at once, each new one when the
// source changes it) and its beams are shown; leaving the source leaves both.
TEST_F(MainViewSettingsTest, ASelectedSourceLendsThePictureItsRestrictionAndTheSpectrumEveryAddedBeam) {
  SelectRig();
  const auto record = controller->videoController->mainView();
  CameraView& camera = *record->GetCameraView();
  const auto& source = rig.fixture.rig.source;
  EXPECT_EQ(camera.GetLimitationPolygon().GetVertices(), source->GetDefaultLimitationPolygon().GetVertices())
      << "a source without the attribute has its default";
  EXPECT_TRUE(record->GetBeamControlLayer()->IsBeamDisplayEnabled()) << "an array's beams";
  const StreamGroupSource::Polygon square({{-1, -1, 5}, {1, -1, 5}, {1, 1, 5}, {-1, 1, 5}});
  // The new polygon reaches the camera view within this call; the main queue is not run before the
  // check.
  source->SignalPolygonChanged(square);
  EXPECT_EQ(camera.GetLimitationPolygon().GetVertices(), square.GetVertices());

  const auto graph = signalPath->GetSignalPath();
  const auto first = graph->GetBeams().begin()->second;
  EXPECT_EQ(controller->lastSelectedBeam(), first);
  const auto second = graph->CreateNewBeamIdenticalTo("second", first);
  EXPECT_EQ(controller->lastSelectedBeam(), second) << "the added beam";
  // The source is selected a second time, and the graph fetched before is used on. The beam to
  // copy is looked up anew rather than taken from before the selection.
  SelectRig();
  const auto third = graph->CreateNewBeamIdenticalTo("third", graph->GetBeams().begin()->second);
  EXPECT_EQ(controller->lastSelectedBeam(), third) << "after a new selection too";

  signalPath->HandleCommand("SetResource", ZqKeyValueList{{"resource", std::string("SourceNone")}});
  Drain();
  EXPECT_TRUE(camera.GetLimitationPolygon().GetVertices().empty()) << "no source, no restriction";
  // Sent by the source after it was left. A subscription that outlived the selection would put the
  // square back on an empty picture.
  source->SignalPolygonChanged(square);
  EXPECT_TRUE(camera.GetLimitationPolygon().GetVertices().empty()) << "the source left is no longer heard";
}

// The attribute in both forms sources give it: a live source's {"points": [...]} and a played
// recording's list of points.
TEST_F(MainViewSettingsTest, TheRestrictionAttributeIsReadInTheFormsOfLiveAndPlayedSources) {
  CameraView& camera = *controller->videoController->mainView()->GetCameraView();
  const auto& source = rig.fixture.rig.source;
  const std::vector<ZqPoint3<float>> triangle{{-1, -1, 5}, {1, -1, 5}, {0, 1, 5}};
  ZqValueList points;
  for (const auto& point : triangle) points.push_back(ZqPoint3Serializer<float>::AsValue(point));
  struct Case {
    const char* form;
    ZqValue attribute;
  };
  // The same points in two shapes: one inside a list of keys under "points", the other bare. The
  // reader has to tell them apart by the kind of value.
  const Case cases[] = {{"live", ZqValue(ZqKeyValueList{{"points", ZqValue(points)}})}, {"played", ZqValue(points)}};
  for (const Case& c : cases) {
    // Set before the source is selected, since the attribute is read during the selection.
    source->SetExtraAttributes(ZqKeyValueList{{"LimitationPolygon", c.attribute}});
    ZqLogCapture log;
    SelectRig();
    EXPECT_EQ(camera.GetLimitationPolygon().GetVertices(), triangle) << c.form;
    // Both rows expect the same triangle, so a polygon kept from the first row would pass the
    // comparison too. The log has to be free of complaints as well.
    EXPECT_EQ(log.Count("limitation polygon"), 0u) << c.form;
  }
}

// Paused, the recording's sound map shows the progress of the paused position's pass; a new
// selection plays again.
TEST_F(MainViewSettingsTest, ThePlaybackStateReachesTheSoundMap) {
  const auto plotting = controller->videoController->mainView()->GetPlottingControllerLayer();
  ASSERT_TRUE(plotting);
  EXPECT_FALSE(plotting->IsPaused());
  controller->setPlaystate("Not playing");
  EXPECT_TRUE(plotting->IsPaused());
  controller->setPlaystate("Playing");
  EXPECT_FALSE(plotting->IsPaused());
  // Paused again on purpose before the selection, so that the last check sees a state that the
  // selection itself has changed.
  controller->setPlaystate("Not playing");
  SelectRig();
  EXPECT_FALSE(plotting->IsPaused()) << "a selection plays";
}

// An end-fire camera looks along the array's y axis; only an array that steers vertically has
// one, and without a lens there is none.
TEST_F(MainViewSettingsTest, AnEndFireCameraLooksAlongYOverAVerticallySteeringArray) {
  SelectRig();
  const auto record = controller->videoController->mainView();
  // Whether the rig's array steers vertically is asked rather than assumed, so the rows for the y
  // axis hold for either kind of array.
  const bool vertical = record->GetBeamControlLayer()->HasVerticalSteering();
  const auto plane = record->GetCameraView()->GetPrimaryCameraImagePlane();
  struct Case {
    ZqPoint3<float> orientation;
    bool endFire;
  };
  // Both directions along y count. The last row is about 8 degrees off the axis, as 0.14 / 0.99 is
  // the tangent of 8 degrees, and that is already too far for an end-fire camera.
  for (const Case& c : {Case{{0, 0, 1}, false}, Case{{0, 1, 0}, vertical}, Case{{0, -1, 0}, vertical},
                        Case{{0, 0.99f, 0.14f}, false}}) {
    ZqKeyValueList stored = CameraLens("Rectilinear").AsList();
    stored.AddOrOverwrite({CameraLens::kCameraOrientation, ZqPoint3Serializer<float>::AsValue(c.orientation)});
    plane->SetCameraLens(std::make_shared<CameraLens>(stored, ""));
    EXPECT_EQ(controller->isFendralEndfireCam(), c.endFire) << c.orientation.y;
  }
  plane->SetCameraLens(nullptr);
  EXPECT_FALSE(controller->isFendralEndfireCam()) << "no lens";
}

TEST_F(MainViewSettingsTest, TheFirstBeamListensToTheSelectedBandOrItsCentreInTheNarrowbandMap) {
  SelectRig();
  const auto equalizer =
      signalPath->GetSignalPath()->GetBeams().begin()->second->GetOutputEffectNode()->GetParametricEqualizerConfig();
  // The band's lower edge goes to the highpass and its upper edge to the lowpass, so the beam
  // passes what lies between them.
  controller->fftFrequenciesSelected(100.0f, 10000.0f);
  EXPECT_DOUBLE_EQ(equalizer->GetHighpassFilter()->GetCutoffFrequency(), 100.0);
  EXPECT_DOUBLE_EQ(equalizer->GetLowpassFilter()->GetCutoffFrequency(), 10000.0);
  Visualization().SetVisualizationMode(ZqSoundVisualization::VisualizationModeNarrowbandCapon);
  controller->fftFrequenciesSelected(100.0f, 10000.0f);
  // A narrowband map listens at one frequency, the geometric mean of the edges: the square root of
  // 100 * 10000 is 1000, where the arithmetic mean would be 5050. Both filters are set to it.
  EXPECT_DOUBLE_EQ(equalizer->GetHighpassFilter()->GetCutoffFrequency(), 1000.0);
  EXPECT_DOUBLE_EQ(equalizer->GetLowpassFilter()->GetCutoffFrequency(), 1000.0);
  EXPECT_TRUE(controller->currentSourceHasBeamformer());
}

// The camera image is the main view's read-back turned upright: checked with pngcheck, with
// Pillow, and with the decoder of the views.
TEST_F(MainViewSettingsTest, TheCameraImageIsTheReadBackTurnedUpright) {
  ZQ_REQUIRE_TOOL("pngcheck");
  ZQ_REQUIRE_PYTHON_MODULE("PIL");
  auto readBack = std::make_shared<RawRgbImage>(RawRgbImage::Size{4, 3});
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x) {
      // Rows are addressed through the stride, which may be larger than the width times four. Red
      // tells the row and green the column, so a picture that was mirrored or turned the wrong way
      // gives different values.
      uint8_t* pixel = readBack->Data() + y * readBack->rowStride + x * 4;
      pixel[0] = static_cast<uint8_t>(60 * y);
      pixel[1] = static_cast<uint8_t>(50 * x);
      pixel[2] = 9;
      pixel[3] = 255;
    }
  }
  host.main.readBack = readBack;
  // The export needs a camera in the picture, which the lens stands for; without it no panel would
  // open.
  ShowACamera();
  const std::string path = ::testing::TempDir() + "mainview-camera.png";
  // Removes the result of an earlier run, so the file found below was written by this one.
  std::filesystem::remove(path);
  panels.answer = path;
  controller->exportCameraImage();
  ASSERT_EQ(panels.titles.back(), "Export of MainView");
  EXPECT_EQ(panels.names.back().rfind("Cameraplot-Export-", 0), 0u);
  ASSERT_TRUE(std::filesystem::exists(path)) << (messages->shown.empty() ? "" : messages->shown.back());
  EXPECT_EQ(std::system(("pngcheck -q '" + path + "' >/dev/null").c_str()), 0);
  const auto decoded = ZqImageUtil::DecodeFileToRaw(path, false);
  ASSERT_EQ(decoded->size.width, 4);
  ASSERT_EQ(decoded->size.height, 3);
  for (int y = 0; y < 3; ++y) {
    // Row 0 of the file has red 120, the value of read-back row 2, because OpenGL delivers the
    // lowest row first and a PNG starts with the top one.
    EXPECT_EQ(decoded->Data()[y * decoded->rowStride], 60 * (2 - y)) << "row " << y << " is read-back row " << 2 - y;
  }
  // Checks all four channels of every pixel with a second decoder, so an error made alike in the
  // views' own writer and reader would still be noticed.
  const std::string script =
      "import sys\nfrom PIL import Image\nim=Image.open(sys.argv[1]).convert('RGBA')\n"
      "assert im.size==(4,3)\n"
      "for y in range(3):\n  for x in range(4):\n"
      "    assert im.getpixel((x,y))==(60*(2-y),50*x,9,255),(x,y,im.getpixel((x,y)))\n";
  EXPECT_EQ(RunPythonCheck("mainview-camera-check.py", script, path), 0);
}

TEST_F(MainViewSettingsTest, ACameraImageThatCannotBeWrittenIsReportedToTheUser) {
  host.main.readBack = std::make_shared<RawRgbImage>(RawRgbImage::Size{2, 2});
  // With a camera shown the export gets as far as the writing, and the one message is about the
  // file instead of the missing picture.
  ShowACamera();
  panels.answer = "/nonexistent-folder/camera.png";
  controller->exportCameraImage();
  ASSERT_EQ(messages->shown.size(), 1u);
  EXPECT_EQ(messages->shown[0], "Export failed|Could not write the PNG file /nonexistent-folder/camera.png");
}

// Without a source the picture is the idle one: no panel, a message says why.
TEST_F(MainViewSettingsTest, ACameraImageWithoutACameraIsRefused) {
  // Pixels are available here, so the refusal comes from the missing camera and not from an empty
  // read-back.
  host.main.readBack = std::make_shared<RawRgbImage>(RawRgbImage::Size{2, 2});
  const size_t panelsBefore = panels.titles.size();
  controller->exportCameraImage();
  EXPECT_EQ(panels.titles.size(), panelsBefore) << "no save panel";
  ASSERT_EQ(messages->shown.size(), 1u);
  EXPECT_EQ(messages->shown[0], std::string(ZQLCocoaControlViewController::kNoPictureForExport) + "|" +
                                    ZQLCocoaControlViewController::kNoPictureForExportText);
}

// The spectrum plot as drawn: a grab of its view.
class GrabbedPlot : public ZQLSnapshotView {
 public:
  std::shared_ptr<RawRgbImage> snapshot() override { return image; }
  std::shared_ptr<RawRgbImage> image = std::make_shared<RawRgbImage>(RawRgbImage::Size{5, 4});
};

TEST_F(MainViewSettingsTest, TheSpectrumImageIsWrittenAndAFailureReportedToTheUser) {
  ZQ_REQUIRE_TOOL("pngcheck");
  GrabbedPlot plot;
  // Fills every byte of the picture, so the file is written from defined pixels.
  std::fill(plot.image->Data(), plot.image->Data() + plot.image->SizeInBytes(), uint8_t{200});
  controller->spectrumPlotView = &plot;
  const std::string path = ::testing::TempDir() + "mainview-spectrum.png";
  panels.answer = path;
  controller->exportFFTImage();
  EXPECT_EQ(panels.titles.back(), "Export of FFT/Histogram");
  EXPECT_EQ(panels.names.back().rfind("FFT-Export-", 0), 0u);
  EXPECT_EQ(panels.extensions.back(), "png");
  ASSERT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(std::system(("pngcheck -q '" + path + "' >/dev/null").c_str()), 0);
  EXPECT_EQ(messages->shown, std::vector<std::string>{"Export done|The spectrum picture was exported to " + path});
  // Drops the message of the successful export, so the comparison below covers the second export
  // alone and would reveal a wrong report of success.
  messages->shown.clear();
  panels.answer = "/nonexistent-folder/spectrum.png";
  controller->exportFFTImage();
  EXPECT_EQ(messages->shown,
            std::vector<std::string>{"Export failed|Could not write the PNG file /nonexistent-folder/spectrum.png"})
      << "and no word of a done export";
}

}  // namespace

namespace {

// The panel's widgets need an application (Qt's offscreen platform).
void EnsureApplication() {
  // Qt allows one application object per process, so a later call, or a test program that already
  // made one, uses what exists.
  if (QApplication::instance() != nullptr) return;
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // QApplication keeps references to argc and argv for its whole life, so they are static instead
  // of local to this call. The argument list ends with a null pointer, as for main.
  static int argc = 1;
  static char name[] = "mainview-test";
  static char* argv[] = {name, nullptr};
  static QApplication* application = new QApplication(argc, argv);
  (void)application;
}

// A source with one array at the rate; with a group, the array's far field is known.
std::shared_ptr<FakeStreamGroupSource> ArraySource(double rate, bool withGroup = true) {
  ArrayDescription description;
  description.SetElementCount(2);
  description.SetGood(true);
  description.InitiateElement(0, ArrayDescription::MicrophoneName("M0"), -0.2f, 0.0f, 0.0f, {});
  description.InitiateElement(1, ArrayDescription::MicrophoneName("M1"), 0.2f, 0.0f, 0.0f, {});
  // The rate is part of the identifier, so the sources of the different rates are also different
  // sources to whoever compares identifiers.
  auto source = std::make_shared<FakeStreamGroupSource>("plotter-" + std::to_string(rate));
  source->AddInputStreamGroup(
      std::make_shared<FakeArrayStreamGroup>("A", std::make_shared<const ArrayConfiguration>(description, rate, 1024)));
  if (withGroup) source->SetArrayGroup(MakeArrayGroup({{"A"}}));
  return source;
}

}  // namespace

// The plotter panel: the band slider's top follows the array's rate and a band above it is cut
// and sent to the engine; the distance slider spans 0.5 m to the far-field limit ("∞ m"), or
// stays at 0.5 m without one.
TEST_F(MainViewSettingsTest, ThePlotterBandFollowsTheArraysRateAndTheDistanceItsFarField) {
  EnsureApplication();
  const std::shared_ptr<ZQLPlotterController> plotter = controller->plotterController();
  // Fills the panel with its start band, 300 to 5000 Hz, before a session is there.
  plotter->awakeFromNib();
  EXPECT_EQ(plotter->minValueTextField->text().toStdString(), "300 Hz");
  EXPECT_EQ(plotter->maxValueTextField->text().toStdString(), "5000 Hz");
  SelectRig();
  const auto rigSource = rig.fixture.rig.source;
  plotter->setSession(session, &rig.engine);
  Drain();
  struct Case {
    double rate;
    double top;
  };
  // No top lies above half the rate: 22050, 24000 and 8268.75 Hz lead to 20000, 24000 and 8000 Hz.
  for (const Case& c : {Case{44100.0, 20000.0}, Case{48000.0, 24000.0}, Case{16537.5, 8000.0}}) {
    // Each row starts again from the widest range. Otherwise the cut made by one row would hide
    // what the next one does.
    plotter->frequencySlider->setMaxValue(24000.0);
    plotter->frequencySlider->setUpperBoundValue(23000.0);
    rig.fixture.rig.synchronizer->UpdateSources({ArraySource(c.rate, true), rigSource});
    plotter->sourceChanged(ZqKeyValueList());
    Drain();
    EXPECT_EQ(plotter->frequencySlider->maxValue(), c.top) << c.rate;
    EXPECT_EQ(plotter->frequencySlider->upperBoundValue(), std::min(23000.0, c.top)) << "cut to the top, never widened";
    // A top of 24000 Hz leaves the upper bound at 23000, so there is no cut whose text could be
    // checked in that row.
    if (c.top < 23000.0) {
      EXPECT_EQ(plotter->maxValueTextField->text().toStdString(), std::to_string(static_cast<int>(c.top)) + " Hz");
    }
  }
  // The band comes back from the engine on the slider, in whole hertz.
  plotter->frequencyRangeChanged({1000.4f, 4000.0f});
  // The slider keeps the exact 1000.4 and only the text is rounded. The expected value is a float
  // literal, as the band arrives in floats.
  EXPECT_DOUBLE_EQ(plotter->frequencySlider->lowerBoundValue(), 1000.4f);
  EXPECT_EQ(plotter->minValueTextField->text().toStdString(), "1000 Hz");
  EXPECT_EQ(plotter->maxValueTextField->text().toStdString(), "4000 Hz");
  // A band of -1 to -1 means that none is known yet, and the panel keeps the one it shows.
  plotter->frequencyRangeChanged({-1.0f, -1.0f});
  EXPECT_EQ(plotter->minValueTextField->text().toStdString(), "1000 Hz") << "no band before the set-up";

  const double limit = plotter->maxDistance();
  // The slider needs a span above its minimum of 0.5 m; with no far-field limit the checks at its
  // upper end would mean nothing.
  ASSERT_GT(limit, 0.5);
  const auto layer = controller->videoController->mainView()->GetPlottingControllerLayer();
  ASSERT_TRUE(layer);
  plotter->setDistanceValue(ZQLPlotterController::kDistanceMinValue);
  plotter->distanceSliderChanged();
  EXPECT_DOUBLE_EQ(plotter->currentHeight(), 0.5);
  EXPECT_EQ(plotter->distanceTextField->text().toStdString(), "0.5 m");
  EXPECT_FLOAT_EQ(layer->GetHeight(), 0.5f);
  // Moved like the user moves it: the new position is read once it is the slider's value.
  plotter->distanceSlider->setValue(plotter->distanceSlider->maximum());
  // The slider's own change signal does the work here, with no call of distanceSliderChanged. At
  // the end of the travel the text shows infinity while the height is the finite limit.
  EXPECT_DOUBLE_EQ(plotter->currentHeight(), limit);
  EXPECT_EQ(plotter->distanceTextField->text().toStdString(), "\u221e m");
  EXPECT_FLOAT_EQ(layer->GetHeight(), static_cast<float>(limit)) << "the far-field limit sets the plane";

  // Without an array there is no far field (-1): the plane goes to 0.5 m and stays there, the
  // band slider keeps its range.
  rig.fixture.rig.synchronizer->UpdateSources({std::make_shared<FakeStreamGroupSource>("no-array")});
  plotter->sourceChanged(ZqKeyValueList());
  Drain();
  EXPECT_EQ(plotter->maxDistance(), -1.0);
  EXPECT_DOUBLE_EQ(plotter->currentHeight(), 0.5);
  EXPECT_EQ(plotter->distanceTextField->text().toStdString(), "0.5 m");
  // Still the top of the last row above: a source without an array gives no rate from which a new
  // one could follow.
  EXPECT_EQ(plotter->frequencySlider->maxValue(), 8000.0);
  // Tries to move the slider although there is no span. The height has to stay at 0.5 m instead of
  // being computed from the limit of -1.
  plotter->setDistanceValue(1.7);
  plotter->distanceSliderChanged();
  EXPECT_DOUBLE_EQ(plotter->currentHeight(), 0.5) << "never below 0.5 m";
  // The plotter was bound by hand above, so it is unbound by hand here, while the session and the
  // engine still exist.
  plotter->willClearSession();
  plotter->clearSession();
}

// The window that embeds the plotter's panel may delete it first: the controller then leaves it
// alone (it disconnected from the freed panel and crashed at the application's next set-up).
TEST(PlotterControllerTest, AControllerOutlivingItsEmbeddedPanelLeavesItAlone) {
  EnsureApplication();
  auto plotter = std::make_shared<ZQLPlotterController>();
  {
    QWidget window;
    // The parent takes over the ownership, and the window deletes the panel at the end of this
    // block.
    plotter->view()->setParent(&window);
  }
  // The controller has to notice the deletion by itself. If it kept the old address, the reset
  // below would delete the panel again.
  EXPECT_EQ(plotter->view(), nullptr);
  plotter.reset();
  // Not embedded: the controller deletes its own panel.
  auto alone = std::make_shared<ZQLPlotterController>();
  // QPointer becomes null when its widget is deleted, which makes the deletion visible without
  // touching freed memory.
  QPointer<QWidget> panel = alone->view();
  alone.reset();
  EXPECT_TRUE(panel.isNull());
}

// The shown octave bands leave as the CSV rows python's csv module reads back (to 0.01 dB of the
// plotted bars), the zero bins of a line spectrum as -1000, and the spectrum's picture as a PNG
// that pngcheck accepts.
TEST_F(MainViewSettingsTest, TheShownSpectrumAndItsPictureAreExported) {
  ZQ_REQUIRE_TOOL("pngcheck");
  ZQ_REQUIRE_TOOL("/usr/bin/python3");
  EnsureApplication();
  ZQLSpectrumPlotView view;
  view.resize(400, 200);
  // Both controllers get the same view: the spectrum controller puts its data into it, and the
  // main controller takes the picture for the export from it.
  spectrum->plotView = &view;
  controller->spectrumPlotView = &view;
  // 2049 bins up to half of 40960 Hz lie 10 Hz apart, so bin 100 is the tone at 1000 Hz, 40 dB
  // above the even floor.
  std::vector<float> powers(2049, 1e-7f);
  powers[100] = 1e-3f;
  spectrum->setWeightingMode(NoWeighting);
  spectrum->setRenderingMode(OctaveBands);
  spectrum->frequencyPlotDataUpdated(std::make_shared<FFTValueTransformer::FFTValueSet>(
      powers, 40960.0, [](double v) { return v; }, ZqTimestamp(0)));
  Drain();
  // The expected bars are read from the view itself, so the file is compared with what is drawn.
  // From 20 to 20000 Hz there are ten octave bands.
  const ZQLSpectrumPaths::Bands bands = view.calculateFrequencyAndDecibelValueFromFrequency(20.0, 20000.0);
  ASSERT_EQ(bands.values.size(), 10u);
  std::string expected;
  for (size_t i = 0; i < bands.values.size(); ++i) {
    // The bands become one argument without spaces, frequency:level pairs separated by commas,
    // which the script splits again.
    expected += (i ? "," : "") + std::to_string(bands.frequencies[i]) + ":" + std::to_string(bands.values[i]);
  }
  const std::string path = ::testing::TempDir() + "mainview-octaves.csv";
  panels.answer = path;
  controller->exportFreqDataPushed();
  EXPECT_EQ(messages->shown, std::vector<std::string>{"Export done|The spectrum was exported to " + path});
  const std::string script = ::testing::TempDir() + "mainview-octaves-check.py";
  // The first four rows are the heading and are skipped. The count is compared first, because zip
  // stops at the shorter list and would pass over missing rows.
  std::ofstream(script) << "import csv,sys\n"
                           "rows=list(csv.reader(open(sys.argv[1],newline='')))[4:]\n"
                           "want=[tuple(map(float,p.split(':'))) for p in sys.argv[2].split(',')]\n"
                           "assert len(rows)==len(want),(len(rows),len(want))\n"
                           "for r,(f,v) in zip(rows,want):\n"
                           "  assert abs(float(r[0])-f)<0.01 and abs(float(r[1])-v)<=0.01,(r,f,v)\n";
  EXPECT_EQ(std::system(("/usr/bin/python3 " + script + " " + path + " " + expected).c_str()), 0);

  const std::string picture = ::testing::TempDir() + "mainview-spectrum.png";
  panels.answer = picture;
  controller->exportFFTImage();
  ASSERT_TRUE(std::filesystem::exists(picture));
  EXPECT_EQ(messages->shown.back(), "Export done|The spectrum picture was exported to " + picture);
  EXPECT_EQ(std::system(("pngcheck -q '" + picture + "' >/dev/null").c_str()), 0);
  // The view is local to this test, while the controllers live on until the fixture ends, so both
  // pointers are cleared before it goes.
  spectrum->plotView = nullptr;
  controller->spectrumPlotView = nullptr;
}

}  // namespace zqlmain_view_settings_test
