// The gauge's geometry, the mask's inner shadow and the closed copy of a path.
#include <shell/widgets/ZQLDrawingUtils.h>

#include "OffscreenApplication.h"

#include <gtest/gtest.h>

#include <cmath>

namespace zqldrawing_utils_test {

namespace {

TEST(ZQLDrawingUtilsTest, ADialScaleHasAMajorTickPerStrideAndMinorTicksByItsSize) {
  struct Case {
    double radius;
    int minor;
  };
  for (const Case& c : {Case{120, 9}, Case{60, 4}}) {
    // The range 0 to 100 in strides of 10 gives 10 intervals, and a tick at both ends makes 11
    // major ticks and 11 labels. The red line at 80 lies below the end, which is why a band is
    // expected.
    const auto scale = ZQLDrawingUtils::dialScaleGeometry(60, 300, c.radius, QPointF(0, 0), 0, 100, 80, 10);
    EXPECT_EQ(scale.intervals, 10);
    EXPECT_EQ(scale.minorTicksPerInterval, c.minor) << c.radius;
    EXPECT_EQ(scale.majorTicks.size(), 11u);
    // Minor ticks are counted per interval, so radius 120 gives 10 * 9 = 90 and radius 60 gives 10
    // * 4 = 40.
    EXPECT_EQ(scale.minorTicks.size(), static_cast<size_t>(10 * c.minor));
    EXPECT_EQ(scale.labels.size(), 11u);
    EXPECT_TRUE(scale.redBand);
  }
  const auto noBand = ZQLDrawingUtils::dialScaleGeometry(60, 300, 120, QPointF(0, 0), 0, 100, 100, 10);
  EXPECT_FALSE(noBand.redBand) << "a red line at the end draws no band";
  // The first tick points down-left of the centre at dial angle 60.
  const QLineF first = noBand.majorTicks.front();
  // The tick's second point lies at 0.9 of the radius, 108 from the centre: x is about -93.5 and y
  // is -54. Down is negative, so y grows upwards in this geometry.
  EXPECT_NEAR(first.p2().x(), -0.9 * 120 * std::sin(60 * M_PI / 180), 1e-3);
  EXPECT_NEAR(first.p2().y(), -0.9 * 120 * std::cos(60 * M_PI / 180), 1e-3);
}

TEST(ZQLDrawingUtilsTest, LabelsKeepTheirFractionsUnlessTheScaleStartsAtOneOrMore) {
  const auto fractions = ZQLDrawingUtils::dialScaleGeometry(60, 300, 120, QPointF(), 0.5, 5.5, 10, 1);
  EXPECT_EQ(fractions.labels.front().second, "0.5");
  EXPECT_EQ(fractions.labels.at(1).second, "1.5");
  const auto whole = ZQLDrawingUtils::dialScaleGeometry(60, 300, 120, QPointF(), 1.5, 6.5, 10, 1);
  EXPECT_EQ(whole.labels.front().second, "2") << "rounded half away from zero";
}

TEST(ZQLDrawingUtilsTest, ANeedleBeyondTheMarginIsDrawnRedAtTheMargin) {
  const auto beyond = ZQLDrawingUtils::dialNeedleGeometry(60, 300, 100, QPointF(), 0, 100, 120);
  EXPECT_TRUE(beyond.clamped);
  // Value 120 would stand at 60 + 240 * 1.2 = 348 degrees. The needle stops 5 % of the sweep past
  // the end instead, at 312.
  EXPECT_NEAR(beyond.dialAngle, 60 + 240 * 1.05, 1e-6);
  const auto inside = ZQLDrawingUtils::dialNeedleGeometry(60, 300, 100, QPointF(), 0, 100, 50);
  EXPECT_FALSE(inside.clamped);
  EXPECT_NEAR(inside.dialAngle, 180, 1e-6) << "half way points straight up";
  EXPECT_EQ(inside.shape.size(), 4);
  // Point 2 of the four is the tip, so the order of the points in the shape matters to this check.
  EXPECT_GT(inside.shape.at(2).y(), 70) << "its tip is up";
}

TEST(ZQLDrawingUtilsTest, AnEtchedMasksInnerShadowGrowsWithTheMask) {
  using Shadow = ZQLDrawingUtils::Shadow;
  EXPECT_EQ(ZQLDrawingUtils::maskInnerShadow(20), (Shadow{QPointF(0, -2), 1}));
  // From 20 to 40 only the second value grows, from 1 to 4; from 40 to 80 only the offset does,
  // from -2 to -4. The two follow the size separately.
  EXPECT_EQ(ZQLDrawingUtils::maskInnerShadow(40), (Shadow{QPointF(0, -2), 4}));
  EXPECT_EQ(ZQLDrawingUtils::maskInnerShadow(80), (Shadow{QPointF(0, -4), 4}));
}

TEST(ZQLDrawingUtilsTest, TheCopyOfAPathIsAlwaysClosedAndNoneForAnEmptyOne) {
  EXPECT_FALSE(ZQLDrawingUtils::newQuartzPath(QPainterPath()).has_value());
  QPainterPath open;
  open.moveTo(0, 0);
  open.lineTo(10, 0);
  open.lineTo(10, 10);
  const auto closed = ZQLDrawingUtils::newQuartzPath(open);
  ASSERT_TRUE(closed.has_value());
  // One move and two lines are three elements; closing adds a fourth, a line back to the start.
  EXPECT_EQ(closed->elementCount(), 4);
  EXPECT_EQ(QPointF(closed->elementAt(3)), QPointF(0, 0));
  QPainterPath already = open;
  already.closeSubpath();
  EXPECT_EQ(ZQLDrawingUtils::newQuartzPath(already)->elementCount(), already.elementCount()) << "nothing more";
}

TEST(ZQLDrawingUtilsTest, DialsFitTheirRectangle) {
  widget_test::Application();
  const auto dial = ZQLDrawingUtils::dialGeometry(QRectF(0, 0, 104, 104), 60, 300);
  // Opening 60 degrees: k = 0.5; 2h/(1+k) = 133 > w, so the radius is half the width.
  EXPECT_DOUBLE_EQ(dial.radius, 50);
  EXPECT_NEAR(dial.center.x(), 52, 1e-9);
  // A margin of 2 on each side leaves 100 x 100. The centre is 2 + 50 = 52 across, and 2 + 0.5 *
  // 50 = 27 in y, because the opening needs only half a radius there.
  EXPECT_NEAR(dial.center.y(), 2 + 0.5 * 50, 1e-5);
}

}  // namespace

}  // namespace zqldrawing_utils_test
