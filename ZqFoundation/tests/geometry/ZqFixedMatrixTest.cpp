/*
 * Checks the fixed-size matrices and the affine transform by what they do to points, mostly with
 * inputs whose results can be worked out by hand. The matrix tests come first and settle defaults,
 * turning direction, element order and the division by w. The transform tests then build chains of
 * translations, rotations and scales, send points through Apply and back through Reverse, and read
 * the parts back with GetComponents. Exact equality is used where the arithmetic is exact, and a
 * tolerance where sines and cosines enter.
 */
#include <zqf/geometry/ZqAffineTransform.h>
#include <zqf/geometry/ZqMatrix3x3.h>
#include <zqf/geometry/ZqMatrix4x4.h>

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/ZqErrorText.h"

namespace zq_fixed_matrix_test {

namespace {

using Axis = ZqFixedMatrix::RotationAxis;

// The tolerance is absolute and applies to each coordinate separately, so a failure shows which
// coordinate is off.
template <typename P>
void ExpectNear(const P& actual, const P& expected, double tolerance) {
  EXPECT_NEAR(actual.x, expected.x, tolerance);
  EXPECT_NEAR(actual.y, expected.y, tolerance);
  EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// Takes the scalar type from element (0, 0) of M, without reference or const, so the angle matches
// the matrix. The axis is an int so that a test can pass a value that names no axis.
template <typename M>
std::string RotationError(int axis) {
  using T = std::remove_cvref_t<decltype(M().At(0, 0))>;
  return ZqThrownText([&] { M::RotationMatrix(ZqAngle<T>::Rad(1), Axis(axis)); });
}

}  // namespace

TEST(ZqFixedMatrixTest, DefaultsDifferBetweenSizes) {
  const ZqMatrix4x4<float> zero;
  const ZqMatrix3x3<float> identity;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) EXPECT_EQ(zero.At(r, c), 0);
  }
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) EXPECT_EQ(identity.At(r, c), r == c ? 1 : 0);
  }
  // A default 4x4 matrix is all zeros, so it has to be loaded with the identity before it can
  // leave a point unchanged.
  ZqMatrix4x4<double> m;
  m.LoadIdentity();
  EXPECT_EQ(m * ZqPoint3<double>(1, 2, 3), ZqPoint3<double>(1, 2, 3));
}

TEST(ZqFixedMatrixTest, RotationsTurnCounterClockwiseAboutTheAxis) {
  struct Case {
    Axis axis;
    ZqPoint3<float> from;
    ZqPoint3<float> to;
  };
  // Each row carries one axis onto the next in the cycle X, Y, Z, X. A clockwise turn would give
  // the negated target.
  const std::vector<Case> cases = {
      {ZqFixedMatrix::Z, {1, 0, 0}, {0, 1, 0}},
      {ZqFixedMatrix::X, {0, 1, 0}, {0, 0, 1}},
      {ZqFixedMatrix::Y, {0, 0, 1}, {1, 0, 0}},
  };
  const auto angle = ZqAngle<float>::Deg(90);
  for (const auto& c : cases) {
    // The tolerance is needed because the single-precision cosine of 90 degrees is about -4.4e-8
    // instead of 0.
    ExpectNear(ZqMatrix3x3<float>::RotationMatrix(angle, c.axis) * c.from, c.to, 1e-7);
    ExpectNear(ZqMatrix4x4<float>::RotationMatrix(angle, c.axis) * c.from, c.to, 1e-7);
  }
  // Single-precision cosine even for double: cos of the float nearest pi/2.
  const auto m = ZqMatrix4x4<double>::RotationMatrix(ZqAngle<double>::Deg(90), ZqFixedMatrix::Z);
  EXPECT_EQ(m.At(0, 0), double(std::cos(float(M_PI / 2))));
  EXPECT_NEAR(m.At(0, 0), -4.37e-8, 1e-10);
  // The corner element has to stay 1: it becomes w for a rotated point, and the product divides by
  // w.
  EXPECT_EQ(m.At(3, 3), 1);
  const auto r3 = ZqMatrix3x3<double>::RotationMatrix(ZqAngle<double>::Deg(30), ZqFixedMatrix::X);
  const auto r3back = ZqMatrix3x3<double>::RotationMatrix(ZqAngle<double>::Deg(-30), ZqFixedMatrix::X);
  // Turning by -30 and then by 30 degrees must cancel, but with single-precision sines and cosines
  // it does so to about 1e-7 per unit, hence 1e-6 even for double.
  ExpectNear(r3 * (r3back * ZqPoint3<double>(1, 2, 3)), ZqPoint3<double>(1, 2, 3), 1e-6);
}

