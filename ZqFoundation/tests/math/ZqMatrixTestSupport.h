#pragma once

#include <zqf/math/ZqMatrix.h>
#include <zqf/math/ZqVector.h>

#include <vector>

// The elements of a matrix row by row, or of a vector, for comparisons in tests.
template <typename T>
std::vector<T> Elements(const ZqMatrix<T>& m) {
  return std::vector<T>(m.begin(), m.end());
}

template <typename T>
std::vector<T> Elements(const ZqVector<T>& v) {
  return std::vector<T>(v.begin(), v.end());
}
