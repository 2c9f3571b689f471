#pragma once

#include <zqf/geometry/ZqPoint2.h>
#include <zqf/geometry/ZqSize2.h>

class ZqKeyValueList;

// An axis-aligned rectangle: origin (the corner with the smallest coordinates) then size.
// Minimum x is origin.x, maximum x origin.x + width; likewise for y. Sizes are kept as given,
// so a negative width makes the maximum lie below the minimum. Compiled for float, double and
// int; the int member computes centres in single precision and truncates toward zero.
template <typename T>
class ZqRectangle2 {
 public:
  ZqPoint2<T> origin;
  ZqSize2<T> size;

  ZqRectangle2() = default;
  ZqRectangle2(const ZqPoint2<T>& originValue, const ZqSize2<T>& sizeValue) : origin(originValue), size(sizeValue) {}
  ZqRectangle2(T x, T y, T width, T height) : origin(x, y), size(width, height) {}
  // Reads {"origin": {"x", "y"}, "size": {"width", "height"}}; throws as the point and size
  // readers do (std::runtime_error also when "origin" or "size" is not a key-value list).
  explicit ZqRectangle2(const ZqKeyValueList& list);

  // The key-value form.
  ZqKeyValueList AsList() const;

  // The rectangle spanned by two corner points.
  static ZqRectangle2 CreateMinimumAreaRectangle(const ZqPoint2<T>& a, const ZqPoint2<T>& b);

  T GetMinX() const { return origin.x; }
  T GetMaxX() const { return T(origin.x + size.width); }
  T GetMinY() const { return origin.y; }
  T GetMaxY() const { return T(origin.y + size.height); }
  T GetCenterX() const;
  T GetCenterY() const;
  ZqPoint2<T> GetCenter() const { return {GetCenterX(), GetCenterY()}; }

  // Move the rectangle, keeping its size.
  void SetMinX(T value) { origin.x = value; }
  void SetMinY(T value) { origin.y = value; }
  void SetMaxX(T value) { origin.x = T(value - size.width); }
  void SetMaxY(T value) { origin.y = T(value - size.height); }
  void SetCenterX(T value);
  void SetCenterY(T value);
  void SetCenter(const ZqPoint2<T>& centre) {
    SetCenterX(centre.x);
    SetCenterY(centre.y);
  }
  // A copy moved by the offset.
  ZqRectangle2 ShiftCenter(ZqPoint2<T> offset) const { return {origin + offset, size}; }

  // All four edges count as inside.
  bool PointInside(const ZqPoint2<T>& p) const { return PointInside(p.x, p.y); }
  bool PointInside(T x, T y) const { return GetMinX() <= x && x <= GetMaxX() && GetMinY() <= y && y <= GetMaxY(); }
  // The closed extents overlap on both axes (touching rectangles intersect).
  bool Intersects(ZqRectangle2 other) const {
    return GetMinX() <= other.GetMaxX() && other.GetMinX() <= GetMaxX() && GetMinY() <= other.GetMaxY() &&
           other.GetMinY() <= GetMaxY();
  }

  // Grown (Outset) or shrunk (Inset) by dx on the left and right and dy at both ends of y.
  ZqRectangle2 Outset(T dx, T dy) const {
    return {T(origin.x - dx), T(origin.y - dy), T(size.width + 2 * dx), T(size.height + 2 * dy)};
  }
  ZqRectangle2 Inset(T dx, T dy) const {
    return {T(origin.x + dx), T(origin.y + dy), T(size.width - 2 * dx), T(size.height - 2 * dy)};
  }
  // The smallest rectangle holding both.
  ZqRectangle2 GrowToEnclose(const ZqRectangle2& other) const;

  ZqRectangle2& operator*=(T s) {
    origin *= s;
    size *= s;
    return *this;
  }

  bool operator==(const ZqRectangle2& o) const { return origin == o.origin && size == o.size; }
};

extern template class ZqRectangle2<float>;
extern template class ZqRectangle2<double>;
extern template class ZqRectangle2<int>;
