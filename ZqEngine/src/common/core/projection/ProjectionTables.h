#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace projection_tables {

// The integer of a float position, made safe for positions far outside any picture (and for
// NaN, which counts as far left or above): they clamp to the edges later.
inline int32_t ToIndex(float value) {
  constexpr float kLimit = 1 << 30;
  if (!(value > -kLimit)) return -(1 << 30);
  if (value > kLimit) return 1 << 30;
  return static_cast<int32_t>(value);
}

inline int32_t Floor(float value) { return ToIndex(std::floor(value)); }

// Halves away from zero.
inline int32_t Round(float value) { return ToIndex(std::round(value)); }

}  // namespace projection_tables
