#pragma once

#include <cstddef>
#include <cstdint>

// A power of two held as its exponent and its value (2 to the exponent).
// Used as the alignment of heap blocks and matrices.
class ZqPowerOf2 {
 public:
  // Throws std::invalid_argument for exponents of 64 or more.
  explicit ZqPowerOf2(std::size_t exponent);

  // 2 to the exponent; throws std::invalid_argument for exponents of 64 or more.
  static std::size_t CalculateSize(const std::size_t exponent);

  std::size_t Exponent() const { return exponent_; }
  std::size_t Value() const { return value_; }

  bool operator==(const ZqPowerOf2& other) const = default;

 private:
  std::size_t exponent_;
  std::size_t value_;
};
