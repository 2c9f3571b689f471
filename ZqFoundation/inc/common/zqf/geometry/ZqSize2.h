#pragma once

#include <type_traits>

class ZqKeyValueList;

// A width then a height, nothing else. Never normalised: negative dimensions are kept as given.
// Compiled for float, double, int and unsigned long.
template <typename T>
class ZqSize2 {
 public:
  T width{};
  T height{};

  ZqSize2() = default;
  ZqSize2(T widthValue, T heightValue) : width(widthValue), height(heightValue) {}
  // Reads {"width", "height"} (numbers converted to T; integer types truncate). Throws
  // std::invalid_argument for a missing key, std::runtime_error for a value that is not a
  // number (or a number the type cannot hold).
  explicit ZqSize2(ZqKeyValueList list);

  // The key-value form {"width": width, "height": height}.
  ZqKeyValueList AsList() const;

  T Area() const { return T(width * height); }

  ZqSize2 operator*(T s) const { return {T(width * s), T(height * s)}; }
  // Floating members multiply by 1/s; integer members divide.
  ZqSize2 operator/(T s) const {
    if constexpr (std::is_integral_v<T>) {
      return {T(width / s), T(height / s)};
    } else {
      const T inverse = T(1) / s;
      return {T(width * inverse), T(height * inverse)};
    }
  }
  ZqSize2& operator*=(T s) { return *this = *this * s; }
  ZqSize2& operator/=(T s) { return *this = *this / s; }

  bool operator==(const ZqSize2& o) const { return width == o.width && height == o.height; }
  bool operator!=(const ZqSize2& o) const { return !(*this == o); }
};

extern template class ZqSize2<float>;
extern template class ZqSize2<double>;
extern template class ZqSize2<int>;
extern template class ZqSize2<unsigned long>;

static_assert(sizeof(ZqSize2<int>) == 8 && sizeof(ZqSize2<unsigned long>) == 16);
