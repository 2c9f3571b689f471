#pragma once

#include <memory>
#include <type_traits>
#include <vector>

// An angle, held in radians whatever unit it was built from. Compiled for float, double and
// int; conversions multiply in double precision and are rounded to float or truncated toward
// zero for int (ZqAngle<int> counts whole radians). Trivially copyable, passed by value.
template <typename T>
class ZqAngle {
 public:
  enum AngleType { Degrees = 0, Radians = 1 };

  ZqAngle() = default;
  ZqAngle(T value, AngleType type) : mRadians(type == Degrees ? Deg2Rad(value) : value) {}

  static ZqAngle Rad(T radians) { return ZqAngle(radians, Radians); }
  static ZqAngle Deg(T degrees) { return ZqAngle(degrees, Degrees); }
  static std::shared_ptr<ZqAngle> RadPtr(T radians) { return std::make_shared<ZqAngle>(radians, Radians); }
  static std::shared_ptr<ZqAngle> DegPtr(T degrees) { return std::make_shared<ZqAngle>(degrees, Degrees); }

  T Rad() const { return mRadians; }
  T Deg() const { return Rad2Deg(mRadians); }

  static T Deg2Rad(T degrees) { return T(double(degrees) * 0.017453292519943295); }
  static T Rad2Deg(T radians) { return T(double(radians) * 57.29577951308232); }

  static ZqAngle Zero() { return ZqAngle(); }
  // pi rounded to the element type (3 for int), and half of it (1 for int).
  static ZqAngle Pi();
  static ZqAngle Pi_2();

  operator ZqAngle<double>() const requires(!std::is_same_v<T, double>) {
    return ZqAngle<double>::Rad(double(mRadians));
  }

  ZqAngle& operator+=(ZqAngle other) {
    mRadians = T(mRadians + other.mRadians);
    return *this;
  }
  ZqAngle& operator-=(ZqAngle other) {
    mRadians = T(mRadians - other.mRadians);
    return *this;
  }
  ZqAngle& operator*=(T factor) {
    mRadians = T(mRadians * factor);
    return *this;
  }
  ZqAngle& operator/=(T divisor) {
    mRadians = T(mRadians / divisor);
    return *this;
  }
  ZqAngle operator-() const { return Rad(T(-mRadians)); }
  static ZqAngle abs(ZqAngle angle) { return Rad(angle.mRadians < 0 ? T(-angle.mRadians) : angle.mRadians); }

  friend ZqAngle operator+(ZqAngle a, ZqAngle b) { return a += b; }
  friend ZqAngle operator-(ZqAngle a, ZqAngle b) { return a -= b; }
  friend ZqAngle operator*(ZqAngle a, T factor) { return a *= factor; }
  friend ZqAngle operator*(T factor, ZqAngle a) { return a *= factor; }
  // For int the division truncates toward zero.
  friend ZqAngle operator/(ZqAngle a, T divisor) { return a /= divisor; }
  // The plain ratio of two angles.
  friend T operator/(ZqAngle a, ZqAngle b) requires std::is_floating_point_v<T> { return a.mRadians / b.mRadians; }

  // For the floating members a value that is not a number makes <, <= and == hold and > and
  // >= fail.
  bool operator>(ZqAngle o) const { return mRadians > o.mRadians; }
  bool operator>=(ZqAngle o) const { return mRadians >= o.mRadians; }
  bool operator<(ZqAngle o) const { return !(mRadians >= o.mRadians); }
  bool operator<=(ZqAngle o) const { return !(mRadians > o.mRadians); }
  bool operator==(ZqAngle o) const { return !(mRadians < o.mRadians || mRadians > o.mRadians); }
  // b when it is strictly beyond a, otherwise a (so a on a tie or with a value that is not a
  // number).
  static ZqAngle Max(ZqAngle a, ZqAngle b) { return b.mRadians > a.mRadians ? b : a; }
  static ZqAngle Min(ZqAngle a, ZqAngle b) { return b.mRadians < a.mRadians ? b : a; }

  static T cos(ZqAngle angle);
  static T sin(ZqAngle angle);
  static T tan(ZqAngle angle);
  // Throw std::runtime_error when the value lies outside [-1, +1].
  static ZqAngle acos(const T& value);
  static ZqAngle asin(const T& value);
  static ZqAngle atan(const T& value);
  static ZqAngle atan2(const T& y, const T& x);

  // The angle brought into [centre - pi, centre + pi).
  static ZqAngle Normalize(ZqAngle angle, ZqAngle centre);
  // The unsigned angle between two directions, in [0, pi].
  static ZqAngle AngularDistance(ZqAngle a, ZqAngle b);

  // count angles from start to stop, both included; count 1 gives the midpoint.
  static std::vector<ZqAngle> Linspace(ZqAngle start, ZqAngle stop, int count);
  // start, start + step, ... before stop, and stop itself when inclusive and hit exactly.
  static std::vector<ZqAngle> Range(ZqAngle start, ZqAngle stop, ZqAngle step, bool inclusive);

 private:
  T mRadians{};
};

extern template class ZqAngle<float>;
extern template class ZqAngle<double>;
extern template class ZqAngle<int>;

inline ZqAngle<double> operator""_deg(long double degrees) { return ZqAngle<double>::Deg(double(degrees)); }
inline ZqAngle<double> operator""_rad(long double radians) { return ZqAngle<double>::Rad(double(radians)); }
inline ZqAngle<float> operator""_degf(long double degrees) { return ZqAngle<float>::Deg(float(degrees)); }
inline ZqAngle<float> operator""_radf(long double radians) { return ZqAngle<float>::Rad(float(radians)); }
inline ZqAngle<int> operator""_degi(unsigned long long degrees) { return ZqAngle<int>::Deg(int(degrees)); }
inline ZqAngle<int> operator""_radi(unsigned long long radians) { return ZqAngle<int>::Rad(int(radians)); }
