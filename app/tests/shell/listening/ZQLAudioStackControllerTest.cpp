// The audio stack and the focal distance over the session's real signal path on the simulated
// array: the order in which a selection reaches the panels, the real-time warning from the audio
// engine's thread, and the focal distance moving the beam's points and following them.
#include "ListeningPanelFixture.h"

#include <shell/listening/ZQLAudioTracksView.h>
#include <shell/listening/ZQLBeamformerSettingsController.h>
#include <shell/listening/ZQLParametricEqualizerController.h>
#include <shell/listening/ZQLParametricEqualizerView.h>
#include <shell/listening/ZQLSpectrumPlotController.h>
#include <shell/widgets/ZQLSimpleColorView.h>

#include <core/audio/endpoint/AudioEndpoint.h>
#include <core/audio/output/OutputEffectNode.h>
#include <core/graph/spatial/SpatialControllable.h>
#include <core/graph/spatial/SpatialController.h>

#include <zqf/camera/lens/CameraLens.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace zqlaudio_stack_controller_test {

using listening_test::ListeningPanelTest;

namespace {

// Checks the audio stack by acting on one side, such as a beam's focal point, a slider or the
// audio engine's signal, and reading the result on the other. Strips and beams exist once
// SelectRig has brought the graph up, so tests that use Strips()[0] call it first. Moving points
// through the focal distance also needs a camera lens. Changes made on another thread reach the
// panels through the main queue, so those tests join the thread and then call Drain before they
// look.
std::shared_ptr<SpatialControllable> Main(const std::shared_ptr<ZqBeam>& beam) {
  return beam->GetSpatialController()->GetMainControllable();
}

void ExpectPoint(const ZqPoint3<float>& point, float x, float y, float z) {
  EXPECT_NEAR(point.x, x, 1e-4);
  EXPECT_NEAR(point.y, y, 1e-4);
  EXPECT_NEAR(point.z, z, 1e-4);
}

}  // namespace

TEST_F(ListeningPanelTest, ASelectionReachesTheStripsTheFocalDistanceTheSpectrumAndTheEqualiserBeforeSubscribers) {
  stack->setCameraLens(std::make_shared<CameraLens>("Rectilinear"));
  SelectRig();
  AddBeams(2);
  const auto first = Strips()[0];
  const auto beam = first->beam();
  // Gives the beam a distance of its own, 3.0, so that the settings panel can be seen to have
  // taken it over by the time the subscriber is called.
  Main(beam)->SetFocalPoint({0.0f, 0.0f, 3.0f});
  Drain();
  bool checked = false;
  // Set after AddBeams, so selections made while the beams were added do not run these checks. The
  // lambda refers to locals of the test; TearDown drops the subscription before it clears anything
  // that might select again.
  onSelection = [&](const std::shared_ptr<ZqBeam>& selected) {
    checked = true;
    EXPECT_EQ(selected, beam);
    EXPECT_TRUE(first->isSelected()) << "the strip selection came first";
    EXPECT_NEAR(stack->beamformerSettingsController()->distance(), 3.0, 0.01);
    EXPECT_EQ(stack->spectrumPlotController()->eqConfig(), beam->GetOutputEffectNode()->GetParametricEqualizerConfig());
    EXPECT_EQ(stack->parametericEqualizerController()->beam(), beam);
    EXPECT_EQ(stack->parametericEqualizerController()->eqConfig(),
              beam->GetOutputEffectNode()->GetParametricEqualizerConfig());
    EXPECT_EQ(stack->parametericEqualizerController()->defaultPreset(), "No filter");
  };
  first->tabView()->setViewClickedBlock(nullptr);
  // No Drain stands between this call and the check, so the selection has to reach the subscriber
  // before the call returns. Without checked, a subscriber that was never called would let the
  // test pass.
  first->requestSelectionIfNeeded();
  EXPECT_TRUE(checked);
  EXPECT_FALSE(Strips()[1]->isSelected());
  EXPECT_EQ(stack->selectedBeamController(), first);
}

TEST_F(ListeningPanelTest, NoBeamResetsTheSpectrumAndTheEqualiserAndHidesTheWarning) {
  SelectRig();
  // Brings the warning in first, so that its hiding below is an effect of selecting no beam and
  // not just the initial state.
  stack->showRealtimeWarning(true);
  EXPECT_EQ(stack->warningViewOffset(), ZQLAudioStackController::kWarningShown);
  stack->setSelectedBeam(nullptr);
  EXPECT_EQ(stack->warningViewOffset(), ZQLAudioStackController::kWarningHidden);
  EXPECT_EQ(stack->spectrumPlotController()->eqConfig(), nullptr);
  EXPECT_EQ(stack->parametericEqualizerController()->eqConfig(), nullptr);
  EXPECT_TRUE(stack->parametericEqualizerController()->equalizerView()->handles().empty());
}

