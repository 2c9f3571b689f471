/*
 * Checks 2D segment intersection, bounding boxes and the subdivision of 3D lines into points. The
 * intersection table is run in both directions, since swapping the two segments must not change
 * the answer.
 */
#include <zqf/geometry/ZqLine2.h>
#include <zqf/geometry/ZqLine3.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace zq_line_test {

// Contact counts here, including a shared end point and a collinear overlap, unlike
// ZqGeometry::LineCrossing, which reports neither. Some misses have separate bounding boxes and
// others overlapping ones, as box overlap alone does not prove that segments meet.
TEST(ZqLineTest, SegmentsIntersectWhenTheyTouchOrCross) {
  using L = ZqLine2<double>;
  struct Case {
    L a;
    L b;
    bool intersects;
  };
  const std::vector<Case> cases = {
      {L({0, 0}, {2, 2}), L({0, 2}, {2, 0}), true},       // crossing
      {L({0, 0}, {1, 1}), L({2, 2}, {3, 3}), false},      // collinear, boxes apart
      {L({0, 0}, {2, 0}), L({1, 0}, {3, 0}), true},       // collinear overlap
      {L({0, 0}, {2, 0}), L({1, 1}, {1, 3}), false},      // boxes apart
      {L({0, 0}, {2, 0}), L({2, 0}, {2, 5}), true},       // touching at an end point
      {L({0, 0}, {2, 0}), L({1, -1}, {1, 1}), true},      // T crossing
      {L({0, 0}, {4, 4}), L({3, 0}, {4, 2}), false},      // boxes overlap, segments do not
      {L({0, 0}, {4, 0}), L({1, 0.5}, {3, 0.2}), false},  // wholly on one side
      {L({0, 0}, {4, 0}), L({2, 0}, {3, 1}), true},       // an end on the other segment
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(cases[i].a.Intersects(cases[i].b), cases[i].intersects) << "case " << i;
    EXPECT_EQ(cases[i].b.Intersects(cases[i].a), cases[i].intersects) << "case " << i << " reversed";
  }
  const ZqLine2<float> f({0, 0}, {2, 2});
  EXPECT_TRUE(f.Intersects(ZqLine2<float>({0, 2}, {2, 0})));
}

TEST(ZqLineTest, LineFromOriginAndItsBoundingBox) {
  const ZqLine2<float> line(ZqPoint2<float>(-3, 2));
  EXPECT_EQ(line.start, ZqPoint2<float>(0, 0));
  // The end lies left of the start, yet the box has a positive size: x runs from -3 to 0, giving
  // origin -3 and width 3.
  EXPECT_EQ(line.BoundingBox(), ZqRectangle2<float>(-3, 0, 3, 2));
  const ZqLine3<double> ray(ZqPoint3<double>(1, 2, 3));
  EXPECT_EQ(ray.start, ZqPoint3<double>(0, 0, 0));
  EXPECT_EQ(ray.end, ZqPoint3<double>(1, 2, 3));
}

TEST(ZqLineTest, SubdividesIntoEvenlySpacedPoints) {
  const ZqLine3<double> line({0, 0, 0}, {4, 0, 0});
  // The count includes both ends, so five points over length 4 are 4 / (5 - 1) = 1 apart.
  const auto points = line.SubdivideIntoPoints(5);
  ASSERT_EQ(points.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(points[i], ZqPoint3<double>(i, 0, 0));
  EXPECT_TRUE(line.SubdivideIntoPoints(0).empty());
  // Zero is a valid count and gives an empty list, but a negative one throws.
  EXPECT_THROW(line.SubdivideIntoPoints(-1), std::length_error);
  const auto diagonal = ZqLine3<float>({1, 1, 1}, {3, 5, -1}).SubdivideIntoPoints(3);
  EXPECT_NEAR(diagonal[1].DistanceTo({2, 3, 0}), 0, 1e-6);
  EXPECT_NEAR(diagonal[2].DistanceTo({3, 5, -1}), 0, 1e-6);
  // Degenerate input gives the start instead of non-finite points.
  EXPECT_EQ(line.SubdivideIntoPoints(1), std::vector<ZqPoint3<double>>({{0, 0, 0}}));
  EXPECT_EQ(ZqLine3<double>({1, 2, 3}, {1, 2, 3}).SubdivideIntoPoints(2),
            std::vector<ZqPoint3<double>>({{1, 2, 3}, {1, 2, 3}}));
}

}  // namespace zq_line_test
