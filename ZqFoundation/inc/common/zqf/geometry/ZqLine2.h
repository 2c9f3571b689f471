#pragma once

#include <zqf/geometry/ZqPoint2.h>
#include <zqf/geometry/ZqRectangle2.h>

// A plane segment from start to end. Compiled for float and double.
template <typename T>
class ZqLine2 {
 public:
  ZqPoint2<T> start;
  ZqPoint2<T> end;

  ZqLine2(const ZqPoint2<T>& a, const ZqPoint2<T>& b) : start(a), end(b) {}
  // From the origin to b.
  explicit ZqLine2(const ZqPoint2<T>& b) : end(b) {}

  ZqRectangle2<T> BoundingBox() const { return ZqRectangle2<T>::CreateMinimumAreaRectangle(start, end); }
  // The two closed segments touch or cross. Ends lying within the element type's epsilon of
  // the other line (an absolute bound on the cross product) count as on it.
  bool Intersects(ZqLine2 other) const;
};

extern template class ZqLine2<float>;
extern template class ZqLine2<double>;
