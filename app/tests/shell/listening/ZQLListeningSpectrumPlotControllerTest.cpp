// The listening spectrum: Shift turns the equaliser into a band-pass around the pointer and
// Control adds a peak there, releasing the key restores the equaliser exactly and a click keeps
// the change; the panel's open state survives a restart; only the unweighted scale is offered.
#include "ListeningPanelFixture.h"
#include "SpectrumFixtures.h"

#include "support/ZqScopedXdgFolders.h"

#include <shell/controls/ZQLDisclosureViewController.h>
#include <shell/listening/ZQLFrequencyPlotBox.h>
#include <shell/listening/ZQLListeningSpectrumPlotController.h>
#include <shell/listening/ZQLSpectrumPlotView.h>
#include <shell/listening/ZQLUserDefaults.h>

#include <core/audio/effects/EqCutoffFilter.h>
#include <core/audio/effects/EqGainFilter.h>
#include <core/audio/effects/ParametricEqualizerConfig.h>

#include <zqf/value/ZqKeyValueList.h>

#include <QCoreApplication>
#include <QEnterEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace zqllistening_spectrum_plot_controller_test {

namespace {

// Drives a real controller and its plot view with synthetic Qt events and reads the outcome from
// the shared equaliser config, the view's message and the stored panel state. The fixture wires
// config, controller and view together; its helpers turn a frequency and a height into a point and
// deliver mouse, key and enter events there. Events are handled before the helper returns, so the
// checks can follow at once. The panel test works without the fixture and does need an event loop,
// because folding takes time.
class ListeningSpectrumTest : public ::testing::Test {
 protected:
  ListeningSpectrumTest() {
    // The view pointer is read from the controller only after awakeFromNib() has run.
    controller->awakeFromNib();
    view = controller->plotView;
    view->resize(400, 200);
    // These cutoffs and the peak at 1 kHz differ from what the band-pass writes, so both a change
    // and an exact restore show up in the config.
    config->GetHighpassFilter()->SetCutoffFrequency(355.0f);
    config->GetLowpassFilter()->SetCutoffFrequency(2840.0f);
    config->AddPassbandFilter(std::make_shared<EqPeakFilter>(1000.0));
    // With no endpoint there is no response curve, which is why the tests expect a single curve in
    // the view and an empty responseCurve().
    controller->setEqConfigToTrack(config, nullptr);
    controller->frequencyPlotDataUpdated(spectrum_test::Flat(2049, 10.0, 1e-6f));
    view->snapshot();
  }

  void Send(QEvent& event) { QCoreApplication::sendEvent(view, &event); }
  // A fraction of 0 is the bottom edge and 1 the top, since y grows downwards: 0.75 of a height of
  // 200 gives y = 50.
  QPointF At(double frequency, double fractionOfHeight) const {
    return {view->plotBox()->xForFrequencyInHz(frequency), view->height() * (1.0 - fractionOfHeight)};
  }
  void Move(QPointF point, Qt::KeyboardModifiers modifiers) {
    QMouseEvent move(QEvent::MouseMove, point, view->mapToGlobal(point), Qt::NoButton, Qt::NoButton, modifiers);
    Send(move);
  }
  void Key(QEvent::Type type, int key, Qt::KeyboardModifiers modifiers) {
    QKeyEvent event(type, key, modifiers);
    Send(event);
  }
  // Only the press is sent, with no release after it, so a change has to be kept on the press
  // already.
  void Click(QPointF point, Qt::KeyboardModifiers modifiers) {
    QMouseEvent press(QEvent::MouseButtonPress, point, view->mapToGlobal(point), Qt::LeftButton, Qt::LeftButton,
                      modifiers);
    Send(press);
  }
  void Enter(QPointF point) {
    QEnterEvent enter(point, point, view->mapToGlobal(point));
    Send(enter);
  }

