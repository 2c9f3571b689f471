/*
 * Checks the 2D and 3D point types: memory layout, text forms, arithmetic, angles and projections.
 * Several operations are tried with both floating and int elements, because the int versions
 * truncate at intermediate steps and the place of that truncation changes the result. Two text
 * readers are covered, the ZqPoint2 constructor and the legacy reader for ZqPoint3, and they treat
 * missing fields differently.
 */
#include <zqf/geometry/ZqPoint2.h>
#include <zqf/geometry/ZqPoint3.h>
#include <zqf/geometry/ZqPoint3Serializer.h>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

namespace zq_point_test {

TEST(ZqPointTest, PointsArePackedCoordinates) {
  EXPECT_EQ(sizeof(ZqPoint2<float>), 8u);
  EXPECT_EQ(sizeof(ZqPoint2<double>), 16u);
  EXPECT_EQ(sizeof(ZqPoint3<float>), 12u);
  EXPECT_EQ(sizeof(ZqPoint3<double>), 24u);
  ZqPoint3<float> points[2] = {{1, 2, 3}, {4, 5, 6}};
  // A gap within or between points would shift the values read here, so adding a member to
  // ZqPoint3 breaks this loop as well as the size checks.
  const float* raw = &points[0].x;
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(raw[i], float(i + 1));
  }
  EXPECT_EQ(ZqPoint2<double>(), ZqPoint2<double>(0, 0));
  EXPECT_EQ(ZqPoint3<float>(), ZqPoint3<float>(0, 0, 0));
}

TEST(ZqPointTest, EqualityIsExact) {
  EXPECT_TRUE(ZqPoint2<float>(1, 2) == ZqPoint2<float>(1, 2));
  // 2.0000002f is the float next above 2, so there is no tolerance even for the smallest
  // difference.
  EXPECT_FALSE(ZqPoint2<float>(1, 2) == ZqPoint2<float>(1, 2.0000002f));
  EXPECT_TRUE(ZqPoint2<float>(1, 2) != ZqPoint2<float>(2, 2));
  EXPECT_FALSE(ZqPoint3<double>(1, 2, 3) == ZqPoint3<double>(1, 2, 3 + 1e-15));
  EXPECT_TRUE(ZqPoint3<int>(1, 2, 3) == ZqPoint3<int>(1, 2, 3));
}

TEST(ZqPointTest, ReadsTextForm) {
  struct Case {
    std::string text;
    ZqPoint2<float> expected;
  };
  // A lone number fills both coordinates, text that is no number reads as 0, and anything after
  // the second field or after the digits of a number is ignored. None of these inputs is reported
  // as an error.
  const std::vector<Case> cases = {
      {"1.5,2", {1.5f, 2}}, {"5", {5, 5}}, {"abc,2", {0, 2}}, {" 3 , 4", {3, 4}},
      {"1,2,3", {1, 2}},    {"", {0, 0}},  {",", {0, 0}},     {"2e1x,-7", {20, -7}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ZqPoint2<float>(c.text), c.expected) << c.text;
  }
  // Fractions are cut toward zero, not rounded: -2.7 becomes -2.
  EXPECT_EQ(ZqPoint2<int>("1.9,-2.7"), ZqPoint2<int>(1, -2));
}

TEST(ZqPointTest, WritesTextFormWithSignificantDigits) {
  EXPECT_EQ(ZqPoint2<double>(1.23456, 2).ToString(3), "1.23,2");
  EXPECT_EQ(ZqPoint3<float>(0.5f, -1, 100).ToString(3), "0.5,-1,100");
  EXPECT_EQ(ZqPoint3<int>(7, -8, 9).ToString(2), "7,-8,9");
  // Both values need fewer than six significant digits, so the text holds them exactly; longer
  // fractions would not come back equal.
  const ZqPoint2<double> p(3.25, -0.125);
  EXPECT_EQ(ZqPoint2<double>(p.ToString(6)), p);
}

TEST(ZqPointTest, IndexOutsideCoordinatesThrows) {
  ZqPoint2<float> p2(1, 2);
  ZqPoint3<int> p3(1, 2, 3);
  EXPECT_EQ(p2[1], 2);
  p3[2] = 9;
  EXPECT_EQ(p3.z, 9);
  for (long index : {-1L, 2L}) {
    try {
      (void)p2[index];
      FAIL() << index;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Index out of range");
    }
  }
  EXPECT_THROW((void)p3[3], std::runtime_error);
  const ZqPoint3<double> c(1, 2, 3);
  EXPECT_THROW((void)c[-1], std::runtime_error);
}

