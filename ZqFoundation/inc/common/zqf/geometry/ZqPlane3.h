#pragma once

#include <zqf/geometry/ZqLine3.h>
#include <zqf/geometry/ZqPoint3.h>

// A plane in space: a point on it and a normal (not necessarily of unit length). A default
// plane is the x-y plane through the origin. Compiled for float and double.
template <typename T>
class ZqPlane3 {
 public:
  ZqPoint3<T> point;
  ZqPoint3<T> normal{0, 0, 1};

  ZqPlane3() = default;
  ZqPlane3(ZqPoint3<T> pointValue, ZqPoint3<T> normalValue) : point(pointValue), normal(normalValue) {}

  // The angle between the normals in degrees, 0 to 180.
  T AngleInDeg(ZqPlane3 other) const;
  // The direction of the line where the two planes meet (not normalised).
  ZqPoint3<T> IntersectionLineVector(ZqPlane3 other) const { return normal ^ other.normal; }
  // Where the infinite line through the line's two points meets the plane (not finite for a
  // line parallel to the plane).
  ZqPoint3<T> IntersectionPoint(const ZqLine3<T>& line) const;
  ZqPlane3 GetTranslatedPlane(const ZqPoint3<T>& offset) const { return {point + offset, normal}; }
};

extern template class ZqPlane3<float>;
extern template class ZqPlane3<double>;
