#pragma once

#include <zqf/math/linear/ZqMatrix.h>
#include <zqf/math/linear/ZqVector.h>

#include <type_traits>
#include <utility>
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

// How a test operand of rows x columns lies in memory: a packed matrix of its own (padding 0),
// or a view from element (1, 1) of a parent whose rows are `padding` elements longer.
struct ZqTestLayout {
  const char* name;
  int rows;
  int columns;
  int padding;
};

// An operand and the matrix holding it (the same block when it is packed).
template <typename T>
struct ZqTestOperand {
  ZqMatrix<T> parent;
  ZqMatrix<T> view;
};

// Element k of the parent in flat order: (k + 2) / 4 inside the operand (imaginary part
// -(k + 1) / 8 for complex types), and +-1000 around it, so that reading a neighbour shows.
template <typename T>
ZqTestOperand<T> LaidOut(const ZqTestLayout& layout) {
  const int rows = layout.rows;
  const int columns = layout.columns;
  const int padding = layout.padding;
  ZqMatrix<T> parent = padding == 0 ? ZqMatrix<T>(rows, columns) : ZqMatrix<T>(rows + 1, columns + padding);
  const int top = padding == 0 ? 0 : 1;
  const int left = top;
  for (int r = 0; r < parent.GetNumberOfRows(); ++r) {
    for (int c = 0; c < parent.GetNumberOfColumns(); ++c) {
      const int k = r * parent.GetNumberOfColumns() + c;
      const bool inside = r >= top && r < top + rows && c >= left && c < left + columns;
      const double real = inside ? (k + 2) / 4.0 : (k % 2 == 0 ? 1000.0 : -1000.0);
      if constexpr (std::is_floating_point_v<T>) {
        parent.At(r, c) = static_cast<T>(real);
      } else {
        using R = typename T::value_type;
        parent.At(r, c) = T(static_cast<R>(real), static_cast<R>(inside ? -(k + 1) / 8.0 : 0.0));
      }
    }
  }
  if (padding == 0) {
    ZqMatrix<T> view(rows, columns, parent.DataBlock());
    return {std::move(parent), std::move(view)};
  }
  ZqMatrix<T> view = parent.GetSubView(top, top + rows - 1, left, left + columns - 1);
  return {std::move(parent), std::move(view)};
}

// An element-by-element copy into a packed matrix of its own.
template <typename T>
ZqMatrix<T> PackedCopy(const ZqMatrix<T>& m) {
  ZqMatrix<T> copy(m.GetNumberOfRows(), m.GetNumberOfColumns());
  for (int r = 0; r < m.GetNumberOfRows(); ++r) {
    for (int c = 0; c < m.GetNumberOfColumns(); ++c) {
      copy.At(r, c) = m.At(r, c);
    }
  }
  return copy;
}