TEST_F(ListeningPanelTest, ASlowProcessingWarningFromTheAudioEngineSlidesTheWarningStripIn) {
  AudioEndpoint* endpoint = FindRole<AudioEndpoint>(rig.engine);
  ASSERT_NE(endpoint, nullptr);
  // The signal is raised off the main thread, as the audio engine does. Joining first makes sure
  // the task has been posted, and Drain then runs it on the main thread; without Drain the strip
  // would not have moved yet.
  std::thread audio([&] { endpoint->endpointWarningSignal(true, 40000.0); });
  audio.join();
  Drain();
  EXPECT_EQ(stack->warningViewOffset(), ZQLAudioStackController::kWarningShown);
  EXPECT_FALSE(stack->warningView()->isHidden());
  EXPECT_EQ(stack->warningLabelToUser()->text().toStdString(), ZQLAudioStackController::kWarningText);
  EXPECT_EQ(stack->warningView()->backgroundColor(), QColor::fromRgbF(246.0 / 255, 225.0 / 256, 106.0 / 255, 1.0));
  std::thread again([&] { endpoint->endpointWarningSignal(false, 48000.0); });
  again.join();
  Drain();
  EXPECT_EQ(stack->warningViewOffset(), ZQLAudioStackController::kWarningHidden);
  EXPECT_TRUE(stack->warningView()->isHidden());
}

TEST_F(ListeningPanelTest, TheWarningStripPushesTheTracksDownInsteadOfCoveringTheAddButton) {
  QWidget* panel = stack->view();
  ASSERT_NE(panel, nullptr);
  ZQLAudioTracksView* tracks = stack->tracksView();
  QPushButton* add = tracks->addBeamButton();
  stack->showRealtimeWarning(true);
  const QRect strip = stack->warningView()->geometry();
  // The tracks lose the strip's height at the top and keep their bottom edge, so they shrink
  // rather than slide out of the panel.
  EXPECT_EQ(tracks->geometry(), panel->rect().adjusted(0, strip.height(), 0, 0));
  // The button's position is converted to the panel's coordinates, the same ones in which the
  // strip's geometry is given.
  EXPECT_FALSE(strip.intersects(QRect(add->mapTo(panel, QPoint(0, 0)), add->size())))
      << "the strip leaves \"+\" to be clicked";
  stack->showRealtimeWarning(false);
  EXPECT_EQ(tracks->geometry(), panel->rect());
}

TEST_F(ListeningPanelTest, SpeechMutingSlidesTheDarkOverlayIn) {
  stack->showPrivacyOverlay(true);
  EXPECT_EQ(stack->privacyViewBottom(), ZQLAudioStackController::kPrivacyShown);
  EXPECT_EQ(stack->privacyView()->backgroundColor(), QColor::fromRgbF(0, 0, 0, 0.6));
  stack->showPrivacyOverlay(false);
  EXPECT_EQ(stack->privacyViewBottom(), ZQLAudioStackController::kPrivacyHidden);
}

TEST_F(ListeningPanelTest, TheFocalDistanceMovesEveryPointAlongItsLineOfSight) {
  stack->setCameraLens(std::make_shared<CameraLens>("Rectilinear"));
  SelectRig();
  const auto beam = Strips()[0]->beam();
  // This beamformer type gives the beam a second point, the reference, which has to move together
  // with the main one.
  beam->SetBeamformerType(ZqBeam::AEB);
  Drain();
  const auto spatial = beam->GetSpatialController();
  ASSERT_EQ(spatial->GetSpatialControllableCount(), 2u) << "main and reference";
  spatial->GetSpatialControllable("main")->SetFocalPoint({0.0f, 0.0f, 4.0f});
  spatial->GetSpatialControllable("reference")->SetFocalPoint({3.0f, 0.0f, 4.0f});
  stack->setSelectedBeam(beam);
  ZQLBeamformerSettingsController* settings = stack->beamformerSettingsController();
  // The distance shown is that of the main point, 4.0, and not the 5.0 at which the reference
  // lies.
  EXPECT_NEAR(settings->distance(), 4.0, 1e-6);
  EXPECT_EQ(settings->distanceLabel()->text().toStdString(), "4.0");
  // The slider counts in hundredths, so 250 is a distance of 2.5.
  settings->distanceSlider()->setValue(250);
  ExpectPoint(spatial->GetSpatialControllable("main")->GetFocalPoint(), 0.0f, 0.0f, 2.5f);
  // Distance is measured along the line from the origin, not as depth. The reference at (3, 0, 4)
  // is 5 away, so 2.5 halves it to (1.5, 0, 2); setting z to 2.5 would have changed its direction.
  ExpectPoint(spatial->GetSpatialControllable("reference")->GetFocalPoint(), 1.5f, 0.0f, 2.0f);
  EXPECT_EQ(settings->distanceLabel()->text().toStdString(), "2.5");
}

