/*
 * Checks the ZqGeometry functions against results worked out by hand. Most tests run a table of
 * cases through one function and stream a label into the failure text. Where a function returns an
 * optional or a list, its presence or size is asserted first, because the coordinate checks that
 * follow read the matching expected entry. RotationYXZ builds matrices for the Euler angle test,
 * which takes them apart again as a round trip.
 */
#include <zqf/geometry/ZqGeometry.h>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

namespace zq_geometry_test {

namespace {

using Point = ZqPoint2<double>;
using ZqGeometry::Circle;
using ZqGeometry::Line;

constexpr double kPi = std::numbers::pi;

// Touching is not crossing: an end point lying on the other segment yields no result, and neither
// do parallel, collinear or zero-length segments. A NaN coordinate also yields no result instead
// of a NaN point.
TEST(ZqGeometry, SegmentsCrossOnlyStrictlyInsideBoth) {
  struct Case {
    const char* name;
    Line a;
    Line b;
    std::optional<Point> crossing;
  };
  const std::vector<Case> cases = {
      {"diagonals", {{0, 0}, {2, 2}}, {{0, 2}, {2, 0}}, Point{1, 1}},
      {"meeting at an end point", {{0, 0}, {1, 1}}, {{1, 1}, {2, 0}}, std::nullopt},
      {"one ending on the other", {{0, 0}, {2, 0}}, {{1, 0}, {1, 2}}, std::nullopt},
      {"collinear and overlapping", {{0, 0}, {2, 0}}, {{1, 0}, {3, 0}}, std::nullopt},
      {"parallel", {{0, 0}, {2, 0}}, {{0, 1}, {2, 1}}, std::nullopt},
      {"a point", {{1, 1}, {1, 1}}, {{0, 2}, {2, 0}}, std::nullopt},
      {"apart", {{0, 0}, {1, 0}}, {{2, -1}, {2, 1}}, std::nullopt},
      {"not a number", {{0, 0}, {NAN, 2}}, {{0, 2}, {2, 0}}, std::nullopt},
      {"off centre", {{0, 0}, {4, 0}}, {{1, -1}, {1, 3}}, Point{1, 0}},
  };
  for (const Case& c : cases) {
    const auto crossing = ZqGeometry::LineCrossing(c.a, c.b);
    ASSERT_EQ(crossing.has_value(), c.crossing.has_value()) << c.name;
    if (crossing) {
      EXPECT_NEAR(crossing->x, c.crossing->x, 1e-12) << c.name;
      EXPECT_NEAR(crossing->y, c.crossing->y, 1e-12) << c.name;
    }
  }
}

TEST(ZqGeometry, CirclesMeetInTwoPointsOrOneOrNone) {
  // Unit circles one apart meet half way between the centres, at x = 0.5, where y = sqrt(1 - 0.25)
  // = sqrt(3) / 2.
  const double s3 = std::sqrt(3.0) / 2;
  struct Case {
    const char* name;
    Circle first;
    Circle second;
    std::optional<std::pair<Point, Point>> points;
  };
  // The first point lies to the left when looking from the first centre to the second, so swapping
  // the circles swaps the points. Circles that touch still give a pair, with the same point twice.
  const std::vector<Case> cases = {
      {"two points", {{0, 0}, 1}, {{1, 0}, 1}, std::make_pair(Point{0.5, s3}, Point{0.5, -s3})},
      {"swapped", {{1, 0}, 1}, {{0, 0}, 1}, std::make_pair(Point{0.5, -s3}, Point{0.5, s3})},
      {"touching outside", {{0, 0}, 1}, {{2, 0}, 1}, std::make_pair(Point{1, 0}, Point{1, 0})},
      {"touching inside", {{0, 0}, 2}, {{1, 0}, 1}, std::make_pair(Point{2, 0}, Point{2, 0})},
      {"nested", {{0, 0}, 3}, {{0.5, 0}, 1}, std::nullopt},
      {"far apart", {{0, 0}, 1}, {{5, 0}, 1}, std::nullopt},
      {"not a number", {{0, 0}, NAN}, {{1, 0}, 1}, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto points = ZqGeometry::CircleCircleIntersection(c.first, c.second);
    ASSERT_EQ(points.has_value(), c.points.has_value()) << c.name;
    if (points) {
      EXPECT_NEAR(points->first.x, c.points->first.x, 1e-12) << c.name;
      EXPECT_NEAR(points->first.y, c.points->first.y, 1e-12) << c.name;
      EXPECT_NEAR(points->second.x, c.points->second.x, 1e-12) << c.name;
      EXPECT_NEAR(points->second.y, c.points->second.y, 1e-12) << c.name;
    }
  }
}

TEST(ZqGeometry, ListsKeepPairsWhoseChordCrossesTheCentreSegment) {
  const double r3 = std::sqrt(3.0);
  struct Case {
    const char* name;
    std::vector<Circle> circles;
    ZqGeometry::CcIntersectionType type;
    std::vector<std::pair<Point, Point>> pairs;
  };
  // Pairs come in the order of circle indices (0,1), (0,2), (1,2). Touching circles are dropped
  // here although CircleCircleIntersection reports them. In the last case the third circle meets
  // the first at (0, 2) and (2, 0); their squared distances from (1, r3) are about 1.07 and 4, so
  // the computed order stays.
  const std::vector<Case> cases = {
      {"none", {}, ZqGeometry::EarlierCircleFirst, {}},
      {"one", {{{0, 0}, 1}}, ZqGeometry::EarlierCircleFirst, {}},
      {"touching", {{{0, 0}, 1}, {{2, 0}, 1}}, ZqGeometry::EarlierCircleFirst, {}},
      // They meet at x = 1.75, beyond the second centre.
      {"chord beyond a centre", {{{0, 0}, 2}, {{1.5, 0}, 1}}, ZqGeometry::EarlierCircleFirst, {}},
      {"crossing", {{{0, 0}, 2}, {{2, 0}, 2}}, ZqGeometry::EarlierCircleFirst, {{{1, r3}, {1, -r3}}}},
      {"crossing, later circle first", {{{0, 0}, 2}, {{2, 0}, 2}}, ZqGeometry::LaterCircleFirst, {{{1, -r3}, {1, r3}}}},
      // The later pairs come as ((-r3, 1), (r3, 1)) and ((0, 0), (2, 2)); each is turned round so
      // that its point nearer (1, r3) comes first.
      {"later pairs ordered by the first point",
       {{{0, 0}, 2}, {{2, 0}, 2}, {{0, 2}, 2}},
       ZqGeometry::EarlierCircleFirst,
       {{{1, r3}, {1, -r3}}, {{r3, 1}, {-r3, 1}}, {{2, 2}, {0, 0}}}},
      {"later pairs kept as computed",
       {{{0, 0}, 2}, {{2, 0}, 2}, {{2, 2}, 2}},
       ZqGeometry::EarlierCircleFirst,
       {{{1, r3}, {1, -r3}}, {{0, 2}, {2, 0}}, {{2 - r3, 1}, {2 + r3, 1}}}},
  };
  for (const Case& c : cases) {
    const auto pairs = ZqGeometry::CircleCircleIntersections(c.circles, c.type);
    ASSERT_EQ(pairs.size(), c.pairs.size()) << c.name;
    for (size_t i = 0; i < pairs.size(); ++i) {
      EXPECT_NEAR(pairs[i].first.x, c.pairs[i].first.x, 1e-12) << c.name << " " << i;
      EXPECT_NEAR(pairs[i].first.y, c.pairs[i].first.y, 1e-12) << c.name << " " << i;
      EXPECT_NEAR(pairs[i].second.x, c.pairs[i].second.x, 1e-12) << c.name << " " << i;
      EXPECT_NEAR(pairs[i].second.y, c.pairs[i].second.y, 1e-12) << c.name << " " << i;
    }
  }
}

TEST(ZqGeometry, MeasuresToTheLineAndFindsPointsOffTheCircleLine) {
  // The distance is to the endless line: (5, 1) is far past the end (1, 0), yet the answer is its
  // height 1. A line whose ends coincide has no direction, and the result is NaN.
  EXPECT_DOUBLE_EQ(ZqGeometry::DistancePointToLine({5, 1}, {{0, 0}, {1, 0}}), 1.0);
  EXPECT_NEAR(ZqGeometry::DistancePointToLine({0, 0}, {{0, 2}, {2, 0}}), std::sqrt(2.0), 1e-15);
  EXPECT_TRUE(std::isnan(ZqGeometry::DistancePointToLine({1, 1}, {{0, 0}, {0, 0}})));

  // The distances from the centre are 0, 1.05, 2, 0.95 and about 0.71. Points within 0.1 of the
  // radius 1 are left out, so points deep inside the circle are kept as well as those beyond it,
  // in input order.
  const std::vector<Point> points = {{0, 0}, {1.05, 0}, {2, 0}, {0, -0.95}, {0.5, 0.5}};
  const auto outside = ZqGeometry::FindPointsOutsideCircleEdge(points, {{0, 0}, 1}, 0.1);
  EXPECT_EQ(outside, (std::vector<Point>{{0, 0}, {2, 0}, {0.5, 0.5}}));
}

TEST(ZqGeometry, AnglesBetweenVectors) {
  struct Case {
    ZqPoint3<double> u;
    ZqPoint3<double> v;
    double radians;
  };
  for (const Case& c : {Case{{1, 0, 0}, {3, 0, 0}, 0}, Case{{1, 0, 0}, {-2, 0, 0}, kPi},
                        Case{{0, 0, 1}, {0, 5, 0}, kPi / 2}, Case{{1, 1, 0}, {1, 0, 0}, kPi / 4}}) {
    EXPECT_NEAR(ZqGeometry::AngleBetween(c.u, c.v).Rad(), c.radians, 1e-7) << c.radians;
  }
}

// R = Ry(a) Rx(b) Rz(c) in double precision.
ZqMatrix3x3<double> RotationYXZ(double a, double b, double c) {
  const ZqMatrix3x3<double> y(std::cos(a), 0, std::sin(a), 0, 1, 0, -std::sin(a), 0, std::cos(a));
  const ZqMatrix3x3<double> x(1, 0, 0, 0, std::cos(b), -std::sin(b), 0, std::sin(b), std::cos(b));
  const ZqMatrix3x3<double> z(std::cos(c), -std::sin(c), 0, std::sin(c), std::cos(c), 0, 0, 0, 1);
  return y * x * z;
}

TEST(ZqGeometry, EulerAnglesOfRotationsComeBack) {
  struct Case {
    const char* name;
    double a;
    double b;
    double c;
  };
  // The angles stay where the decomposition is unique: a and c between -pi and pi, b between -pi/2
  // and pi/2. A case outside these ranges would come back as a different triple for the same
  // rotation.
  for (const Case& c : {Case{"identity", 0, 0, 0}, Case{"about Y", 0.7, 0, 0}, Case{"about X", 0, -1.1, 0},
                        Case{"about Z", 0, 0, 2.5}, Case{"about all three", -2.9, 0.4, 1.3}}) {
    // The result follows the order of the product: x is the turn about Y, y the one about X and z
    // the one about Z.
    const ZqPoint3<double> angles = ZqGeometry::EulerAnglesFromRotYXZ(RotationYXZ(c.a, c.b, c.c));
    EXPECT_NEAR(angles.x, c.a, 1e-12) << c.name;
    EXPECT_NEAR(angles.y, c.b, 1e-12) << c.name;
    EXPECT_NEAR(angles.z, c.c, 1e-12) << c.name;
  }
  // Gimbal lock: a quarter turn about X gives no angle about Y.
  const ZqMatrix3x3<double> lock(1, 0, 0, 0, 0, -1, 0, 1, 0);
  // With b at pi/2 the turns about Y and Z act about the same line, so just their combination is
  // fixed and the split between them is a convention.
  const ZqPoint3<double> angles = ZqGeometry::EulerAnglesFromRotYXZ(lock);
  EXPECT_EQ(angles.x, 0.0);
  EXPECT_NEAR(angles.y, kPi / 2, 1e-15);
  EXPECT_EQ(angles.z, 0.0);
}

}  // namespace

}  // namespace zq_geometry_test