  // The order of these members matters: they are built from top to bottom, so the application and
  // the folders exist before the controller, and the folders are still in place when the
  // controller is destroyed.
  QApplication& application = listening_test::Application();
  ZqScopedXdgFolders folders;
  std::shared_ptr<ZQLListeningSpectrumPlotController> controller =
      std::make_shared<ZQLListeningSpectrumPlotController>();
  std::shared_ptr<ParametricEqualizerConfig> config = ParametricEqualizerConfig::Create();
  ZQLSpectrumPlotView* view = nullptr;
};

TEST_F(ListeningSpectrumTest, ShiftAuditionsABandPassThatTheKeysReleaseRestoresExactly) {
  const ZqKeyValueList before = config->AsList();
  ASSERT_EQ(view->curves().size(), 1u) << "the plain spectrum alone while no response is known";
  Enter(At(1000.0, 0.0));
  EXPECT_EQ(view->message(), "Hold shift for bandpass, ctrl for peakfilter.");
  Move(At(1000.0, 0.0), Qt::NoModifier);
  // A key event carries no pointer position, so the band-pass has to start from the position of
  // the mouse move before it.
  Key(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier);
  EXPECT_NEAR(config->GetHighpassFilter()->GetCutoffFrequency(), 1000.0f, 2.0f) << "at the bottom: the pointer";
  EXPECT_NEAR(config->GetLowpassFilter()->GetCutoffFrequency(), 1000.0f, 2.0f);
  EXPECT_TRUE(config->GetPassbandFilters().empty());
  EXPECT_TRUE(config->GetHighpassFilter()->IsEnabled() && config->GetLowpassFilter()->IsEnabled());
  Move(At(1000.0, 1.0), Qt::ShiftModifier);
  // The factor grows with the height: 1 at the bottom, 1.75 half way and 2.5 at the top. Here that
  // gives 1000 / 2.5 = 400 Hz and 1000 * 2.5 = 2500 Hz.
  EXPECT_NEAR(config->GetHighpassFilter()->GetCutoffFrequency(), 1000.0f / 2.5f, 1.0f) << "at the top: / 2.5";
  EXPECT_NEAR(config->GetLowpassFilter()->GetCutoffFrequency(), 1000.0f * 2.5f, 5.0f) << "and x 2.5";
  EXPECT_EQ(view->message(), "Move mouse up/down and sideways to change bandwidth and frequency. Cmd click to save.");
  Key(QEvent::KeyRelease, Qt::Key_Shift, Qt::NoModifier);
  EXPECT_EQ(config->AsList(), before) << "passband filters included";

  // Command-Shift click keeps the band-pass after the keys are released.
  Key(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier);
  Move(At(2000.0, 0.5), Qt::ShiftModifier);
  Click(At(2000.0, 0.5), Qt::ShiftModifier | Qt::MetaModifier);
  EXPECT_EQ(view->message(), "Saved band filter to equalizer");
  Key(QEvent::KeyRelease, Qt::Key_Shift, Qt::NoModifier);
  // Half the height means the factor 1.75, so the kept highpass cutoff is 2000 / 1.75, about 1143
  // Hz.
  EXPECT_NEAR(config->GetHighpassFilter()->GetCutoffFrequency(), 2000.0f / 1.75f, 3.0f);
  EXPECT_TRUE(config->GetPassbandFilters().empty()) << "the passband filters stay removed";

  // Leaving while Shift is held undoes the band-pass and clears the message.
  const ZqKeyValueList saved = config->AsList();
  Key(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier);
  Move(At(500.0, 0.2), Qt::ShiftModifier);
  // No key release is sent here, so leaving the view has to do the restore by itself.
  QEvent leave(QEvent::Leave);
  Send(leave);
  EXPECT_EQ(config->AsList(), saved);
  EXPECT_EQ(view->message(), "");
}

TEST_F(ListeningSpectrumTest, ControlClicksKeepTheirPeaksAndTheMiddleIsZeroDecibels) {
  const size_t before = config->GetPassbandFilters().size();
  Enter(At(300.0, 0.5));
  Move(At(300.0, 0.5), Qt::NoModifier);
  Key(QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier);
  // The peak joins the config on the key press, before any click.
  ASSERT_EQ(config->GetPassbandFilters().size(), before + 1);
  // The list is sorted by frequency: the new peak comes before the one at 1 kHz.
  auto peak = std::dynamic_pointer_cast<EqPeakFilter>(config->GetPassbandFilters().front());
  ASSERT_TRUE(peak);
  EXPECT_NEAR(peak->GetAnchorFrequency(), 300.0, 2.0);
  EXPECT_NEAR(peak->GetGain(), 0.0, 1e-6) << "half way up the box";
  EXPECT_EQ(peak->GetQ(), 15.0);
  Move(At(300.0, 0.75), Qt::ControlModifier);
  // The same filter object is read again, so the move must change the peak in place. A replaced
  // filter would leave this pointer at the old gain of 0.
  EXPECT_NEAR(peak->GetGain(), 21.0, 1e-6) << "a quarter above the middle reaches the top of the range";
  Click(At(300.0, 0.75), Qt::ControlModifier);
  // Finding the text at position 0 makes this a prefix check; the digits after the decimal point
  // are left open.
  EXPECT_EQ(view->message().rfind("Added peakfilter at 300.", 0), 0u) << view->message();
  // Control is still held after the first click, so this move already shapes a further peak, and
  // the second click keeps that one as well.
  Move(At(3000.0, 0.25), Qt::ControlModifier);
  Click(At(3000.0, 0.25), Qt::ControlModifier);
  Key(QEvent::KeyRelease, Qt::Key_Control, Qt::NoModifier);
  ASSERT_EQ(config->GetPassbandFilters().size(), before + 2) << "both peaks stay";
  // Sorted by frequency the list is now 300, 1000 and 3000 Hz, so the newest peak is the last.
  auto second = std::dynamic_pointer_cast<EqPeakFilter>(config->GetPassbandFilters().back());
  ASSERT_TRUE(second);
  EXPECT_NEAR(second->GetGain(), -21.0, 1e-6);
}

TEST_F(ListeningSpectrumTest, OnlyTheUnweightedScaleIsOffered) {
  EXPECT_DOUBLE_EQ(view->plotBox()->minValue(), -40.0);
  EXPECT_DOUBLE_EQ(view->plotBox()->dragMaxValue(), 100.0);
  try {
    controller->setWeightingMode(AWeighting);
    FAIL() << "accepted";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), "Unsupported weigting for ZQLListeningSpectrumPlotController");
  }
  EXPECT_EQ(controller->renderingMode(), Line);
  EXPECT_TRUE(controller->responseCurve().first.empty()) << "no endpoint, no response";
}

