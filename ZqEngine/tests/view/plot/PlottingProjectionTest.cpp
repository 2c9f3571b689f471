// The sound map's plotting quad: edge cases, and quads of placed lenses against numpy
// (lens_reference.py of the foundation's lens tests computes them in double precision from the
// placement's rotation matrices; skipped when python3 with numpy is missing).

#include <core/view/plot/PlottingProjection.h>

#include <zqf/camera/lens/CameraLens.h>
#include <zqf/geometry/ZqPoint3Serializer.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "camera/lens/ZqLensLists.h"
#include "support/ZqReferenceTool.h"

namespace plotting_projection_test {

namespace {

// Where a camera sits and looks relative to the array. The defaults put it at the origin looking
// along +z without rotation, so a case names only what differs. The position is text because the
// lens list takes it in that form.
struct Placement {
  std::string position = "0.0, 0.0, 0.0";
  ZqPoint3<float> orientation{0, 0, 1};
  double rotation = 0;
  double aroundY = 0;
  double aroundX = 0;
};

// Builds the lens from a key and value list. The opening angle of 40 is repeated in the input for
// the reference tool and has to be changed in both places.
CameraLens Lens(const Placement& p) {
  return CameraLens(
      ZqWholeLensList({{"Camera position (x,y,z)", p.position},
                       {"Camera orientation relative to array",
                        ZqKeyValueList{{"x", p.orientation.x}, {"y", p.orientation.y}, {"z", p.orientation.z}}},
                       {"Camera rotation", p.rotation},
                       {"Rotation around y-axis", p.aroundY},
                       {"Rotation around x-axis", p.aroundX},
                       {"LensProjetionKeyValueList", ZqKeyValueList{{"Horizontal opening angle", 40.0}}}}),
      "s");
}

// All corners lie at z = 1, so for an unrotated camera at the origin the result is these
// coordinates times the distance.
const ZqQuad3<float> kQuad({-1, 0.75f, 1}, {1, 0.75f, 1}, {1, -0.75f, 1}, {-1, -0.75f, 1});

// Fixes the corner order, clockwise from the top left. The numpy test writes and compares corners
// in this order, so changing it affects both sides.
std::vector<ZqPoint3<float>> Corners(const ZqQuad3<float>& q) {
  return {q.topLeft, q.topRight, q.bottomRight, q.bottomLeft};
}

TEST(PlottingProjectionTest, CarriesTheViewQuadOntoThePlaneAtTheDistance) {
  const CameraLens lens = Lens({});
  // The left corners have positive x here; the sides keep their names and signs, and each corner
  // is only multiplied by 2.
  const ZqQuad3<float> quad =
      PlottingProjection::ArrayPlottingQuad(lens, ZqQuad3<float>({1, 1, 1}, {-1, 1, 1}, {-1, -1, 1}, {1, -1, 1}), 2.0f);
  EXPECT_EQ(quad.topLeft, ZqPoint3<float>(2, 2, 2));
  EXPECT_EQ(quad.bottomRight, ZqPoint3<float>(-2, -2, 2));
  for (const ZqPoint3<float>& corner : Corners(PlottingProjection::ArrayPlottingQuad(lens, kQuad, 0.0f))) {
    EXPECT_EQ(corner.Abs(), 0.0f) << "distance 0: every corner at the origin";
  }
  // A corner whose ray runs parallel to the plane.
  const ZqQuad3<float> parallel =
      PlottingProjection::ArrayPlottingQuad(lens, ZqQuad3<float>({1, 0, 0}, {1, 0, 1}, {1, 0, 1}, {1, 0, 1}), 2.0f);
  // The ray (1, 0, 0) never gains height above the array, so there is no intersection. The result
  // is a non-finite coordinate and no exception, which callers have to expect.
  EXPECT_FALSE(std::isfinite(parallel.topLeft.x));
}

TEST(PlottingProjectionTest, ThePlaneLiesAlongTheOrientationFromTheArraysOrigin) {
  // A camera 0.5 behind the array looking along +z: the plane stays 3 from the array, not from
  // the camera.
  const ZqQuad3<float> quad = PlottingProjection::ArrayPlottingQuad(Lens({.position = "0, 0, -0.5"}), kQuad, 3.0f);
  for (const ZqPoint3<float>& corner : Corners(quad)) {
    EXPECT_NEAR(corner.z, 3.0f, 1e-6f);
  }
  EXPECT_NEAR(quad.topRight.x, 3.5f, 1e-5f);
  EXPECT_NEAR(quad.topRight.y, 0.75f * 3.5f, 1e-5f);
}

TEST(PlottingProjectionTest, MatchesNumpyForPlacedLenses) {
  // From no placement at all to every parameter at once, with rotations of both signs. The last
  // orientation, (2, 0, 2), is not of unit length, so its direction alone must count.
  const Placement placements[] = {
      {},
      {.position = "0.12, -0.05, 0.02", .orientation = {0.1f, -0.2f, 1}, .rotation = 7.5, .aroundY = -2, .aroundX = 3},
      {.position = "-0.3, 0.25, -0.1",
       .orientation = {-0.4f, 0.3f, 0.8f},
       .rotation = -150,
       .aroundY = 10,
       .aroundX = -8},
      {.orientation = {2, 0, 2}, .rotation = 30},
  };
  const float distances[] = {1.0f, 2.5f, 7.0f};
  std::ostringstream input;
  // Nine significant digits carry a float through text unchanged, so both sides start from the
  // same numbers.
  input.precision(9);
  for (size_t k = 0; k < std::size(placements); ++k) {
    const Placement& p = placements[k];
    // Parsed from the same text the lens gets, as the tool's input needs separate numbers.
    const ZqPoint3<float> position = LegacyZqPointStringSerialization::FromString<float>(p.position);
    input << "lens " << k << " rectilinear 40 0 0 0 0 0 0\nplace " << k << " " << position.x << " " << position.y << " "
          << position.z << " " << p.orientation.x << " " << p.orientation.y << " " << p.orientation.z << " "
          << p.rotation << " " << p.aroundY << " " << p.aroundX << "\n";
    // Each lens is described before its quads. The answer is read as one line for each quad, 4 * 3
    // = 12 lines in the order written here, so both loops have to stay alike.
    for (float distance : distances) {
      input << "quad " << k << " " << distance;
      for (const ZqPoint3<float>& corner : Corners(kQuad))
        input << " " << corner.x << " " << corner.y << " " << corner.z;
      input << "\n";
    }
  }
  const std::optional<std::string> output = ZqRunReferenceTool(
      std::string("/usr/bin/python3 ") + ZQ_SOURCE_DIR + "/ZqFoundation/tests/data/camera/lens_reference.py",
      input.str());
  // Missing output has two causes: without numpy the test is skipped by the macro, and otherwise
  // the script itself failed, which is an error.
  if (!output) {
    ZQ_REQUIRE_PYTHON_MODULE("numpy");
    FAIL() << "lens_reference.py failed";
  }
  std::istringstream lines(*output);
  for (size_t k = 0; k < std::size(placements); ++k) {
    const CameraLens lens = Lens(placements[k]);
    for (float distance : distances) {
      std::string line;
      ASSERT_TRUE(std::getline(lines, line));
      std::istringstream words(line);
      std::string command;
      // The first word of an answer is not a coordinate and is read past before the twelve
      // numbers.
      words >> command;
      const std::vector<ZqPoint3<float>> corners =
          Corners(PlottingProjection::ArrayPlottingQuad(lens, kQuad, distance));
      for (const ZqPoint3<float>& corner : corners) {
        double x = 0, y = 0, z = 0;
        ASSERT_TRUE(words >> x >> y >> z) << line;
        // Single-precision rotations over a few metres.
        const double tolerance = 4e-6 * (1.0 + distance);
        EXPECT_NEAR(corner.x, x, tolerance) << k << " " << distance;
        EXPECT_NEAR(corner.y, y, tolerance) << k << " " << distance;
        EXPECT_NEAR(corner.z, z, tolerance) << k << " " << distance;
      }
    }
  }
}

}  // namespace

}  // namespace plotting_projection_test
