#include <zqf/camera/lens/CameraLens.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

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

TEST(CameraLensTest, MovesArrayPointsIntoTheCameraFrameByItsPosition) {
  struct Case {
    std::string position;
    ZqPoint3<float> array, camera;
  };
  const Case cases[] = {
      {"0.0, 0.0, 0.0", {-1.5f, 0.5f, 5}, {-1.5f, 0.5f, 5}},
      {"1.0, -2.0, 0.5", {1, 1, 1}, {0, 3, 0.5f}},
  };
  for (const Case& c : cases) {
    const CameraLens lens(Calibration(60, c.position), "serial");
    const ZqPoint3<float> camera = lens.ArrayToCamera(c.array);
    EXPECT_EQ(camera.x, c.camera.x) << c.position;
    EXPECT_EQ(camera.y, c.camera.y) << c.position;
    EXPECT_EQ(camera.z, c.camera.z) << c.position;
    const ZqPoint3<float> back = lens.CameraToArray(camera);
    EXPECT_EQ(back.x, c.array.x) << c.position;
    EXPECT_EQ(back.y, c.array.y) << c.position;
    EXPECT_EQ(back.z, c.array.z) << c.position;
    // The camera sees the array's point where it projects it.
    const ZqPoint2<float> seen = lens.CameraToLensCoordinates(c.array);
    const ZqPoint2<float> atOrigin = CameraLens(Calibration(60), "s").CameraToLensCoordinates(camera);
    EXPECT_NEAR(seen.x, atOrigin.x, 1e-6) << c.position;
    EXPECT_NEAR(seen.y, atOrigin.y, 1e-6) << c.position;
  }
}

TEST(CameraLensTest, ReadsOpeningAngleBesideTheProjectionName) {
  const CameraLens lens(ZqKeyValueList{{"Lens projection", "Rectilinear"}, {"Horizontal opening angle", 90}}, "s");
  EXPECT_EQ(lens.GetArraySerial(), "s");
  EXPECT_NEAR(lens.CameraToLensCoordinates({1, 0, 4}).x, 0.25f, 1e-6);
}

TEST(CameraLensTest, MeasuresVantageDistancesFromTheCameraAndKeepsArrayPointsOnTheirImage) {
  const CameraLens lens(Calibration(90, "1.0, 0.0, -2.0"), "s");
  const ZqPoint3<float> point(1.0f, 3.0f, 2.0f);
  EXPECT_FLOAT_EQ(lens.GetVantageDistance(point), 5.0f);
  EXPECT_EQ(lens.CameraToArray(lens.ArrayToCamera(point)), point);
  const ZqPoint2<float> image = lens.CameraToLensCoordinates(point);
  EXPECT_NEAR(image.x, 0.0f, 1e-6f);
  EXPECT_NEAR(image.y, 0.75f, 1e-6f);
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

std::vector<std::string> Keys(const ZqKeyValueList& list) {
  std::vector<std::string> keys;
  for (const ZqKeyValuePair& pair : list) keys.push_back(pair.Key());
  return keys;
}

TEST(CameraLensTest, GivesItsCalibrationBackInTheStoredOrder) {
  const ZqKeyValueList projection{{"Horizontal opening angle", 70}};
  struct Case {
    const char* what;
    ZqKeyValueList calibration;
    std::vector<std::string> keys;
  };
  const std::vector<Case> cases = {
      {"no entries", ZqKeyValueList{}, {}},
      {"shuffled, with entries the model does not read",
       ZqKeyValueList{{"Camera errata", ZqValueList{ZqValue("sensor offset reversed")}},
                      {"LensProjetionKeyValueList", projection},
                      {"Maker note", "kept"},
                      {"Lens projection", "Rectilinear"},
                      {"Image sensor y offset", 0.5},
                      {"Image sensor x offset", -0.25},
                      {"Rotation around x-axis", 1},
                      {"Rotation around y-axis", 2},
                      {"Camera rotation", 3},
                      {"Camera orientation relative to array", "0, 0, 1"},
                      {"Camera position (x,y,z)", "0.1, 0, 0"},
                      {"Another note", 7}},
       {"Camera position (x,y,z)", "Camera orientation relative to array", "Camera rotation", "Rotation around y-axis",
        "Rotation around x-axis", "Image sensor x offset", "Image sensor y offset", "Lens projection",
        "LensProjetionKeyValueList", "Camera errata", "Maker note", "Another note"}},
      {"parameters beside the projection name",
       ZqKeyValueList{{"Horizontal opening angle", 90}, {"Lens projection", "Rectilinear"}},
       {"Lens projection", "Horizontal opening angle"}},
  };
  for (const Case& c : cases) {
    const CameraLens lens(c.calibration, "s");
    const ZqKeyValueList list = lens.AsList();
    EXPECT_EQ(Keys(list), c.keys) << c.what;
    EXPECT_EQ(list, c.calibration) << c.what;
    // The stored form builds the same lens.
    const CameraLens again(list, "s");
    EXPECT_EQ(again.HasProjection(), lens.HasProjection()) << c.what;
    if (lens.HasProjection()) {
      const ZqPoint2<float> expected = lens.CameraToLensCoordinates({0.3f, -0.2f, 2});
      const ZqPoint2<float> actual = again.CameraToLensCoordinates({0.3f, -0.2f, 2});
      EXPECT_EQ(actual.x, expected.x) << c.what;
      EXPECT_EQ(actual.y, expected.y) << c.what;
    }
  }
}

}  // namespace

