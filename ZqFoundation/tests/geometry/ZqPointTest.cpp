#include <zqf/geometry/ZqPoint2.h>
#include <zqf/geometry/ZqPoint3.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

TEST(ZqPointTest, PointsArePackedCoordinates) {
  EXPECT_EQ(sizeof(ZqPoint2<float>), 8u);
  EXPECT_EQ(sizeof(ZqPoint2<double>), 16u);
  EXPECT_EQ(sizeof(ZqPoint3<float>), 12u);
  EXPECT_EQ(sizeof(ZqPoint3<double>), 24u);
  ZqPoint3<float> points[2] = {{1, 2, 3}, {4, 5, 6}};
  const float* raw = &points[0].x;
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(raw[i], float(i + 1));
  }
  EXPECT_EQ(ZqPoint2<double>(), ZqPoint2<double>(0, 0));
  EXPECT_EQ(ZqPoint3<float>(), ZqPoint3<float>(0, 0, 0));
}

TEST(ZqPointTest, EqualityIsExact) {
  EXPECT_TRUE(ZqPoint2<float>(1, 2) == ZqPoint2<float>(1, 2));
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
  const std::vector<Case> cases = {
      {"1.5,2", {1.5f, 2}}, {"5", {5, 5}}, {"abc,2", {0, 2}}, {" 3 , 4", {3, 4}}, {"1,2,3", {1, 2}},
      {"", {0, 0}},         {",", {0, 0}}, {"2e1x,-7", {20, -7}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ZqPoint2<float>(c.text), c.expected) << c.text;
  }
  EXPECT_EQ(ZqPoint2<int>("1.9,-2.7"), ZqPoint2<int>(1, -2));
}

TEST(ZqPointTest, WritesTextFormWithSignificantDigits) {
  EXPECT_EQ(ZqPoint2<double>(1.23456, 2).ToString(3), "1.23,2");
  EXPECT_EQ(ZqPoint3<float>(0.5f, -1, 100).ToString(3), "0.5,-1,100");
  EXPECT_EQ(ZqPoint3<int>(7, -8, 9).ToString(2), "7,-8,9");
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
  EXPECT_EQ(ZqPoint2<float>(1, 0).Rotate90ClockWise(), ZqPoint2<float>(0, 1));
  EXPECT_EQ(ZqPoint2<float>(1, 0).Rotate90CounterClockWise(), ZqPoint2<float>(0, -1));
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
