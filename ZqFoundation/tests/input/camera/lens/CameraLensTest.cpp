#include <zqf/input/camera/lens/CameraLens.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>

namespace {

ZqKeyValueList Calibration(double openingAngle, const std::string& position = "0.0, 0.0, 0.0", double xOffset = 0,
                           double yOffset = 0) {
  return ZqKeyValueList{{"Camera position (x,y,z)", position},
                        {"Camera rotation", 0},
                        {"Image sensor x offset", xOffset},
                        {"Image sensor y offset", yOffset},
                        {"Lens projection", "Rectilinear"},
                        {"LensProjetionKeyValueList", ZqKeyValueList{{"Horizontal opening angle", openingAngle}}}};
}

TEST(CameraLensTest, ProjectsRectilinearlyInHalfPictureWidths) {
  struct Case {
    double angle;
    std::string position;
    double xOffset, yOffset;
    ZqPoint3<float> point;
    float u, v;
  };
  const Case cases[] = {
      {90, "0.0, 0.0, 0.0", 0, 0, {0, 0, 3}, 0, 0},
      {90, "0.0, 0.0, 0.0", 0, 0, {1, 0, 2}, 0.5f, 0},
      {90, "0.0, 0.0, 0.0", 0, 0, {-1, 2, 2}, -0.5f, 1},
      // tan(30 degrees): the edge of a 60 degree view at depth 1.
      {60, "0.0, 0.0, 0.0", 0, 0, {0.57735027f, -0.57735027f, 1}, 1, -1},
      // The camera sits 1 m to the right of the array's origin.
      {90, "1.0, 0.0, 0.0", 0, 0, {1, 1, 1}, 0, 1},
      {90, "0, 0, -1", 0, 0, {1, 0, 1}, 0.5f, 0},
      {90, "0.0, 0.0, 0.0", 0.25, -0.5, {1, 0, 2}, 0.25f, 0.5f},
  };
  for (const Case& c : cases) {
    const CameraLens lens(Calibration(c.angle, c.position, c.xOffset, c.yOffset), "serial");
    const ZqPoint2<float> uv = lens.CameraToLensCoordinates(c.point);
    EXPECT_NEAR(uv.x, c.u, 1e-5) << c.angle << " " << c.position << " " << c.point.x;
    EXPECT_NEAR(uv.y, c.v, 1e-5) << c.angle << " " << c.position << " " << c.point.y;
  }
}

TEST(CameraLensTest, ReadsOpeningAngleBesideTheProjectionName) {
  const CameraLens lens(ZqKeyValueList{{"Lens projection", "Rectilinear"}, {"Horizontal opening angle", 90}}, "s");
  EXPECT_EQ(lens.GetArraySerial(), "s");
  EXPECT_NEAR(lens.CameraToLensCoordinates({1, 0, 4}).x, 0.25f, 1e-6);
}

TEST(CameraLensTest, PointsAtOrBehindTheLensHaveNoFiniteImage) {
  const CameraLens lens(Calibration(90), "s");
  for (float z : {0.0f, -1.0f}) {
    const ZqPoint2<float> uv = lens.CameraToLensCoordinates({0.5f, 0.5f, z});
    EXPECT_FALSE(std::isfinite(uv.x) && std::isfinite(uv.y)) << z;
  }
}

TEST(CameraLensTest, LensWithoutProjectionRefusesToProject) {
  for (const ZqKeyValueList& list : {ZqKeyValueList{}, ZqKeyValueList{{"Lens projection", "Equidistant fisheye"}}}) {
    const CameraLens lens(list, "s");
    EXPECT_FALSE(lens.HasProjection());
    try {
      lens.CameraToLensCoordinates({0, 0, 1});
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "CameraLens::CameraToLensCoordinates() mLensProjection is NULL");
    }
  }
}

TEST(CameraLensTest, RefusesMalformedCalibrations) {
  for (double angle : {0.0, -10.0, 180.0, 200.0}) {
    EXPECT_THROW(CameraLens(Calibration(angle), "s"), std::invalid_argument) << angle;
  }
  for (const char* position : {"", "1, 2", "1; 2; 3", "1, 2, 3, 4", "a, b, c"}) {
    EXPECT_THROW(CameraLens(Calibration(90, position), "s"), std::invalid_argument) << position;
  }
}

}  // namespace
