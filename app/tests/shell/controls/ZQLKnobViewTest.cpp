// The knob: relative horizontal drags, snapping to the neutral value while dragging, Alt-click,
// wheel and trackpad steps, the linear style's jump under the pointer, and its actions.
#include <shell/controls/ZQLKnobView.h>

#include "ControlsTestApplication.h"

#include "support/ZqErrorText.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zqlknob_view_test {

namespace {

using controls_test::Drag;
using controls_test::Press;
using controls_test::Release;
using controls_test::SendWheel;

// Each test starts from a fresh 100 x 20 knob with default settings, which the expected numbers
// take as the range -1..1, the neutral value 0 and the linear style. A test of the radial style
// therefore has to call setStyle(0) first.
class ZQLKnobViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    controls_test::Application();
    knob = std::make_unique<ZQLKnobView>();
    knob->resize(100, 20);
    // The value is read back while the signal is being sent, so the knob has to store a new value
    // before it emits action.
    QObject::connect(knob.get(), &ZQLKnobView::action, [this](ZQLKnobView* sender) {
      EXPECT_EQ(sender, knob.get());
      actions.push_back(sender->currentValue());
    });
  }
  std::unique_ptr<ZQLKnobView> knob;
  std::vector<double> actions;
};

// One point of horizontal travel is worth 0.3 · 2 / (100 + 20) = 0.005. So dx 60 gives 0.5 + 0.3 =
// 0.8, and dx -90 gives 0.05, just outside the snap distance of 2 / 60.
TEST_F(ZQLKnobViewTest, ADragOverWidthPlusHeightMovesThirtyPercentAndSnapsNearTheNeutralValue) {
  // From 0.5 in -1..1 on a 100 x 20 radial knob: 0.3 · 2 / 120 per point.
  struct Case {
    double dx;
    double value;
    bool snapped;
  };
  const std::vector<Case> cases = {
      {120, 1.0, false},                                         // 30 % of the range is 0.6: held at the maximum
      {60, 0.8, false},    {-60, 0.2, false}, {-96, 0.0, true},  // lands on 0.02, within 1/60 of the range (0.0333)
      {-104, 0.0, true},                                         // -0.02
      {-90, 0.05, false},                                        // outside
      {-500, -1.0, false},                                       // held at the minimum
  };
  // In the linear style the press at x = 50 would already move the value to 0, and the drags would
  // no longer start from 0.5.
  knob->setStyle(0);
  for (const Case& c : cases) {
    SCOPED_TRACE("dx " + std::to_string(c.dx));
    knob->setDoubleValue(0.5);
    Press(*knob, {50, 10});
    Drag(*knob, {50 + c.dx, 15});  // vertical movement does not count
    EXPECT_NEAR(knob->currentValue(), c.value, 1e-12);
    if (c.snapped) {
      EXPECT_EQ(knob->currentValue(), 0.0) << "exactly the neutral value";
    }
    EXPECT_EQ(knob->snappedToNeutralValue(), c.snapped);
    Release(*knob, {50 + c.dx, 15});
    EXPECT_FALSE(knob->snappedToNeutralValue()) << "releasing clears the snap";
  }
}

TEST_F(ZQLKnobViewTest, ScrollingStepsASixtiethPerNotchAndNeverSnaps) {
  struct Case {
    QPoint angleDelta;
    QPoint pixelDelta;
    Qt::ScrollPhase phase;
    double from;
    double to;
  };
  const double step = 2.0 / 60.0;
  const std::vector<Case> cases = {
      {{0, 120}, {}, Qt::NoScrollPhase, 0.5, 0.5 + step},
      {{0, -120}, {}, Qt::NoScrollPhase, 0.5, 0.5 - step},
      {{0, 0}, {}, Qt::NoScrollPhase, 0.5, 0.5 - step},       // deltaY 0: one step down
      {{120, 0}, {}, Qt::NoScrollPhase, 0.5, 0.5 - step},     // horizontal wheels count as 0
      {{0, -120}, {}, Qt::NoScrollPhase, 0.05, 0.05 - step},  // near the neutral value: no snap
      {{0, 120}, {}, Qt::NoScrollPhase, 0.99, 1.0},
      {{0, 0}, {0, 10}, Qt::ScrollUpdate, 0.5, 0.525},    // trackpad: 0.0025 per pixel
      {{0, 0}, {-20, 5}, Qt::ScrollUpdate, 0.5, 0.55},    // mostly horizontal: -deltaX
      {{0, 0}, {0, -8}, Qt::ScrollUpdate, 0.01, -0.01},   // trackpad: no snap either
      {{0, 120}, {0, 10}, Qt::ScrollMomentum, 0.5, 0.5},  // momentum is ignored
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("from " + std::to_string(c.from) + " angle " + std::to_string(c.angleDelta.y()) + " pixels " +
                 std::to_string(c.pixelDelta.y()));
    knob->setDoubleValue(c.from);
    SendWheel(*knob, c.angleDelta, c.pixelDelta, c.phase);
    EXPECT_NEAR(knob->currentValue(), c.to, 1e-12);
    EXPECT_FALSE(knob->snappedToNeutralValue());
  }
}