TEST(ZqPointTest, ArithmeticFollowsElementType) {
  EXPECT_EQ(ZqPoint2<int>(0, 0).MidPoint({3, -3}), ZqPoint2<int>(1, -1));
  EXPECT_EQ(ZqPoint2<float>(0, 0).MidPoint({3, -3}), ZqPoint2<float>(1.5f, -1.5f));
  EXPECT_EQ(ZqPoint2<int>(7, -7) / 2, ZqPoint2<int>(3, -3));
  EXPECT_EQ(ZqPoint3<int>(3, 4, 12).Abs(), 13);
  EXPECT_EQ(ZqPoint3<int>(1, 1, 1).Abs(), 1);  // sqrt(3) truncated
  EXPECT_EQ(ZqPoint3<int>(10, 0, 0).Normalize(), ZqPoint3<int>(1, 0, 0));
  EXPECT_DOUBLE_EQ(ZqPoint2<double>(3, 4).DistanceTo({0, 0}), 5);
  // Clockwise is as seen with y pointing down: (1, 0) goes to (0, 1), where Rotate by +90 degrees
  // takes it too.
  EXPECT_EQ(ZqPoint2<float>(1, 0).Rotate90ClockWise(), ZqPoint2<float>(0, 1));
  EXPECT_EQ(ZqPoint2<float>(1, 0).Rotate90CounterClockWise(), ZqPoint2<float>(0, -1));
  // For 2D points ^ yields a scalar cross product, here 10 - 12 = -2; for 3D points it yields a
  // vector. The operator binds more loosely than ==, so a direct comparison needs parentheses
  // round it.
  EXPECT_EQ(ZqPoint2<double>(2, 3) ^ ZqPoint2<double>(4, 5), 2 * 5 - 3 * 4);
  EXPECT_EQ(ZqPoint3<double>(1, 0, 0) ^ ZqPoint3<double>(0, 1, 0), ZqPoint3<double>(0, 0, 1));
  EXPECT_EQ(ZqPoint3<double>(1, 2, 3) * ZqPoint3<double>(4, 5, 6), 32);
  EXPECT_EQ(ZqPoint3<float>(1, 2, 3) - ZqPoint2<float>(1, 1), ZqPoint3<float>(0, 1, 3));
  ZqPoint3<float> p(1, 2, 3);
  p += ZqPoint2<float>(1, 1);
  EXPECT_EQ(p, ZqPoint3<float>(2, 3, 3));
  EXPECT_EQ(ZqPoint2<double>(0, 0).Interpolate({10, 20}, 0.25), ZqPoint2<double>(2.5, 5));
  EXPECT_EQ(ZqPoint2<float>(ZqPoint3<float>(1, 2, 3)), ZqPoint2<float>(1, 2));
  const ZqPoint3<double> widened = ZqPoint3<float>(0.5f, 1, 2);
  EXPECT_EQ(widened, ZqPoint3<double>(0.5, 1, 2));
}

TEST(ZqPointTest, RotatesCounterClockwise) {
  const auto rotated = ZqPoint2<double>(1, 0).Rotate(ZqAngle<double>::Deg(90));
  EXPECT_NEAR(rotated.x, 0, 1e-15);
  EXPECT_NEAR(rotated.y, 1, 1e-15);
  // int: each product truncated, then summed; sin and cos of 1 radian are 0.84 and 0.54.
  EXPECT_EQ(ZqPoint2<int>(10, 10).Rotate(ZqAngle<int>::Rad(1)), ZqPoint2<int>(5 - 8, 8 + 5));
}

TEST(ZqPointTest, ConvertsBetweenCartesianAndSpherical) {
  using P = ZqPoint3<double>;
  using A = ZqAngle<double>;
  struct Case {
    double azimuthDeg, elevationDeg, distance;
    P expected;
  };
  // Azimuth 0 is +Z and 90 is +X; elevation turns toward +Y. In the last case y = sqrt(2) sin 45 =
  // 1, and the level part sqrt(2) cos 45 = 1 splits into x = z = 0.707.
  const std::vector<Case> cases = {
      {0, 0, 2, {0, 0, 2}},    {90, 0, 2, {2, 0, 0}},
      {0, 90, 2, {0, 2, 0}},   {-90, 0, 1, {-1, 0, 0}},
      {180, 0, 1, {0, 0, -1}}, {45, 45, std::sqrt(2.0), {0.7071067811865476, 1, 0.7071067811865476}},
  };
  for (const auto& c : cases) {
    const P p = P::FromAzimuthElevationAndDistance(A::Deg(c.azimuthDeg), A::Deg(c.elevationDeg), c.distance);
    EXPECT_NEAR(p.DistanceTo(c.expected), 0, 1e-12) << c.azimuthDeg << "," << c.elevationDeg;
    // Straight up, x and z are no more than rounding noise, so the azimuth cannot be recovered.
    if (c.elevationDeg < 90) {
      EXPECT_NEAR(A::AngularDistance(p.Azimuth(), A::Deg(c.azimuthDeg)).Rad(), 0, 1e-12);
      EXPECT_NEAR(p.Elevation().Rad(), A::Deg(c.elevationDeg).Rad(), 1e-12);
      EXPECT_NEAR(p.Abs(), c.distance, 1e-12);
    }
  }
  const auto f = ZqPoint3<float>::FromAzimuthElevationAndDistance(
      ZqAzimuthElevation<float>(ZqAngle<float>::Deg(0), ZqAngle<float>::Deg(90)), 2);
  EXPECT_NEAR(f.y, 2, 1e-6);
  EXPECT_NEAR(f.z, 0, 1e-6);
  // The last argument fixes z and not the distance, so x = 1 * tan 45 = 1.
  const auto z = P::FromAzimuthElevationAndZ(A::Deg(45), A::Deg(0), 1);
  EXPECT_NEAR(z.DistanceTo({1, 0, 1}), 0, 1e-15);
  EXPECT_EQ(P(1, 0, 0).Azimuth().Rad(), std::numbers::pi / 2);
  EXPECT_EQ(P(0, 1, 0).Elevation().Rad(), std::numbers::pi / 2);
  EXPECT_EQ(P(0, 0, -1).Azimuth().Rad(), std::numbers::pi);
  EXPECT_EQ(ZqPoint3<int>::FromAzimuthElevationAndDistance(ZqAngle<int>::Rad(0), ZqAngle<int>::Rad(0), 5),
            ZqPoint3<int>(0, 0, 5));
  // Sine and cosine are cut to int before multiplying: sin 1 = 0.84 becomes 0, so y is 0 and not 5
  // * 0.84 cut to 4. Rotate cuts the products instead.
  EXPECT_EQ(ZqPoint3<int>::FromAzimuthElevationAndDistance(ZqAngle<int>::Rad(0), ZqAngle<int>::Rad(1), 5),
            ZqPoint3<int>(0, 0, 0));
}