TEST(CameraLensTest, KnowsAnFthetaLensByItsProjectionName) {
  struct Case {
    ZqValue projection;
    bool ftheta;
  };
  const Case cases[] = {{ZqValue("Equidistant fisheye (f-theta)"), true},
                        {ZqValue("Rectilinear"), false},
                        {ZqValue("equidistant fisheye (f-theta)"), false}};
  for (const Case& c : cases) {
    ZqKeyValueList list;
    list.Add({"Lens projection", c.projection});
    list.Add({"LensProjetionKeyValueList", ZqKeyValueList{{"Horizontal opening angle", 60.0}}});
    EXPECT_EQ(CameraLens(list, "QRA670-00001").IsFtheta(), c.ftheta);
  }
  EXPECT_FALSE(CameraLens(ZqKeyValueList{}, "QRA670-00001").IsFtheta());
}

namespace {

TEST(CameraLensTest, GivesTheFullHorizontalFieldOfViewInEitherUnit) {
  const CameraLens sixty(Calibration(60), "A");
  EXPECT_NEAR(sixty.GetHorizontalFieldOfView(ZqAngle<float>::Radians), 1.0471976f, 1e-6f);
  EXPECT_NEAR(sixty.GetHorizontalFieldOfView(ZqAngle<float>::Degrees), 60.0f, 1e-4f);
  const CameraLens none(ZqKeyValueList{{"Camera rotation", 0}}, "B");
  try {
    none.GetHorizontalFieldOfView(ZqAngle<float>::Radians);
    ADD_FAILURE() << "no projection, no field of view";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "CameraLens::GetHorizontalFieldOfView() mLensProjection is NULL");
  }
}

TEST(CameraLensTest, ANamedProjectionStartsWithItsDefaults) {
  const CameraLens lens("Rectilinear");
  EXPECT_TRUE(lens.HasProjection());
  EXPECT_NEAR(lens.GetHorizontalFieldOfView(ZqAngle<float>::Degrees), 139.0f, 1e-3f);
  EXPECT_EQ(lens.GetCameraRotationAroundZBeforeOrientation(), ZqAngle<float>());
  // The edge of the field of view lies at x = 1.
  const float edge = std::tan(139.0f * 3.14159265f / 360.0f);
  EXPECT_NEAR(lens.CameraToLensCoordinates({edge, 0, 1}).x, 1.0f, 1e-5f);
  try {
    CameraLens unknown("Orthographic");
    ADD_FAILURE() << "an unknown projection";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Unknown lensprojection");
  }
}

TEST(CameraLensTest, ReadsTheCameraRotationAboutItsViewingAxisInDegrees) {
  ZqKeyValueList calibration = Calibration(60);
  calibration.AddOrOverwrite({"Camera rotation", 90});
  EXPECT_NEAR(CameraLens(calibration, "A").GetCameraRotationAroundZBeforeOrientation().Deg(), 90.0f, 1e-4f);
  EXPECT_EQ(CameraLens(Calibration(60), "A").GetCameraRotationAroundZBeforeOrientation().Rad(), 0.0f);
}

}  // namespace
