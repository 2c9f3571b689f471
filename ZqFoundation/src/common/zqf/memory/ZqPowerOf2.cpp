/*
 * Turns an exponent into a power of two, so 6 gives 64; 64 and above throw, because shifting a
 * 64-bit value that far is undefined.
 */
#include <zqf/memory/ZqPowerOf2.h>

#include <stdexcept>
#include <string>

ZqPowerOf2::ZqPowerOf2(std::size_t exponent) : exponent_(exponent), value_(CalculateSize(exponent)) {}

std::size_t ZqPowerOf2::CalculateSize(const std::size_t exponent) {
  if (exponent >= 64) {
    throw std::invalid_argument(
        "static size_t ZqPowerOf2::CalculateSize(const size_t): power value is larger than the max "
        "supported size (" +
        std::to_string(exponent) + ").");
  }
  return std::size_t{1} << exponent;
}
