#pragma once

#include <zqf/geometry/ZqAngle.h>

#include <string>
#include <type_traits>

class ZqKeyValueList;
class ZqValueList;

template <typename T>
class ZqPoint3;

// A 2-D point or vector: x then y, nothing else, so an array of points is plain coordinate
// data. Compiled for float, double and int; the int member truncates toward zero wherever a
// result is not whole.
template <typename T>
class ZqPoint2 {
 public:
  T x{};
  T y{};

  ZqPoint2() = default;
  ZqPoint2(T xValue, T yValue) : x(xValue), y(yValue) {}
  // The x and y of a 3-D point.
  explicit ZqPoint2(const ZqPoint3<T>& point);
  // Reads the text form "x,y" as FromString does.
  explicit ZqPoint2(std::string text);
  // Reads the key-value form as FromList does.
  explicit ZqPoint2(const ZqKeyValueList& list);
  // Elements 0 and 1, each a number or a text that is wholly a number. Throws
  // std::out_of_range for a shorter list, std::runtime_error for any other element.
  explicit ZqPoint2(const ZqValueList& list);

  // Sets x and y from "x,y" (a text without comma sets both from the whole text); a piece
  // that does not begin with a number reads as 0. Never throws.
  void FromString(std::string text);
  // "x,y", each coordinate written with the given number of significant digits.
  std::string ToString(int precision) const;

  // Sets x and y from the numbers under "x" and "y" (converted to T; int truncates). Throws
  // std::invalid_argument for a missing key, std::runtime_error for a value that is not a
  // number (or a number int cannot hold).
  void FromList(const ZqKeyValueList& list);
  // The key-value form {"x": x, "y": y}.
  ZqKeyValueList AsList() const;

  // Dot product.
  T operator*(const ZqPoint2& other) const { return x * other.x + y * other.y; }
  // Two-dimensional cross product x * other.y - y * other.x.
  T operator^(const ZqPoint2& other) const { return x * other.y - y * other.x; }

  ZqPoint2 operator+(const ZqPoint2& other) const { return {T(x + other.x), T(y + other.y)}; }
  ZqPoint2 operator-(const ZqPoint2& other) const { return {T(x - other.x), T(y - other.y)}; }
  ZqPoint2 operator*(T s) const { return {T(x * s), T(y * s)}; }
  // Floating members multiply by 1/s; int divides, truncating toward zero.
  ZqPoint2 operator/(T s) const {
    if constexpr (std::is_integral_v<T>) {
      return {T(x / s), T(y / s)};
    } else {
      const T inverse = T(1) / s;
      return {T(x * inverse), T(y * inverse)};
    }
  }
  ZqPoint2& operator+=(const ZqPoint2& other) { return *this = *this + other; }
  ZqPoint2& operator-=(const ZqPoint2& other) { return *this = *this - other; }
  ZqPoint2& operator*=(T s) { return *this = *this * s; }
  ZqPoint2& operator/=(T s) { return *this = *this / s; }

  // this + (other - this) * 0.5; int halves the difference with integer division.
  ZqPoint2 MidPoint(const ZqPoint2& other) const {
    if constexpr (std::is_integral_v<T>) {
      return *this + (other - *this) / T(2);
    } else {
      return *this + (other - *this) * T(0.5);
    }
  }

  // Length; for int the squares are summed in int and the root truncated.
  T Abs() const;
  // This divided by its length (not guarded for the zero vector).
  ZqPoint2 Normalize() const { return *this / Abs(); }
  T DistanceTo(const ZqPoint2& other) const { return (*this - other).Abs(); }
  // Turned counter-clockwise by the angle: (x cos a - y sin a, x sin a + y cos a).
  ZqPoint2 Rotate(ZqAngle<T> angle) const;
  ZqPoint2 Rotate90ClockWise() const { return {T(-y), x}; }
  ZqPoint2 Rotate90CounterClockWise() const { return {y, T(-x)}; }
  // this * (1 - t) + other * t.
  ZqPoint2 Interpolate(const ZqPoint2& other, T t) const { return *this * T(1 - t) + other * t; }

  bool operator==(const ZqPoint2& other) const { return x == other.x && y == other.y; }
  bool operator!=(const ZqPoint2& other) const { return !(*this == other); }

  // 0 gives x, 1 gives y; any other index throws std::runtime_error "Index out of range".
  T& operator[](long index);
  const T& operator[](long index) const;

  operator ZqPoint2<double>() const requires(!std::is_same_v<T, double>) { return {double(x), double(y)}; }
};

extern template class ZqPoint2<float>;
extern template class ZqPoint2<double>;
extern template class ZqPoint2<int>;

static_assert(sizeof(ZqPoint2<float>) == 8 && sizeof(ZqPoint2<double>) == 16);
static_assert(std::is_trivially_copyable_v<ZqPoint2<float>>);
