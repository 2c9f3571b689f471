#pragma once

#include <zqf/geometry/ZqPoint3.h>

#include <vector>

// A line in space through two points (start, then end). Compiled for float and double.
template <typename T>
class ZqLine3 {
 public:
  ZqPoint3<T> start;
  ZqPoint3<T> end;

  ZqLine3(const ZqPoint3<T>& a, const ZqPoint3<T>& b) : start(a), end(b) {}
  // From the origin through b.
  explicit ZqLine3(const ZqPoint3<T>& b) : end(b) {}

  // count points evenly spaced from start to end, both included; 0 gives none, and one point
  // or a line whose points coincide give points at the start. A negative count throws
  // std::length_error.
  std::vector<ZqPoint3<T>> SubdivideIntoPoints(int count) const;
};

extern template class ZqLine3<float>;
extern template class ZqLine3<double>;