TEST_F(ZQLKnobViewTest, AltClickSendsOneActionWithTheNeutralValue) {
  knob->setDoubleValue(0.5);
  // A plain press at x = 80 would jump to -1 + 2 · 77 / 94 = 0.64 in the linear style, so ending
  // on 0 shows that Alt takes precedence over the jump.
  Press(*knob, {80, 10}, Qt::AltModifier);
  EXPECT_EQ(knob->currentValue(), 0.0);
  EXPECT_EQ(actions, std::vector<double>{0.0});
  Release(*knob, {80, 10});
  Press(*knob, {20, 10}, Qt::AltModifier);
  EXPECT_EQ(actions.size(), 1u) << "already neutral: no action";
}

TEST_F(ZQLKnobViewTest, TheLinearStyleJumpsUnderThePointer) {
  // Stroke width 2: value = -1 + 2 · (x - 3) / 94.
  struct Case {
    double x;
    double value;
  };
  // For example, x = 73.5 gives -1 + 2 · 70.5 / 94 = 0.5. The positions 0 and 200 lie outside
  // 3..97 and are held at the ends of the range.
  for (const Case& c : std::vector<Case>{{3, -1}, {97, 1}, {50, 0}, {73.5, 0.5}, {0, -1}, {200, 1}}) {
    SCOPED_TRACE("x " + std::to_string(c.x));
    knob->setDoubleValue(0.25);
    Press(*knob, {c.x, 10});
    EXPECT_NEAR(knob->currentValue(), c.value, 1e-12);
    Release(*knob, {c.x, 10});
  }
  knob->setDoubleValue(0.25);
  knob->setStyle(0);
  Press(*knob, {3, 10});
  EXPECT_EQ(knob->currentValue(), 0.25) << "the radial style does not jump";
}

TEST_F(ZQLKnobViewTest, TheActionIsSentOnlyWhenTheValueChanged) {
  knob->setDoubleValue(0.5);
  // The change is judged after clamping: 5 becomes 1 and differs from 0.5, while 7 and 1 both end
  // at the stored 1 and send nothing.
  knob->setValueClamped(5, nullptr);
  EXPECT_EQ(knob->currentValue(), 1.0) << "beyond the maximum stores the maximum";
  knob->setValueClamped(7, nullptr);
  knob->setValueClamped(1, nullptr);
  EXPECT_EQ(actions, std::vector<double>{1.0});
  knob->setDoubleValue(3);
  EXPECT_EQ(knob->currentValue(), 3.0) << "setDoubleValue keeps an out-of-range value";
  knob->setFloatValue(-0.25f);
  EXPECT_EQ(knob->floatValue(), -0.25f);
  EXPECT_EQ(actions.size(), 1u) << "and sends no action";
  knob->setEnabled(false);
  // On an enabled knob this press would give 0 and the next one about -0.85, so a value still at
  // -0.25 rules out both.
  Press(*knob, {10, 10}, Qt::AltModifier);
  Press(*knob, {10, 10});
  EXPECT_EQ(knob->currentValue(), -0.25) << "a disabled knob ignores the mouse";
}

// The three angles fit 90 - 145 · value in degrees, with the neutral value pointing straight up. A
// larger value means a smaller angle, which is what makes the movement clockwise.
TEST_F(ZQLKnobViewTest, AnglesRunClockwiseFromLowerLeftToLowerRight) {
  EXPECT_DOUBLE_EQ(knob->angleForValue(-1), 235);
  EXPECT_DOUBLE_EQ(knob->angleForValue(0), 90);
  EXPECT_DOUBLE_EQ(knob->angleForValue(1), -55);
}

TEST_F(ZQLKnobViewTest, AnUnknownStyleRefusesToDraw) {
  QImage image(100, 20, QImage::Format_ARGB32);
  QPainter painter(&image);
  // The unknown number is accepted here; the error comes only from drawKnob.
  knob->setStyle(2);
  EXPECT_EQ(ZqErrorText([&] { knob->drawKnob(painter); }), "Unknown style");
  knob->setStyle(0);
  EXPECT_EQ(ZqErrorText([&] { knob->drawKnob(painter); }), kZqNoException);
}

}  // namespace

}  // namespace zqlknob_view_test
