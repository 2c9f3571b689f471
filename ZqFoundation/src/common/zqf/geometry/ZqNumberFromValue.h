#pragma once

#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>

// A number read from a key-value form brought to the element type: rounded for float,
// truncated toward zero for the integer types. A number an integer type cannot hold (not a
// number, or beyond its range) is refused with std::runtime_error rather than converted
// with undefined results.
template <typename T>
T ZqNumberFromValue(double value) {
  if constexpr (std::is_integral_v<T>) {
    const double truncated = std::trunc(value);
    // The limits as doubles: the lowest is exact, one past the highest is a power of two.
    const double lowest = double(std::numeric_limits<T>::lowest());
    const double pastHighest = (double(std::numeric_limits<T>::max() / 2) + 1) * 2;
    if (!(truncated >= lowest && truncated < pastHighest)) {
      std::ostringstream text;
      text << "Number " << value << " is outside the range of " << (std::is_signed_v<T> ? "a signed" : "an unsigned")
           << " " << 8 * sizeof(T) << "-bit integer";
      throw std::runtime_error(text.str());
    }
    return T(truncated);
  } else {
    return T(value);
  }
}
