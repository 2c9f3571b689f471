// The beam strips and the beam list over the session's real signal path on the simulated array:
// names in arrival order and renumbering, the "+" button's limit, pan texts, solo across the beams
// with each beam's own mute restored, changes made from engine threads, and single-microphone
// listening held and released.
#include "ListeningPanelFixture.h"

#include <shell/controls/ZQLKnobView.h>
#include <shell/listening/ZQLAudioTracksView.h>
#include <shell/theme/ZQLAppTheme.h>
#include <shell/theme/ZQLThemeManager.h>
#include <shell/widgets/ZQLButton.h>
#include <shell/widgets/ZQLQtTheme.h>
#include <shell/widgets/ZQLSimpleColorView.h>
#include <shell/widgets/ZQLToggleButton.h>

#include <core/audio/output/OutputEffectNode.h>
#include <core/graph/spatial/SpatialControllable.h>
#include <core/graph/spatial/SpatialController.h>
#include <core/listening/beam/ZqBeam.h>

#include <QComboBox>
#include <QLabel>
#include <QPalette>
#include <QPoint>
#include <QPushButton>
#include <QRect>
#include <QScrollArea>
#include <QSlider>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zqlbeamformer_list_controller_test {

using listening_test::ListeningPanelTest;

namespace {

// Dereferences the strip's beam unchecked, so call it only while that beam still exists.
std::shared_ptr<OutputEffectNode> Node(const std::shared_ptr<ZQLBeamformerController>& strip) {
  return strip->beam()->GetOutputEffectNode();
}

}  // namespace

TEST(ZQLBeamformerControllerPanText, RoundsHalfAwayFromZeroAtFiftyPerUnit) {
  const struct {
    float pan;
    const char* text;
  } cases[] = {{-1.0f, "50L"}, {-0.01f, "1L"}, {0.0f, "C"},   {0.009f, "C"}, {-0.009f, "C"},
               {0.01f, "1R"},  {0.3f, "15R"},  {0.5f, "25R"}, {1.0f, "50R"}};
  for (const auto& c : cases) {
    EXPECT_EQ(ZQLBeamformerController::panText(c.pan).toStdString(), c.text) << c.pan;
  }
}

// Types 3 to 5 are known and have no icon, so they give an empty name. A number outside the known
// types, here 17, falls back to the name of type 0 instead.
TEST(ZQLBeamformerControllerIcon, TypesWithoutAnIconAndUnknownTypes) {
  const struct {
    int32_t type;
    const char* name;
  } cases[] = {{0, "beam-RegularSteering"},
               {1, "beam-AutoNoiseCancelling"},
               {2, "beam-NoiseReferenceMain"},
               {3, ""},
               {4, ""},
               {5, ""},
               {17, "beam-RegularSteering"}};
  for (const auto& c : cases) {
    EXPECT_EQ(ZQLBeamformerController::iconNameForBeamType(c.type).toStdString(), c.name) << c.type;
  }
}

// Selecting the rig is enough to bring up one beam. The strip, the recorded selection and the
// tracks view must all agree on it without a call to AddBeams().
TEST_F(ListeningPanelTest, TheFirstBeamOfTheSessionGetsAStripNamedBeam1AndIsSelected) {
  SelectRig();
  ASSERT_EQ(Path()->BeamCount(), 1u);
  ASSERT_EQ(Strips().size(), 1u);
  EXPECT_EQ(Names(), (std::vector<std::string>{"Beam 1"}));
  EXPECT_TRUE(list->hasAudio());
  EXPECT_TRUE(Strips()[0]->isSelected());
  ASSERT_FALSE(selections.empty());
  EXPECT_EQ(selections.back(), Path()->GetBeams().begin()->second);
  EXPECT_EQ(stack->tracksView()->trackOrder().size(), 1u);
  EXPECT_FALSE(stack->tracksView()->scrollView()->isHidden());
}

