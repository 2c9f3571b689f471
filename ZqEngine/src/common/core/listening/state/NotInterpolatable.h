#pragma once

#include <stdexcept>
#include <string>

// The failure of Interpolate on a state type that does not interpolate.
[[noreturn]] inline void ThrowNotInterpolatable(const std::string& typeName) {
  throw std::runtime_error(typeName + " instance cannot be interpolated.");
}
