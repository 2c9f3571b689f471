// The main view's binding to the session: the environment values with their defaults, the
// frame-delay switch, the spectrum calculator of each binding, the source shown, and the order
// in which the binding ends.
#include <shell/mainview/ZQLCocoaControlViewController.h>

#include "FakeOpenGlView.h"
#include "shell/glue/TestSignalPathOwner.h"
#include "stream/block/StreamGroupTestFakes.h"

#include <shell/glue/ZQLCocoaDispatch.h>
#include <shell/glue/ZQLMainRunLoop.h>
#include <shell/mainview/VideoSourceView.h>
#include <shell/mainview/ZQLMainViewControls.h>
#include <shell/mainview/ZQLVideoController.h>

#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>
#include <core/session/FileSessionResource.h>
#include <core/session/PlottingResource.h>
#include <core/session/Session.h>
#include <core/session/SignalPathSessionResource.h>
#include <core/session/UserEnvironment.h>
#include <core/signalpath/SignalPath.h>
#include <core/view/beam/BeamControlLayer.h>
#include <core/view/camera/CameraView.h>
#include <core/view/controls/ZoomPanRotationControllerLayer.h>
#include <core/view/plot/IntensityPlotLayer.h>
#include <core/view/plot/PlottingControllerLayer.h>
#include <core/visualization/controller/ZqSoundVisualization.h>

#include "support/ZqScopedXdgFolders.h"

#include <gtest/gtest.h>

#include <cmath>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zqlcocoa_control_view_controller_test {

namespace {

class Toggle : public ZQLToggleControl {
 public:
  bool selected() const override { return on; }
  // Setting the state does not run the handler, so a value that the controller writes to the
  // switch is not taken for a press.
  void setSelected(bool selected) override { on = selected; }
  void setToggleChangedBlock(std::function<void()> newBlock) override { block = std::move(newBlock); }
  // A press: the switch flips, then the handler runs.
  void Press() {
    on = !on;
    if (block) block();
  }
  bool on = false;
  std::function<void()> block;
};

// The segment index is ignored and one state stands for the whole control, which suits a control
// with a single segment. All states start as true, so a test that finds the control disabled knows
// that the controller did it.
class Segments : public ZQLSegmentSelector {
 public:
  void setEnabled(bool newEnabled) override { enabled = newEnabled; }
  bool isEnabled() const override { return enabled; }
  void setSegmentEnabled(bool newEnabled, int) override { segment0Enabled = newEnabled; }
  void setSelected(bool selected, int) override { segment0 = selected; }
  bool isSelected(int) const override { return segment0; }
  bool enabled = true;
  bool segment0Enabled = true;
  bool segment0 = true;
};

class Host : public ZQLVideoLayoutViewHost {
 public:
  OpenGlView& mainVideoOpenGlView() override { return main; }
  // An auxiliary picture would land in the same view as the main one and replace its content, so
  // this host suits tests with one picture.
  OpenGlView& addAuxiliaryOpenGlView() override { return main; }
  void removeSubviewsOtherThanMainVideoView() override {}
  void showGpsView(ZQLGPSViewController&) override {}
  void removeGpsView() override {}
  void setNeedsLayout() override {}
  void setMainVideoViewDisableEvents(bool) override {}
  FakeOpenGlView main;
};

class Source : public StreamGroupSource {
 public:
  Source(std::string id, std::vector<std::shared_ptr<InputStreamGroup>> groups) : mId(std::move(id)) {
    for (auto& group : groups) AddInputStreamGroup(group);
  }
  StreamGroupSourceIdentifier GetUniqueIdentifier() const override { return mId; }
  ZqKeyValueList GetStreamGroupSourceAttributes() const override { return ZqKeyValueList(); }
  bool IsSeekable() const override { return false; }

 private:
  std::string mId;
};

// Wires the controller to fake controls by raw pointer and prepares a complete session, but leaves
// the binding to the test. A test that calls setSession ends with Unbind, because the fixture has
// no destructor that would do it.
class ZQLCocoaControlViewControllerTest : public ::testing::Test {
 protected:
  ZQLCocoaControlViewControllerTest() {
    controller->videoController = std::make_shared<ZQLVideoController>();
    controller->videoController->videoLayoutView = &host;
    controller->frameDelayCheckBox = &toggle;
    controller->plottingSegmentedControl = &segments;
    app_test::LoadSignalPathOwner(engine);
    session = NewSession();
  }
  // Each call also replaces the member environment. A test that still needs the environment of the
  // previous session has to keep its own pointer to it before calling this.
  std::shared_ptr<Session> NewSession() {
    auto made = std::make_shared<Session>();
    environment = std::make_shared<UserEnvironment>(nullptr);
    made->AddSessionResource(environment);
    made->AddSessionResource(std::make_shared<FileSessionResource>());
    made->AddSessionResource(std::make_shared<SignalPathSessionResource>(&engine));
    made->AddSessionResource(std::make_shared<PlottingResource>(nullptr));
    return made;
  }
  void Unbind() {
    controller->willClearSession();
    controller->clearSession();
  }

