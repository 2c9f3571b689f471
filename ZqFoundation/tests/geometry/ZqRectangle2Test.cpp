/*
 * Checks the rectangle and size types, where a rectangle is stored as origin and size and its
 * maximum edges are derived from them. Edges belong to a rectangle, so its corners are inside and
 * rectangles that touch intersect. Negative sizes are kept as given.
 */
#include <zqf/geometry/ZqRectangle2.h>
#include <zqf/geometry/ZqSize2.h>

#include <gtest/gtest.h>

#include <vector>

namespace zq_rectangle2_test {

TEST(ZqRectangle2Test, LayoutIsOriginThenSize) {
  EXPECT_EQ(sizeof(ZqSize2<int>), 8u);
  // This needs an 8-byte unsigned long, as on 64-bit Linux and macOS but not on Windows. The
  // shifts by 33 and 34 in the size arithmetic test need it too.
  EXPECT_EQ(sizeof(ZqSize2<unsigned long>), 16u);
  EXPECT_EQ(sizeof(ZqRectangle2<int>), 16u);
  const ZqRectangle2<int> r(1, 2, 3, 4);
  EXPECT_EQ(r.origin, ZqPoint2<int>(1, 2));
  EXPECT_EQ(r.size, ZqSize2<int>(3, 4));
  EXPECT_EQ(ZqRectangle2<float>(), ZqRectangle2<float>(0, 0, 0, 0));
  EXPECT_EQ(ZqSize2<int>(-1, -1).width, -1);
}

TEST(ZqRectangle2Test, PointInsideIncludesEdges) {
  const ZqRectangle2<double> r(0, 0, 10, 5);
  struct Case {
    ZqPoint2<double> p;
    bool inside;
  };
  const std::vector<Case> cases = {
      {{0, 0}, true}, {{10, 5}, true}, {{10, 0}, true}, {{10.001, 2}, false}, {{-0.001, 2}, false}, {{5, 5.1}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(r.PointInside(c.p), c.inside) << c.p.ToString(6);
  }
  // With width -4 a point would need x >= 0 and x <= -4 at once, so even x = 0 is outside.
  const ZqRectangle2<double> negative(0, 0, -4, 4);
  EXPECT_LT(negative.GetMaxX(), negative.GetMinX());
  EXPECT_FALSE(negative.PointInside(-2, 2));
  EXPECT_FALSE(negative.PointInside(0, 2));
}

TEST(ZqRectangle2Test, TouchingRectanglesIntersect) {
  const ZqRectangle2<float> a(0, 0, 10, 10);
  struct Case {
    ZqRectangle2<float> other;
    bool intersects;
  };
  const std::vector<Case> cases = {
      {{10, 10, 5, 5}, true}, {{0, 11, 10, 10}, false}, {{20, 0, 5, 5}, false},
      {{2, 2, 1, 1}, true},   {{-5, -5, 5, 5}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(a.Intersects(c.other), c.intersects);
    EXPECT_EQ(c.other.Intersects(a), c.intersects);
  }
}

TEST(ZqRectangle2Test, MovesAndResizes) {
  ZqRectangle2<double> r(0, 0, 10, 10);
  // Inset takes the amount off both sides without clamping: 10 - 2 * 6 = -2.
  EXPECT_EQ(r.Inset(6, 0), ZqRectangle2<double>(6, 0, -2, 10));
  EXPECT_EQ(r.Outset(1, 2), ZqRectangle2<double>(-1, -2, 12, 14));
  // Setting a maximum moves the rectangle and keeps its size: x becomes 20 - 10 = 10. The changes
  // to r build on each other from here.
  r.SetMaxX(20);
  EXPECT_EQ(r, ZqRectangle2<double>(10, 0, 10, 10));
  r.SetMaxY(-5);
  EXPECT_EQ(r, ZqRectangle2<double>(10, -15, 10, 10));
  r.SetCenter({0, 0});
  EXPECT_EQ(r, ZqRectangle2<double>(-5, -5, 10, 10));
  EXPECT_EQ(r.GetCenter(), ZqPoint2<double>(0, 0));
  // ShiftCenter returns a moved copy; r stays at (-5, -5), which the doubling below relies on.
  EXPECT_EQ(r.ShiftCenter({1, 2}), ZqRectangle2<double>(-4, -3, 10, 10));
  r *= 2;
  EXPECT_EQ(r, ZqRectangle2<double>(-10, -10, 20, 20));
  // The union spans x from 0 to 6 and y from -2 to 1, hence the size 6 by 3.
  EXPECT_EQ(ZqRectangle2<double>(0, 0, 1, 1).GrowToEnclose({5, -2, 1, 1}), ZqRectangle2<double>(0, -2, 6, 3));
  EXPECT_EQ(ZqRectangle2<int>::CreateMinimumAreaRectangle({4, 1}, {1, 3}), ZqRectangle2<int>(1, 1, 3, 2));
}

TEST(ZqRectangle2Test, IntegerCentresTruncateTowardZero) {
  ZqRectangle2<int> r(0, 0, 5, 5);
  EXPECT_EQ(r.GetCenterX(), 2);
  EXPECT_EQ(r.GetCenter(), ZqPoint2<int>(2, 2));
  // Half of 5 is cut to 2, so the origin lands at 0 - 2 = -2 and the centre reads back as 0.
  r.SetCenter({0, 0});
  EXPECT_EQ(r.origin, ZqPoint2<int>(-2, -2));
}

TEST(ZqRectangle2Test, SizeArithmeticFollowsElementType) {
  EXPECT_EQ(ZqSize2<int>(7, 3) / 2, ZqSize2<int>(3, 1));
  EXPECT_EQ(ZqSize2<int>(7, 3).Area(), 21);
  EXPECT_EQ(ZqSize2<float>(7, 3) / 2, ZqSize2<float>(3.5f, 1.5f));
  EXPECT_EQ(ZqSize2<unsigned long>(1ul << 33, 2) * 2ul, ZqSize2<unsigned long>(1ul << 34, 4));
  ZqSize2<double> s(1, 2);
  s *= 3;
  s /= 2;
  EXPECT_EQ(s, ZqSize2<double>(1.5, 3));
}

}  // namespace zq_rectangle2_test
