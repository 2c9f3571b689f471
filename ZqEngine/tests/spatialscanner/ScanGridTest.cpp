#include <core/spatialscanner/ScanGrid.h>

#include <gtest/gtest.h>

#include "support/ZqErrorText.h"

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace scan_grid_test {

namespace {

using Anglef = ZqAngle<float>;
using Angled = ZqAngle<double>;

ScanGrid MakeGrid(float stepDegrees, double minAzimuth = -60.0, double maxAzimuth = 60.0, double minElevation = -60.0,
                  double maxElevation = 60.0) {
  return ScanGrid(ZqAzimuthElevation<float>(Anglef::Deg(stepDegrees), Anglef::Deg(stepDegrees)),
                  ScanGrid::GridRadius{50.0},
                  ScanGrid::GridBounds{Angled::Deg(minAzimuth), Angled::Deg(minElevation), Angled::Deg(maxAzimuth),
                                       Angled::Deg(maxElevation)});
}

std::vector<int> Indices(const std::vector<const ScanGridPoint*>& points) {
  std::vector<int> indices;
  for (const ScanGridPoint* point : points) indices.push_back(point->GetIndex());
  return indices;
}

std::set<int> Indices(const ScanGridPoint::PointSet& points) {
  std::set<int> indices;
  for (const ScanGridPoint* point : points) indices.insert(point->GetIndex());
  return indices;
}

double AngleDegrees(const ScanGridPoint& a, const ScanGridPoint& b) {
  return a.GetPosition().Angle(b.GetPosition()).Deg();
}

TEST(ScanGridTest, BuildsTheGridOfTheBoundsAtTheResolution) {
  struct Case {
    const char* name;
    float step;
    double minAzimuth, maxAzimuth;
    uint64_t columns, rows;
    double firstAzimuth, lastAzimuth, firstElevation, lastElevation;
  };
  const Case cases[] = {
      {"+-60 at 7", 7.0f, -60.0, 60.0, 19, 19, -63.0, 63.0, -63.0, 63.0},
      // The single-precision 5 degrees is a little short, the ratio a little above 24.
      {"+-60 at 5", 5.0f, -60.0, 60.0, 26, 26, -62.5, 62.5, -62.5, 62.5},
      // The single-precision 3 degrees is a little long, the ratio a little below 40.
      {"+-60 at 3", 3.0f, -60.0, 60.0, 41, 41, -60.0, 60.0, -60.0, 60.0},
      {"azimuth clamped to +-90 at 7", 7.0f, -100.0, 100.0, 27, 19, -91.0, 91.0, -63.0, 63.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScanGrid grid = MakeGrid(c.step, c.minAzimuth, c.maxAzimuth);
    EXPECT_EQ(grid.GetGridDimensions(), std::make_pair(c.columns, c.rows));
    EXPECT_EQ(grid.GetNumberOfGridPoints(), c.columns * c.rows);
    EXPECT_EQ(grid.GetScanGridPoints().size(), c.columns * c.rows);
    const ScanGrid::GridBounds bounds = grid.GetGridBounds();
    EXPECT_NEAR(bounds.minAzimuth.Deg(), c.firstAzimuth, 1e-4);
    EXPECT_NEAR(bounds.maxAzimuth.Deg(), c.lastAzimuth, 1e-4);
    EXPECT_NEAR(bounds.minElevation.Deg(), c.firstElevation, 1e-4);
    EXPECT_NEAR(bounds.maxElevation.Deg(), c.lastElevation, 1e-4);
    for (size_t i = 0; i < grid.GetNumberOfGridPoints(); ++i) {
      ASSERT_EQ(grid.GetScanGridPointIndex(i), static_cast<int>(i));
    }
    EXPECT_THROW(grid.GetScanGridPointIndex(grid.GetNumberOfGridPoints()), std::out_of_range);
  }
}

TEST(ScanGridTest, LaysThePointsOutRowByRowWithTheirCells) {
  const ScanGrid grid = MakeGrid(7.0f);
  const auto& points = grid.GetScanGridPoints();
  const ScanGridPoint& point = *points.at(41);
  EXPECT_EQ(point.GetVerticalIndex(), 2);
  EXPECT_EQ(point.GetHorizontalIndex(), 3);
  // Row 2 is -49 degrees, column 3 -42 degrees.
  const ZqPoint3<float> position = point.GetPosition();
  EXPECT_NEAR(position.Azimuth().Deg(), -42.0, 1e-3);
  EXPECT_NEAR(std::atan2(position.y, std::hypot(position.x, position.z)) * 180.0 / M_PI, -49.0, 1e-3);
  EXPECT_NEAR(position.Abs(), 50.0, 1e-3);
  // Straight ahead is the centre point.
  const ZqPoint3<float> centre = points.at(180)->GetPosition();
  EXPECT_NEAR(centre.x, 0.0f, 1e-4f);
  EXPECT_NEAR(centre.y, 0.0f, 1e-4f);
  EXPECT_NEAR(centre.z, 50.0f, 1e-4f);

  // Corners: (lower az, upper el), (upper, upper), (upper, lower), (lower, lower).
  const std::vector<ZqPoint3<float>> corners = points.at(180)->GetCoverageArea();
  ASSERT_EQ(corners.size(), 4u);
  const float expected[4][2] = {{-3.5f, 3.5f}, {3.5f, 3.5f}, {3.5f, -3.5f}, {-3.5f, -3.5f}};
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(corners[k].Azimuth().Deg(), expected[k][0], 1e-3) << "corner " << k;
    EXPECT_NEAR(std::atan2(corners[k].y, std::hypot(corners[k].x, corners[k].z)) * 180.0 / M_PI, expected[k][1], 1e-3)
        << "corner " << k;
  }
}

TEST(ScanGridTest, LinksDirectNeighboursWithoutWrappingAround) {
  const ScanGrid grid = MakeGrid(7.0f);
  const auto& points = grid.GetScanGridPoints();
  struct Case {
    int index;
    bool edge;
    std::vector<int> neighbours;
  };
  const Case cases[] = {
      {0, true, {1, 19}},      {20, false, {19, 1, 21, 39}},       {360, true, {359, 341}}, {18, true, {17, 37}},
      {19, true, {0, 20, 38}}, {180, false, {179, 161, 181, 199}}, {342, true, {323, 343}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("point " + std::to_string(c.index));
    EXPECT_EQ(points.at(c.index)->IsEdgePoint(), c.edge);
    EXPECT_EQ(Indices(points.at(c.index)->GetNeighbours()), c.neighbours);
  }
}

TEST(ScanGridTest, KeepsTheResolutionOfExplicitSegments) {
  const std::vector<AngularSegment> azimuth =
      ScanGrid::CreateAngularSegments(Angled::Deg(-10), Angled::Deg(10), Angled::Deg(10));
  const std::vector<AngularSegment> elevation{{Anglef::Deg(5.0f), Anglef::Deg(0.0f), Anglef::Deg(-5.0f)}};
  const ScanGrid grid(ScanGrid::GridRadius{10.0}, ZqAzimuthElevation<float>(Anglef::Deg(2.0f), Anglef::Deg(3.0f)),
                      ScanGrid::AngularSegments{azimuth, elevation});
  EXPECT_EQ(grid.GetGridResolution(), ZqAzimuthElevation<float>(Anglef::Deg(2.0f), Anglef::Deg(3.0f)));
  EXPECT_EQ(grid.GetGridDimensions(), std::make_pair(uint64_t{azimuth.size()}, uint64_t{1}));
  // A single row: every point is on the edge, and has only its left and right neighbours.
  EXPECT_TRUE(grid.GetScanGridPoints().at(1)->IsEdgePoint());
  EXPECT_EQ(Indices(grid.GetScanGridPoints().at(1)->GetNeighbours()), (std::vector<int>{0, 2}));
}

TEST(ScanGridTest, CutsSegmentsHalfwayBetweenCentres) {
  const std::vector<AngularSegment> segments =
      ScanGrid::CreateAngularSegments(Angled::Deg(-60), Angled::Deg(60), Angled::Deg(7));
  ASSERT_EQ(segments.size(), 19u);
  EXPECT_NEAR(segments.front().lower.Deg(), -66.5, 1e-4);
  EXPECT_NEAR(segments.front().upper.Deg(), -59.5, 1e-4);
  EXPECT_NEAR(segments.back().lower.Deg(), 59.5, 1e-4);
  EXPECT_NEAR(segments.back().upper.Deg(), 66.5, 1e-4);
  for (size_t k = 1; k < segments.size(); ++k) {
    EXPECT_EQ(segments[k].lower.Rad(), segments[k - 1].upper.Rad());
  }

  // One centre: a cell one step wide around it.
  const std::vector<AngularSegment> single =
      ScanGrid::CreateAngularSegments(Angled::Deg(20), Angled::Deg(20), Angled::Deg(4));
  ASSERT_EQ(single.size(), 1u);
  EXPECT_NEAR(single[0].centre.Deg(), 20.0, 1e-4);
  EXPECT_NEAR(single[0].lower.Deg(), 18.0, 1e-4);
  EXPECT_NEAR(single[0].upper.Deg(), 22.0, 1e-4);

  // A lower end that is not a number counts as -90 degrees: the centres run symmetrically about
  // -45 degrees.
  const std::vector<AngularSegment> clamped = ScanGrid::CreateAngularSegments(
      Angled::Rad(std::numeric_limits<double>::quiet_NaN()), Angled::Deg(0), Angled::Deg(10));
  EXPECT_NEAR(0.5 * (clamped.front().centre.Deg() + clamped.back().centre.Deg()), -45.0, 1e-3);
  EXPECT_LE(clamped.front().centre.Deg(), -90.0);
  EXPECT_GE(clamped.back().centre.Deg(), 0.0);
}

TEST(ScanGridTest, RefusesResolutionsAndSegmentsThatMakeNoGrid) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    float azimuthStep, elevationStep;
    const char* text;
  };
  const Case cases[] = {
      {"zero azimuth", 0.0f, 5.0f, "ScanGrid: the azimuth resolution must be a positive number of degrees"},
      {"negative elevation", 5.0f, -1.0f, "ScanGrid: the elevation resolution must be a positive number of degrees"},
      {"not a number", nan, 5.0f, "ScanGrid: the azimuth resolution must be a positive number of degrees"},
      {"infinite", std::numeric_limits<float>::infinity(), 5.0f,
       "ScanGrid: the azimuth resolution must be a positive number of degrees"},
  };
  const ScanGrid::GridBounds bounds{Angled::Deg(-10), Angled::Deg(-10), Angled::Deg(10), Angled::Deg(10)};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ZqAzimuthElevation<float> resolution(Anglef::Deg(c.azimuthStep), Anglef::Deg(c.elevationStep));
    EXPECT_NE(ZqThrownText([&] { ScanGrid(resolution, ScanGrid::GridRadius{1.0}, bounds); }).find(c.text),
              std::string::npos);
    const auto segments =
        ScanGrid::AngularSegments{ScanGrid::CreateAngularSegments(Angled::Deg(-10), Angled::Deg(10), Angled::Deg(5)),
                                  ScanGrid::CreateAngularSegments(Angled::Deg(-10), Angled::Deg(10), Angled::Deg(5))};
    EXPECT_NE(ZqThrownText([&] { ScanGrid(ScanGrid::GridRadius{1.0}, resolution, segments); }).find(c.text),
              std::string::npos);
  }

  const ZqAzimuthElevation<float> resolution(Anglef::Deg(5.0f), Anglef::Deg(5.0f));
  const auto some = ScanGrid::CreateAngularSegments(Angled::Deg(-10), Angled::Deg(10), Angled::Deg(5));
  for (const auto& segments : {ScanGrid::AngularSegments{{}, some}, ScanGrid::AngularSegments{some, {}}}) {
    EXPECT_EQ(ZqThrownText([&] { ScanGrid(ScanGrid::GridRadius{1.0}, resolution, segments); }),
              "invalid_argument: ScanGrid: the azimuth and elevation segment lists must each hold at least one "
              "segment");
  }
  EXPECT_NE(ZqThrownText([] {
              ScanGrid::CreateAngularSegments(Angled::Deg(30), Angled::Deg(10), Angled::Deg(5));
            }).find("ScanGrid: the lower bound"),
            std::string::npos);
}

