// Lens projections, their inverses and the camera placement against numpy, for every lens kind
// over the whole picture. lens_reference.py (tests/data/camera) computes the references in
// double precision from the lens model's formulas written out independently (the rectilinear
// correction evaluated and inverted as a polynomial, not through a table); the test skips when
// python3 with numpy is missing.
//
// The picture spans the lens coordinates from -edge to edge across (edge: the radius at the
// opening angle, 1 for the fisheye and the rectilinear lenses) and 3/4 of that down. Tolerances,
// in picture widths (2 edge): a round trip lens -> camera -> lens within 1e-4; lens points of
// camera points within 2e-5 of numpy's; directions seen at lens points within 2e-5 of numpy's
// unit vectors.

#include <zqf/camera/lens/CameraLens.h>
#include <zqf/geometry/ZqPoint3Serializer.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/ZqReferenceTool.h"

namespace camera_lens_numpy_test {

namespace {

// Holds one lens twice, as a line for the script and as a list for CameraLens. Both must carry the
// same numbers: a change to one alone makes the two sides compute different lenses, and the test
// fails although neither is wrong.
struct LensCase {
  const char* what;
  // The reference script's lens line after the id.
  std::string reference;
  ZqKeyValueList list;
};

// The defaults place the camera at the array's origin, looking along z without any turn, so the
// projection cases need give just the projection and the sensor offsets.
ZqKeyValueList Lens(const std::string& projection, ZqKeyValueList parameters, double xOffset, double yOffset,
                    const std::string& position = "0.0, 0.0, 0.0", ZqPoint3<float> orientation = {0, 0, 1},
                    double rotation = 0, double aroundY = 0, double aroundX = 0) {
  return ZqKeyValueList{{"Camera position (x,y,z)", position},
                        {"Camera orientation relative to array",
                         ZqKeyValueList{{"x", orientation.x}, {"y", orientation.y}, {"z", orientation.z}}},
                        {"Camera rotation", rotation},
                        {"Rotation around y-axis", aroundY},
                        {"Rotation around x-axis", aroundX},
                        {"Image sensor x offset", xOffset},
                        {"Image sensor y offset", yOffset},
                        {"Lens projection", projection},
                        {"LensProjetionKeyValueList", std::move(parameters)}};
}

// The correction flag follows from the factors: (50, 0.031, -0.0042, 0.0003) switches it on, (35,
// 0, 0, 0) leaves it off. The script's line spells the flag out as 1 or 0, so it has to agree with
// this.
ZqKeyValueList Rectilinear(double angle, double k3, double k5, double k7) {
  return ZqKeyValueList{{"Horizontal opening angle", angle},
                        {"Radial distortion correction", k3 != 0 || k5 != 0 || k7 != 0},
                        {"3rd order correction factor", k3},
                        {"5th order correction factor", k5},
                        {"7th order correction factor", k7}};
}

// The samples go in as a plain list in the order given, next to the largest angle in degrees.
ZqKeyValueList Lut(double angle, double maxAngle, const std::vector<double>& values) {
  ZqValueList list;
  for (double v : values) list.Add(v);
  return ZqKeyValueList{{"Horizontal opening angle", angle},
                        {"lut", ZqKeyValueList{{"maxAngleInDeg", maxAngle}, {"values", list}}}};
}

// After the kind, a script line has the half opening angle in degrees and the x and y sensor
// offsets. A rectilinear line goes on with the correction flag and its three factors, a lookup
// table line with the largest angle and the samples.
std::vector<LensCase> LensCases() {
  // Repeated as text in the last case's script line; the two must be changed together.
  const std::vector<double> table = {0, 0.17, 0.34, 0.5, 0.65, 0.79, 0.92, 1.04, 1.15, 1.25};
  return {
      {"fisheye, default angle", "fisheye 69.5 0 0",
       Lens("Equidistant fisheye (f-theta)", {{"Horizontal opening angle", 69.5}}, 0, 0)},
      {"fisheye, wide, offset", "fisheye 80 0.03 -0.02",
       Lens("Equidistant fisheye (f-theta)", {{"Horizontal opening angle", 80.0}}, 0.03, -0.02)},
      {"fisheye, narrow", "fisheye 30 0 0",
       Lens("Equidistant fisheye (f-theta)", {{"Horizontal opening angle", 30.0}}, 0, 0)},
      {"rectilinear", "rectilinear 35 0 0 0 0 0 0", Lens("Rectilinear", Rectilinear(35, 0, 0, 0), 0, 0)},
      {"rectilinear, offset", "rectilinear 60 -0.01 0.04 0 0 0 0",
       Lens("Rectilinear", Rectilinear(60, 0, 0, 0), -0.01, 0.04)},
      {"rectilinear, corrected", "rectilinear 50 0 0 1 0.031 -0.0042 0.0003",
       Lens("Rectilinear", Rectilinear(50, 0.031, -0.0042, 0.0003), 0, 0)},
      {"rectilinear, corrected, offset", "rectilinear 52.5 0.02 0.01 1 0.024 -0.0019 0",
       Lens("Rectilinear", Rectilinear(52.5, 0.024, -0.0019, 0), 0.02, 0.01)},
      {"lookup table, default", "lut 69.5 0 0 90 0 1", Lens("Lookup table", Lut(69.5, 90, {0, 1}), 0, 0)},
      {"lookup table, ten samples, offset", "lut 50 0.01 0.02 90 0 0.17 0.34 0.5 0.65 0.79 0.92 1.04 1.15 1.25",
       Lens("Lookup table", Lut(50, 90, table), 0.01, 0.02)},
  };
}

// The reference script's answers, one line of numbers per query; nothing when it cannot run.
std::optional<std::vector<std::vector<double>>> Reference(const std::string& input) {
  // The whole input goes to a single run of the script, so the callers collect their queries first
  // and match the answers by position afterwards.
  const auto output =
      ZqRunReferenceTool(std::string("/usr/bin/python3 ") + ZQ_TEST_DATA_DIR + "/camera/lens_reference.py", input);
  if (!output) return std::nullopt;
  std::vector<std::vector<double>> answers;
  std::istringstream lines(*output);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string command;
    // An answer starts with a word, which is read and dropped so that the numbers can follow.
    words >> command;
    std::vector<double> numbers;
    // Stops at the first word that is not a number. A malformed answer therefore comes out short,
    // and the callers check the length before they index into it.
    for (double value; words >> value;) numbers.push_back(value);
    answers.push_back(numbers);
  }
  return answers;
}

// Works in two passes. The first lays a grid over each lens, converts the points and writes the
// queries; the second goes through the same queries with the script's answers and keeps the
// largest error of each lens.
TEST(CameraLensNumpyTest, ProjectionsAndInversesMatchNumpyOverThePicture) {
  std::ostringstream input;
  // Nine significant digits are enough for a float to survive being written as text and read back,
  // so the script starts from the same points as the lens.
  input.precision(9);
  struct Query {
    size_t lens;
    ZqPoint2<float> grid;
    ZqPoint3<float> camera;
  };
  std::vector<Query> queries;
  const std::vector<LensCase> cases = LensCases();
  std::vector<float> edges;
  for (size_t k = 0; k < cases.size(); ++k) {
    const CameraLens lens(cases[k].list, "s");
    const float alpha = lens.GetHorizontalFieldOfView(ZqAngle<float>::Radians) / 2.0f;
    // Projects the direction at half the field of view, which lies on the picture's edge.
    // CameraToLensCoordinates takes the sensor offset off its result, so it is added back: with an
    // offset of 0.03 the call returns edge - 0.03.
    const float edge =
        lens.CameraToLensCoordinates({std::sin(alpha), 0, std::cos(alpha)}).x + lens.GetCamSensorCenterOffset().x;
    edges.push_back(edge);
    input << "lens " << k << " " << cases[k].reference << "\n";
    // 16 steps give 17 points each way, 289 for a lens. The nine lenses make 2601 queries and so
    // 5202 answers.
    constexpr int kSteps = 16;
    for (int i = 0; i <= kSteps; ++i) {
      for (int j = 0; j <= kSteps; ++j) {
        // Step 0 lands on -edge, step 8 on the centre and step 16 on edge; downwards the same
        // steps cover three quarters of that.
        const ZqPoint2<float> grid(edge * (2.0f * static_cast<float>(i) / kSteps - 1.0f),
                                   0.75f * edge * (2.0f * static_cast<float>(j) / kSteps - 1.0f));
        // The camera point comes from the lens under test and is also sent to the script, so both
        // sides project the very same point back.
        const ZqPoint3<float> camera = lens.LensToCameraCoordinates(grid);
        queries.push_back({k, grid, camera});
        // Two lines are written for each query, in this order. The second pass relies on it:
        // answer 2n is the direction and 2n + 1 the lens point.
        input << "l2c " << k << " " << grid.x << " " << grid.y << "\n";
        input << "c2l " << k << " " << camera.x << " " << camera.y << " " << camera.z << "\n";
      }
    }
  }
  const auto answers = Reference(input.str());
  if (!answers) {
    // Ends the test as skipped when numpy is what is missing. If it is installed, the script
    // itself failed, and that must not pass as a skip.
    ZQ_REQUIRE_PYTHON_MODULE("numpy");
    FAIL() << "lens_reference.py failed";
  }
  // The "lens" lines give no answer of their own, so the count is two for each query. A lost line
  // would shift all later answers, hence the stop here.
  ASSERT_EQ(answers->size(), 2 * queries.size());
  std::vector<double> worstRoundTrip(cases.size()), worstLens(cases.size()), worstDirection(cases.size());
  for (size_t n = 0; n < queries.size(); ++n) {
    const Query& q = queries[n];
    const CameraLens lens(cases[q.lens].list, "s");
    const double width = 2.0 * edges[q.lens];
    const std::vector<double>& direction = (*answers)[2 * n];
    const std::vector<double>& lensPoint = (*answers)[2 * n + 1];
    ASSERT_EQ(direction.size(), 3u);
    ASSERT_EQ(lensPoint.size(), 2u);
    // Serves two comparisons: with the grid point it started from, which shows whether the two
    // conversions undo each other, and with numpy's point, which shows whether the projection is
    // right. An error shared by both conversions would pass the first and fail the second.
    const ZqPoint2<float> back = lens.CameraToLensCoordinates(q.camera);
    worstRoundTrip[q.lens] = std::max(worstRoundTrip[q.lens], std::hypot(back.x - q.grid.x, back.y - q.grid.y) / width);
    worstLens[q.lens] = std::max(worstLens[q.lens], std::hypot(back.x - lensPoint[0], back.y - lensPoint[1]) / width);
    // The script answers with unit vectors, while the camera point may have another length, so it
    // is scaled before comparing.
    const double length = q.camera.Abs();
    worstDirection[q.lens] =
        std::max(worstDirection[q.lens], std::sqrt(std::pow(q.camera.x / length - direction[0], 2) +
                                                   std::pow(q.camera.y / length - direction[1], 2) +
                                                   std::pow(q.camera.z / length - direction[2], 2)));
  }
  // Checked once for each lens after all points, so a failure names the lens and its largest error
  // instead of printing hundreds of lines.
  for (size_t k = 0; k < cases.size(); ++k) {
    EXPECT_LT(worstRoundTrip[k], 1e-4) << cases[k].what;
    EXPECT_LT(worstLens[k], 2e-5) << cases[k].what;
    EXPECT_LT(worstDirection[k], 2e-5) << cases[k].what;
  }
}

TEST(CameraLensNumpyTest, PlacementMatchesNumpy) {
  struct Placement {
    std::string position;
    ZqPoint3<float> orientation;
    double rotation, aroundY, aroundX;
  };
  // Runs from the identity through a slight tilt to large turns and an orientation well off the
  // axis, so that a wrong order of rotations cannot hide behind small angles.
  const Placement placements[] = {
      {"0.0, 0.0, 0.0", {0, 0, 1}, 0, 0, 0},
      {"0.12, -0.05, 0.02", {0.1f, -0.2f, 1}, 7.5, -2, 3},
      {"-1.5, 0.5, -0.25", {-1, 0.5f, 0.6f}, -150, 25, -40},
      {"0, 0, 0", {1, 1, 1}, 90, 0, 0},
  };
  const ZqPoint3<float> points[] = {{0, 0, 1}, {1, -2, 3}, {-0.5f, 0.25f, 4}, {3, 3, -1}};
  std::ostringstream input;
  input.precision(9);
  for (size_t k = 0; k < std::size(placements); ++k) {
    const Placement& p = placements[k];
    // The script gets the position as parsed floats, while the lens below gets the text itself.
    const ZqPoint3<float> position = LegacyZqPointStringSerialization::FromString<float>(p.position);
    // The "lens" line introduces the id that the "place" line refers to. The fisheye is just a
    // carrier: placement does not involve the projection.
    input << "lens " << k << " fisheye 69.5 0 0\nplace " << k << " " << position.x << " " << position.y << " "
          << position.z << " " << p.orientation.x << " " << p.orientation.y << " " << p.orientation.z << " "
          << p.rotation << " " << p.aroundY << " " << p.aroundX << "\n";
    for (const ZqPoint3<float>& point : points) {
      input << "a2c " << k << " " << point.x << " " << point.y << " " << point.z << "\n";
    }
  }
  const auto answers = Reference(input.str());
  if (!answers) {
    ZQ_REQUIRE_PYTHON_MODULE("numpy");
    FAIL() << "lens_reference.py failed";
  }
  // Four placements with four points make 16 answers; the "lens" and "place" lines add none.
  ASSERT_EQ(answers->size(), std::size(placements) * std::size(points));
  size_t n = 0;
  for (size_t k = 0; k < std::size(placements); ++k) {
    const Placement& p = placements[k];
    const CameraLens lens(Lens("Equidistant fisheye (f-theta)", {{"Horizontal opening angle", 69.5}}, 0, 0, p.position,
                               p.orientation, p.rotation, p.aroundY, p.aroundX),
                          "s");
    for (const ZqPoint3<float>& point : points) {
      // The running index works because these loops visit placements and points in the same order
      // as the ones that wrote the queries.
      const std::vector<double>& expected = (*answers)[n++];
      ASSERT_EQ(expected.size(), 3u);
      const ZqPoint3<float> camera = lens.ArrayToCamera(point);
      // The allowed error grows with the point's length, as rounding in floats does: 4e-6 for (0,
      // 0, 1), and about 1.5e-5 for (1, -2, 3), whose length is 3.74.
      const double scale = std::max(1.0, static_cast<double>(point.Abs()));
      EXPECT_NEAR(camera.x, expected[0], 1e-6 * scale * 4) << p.position << " " << point.x;
      EXPECT_NEAR(camera.y, expected[1], 1e-6 * scale * 4) << p.position << " " << point.y;
      EXPECT_NEAR(camera.z, expected[2], 1e-6 * scale * 4) << p.position << " " << point.z;
    }
  }
}

}  // namespace

}  // namespace camera_lens_numpy_test
