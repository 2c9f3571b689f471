/*
 * Tests whether two segments meet, touching included, with a bounding box check followed by a
 * side-of-line test in each direction.
 */
#include <zqf/geometry/ZqLine2.h>

#include <cmath>
#include <limits>

template <typename T>
bool ZqLine2<T>::Intersects(ZqLine2 other) const {
  if (!BoundingBox().Intersects(other.BoundingBox())) {
    return false;
  }
  const T epsilon = std::numeric_limits<T>::epsilon();
  const ZqPoint2<T> d = end - start;
  // The signs tell on which side of this line the other's ends lie. For collinear segments all
  // these products are near zero, so only the box test above tells separate ones apart.
  const T b1 = d ^ (other.start - start);
  const T b2 = d ^ (other.end - start);
  const bool otherTouchesThisLine = std::abs(b1) < epsilon || std::abs(b2) < epsilon;
  if (!otherTouchesThisLine && (b1 < 0) == (b2 < 0)) {
    return false;
  }
  const ZqPoint2<T> e = other.end - other.start;
  const T a1 = e ^ (start - other.start);
  const T a2 = e ^ (end - other.start);
  if (std::abs(a1) < epsilon || std::abs(a2) < epsilon) {
    return true;
  }
  return (a1 < 0) != (a2 < 0);
}

template class ZqLine2<float>;
template class ZqLine2<double>;
