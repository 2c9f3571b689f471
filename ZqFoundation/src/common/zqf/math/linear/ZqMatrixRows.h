#pragma once

// Row walks for the element-wise operations on matrices. Callers check shapes once per call;
// the walks hand rows out as spans without further checks. Elements are visited in row-major
// order, one at a time, so an operation that writes a matrix it also reads (a view of its own
// source) sees each element as a walk through At(i, j) would.

#include <zqf/math/linear/ZqMatrix.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <tuple>

namespace {

// The rows of one matrix from the first on; the first element and the stride are read once.
template <typename T>
class RowCursor {
 public:
  RowCursor(T* first, int64_t rowStrideInBytes, std::size_t columns)
      : mRow(first), mRowStrideInBytes(rowStrideInBytes), mColumns(columns) {}

  std::span<T> Next() {
    const std::span<T> row(mRow, mColumns);
    mRow = detail::OffsetBytes(mRow, mRowStrideInBytes);
    return row;
  }

 private:
  T* mRow;
  int64_t mRowStrideInBytes;
  std::size_t mColumns;
};

// A cursor over m's rows: std::span<const T> rows for a const matrix, std::span<T> otherwise.
template <typename M>
auto RowsOf(M& m) {
  return RowCursor(m.Data(), m.GetRowStride(), static_cast<std::size_t>(m.GetNumberOfColumns()));
}

// Whether m's elements follow each other without padding between rows.
template <typename M>
bool IsPacked(const M& m) {
  return m.GetNumberOfRows() <= 1 || m.GetRowStride() == m.GetNumberOfColumns() * m.GetSampleStride();
}

// Calls runOperation with one span per matrix for each row, in order; the matrices all have the
// first one's shape. When every matrix is packed, the whole matrices come as one run instead,
// which keeps the row-major order and spares the per-row set-up for narrow matrices (a
// vector's column). Matrices without elements give no call.
template <typename RunOperation, typename First, typename... Rest>
void ForEachRun(RunOperation runOperation, First& first, Rest&... rest) {
  const int rows = first.GetNumberOfRows();
  const std::size_t columns = static_cast<std::size_t>(first.GetNumberOfColumns());
  if (rows == 0 || columns == 0) {
    return;
  }
  if (IsPacked(first) && (IsPacked(rest) && ...)) {
    const std::size_t count = static_cast<std::size_t>(rows) * columns;
    runOperation(std::span(first.Data(), count), std::span(rest.Data(), count)...);
    return;
  }
  std::tuple cursors{RowsOf(first), RowsOf(rest)...};
  for (int r = 0; r < rows; ++r) {
    std::apply([&runOperation](auto&... cursor) { runOperation(cursor.Next()...); }, cursors);
  }
}

// out(i, j) = op(in(i, j)...) for every element; the operands have out's shape.
template <typename Op, typename Out, typename... In>
void Transform(Op op, ZqMatrix<Out>& out, const ZqMatrix<In>&... in) {
  ForEachRun(
      [op](std::span<Out> target, std::span<const In>... operand) {
        for (std::size_t k = 0; k < target.size(); ++k) {
          target[k] = op(operand[k]...);
        }
      },
      out, in...);
}

// m(i, j) = op(m(i, j), in(i, j)...) for every element; the operands have m's shape and may
// overlap it.
template <typename Op, typename T, typename... In>
void Update(Op op, ZqMatrix<T>& m, const ZqMatrix<In>&... in) {
  ForEachRun(
      [op](std::span<T> target, std::span<const In>... operand) {
        for (std::size_t k = 0; k < target.size(); ++k) {
          target[k] = op(target[k], operand[k]...);
        }
      },
      m, in...);
}

}  // namespace