TEST_F(ListeningPanelTest, TypedDistancesBelowATenthAreRefused) {
  stack->setCameraLens(std::make_shared<CameraLens>("Rectilinear"));
  SelectRig();
  const auto beam = Strips()[0]->beam();
  Main(beam)->SetFocalPoint({0.0f, 0.0f, 4.0f});
  stack->setSelectedBeam(beam);
  ZQLBeamformerSettingsController* settings = stack->beamformerSettingsController();
  // The cases run on one panel in this order. 0.05 and x are refused, so the distance stays at 4.0
  // and the text returns to it; 0.1 is the smallest value accepted, and 2.5 then replaces it.
  const struct {
    const char* typed;
    double distance;
    const char* shown;
  } cases[] = {{"0.05", 4.0, "4.0"}, {"x", 4.0, "4.0"}, {"0.1", 0.1, "0.1"}, {"2.5", 2.5, "2.5"}};
  for (const auto& c : cases) {
    settings->distanceLabel()->setText(c.typed);
    // Setting the text from code does not count as an edit by the user, so the handler is called
    // directly.
    settings->distLabelChanged();
    EXPECT_NEAR(settings->distance(), c.distance, 1e-6) << c.typed;
    EXPECT_NEAR(Main(beam)->GetFocalPoint().z, c.distance, 1e-4) << c.typed;
    EXPECT_EQ(settings->distanceLabel()->text().toStdString(), c.shown) << c.typed;
  }
}

TEST_F(ListeningPanelTest, TheFocalDistanceFollowsPointsMovedElsewhereByMoreThanATenth) {
  stack->setCameraLens(std::make_shared<CameraLens>("Rectilinear"));
  SelectRig();
  const auto beam = Strips()[0]->beam();
  Main(beam)->SetFocalPoint({0.0f, 0.0f, 4.0f});
  stack->setSelectedBeam(beam);
  ZQLBeamformerSettingsController* settings = stack->beamformerSettingsController();
  // Each point is compared with the distance shown at that moment. 4.05 is within a tenth of 4.0
  // and changes nothing, 6.0 is followed, 5.95 is again too close to 6.0, and 1.0 is followed. The
  // order therefore matters.
  const struct {
    float z;
    double shown;
  } cases[] = {{4.05f, 4.0}, {6.0f, 6.0}, {5.95f, 6.0}, {1.0f, 1.0}};
  for (const auto& c : cases) {
    // As the camera view moves a point: on another thread.
    std::thread view([&] { Main(beam)->SetFocalPoint({0.0f, 0.0f, c.z}); });
    view.join();
    // The move was made on the thread that has just ended; its notice to the panel runs here, on
    // the main thread.
    Drain();
    EXPECT_NEAR(settings->distance(), c.shown, 1e-6) << c.z;
  }
}

TEST_F(ListeningPanelTest, WithoutALensTheSliderChangesOnlyTheText) {
  SelectRig();
  const auto beam = Strips()[0]->beam();
  Main(beam)->SetFocalPoint({0.0f, 0.0f, 4.0f});
  stack->setSelectedBeam(beam);
  ZQLBeamformerSettingsController* settings = stack->beamformerSettingsController();
  // No lens has been set in this test. The text follows the slider to 7.0, but the beam's point
  // has to stay at 4.0.
  settings->distanceSlider()->setValue(700);
  EXPECT_EQ(settings->distanceLabel()->text().toStdString(), "7.0");
  ExpectPoint(Main(beam)->GetFocalPoint(), 0.0f, 0.0f, 4.0f);
  settings->setDisableEvents(true);
  EXPECT_FALSE(settings->distanceSlider()->isEnabled());
  EXPECT_FALSE(settings->distanceLabel()->isEnabled());
}

}  // namespace zqlaudio_stack_controller_test
