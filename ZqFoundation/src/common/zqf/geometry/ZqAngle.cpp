/*
 * Implements angle arithmetic in radians for float, double and int: trigonometry, wrapping into
 * one turn, distances and evenly spaced series. Evaluate picks the precision for the trigonometric
 * functions, and the integer branches work with truncated constants, so int results are coarse by
 * design. The inverse sine and cosine check their argument first and throw outside [-1, +1].
 */
#include <zqf/geometry/ZqAngle.h>

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>

#include "zqf/geometry/internal/ZqGeometryTypeName.h"

namespace {

constexpr double kInverseFullTurn = 0.15915494309189535;

template <typename T>
T FullTurn() {
  if constexpr (std::is_same_v<T, float>) {
    return 6.2831855f;
  } else if constexpr (std::is_same_v<T, double>) {
    return 2 * std::numbers::pi;
  } else {
    // Two pi cut down to a whole number, in line with the int values 3 and 1 that Pi and Pi_2
    // return.
    return 6;
  }
}

// Evaluates a function of the library in the element type's precision: single precision for
// float, double precision for double, double truncated toward zero for int.
template <typename T, typename F>
T Evaluate(F function, T value) {
  if constexpr (std::is_integral_v<T>) {
    // The cast drops the fraction: the cosine of 1 is about 0.54 and becomes 0.
    return T(function(double(value)));
  } else {
    return function(value);
  }
}

template <typename T>
void CheckUnitInterval(const T& value, const char* operation) {
  // A value that is not a number passes both comparisons, so it does not throw and the result is
  // not a number either.
  if (value < T(-1) || value > T(1)) {
    const std::string type = ZqGeometryTypeName<T>();
    throw std::runtime_error("static ZqAngle<T> ZqAngle<" + type + ">::" + operation + "(const T &) [T = " + type +
                             "]: value (" + std::to_string(value) + ") is outside the supported interval [-1, +1]");
  }
}

}  // namespace

template <typename T>
ZqAngle<T> ZqAngle<T>::Pi() {
  if constexpr (std::is_integral_v<T>) {
    return Rad(3);
  } else {
    return Rad(std::numbers::pi_v<T>);
  }
}

template <typename T>
ZqAngle<T> ZqAngle<T>::Pi_2() {
  if constexpr (std::is_integral_v<T>) {
    return Rad(1);
  } else {
    return Rad(std::numbers::pi_v<T> / 2);
  }
}

template <typename T>
T ZqAngle<T>::cos(ZqAngle angle) {
  return Evaluate<T>([](auto v) { return std::cos(v); }, angle.mRadians);
}

template <typename T>
T ZqAngle<T>::sin(ZqAngle angle) {
  return Evaluate<T>([](auto v) { return std::sin(v); }, angle.mRadians);
}

template <typename T>
T ZqAngle<T>::tan(ZqAngle angle) {
  return Evaluate<T>([](auto v) { return std::tan(v); }, angle.mRadians);
}

template <typename T>
ZqAngle<T> ZqAngle<T>::acos(const T& value) {
  CheckUnitInterval(value, "acos");
  return Rad(Evaluate<T>([](auto v) { return std::acos(v); }, value));
}

template <typename T>
ZqAngle<T> ZqAngle<T>::asin(const T& value) {
  CheckUnitInterval(value, "asin");
  return Rad(Evaluate<T>([](auto v) { return std::asin(v); }, value));
}

template <typename T>
ZqAngle<T> ZqAngle<T>::atan(const T& value) {
  return Rad(Evaluate<T>([](auto v) { return std::atan(v); }, value));
}

template <typename T>
ZqAngle<T> ZqAngle<T>::atan2(const T& y, const T& x) {
  if constexpr (std::is_integral_v<T>) {
    return Rad(T(std::atan2(double(y), double(x))));
  } else {
    return Rad(std::atan2(y, x));
  }
}