// Waits until the panel has finished a fold or unfold.
void WaitForState(ZQLDisclosureViewController& panel) {
  // The connection must exist before the signal is sent: a change that ended earlier is not seen,
  // and the wait then lasts the full five seconds. Reaching that limit is not reported, so callers
  // check the panel's state themselves.
  QEventLoop loop;
  QObject::connect(&panel, &ZQLDisclosureViewController::stateChanged, &loop, &QEventLoop::quit);
  QTimer::singleShot(5000, &loop, &QEventLoop::quit);
  loop.exec();
}

TEST(ListeningSpectrumPanelTest, TheOpenStateSurvivesARestart) {
  listening_test::Application();
  // Declared outside the inner block so that both controllers work with the same folders; the
  // second one can then find what the first one stored.
  ZqScopedXdgFolders folders;
  {
    const auto first = std::make_shared<ZQLListeningSpectrumPlotController>();
    first->awakeFromNib();
    WaitForState(*first->panel());
    EXPECT_TRUE(first->panel()->disclosureIsClosed()) << "closed without a stored state";
    // The fallback is the opposite of the expected value, so false can only come from a stored
    // entry. The check after the block does the same with false as its fallback.
    EXPECT_FALSE(ZQLUserDefaults::boolForKey(ZQLListeningSpectrumPlotController::kExpandedKey, true));
    EXPECT_EQ(first->panel()->titleTextField()->text().toStdString(), "Frequency spectrum");
    first->panel()->toggleDisclosure();
    WaitForState(*first->panel());
    EXPECT_FALSE(first->panel()->disclosureIsClosed());
  }
  EXPECT_TRUE(ZQLUserDefaults::boolForKey(ZQLListeningSpectrumPlotController::kExpandedKey, false));
  const auto second = std::make_shared<ZQLListeningSpectrumPlotController>();
  second->awakeFromNib();
  // There is no wait before this check: the panel has to be open as soon as awakeFromNib()
  // returns, not after an animation.
  EXPECT_FALSE(second->panel()->disclosureIsClosed()) << "opened again after the restart";
  EXPECT_TRUE(second->panel()->closingConstraint() == nullptr) << "no fold was started";
}

}  // namespace

}  // namespace zqllistening_spectrum_plot_controller_test