TEST(ZqFixedMatrixTest, UnknownRotationAxisThrows) {
  // The expected text holds the full signature and the scalar type, so renaming the method or
  // changing its parameters changes this string. The values 3 and -1 probe both sides of the valid
  // axes.
  EXPECT_EQ(RotationError<ZqMatrix4x4<float>>(3),
            "runtime_error: static ZqMatrix4x4<T> ZqMatrix4x4<float>::RotationMatrix(ZqAngle<T>, "
            "ZqFixedMatrix::RotationAxis) "
            "[T = float] unknown rotation axis.");
  EXPECT_EQ(RotationError<ZqMatrix3x3<double>>(-1),
            "runtime_error: static ZqMatrix3x3<T> ZqMatrix3x3<double>::RotationMatrix(ZqAngle<T>, "
            "ZqFixedMatrix::RotationAxis) "
            "[T = double] unknown rotation axis.");
}

TEST(ZqFixedMatrixTest, HomogeneousPointProductDividesByW) {
  using M = ZqMatrix4x4<double>;
  EXPECT_EQ(M::TranslationMatrix(1, 2, 3) * ZqPoint3<double>(0, 0, 0), ZqPoint3<double>(1, 2, 3));
  EXPECT_EQ(M::ScalingMatrix(2, 3, 4) * ZqPoint3<double>(1, 1, 1), ZqPoint3<double>(2, 3, 4));
  // The last element makes w equal 2 for every point, so (2, 4, 6) becomes (2/2, 4/2, 6/2) = (1,
  // 2, 3).
  const M halving(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2);
  EXPECT_EQ(halving * ZqPoint3<double>(2, 4, 6), ZqPoint3<double>(1, 2, 3));
  // The default matrix is all zeros, so each coordinate is 0/0. The product reports this as NaN
  // and does not throw.
  const auto nan = M() * ZqPoint3<double>(1, 2, 3);
  EXPECT_TRUE(std::isnan(nan.x) && std::isnan(nan.y) && std::isnan(nan.z));
  // The right factor acts first: (1, 1, 1) is scaled to (2, 2, 2) and then moved to (3, 2, 2). The
  // opposite order would give (4, 2, 2).
  const auto product = M::TranslationMatrix(1, 0, 0) * M::ScalingMatrix(2, 2, 2);
  EXPECT_EQ(product * ZqPoint3<double>(1, 1, 1), ZqPoint3<double>(3, 2, 2));
  const ZqMatrix3x3<float> a(1, 2, 3, 4, 5, 6, 7, 8, 9);
  const auto a2 = a * a;
  // Row 0 times column 0 is 1*1 + 2*4 + 3*7 = 30, and row 2 times column 2 is 7*3 + 8*6 + 9*9 =
  // 150.
  EXPECT_EQ(a2.At(0, 0), 30);
  EXPECT_EQ(a2.At(2, 2), 150);
  // Pins the row-by-row order of the constructor: the first row gives 1 - 3 = -2, whereas filling
  // by columns would give 1 - 7 = -6.
  EXPECT_EQ(a * ZqPoint3<float>(1, 0, -1), ZqPoint3<float>(-2, -2, -2));
}

TEST(ZqAffineTransformTest, NewTransformIsIdentityBothWays) {
  const ZqAffineTransform<float> t(ZqAffineTransform<float>::Append);
  const ZqPoint3<float> p(1.5f, -2, 3);
  EXPECT_EQ(t.Apply(p), p);
  EXPECT_EQ(t.Reverse(p), p);
}

TEST(ZqAffineTransformTest, AppendOrderDecidesWhichActsFirst) {
  using T = ZqAffineTransform<double>;
  for (const auto order : {T::Append, T::Prepend}) {
    T t(order);
    t.Translate(1, 0, 0);
    t.Rotate(ZqAngle<double>::Deg(90), ZqFixedMatrix::Z);
    // With Append the operation added last acts first: (1, 0, 0) turns to (0, 1, 0) and then moves
    // to (1, 1, 0). With Prepend it moves to (2, 0, 0) first and then turns to (0, 2, 0).
    const auto expected = order == T::Append ? ZqPoint3<double>(1, 1, 0) : ZqPoint3<double>(0, 2, 0);
    ExpectNear(t.Apply({1, 0, 0}), expected, 1e-7);
    ExpectNear(t.Reverse(expected), ZqPoint3<double>(1, 0, 0), 1e-7);
  }
}

