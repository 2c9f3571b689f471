// Peak search on the points of a scan grid: the names of its tests and position rules, and the
// maxima of hand-made heat maps on a 5 degree grid.

#include <core/detection/targets/TargetPositionProviderUtil.h>

#include <core/spatialscanner/ScanGrid.h>
#include <core/spatialscanner/ScanGridPoint.h>

#include <gtest/gtest.h>

#include "support/ZqErrorText.h"

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace target_position_provider_util_test {

namespace peak_util_test {

namespace Util = TargetPositionProviderUtil;
using Anglef = ZqAngle<float>;

// Built once, on first use, and shared by the tests, so that indices, points and heat maps refer
// to the same grid. The object is static, so the returned reference stays valid for the whole run.
const ScanGrid& Grid() {
  static const ScanGrid grid(ZqAzimuthElevation<float>(Anglef::Deg(5.0f), Anglef::Deg(5.0f)),
                             ScanGrid::GridRadius{50.0},
                             ScanGrid::GridBounds{ZqAngle<double>::Deg(-20.0), ZqAngle<double>::Deg(-20.0),
                                                  ZqAngle<double>::Deg(20.0), ZqAngle<double>::Deg(20.0)});
  return grid;
}

// Copies the grid's shared pointers in grid order and adds const to the points. The tests pass
// this list beside a heat map and rely on entry i of the list and value i of the map meaning the
// same place.
std::vector<std::shared_ptr<const ScanGridPoint>> Points() {
  std::vector<std::shared_ptr<const ScanGridPoint>> points;
  for (const auto& point : Grid().GetScanGridPoints()) points.push_back(point);
  return points;
}

size_t Columns() { return static_cast<size_t>(Grid().GetGridDimensions().first); }
// Row-major index: with 10 columns At(4, 5) is 4 * 10 + 5 = 45, and the next row lies 10 further
// on.
size_t At(size_t row, size_t column) { return row * Columns() + column; }

// A flat map at `floor` with the given (index, level) entries.
HeatMap MapOf(float floor, const std::vector<std::pair<size_t, float>>& entries) {
  HeatMap map{std::vector<float>(Grid().GetNumberOfGridPoints(), floor), ZqTimestamp(5)};
  // at() throws for an index past the grid, so a wrong row or column stops the test instead of
  // writing outside the vector. A repeated index keeps its last level.
  for (const auto& [index, level] : entries) map.values.at(index) = level;
  return map;
}

// Wider than the 5 degree spacing, so adjacent points count as neighbours, yet narrower than the
// diagonal step of about 7.07 degrees.
const Anglef kNeighbourhood = Anglef::Deg(6.0f);

// Each table is walked in both directions, so an entry changed in one conversion but not in its
// inverse fails here.
TEST(TargetPositionProviderUtilTest, NamesTheTestsAndRulesExactly) {
  const std::pair<Util::PeakDetectionType, const char*> detections[] = {
      {Util::global, "global"}, {Util::mean, "mean"}, {Util::max, "max"}, {Util::min, "min"}};
  for (const auto& [type, name] : detections) {
    EXPECT_EQ(Util::GetPeakDetectionTypeStrFromType(type), name);
    EXPECT_EQ(Util::GetPeakDetectionTypeFromStr(name), type);
  }
  const std::pair<Util::PeakInterpolationType, const char*> interpolations[] = {
      {Util::noInterp, "noInterp"},
      {Util::centerOfMassInterp, "centerOfMassInterp"},
      {Util::centerOfMassResdbSquared, "centerOfMassResdbSquared"}};
  for (const auto& [type, name] : interpolations) {
    EXPECT_EQ(Util::GetPeakInterpolationTypeStrFromType(type), name);
    EXPECT_EQ(Util::GetPeakInterpolationTypeFromStr(name), type);
  }

  // Matching is exact: other capitals or a blank before or after the name are refused, and the
  // message quotes the text as it was given, blanks included.
  for (const char* name : {"Global", "MEAN", " max", "min ", ""}) {
    EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { Util::GetPeakDetectionTypeFromStr(name); }),
              std::string("TargetPositionProviderUtil::PeakDetectionType "
                          "TargetPositionProviderUtil::GetPeakDetectionTypeFromStr(std::string): Unknown "
                          "peakDetectionSchemeStr '") +
                  name + "'");
  }
  for (const char* name : {"NoInterp", "centerOfMass", "centerofmassinterp "}) {
    EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { Util::GetPeakInterpolationTypeFromStr(name); }),
              std::string("TargetPositionProviderUtil::PeakInterpolationType "
                          "TargetPositionProviderUtil::GetPeakInterpolationTypeFromStr(std::string): Unknown "
                          "peakInterpolationSchemeStr '") +
                  name + "'");
  }
  EXPECT_EQ(ZqErrorText<std::runtime_error>(
                [] { Util::GetPeakDetectionTypeStrFromType(static_cast<Util::PeakDetectionType>(7)); }),
            "std::string "
            "TargetPositionProviderUtil::GetPeakDetectionTypeStrFromType(TargetPositionProviderUtil::PeakDetectionType)"
            ": Unknown PeakDetectionType '7'");
  const std::string interpolationError = ZqErrorText<std::runtime_error>(
      [] { Util::GetPeakInterpolationTypeStrFromType(static_cast<Util::PeakInterpolationType>(-3)); });
  // rfind with start 0 can match at the very beginning only, so this checks a prefix. Together
  // with the search for -3 it pins the function and the refused value but leaves the wording
  // between them open.
  EXPECT_EQ(
      interpolationError.rfind(
          "std::string TargetPositionProviderUtil::GetPeakInterpolationTypeStrFromType(PeakInterpolationType)", 0),
      0u);
  EXPECT_NE(interpolationError.find("-3"), std::string::npos);
}

