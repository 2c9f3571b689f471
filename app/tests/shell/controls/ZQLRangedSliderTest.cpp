// The ranged slider: the nearer thumb follows a press and a drag, the thumbs never pass each
// other, the logarithmic scale, and its actions; the slider bar.
#include <shell/controls/ZQLRangedSlider.h>
#include <shell/controls/ZQLSliderCell.h>

#include "ControlsTestApplication.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace zqlranged_slider_test {

namespace {

using controls_test::Drag;
using controls_test::Press;
using controls_test::Release;

class ZQLRangedSliderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    controls_test::Application();
    slider = std::make_unique<ZQLRangedSlider>();
    QObject::connect(slider.get(), &ZQLRangedSlider::action, [this](ZQLRangedSlider* sender) {
      EXPECT_EQ(sender, slider.get());
      actions.push_back({sender->lowerBoundValue(), sender->upperBoundValue()});
    });
  }

  // The sound map's frequency band: 20 Hz to 20 kHz, logarithmic, stroke width 3.
  void MakeFrequencyBand() {
    slider->resize(300, 20);
    slider->setStrokeWidth(3);
    slider->setMinValue(20);
    slider->setMaxValue(20000);
    slider->setLogarithmic(true);
    slider->setLowerBoundValue(300);
    slider->setUpperBoundValue(5000);
  }

  // The x a press must have to mean the value (the press maps over width - 5 s).
  double PressX(double value) const {
    const double s = slider->strokeWidth();
    return 2.5 * s + slider->calculateValueNormalized(value) * (slider->width() - 5 * s);
  }

  std::unique_ptr<ZQLRangedSlider> slider;
  std::vector<std::pair<double, double>> actions;
};

TEST_F(ZQLRangedSliderTest, TheLogarithmicScaleMaps20To20000) {
  MakeFrequencyBand();
  struct Case {
    double value;
    double fraction;
  };
  for (const Case& c :
       std::vector<Case>{{20, 0}, {200, 1.0 / 3}, {2000, 2.0 / 3}, {20000, 1}, {300, 0.392}, {5000, 0.799}}) {
    EXPECT_NEAR(slider->calculateValueNormalized(c.value), c.fraction, 1e-3) << c.value;
    EXPECT_NEAR(slider->inverseCalculateValue(slider->calculateValue(c.value)), c.value, 1e-9);
  }
  // The thumbs' centres over the usable width W = 300 - 22.5.
  EXPECT_NEAR(slider->lowerThumbCenterX(), 277.5 * 0.392 + 7.5, 0.1);
  EXPECT_NEAR(slider->upperThumbCenterX(), 277.5 * 0.799 + 15, 0.1);
  slider->setLogarithmic(false);
  EXPECT_NEAR(slider->calculateValueNormalized(10010), 0.5, 1e-12) << "linear";
}

TEST_F(ZQLRangedSliderTest, ADragRoundTrips300And5000Hz) {
  MakeFrequencyBand();
  for (const double bound : {300.0, 5000.0}) {
    SCOPED_TRACE(bound);
    const double x = PressX(bound);
    Press(*slider, {x, 10});
    EXPECT_EQ(slider->dragMode(), bound == 300 ? ZQLRangedSlider::kDragLower : ZQLRangedSlider::kDragUpper);
    EXPECT_NEAR(slider->lowerBoundValue(), 300, 1e-9);
    EXPECT_NEAR(slider->upperBoundValue(), 5000, 1e-9);
    // Away and back: the drag maps over the usable width, relative to the press.
    for (const double dx : {40.0, -25.0, 0.0}) Drag(*slider, {x + dx, 4});
    EXPECT_NEAR(slider->lowerBoundValue(), 300, 1e-9);
    EXPECT_NEAR(slider->upperBoundValue(), 5000, 1e-9);
    Release(*slider, {x, 10});
    EXPECT_EQ(slider->dragMode(), ZQLRangedSlider::kDragNone);
  }
  // A drag of a third of the usable width moves a decade.
  actions.clear();
  Press(*slider, {PressX(300), 10});
  Drag(*slider, {PressX(300) + (300 - 22.5) / 3, 10});
  EXPECT_NEAR(slider->lowerBoundValue(), 3000, 1e-6);
  ASSERT_FALSE(actions.empty());
  EXPECT_NEAR(actions.back().first, 3000, 1e-6);
}

