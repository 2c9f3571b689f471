// The equaliser panel in a real window on an X server without a screen: the test starts an Xvfb of
// its own and runs this program again on it, where a peak's handle is dragged with xdotool.
#include "EqualizerPanelFixture.h"

#include "support/ZqTestSetUp.h"
#include "support/ZqTestTools.h"
#include "support/ZqWaitUntil.h"
#include "support/ZqXvfbDisplay.h"

#include <QWindow>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

namespace zqlparametric_equalizer_real_window_test {

namespace {

using equalizer_test::EqualizerPanelTest;

// The window test needs a display from the start of its process, so this test acts as the
// launcher: it brings up the display, runs the same program with a filter for the single window
// test, and judges that run by its exit code and its output.
TEST(ZQLParametricEqualizerRealWindowTest, AHandleDraggedWithXdotoolMovesItsFilter) {
  if (listening_test::InRealWindow()) GTEST_SKIP() << "the window's own run";
  ZQ_REQUIRE_TOOL("xdotool");
  ZqXvfbDisplay display(800, 600);
  ZQ_REQUIRE_DISPLAY(display);
  // On Linux this link names the running executable, so the second run uses the same build
  // whatever the working directory is.
  const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
  const zqtest::CommandResult result =
      zqtest::Run("DISPLAY=" + display.Display() + " ZQ_LISTENING_REAL_WINDOW=1 " + zqtest::Quoted(program) +
                  " --gtest_filter=EqualizerPanelTest.InARealWindowAHandleFollowsXdotool");
  EXPECT_EQ(result.exitCode, 0) << result.output;
  // Exit code 0 is not enough: googletest also returns it when the filter matches nothing or the
  // test skips itself, and then reports 0 passed tests. A renamed window test has to be renamed in
  // the filter above too.
  EXPECT_NE(result.output.find("[  PASSED  ] 1 test"), std::string::npos) << result.output;
}

// "x y" of a point of the widget on the screen.
std::string At(QWidget& widget, QPointF point) {
  // xdotool takes whole screen pixels, so the point is rounded before it is mapped.
  const QPoint global = widget.mapToGlobal(point.toPoint());
  return std::to_string(global.x()) + " " + std::to_string(global.y());
}

template <typename Condition>
bool Eventually(Condition condition) {
  // The condition is evaluated repeatedly, each time after pending events were handled; without
  // that, mouse and window events would stay queued and the state would not change.
  return ZqWaitUntil([&] {
    QApplication::processEvents();
    return condition();
  });
}

TEST_F(EqualizerPanelTest, InARealWindowAHandleFollowsXdotool) {
  if (!listening_test::InRealWindow())
    GTEST_SKIP()
        << "runs on the display of ZQLParametricEqualizerRealWindowTest.AHandleDraggedWithXdotoolMovesItsFilter";
  config->GetHighpassFilter()->SetEnabled(false);
  config->GetLowpassFilter()->SetEnabled(false);
  auto peak = std::make_shared<EqPeakFilter>(1000.0);
  // Starting at 0 dB lets the gain after the drag be compared directly with the 10 dB of the
  // movement.
  peak->SetGain(0.0);
  config->AddPassbandFilter(peak);
  eq->setMode(ZQLParametricEqualizerController::kModeEqualizer);
  eq->setWindowTitle("Sound tuning");
  eq->setGeometry(50, 50, 341, 260);
  eq->show();
  // The native window handle is null until the window has been created, hence the null check
  // before isExposed().
  ASSERT_TRUE(Eventually([&] { return eq->windowHandle() != nullptr && eq->windowHandle()->isExposed(); }));
  eq->activateWindow();
  ASSERT_TRUE(Eventually([&] { return eq->isActiveWindow(); }));
  // A toggle would close a panel that is already open, so it is called only on a closed one.
  if (eq->disclosureIsClosed()) eq->toggleDisclosure();
  ASSERT_TRUE(Eventually([&] { return !eq->disclosureIsClosed() && view->isVisible() && view->height() > 100; }));
  view->filtersWasUpdated();
  ZQLParametricEqualizerHandle* handle = HandleOf(peak);
  ASSERT_NE(handle, nullptr);
  ASSERT_TRUE(Eventually([&] { return handle->isVisible(); }));

  // Up by 10 dB and right to 3 kHz: the peak follows the movement.
  const QPointF centre = QPointF(handle->geometry().center());
  ASSERT_EQ(zqtest::Run("xdotool mousemove " + At(*view, centre)).exitCode, 0);
  EXPECT_TRUE(Eventually([&] { return handle->hoverIsActive(); })) << "the pointer is over the handle";
  // The start level is read from the handle's whole-pixel centre, so the target lies 10 dB above
  // the point actually grabbed.
  const double startDb = view->plotBox().valueForY(centre.y());
  const QPointF target(view->plotBox().xForFrequencyInHz(3000.0), view->plotBox().yForValue(startDb + 10.0));
  // One command presses, passes the half-way point, reaches the target and releases. The events
  // are handled afterwards, inside the waits below.
  const zqtest::CommandResult moved =
      zqtest::Run("xdotool mousemove " + At(*view, centre) + " mousedown 1 mousemove " +
                  At(*view, (centre + target) / 2) + " mousemove " + At(*view, target) + " mouseup 1");
  ASSERT_EQ(moved.exitCode, 0) << moved.output;
  EXPECT_TRUE(Eventually([&] { return std::abs(peak->GetGain() - 10.0) < 1.0; })) << peak->GetGain();
  // A difference of 0.02 in the logarithm is about 4.7 %, so roughly 2865 to 3141 Hz is accepted;
  // pixel rounding rules out an exact match.
  EXPECT_TRUE(Eventually([&] { return std::abs(std::log10(peak->GetAnchorFrequency() / 3000.0)) < 0.02; }))
      << peak->GetAnchorFrequency();
  // Beyond the plot's top right corner: the peak stops at 10 kHz and +21 dB.
  const QPointF now = QPointF(handle->geometry().center());
  const zqtest::CommandResult beyond = zqtest::Run("xdotool mousemove " + At(*view, now) + " mousedown 1 mousemove " +
                                                   At(*view, now + QPointF(40, -40)) + " mousemove " +
                                                   At(*view, QPointF(view->width() + 60, -60)) + " mouseup 1");
  ASSERT_EQ(beyond.exitCode, 0) << beyond.output;
  // Exact equality works here because the values are held at their limits, not derived from a
  // pixel.
  EXPECT_TRUE(Eventually([&] { return peak->GetAnchorFrequency() == 10000.0 && peak->GetGain() == 21.0; }))
      << peak->GetAnchorFrequency() << " Hz, " << peak->GetGain() << " dB";
  eq->hide();
}

}  // namespace

}  // namespace zqlparametric_equalizer_real_window_test
