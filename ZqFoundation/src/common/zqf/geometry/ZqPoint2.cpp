/*
 * Reads 2D points from lists and text, writes them back, and provides length, rotation and indexed
 * access for float, double and int. Numbers from lists pass through ZqNumberFromValue, so an int
 * point drops fractions and refuses values out of range, while text goes through the shared
 * leading-number reader.
 */
#include <zqf/geometry/ZqPoint2.h>
#include <zqf/geometry/ZqPoint3.h>

#include <cmath>
#include <sstream>
#include <stdexcept>

#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValueList.h>

#include "ZqNumberFromValue.h"
#include "ZqPointText.h"

template <typename T>
ZqPoint2<T>::ZqPoint2(const ZqPoint3<T>& point) : x(point.x), y(point.y) {}

template <typename T>
ZqPoint2<T>::ZqPoint2(std::string text) {
  FromString(std::move(text));
}

template <typename T>
ZqPoint2<T>::ZqPoint2(const ZqKeyValueList& list) {
  FromList(list);
}

template <typename T>
ZqPoint2<T>::ZqPoint2(const ZqValueList& list)
    : x(ZqNumberFromValue<T>(list[0].ConvertToDouble())), y(ZqNumberFromValue<T>(list[1].ConvertToDouble())) {}

template <typename T>
void ZqPoint2<T>::FromList(const ZqKeyValueList& list) {
  // Both numbers are read before either member is assigned, so if one of them throws, the point
  // keeps its old value.
  const T xValue = ZqNumberFromValue<T>(list.Get("x").GetDouble());
  y = ZqNumberFromValue<T>(list.Get("y").GetDouble());
  x = xValue;
}

template <typename T>
ZqKeyValueList ZqPoint2<T>::AsList() const {
  return ZqKeyValueList{{"x", x}, {"y", y}};
}

template <typename T>
void ZqPoint2<T>::FromString(std::string text) {
  const auto comma = text.find(',');
  if (comma == std::string::npos) {
    // A single number fills both coordinates: "5" gives (5,5).
    x = y = ZqReadLeadingNumber<T>(text);
    return;
  }
  x = ZqReadLeadingNumber<T>(text.substr(0, comma));
  // The split is at the first comma, and everything after it goes to the number reader.
  y = ZqReadLeadingNumber<T>(text.substr(comma + 1));
}

template <typename T>
std::string ZqPoint2<T>::ToString(int precision) const {
  std::ostringstream out;
  // The precision counts significant digits, not decimals: 1234.5 with precision 3 prints as
  // 1.23e+03. Integers are not affected.
  out.precision(precision);
  out << x << ',' << y;
  return out.str();
}

template <typename T>
T ZqPoint2<T>::Abs() const {
  if constexpr (std::is_integral_v<T>) {
    // The root is truncated, so the int point (1,1) has length 1.
    return T(std::sqrt(double(x * x + y * y)));
  } else {
    return std::sqrt(x * x + y * y);
  }
}

template <typename T>
ZqPoint2<T> ZqPoint2<T>::Rotate(ZqAngle<T> angle) const {
  // A positive angle turns +x towards +y. Sine and cosine are taken in double for every element
  // type, so an int point is not rotated with factors already cut to whole numbers.
  const double c = std::cos(double(angle.Rad()));
  const double s = std::sin(double(angle.Rad()));
  // Each product is brought to T on its own, then the two are summed in T.
  return {T(T(x * c) - T(y * s)), T(T(x * s) + T(y * c))};
}

template <typename T>
T& ZqPoint2<T>::operator[](long index) {
  if (index == 0) return x;
  if (index == 1) return y;
  throw std::runtime_error("Index out of range");
}

template <typename T>
const T& ZqPoint2<T>::operator[](long index) const {
  // Shares the index check with the other overload; the cast is only used to obtain a reference,
  // which goes back out as const.
  return const_cast<ZqPoint2*>(this)->operator[](index);
}

template class ZqPoint2<float>;
template class ZqPoint2<double>;
template class ZqPoint2<int>;