TEST_F(ZQLRangedSliderTest, LowerStaysAtMostUpper) {
  MakeFrequencyBand();
  Press(*slider, {PressX(300), 10});
  Drag(*slider, {PressX(300) + 250, 10});
  EXPECT_EQ(slider->lowerBoundValue(), 5000) << "pushed against the upper thumb";
  const size_t sent = actions.size();
  Drag(*slider, {PressX(300) + 280, 10});
  EXPECT_EQ(actions.size(), sent) << "no action while the bound stays";
  Release(*slider, {0, 10});
  // And the upper one stops at the lower one, the outer ones at the range.
  slider->setLowerBoundValue(300);
  Press(*slider, {PressX(5000), 10});
  Drag(*slider, {PressX(5000) - 250, 10});
  EXPECT_EQ(slider->upperBoundValue(), 300);
  Drag(*slider, {PressX(5000) + 500, 10});
  EXPECT_EQ(slider->upperBoundValue(), 20000);
  Release(*slider, {0, 10});
  for (const auto& [lower, upper] : actions) {
    EXPECT_LE(lower, upper);
  }
  // The setters store as given.
  slider->setLowerBoundValue(9000);
  slider->setUpperBoundValue(100);
  EXPECT_EQ(slider->lowerBoundValue(), 9000);
}

TEST_F(ZQLRangedSliderTest, APressTakesTheNearerThumbInScaleUnits) {
  MakeFrequencyBand();
  struct Case {
    double lower;
    double upper;
    double pressed;
    int64_t mode;
  };
  const std::vector<Case> cases = {
      {300, 5000, 1000, ZQLRangedSlider::kDragLower},  // nearer 300 in decades
      {300, 5000, 1300, ZQLRangedSlider::kDragUpper},
      {1000, 1000, 1000, ZQLRangedSlider::kDragUpper},  // coinciding above the minimum
      {20, 20, 20, ZQLRangedSlider::kDragLower},        // coinciding at the minimum
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.lower) + ".." + std::to_string(c.upper) + " at " + std::to_string(c.pressed));
    slider->setLowerBoundValue(c.lower);
    slider->setUpperBoundValue(c.upper);
    Press(*slider, {PressX(c.pressed), 10});
    EXPECT_EQ(slider->dragMode(), c.mode);
    Release(*slider, {0, 10});
  }
}

TEST_F(ZQLRangedSliderTest, APressHalfWayBetweenTheThumbsTakesTheLowerOne) {
  // Linear 0..285 on 300 points with stroke width 3: a press at x means x - 7.5 exactly.
  slider->resize(300, 20);
  slider->setStrokeWidth(3);
  slider->setMaxValue(285);
  slider->setLowerBoundValue(100);
  slider->setUpperBoundValue(200);
  Press(*slider, {157.5, 10});
  EXPECT_EQ(slider->dragMode(), ZQLRangedSlider::kDragLower);
  EXPECT_EQ(slider->lowerBoundValue(), 150);
  Release(*slider, {157.5, 10});
  Press(*slider, {183.5, 10});  // 176: nearer 200 than the moved lower bound 150
  EXPECT_EQ(slider->dragMode(), ZQLRangedSlider::kDragUpper);
}

TEST_F(ZQLRangedSliderTest, ADisabledSliderIgnoresTheMouse) {
  MakeFrequencyBand();
  slider->setEnabled(false);
  Press(*slider, {PressX(1000), 10});
  Drag(*slider, {PressX(1000) + 50, 10});
  EXPECT_EQ(slider->dragMode(), ZQLRangedSlider::kDragNone);
  EXPECT_EQ(slider->lowerBoundValue(), 300);
  EXPECT_TRUE(actions.empty());
}

TEST(ZQLSliderCellTest, TheBarFillsUpToTheValue) {
  controls_test::Application();
  struct Case {
    Qt::Orientation orientation;
    int value;
    bool flipped;
    QRectF track;
    QRectF filled;
  };
  const QRectF bar(10, 20, 100, 40);
  const std::vector<Case> cases = {
      {Qt::Horizontal, 0, true, {10, 38.5, 100, 3}, {10, 38.5, 0, 3}},  // the minimum: track only
      {Qt::Horizontal, 25, true, {10, 38.5, 100, 3}, {10, 38.5, 25, 3}},
      {Qt::Vertical, 25, true, {58.5, 20, 3, 40}, {58.5, 50, 3, 10}},  // from the bottom up
      {Qt::Vertical, 25, false, {58.5, 20, 3, 40}, {58.5, 20, 3, 10}},
  };
  for (const Case& c : cases) {
    ZQLSliderCell slider(c.orientation);
    slider.setRange(0, 100);
    slider.setValue(c.value);
    const ZQLSliderCell::Bar drawn = slider.barInside(bar, c.flipped);
    EXPECT_EQ(drawn.track, c.track);
    EXPECT_EQ(drawn.filled, c.filled);
  }
}

}  // namespace

}  // namespace zqlranged_slider_test