TEST(ZqAffineTransformTest, ReverseUndoesApplyAndComponentsComeBack) {
  ZqAffineTransform<float> t(ZqAffineTransform<float>::Append);
  t.Translate(ZqPoint3<float>(1, 2, 3));
  t.Rotate(ZqAngle<float>::Deg(30), ZqFixedMatrix::Z);
  t.Scale(2);
  const ZqPoint3<float> p(0.5f, -4, 7);
  ExpectNear(t.Reverse(t.Apply(p)), p, 1e-5);
  const auto parts = t.GetComponents();
  // The translation was added first under Append, so it acts last and comes back untouched by the
  // rotation and scale.
  EXPECT_EQ(parts.translation, ZqPoint3<float>(1, 2, 3));
  EXPECT_NEAR(parts.rotationZ.Deg(), 30, 1e-4);
  EXPECT_NEAR(parts.rotationX.Rad(), 0, 1e-7);
  EXPECT_NEAR(parts.rotationY.Rad(), 0, 1e-7);
  EXPECT_NEAR(parts.scaleX, 2, 1e-6);
  EXPECT_NEAR(parts.scaleY, 2, 1e-6);
  EXPECT_NEAR(parts.scaleZ, 2, 1e-6);

  // Under Append this order builds translation * Z * Y * X * scale, and the angles read back match
  // the ones put in. Another order of the three turns would generally give other angles for the
  // same matrix.
  ZqAffineTransform<double> full(ZqAffineTransform<double>::Append);
  full.Translate(-1, 5, 2);
  full.Rotate(ZqAngle<double>::Deg(40), ZqFixedMatrix::Z);
  full.Rotate(ZqAngle<double>::Deg(-20), ZqFixedMatrix::Y);
  full.Rotate(ZqAngle<double>::Deg(10), ZqFixedMatrix::X);
  full.Scale(1, 2, 3);
  const auto c = full.GetComponents();
  EXPECT_NEAR(c.rotationZ.Deg(), 40, 1e-4);
  EXPECT_NEAR(c.rotationY.Deg(), -20, 1e-4);
  EXPECT_NEAR(c.rotationX.Deg(), 10, 1e-4);
  EXPECT_NEAR(c.scaleY, 2, 1e-6);
  EXPECT_NEAR(c.scaleZ, 3, 1e-6);
}

TEST(ZqAffineTransformTest, ChangeAfterReverseRebuildsTheInverse) {
  ZqAffineTransform<double> t(ZqAffineTransform<double>::Append);
  t.Translate(5, 0, 0);
  // Calling Reverse before the rotation is the point of the test: an inverse kept from here would
  // later send (1, 2, 3) to (-2, 1, 3).
  ExpectNear(t.Reverse({5, 0, 0}), ZqPoint3<double>(0, 0, 0), 1e-12);
  t.Rotate(ZqAngle<double>::Deg(90), ZqFixedMatrix::Z);
  ExpectNear(t.Reverse(t.Apply({1, 2, 3})), ZqPoint3<double>(1, 2, 3), 1e-6);
  const ZqAffineTransform<double> copy = t;
  // The copy must reverse on its own: (5, 1, 0) loses the translation to give (0, 1, 0), then
  // turns back to (1, 0, 0).
  ExpectNear(copy.Reverse({5, 1, 0}), ZqPoint3<double>(1, 0, 0), 1e-6);
  // Reset drops the earlier operations as well as setting the new order, so Apply is the identity
  // again.
  t.Reset(ZqAffineTransform<double>::Prepend);
  EXPECT_EQ(t.Apply({1, 2, 3}), ZqPoint3<double>(1, 2, 3));
}

TEST(ZqAffineTransformTest, NonUniformScaleIsExactOnlyWhenActingFirst) {
  const ZqPoint3<double> p(1, 2, 3);
  ZqAffineTransform<double> first(ZqAffineTransform<double>::Append);
  first.Rotate(ZqAngle<double>::Deg(45), ZqFixedMatrix::Z);
  first.Scale(2, 1, 1);
  // The scale was appended last, so it acts first along the point's own axes, and Reverse recovers
  // the point.
  ExpectNear(first.Reverse(first.Apply(p)), p, 1e-6);
  ZqAffineTransform<double> after(ZqAffineTransform<double>::Append);
  after.Scale(2, 1, 1);
  after.Rotate(ZqAngle<double>::Deg(45), ZqFixedMatrix::Z);
  // Here the turn acts before the unequal scale, which leaves the transformed axes no longer
  // perpendicular. No single rotation with one scale per axis describes that, and Reverse misses
  // the point by more than 0.1.
  EXPECT_GT(after.Reverse(after.Apply(p)).DistanceTo(p), 0.1);
  ZqAffineTransform<float> flat(ZqAffineTransform<float>::Append);
  // A zero scale sends all points to one place, so there is no inverse. Reverse then yields NaN
  // and does not throw.
  flat.Scale(0);
  EXPECT_TRUE(std::isnan(flat.Reverse(ZqPoint3<float>(1, 2, 3)).x));
}

}  // namespace zq_fixed_matrix_test