// Names follow the position in the order and are not tied to a beam. The strip objects themselves
// survive a renumbering, which is why the test compares pointers as well as texts.
TEST_F(ListeningPanelTest, BeamsAreNamedInArrivalOrderAndRenumberedAfterADelete) {
  SelectRig();
  // The argument is the total wanted: the session already has one beam, and three strips exist
  // afterwards.
  AddBeams(3);
  ASSERT_EQ(Strips().size(), 3u);
  EXPECT_EQ(Names(), (std::vector<std::string>{"Beam 1", "Beam 2", "Beam 3"}));
  // A copy of the list, so the strips can still be reached by their old positions after the
  // delete.
  const auto strips = Strips();
  EXPECT_TRUE(strips[2]->isSelected()) << "every new beam is selected";
  const auto third = strips[2];
  // The middle beam goes while the third is selected, so the selection has to stay with the same
  // strip although its position moves from 2 to 1.
  strips[1]->deleteBeamButton()->click();
  Drain();
  EXPECT_EQ(Path()->BeamCount(), 2u);
  EXPECT_EQ(Names(), (std::vector<std::string>{"Beam 1", "Beam 2"}));
  EXPECT_EQ(Strips()[1], third) << "the third beam is now Beam 2";
  EXPECT_TRUE(third->isSelected());
  // Now the selected beam itself goes, and the selection has to pass to a remaining one and be
  // reported through the callback as well.
  third->deleteBeamButton()->click();
  Drain();
  ASSERT_EQ(Strips().size(), 1u);
  EXPECT_TRUE(Strips()[0]->isSelected()) << "the first beam of the order is selected after the selected went";
  EXPECT_EQ(selections.back(), Strips()[0]->beam());
  // The tracks view identifies a track by the strip object, so the strip's address is its key.
  EXPECT_EQ(stack->tracksView()->trackOrder(), (std::vector<QObject*>{Strips()[0].get()}));
}

// The limit has to work in both directions: the button goes away at the fourth beam and comes back
// when a delete leaves three.
TEST_F(ListeningPanelTest, ThePlusButtonHidesAtFourBeams) {
  SelectRig();
  QPushButton* plus = stack->tracksView()->addBeamButton();
  const struct {
    size_t beams;
    bool hidden;
  } cases[] = {{1, false}, {2, false}, {3, false}, {4, true}};
  for (const auto& c : cases) {
    // The counts rise from case to case, so each step adds at most one beam to those of the step
    // before.
    AddBeams(c.beams);
    EXPECT_EQ(plus->isHidden(), c.hidden) << c.beams << " beams";
  }
  Strips()[0]->deleteBeamButton()->click();
  Drain();
  EXPECT_FALSE(plus->isHidden());
  EXPECT_EQ(Names(), (std::vector<std::string>{"Beam 1", "Beam 2", "Beam 3"}));
}

// Four beams fill the panel's width: every strip, tab and control lies inside the panel, each
// strip names its beam, and the Delete text stands out from its button.
TEST_F(ListeningPanelTest, FourStripsFitSideBySideInThePanelAndNameTheirBeams) {
  SelectRig();
  AddBeams(4);
  QWidget* panel = stack->view();
  // The panel's own minimum width is the tightest case it allows. If four strips fit here, they
  // have room at larger widths.
  panel->resize(panel->minimumWidth(), 771);
  panel->show();
  Drain();
  ASSERT_EQ(Strips().size(), 4u);
  // The search is recursive, so labels and knobs nested inside the strips are checked too, not
  // just the panel's direct children.
  for (QWidget* child : panel->findChildren<QWidget*>()) {
    // Child windows such as popups have their own place on the screen, and hidden widgets may keep
    // an old geometry. Neither says anything about the layout.
    if (child->isWindow() || !child->isVisible()) continue;
    // A child's geometry is relative to its direct parent. Mapping its origin to the panel puts
    // nested widgets into the same coordinates as the panel's rect.
    const QRect inPanel(child->mapTo(panel, QPoint(0, 0)), child->size());
    EXPECT_TRUE(panel->rect().contains(inPanel))
        << child->metaObject()->className() << " \"" << child->objectName().toStdString() << "\" ends at "
        << inPanel.right() << ", " << inPanel.bottom() << " in a panel of " << panel->width() << " x "
        << panel->height();
  }
  for (const auto& strip : Strips()) {
    // The label is looked up by its object name, so renaming it in the strip fails the null check
    // below.
    const auto* name = strip->view()->findChild<QLabel*>("stripNameLabel");
    ASSERT_NE(name, nullptr);
    EXPECT_TRUE(name->isVisible());
    EXPECT_EQ(name->text(), strip->beamLabel());
    EXPECT_TRUE(strip->panKnob()->isVisible());
    // Lightness runs from 0 to 255. The absolute difference accepts light text on a dark button as
    // well as the reverse.
    const QPalette palette = strip->deleteBeamButton()->palette();
    EXPECT_GT(std::abs(palette.color(QPalette::ButtonText).lightness() - palette.color(QPalette::Button).lightness()),
              100)
        << "Delete's text on its button";
  }
  panel->hide();
}

