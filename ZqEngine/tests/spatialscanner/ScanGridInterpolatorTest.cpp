/*
 * Tests a search for peaks in a map of levels over a scan grid. The interpolator is built from the
 * grid, two fine resolutions and a neighbourhood, from which it prepares a fine grid and a kernel
 * mask. Each call then takes one value per grid point and returns the directions of cells that
 * stand out from their neighbourhood, strongest first. The maps are sums of Gaussian hills with
 * known centres, so the returned directions can be checked in degrees. A Python script using
 * OpenCV repeats the search on the same fine map, and bad arguments must be refused by exception.
 */
#include <core/spatialscanner/ScanGridInterpolator.h>

#include <core/spatialscanner/ScanGrid.h>

#include <gtest/gtest.h>

#include "support/ZqErrorText.h"
#include "support/ZqReferenceTool.h"

#include <cmath>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace scan_grid_interpolator_test {

namespace {

using Anglef = ZqAngle<float>;

// Gives 26 by 26 = 676 points. The outermost columns are centred at 62.5 degrees, half a step
// beyond the limit of 60.
ScanGrid FiveDegreeGrid() {
  const ZqAngle<double> limit = ZqAngle<double>::Deg(60.0);
  return ScanGrid(ZqAzimuthElevation<float>(Anglef::Deg(5.0f), Anglef::Deg(5.0f)), ScanGrid::GridRadius{50.0},
                  ScanGrid::GridBounds{-limit, -limit, limit, limit});
}

double Degrees(float radians) { return static_cast<double>(radians) * 180.0 / M_PI; }
// Azimuth turns from the z axis towards x and elevation rises from the x-z plane towards y, so a
// point on the z axis has both angles 0.
double AzimuthDegrees(ZqPoint3<float> p) { return Degrees(std::atan2(p.x, p.z)); }
double ElevationDegrees(ZqPoint3<float> p) { return Degrees(std::atan2(p.y, std::hypot(p.x, p.z))); }

// A map of Gaussian hills (level over a floor of 10) at the given directions, one value per grid
// point.
struct Hill {
  float azimuthDegrees, elevationDegrees, height;
};
// Values follow the order of the grid's points, as the interpolator expects. Distance is taken
// flat in degrees: a hill of height 30 adds 30 * 0.607 = 18.2 at 6 degrees from its centre. The
// floor of 10 keeps every value above 5, below which a peak would not count.
std::vector<float> HillMap(const ScanGrid& grid, const std::vector<Hill>& hills, float widthDegrees = 6.0f) {
  std::vector<float> values;
  for (const auto& point : grid.GetScanGridPoints()) {
    const ZqPoint3<float> p = point->GetPosition();
    float value = 10.0f;
    for (const Hill& hill : hills) {
      const double da = AzimuthDegrees(p) - hill.azimuthDegrees;
      const double de = ElevationDegrees(p) - hill.elevationDegrees;
      value += hill.height * static_cast<float>(std::exp(-(da * da + de * de) / (2.0 * widthDegrees * widthDegrees)));
    }
    values.push_back(value);
  }
  return values;
}

TEST(ScanGridInterpolatorTest, PreparesTheFineGridAndTheKernel) {
  const ScanGrid grid = FiveDegreeGrid();
  ASSERT_EQ(grid.GetGridDimensions(), std::make_pair(uint64_t{26}, uint64_t{26}));
  const ScanGridInterpolator square(grid, Anglef::Deg(2.0f), Anglef::Deg(2.0f), Anglef::Deg(15.0f));
  // The fine grid reaches past the outermost centres at 62.5 degrees to the next multiple of 2:
  // from -64 to 64 in steps of 2 makes 65 cells.
  EXPECT_EQ(square.GetFineDimensions(), std::make_pair(uint64_t{65}, uint64_t{65}));
  // 15 / 2 = 7.5 cells are cut to 7, an odd number that leaves one cell in the middle.
  EXPECT_EQ(square.GetKernelSize(), std::make_pair(uint64_t{7}, uint64_t{7}));
  const auto mask = square.GetKernelMask();
  // The centre is left out, so a cell is compared with its neighbours and not with itself.
  EXPECT_EQ(mask[3][3], 0);
  EXPECT_EQ(mask[3][2], 1);
  EXPECT_EQ(mask[0][3], 1);
  EXPECT_NEAR(square.GetFineAzimuths().front().Deg(), -64.0, 1e-3);
  EXPECT_NEAR(square.GetFineAzimuths().back().Deg(), 64.0, 1e-3);

  const ScanGridInterpolator wide(grid, Anglef::Deg(2.0f), Anglef::Deg(3.0f), Anglef::Deg(15.0f));
  // Azimuth comes first in the size, 15 / 2 cut to 7 and 15 / 3 = 5, whereas the mask is indexed
  // by elevation row first: its centre is [2][3].
  EXPECT_EQ(wide.GetKernelSize(), std::make_pair(uint64_t{7}, uint64_t{5}));
  EXPECT_EQ(wide.GetKernelMask()[2][3], 0);
}

TEST(ScanGridInterpolatorTest, FindsPeaksAboveTheirNeighbourhood) {
  const ScanGrid grid = FiveDegreeGrid();
  // One interpolator serves all the cases, so a result must not depend on the map searched before.
  ScanGridInterpolator interpolator(grid, Anglef::Deg(2.0f), Anglef::Deg(2.0f), Anglef::Deg(15.0f));
  struct Case {
    const char* name;
    std::vector<Hill> hills;
    float range;
    std::optional<uint64_t> maxCount;
    std::vector<std::pair<float, float>> expected;  // directions, strongest first
  };
  // The range is the drop from the strongest peak that is still accepted: heights 30 and 29 pass
  // within 8, while 30 and 15 differ by 15 and lose the weaker one. The count cuts the list from
  // its weak end, and both no count and a count of 0 leave it uncut.
  const Case cases[] = {
      {"one peak", {{12.0f, -7.0f, 30.0f}}, 8.0f, 2, {{12.0f, -7.0f}}},
      {"two peaks 20 degrees apart",
       {{-10.0f, 5.0f, 30.0f}, {10.0f, 5.0f, 29.0f}},
       8.0f,
       2,
       {{-10.0f, 5.0f}, {10.0f, 5.0f}}},
      {"a weaker peak beyond the range", {{-10.0f, 5.0f, 30.0f}, {20.0f, -20.0f, 15.0f}}, 8.0f, 2, {{-10.0f, 5.0f}}},
      {"three peaks cut to two",
       {{-30.0f, 0.0f, 30.0f}, {0.0f, 0.0f, 29.0f}, {30.0f, 0.0f, 28.0f}},
       8.0f,
       2,
       {{-30.0f, 0.0f}, {0.0f, 0.0f}}},
      {"three peaks, no count",
       {{-30.0f, 0.0f, 30.0f}, {0.0f, 0.0f, 29.0f}, {30.0f, 0.0f, 28.0f}},
       8.0f,
       std::nullopt,
       {{-30.0f, 0.0f}, {0.0f, 0.0f}, {30.0f, 0.0f}}},
      {"three peaks, count 0",
       {{-30.0f, 0.0f, 30.0f}, {0.0f, 0.0f, 29.0f}, {30.0f, 0.0f, 28.0f}},
       8.0f,
       0,
       {{-30.0f, 0.0f}, {0.0f, 0.0f}, {30.0f, 0.0f}}},
      {"a flat map", {}, 8.0f, 2, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto maxima = interpolator.LocalMaximaInterpolated(2.0f, HillMap(grid, c.hills), c.range, c.maxCount);
    ASSERT_EQ(maxima.size(), c.expected.size());
    for (size_t k = 0; k < maxima.size(); ++k) {
      // Fine cells lie at even degrees, so a hill at -7 or 5 falls midway between two of them. A
      // bare cell centre would be 1 degree off; staying within 0.5 takes a refinement between
      // cells.
      EXPECT_NEAR(AzimuthDegrees(maxima[k].position), c.expected[k].first, 0.5) << "maximum " << k;
      EXPECT_NEAR(ElevationDegrees(maxima[k].position), c.expected[k].second, 0.5) << "maximum " << k;
      EXPECT_NEAR(maxima[k].position.Abs(), 50.0f, 1e-3f);
      EXPECT_GT(maxima[k].strength, 1.0f);
    }
  }
  // A peak at 5 or below counts for nothing, whatever its prominence.
  std::vector<float> low(grid.GetNumberOfGridPoints(), 0.0f);
  // Row 13, column 13, in the middle of the grid. With a threshold of 0.1 the prominence is no
  // obstacle, so the empty result comes from the height.
  low[13 * 26 + 13] = 4.9f;
  EXPECT_TRUE(interpolator.LocalMaximaInterpolated(0.1f, low, 8.0f, 2).empty());
}

TEST(ScanGridInterpolatorTest, FindsAMaximumOnTheEdgeOfTheGrid) {
  const ScanGrid grid = FiveDegreeGrid();
  ScanGridInterpolator interpolator(grid, Anglef::Deg(2.0f), Anglef::Deg(2.0f), Anglef::Deg(15.0f));
  // A hill on the outermost column: its maximum lies on the fine map's edge cells or next to them.
  std::vector<float> values = HillMap(grid, {{62.5f, 10.0f, 30.0f}});
  // Part of the neighbourhood lies outside the fine map here, and the search has to cope with that
  // without losing the peak.
  const auto maxima = interpolator.LocalMaximaInterpolated(1.0f, values, 8.0f, 2);
  ASSERT_EQ(maxima.size(), 1u);
  EXPECT_GT(AzimuthDegrees(maxima[0].position), 60.0);
  EXPECT_NEAR(ElevationDegrees(maxima[0].position), 10.0, 1.0);
}

TEST(ScanGridInterpolatorTest, AgreesWithOpenCvOfPython) {
  ZQ_REQUIRE_PYTHON_MODULE("cv2");
  ZQ_REQUIRE_PYTHON_MODULE("numpy");
  const ScanGrid grid = FiveDegreeGrid();
  ScanGridInterpolator interpolator(grid, Anglef::Deg(2.0f), Anglef::Deg(2.0f), Anglef::Deg(15.0f));
  const float threshold = 2.0f;
  // A range of 30 and no count keep all three hills, whose heights differ by at most 18. The
  // script applies neither limit, so the two lists can be matched one to one.
  const auto maxima = interpolator.LocalMaximaInterpolated(
      threshold, HillMap(grid, {{-22.0f, 14.0f, 30.0f}, {18.0f, -9.0f, 27.0f}, {40.0f, 30.0f, 12.0f}}), 30.0f,
      std::nullopt);
  // The same fine map through Python's dilate and filter2D: the candidate cells, strongest first.
  std::ostringstream input;
  input.precision(9);
  // The fine map belongs to the latest search, so it is read after the call above.
  const auto fine = interpolator.GetFineMap();
  const auto mask = interpolator.GetKernelMask();
  // The script takes words in this order: rows and columns of the map, rows and columns of the
  // mask, the threshold, then both tables row by row.
  input << fine.size() << " " << fine[0].size() << " " << mask.size() << " " << mask[0].size() << " " << threshold
        << "\n";
  for (const auto& row : fine) {
    for (float v : row) input << v << " ";
    input << "\n";
  }
  for (const auto& row : mask) {
    for (int v : row) input << v << " ";
    input << "\n";
  }
  // A cell passes if it is strictly above the largest value under the mask and exceeds the mean
  // under the mask by more than the threshold. The mean mirrors the map at its borders. Because
  // the mask omits the centre, equal neighbours rule each other out, and a flat area gives
  // nothing.
  const std::string script = R"(
import sys, cv2, numpy as np
words = sys.stdin.read().split()
rows, columns, kh, kw = (int(v) for v in words[:4]); threshold = float(words[4])
fine = np.array(words[5:5 + rows * columns], dtype=np.float32).reshape(rows, columns)
mask = np.array(words[5 + rows * columns:], dtype=np.uint8).reshape(kh, kw)
kernel = mask.astype(np.float32)
total = cv2.filter2D(fine, cv2.CV_32F, kernel, borderType=cv2.BORDER_REFLECT_101)
prominence = fine - total / kernel.sum()
largest = cv2.dilate(fine, mask)
ys, xs = np.nonzero((fine - largest > 0) & (prominence > threshold))
order = np.argsort(-fine[ys, xs], kind="stable")
print(" ".join("%d,%d" % (xs[i], ys[i]) for i in order))
)";
  ZqTestTempFolder folder;
  ZqTestTempFolder::WriteFile(folder / "maxima.py", script);
  const auto output =
      ZqRunReferenceTool("/usr/bin/python3 " + zqtest::Quoted((folder / "maxima.py").string()), input.str());
  ASSERT_TRUE(output.has_value());
  const std::vector<std::string> cells = ZqWords(*output);
  // Both lists are read with the same index below, so a different count has to end the test here.
  ASSERT_EQ(cells.size(), maxima.size());
  const auto azimuths = interpolator.GetFineAzimuths();
  const auto elevations = interpolator.GetFineElevations();
  for (size_t k = 0; k < cells.size(); ++k) {
    const size_t comma = cells[k].find(',');
    // A word reads "x,y": x is the column and picks an azimuth, y is the row and picks an
    // elevation. Column 21 stands for -64 + 21 * 2 = -22 degrees, the first hill's azimuth.
    const size_t x = std::stoul(cells[k].substr(0, comma));
    const size_t y = std::stoul(cells[k].substr(comma + 1));
    // The refined direction lies within the candidate's fine cell (2 degrees) or its neighbour.
    EXPECT_NEAR(AzimuthDegrees(maxima[k].position), azimuths.at(x).Deg(), 2.0) << "maximum " << k;
    EXPECT_NEAR(ElevationDegrees(maxima[k].position), elevations.at(y).Deg(), 2.0) << "maximum " << k;
  }
}

TEST(ScanGridInterpolatorTest, RefusesWhatWouldReadPastTheMapOrDivideByNothing) {
  const ScanGrid grid = FiveDegreeGrid();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    float azimuth, elevation, neighbourhood;
    const char* text;
  };
  // A neighbourhood of 3 degrees over cells of 2 is cut to a single cell, the centre, which the
  // mask leaves out; a mean over no cells would divide by 0.
  const Case cases[] = {
      {"zero azimuth resolution", 0.0f, 2.0f, 15.0f, "the azimuth resolution must be a positive number"},
      {"negative elevation resolution", 2.0f, -2.0f, 15.0f, "the elevation resolution must be a positive number"},
      {"a neighbourhood that is not a number", 2.0f, 2.0f, nan, "the neighbourhood must be a positive number"},
      {"a neighbourhood of the centre only", 2.0f, 2.0f, 3.0f, "holds no cell beside its centre"},
  };
  for (const Case& c : cases) {
    const std::string text = ZqThrownText([&] {
      ScanGridInterpolator(grid, Anglef::Deg(c.azimuth), Anglef::Deg(c.elevation), Anglef::Deg(c.neighbourhood));
    });
    EXPECT_EQ(text.rfind("invalid_argument: ScanGridInterpolator: ", 0), 0u) << c.name << ": " << text;
    EXPECT_NE(text.find(c.text), std::string::npos) << c.name << ": " << text;
  }
  // A single segment around 0 degrees gives the grid only one line of points along one axis, and
  // interpolation needs two to work between.
  const std::vector<AngularSegment> one{{Anglef::Deg(2.5f), Anglef::Deg(0.0f), Anglef::Deg(-2.5f)}};
  const ScanGrid row(
      ScanGrid::GridRadius{50.0}, ZqAzimuthElevation<float>(Anglef::Deg(5.0f), Anglef::Deg(5.0f)),
      ScanGrid::AngularSegments{
          ScanGrid::CreateAngularSegments(ZqAngle<double>::Deg(-20), ZqAngle<double>::Deg(20), ZqAngle<double>::Deg(5)),
          one});
  EXPECT_EQ(ZqThrownText([&] {
              ScanGridInterpolator(row, Anglef::Deg(2.0f), Anglef::Deg(2.0f), Anglef::Deg(15.0f));
            }).rfind("invalid_argument: ScanGridInterpolator: the grid needs at least two columns and two rows", 0),
            0u);

  ScanGridInterpolator interpolator(grid, Anglef::Deg(2.0f), Anglef::Deg(2.0f), Anglef::Deg(15.0f));
  // One value short of 26 * 26 = 676; the count is checked before the map is read, as the last
  // point would otherwise lie past the end.
  EXPECT_EQ(ZqThrownText([&] { interpolator.LocalMaximaInterpolated(2.0f, std::vector<float>(675, 1.0f), 8.0f, 2); }),
            "invalid_argument: ScanGridInterpolator: 675 values for a grid of 676 points");
  // The map has its full 676 values, so the threshold is the one thing left to refuse.
  EXPECT_EQ(ZqThrownText([&] { interpolator.LocalMaximaInterpolated(0.0f, std::vector<float>(676, 1.0f), 8.0f, 2); }),
            "invalid_argument: ScanGridInterpolator: the threshold must be a number other than 0");
}

}  // namespace

}  // namespace scan_grid_interpolator_test