TEST(TargetPositionProviderUtilTest, AcceptsStrictMaximaByTheirTest) {
  // A peak at row 4, column 4 (the grid is 10 x 10); its neighbours within 6 degrees and the ring
  // beyond lie at 50 but one at 56 and one at 44.
  const size_t peak = At(4, 4);
  const HeatMap map = MapOf(50.0f, {{peak, 60.0f}, {At(4, 5), 56.0f}, {At(3, 4), 44.0f}});
  const auto neighbours = Grid().GetScanGridPoints()[peak]->GetNeighbours(kNeighbourhood, false);
  // The two special cells are taken out of the count and added with their own levels. Since 56 and
  // 44 average to 50, the mean is 50 for whatever number of neighbours the grid returns, and the
  // peak's excess over it is 10.
  const float mean =
      (50.0f * static_cast<float>(neighbours.size() - 2) + 56.0f + 44.0f) / static_cast<float>(neighbours.size());
  struct Case {
    const char* name;
    Util::PeakDetectionType type;
    float threshold;
    bool accepted;
  };
  // The comparison is strict, so a threshold equal to the measured value refuses the peak. The
  // values are 60 for global, 60 - 50 = 10 for mean, 60 - 56 = 4 for max and 60 - 44 = 16 for min.
  // The mean is approached by 0.01 from either side, because a computed average need not hit the
  // exact value in float.
  const Case cases[] = {
      {"global below the level", Util::global, 59.9f, true},
      {"global at the level", Util::global, 60.0f, false},
      {"mean below the excess", Util::mean, 60.0f - mean - 0.01f, true},
      {"mean above the excess", Util::mean, 60.0f - mean + 0.01f, false},
      {"max: 4 above the highest neighbour", Util::max, 3.99f, true},
      {"max at the excess", Util::max, 4.0f, false},
      {"min: 16 above the lowest neighbour", Util::min, 15.99f, true},
      {"min at the excess", Util::min, 16.0f, false},
      {"a type outside the table compares 0", static_cast<Util::PeakDetectionType>(9), -0.5f, true},
      {"a type outside the table compares 0, failing", static_cast<Util::PeakDetectionType>(9), 0.0f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto found = Util::LocalMaxima(c.threshold, c.type, map, kNeighbourhood, Points(), Util::noInterp, {});
    // The assertion leaves the test on a wrong count, so found[0] below is not read from an empty
    // result.
    ASSERT_EQ(found.size(), c.accepted ? 1u : 0u);
    if (c.accepted) {
      // Without interpolation the reported position is the grid point's own, so exact equality is
      // right here.
      EXPECT_EQ(found[0].position, Grid().GetScanGridPoints()[peak]->GetPosition());
      EXPECT_EQ(found[0].strength, 1.0f);
    }
  }
}

TEST(TargetPositionProviderUtilTest, SkipsPlateausEdgesAndLowPointsAndKeepsPointOrder) {
  struct Case {
    const char* name;
    HeatMap map;
    // Left empty, it sets no lower limit on the points that are examined.
    std::optional<float> minimumLevel;
    // Grid indices in the order in which the peaks must be returned.
    std::vector<size_t> expected;
  };
  // On the plateau each of the two points has the other as its highest neighbour, so the excess is
  // 60 - 60 = 0 and misses the threshold of 1. The edge point would pass by level, 90 against 50,
  // and is still left out. The two peaks are entered as index 62 and then 26, but must come back
  // as 26 and then 62. The minimum level is inclusive, unlike the threshold: 60 passes at 60 and
  // fails at 60.001.
  const Case cases[] = {
      {"a plateau of two points has no peak", MapOf(50.0f, {{At(4, 4), 60.0f}, {At(4, 5), 60.0f}}), {}, {}},
      {"an edge point is never reported", MapOf(50.0f, {{At(0, 3), 90.0f}}), {}, {}},
      {"two peaks in point order", MapOf(50.0f, {{At(6, 2), 58.0f}, {At(2, 6), 70.0f}}), {}, {At(2, 6), At(6, 2)}},
      {"a minimum level equal to the peak still examines it", MapOf(50.0f, {{At(4, 4), 60.0f}}), 60.0f, {At(4, 4)}},
      {"a minimum level above the peak skips it", MapOf(50.0f, {{At(4, 4), 60.0f}}), 60.001f, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto found =
        Util::LocalMaxima(1.0f, Util::max, c.map, kNeighbourhood, Points(), Util::noInterp, c.minimumLevel);
    ASSERT_EQ(found.size(), c.expected.size());
    for (size_t k = 0; k < found.size(); ++k) {
      EXPECT_EQ(found[k].position, Grid().GetScanGridPoints()[c.expected[k]]->GetPosition()) << k;
    }
  }
}

TEST(TargetPositionProviderUtilTest, MovesPeaksToTheCentreOfTheirNeighboursWeights) {
  const size_t peak = At(4, 4);
  const ZqPoint3<float> own = Grid().GetScanGridPoints()[peak]->GetPosition();
  const ZqPoint3<float> right = Grid().GetScanGridPoints()[At(4, 5)]->GetPosition();
  // Both rules must meet the same bounds; how far they differ from each other is checked after the
  // loop.
  for (Util::PeakInterpolationType rule : {Util::centerOfMassInterp, Util::centerOfMassResdbSquared}) {
    SCOPED_TRACE(Util::GetPeakInterpolationTypeStrFromType(rule));
    // A symmetric neighbourhood keeps the peak's x and y, but for the curvature of the grid's
    // sphere (a few centimetres at 50 m).
    const auto symmetric =
        Util::LocalMaxima(1.0f, Util::max, MapOf(50.0f, {{peak, 60.0f}}), kNeighbourhood, Points(), rule, {});
    ASSERT_EQ(symmetric.size(), 1u);
    EXPECT_NEAR(symmetric[0].position.x, own.x, 0.05f);
    EXPECT_NEAR(symmetric[0].position.y, own.y, 0.05f);
    // Interpolation moves x and y and leaves z exactly at the grid point's value, hence no
    // tolerance.
    EXPECT_EQ(symmetric[0].position.z, own.z);
    EXPECT_EQ(symmetric[0].strength, 1.0f);
    // A louder neighbour on the right pulls it right; the squared powers pull harder.
    const auto pulled = Util::LocalMaxima(1.0f, Util::max, MapOf(50.0f, {{peak, 60.0f}, {At(4, 5), 58.0f}}),
                                          kNeighbourhood, Points(), rule, {});
    ASSERT_EQ(pulled.size(), 1u);
    // The result must lie strictly between the peak and its louder neighbour: a weighted mean
    // cannot pass the point that pulls it. The two checks also rely on x growing with the column.
    EXPECT_GT(pulled[0].position.x, own.x);
    EXPECT_LT(pulled[0].position.x, right.x);
    EXPECT_EQ(pulled[0].position.z, own.z);
  }
  const auto linear = Util::LocalMaxima(1.0f, Util::max, MapOf(50.0f, {{peak, 60.0f}, {At(4, 5), 58.0f}}),
                                        kNeighbourhood, Points(), Util::centerOfMassInterp, {});
  const auto squared = Util::LocalMaxima(1.0f, Util::max, MapOf(50.0f, {{peak, 60.0f}, {At(4, 5), 58.0f}}),
                                         kNeighbourhood, Points(), Util::centerOfMassResdbSquared, {});
  // Taken as decibels, 58 against 50 is a power ratio of about 6.3, and about 40 once squared, so
  // the squared rule moves the peak much closer to the neighbour. Element 0 is read without a size
  // check because the loop has already asserted one peak for the same map under both rules.
  EXPECT_GT(squared[0].position.x, linear[0].position.x);
}

// A centre of mass divides by the sum of the weights. When that sum is 0 the result has to fall
// back to the grid point, since 0 / 0 would give NaN.
TEST(TargetPositionProviderUtilTest, KeepsThePointWhereTheNeighboursWeighNothing) {
  const size_t peak = At(4, 4);
  const ZqPoint3<float> own = Grid().GetScanGridPoints()[peak]->GetPosition();
  struct Case {
    const char* name;
    Util::PeakInterpolationType rule;
    float floor;
  };
  // Both floors leave the peak of 10 well above its neighbours, so it is found and reaches the
  // interpolation. Taken as decibels, -1000 is a power of 1e-100, far below the smallest float of
  // about 1e-45, so the weight is 0 even before squaring.
  const Case cases[] = {
      {"levels of 0", Util::centerOfMassInterp, 0.0f},
      {"squared powers that vanish in float", Util::centerOfMassResdbSquared, -1000.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto found =
        Util::LocalMaxima(1.0f, Util::max, MapOf(c.floor, {{peak, 10.0f}}), kNeighbourhood, Points(), c.rule, {});
    ASSERT_EQ(found.size(), 1u);
    // NaN compares unequal to everything, so this equality also catches a division by a zero sum.
    EXPECT_EQ(found[0].position, own);
  }
}

TEST(TargetPositionProviderUtilTest, RefusesAHeatMapShorterThanTheGrid) {
  // The peak at index 44 is still inside the shortened map, so the refusal must come from
  // comparing the sizes and not from reading a missing value. On 100 points the message names 99
  // values.
  HeatMap map = MapOf(50.0f, {{At(4, 4), 60.0f}});
  map.values.resize(map.values.size() - 1);
  EXPECT_EQ(ZqErrorText<std::runtime_error>(
                [&] { Util::LocalMaxima(1.0f, Util::max, map, kNeighbourhood, Points(), Util::noInterp, {}); }),
            "TargetPositionProviderUtil::LocalMaxima: the heat map holds " + std::to_string(map.values.size()) +
                " values for " + std::to_string(Grid().GetNumberOfGridPoints()) + " grid points");
}

}  // namespace peak_util_test

}  // namespace target_position_provider_util_test