TEST_F(ListeningPanelTest, PlusCopiesTheSelectedBeam) {
  SelectRig();
  const auto first = Strips()[0];
  // The type is moved away from the DAS a new beam starts with. Otherwise a plain new beam could
  // not be told from a copy.
  first->beam()->SetBeamformerType(ZqBeam::ANC);
  Drain();
  list->addNewPressed();
  Drain();
  ASSERT_EQ(Strips().size(), 2u);
  EXPECT_EQ(Strips()[1]->beam()->GetBeamformerType(), ZqBeam::ANC);
  EXPECT_TRUE(Strips()[1]->isSelected());
  EXPECT_FALSE(first->isSelected());
}

// Of the three controls tried here, pan and volume ask for the selection and mute does not.
TEST_F(ListeningPanelTest, PanAndVolumeFromTheStripReachTheNodeAndAskForSelection) {
  SelectRig();
  AddBeams(2);
  const auto first = Strips()[0];
  // The beam added last holds the selection, so the first strip can show that it gains it.
  ASSERT_FALSE(first->isSelected());
  first->panKnob()->setDoubleValue(0.3);
  // The handler is called directly after the knob's value is set. The node and the text are
  // checked before Drain(), so both must change within this call, whereas the selection is checked
  // after it.
  first->panSliderChanged();
  EXPECT_FLOAT_EQ(Node(first)->GetPanValue(), 0.3f);
  EXPECT_EQ(first->panText()->text().toStdString(), "15R");
  Drain();
  EXPECT_TRUE(first->isSelected()) << "moving the pan knob asks for the beam";
  const auto second = Strips()[1];
  second->soloButton()->setEnabled(true);
  // The count is taken after the earlier Drain(), so a selection caused by the pan knob is already
  // in it and cannot be mistaken for one caused by mute.
  const size_t before = selections.size();
  second->muteButtonClicked();
  Drain();
  EXPECT_EQ(selections.size(), before) << "mute does not ask for selection";
  // The first strip became selected through its pan knob, so the second can only regain the
  // selection through this volume change.
  second->volumeSlider()->setValue(-12);
  Drain();
  EXPECT_FLOAT_EQ(Node(second)->GetVolumeInDb(), -12.0f);
  EXPECT_TRUE(second->isSelected());
}

// A strip keeps two facts apart: whether its node is muted, and whether the user asked for it.
// Solo changes the first on the other strips and must leave the second alone, because that is what
// tells which mutes to lift at the end.
TEST_F(ListeningPanelTest, SoloMutesTheOthersAndRestoresEachOwnMuteWhenItEnds) {
  SelectRig();
  AddBeams(3);
  const auto strips = Strips();
  strips[0]->muteButtonClicked();  // the user's own mute
  Drain();
  ASSERT_TRUE(strips[0]->mutedByUser());
  // Strip 0 is already muted by the user, strip 1 takes the solo and strip 2 has no mute of its
  // own. Nodes 0 and 2 are then muted, but only strip 0 counts as muted by the user.
  strips[1]->soloButtonClicked();
  Drain();
  EXPECT_TRUE(Node(strips[1])->SoloEnabled());
  EXPECT_FALSE(Node(strips[1])->MuteEnabled());
  EXPECT_TRUE(Node(strips[0])->MuteEnabled());
  EXPECT_TRUE(Node(strips[2])->MuteEnabled());
  EXPECT_TRUE(strips[2]->muteButton()->selected()) << "the owner's mute shows on the toggle";
  EXPECT_FALSE(strips[2]->mutedByUser()) << "but is not the user's";
  // While a solo is on, the way out is the solo button of the strip that has it. The other buttons
  // checked here are locked, so no second solo or mute can mix with the state to be restored.
  EXPECT_FALSE(strips[0]->soloButton()->isEnabled());
  EXPECT_FALSE(strips[2]->muteButton()->isEnabled());
  EXPECT_FALSE(strips[1]->muteButton()->isEnabled());
  EXPECT_TRUE(strips[1]->soloButton()->isEnabled());

  // The second click ends the solo: strip 0 stays muted by its own mute, strip 2 is heard again.
  strips[1]->soloButtonClicked();
  Drain();
  EXPECT_FALSE(Node(strips[1])->SoloEnabled());
  EXPECT_TRUE(Node(strips[0])->MuteEnabled()) << "its own mute";
  EXPECT_FALSE(Node(strips[1])->MuteEnabled());
  EXPECT_FALSE(Node(strips[2])->MuteEnabled());
  for (const auto& strip : strips) {
    EXPECT_TRUE(strip->muteButton()->isEnabled());
    EXPECT_TRUE(strip->soloButton()->isEnabled());
  }
}

