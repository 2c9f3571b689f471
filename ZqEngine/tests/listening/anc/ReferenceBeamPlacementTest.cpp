/*
 * Checks the geometry of the reference placement as plain functions of the focus, without a node
 * or a beam. Delay-and-sum placement mixes level-drop edges that are passed in. Filter-and-sum
 * placement goes in two steps, a list of candidates along an arc and then the first one quiet
 * enough by its power. Manual placement shifts the focus sideways and keeps its distance. The z
 * axis is the axis meant throughout, and the x-y plane is the plane.
 */
#include <core/listening/anc/ReferenceBeamPlacement.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <vector>

namespace reference_beam_placement_test {

namespace {

constexpr double kDegree = M_PI / 180.0;

// Azimuth turns from +x within the x-y plane, and elevation rises from that plane towards +z.
// Direction(30, 20, 2) is about (1.628, 0.940, 0.684).
ZqPoint3<float> Direction(double azimuthDegrees, double elevationDegrees, double distance) {
  const double a = azimuthDegrees * kDegree;
  const double e = elevationDegrees * kDegree;
  return {static_cast<float>(distance * std::cos(e) * std::cos(a)),
          static_cast<float>(distance * std::cos(e) * std::sin(a)), static_cast<float>(distance * std::sin(e))};
}

void ExpectNear(const ZqPoint3<float>& actual, const ZqPoint3<float>& expected, float tolerance) {
  EXPECT_NEAR(actual.x, expected.x, tolerance);
  EXPECT_NEAR(actual.y, expected.y, tolerance);
  EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// Drop edges that tell the four points apart.
ZqDsp::DbLevelInfo Edges(ZqPoint3<float> lower, ZqPoint3<float> upper) {
  ZqDsp::DbLevelInfo info;
  info.lowerPoint = lower;
  info.upperPoint = upper;
  return info;
}

}  // namespace

TEST(ReferenceBeamPlacementTest, DelayAndSumTakesTheEdgesTowardsTheAxisMixedByTheAngle) {
  const ZqPoint3<float> xLower(-1.0f, 0.0f, 0.0f), xUpper(1.0f, 0.0f, 0.0f);
  const ZqPoint3<float> yLower(0.0f, -1.0f, 0.0f), yUpper(0.0f, 1.0f, 0.0f);
  struct Case {
    const char* name;
    ZqPoint3<float> focus;
    ZqPoint3<float> expected;
  };
  const float tan10 = static_cast<float>(std::tan(10.0 * kDegree));
  const float tan30 = static_cast<float>(std::tan(30.0 * kDegree));
  // The sign of x or y picks the edge on the side of the axis, and the angle of x against z sets
  // the weight w of the x edge: 0 at x = 0, 0.5 at 10 degrees, 1 at 30. The y offset has no part
  // in w. At 10 degrees the two lower edges mix to (-0.5, -0.5, 0).
  const Case cases[] = {
      {"on the axis: y only, its lower edge", {0.0f, 0.0f, 2.0f}, yLower},
      {"x = 0, y above: w = 0", {0.0f, 0.5f, 2.0f}, yLower},
      {"y below the axis takes the upper y edge", {0.0f, -0.5f, 2.0f}, yUpper},
      {"30 degrees towards -x: x only, its upper edge", {-tan30, -1.0f, 1.0f}, xUpper},
      {"beyond 20 degrees towards +x: x only, its lower edge", {2.0f, 0.3f, 1.0f}, xLower},
      {"10 degrees: half and half", {tan10, 0.2f, 1.0f}, xLower * 0.5f + yLower * 0.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectNear(ReferenceBeamPlacement::CombineLevelDropPoints(c.focus, Edges(xLower, xUpper), Edges(yLower, yUpper)),
               c.expected, 1e-5f);
  }
}

TEST(ReferenceBeamPlacementTest, FilterAndSumCandidatesNearThePlaneTurnInThePlane) {
  struct Case {
    const char* name;
    double azimuth;
    double elevation;
    double step;  // degrees per candidate
  };
  const Case cases[] = {
      {"azimuth 180 turns up", 180.0, 10.0, 1.0},
      {"azimuth 0 turns down", 0.0, 10.0, -1.0},
      {"azimuth 270 turns up", -90.0, -14.0, 1.0},
      {"azimuth 300 turns down", -60.0, 0.0, -1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Elevation and the distance of 3 must leave no trace: candidates have length 1 and z = 0. The
    // 46 of them span 45 degrees, so from azimuth 180 the last lies at 225, about (-0.707, -0.707,
    // 0).
    const auto candidates = ReferenceBeamPlacement::FilterAndSumCandidates(Direction(c.azimuth, c.elevation, 3.0));
    ASSERT_EQ(candidates.size(), 46u);
    for (std::size_t k = 0; k < candidates.size(); ++k) {
      const double angle = (c.azimuth + static_cast<double>(k) * c.step) * kDegree;
      ExpectNear(candidates[k], {static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle)), 0.0f},
                 1e-5f);
    }
  }
}

TEST(ReferenceBeamPlacementTest, FilterAndSumCandidatesOffThePlaneRunThroughTheAxis) {
  struct Case {
    const char* name;
    ZqPoint3<float> focus;
    std::size_t towardsAxis;  // candidates on the focus's side, the focus first
  };
  // Half-degree steps explain the counts. At 20 degrees elevation the focus is 70 degrees from the
  // axis, which takes 70 / 0.5 = 140 candidates; the other 41 of the 181 run from the axis to 20
  // degrees beyond it.
  const Case cases[] = {
      {"20 degrees above the plane", Direction(30.0, 20.0, 2.0), 140},
      {"45 degrees", Direction(-120.0, 45.0, 4.0), 90},
      {"on the axis", {0.0f, 0.0f, 2.0f}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto candidates = ReferenceBeamPlacement::FilterAndSumCandidates(c.focus);
    ASSERT_EQ(candidates.size(), 181u);
    const float distance = c.focus.Abs();
    // For the focus on the axis atan2(0, 0) is 0, so `side` below is then simply x.
    const double azimuth = std::atan2(c.focus.y, c.focus.x);
    if (c.towardsAxis > 0) {
      ExpectNear(candidates.front(), c.focus, 1e-4f);
    }
    // Larger than any angle, so the first candidate passes the "closer than before" check.
    double previousPolar = 1e9;
    for (std::size_t k = 0; k < candidates.size(); ++k) {
      const auto& p = candidates[k];
      EXPECT_NEAR(p.Abs(), distance, 1e-4f) << k;
      // On the arc: the plane through the axis and the focus's azimuth.
      EXPECT_NEAR(p.x * std::sin(azimuth) - p.y * std::cos(azimuth), 0.0, 1e-4) << k;
      // Signed distance from the axis along the focus's azimuth: positive on the focus's side,
      // negative beyond the axis.
      const double side = p.x * std::cos(azimuth) + p.y * std::sin(azimuth);
      // Rounding can push the ratio just above 1, where acos would give NaN.
      const double polar = std::acos(std::min(1.0, double(p.z) / distance)) / kDegree;
      if (k < c.towardsAxis) {
        EXPECT_GE(side, -1e-4) << k;
        EXPECT_LT(polar, previousPolar + 1e-3) << k;  // towards the axis
        previousPolar = polar;
      } else {
        EXPECT_LE(side, 1e-4) << k;
        // At the turn the angle starts again from 0, so the first candidate beyond the axis is not
        // held against the one before it.
        EXPECT_GT(polar, (k == c.towardsAxis ? 0.0 : previousPolar) - 1e-3) << k;  // away from it
        previousPolar = polar;
      }
    }
    // The steps are about half a degree.
    const double polarStep = std::acos(double(candidates[0] * candidates[1]) / (distance * distance)) / kDegree;
    EXPECT_NEAR(polarStep, 0.5, 0.1);
  }
}

TEST(ReferenceBeamPlacementTest, FirstCandidateMoreThanTheDropBelowTheFirst) {
  struct Case {
    const char* name;
    std::vector<float> powers;
    std::size_t expected;
  };
  // 10 dB is a factor of ten in power, measured from the first entry and not from the loudest: {2,
  // 3, 0.1} has its limit at 0.2. An empty list also answers 0, which is no valid index there.
  const Case cases[] = {
      {"the first beyond 10 dB", {1.0f, 0.5f, 0.2f, 0.05f, 0.01f}, 3},
      {"a louder one later does not matter", {2.0f, 3.0f, 0.1f}, 2},
      {"none beyond: the last", {1.0f, 0.5f, 0.2f, 0.15f}, 3},
      {"exactly 10 dB is not beyond", {1.0f, 0.1f, 0.2f}, 2},
      {"one candidate", {1.0f}, 0},
      {"none", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReferenceBeamPlacement::FirstCandidateBelow(c.powers, 10.0f), c.expected);
  }
}

TEST(ReferenceBeamPlacementTest, ManualPlacementShiftsTowardsTheAxisAtTheSameDistance) {
  struct Case {
    const char* name;
    ZqPoint3<float> focus;
    ZqPoint3<float> shifted;
  };
  const float d = std::sqrt(2.0f);
  // The shift along x is a tenth of the focus's distance: for (1, 0, 1) it is 0.1414, which gives
  // x = 0.8586.
  const Case cases[] = {
      {"x above 0 shifts down", {1.0f, 0.0f, 1.0f}, {1.0f - 0.1f * d, 0.0f, 1.0f}},
      {"x below 0 shifts up", {-1.0f, 0.0f, 1.0f}, {-1.0f + 0.1f * d, 0.0f, 1.0f}},
      {"on the axis shifts up", {0.0f, 0.0f, 2.0f}, {0.2f, 0.0f, 2.0f}},
      {"the origin stays", {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectNear(ReferenceBeamPlacement::ShiftTowardsAxis(c.focus), c.shifted, 1e-6f);
    const auto placed = ReferenceBeamPlacement::ManualReferencePoint(c.focus);
    ASSERT_FALSE(std::isnan(placed.x));
    EXPECT_NEAR(placed.Abs(), c.focus.Abs(), 1e-5f);
    const float length = c.shifted.Abs();
    // Scaling back to the old distance turns (0.8586, 0, 1) into about (0.921, 0, 1.073). The
    // origin has length 0 and cannot be scaled, so it is expected unchanged.
    ExpectNear(placed, length > 0.0f ? c.shifted / length * c.focus.Abs() : c.shifted, 1e-5f);
  }
}

}  // namespace reference_beam_placement_test
