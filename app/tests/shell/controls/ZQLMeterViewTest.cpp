// The meter: its three zones and bar, the peak held for one second, orientation by shape.
#include <shell/controls/ZQLMeterView.h>

#include "ControlsTestApplication.h"

#include <shell/theme/ZQLAppTheme.h>
#include <shell/theme/ZQLThemeManager.h>
#include <shell/widgets/ZQLQtTheme.h>

#include "support/ZqWaitUntil.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace zqlmeter_view_test {

namespace {

using namespace std::chrono_literals;

class ZQLMeterViewTest : public controls_test::UsesApplication, public ::testing::Test {
 protected:
  void SetUp() override {
    controls_test::Application();
    meter.setClock([this] { return now; });
    meter.resize(12, 40);  // inner rectangle 10 x 38: one point per unit of the scale
  }
  std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
  ZQLMeterView meter;
};

TEST_F(ZQLMeterViewTest, LevelsAreShownFourteenHigher) {
  struct Case {
    double level;
    double shown;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double infinity = std::numeric_limits<double>::infinity();
  for (const Case& c : std::vector<Case>{{0, 14}, {-14, 0}, {-50, -36}, {-10.3, 3.7f}, {nan, -200}, {infinity, -200}}) {
    meter.setFloatValue(c.level);
    EXPECT_EQ(meter.value(), c.shown) << c.level;
  }
  EXPECT_EQ(meter.topValue(), -200) << "not a number clears the peak";
}

TEST_F(ZQLMeterViewTest, TheBarFillsTheZonesInOrder) {
  // Vertical, growing upwards from y = 39 (the inner rectangle's bottom); the scale -24..14 over
  // 38 points puts the warning zone at 24 and the critical zone at 28 points from the bottom.
  struct Case {
    double level;
    double normal;
    double warning;
    double critical;
  };
  const std::vector<Case> cases = {
      {0, 24, 14, 10},   // the top of the scale: all three
      {-12, 24, 2, 0},   // shown 2: into the warning zone
      {-20, 18, 0, 0},   // shown -6
      {-50, 0, 0, 0},    // below the scale: no bar
      {30, 24, 14, 10},  // above: held at the top
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    meter.setFloatValue(c.level);
    const ZQLMeterView::Layout layout = meter.meterLayout();
    EXPECT_TRUE(layout.vertical);
    EXPECT_NEAR(layout.normalBar.height(), c.normal, 1e-4);
    EXPECT_NEAR(layout.normalBar.bottom(), 39, 1e-9);
    EXPECT_NEAR(layout.warningBar.height(), c.warning, 1e-4);
    if (c.warning > 0) {
      EXPECT_NEAR(layout.warningBar.bottom(), 39 - 24, 1e-4);
    }
    EXPECT_NEAR(layout.criticalBar.height(), c.critical, 1e-4);
    if (c.critical > 0) {
      EXPECT_NEAR(layout.criticalBar.bottom(), 39 - 28, 1e-4);
    }
  }
  const ZQLMeterView::Layout zones = meter.meterLayout();
  EXPECT_EQ(zones.normalZone, QRectF(1, 15, 10, 24));
  EXPECT_EQ(zones.warningZone, QRectF(1, 11, 10, 4));
  EXPECT_EQ(zones.criticalZone, QRectF(1, 1, 10, 10));
}

TEST_F(ZQLMeterViewTest, ThePeakHoldsForOneSecond) {
  meter.setFloatValue(-5);  // shown 9
  meter.setFloatValue(-30);
  EXPECT_EQ(meter.topValue(), 9) << "taken from the value shown before";
  now += 600ms;
  meter.setFloatValue(-31);
  now += 399ms;
  meter.setFloatValue(-32);
  EXPECT_EQ(meter.topValue(), 9) << "held for a second";
  now += 2ms;  // 1.001 s after the peak
  meter.setFloatValue(-33);
  EXPECT_EQ(meter.topValue(), -32 + 14) << "dropped to the value shown at that update";
  // Above the critical value the peak line is critical; it lies one point thick at its level.
  meter.setFloatValue(-2);
  meter.setFloatValue(-40);
  EXPECT_EQ(meter.topValue(), 12);
  EXPECT_EQ(meter.meterLayout().peakLine, QRectF(1, 40 - (1 + 36) - 1, 10, 1));
}

TEST_F(ZQLMeterViewTest, ThePeakLineStaysInsideTheBounds) {
  meter.setFloatValue(0);
  meter.setFloatValue(0.5);
  EXPECT_EQ(meter.topValue(), 14);
  EXPECT_EQ(meter.meterLayout().peakLine, QRectF(1, 0, 10, 1)) << "at the last point of the bounds";
}

TEST_F(ZQLMeterViewTest, TheShapeDecidesTheOrientation) {
  struct Case {
    QSize size;
    bool vertical;
  };
  for (const Case& c : std::vector<Case>{{{10, 100}, true}, {{100, 10}, false}, {{50, 50}, false}}) {
    meter.resize(c.size);
    EXPECT_EQ(meter.meterLayout().vertical, c.vertical) << c.size.width() << "x" << c.size.height();
  }
  // Horizontal meters grow rightwards from the inner rectangle's left edge.
  meter.resize(40, 12);
  meter.setFloatValue(-20);
  EXPECT_EQ(meter.meterLayout().normalBar, QRectF(1, 1, 18, 10));
}

// Counts the paint events of the object it filters.
class PaintCounter : public QObject {
 public:
  int paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

// Shows the meter, counting its paints, until it is drawn first.
bool ShownAndDrawn(QWidget& meter, PaintCounter& counter) {
  meter.installEventFilter(&counter);
  meter.show();
  return ZqWaitUntil([&] {
    QApplication::processEvents();
    return counter.paints > 0;
  });
}

TEST_F(ZQLMeterViewTest, RedrawsAtMostThirtyTimesASecondAndOnlyWhileShown) {
  PaintCounter counter;
  ASSERT_TRUE(ShownAndDrawn(meter, counter));
  struct Step {
    std::chrono::milliseconds after;
    double level;
    int paints;  // more than before
  };
  const std::vector<Step> steps = {
      {100ms, -5, 1},  {0ms, -5, 0},  // the same level twice: drawn once
      {10ms, -6, 0},                  // within 1/30 s of the last redraw
      {30ms, -7, 1},                  // 40 ms after it
      {34ms, -7.5, 1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.level);
    now += step.after;
    const int before = counter.paints;
    meter.setFloatValue(step.level);
    QApplication::processEvents();
    EXPECT_EQ(counter.paints - before, step.paints);
  }
  meter.hide();
  now += 1s;
  const int before = counter.paints;
  meter.setFloatValue(-1);
  QApplication::processEvents();
  EXPECT_EQ(counter.paints, before) << "hidden: not drawn";
  EXPECT_EQ(meter.value(), 13) << "but the level is taken";
}

TEST_F(ZQLMeterViewTest, ALevelThatMovesNoPixelIsNotDrawnAgain) {
  PaintCounter counter;
  ASSERT_TRUE(ShownAndDrawn(meter, counter));
  struct Step {
    double level;
    int paints;  // more than before, 100 ms after the last step
  };
  // One point per unit: the bar's top lies at 11.25, 11.22 and then 11.8 points.
  const std::vector<Step> steps = {
      {-10.2, 1},
      {-10.25, 1},  // the peak line shows at the level before
      {-10.22, 0},  // the bar's top on the same side of every pixel centre, the peak held
      {-10.8, 1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.level);
    now += 100ms;
    const int before = counter.paints;
    meter.setFloatValue(step.level);
    QApplication::processEvents();
    EXPECT_EQ(counter.paints - before, step.paints);
  }
  EXPECT_NEAR(meter.value(), 3.2, 1e-6) << "every level is taken";
}

}  // namespace

}  // namespace zqlmeter_view_test