TEST_F(ListeningPanelTest, ChangesFromAnEngineThreadShowOnTheMainThread) {
  SelectRig();
  const auto strip = Strips()[0];
  const std::shared_ptr<OutputEffectNode> node = Node(strip);
  // The node's setters run on another thread, while widgets may be touched on the main thread
  // alone. The strip therefore has to carry the changes over before it shows them.
  std::thread engine([&] {
    node->SetPanValue(-1.0f);
    node->SetVolumeInDb(6.0f, false);
    node->SetMuteEnabled(true);
  });
  // Joining first makes sure that all three changes were made before Drain() handles what they
  // left for the main thread.
  engine.join();
  Drain();
  EXPECT_EQ(strip->panText()->text().toStdString(), "50L");
  EXPECT_DOUBLE_EQ(strip->panKnob()->doubleValue(), -1.0);
  EXPECT_EQ(strip->volumeSlider()->value(), 6);
  EXPECT_TRUE(strip->muteButton()->selected());
  // A mute that comes from the node shows on the toggle but is not recorded as the user's.
  EXPECT_FALSE(strip->mutedByUser());
}

// The test keeps the strip alive longer than its beam, so the handlers run with nothing behind
// them.
TEST_F(ListeningPanelTest, ADeletedBeamsStripDoesNothing) {
  SelectRig();
  AddBeams(2);
  const auto strip = Strips()[0];
  int deletes = 0;
  strip->setDeleteCallbackBlock([&](std::shared_ptr<ZqBeam>) { ++deletes; });
  // A weak pointer, because a strong one held here would itself keep the beam alive.
  const std::weak_ptr<ZqBeam> beam = strip->beam();
  // The recorded selections are dropped as well, so that none of them can hold the beam.
  selections.clear();
  Path()->EraseBeam(strip->beam());
  Drain();
  // Without this the handlers below might still find a living beam, and the test would prove
  // nothing.
  ASSERT_TRUE(beam.expired());
  strip->deleteBeamButtonClicked();
  strip->soloButtonClicked();
  strip->panSliderChanged();
  EXPECT_EQ(deletes, 0);
}

// Holding the button changes three things together: the beam's type, the solo and the popup's
// entry. Releasing it has to bring each of them back.
TEST_F(ListeningPanelTest, HoldingSingleMicrophoneListeningAndReleasingItRestoresTheBeam) {
  SelectRig();
  const auto strip = Strips()[0];
  const auto beam = strip->beam();
  ASSERT_EQ(beam->GetBeamformerType(), ZqBeam::DAS);
  ZQLButton* mic = list->singleMicListenButton();
  mic->setPushedState(true);
  Drain();
  EXPECT_EQ(beam->GetBeamformerType(), ZqBeam::SM);
  EXPECT_TRUE(Node(strip)->SoloEnabled());
  EXPECT_EQ(list->beamTypePopup()->currentData().toInt(), ZqBeam::SM);
  EXPECT_TRUE(mic->getPushedState());
  mic->setPushedState(false);
  Drain();
  EXPECT_EQ(beam->GetBeamformerType(), ZqBeam::DAS);
  EXPECT_FALSE(Node(strip)->SoloEnabled());
  EXPECT_FALSE(mic->getPushedState());
  EXPECT_EQ(list->beamTypePopup()->currentData().toInt(), ZqBeam::DAS);
}