TEST(ScanGridTest, WalksNeighbourhoodsOutwardToTheirBoundary) {
  const ScanGrid grid = MakeGrid(7.0f);
  const auto& points = grid.GetScanGridPoints();
  const ScanGridPoint& centre = *points.at(180);
  struct Case {
    const char* name;
    float maxAngle;
    bool boundaryOnly;
  };
  const Case cases[] = {{"15 degrees, boundary", 15.0f, true},
                        {"15 degrees, all", 15.0f, false},
                        {"22 degrees, boundary", 22.0f, true},
                        {"22 degrees, all", 22.0f, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScanGridPoint::PointSet result = centre.GetNeighbours(Anglef::Deg(c.maxAngle), c.boundaryOnly);
    EXPECT_EQ(result.count(&centre), 0u);
    ASSERT_FALSE(result.empty());
    bool anyBeyond = false;
    for (const ScanGridPoint* point : result) {
      const double angle = AngleDegrees(centre, *point);
      if (c.boundaryOnly) {
        EXPECT_GT(angle, c.maxAngle) << "point " << point->GetIndex();
      }
      anyBeyond = anyBeyond || angle > c.maxAngle;
      // Never more than one step beyond the boundary.
      EXPECT_LT(angle, c.maxAngle + 7.0 * std::sqrt(2.0) + 0.1) << "point " << point->GetIndex();
    }
    EXPECT_TRUE(anyBeyond);
    if (!c.boundaryOnly) {
      // Every point within the angle along the row and the column is reached.
      for (int step = 1; step * 7.0 <= c.maxAngle; ++step) {
        for (int index : {180 + step, 180 - step, 180 + 19 * step, 180 - 19 * step}) {
          EXPECT_EQ(result.count(points.at(index).get()), 1u) << "point " << index;
        }
      }
    }
  }
  // The boundary-only set is the whole set without the points within the angle.
  const auto all = Indices(centre.GetNeighbours(Anglef::Deg(15.0f), false));
  const auto ring = Indices(centre.GetNeighbours(Anglef::Deg(15.0f), true));
  std::set<int> within;
  for (int index : all) {
    if (AngleDegrees(centre, *points.at(index)) <= 15.0) within.insert(index);
  }
  std::set<int> rebuilt = ring;
  rebuilt.insert(within.begin(), within.end());
  EXPECT_EQ(rebuilt, all);
  EXPECT_FALSE(within.empty());
}

TEST(ScanGridTest, AnAngleBelowTheStepGivesTheDirectNeighbours) {
  const ScanGrid grid = MakeGrid(7.0f);
  const auto& points = grid.GetScanGridPoints();
  for (int index : {20, 180, 250}) {
    const auto direct = Indices(points.at(index)->GetNeighbours());
    const std::set<int> expected(direct.begin(), direct.end());
    for (bool boundaryOnly : {true, false}) {
      EXPECT_EQ(Indices(points.at(index)->GetNeighbours(Anglef::Deg(1.0f), boundaryOnly)), expected)
          << "point " << index << ", boundary only " << boundaryOnly;
    }
  }
}

TEST(ScanGridTest, CachesQueriesByHundredthsOfADegreeAndFlag) {
  EXPECT_EQ(ScanGridPoint::NeighbourCacheKey(Anglef::Deg(5.0f), true), "500_1");
  EXPECT_EQ(ScanGridPoint::NeighbourCacheKey(Anglef::Deg(5.0f), false), "500_0");
  EXPECT_EQ(ScanGridPoint::NeighbourCacheKey(Anglef::Deg(5.004f), true), "500_1");
  EXPECT_EQ(ScanGridPoint::NeighbourCacheKey(Anglef::Deg(12.5f), false), "1250_0");

  // 5 degrees, then 5.004 degrees, which shares the key and so the first answer, while 7.5
  // degrees on a fresh grid reaches farther.
  const ScanGrid grid = MakeGrid(3.0f);
  const ScanGridPoint& point = *grid.GetScanGridPoints().at(grid.GetNumberOfGridPoints() / 2);
  const auto first = point.GetNeighbours(Anglef::Deg(5.0f), true);
  EXPECT_EQ(point.GetNeighbours(Anglef::Deg(5.004f), true), first);
  const auto wider = point.GetNeighbours(Anglef::Deg(7.5f), true);
  EXPECT_NE(wider, first);
  for (const ScanGridPoint* p : first) {
    EXPECT_GT(AngleDegrees(point, *p), 5.0);
  }
}

}  // namespace

}  // namespace scan_grid_test
