#pragma once

#include <zqf/geometry/ZqAngle.h>
#include <zqf/geometry/ZqMatrix3x3.h>
#include <zqf/geometry/ZqPoint2.h>
#include <zqf/geometry/ZqPoint3.h>

#include <optional>
#include <span>
#include <utility>
#include <vector>

// Plane and space geometry in double precision: crossings of segments, meeting points of
// circles, distances, the angle between vectors and the Euler angles of a rotation. Nothing
// throws or logs: a geometric failure is an empty optional or an element left out of a list.
// Stateless; any thread.
namespace ZqGeometry {

// The segment from start to end.
struct Line {
  ZqPoint2<double> start;
  ZqPoint2<double> end;
};

struct Circle {
  ZqPoint2<double> centre;
  double radius = 0;
};

// Which circle of a pair comes first in CircleCircleIntersections: 0 the earlier one of the
// list, any other value the later one.
enum CcIntersectionType : int { EarlierCircleFirst = 0, LaterCircleFirst = 1 };

// Where the two segments cross strictly inside both. Parallel, overlapping and degenerate
// segments never cross, nor do segments meeting at an end point of either.
std::optional<ZqPoint2<double>> LineCrossing(const Line& a, const Line& b);

// The two points where the circles meet, the one left of the line from the first centre to the
// second first; touching circles give the touching point twice. Nothing when the circles lie
// apart or one inside the other. Two equal circles give points that are not numbers.
std::optional<std::pair<ZqPoint2<double>, ZqPoint2<double>>> CircleCircleIntersection(const Circle& first,
                                                                                      const Circle& second);

// The meeting points of every pair of circles (i < k, in ascending order; the pair's first
// circle as `type` says) whose chord crosses the segment between the centres strictly inside
// it (touching circles are left out). Every pair after the first starts with the point nearer
// to the first point of the first pair. Fewer than two circles give an empty list.
std::vector<std::pair<ZqPoint2<double>, ZqPoint2<double>>> CircleCircleIntersections(const std::vector<Circle>& circles,
                                                                                     CcIntersectionType type);

// The distance of the point to the infinite line through the segment. A segment whose ends
// coincide gives a value that is not a number.
double DistancePointToLine(const ZqPoint2<double>& point, const Line& line);

// The points, in order, that lie farther than `tolerance` from the circle line, inside or out.
std::vector<ZqPoint2<double>> FindPointsOutsideCircleEdge(std::span<const ZqPoint2<double>> points,
                                                          const Circle& circle, double tolerance);

// The angle between the vectors, acos of their normalised dot product (not clamped: rounding
// past +-1 gives a value that is not a number).
ZqAngle<double> AngleBetween(const ZqPoint3<double>& u, const ZqPoint3<double>& v);

// The angles (about Y, about X, about Z) in radians of R = Ry * Rx * Rz. In gimbal lock the
// angle about Y is 0.
ZqPoint3<double> EulerAnglesFromRotYXZ(const ZqMatrix3x3<double>& rotation);

}  // namespace ZqGeometry
