#pragma once

#include <core/features/ZqPreProcessing.h>

#include <zqf/error/ZqException.h>
#include <zqf/log/ZqLog.h>

#include <array>
#include <cstddef>
#include <limits>
#include <string>

// Helpers shared by the pre-processing steps, factories and pipeline.
namespace ZqPreProcessing::support {

inline constexpr const char* kTooManyValues = "ZqPreProcessing: Shape holds more than 67108864 values.";

// The product of the lengths, refused when it overflows or exceeds kMaxValueCount.
template <std::size_t N>
std::size_t CheckedValueCount(const std::array<std::size_t, N>& shape) {
  std::size_t count = 1;
  for (const std::size_t length : shape) {
    if (length != 0 && count > kMaxValueCount / length) {
      throw ZqException(ZqErrorKind::InvalidInput, kTooManyValues);
    }
    count *= length;
  }
  if (count > kMaxValueCount) {
    throw ZqException(ZqErrorKind::InvalidInput, kTooManyValues);
  }
  return count;
}

// "ZqNDArray<float, N>", as the signatures in the error texts spell an array type.
template <typename Array>
std::string ArrayName() {
  return "ZqNDArray<float, " + std::to_string(Array::NDim()) + ">";
}

// The first axis on which shape differs from expected, skipping expected lengths of 0 (not
// checked), or N when they agree.
template <std::size_t N>
std::size_t FirstDifferingAxis(const std::array<std::size_t, N>& shape, const std::array<std::size_t, N>& expected) {
  for (std::size_t axis = 0; axis < N; ++axis) {
    if (expected[axis] != 0 && shape[axis] != expected[axis]) {
      return axis;
    }
  }
  return N;
}

}  // namespace ZqPreProcessing::support

// Logs a refused input in the steps' form, naming the place of the check.
#define ZQ_PREPROCESSING_SHAPE_ERROR(message, ...) \
  ZqPrintError("%s:%d: Terminating due to error: " message, __FILE__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
