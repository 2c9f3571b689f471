/*
 * Measures the angle between two planes through their normals and finds where a line meets a
 * plane.
 */
#include <zqf/geometry/ZqPlane3.h>

#include <algorithm>
#include <cmath>
#include <numbers>

template <typename T>
T ZqPlane3<T>::AngleInDeg(ZqPlane3 other) const {
  // Rounding may carry the cosine of (anti)parallel normals just past 1.
  const T cosine = std::clamp<T>((normal * other.normal) / (other.normal.Abs() * normal.Abs()), -1, 1);
  return std::acos(cosine) * T(180) / std::numbers::pi_v<T>;
}

template <typename T>
ZqPoint3<T> ZqPlane3<T>::IntersectionPoint(const ZqLine3<T>& line) const {
  const ZqPoint3<T> direction = line.end - line.start;
  // t is the position along the line, 0 at its start and 1 at its end. It is not limited to that
  // range, so the hit may lie beyond either end.
  const T t = (normal * (point - line.start)) / (normal * direction);
  return line.start + direction * t;
}

template class ZqPlane3<float>;
template class ZqPlane3<double>;