TEST(ZqPointTest, AngleBetweenVectors) {
  using P = ZqPoint3<double>;
  EXPECT_EQ(P(1, 0, 0).Angle({2, 0, 0}).Rad(), 0);
  EXPECT_EQ(P(1, 0, 0).Angle({-1, 0, 0}).Rad(), std::numbers::pi);
  EXPECT_NEAR(P(1, 0, 0).Angle({0, 3, 0}).Rad(), std::numbers::pi / 2, 1e-15);
  // Nearly parallel vectors keep their tiny angle, where acos of the dot product would give 0.
  EXPECT_NEAR(P(1, 0, 0).Angle({1, 1e-9, 0}).Rad(), 1e-9, 1e-20);
  EXPECT_NEAR(ZqPoint3<float>(1, 0, 0).Angle({0, 0, 5}).Rad(), float(std::numbers::pi / 2), 1e-6f);
}

TEST(ZqPointTest, ProjectsAndConvertsToFixedPoint) {
  using P = ZqPoint3<double>;
  // The receiver is the axis and the argument is projected onto it: the dot product 6 over the
  // axis length 2 gives 3.
  EXPECT_EQ(P(2, 0, 0).ScalarProject({3, 4, 0}), 3);
  EXPECT_EQ(P(2, 0, 0).Project({3, 4, 0}), P(3, 0, 0));
  EXPECT_EQ(ZqPoint3<int>(2, 0, 0).Project({3, 4, 0}), ZqPoint3<int>(2, 0, 0));  // 6 / 4 truncated to 1
  // Scaled values are rounded, with halves going away from zero: 2.5 gives 3, -2.5 gives -3 and
  // 10.4 gives 10.
  EXPECT_EQ(ZqPoint3<float>(0.25f, -0.25f, 1.04f).ConvertToFixedPoint(10), ZqPoint3<int>(3, -3, 10));
  EXPECT_EQ(ZqPoint3<int>(1, -2, 3).ConvertToFixedPoint(4), ZqPoint3<int>(4, -8, 12));
}

TEST(ZqPointTest, ReadsLegacyCommaText) {
  struct Case {
    std::string text;
    ZqPoint3<float> expected;
  };
  // x is read before the first comma, z after the last one and y between them. So "1,2" has z = 2
  // and y = 0, and the third of four fields is lost. Without a comma the one number fills all
  // three.
  const std::vector<Case> cases = {
      {"1,2,3", {1, 2, 3}},   {"1.5, -2 ,0.25", {1.5f, -2, 0.25f}},
      {"7", {7, 7, 7}},       {"1,2", {1, 0, 2}},
      {"1,2,3,4", {1, 2, 4}}, {"", {0, 0, 0}},
      {"a,b,c", {0, 0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LegacyZqPointStringSerialization::FromString<float>(c.text), c.expected) << c.text;
  }
  EXPECT_EQ(LegacyZqPointStringSerialization::FromString<int>("1.9,2,3"), ZqPoint3<int>(1, 2, 3));
  const ZqPoint3<double> p(0.125, -7.5, 1e-3);
  EXPECT_EQ(LegacyZqPointStringSerialization::FromString<double>(p.ToString(6)), p);
}

}  // namespace zq_point_test