// Shifts the angle by whole turns into the range from centre - pi up to, but not including, centre
// + pi, apart from rounding.
template <typename T>
ZqAngle<T> ZqAngle<T>::Normalize(ZqAngle angle, ZqAngle centre) {
  const double a = double(angle.mRadians);
  // For 7 around 0, (7 + 3.14) / 6.28 is about 1.61, so one turn is taken off and 0.717 remains.
  // Rounding down matters for negative angles: -4 gives -0.14 and k = -1, so a turn is added and
  // the result is 2.283.
  const double k = std::floor((a + std::numbers::pi - double(centre.mRadians)) * kInverseFullTurn);
  const double turns = k * (2 * std::numbers::pi);
  if constexpr (std::is_same_v<T, float>) {
    return Rad(angle.mRadians - float(turns));
  } else if constexpr (std::is_same_v<T, double>) {
    return Rad(a - turns);
  } else {
    // The turns are truncated before subtracting, so 7 becomes 7 - 6 = 1.
    return Rad(angle.mRadians - T(turns));
  }
}

template <typename T>
ZqAngle<T> ZqAngle<T>::AngularDistance(ZqAngle a, ZqAngle b) {
  const T fullTurn = FullTurn<T>();
  T d = T(b.mRadians - a.mRadians);
  d = d < 0 ? T(-d) : d;
  if constexpr (std::is_integral_v<T>) {
    d = T(std::fmod(double(d), double(fullTurn)));
  } else {
    d = std::fmod(d, fullTurn);
  }
  return Rad(double(d) > std::numbers::pi ? T(fullTurn - d) : d);
}

template <typename T>
std::vector<ZqAngle<T>> ZqAngle<T>::Linspace(ZqAngle start, ZqAngle stop, int count) {
  std::vector<ZqAngle> result;
  // A negative count fails here with the vector's own length error.
  result.reserve(size_t(count));
  if (count == 0) {
    return result;
  }
  // A single value lies halfway between the ends; this case also avoids dividing by count - 1 = 0
  // below.
  if (count == 1) {
    if constexpr (std::is_integral_v<T>) {
      result.push_back(start + (stop - start) / T(2));
    } else {
      result.push_back(start + (stop - start) * T(0.5));
    }
    return result;
  }
  // Both ends belong to the series, so there is one step less than values: 0 to 1 with 5 values
  // gives steps of 0.25.
  const ZqAngle step = (stop - start) / T(count - 1);
  for (int i = 0; i < count; ++i) {
    // Multiplying the step by the index keeps rounding errors from adding up.
    result.push_back(start + step * T(i));
  }
  return result;
}

template <typename T>
std::vector<ZqAngle<T>> ZqAngle<T>::Range(ZqAngle start, ZqAngle stop, ZqAngle step, bool inclusive) {
  const T first = start.mRadians;
  const T last = stop.mRadians;
  const T increment = step.mRadians;
  std::vector<ZqAngle> result;
  const auto keepAscending = [&](T v) { return v < last || (inclusive && v == last); };
  const auto keepDescending = [&](T v) { return v > last || (inclusive && v == last); };

  if constexpr (std::is_integral_v<T>) {
    // Equal ends give one value even when the range is not inclusive.
    if (last == first) {
      return {stop};
    }
    if (increment == 0) {
      return {start};
    }
    const int distance = std::abs(last - first);
    const bool ascending = last >= first && increment >= 0;
    const bool descending = last <= first && increment <= 0;
    // A step that leads away from the end gives an empty result.
    if (!ascending && !descending) {
      return result;
    }
    // From 0 to 10 in steps of 5 the division gives 2, so the values are 0 and 5; inclusive adds
    // one more for 10.
    const int count = (inclusive ? 1 : 0) + distance / std::abs(increment);
    T v = first;
    for (int i = 0; i < count; ++i, v += increment) {
      if (ascending ? keepAscending(v) : keepDescending(v)) {
        result.push_back(Rad(v));
      }
    }
  } else {
    const T difference = last - first;
    // A difference or step that is not a number counts as zero here.
    const bool nonZero = (difference < 0 || difference > 0) && (increment < 0 || increment > 0);
    if (!nonZero) {
      return {start};
    }
    const int count = (inclusive ? 1 : 0) + int(std::abs(difference / increment));
    const bool ascending = last >= first && increment >= 0;
    const bool descending = last <= first && increment <= 0;
    if (!ascending && !descending) {
      return result;
    }
    for (int i = 0; i < count; ++i) {
      const T v = T(i) * increment + first;
      // Rounding can carry the last value past the end or just short of it, so each value is
      // compared with the end before it is kept.
      if (ascending ? keepAscending(v) : keepDescending(v)) {
        result.push_back(Rad(v));
      }
    }
  }
  return result;
}

template class ZqAngle<float>;
template class ZqAngle<double>;
template class ZqAngle<int>;
