/*
 * Implements a rectangle kept as an origin corner plus a size, for float, double and int. Centres
 * are worked out from those two on request, so moving a centre rewrites the origin and leaves the
 * size alone. The list constructor reads the same two nested lists, origin and size, that AsList
 * writes.
 */
#include <zqf/geometry/ZqRectangle2.h>
#include <zqf/value/ZqKeyValueList.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// origin + extent * 0.5; the int member works in single precision and truncates toward zero.
template <typename T>
T CentreOf(T origin, T extent) {
  if constexpr (std::is_integral_v<T>) {
    return T(float(origin) + float(extent) * 0.5f);
  } else {
    return origin + extent * T(0.5);
  }
}

// Inverse of CentreOf, exact for int only when no half is cut off: origin 1 with extent 5 has
// centre 3 (from 3.5), and centre 3 with extent 5 leads back to origin 0 (from 0.5).
template <typename T>
T OriginFor(T centre, T extent) {
  if constexpr (std::is_integral_v<T>) {
    return T(float(centre) - float(extent) * 0.5f);
  } else {
    return centre - extent * T(0.5);
  }
}

}  // namespace

template <typename T>
ZqRectangle2<T>::ZqRectangle2(const ZqKeyValueList& list)
    : origin(list.Get("origin").GetKeyValueList()), size(list.Get("size").GetKeyValueList()) {}

template <typename T>
ZqKeyValueList ZqRectangle2<T>::AsList() const {
  return ZqKeyValueList{{"origin", origin.AsList()}, {"size", size.AsList()}};
}

template <typename T>
ZqRectangle2<T> ZqRectangle2<T>::CreateMinimumAreaRectangle(const ZqPoint2<T>& a, const ZqPoint2<T>& b) {
  // The two corners may come in either order: (5, 1) and (2, 7) give origin (2, 1) and size 3 by
  // 6.
  return {std::min(a.x, b.x), std::min(a.y, b.y), T(std::abs(a.x - b.x)), T(std::abs(a.y - b.y))};
}

template <typename T>
T ZqRectangle2<T>::GetCenterX() const {
  return CentreOf(origin.x, size.width);
}

template <typename T>
T ZqRectangle2<T>::GetCenterY() const {
  return CentreOf(origin.y, size.height);
}

template <typename T>
void ZqRectangle2<T>::SetCenterX(T value) {
  origin.x = OriginFor(value, size.width);
}

template <typename T>
void ZqRectangle2<T>::SetCenterY(T value) {
  origin.y = OriginFor(value, size.height);
}

template <typename T>
ZqRectangle2<T> ZqRectangle2<T>::GrowToEnclose(const ZqRectangle2& other) const {
  // A rectangle of zero size is not skipped; its origin still pulls the result towards it.
  const T minX = std::min(origin.x, other.origin.x);
  const T minY = std::min(origin.y, other.origin.y);
  const T maxX = std::max(GetMaxX(), other.GetMaxX());
  const T maxY = std::max(GetMaxY(), other.GetMaxY());
  return {minX, minY, T(maxX - minX), T(maxY - minY)};
}

template class ZqRectangle2<float>;
template class ZqRectangle2<double>;
template class ZqRectangle2<int>;
