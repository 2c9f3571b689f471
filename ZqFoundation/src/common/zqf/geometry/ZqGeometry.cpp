/*
 * Intersects lines and circles in the plane, measures distances to them, and derives angles from
 * 3D vectors and rotation matrices. The functions keep no state, and the intersection functions
 * report "no result" with an empty optional or a shorter list. CircleCircleIntersections filters
 * its pairs through LineCrossing, so a change to how that treats end points also changes which
 * circle pairs are returned.
 */
#include <zqf/geometry/ZqGeometry.h>

#include <cmath>

namespace ZqGeometry {

// Solves a.start + dA * s = b.start + dB * u with cross products; den is zero for parallel lines.
// The segments (0,0)-(2,2) and (0,2)-(2,0) give den = -8 and s = u = 0.5, hence (1,1).
std::optional<ZqPoint2<double>> LineCrossing(const Line& a, const Line& b) {
  const ZqPoint2<double> dA = a.end - a.start;
  const ZqPoint2<double> dB = b.end - b.start;
  const ZqPoint2<double> d = a.start - b.start;
  const double den = dA.x * dB.y - dB.x * dA.y;
  if (den == 0 || std::isnan(den)) {
    return std::nullopt;
  }
  const double inverse = 1.0 / den;
  const double s = (d.y * dB.x - d.x * dB.y) * inverse;
  const double u = (d.y * dA.x - d.x * dA.y) * inverse;
  // The bounds are strict: segments that merely touch at an end point do not cross.
  if (s > 0 && s < 1 && u > 0 && u < 1) {
    return b.start + dB * u;
  }
  return std::nullopt;
}

std::optional<std::pair<ZqPoint2<double>, ZqPoint2<double>>> CircleCircleIntersection(const Circle& first,
                                                                                      const Circle& second) {
  const double r1 = first.radius;
  const double r2 = second.radius;
  const ZqPoint2<double> d = second.centre - first.centre;
  const double distance = std::hypot(d.x, d.y);
  // Written so that a comparison with a non-number fails the test.
  if (!(distance <= r1 + r2) || !(distance >= std::fabs(r1 - r2))) {
    return std::nullopt;
  }
  // The distance from the first centre to the common chord, with h as half the chord's length. Two
  // radii of 5 at distance 6 give a = 3 and h = 4.
  const double a = (distance * distance + r1 * r1 - r2 * r2) / (2 * distance);
  const ZqPoint2<double> middle = first.centre + d * a / distance;
  const double h = std::sqrt(r1 * r1 - a * a);
  // The offset is the centre line turned by a quarter, so exchanging the two circles exchanges the
  // two points.
  const ZqPoint2<double> offset = ZqPoint2<double>(-d.y, d.x) * h / distance;
  return std::make_pair(middle + offset, middle - offset);
}

std::vector<std::pair<ZqPoint2<double>, ZqPoint2<double>>> CircleCircleIntersections(const std::vector<Circle>& circles,
                                                                                     CcIntersectionType type) {
  std::vector<std::pair<ZqPoint2<double>, ZqPoint2<double>>> result;
  if (circles.size() < 2) {
    return result;
  }
  for (size_t i = 0; i < circles.size(); ++i) {
    for (size_t k = i + 1; k < circles.size(); ++k) {
      const Circle& first = type == EarlierCircleFirst ? circles[i] : circles[k];
      const Circle& second = type == EarlierCircleFirst ? circles[k] : circles[i];
      auto points = CircleCircleIntersection(first, second);
      if (!points) {
        continue;
      }
      // Keeps a pair only if the chord passes between the two centres. Radii 5 and 2 at distance 4
      // give a = 4.625, beyond the second centre, and are dropped. Tangent circles are dropped
      // too, as their chord has no length.
      if (!LineCrossing(Line{first.centre, second.centre}, Line{points->first, points->second})) {
        continue;
      }
      if (!result.empty()) {
        // The first pair kept sets the reference; later pairs are ordered so that their first
        // point is the one nearer to it.
        const ZqPoint2<double> reference = result.front().first;
        if ((points->second - reference).Abs() < (points->first - reference).Abs()) {
          std::swap(points->first, points->second);
        }
      }
      result.push_back(*points);
    }
  }
  return result;
}

double DistancePointToLine(const ZqPoint2<double>& point, const Line& line) {
  const ZqPoint2<double> v = line.end - line.start;
  const double length = v.Abs();
  // t is not limited to 0..1, so the distance is to the endless line and the foot may lie beyond
  // the ends. The two end points must differ.
  const double t = ((point - line.start) * v) / (length * length);
  const ZqPoint2<double> foot = line.start + v * t;
  return (point - foot).Abs();
}

std::vector<ZqPoint2<double>> FindPointsOutsideCircleEdge(std::span<const ZqPoint2<double>> points,
                                                          const Circle& circle, double tolerance) {
  std::vector<ZqPoint2<double>> outside;
  for (const ZqPoint2<double>& point : points) {
    // The distance to the edge counts on both sides: with radius 10 and tolerance 1, points 8 and
    // 12 from the centre are returned and one at 9.5 is not.
    if (std::fabs((circle.centre - point).Abs() - circle.radius) > tolerance) {
      outside.push_back(point);
    }
  }
  return outside;
}

ZqAngle<double> AngleBetween(const ZqPoint3<double>& u, const ZqPoint3<double>& v) {
  return ZqAngle<double>::Rad(std::acos((u.x * v.x + u.y * v.y + u.z * v.z) / (u.Abs() * v.Abs())));
}

// The result holds the angles in radians in the order about Y, about X, about Z, for a matrix
// composed as Y times X times Z.
ZqPoint3<double> EulerAnglesFromRotYXZ(const ZqMatrix3x3<double>& r) {
  // 2^-48: below it the rotation about X is taken as a quarter turn (gimbal lock).
  constexpr double kGimbalLimit = 3.552713678800501e-15;
  const double c = std::sqrt(r.At(0, 2) * r.At(0, 2) + r.At(2, 2) * r.At(2, 2));
  if (c > kGimbalLimit) {
    return {std::atan2(r.At(0, 2), r.At(2, 2)), std::atan2(-r.At(1, 2), c), std::atan2(r.At(1, 0), r.At(1, 1))};
  }
  // In gimbal lock the Y and Z turns share one axis and only their combination is known, so Y is
  // set to 0 and Z takes it all.
  return {0.0, std::atan2(-r.At(1, 2), c), std::atan2(-r.At(0, 1), r.At(0, 0))};
}

}  // namespace ZqGeometry
