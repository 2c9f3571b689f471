#pragma once

#include <cstddef>
#include <cstdint>

// Floating-point comparison by units in the last place, and sample widening.
class ZqMathUtils {
 public:
  // True when a and b lie within maxUlps units in the last place of each other (same sign),
  // or are +0 and -0. Throws std::runtime_error when maxUlps < 1 and the signs agree.
  static bool FloatsAreAlmostEqual(float a, float b, int maxUlps);
  static bool DoublesAreAlmostEqual(double a, double b, int maxUlps);

  // The sign-extended value of the little-endian signed 24-bit number in bytes[0..2].
  // Throws std::runtime_error when length < 3.
  static int32_t ConvertThreeByteSignedIntegerToFourByteSignedInteger(uint8_t* bytes, size_t length);
};
