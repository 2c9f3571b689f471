/*
 * Implements 3D points with a vertical y axis: azimuth is 0 along +z and grows towards +x, and
 * elevation rises from the xz plane. The factory functions build a point from such angles, and
 * Azimuth and Elevation read them back. Integer points take separate branches that calculate in
 * double and truncate, which keeps the results of the floating-point branches in their own
 * precision.
 */
#include <zqf/geometry/ZqPoint3.h>

#include <cmath>
#include <sstream>
#include <stdexcept>

template <typename T>
std::string ZqPoint3<T>::ToString(int precision) const {
  std::ostringstream out;
  out.precision(precision);
  out << x << ',' << y << ',' << z;
  return out.str();
}

template <typename T>
T ZqPoint3<T>::Abs() const {
  if constexpr (std::is_integral_v<T>) {
    return T(std::sqrt(double(x * x + y * y + z * z)));
  } else {
    return std::sqrt(x * x + y * y + z * z);
  }
}

namespace {

// Trigonometry in the element type's precision: float in single precision, double in double,
// int evaluated in double and truncated toward zero.
template <typename T>
T Cos(ZqAngle<T> a) {
  return ZqAngle<T>::cos(a);
}
template <typename T>
T Sin(ZqAngle<T> a) {
  return ZqAngle<T>::sin(a);
}
template <typename T>
T Tan(ZqAngle<T> a) {
  return ZqAngle<T>::tan(a);
}

template <typename T>
T SquareRoot(T value) {
  if constexpr (std::is_integral_v<T>) {
    return T(std::sqrt(double(value)));
  } else {
    return std::sqrt(value);
  }
}

}  // namespace

// The distance is measured along the line of sight. Its horizontal part, distance times the cosine
// of the elevation, is split by the azimuth into x and z, and the tangent of the elevation lifts
// it to y. Azimuth 0, elevation 0 and distance 10 give (0,0,10).
template <typename T>
ZqPoint3<T> ZqPoint3<T>::FromAzimuthElevationAndDistance(ZqAngle<T> azimuth, ZqAngle<T> elevation, T distance) {
  if constexpr (std::is_integral_v<T>) {
    const T horizontal = T(distance * Cos(elevation));
    const double a = double(azimuth.Rad());
    return {T(horizontal * std::sin(a)), T(horizontal * std::tan(double(elevation.Rad()))),
            T(horizontal * std::cos(a))};
  } else {
    const T horizontal = distance * Cos(elevation);
    const T zValue = horizontal * Cos(azimuth);
    const T xValue = horizontal * Sin(azimuth);
    const T yValue = horizontal * Tan(elevation);
    return {xValue, yValue, zValue};
  }
}

// Here the depth z is fixed instead of the distance: the horizontal length follows as z /
// cos(azimuth). For azimuth 45 degrees, elevation 0 and z = 10 the point is (10,0,10), up to
// rounding. The azimuth must stay away from 90 degrees, where no point has the given depth.
template <typename T>
ZqPoint3<T> ZqPoint3<T>::FromAzimuthElevationAndZ(ZqAngle<T> azimuth, ZqAngle<T> elevation, T z) {
  if constexpr (std::is_integral_v<T>) {
    const double a = double(azimuth.Rad());
    const T horizontal = T(z / std::cos(a));
    return {T(z * std::tan(a)), T(std::tan(double(elevation.Rad())) * horizontal), z};
  } else {
    const T horizontal = z / Cos(azimuth);
    return {z * Tan(azimuth), horizontal * Tan(elevation), z};
  }
}

template <typename T>
ZqAngle<T> ZqPoint3<T>::Angle(ZqPoint3 other) const {
  const T thisLength = Abs();
  const T otherLength = other.Abs();
  // Each vector is scaled by the other's length, which makes them equally long without a division.
  // The ratio of their difference to their sum is then the tangent of half the angle. This stays
  // accurate near 0 and 180 degrees, where an arc cosine loses digits. (1,0,0) and (0,2,0) become
  // (2,0,0) and (0,2,0): equal lengths, 45 degrees, doubled to 90.
  const ZqPoint3 a = *this * otherLength;
  const ZqPoint3 b = other * thisLength;
  return ZqAngle<T>::atan2((a - b).Abs(), (a + b).Abs()) * T(2);
}

template <typename T>
T ZqPoint3<T>::ScalarProject(ZqPoint3 other) const {
  // The signed length of the other vector along this one: (2,0,0) with (3,4,0) gives 6 / 2 = 3.
  // This vector must not be zero.
  return T((*this * other) / Abs());
}

template <typename T>
ZqPoint3<T> ZqPoint3<T>::Project(ZqPoint3 other) const {
  // This vector is the axis and the argument is the one projected; swapping them gives another
  // result.
  return *this * T((*this * other) / (*this * *this));
}

template <typename T>
ZqAngle<T> ZqPoint3<T>::Azimuth() const {
  return ZqAngle<T>::atan2(x, z);
}

template <typename T>
ZqAngle<T> ZqPoint3<T>::Elevation() const {
  // The elevation is taken against the length in the xz plane, so it lies between -90 and 90
  // degrees.
  return ZqAngle<T>::atan2(y, SquareRoot(T(z * z + x * x)));
}

template <typename T>
ZqPoint3<int> ZqPoint3<T>::ConvertToFixedPoint(T scale) const {
  if constexpr (std::is_integral_v<T>) {
    return {x * scale, y * scale, z * scale};
  } else {
    // Halves round away from zero: 0.25 at scale 10 gives 2.5 and becomes 3. The scaled value must
    // fit an int.
    return {int(std::round(x * scale)), int(std::round(y * scale)), int(std::round(z * scale))};
  }
}

template <typename T>
T& ZqPoint3<T>::operator[](long index) {
  switch (index) {
    case 0:
      return x;
    case 1:
      return y;
    case 2:
      return z;
    default:
      throw std::runtime_error("Index out of range");
  }
}

template <typename T>
const T& ZqPoint3<T>::operator[](long index) const {
  // Reuses the checked switch above, so both overloads throw for the same indices.
  return const_cast<ZqPoint3*>(this)->operator[](index);
}

template class ZqPoint3<float>;
template class ZqPoint3<double>;
template class ZqPoint3<int>;