// The noise beam button belongs to AEB. The cases go from DAS to AEB and away again, so it has to
// appear and then disappear.
TEST_F(ListeningPanelTest, TheTypePopupSetsTheSelectedBeamsTypeAndTheNoiseBeamButtonFollows) {
  SelectRig();
  const auto beam = Strips()[0]->beam();
  QComboBox* popup = list->beamTypePopup();
  const struct {
    ZqBeam::BeamformerType type;
    bool noiseButtonHidden;
  } cases[] = {{ZqBeam::AEB, false}, {ZqBeam::ANC, true}, {ZqBeam::DAS, true}};
  for (const auto& c : cases) {
    // Entries are found by their data, the type's number, so the popup's order and texts may
    // change freely. The handler is then called directly.
    popup->setCurrentIndex(popup->findData(static_cast<int>(c.type)));
    list->beamTypeChanged();
    Drain();
    EXPECT_EQ(beam->GetBeamformerType(), c.type);
    EXPECT_EQ(list->noiseBeamListenButton()->isHidden(), c.noiseButtonHidden) << c.type;
  }
}

TEST_F(ListeningPanelTest, DisablingEventsDisablesTheControlsAndEnablingReleasesSingleMicrophoneListening) {
  SelectRig();
  const auto strip = Strips()[0];
  // The button is still held when events are disabled, and the test never releases it. Enabling
  // events again has to end the listening and give the beam back its DAS type.
  list->singleMicListenButton()->setPushedState(true);
  Drain();
  list->setDisableEvents(true);
  Drain();
  EXPECT_FALSE(list->beamTypePopup()->isEnabled());
  EXPECT_FALSE(list->singleMicListenButton()->isEnabled());
  EXPECT_FALSE(strip->panKnob()->isEnabled());
  EXPECT_FALSE(strip->deleteBeamButton()->isEnabled());
  list->setDisableEvents(false);
  Drain();
  EXPECT_TRUE(list->beamTypePopup()->isEnabled());
  EXPECT_TRUE(strip->volumeSlider()->isEnabled());
  EXPECT_FALSE(list->singleMicListenButton()->getPushedState());
  EXPECT_EQ(strip->beam()->GetBeamformerType(), ZqBeam::DAS);
}

TEST_F(ListeningPanelTest, ReleasingSingleMicrophoneListeningWithCtrlKeepsItOnUntilTheNextRelease) {
  SelectRig();
  const auto strip = Strips()[0];
  const auto beam = strip->beam();
  bool ctrl = false;
  // The key's state comes from a function, so the test can play Ctrl without a keyboard. It
  // captures the variable by reference, so later assignments to ctrl take effect.
  list->setLatchKeyHeld([&] { return ctrl; });
  ZQLButton* mic = list->singleMicListenButton();
  mic->setPushedState(true);
  // Ctrl goes down after the press and before the release, so it is its state at the release that
  // decides about latching.
  ctrl = true;
  mic->setPushedState(false);
  Drain();
  EXPECT_EQ(beam->GetBeamformerType(), ZqBeam::SM) << "latched";
  EXPECT_TRUE(mic->getPushedState()) << "pushed again";
  EXPECT_TRUE(Node(strip)->SoloEnabled());
  ctrl = false;
  // The same release without Ctrl ends the latched listening and restores type, solo and button.
  mic->setPushedState(false);
  Drain();
  EXPECT_EQ(beam->GetBeamformerType(), ZqBeam::DAS);
  EXPECT_FALSE(Node(strip)->SoloEnabled());
  EXPECT_FALSE(mic->getPushedState());
}

