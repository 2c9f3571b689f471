/*
 * Tests the projections that map a camera direction to a point on the lens and back, and the
 * lookup table that one of them uses. A projection gets its parameters as a key-value list, after
 * which the tests compare its mapping with values worked out by hand, mostly in both directions.
 * For the fisheye and the rectilinear projection, a direction at the opening angle from the axis
 * lands at radius 1; the lookup table projection takes the radius from its table instead. Refused
 * parameters are checked by exception type and, mostly, by exact message.
 */
#include <zqf/camera/lens/FThetaFisheyeProjection.h>
#include <zqf/camera/lens/LUTProjection.h>
#include <zqf/camera/lens/RectilinearProjection.h>
#include <zqf/camera/lens/ZqRadialDistortionLookupTable.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/ZqErrorText.h"

namespace lens_projection_test {

namespace {

constexpr const char* kMonotonic =
    "ZqRadialDistortionLookupTable LUT needs to represent a monotonic function with positive values.";

// Both angles are in degrees. The values are spread evenly from the axis to maxAngleDegrees: {0,
// 0.5, 1} with 80 puts 0.5 at 40 degrees.
ZqKeyValueList Lut(const std::vector<double>& values, double maxAngleDegrees, double openingAngle = 69.5) {
  ZqValueList list;
  for (double v : values) list.Add(v);
  return ZqKeyValueList{{"Horizontal opening angle", openingAngle},
                        {"lut", ZqKeyValueList{{"values", list}, {"maxAngleInDeg", maxAngleDegrees}}}};
}

// Writes all five entries even with the correction off, so a test can overwrite a single one and
// leave the rest valid.
ZqKeyValueList Rectilinear(double angle, bool correction, double k3 = 0, double k5 = 0, double k7 = 0) {
  return ZqKeyValueList{{"Horizontal opening angle", angle},
                        {"Radial distortion correction", correction},
                        {"3rd order correction factor", k3},
                        {"5th order correction factor", k5},
                        {"7th order correction factor", k7}};
}

TEST(LensProjectionTest, StartsWithTheOpeningAngleOf69AndAHalfDegrees) {
  const FThetaFisheyeProjection fisheye;
  const RectilinearProjection rectilinear;
  const LUTProjection lut;
  // The loop goes through base class pointers, so the three kinds must agree on the same starting
  // values.
  for (const LensProjection* projection : std::vector<const LensProjection*>{&fisheye, &rectilinear, &lut}) {
    EXPECT_EQ(projection->GetOpeningAngleDegrees(), 69.5f);
    EXPECT_EQ(projection->GetOpeningAngleRadians(), 1.2130039f);
    // The opening angle is measured from the axis to one side, so the field of view is twice as
    // large: 2 * 69.5 = 139 degrees.
    EXPECT_EQ(projection->GetHorizontalFieldOfView(ZqAngle<float>::Radians), 2.4260077f);
    EXPECT_EQ(projection->GetHorizontalFieldOfView(ZqAngle<float>::Degrees), 139.0f);
  }
  // The fisheye has no parameters beyond the opening angle, and that angle is not part of this
  // list.
  EXPECT_TRUE(fisheye.AsListInternal().IsEmpty());
}

TEST(LensProjectionTest, FisheyeRadiusGrowsWithTheAngleFromTheAxis) {
  FThetaFisheyeProjection fisheye;
  fisheye.SetLensProjectionParametersAsKeyValueList(ZqKeyValueList{{"Horizontal opening angle", 60.0}});
  const float alpha = 60.0f * LensProjection::kDegreesToRadians;
  struct Case {
    ZqPoint3<float> camera;
    ZqPoint2<float> lens;
  };
  // The radius is the angle from the axis divided by the opening angle: 60 / 60 = 1 for the second
  // and third case. The sign of x or y carries over to the lens point.
  const Case cases[] = {
      {{0, 0, 1}, {0, 0}},
      {{std::sin(alpha), 0, std::cos(alpha)}, {1, 0}},
      {{0, -std::sin(alpha), std::cos(alpha)}, {0, -1}},
      // Behind the camera, 90 degrees beyond the axis: radius 180 / 60.
      {{0, 1, 0}, {0, 1.5f}},
  };
  for (const Case& c : cases) {
    const ZqPoint2<float> lens = fisheye.CalculateCameraToLensCoordinates(c.camera);
    EXPECT_NEAR(lens.x, c.lens.x, 1e-6f) << c.camera.x << " " << c.camera.y << " " << c.camera.z;
    EXPECT_NEAR(lens.y, c.lens.y, 1e-6f) << c.camera.x << " " << c.camera.y << " " << c.camera.z;
  }
  const ZqPoint3<float> back = fisheye.CalculateLensToRoomVector({1, 0});
  EXPECT_NEAR(back.x, std::sin(alpha), 1e-6f);
  EXPECT_NEAR(back.y, 0.0f, 1e-6f);
  EXPECT_NEAR(back.z, std::cos(alpha), 1e-6f);
  // The point (0.3, -0.4) has radius 0.5, which is 30 degrees from the axis. The fisheye returns
  // directions of length 1, whereas the other two projections return them with z = 1.
  EXPECT_NEAR(fisheye.CalculateLensToRoomVector({0.3f, -0.4f}).Abs(), 1.0f, 1e-6f) << "unit vectors";
}

TEST(LensProjectionTest, EveryProjectionKeepsTheOpticalAxisAtTheCentre) {
  FThetaFisheyeProjection fisheye;
  RectilinearProjection rectilinear;
  RectilinearProjection corrected;
  corrected.SetLensProjectionParametersAsKeyValueList(Rectilinear(40, true, 0.05, 0.01, 0.001));
  LUTProjection lut;
  for (const LensProjection* projection :
       std::vector<const LensProjection*>{&fisheye, &rectilinear, &corrected, &lut}) {
    // On the axis x and y are both zero, so a division by their length would give NaN, which this
    // comparison would reject. The z of 2 shows that the input needn't be a unit vector.
    EXPECT_EQ(projection->CalculateCameraToLensCoordinates({0, 0, 2}), ZqPoint2<float>(0, 0));
  }
}

TEST(LensProjectionTest, LookupTableInterpolatesRadiusOverAngleBothWays) {
  const ZqRadialDistortionLookupTable table;
  EXPECT_EQ(table.GetMaxAngle(), ZqAngle<double>::Deg(90));
  // The step is the maximum angle divided by the number of intervals. The starting table has two
  // values, so one interval covers all 90 degrees.
  EXPECT_EQ(table.GetAngleStep(), ZqAngle<double>::Deg(90));
  struct AngleCase {
    double degrees;
    float radius;
  };
  // Beyond the last entry the radius stays at the last value: 120 degrees gives 1, the same as 90.
  for (const AngleCase& c : {AngleCase{45, 0.5f}, AngleCase{0, 0.0f}, AngleCase{90, 1.0f}, AngleCase{120, 1.0f}}) {
    EXPECT_NEAR(table.AngleToRadius(ZqAngle<double>::Deg(c.degrees)), c.radius, 1e-6f) << c.degrees;
  }
  struct RadiusCase {
    double radius;
    double degrees;
  };
  // The way back is limited at both ends: radius 2 gives the maximum angle of 90 degrees and
  // radius -1 gives 0.
  for (const RadiusCase& c : {RadiusCase{0.5, 45}, RadiusCase{2, 90}, RadiusCase{0, 0}, RadiusCase{-1, 0}}) {
    EXPECT_NEAR(table.RadiusToAngle(c.radius).Deg(), c.degrees, 1e-5) << c.radius;
  }

  // Three values over 80 degrees make steps of 40. An angle of 60 lies halfway between 0.5 at 40
  // and 1.5 at 80, which gives radius 1.0; radius 0.25 lies halfway through the first step, which
  // gives 20 degrees.
  const ZqRadialDistortionLookupTable uneven({0.0, 0.5, 1.5}, ZqAngle<double>::Deg(80));
  EXPECT_NEAR(uneven.GetAngleStep().Deg(), 40.0, 1e-12);
  EXPECT_NEAR(uneven.AngleToRadius(ZqAngle<double>::Deg(60)), 1.0f, 1e-6f);
  EXPECT_NEAR(uneven.RadiusToAngle(1.0).Deg(), 60.0, 1e-5);
  EXPECT_NEAR(uneven.RadiusToAngle(0.25).Deg(), 20.0, 1e-5);
}

TEST(LensProjectionTest, LookupTableRefusesTablesThatDoNotGrow) {
  struct Case {
    std::vector<double> values;
    std::string error;
  };
  // Equal neighbours are refused as well as falling ones, so the values must strictly grow.
  // Otherwise a radius would not lead back to a single angle. An empty table has its own message.
  const Case cases[] = {
      {{0.0, 0.0}, kMonotonic},
      {{0.5, 0.4}, kMonotonic},
      {{-0.1, 1.0}, kMonotonic},
      {{0.0, std::nan("")}, kMonotonic},
      {{}, "ZqRadialDistortionLookupTable LUT needs at least one value."},
  };
  for (const Case& c : cases) {
    // A new projection for each case, so the check after the refusal compares with the known
    // starting table.
    LUTProjection lut;
    EXPECT_EQ(
        ZqErrorText<std::invalid_argument>([&] { lut.SetLensProjectionParametersAsKeyValueList(Lut(c.values, 90)); }),
        c.error)
        << c.values.size();
    // The previous table stays.
    EXPECT_EQ(lut.GetLookupTable().GetValues(), (std::vector<double>{0.0, 1.0}));
  }
}

TEST(LensProjectionTest, LookupTableProjectionGivesItsParametersBack) {
  LUTProjection lut;
  lut.SetLensProjectionParametersAsKeyValueList(Lut({0, 0.5, 1}, 80, 55));
  EXPECT_EQ(lut.GetOpeningAngleDegrees(), 55.0f);
  const ZqKeyValueList expected{
      {"lut",
       ZqKeyValueList{{"maxAngleInDeg", 80.0}, {"values", ZqValueList{ZqValue(0.0), ZqValue(0.5), ZqValue(1.0)}}}}};
  const ZqKeyValueList actual = lut.AsListInternal();
  ASSERT_TRUE(actual.HasKey("lut"));
  const ZqKeyValueList& table = actual.Get("lut").GetKeyValueList();
  EXPECT_NEAR(table.Get("maxAngleInDeg").GetDouble(), 80.0, 1e-12);
  // The values must come back exactly, while the maximum angle is allowed a tiny rounding
  // difference, so the two are compared separately.
  EXPECT_EQ(table.Get("values").GetValueList(), expected.Get("lut").GetKeyValueList().Get("values").GetValueList());
  // 60 degrees off the axis along -y: radius 0.75 by the table.
  const ZqPoint2<float> lens = lut.CalculateCameraToLensCoordinates({0, -std::sqrt(3.0f), 1});
  // The tangent of 60 degrees is the root of 3. That angle lies midway between the entries at 40
  // and 80 degrees, so the radius is (0.5 + 1) / 2 = 0.75. The opening angle of 55 has no part in
  // this.
  EXPECT_NEAR(lens.x, 0.0f, 1e-6f);
  EXPECT_NEAR(lens.y, -0.75f, 1e-6f);
  const ZqPoint3<float> room = lut.CalculateLensToRoomVector({0, -0.75f});
  EXPECT_NEAR(room.y, -std::sqrt(3.0f), 1e-5f) << "directions with z = 1";
  EXPECT_EQ(room.z, 1.0f);
}

TEST(LensProjectionTest, RectilinearPutsTheOpeningAngleAtTheEdge) {
  RectilinearProjection projection;
  projection.SetLensProjectionParametersAsKeyValueList(Rectilinear(30, false));
  EXPECT_FALSE(projection.IsCorrectionEnabled());
  const float t = std::tan(30.0f * LensProjection::kDegreesToRadians);
  // Here x / z equals t, the tangent of the opening angle, and the projection divides by that same
  // tangent, so the point lands at radius 1.
  const ZqPoint2<float> edge = projection.CalculateCameraToLensCoordinates({1, 0, 1 / t});
  EXPECT_NEAR(edge.x, 1.0f, 1e-6f);
  EXPECT_NEAR(edge.y, 0.0f, 1e-6f);
  const ZqPoint3<float> back = projection.CalculateLensToRoomVector({1, 0});
  EXPECT_NEAR(back.x, t, 1e-7f);
  EXPECT_EQ(back.z, 1.0f);
  const ZqPoint2<float> atZero = projection.CalculateCameraToLensCoordinates({1, 0, 0});
  EXPECT_FALSE(std::isfinite(atZero.x)) << "z = 0 is not guarded";
}

TEST(LensProjectionTest, RectilinearCorrectionTableSpansTwoAndContinuesOnAStraightLine) {
  RectilinearProjection projection;
  projection.SetLensProjectionParametersAsKeyValueList(Rectilinear(40, true));
  // With all factors at 0 the correction changes nothing, so both directions must return the
  // radius they were given.
  for (float r : {0.0f, 0.3f, 1.0f, 1.7f, 1.99f}) {
    EXPECT_NEAR(projection.ApplyRadialCorrection(r), r, 1e-6f) << r;
    EXPECT_NEAR(projection.ReverseRadialCorrection(r), r, 1e-6f) << r;
  }
  // The continuation line above 2: slope g(2.005) - g(2), through g(2) at 2.
  EXPECT_NEAR(projection.ApplyRadialCorrection(3.0f), 3.0f * 0.005f + 1.99f, 1e-5f);
  // The line has a slope of only 0.005, so an error in the corrected radius grows 200 times on the
  // way back. The tolerance is therefore wider than for the table itself.
  EXPECT_NEAR(projection.ReverseRadialCorrection(projection.ApplyRadialCorrection(3.0f)), 3.0f, 1e-3f);
}

TEST(LensProjectionTest, RectilinearCorrectionKeepsRadiusOneAndMatchesItsPolynomial) {
  RectilinearProjection projection;
  projection.SetLensProjectionParametersAsKeyValueList(Rectilinear(40, true, 0.04, -0.005, 0.0004));
  // The correction is divided by its value at radius 1, so the edge stays at 1 whatever the
  // factors are.
  const float g1 = projection.RadialCorrectionFunction(1.0f);
  EXPECT_NEAR(projection.ApplyRadialCorrection(1.0f), 1.0f, 1e-6f);
  for (float r : {0.1f, 0.55f, 0.8f, 1.3f}) {
    // Both the table and its reverse are approximations of the polynomial, so the tolerance has to
    // leave room for interpolation between entries.
    EXPECT_NEAR(projection.ApplyRadialCorrection(r), projection.RadialCorrectionFunction(r) / g1, 2e-5f) << r;
    EXPECT_NEAR(projection.ReverseRadialCorrection(projection.ApplyRadialCorrection(r)), r, 2e-5f) << r;
  }
  const ZqKeyValueList list = projection.AsListInternal();
  EXPECT_EQ(list.Get("Radial distortion correction").GetBoolean(), true);
  EXPECT_NEAR(list.Get("3rd order correction factor").GetDouble(), 0.04, 1e-8);
  EXPECT_NEAR(list.Get("5th order correction factor").GetDouble(), -0.005, 1e-8);
  EXPECT_NEAR(list.Get("7th order correction factor").GetDouble(), 0.0004, 1e-9);
}

TEST(LensProjectionTest, RectilinearCorrectionFlagMayBeAnInteger) {
  struct Case {
    ZqValue flag;
    bool enabled;
  };
  // Among the integers only 1 switches the correction on; 2 counts as off, so this is not a test
  // for nonzero.
  const Case cases[] = {
      {ZqValue(true), true}, {ZqValue(false), false}, {ZqValue(1), true}, {ZqValue(2), false}, {ZqValue(0), false}};
  for (const Case& c : cases) {
    RectilinearProjection projection;
    ZqKeyValueList parameters = Rectilinear(40, false);
    // The helper has already put a boolean under this key, so the entry is replaced, not added a
    // second time.
    parameters.AddOrOverwrite({"Radial distortion correction", c.flag});
    projection.SetLensProjectionParametersAsKeyValueList(parameters);
    EXPECT_EQ(projection.IsCorrectionEnabled(), c.enabled) << c.flag.ConvertToString();
  }
  RectilinearProjection projection;
  ZqKeyValueList text = Rectilinear(40, false);
  text.AddOrOverwrite({"Radial distortion correction", "yes"});
  // A flag of the wrong type raises runtime_error, while a missing key raises invalid_argument, as
  // the next test shows.
  EXPECT_THROW(projection.SetLensProjectionParametersAsKeyValueList(text), std::runtime_error);
}

TEST(LensProjectionTest, ProjectionsNeedTheirOpeningAngle) {
  FThetaFisheyeProjection fisheye;
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([&] { fisheye.SetLensProjectionParametersAsKeyValueList({}); }),
            "ZqKeyValueList::Get() Invalid key: Horizontal opening angle");
  LUTProjection lut;
  // The opening angle is present this time, so the message names the table as the missing key.
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([&] {
              lut.SetLensProjectionParametersAsKeyValueList({{"Horizontal opening angle", 40}});
            }),
            "ZqKeyValueList::Get() Invalid key: lut");
}

}  // namespace

}  // namespace lens_projection_test
