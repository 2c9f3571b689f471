#pragma once

// What the matrix sources tell BLAS, LAPACK and the vector kernels about a matrix.

#include <zqf/math/linear/ZqMatrix.h>

#include <cstdint>
#include <type_traits>

namespace {

// The distance between the starts of two rows, in elements (the routines' leading dimension).
template <typename T>
int RowStrideInElements(const ZqMatrix<T>& m) {
  return static_cast<int>(m.GetRowStride() / static_cast<int64_t>(sizeof(T)));
}

template <typename T>
constexpr bool kIsComplex = !std::is_floating_point_v<T>;

}  // namespace