  ZqScopedXdgFolders folders;       // the environments' stored values are this test's own
  ZqEngine engine{nullptr, false};  // the product the views ask for their idle image, the path's owner
  // The queue's scope refers to this loop, so the loop is declared before it and destroyed after
  // it.
  ZQLMainRunLoop loop;
  ZQLCocoaDispatch::ScopedMainQueue mainQueue{loop};
  Host host;
  Toggle toggle;
  Segments segments;
  std::shared_ptr<UserEnvironment> environment;
  std::shared_ptr<Session> session;
  // Declared last and therefore destroyed first, while the host, the switch and the segments that
  // it points to still exist.
  std::shared_ptr<ZQLCocoaControlViewController> controller = std::make_shared<ZQLCocoaControlViewController>();
};

// The defaults are written into the environment as well as taken over by the controller, so other
// readers of the environment find the same 20 and 4.
TEST_F(ZQLCocoaControlViewControllerTest, AnEnvironmentWithoutValuesGetsTheDefaults) {
  controller->setSession(session, nullptr);
  EXPECT_EQ(environment->GetEnvironmentValue("OutsideTemperatureDuringRecording").GetDouble(), 20.0);
  EXPECT_EQ(environment->GetEnvironmentValue("TargetDistanceFromArray").GetDouble(), 4.0);
  EXPECT_EQ(controller->lastTemperature(), 20.0);
  EXPECT_EQ(controller->lastHeight(), 4.0);
  EXPECT_FALSE(segments.enabled) << "the sound-map switch waits for a source";
  EXPECT_EQ(controller->selectedSource(), "SourceNone");
  Unbind();
}

// An older version stored the not-a-number a temperature field let through: it counts as none.
TEST_F(ZQLCocoaControlViewControllerTest, AStoredValueThatIsNoNumberGetsTheDefault) {
  environment->SetEnvironmentValue("OutsideTemperatureDuringRecording", ZqValue(std::nan("")));
  // HUGE_VAL is infinity here, next to the not-a-number above: a test for not-a-number alone would
  // let this one through as a distance.
  environment->SetEnvironmentValue("TargetDistanceFromArray", ZqValue(HUGE_VAL));
  controller->setSession(session, nullptr);
  EXPECT_EQ(environment->GetEnvironmentValue("OutsideTemperatureDuringRecording").GetDouble(), 20.0);
  EXPECT_EQ(environment->GetEnvironmentValue("TargetDistanceFromArray").GetDouble(), 4.0);
  EXPECT_EQ(controller->lastTemperature(), 20.0);
  EXPECT_EQ(controller->lastHeight(), 4.0);
  Unbind();
}

TEST_F(ZQLCocoaControlViewControllerTest, StoredValuesAndTheFrameDelaySwitchFollowTheEnvironment) {
  environment->SetEnvironmentValue("OutsideTemperatureDuringRecording", ZqValue(-5.0));
  environment->SetEnvironmentValue("TargetDistanceFromArray", ZqValue(7.5));
  environment->SetEnvironmentValue("TargetDistanceIsUsedForDelayingVideoFrame", ZqValue(false));
  // The three values are stored before the binding, so this call has to read them itself; no
  // change notification arrives for them afterwards.
  controller->setSession(session, nullptr);
  EXPECT_EQ(controller->lastTemperature(), -5.0);
  EXPECT_EQ(controller->lastHeight(), 7.5);
  EXPECT_FALSE(toggle.on);
  CameraView* camera = controller->videoController->mainView()->GetCameraView();
  EXPECT_FALSE(camera->GetShouldCalculateFrameDelay());
  // The stored value was false, so the press turns the switch on. Its handler has to update the
  // environment and the camera view, and both are checked without running the main loop.
  toggle.Press();
  EXPECT_TRUE(environment->GetEnvironmentValue("TargetDistanceIsUsedForDelayingVideoFrame").GetBoolean());
  EXPECT_TRUE(camera->GetShouldCalculateFrameDelay());
  environment->SetEnvironmentValue("TargetDistanceFromArray", ZqValue(3.0));
  EXPECT_EQ(controller->lastHeight(), 3.0) << "on the thread that changed it";
  Unbind();
}

TEST_F(ZQLCocoaControlViewControllerTest, EachBindingHasItsOwnCalculatorAndNothingOfTheLastReachesIt) {
  controller->setSession(session, nullptr);
  // The shared pointers keep the first calculator and estimator alive until the comparison below.
  // Were they freed at the end of the first binding, new objects could get the same addresses and
  // the check for different pointers would mean nothing.
  const auto firstCalculator = controller->fftCalculatorEffect();
  const auto firstEstimator = controller->soundLevelEstimator();
  ASSERT_TRUE(firstCalculator);
  ASSERT_TRUE(firstEstimator);
  // NewSession overwrites the member, and this copy is what lets the test change the old
  // environment after the second binding.
  const std::shared_ptr<UserEnvironment> firstEnvironment = environment;
  Unbind();
  EXPECT_EQ(controller->fftCalculatorEffect(), nullptr);
  EXPECT_EQ(host.main.content, nullptr) << "the camera view went with the video controller's records";
  session = NewSession();
  controller->setSession(session, nullptr);
  EXPECT_NE(controller->fftCalculatorEffect(), firstCalculator);
  EXPECT_NE(controller->soundLevelEstimator(), firstEstimator);
  firstEnvironment->SetEnvironmentValue("TargetDistanceFromArray", ZqValue(9.0));
  EXPECT_EQ(controller->lastHeight(), 4.0) << "the old session's environment is no longer heard";
  Unbind();
}

// The main picture carries the sound map, the beams over it and, on top, the map's controller
// layer, which stays hidden until a source is selected; the binding's end takes them off before
// the camera view goes.
TEST_F(ZQLCocoaControlViewControllerTest, TheSoundMapAndTheBeamsLieOverThePictureUntilTheBindingEnds) {
  controller->setSession(session, nullptr);
  auto record = controller->videoController->mainView();
  ASSERT_TRUE(record);
  auto plotting = record->GetPlottingControllerLayer();
  ASSERT_TRUE(plotting);
  ASSERT_TRUE(record->GetBeamControlLayer());
  // The comparison covers the order too: the view appends each pushed layer, so the first entry is
  // the lowest one.
  EXPECT_EQ(host.main.layers,
            (std::list<OpenGlContent*>{static_cast<OpenGlContent*>(record->GetPlotLayer().get()),
                                       static_cast<OpenGlContent*>(record->GetBeamControlLayer().get()),
                                       static_cast<OpenGlContent*>(plotting.get()),
                                       static_cast<OpenGlContent*>(record->GetZoomPanRotationControllerLayer().get())}))
      << "the map, the beams, the map's controls, the zoom strip";
  EXPECT_TRUE(plotting->IsHidden());
  EXPECT_EQ(session->GetSessionResource<PlottingResource>()->GetSoundVisualization()->GetVisualizationMode(),
            ZqSoundVisualization::VisualizationModeOff)
      << "the root controller, not the main view, switches the map on";

  controller->selectedSourceChanged(ZqKeyValueList{{"selectedsource", std::string("SourceNone")}});
  EXPECT_TRUE(plotting->IsHidden());
  EXPECT_FALSE(segments.enabled);
  EXPECT_EQ(controller->selectedSource(), "SourceNone");

  // The test gives up its own shared pointers before the binding ends; otherwise they would keep
  // the record and the layer alive beyond the point that is tested.
  plotting.reset();
  record.reset();
  // The view deletes the layers it still lists when its content changes, while these layers belong
  // to shared pointers. They therefore have to be removed before the camera view is taken off, or
  // they would be deleted twice.
  Unbind();
  EXPECT_TRUE(host.main.layers.empty()) << "every layer taken off, none deleted by the view";
  EXPECT_EQ(host.main.content, nullptr);
}

TEST_F(ZQLCocoaControlViewControllerTest, ASourceWithoutAnyGroupConnectsNoMainVideoGroup) {
  controller->setSession(session, nullptr);
  CameraView* camera = controller->videoController->mainView()->GetCameraView();
  // A source without groups is accepted: it leaves the camera view without cameras and the
  // sound-map switch disabled, and the next source can be shown without a new binding.
  controller->showSource(std::make_shared<Source>("empty", std::vector<std::shared_ptr<InputStreamGroup>>{}));
  EXPECT_EQ(camera->GetCameraCount(), 0u);
  EXPECT_FALSE(segments.enabled);

  // The group's type is what makes it an array with a sound map, and the video stream added to it
  // gives the one camera.
  auto array = std::make_shared<FakeInputStreamGroup>(
      ZqKeyValueList().Add(ZqKeyValuePair("Type", ZqValue(std::string("MicrophoneArray")))));
  array->AddStream("VideoStream");
  controller->showSource(std::make_shared<Source>("demo", std::vector<std::shared_ptr<InputStreamGroup>>{array}));
  EXPECT_EQ(camera->GetCameraCount(), 1u) << "its picture";
  EXPECT_TRUE(segments.enabled) << "an array's sound map can be switched on";
  Unbind();
}

}  // namespace

}  // namespace zqlcocoa_control_view_controller_test
