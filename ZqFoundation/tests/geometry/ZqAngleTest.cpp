/*
 * Pins the arithmetic of ZqAngle for float, double and int, and the pairing of two angles in
 * ZqAzimuthElevation. Angles are built from degrees or radians and read back with Rad(), so
 * expected values are in radians unless Deg() or Rad2Deg is called. The int cases matter most to a
 * maintainer: they show where a result is cut toward zero. Radians and ThrownText turn lists of
 * angles and exceptions into values that can be compared directly.
 */
#include <zqf/geometry/ZqAngle.h>
#include <zqf/geometry/ZqAzimuthElevation.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/ZqErrorText.h"

namespace zq_angle_test {

namespace {

constexpr double kPi = std::numbers::pi;

// Unwraps the angles into plain numbers, so whole lists can be compared with one literal.
template <typename T>
std::vector<T> Radians(const std::vector<ZqAngle<T>>& angles) {
  std::vector<T> out;
  for (const auto& a : angles) out.push_back(a.Rad());
  return out;
}

template <typename T>
std::string ThrownText(T value, bool cosine) {
  // The result of the arc function is dropped; what counts is the type and message of the
  // exception, or "(nothing thrown)".
  return ZqThrownText([&] { cosine ? ZqAngle<T>::acos(value) : ZqAngle<T>::asin(value); });
}

}  // namespace

TEST(ZqAngleTest, ConvertsUnitsInDoubleAndRoundsPerElementType) {
  EXPECT_EQ(ZqAngle<float>(180, ZqAngle<float>::Degrees).Rad(), float(kPi));
  EXPECT_EQ(ZqAngle<float>::Rad(1).Deg(), 57.29578f);
  EXPECT_EQ(ZqAngle<double>::Deg(90).Rad(), 1.5707963267948966);
  EXPECT_EQ(ZqAngle<double>(2, ZqAngle<double>::Radians).Rad(), 2);
  // 90 degrees are 1.57 radians, cut to 1. The negative angle below gives -1 and not -2, so the
  // cut goes toward zero.
  EXPECT_EQ(ZqAngle<int>::Deg(90).Rad(), 1);
  EXPECT_EQ(ZqAngle<int>::Rad(1).Deg(), 57);
  EXPECT_EQ(ZqAngle<int>::Deg(-90).Rad(), -1);
  EXPECT_EQ(ZqAngle<int>::Pi().Rad(), 3);
  EXPECT_EQ(ZqAngle<int>::Pi_2().Rad(), 1);
  EXPECT_EQ(ZqAngle<float>::Pi().Rad(), 3.14159274f);
  EXPECT_EQ(ZqAngle<double>::Pi_2().Rad(), kPi / 2);
  EXPECT_EQ(ZqAngle<float>::Deg2Rad(180), float(kPi));
  // 2 radians are 114.59 degrees, cut to 114.
  EXPECT_EQ(ZqAngle<int>::Rad2Deg(2), 114);
  EXPECT_EQ(ZqAngle<double>::DegPtr(180)->Rad(), kPi);
  EXPECT_EQ(ZqAngle<int>::RadPtr(4)->Rad(), 4);
  // Converts from int to double without a cast, and the value stays 2.
  const ZqAngle<double> widened = ZqAngle<int>::Rad(2);
  EXPECT_EQ(widened.Rad(), 2.0);
}

TEST(ZqAngleTest, LiteralsConvertLikeTheFactories) {
  EXPECT_EQ((90.0_deg).Rad(), ZqAngle<double>::Deg(90).Rad());
  EXPECT_EQ((0.5_rad).Rad(), 0.5);
  EXPECT_EQ((180.0_degf).Rad(), float(kPi));
  EXPECT_EQ((0.25_radf).Rad(), 0.25f);
  // The suffix ending in "i" makes an int angle, with the same cut from 1.57 to 1.
  EXPECT_EQ((90_degi).Rad(), 1);
  EXPECT_EQ((4_radi).Rad(), 4);
}

TEST(ZqAngleTest, ArithmeticOnRadians) {
  auto a = ZqAngle<double>::Rad(1);
  a += ZqAngle<double>::Rad(2);
  a -= ZqAngle<double>::Rad(0.5);
  a *= 2;
  a /= 5;
  // (1 + 2 - 0.5) * 2 / 5 = 1.
  EXPECT_DOUBLE_EQ(a.Rad(), 1);
  EXPECT_EQ((-a).Rad(), -a.Rad());
  EXPECT_EQ(ZqAngle<float>::abs(ZqAngle<float>::Rad(-2)).Rad(), 2);
  EXPECT_EQ((2.0f * ZqAngle<float>::Rad(3)).Rad(), 6);
  EXPECT_EQ((ZqAngle<float>::Rad(3) * 2.0f).Rad(), 6);
  // Dividing an angle by an angle gives a plain ratio, while dividing by a number gives an angle.
  EXPECT_EQ(ZqAngle<double>::Rad(3) / ZqAngle<double>::Rad(2), 1.5);
  EXPECT_EQ((ZqAngle<int>::Rad(7) / 2).Rad(), 3);
  EXPECT_EQ((ZqAngle<int>::Rad(-7) / 2).Rad(), -3);
  EXPECT_EQ((ZqAngle<int>::Rad(3) - ZqAngle<int>::Rad(5)).Rad(), -2);
}

TEST(ZqAngleTest, NotANumberComparesEqualAndBelow) {
  const auto nan = ZqAngle<float>::Rad(std::numeric_limits<float>::quiet_NaN());
  const auto one = ZqAngle<float>::Rad(1);
  // This differs from plain floating point, where each comparison with NaN except != is false.
  // Such an equality is not transitive: NaN equals 1 here, and two different numbers could both
  // equal it, so lists with NaN cannot be sorted reliably.
  EXPECT_TRUE(nan == one);
  EXPECT_TRUE(one == nan);
  EXPECT_TRUE(nan < one);
  EXPECT_TRUE(nan <= one);
  EXPECT_FALSE(nan > one);
  EXPECT_FALSE(nan >= one);
  // As NaN counts as equal to one, Max and Min both keep their first argument, and the order of
  // the arguments decides whether NaN comes through.
  EXPECT_TRUE(std::isnan(ZqAngle<float>::Max(nan, one).Rad()));
  EXPECT_EQ(ZqAngle<float>::Max(one, nan).Rad(), 1);
  EXPECT_EQ(ZqAngle<float>::Min(one, nan).Rad(), 1);
  EXPECT_TRUE(std::isnan(ZqAngle<float>::Min(nan, one).Rad()));
  const auto two = ZqAngle<double>::Rad(2);
  const auto three = ZqAngle<double>::Rad(3);
  EXPECT_EQ(ZqAngle<double>::Max(two, three).Rad(), 3);
  EXPECT_EQ(ZqAngle<double>::Min(three, two).Rad(), 2);
  EXPECT_TRUE(two < three && two <= three && !(two == three) && three > two && three >= two);
}

TEST(ZqAngleTest, TrigonometryPerElementType) {
  EXPECT_EQ(ZqAngle<float>::cos(ZqAngle<float>::Rad(1)), std::cos(1.0f));
  EXPECT_EQ(ZqAngle<double>::sin(ZqAngle<double>::Rad(1)), std::sin(1.0));
  for (int r = -6; r <= 6; ++r) {
    // A whole number of radians other than 0 never reaches a sine or cosine of exactly 1 or -1, so
    // the cut leaves 0. Only the cosine of 0 survives as 1.
    EXPECT_EQ(ZqAngle<int>::sin(ZqAngle<int>::Rad(r)), 0) << r;
    EXPECT_EQ(ZqAngle<int>::cos(ZqAngle<int>::Rad(r)), r == 0 ? 1 : 0) << r;
  }
  // The tangent of 2 is about -2.19, cut to -2.
  EXPECT_EQ(ZqAngle<int>::tan(ZqAngle<int>::Rad(2)), -2);
  EXPECT_EQ(ZqAngle<int>::acos(-1).Rad(), 3);
  EXPECT_EQ(ZqAngle<int>::acos(0).Rad(), 1);
  EXPECT_EQ(ZqAngle<double>::acos(-1).Rad(), kPi);
  EXPECT_EQ(ZqAngle<double>::asin(1).Rad(), kPi / 2);
  EXPECT_EQ(ZqAngle<double>::atan2(1, -1).Rad(), 3 * kPi / 4);
  // Three quarters of pi are 2.36, cut to 2.
  EXPECT_EQ(ZqAngle<int>::atan2(1, -1).Rad(), 2);
  EXPECT_EQ(ZqAngle<float>::atan(1).Rad(), std::atan(1.0f));
  // NaN is not refused like a value outside [-1, +1] but passes through to the result.
  EXPECT_TRUE(std::isnan(ZqAngle<float>::acos(std::numeric_limits<float>::quiet_NaN()).Rad()));
}

TEST(ZqAngleTest, ArcFunctionsRefuseValuesOutsideUnitInterval) {
  EXPECT_EQ(
      ThrownText<float>(1.5f, true),
      "runtime_error: static ZqAngle<T> ZqAngle<float>::acos(const T &) [T = float]: value (1.500000) is outside the "
      "supported interval [-1, +1]");
  EXPECT_EQ(ThrownText<double>(-1.25, false),
            "runtime_error: static ZqAngle<T> ZqAngle<double>::asin(const T &) [T = double]: value (-1.250000) is "
            "outside the "
            "supported interval [-1, +1]");
  EXPECT_EQ(ThrownText<int>(2, true),
            "runtime_error: static ZqAngle<T> ZqAngle<int>::acos(const T &) [T = int]: value (2) is outside the "
            "supported interval "
            "[-1, +1]");
  // The end of the interval itself is still accepted.
  EXPECT_EQ(ThrownText<int>(1, false), "(nothing thrown)");
}

TEST(ZqAngleTest, NormalizeWrapsIntoHalfOpenTurn) {
  struct Case {
    double angle;
    double centre;
    double expected;
  };
  // The result lies in [centre - pi, centre + pi), so pi about 0 becomes -pi while -pi stays.
  // About the centre pi the turn is [0, 2 pi), and 10 comes down once to 10 - 2 pi, about 3.72.
  const std::vector<Case> cases = {
      {3 * kPi / 2, 0, -kPi / 2}, {kPi, 0, -kPi},          {-kPi, 0, -kPi},
      {0, 2 * kPi, 2 * kPi},      {7 * kPi, 0, -kPi},      {0.5, 0, 0.5},
      {-3 * kPi / 2, 0, kPi / 2}, {10, kPi, 10 - 2 * kPi},
  };
  for (const auto& c : cases) {
    const auto result = ZqAngle<double>::Normalize(ZqAngle<double>::Rad(c.angle), ZqAngle<double>::Rad(c.centre));
    EXPECT_NEAR(result.Rad(), c.expected, 1e-12) << c.angle << " about " << c.centre;
    // The lower end belongs to the turn and may be missed by rounding, hence the slack; the upper
    // end does not belong to it and is checked strictly.
    EXPECT_GE(result.Rad(), c.centre - kPi - 1e-12);
    EXPECT_LT(result.Rad(), c.centre + kPi);
  }
  const float piF = float(kPi);
  // float(kPi) is 3.14159274, slightly above the true pi, so it lies past the upper end and its
  // negative past the lower one. Each comes back with the other sign, unlike -pi in double above.
  EXPECT_EQ(ZqAngle<float>::Normalize(ZqAngle<float>::Rad(piF), {}).Rad(), -piF);
  EXPECT_EQ(ZqAngle<float>::Normalize(ZqAngle<float>::Rad(-piF), {}).Rad(), piF);
  EXPECT_EQ(ZqAngle<int>::Normalize(ZqAngle<int>::Rad(3), {}).Rad(), 3);
  // 4 - 2 pi is -2.28, cut to -2.
  EXPECT_EQ(ZqAngle<int>::Normalize(ZqAngle<int>::Rad(4), {}).Rad(), -2);
  EXPECT_EQ(ZqAngle<int>::Normalize(ZqAngle<int>::Rad(-4), {}).Rad(), 2);
}

TEST(ZqAngleTest, AngularDistanceWrapsAroundTheTurn) {
  struct Case {
    double a;
    double b;
    double expected;
  };
  // The distance takes the shorter way round and is at most pi. From 3 to -3 the direct way is 6,
  // but across the seam it is 2 pi - 6, about 0.28.
  const std::vector<Case> cases = {
      {0.1, 2 * kPi - 0.1, 0.2}, {1, 1, 0}, {0, kPi, kPi}, {-kPi / 2, kPi / 2, kPi}, {0, 5 * kPi / 2, kPi / 2},
      {3, -3, 2 * kPi - 6},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(ZqAngle<double>::AngularDistance(ZqAngle<double>::Rad(c.a), ZqAngle<double>::Rad(c.b)).Rad(),
                c.expected, 1e-12)
        << c.a << " to " << c.b;
  }
  EXPECT_NEAR(ZqAngle<float>::AngularDistance(ZqAngle<float>::Rad(0.1f), ZqAngle<float>::Rad(6.2831855f - 0.1f)).Rad(),
              0.2f, 1e-6f);
  EXPECT_EQ(ZqAngle<int>::AngularDistance(ZqAngle<int>::Rad(0), ZqAngle<int>::Rad(4)).Rad(), 2);
  // The int results fit a whole turn of 6: 7 - 6 = 1, where 7 - 2 pi would be 0.72 and cut to 0.
  // Likewise 4 gives 6 - 4 = 2.
  EXPECT_EQ(ZqAngle<int>::AngularDistance(ZqAngle<int>::Rad(0), ZqAngle<int>::Rad(7)).Rad(), 1);
  EXPECT_EQ(ZqAngle<int>::AngularDistance(ZqAngle<int>::Rad(5), ZqAngle<int>::Rad(0)).Rad(), 1);
}

TEST(ZqAngleTest, LinspaceIncludesBothEnds) {
  using A = ZqAngle<double>;
  // A single point is the middle of the two ends, not the start.
  EXPECT_EQ(Radians(A::Linspace(A::Rad(0), A::Rad(1), 1)), std::vector<double>({0.5}));
  EXPECT_TRUE(A::Linspace(A::Rad(0), A::Rad(1), 0).empty());
  EXPECT_EQ(Radians(A::Linspace(A::Rad(0), A::Rad(1), 3)), std::vector<double>({0, 0.5, 1}));
  EXPECT_EQ(Radians(A::Linspace(A::Rad(1), A::Rad(-1), 5)), std::vector<double>({1, 0.5, 0, -0.5, -1}));
  // A negative count throws, while a count of 0 gives an empty list.
  EXPECT_THROW(A::Linspace(A::Rad(0), A::Rad(1), -1), std::length_error);
  using I = ZqAngle<int>;
  // The step 7 / 2 is cut to 3, so an int list can stop short of its end, here at 6 instead of 7.
  EXPECT_EQ(Radians(I::Linspace(I::Rad(0), I::Rad(7), 3)), std::vector<int>({0, 3, 6}));
  EXPECT_EQ(Radians(I::Linspace(I::Rad(0), I::Rad(5), 1)), std::vector<int>({2}));
}

TEST(ZqAngleTest, RangeStepsTowardStop) {
  using A = ZqAngle<double>;
  struct Case {
    double start, stop, step;
    bool inclusive;
    std::vector<double> expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A step that leads away from the stop gives an empty list. A step of 0 or NaN, which would
  // never arrive, gives just the start, and so does a start equal to the stop even when the stop
  // is excluded. With a step of 0.3 the stop is not hit, and the list ends at 0.9.
  const std::vector<Case> cases = {
      {0, 1, 0.25, true, {0, 0.25, 0.5, 0.75, 1}},
      {0, 1, 0.25, false, {0, 0.25, 0.5, 0.75}},
      {1, 0, -0.5, false, {1, 0.5}},
      {1, 0, -0.5, true, {1, 0.5, 0}},
      {0, 1, -0.5, true, {}},
      {1, 0, 0.5, true, {}},
      {0, 0, 1, false, {0}},
      {0, 1, 0, false, {0}},
      {0, 1, nan, false, {0}},
      {0, 1, 0.3, true, {0, 0.3, 0.6, 0.9}},
  };
  for (const auto& c : cases) {
    const auto result = Radians(A::Range(A::Rad(c.start), A::Rad(c.stop), A::Rad(c.step), c.inclusive));
    // Stops the test on a wrong length, since the loop below indexes both lists by the size of
    // one.
    ASSERT_EQ(result.size(), c.expected.size()) << c.start << ".." << c.stop << " by " << c.step;
    for (size_t i = 0; i < result.size(); ++i) EXPECT_NEAR(result[i], c.expected[i], 1e-12);
  }
  using I = ZqAngle<int>;
  EXPECT_EQ(Radians(I::Range(I::Rad(0), I::Rad(6), I::Rad(2), true)), std::vector<int>({0, 2, 4, 6}));
  EXPECT_EQ(Radians(I::Range(I::Rad(0), I::Rad(6), I::Rad(4), true)), std::vector<int>({0, 4}));
  // The stop 0 would be the next value but is excluded, so the list ends at 3.
  EXPECT_EQ(Radians(I::Range(I::Rad(6), I::Rad(0), I::Rad(-3), false)), std::vector<int>({6, 3}));
  EXPECT_EQ(Radians(I::Range(I::Rad(2), I::Rad(2), I::Rad(1), false)), std::vector<int>({2}));
  EXPECT_EQ(Radians(I::Range(I::Rad(2), I::Rad(5), I::Rad(0), false)), std::vector<int>({2}));
  EXPECT_TRUE(I::Range(I::Rad(0), I::Rad(6), I::Rad(-1), true).empty());
}

TEST(ZqAngleTest, AzimuthElevationPairsTwoAngles) {
  const ZqAzimuthElevation<float> direction(ZqAngle<float>::Rad(0.5f), ZqAngle<float>::Rad(-0.25f));
  EXPECT_EQ(direction.Azimuth().Rad(), 0.5f);
  EXPECT_EQ(direction.Elevation().Rad(), -0.25f);
  // 0.5 and -0.25 are exact in binary, so widening from float keeps them and exact comparison is
  // possible.
  const ZqAzimuthElevation<double> widened = direction;
  EXPECT_EQ(widened.Azimuth().Rad(), 0.5);
  EXPECT_TRUE(widened == ZqAzimuthElevation<double>(ZqAngle<double>::Rad(0.5), ZqAngle<double>::Rad(-0.25)));
  // Differs in the sign of the elevation alone, so an equality that looked just at the azimuth
  // would fail here.
  EXPECT_FALSE(widened == ZqAzimuthElevation<double>(ZqAngle<double>::Rad(0.5), ZqAngle<double>::Rad(0.25)));
}

}  // namespace zq_angle_test
