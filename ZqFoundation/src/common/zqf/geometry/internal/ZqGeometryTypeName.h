#pragma once

#include <string>
#include <type_traits>

// The element type's name as error texts spell it ("float", "double", "int").
template <typename T>
std::string ZqGeometryTypeName() {
  if constexpr (std::is_same_v<T, float>) {
    return "float";
  } else if constexpr (std::is_same_v<T, double>) {
    return "double";
  } else {
    static_assert(std::is_same_v<T, int>);
    return "int";
  }
}
