/*
 * Checks planes, orientations and the pan and zoom state of a view. A default plane serves as the
 * ground, through the origin with its normal along +Z. A ZqPanZoom object carries its pan, zoom
 * and drag start from call to call, so the order of the steps decides the expected numbers.
 */
#include <zqf/geometry/ZqOrientation.h>
#include <zqf/geometry/ZqPanZoom.h>
#include <zqf/geometry/ZqPlane3.h>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace zq_plane_test {

TEST(ZqPlaneTest, AngleBetweenPlanes) {
  const ZqPlane3<double> ground;
  struct Case {
    ZqPoint3<double> normal;
    double degrees;
  };
  const std::vector<Case> cases = {{{0, 1, 0}, 90}, {{0, 0, -2}, 180}, {{0, 0, 5}, 0}, {{0, 1, 1}, 45}};
  for (const auto& c : cases) {
    // The angle is between the directed normals, so an opposite normal gives 180 and not 0.
    // Neither the length of a normal nor the point of the plane matters.
    EXPECT_NEAR(ground.AngleInDeg({{1, 1, 1}, c.normal}), c.degrees, 1e-12);
  }
  // Nearly parallel normals whose cosine rounds past 1 still give an angle.
  const ZqPlane3<float> a({}, {0.1f, 0.2f, 0.3f});
  EXPECT_FALSE(std::isnan(a.AngleInDeg(a)));
  EXPECT_EQ(ground.IntersectionLineVector({{}, {1, 0, 0}}), ZqPoint3<double>(0, 1, 0));
}

TEST(ZqPlaneTest, LineMeetsPlane) {
  const ZqPlane3<double> ground;
  // The line runs on past its end points: this one stops at z = 4 and still meets the plane at z =
  // 0.
  EXPECT_EQ(ground.IntersectionPoint(ZqLine3<double>({1, 2, 5}, {1, 2, 4})), ZqPoint3<double>(1, 2, 0));
  const auto raised = ground.GetTranslatedPlane({0, 0, 2});
  EXPECT_EQ(raised.point, ZqPoint3<double>(0, 0, 2));
  EXPECT_EQ(raised.IntersectionPoint(ZqLine3<double>({0, 0, 0}, {1, 1, 1})), ZqPoint3<double>(2, 2, 2));
  // A parallel line gives non-finite coordinates and does not throw, so callers have to check the
  // result themselves.
  const auto parallel = ground.IntersectionPoint(ZqLine3<double>({0, 0, 1}, {1, 0, 1}));
  EXPECT_FALSE(std::isfinite(parallel.x));
}

TEST(ZqPlaneTest, OrientationOfAVector) {
  using O = ZqOrientation<double>;
  struct Case {
    ZqPoint3<double> v;
    double pan, tilt;
  };
  // Pan is measured from +Y towards +X, and tilt up from the XY plane. A vertical vector has no
  // pan of its own and gets 0.
  const std::vector<Case> cases = {{{0, 1, 0}, 0, 0},
                                   {{1, 0, 0}, std::numbers::pi / 2, 0},
                                   {{0, 1, 1}, 0, std::numbers::pi / 4},
                                   {{0, -1, 0}, std::numbers::pi, 0},
                                   {{0, 0, -3}, 0, -std::numbers::pi / 2}};
  for (const auto& c : cases) {
    const auto o = O::GetOrientationForVectorDirection(c.v);
    EXPECT_NEAR(o.GetPan().Rad(), c.pan, 1e-15) << c.v.ToString(3);
    EXPECT_NEAR(o.GetTilt().Rad(), c.tilt, 1e-15) << c.v.ToString(3);
    EXPECT_EQ(o.GetRoll().Rad(), 0);
  }
}

TEST(ZqPlaneTest, OrientationArithmeticIsPerAngle) {
  using A = ZqAngle<float>;
  const ZqOrientation<float> a(A::Rad(1), A::Rad(2), A::Rad(3));
  const ZqOrientation<float> b(A::Rad(0.5f), A::Rad(1), A::Rad(-1));
  EXPECT_EQ(a + b, ZqOrientation<float>(A::Rad(1.5f), A::Rad(3), A::Rad(2)));
  // Angles are not wrapped: roll 3 - (-1) stays 4, above pi.
  EXPECT_EQ(a - b, ZqOrientation<float>(A::Rad(0.5f), A::Rad(1), A::Rad(4)));
  EXPECT_EQ(a / 2, ZqOrientation<float>(A::Rad(0.5f), A::Rad(1), A::Rad(1.5f)));
  EXPECT_TRUE(a != b);
  EXPECT_EQ(ZqOrientation<float>(), ZqOrientation<float>(A::Rad(0), A::Rad(0), A::Rad(0)));
}

TEST(ZqPanZoomTest, PixelsInViewCoordinates) {
  struct Case {
    ZqPoint2<int> pixel;
    float width, height;
    ZqPoint2<float> expected;
  };
  // Both axes are divided by half the width, so y = (0 - 50) / 100 = -0.5 keeps the aspect ratio.
  // With height -1 the y centre is taken at half the width, and pixel 100 maps to 0.
  const std::vector<Case> cases = {
      {{100, 50}, 200, 100, {0, 0}}, {{0, 0}, 200, 100, {-1, -0.5f}}, {{200, 100}, 200, -1, {1, 0}}};
  for (const auto& c : cases) {
    EXPECT_EQ(ZqPanZoom::GetPointInViewCoordinates(c.pixel, c.width, c.height), c.expected);
  }
}

TEST(ZqPanZoomTest, ZoomKeepsTheAnchorInPlace) {
  ZqPanZoom view;
  EXPECT_EQ(view.GetZoom(), 1);
  // The point under the anchor is anchor / zoom - pan. It is 0.5 before, so 0.5 / 2 - pan = 0.5
  // gives pan -0.25, and zooming back returns it to 0.
  view.ZoomTo(2, {0.5f, 0}, false);
  EXPECT_EQ(view.GetPan(), ZqPoint2<float>(-0.25f, 0));
  view.ZoomTo(1, {0.5f, 0}, false);
  EXPECT_EQ(view.GetPan(), ZqPoint2<float>(0, 0));
  // With true the pan ends at 0, where holding the anchor would move it to (0.5, 0.5).
  view.ZoomTo(2, {-1, -1}, true);
  EXPECT_EQ(view.GetPan(), ZqPoint2<float>(0, 0));
}

TEST(ZqPanZoomTest, DragFollowsThePointerOverZoom) {
  ZqPanZoom view;
  view.SetPan({0.1f, 0.2f});
  view.SetZoom(2);
  view.MoveStart({0, 0});
  view.MoveTo({0.5f, 0});
  // The drag distance is divided by the zoom: 0.1 + 0.5 / 2 = 0.35.
  EXPECT_EQ(view.GetPan(), ZqPoint2<float>(0.35f, 0.2f));
  view.MoveStart({1, 1});
  view.Reset();
  EXPECT_EQ(view.GetPan(), ZqPoint2<float>(0, 0));
  EXPECT_EQ(view.GetZoom(), 1);
  // The drag start point survives the reset; the pan at the start does not.
  view.MoveTo({1.5f, 1});
  EXPECT_EQ(view.GetPan(), ZqPoint2<float>(0.5f, 0));
}

}  // namespace zq_plane_test