TEST_F(ListeningPanelTest, HoldingTheNoiseBeamButtonAimsADelayAndSumBeamAtTheNoiseReferenceAndReleasingRestoresIt) {
  SelectRig();
  const auto strip = Strips()[0];
  const auto beam = strip->beam();
  list->beamTypePopup()->setCurrentIndex(list->beamTypePopup()->findData(static_cast<int>(ZqBeam::AEB)));
  list->beamTypeChanged();
  Drain();
  ASSERT_EQ(beam->GetBeamformerType(), ZqBeam::AEB);
  ASSERT_FALSE(list->noiseBeamListenButton()->isHidden());
  const auto spatial = beam->GetSpatialController();
  // The two points differ in x alone, 0 against 3, so x tells which of them a beam is aimed at.
  spatial->GetSpatialControllable("main")->SetFocalPoint({0.0f, 0.0f, 4.0f});
  spatial->GetSpatialControllable("reference")->SetFocalPoint({3.0f, 0.0f, 4.0f});
  ZQLButton* noise = list->noiseBeamListenButton();
  noise->setPushedState(true);
  Drain();
  EXPECT_EQ(beam->GetBeamformerType(), ZqBeam::DAS);
  EXPECT_TRUE(Node(strip)->SoloEnabled());
  // The controller is fetched again, not reused from above, because the beam has another type by
  // now. Its main point must be the former reference, x = 3.
  const ZqPoint3<float> aimed = beam->GetSpatialController()->GetMainControllable()->GetFocalPoint();
  EXPECT_FLOAT_EQ(aimed.x, 3.0f);
  EXPECT_FLOAT_EQ(aimed.z, 4.0f);
  EXPECT_EQ(list->beamTypePopup()->currentData().toInt(), ZqBeam::DAS);
  // A DAS beam normally hides this button. While held it has to stay, or it could not be released.
  EXPECT_FALSE(noise->isHidden()) << "visible while held";
  noise->setPushedState(false);
  Drain();
  EXPECT_EQ(beam->GetBeamformerType(), ZqBeam::AEB);
  EXPECT_FALSE(Node(strip)->SoloEnabled());
  // Both points are checked, since the hold aimed the main point elsewhere: main must return to x
  // = 0 and the reference must still be at 3.
  const auto restored = beam->GetSpatialController();
  const ZqPoint3<float> main = restored->GetSpatialControllable("main")->GetFocalPoint();
  const ZqPoint3<float> reference = restored->GetSpatialControllable("reference")->GetFocalPoint();
  EXPECT_FLOAT_EQ(main.x, 0.0f);
  EXPECT_FLOAT_EQ(main.z, 4.0f);
  EXPECT_FLOAT_EQ(reference.x, 3.0f);
  EXPECT_FLOAT_EQ(reference.z, 4.0f);
}

TEST_F(ListeningPanelTest, WithoutASelectedBeamTheListenButtonsChangeNothing) {
  SelectRig();
  const auto strip = Strips()[0];
  // The beam and its strip remain; just the selection is taken away, which leaves the buttons
  // without a target.
  strip->setSelected(false);
  list->singleMicListenButton()->setPushedState(true);
  list->noiseBeamListenButton()->setPushedState(true);
  Drain();
  EXPECT_EQ(strip->beam()->GetBeamformerType(), ZqBeam::DAS);
  EXPECT_FALSE(Node(strip)->SoloEnabled());
}

TEST_F(ListeningPanelTest, APeakAboveFullScaleOnEitherSideGivesTheStripTheCriticalBackground) {
  SelectRig();
  const auto strip = Strips()[0];
  QColor critical = ZQLQtTheme::Color(ZQLThemeManager::currentTheme().meterViewCriticalColor());
  // The comparison below includes the alpha, so the expected colour needs the same 0.4 as the
  // strip's background.
  critical.setAlphaF(0.4);
  // The limit is strict: 0 on both sides is not clipping, 0.1 on one side is. The last row follows
  // a clipping one, so it also shows that the background clears again.
  const struct {
    float left;
    float right;
    bool clipping;
  } cases[] = {{-3, -60, false}, {0.5f, -60, true}, {-60, 0.1f, true}, {0, 0, false}};
  for (const auto& c : cases) {
    // As the audio thread reports them.
    std::thread peaks([&, &c = c] { strip->peakValueChanged(c.left, c.right); });
    // The report must have been made before Drain() can bring it to the view.
    peaks.join();
    Drain();
    // The cast is unchecked and relies on the strip's view being a ZQLSimpleColorView.
    const auto* view = static_cast<ZQLSimpleColorView*>(strip->view());
    EXPECT_EQ(view->backgroundColor(), c.clipping ? critical : QColor(Qt::transparent)) << c.left << ", " << c.right;
  }
}

}  // namespace zqlbeamformer_list_controller_test
