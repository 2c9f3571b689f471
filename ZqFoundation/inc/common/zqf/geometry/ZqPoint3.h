#pragma once

#include <zqf/geometry/ZqAngle.h>
#include <zqf/geometry/ZqAzimuthElevation.h>
#include <zqf/geometry/ZqPoint2.h>

#include <string>
#include <type_traits>

// A 3-D point or vector: x then y then z, nothing else, so an array of points is plain
// coordinate data. Axes: x right, y up, z forward (away from the array or camera).
// Compiled for float, double and int; the int member truncates toward zero wherever a result
// is not whole.
template <typename T>
class ZqPoint3 {
 public:
  T x{};
  T y{};
  T z{};

  ZqPoint3() = default;
  ZqPoint3(T xValue, T yValue, T zValue) : x(xValue), y(yValue), z(zValue) {}

  // (p.x, p.y, 0).
  static ZqPoint3 FromZqPoint2(const ZqPoint2<T>& p) { return {p.x, p.y, T(0)}; }

  // The point at that direction and distance: azimuth 0 and elevation 0 give (0, 0, distance).
  static ZqPoint3 FromAzimuthElevationAndDistance(ZqAngle<T> azimuth, ZqAngle<T> elevation, T distance);
  static ZqPoint3 FromAzimuthElevationAndDistance(ZqAzimuthElevation<T> direction, T distance) {
    return FromAzimuthElevationAndDistance(direction.Azimuth(), direction.Elevation(), distance);
  }
  // The point in that direction whose depth is z (not finite at an azimuth of +-90 degrees).
  static ZqPoint3 FromAzimuthElevationAndZ(ZqAngle<T> azimuth, ZqAngle<T> elevation, T z);
  static ZqPoint3 FromAzimuthElevationAndZ(ZqAzimuthElevation<T> direction, T z) {
    return FromAzimuthElevationAndZ(direction.Azimuth(), direction.Elevation(), z);
  }

  // "x,y,z", each coordinate written with the given number of significant digits.
  std::string ToString(int precision) const;

  ZqPoint3 operator+(const ZqPoint3& o) const { return {T(x + o.x), T(y + o.y), T(z + o.z)}; }
  ZqPoint3 operator-(const ZqPoint3& o) const { return {T(x - o.x), T(y - o.y), T(z - o.z)}; }
  // (x - p.x, y - p.y, z).
  ZqPoint3 operator-(const ZqPoint2<T>& p) const { return {T(x - p.x), T(y - p.y), z}; }
  // Dot product.
  T operator*(const ZqPoint3& o) const { return x * o.x + y * o.y + z * o.z; }
  // Cross product.
  ZqPoint3 operator^(const ZqPoint3& o) const {
    return {T(y * o.z - z * o.y), T(z * o.x - x * o.z), T(x * o.y - y * o.x)};
  }
  ZqPoint3 operator*(T s) const { return {T(x * s), T(y * s), T(z * s)}; }
  // Floating members multiply by 1/s; int divides, truncating toward zero.
  ZqPoint3 operator/(T s) const {
    if constexpr (std::is_integral_v<T>) {
      return {T(x / s), T(y / s), T(z / s)};
    } else {
      const T inverse = T(1) / s;
      return {T(x * inverse), T(y * inverse), T(z * inverse)};
    }
  }
  ZqPoint3& operator+=(const ZqPoint3& o) { return *this = *this + o; }
  ZqPoint3& operator-=(const ZqPoint3& o) { return *this = *this - o; }
  // x and y in place, z unchanged.
  ZqPoint3& operator+=(const ZqPoint2<T>& p) {
    x = T(x + p.x);
    y = T(y + p.y);
    return *this;
  }
  ZqPoint3& operator-=(const ZqPoint2<T>& p) {
    x = T(x - p.x);
    y = T(y - p.y);
    return *this;
  }
  ZqPoint3& operator*=(const T& s) { return *this = *this * s; }

  // this + (other - this) * 0.5; int halves the difference with integer division.
  ZqPoint3 MidPoint(const ZqPoint3& other) const {
    if constexpr (std::is_integral_v<T>) {
      return *this + (other - *this) / T(2);
    } else {
      return *this + (other - *this) * T(0.5);
    }
  }

  // Length; for int the squares are summed in int and the root truncated.
  T Abs() const;
  // This divided by its length (not guarded for the zero vector).
  ZqPoint3 Normalize() const { return *this / Abs(); }
  T DistanceTo(const ZqPoint3& other) const { return (*this - other).Abs(); }
  ZqPoint2<T> GetXY() const { return {x, y}; }

  // The angle between the two vectors, 0 to pi; accurate for nearly parallel vectors too.
  ZqAngle<T> Angle(ZqPoint3 other) const;
  // The length of other's projection on this direction.
  T ScalarProject(ZqPoint3 other) const;
  // Other's projection on this direction.
  ZqPoint3 Project(ZqPoint3 other) const;
  // atan2(x, z).
  ZqAngle<T> Azimuth() const;
  // atan2(y, sqrt(z^2 + x^2)).
  ZqAngle<T> Elevation() const;
  ZqAzimuthElevation<T> AzimuthElevation() const { return {Azimuth(), Elevation()}; }
  // Each coordinate times scale, rounded to the nearest integer with halves away from zero.
  ZqPoint3<int> ConvertToFixedPoint(T scale) const;

  bool operator==(const ZqPoint3& o) const { return x == o.x && y == o.y && z == o.z; }
  bool operator!=(const ZqPoint3& o) const { return !(*this == o); }

  // 0, 1, 2 give x, y, z; any other index throws std::runtime_error "Index out of range".
  T& operator[](long index);
  const T& operator[](long index) const;

  operator ZqPoint3<double>() const requires(!std::is_same_v<T, double>) { return {double(x), double(y), double(z)}; }
};

extern template class ZqPoint3<float>;
extern template class ZqPoint3<double>;
extern template class ZqPoint3<int>;

static_assert(sizeof(ZqPoint3<float>) == 12 && sizeof(ZqPoint3<double>) == 24);
static_assert(std::is_trivially_copyable_v<ZqPoint3<double>>);
