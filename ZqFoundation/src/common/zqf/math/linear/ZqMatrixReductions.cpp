/*
 * Transposes matrices, reduces them to sums, extremes or a trace, and converts between vectors,
 * diagonals and rows. Transposition and row sums go to shared kernels that take strides in
 * elements. Column sums and extremes use the row walks instead, which step over padding between
 * rows. The other operations follow the diagonal or, in Row, hand back a vector built on part of
 * the matrix's own data block.
 */
#include <zqf/math/linear/ZqMatrixReductions.h>

#include <zqf/math/linear/ZqMatrixArithmetic.h>
#include <zqf/memory/ZqDataSubBlock.h>

#include "ZqMatrixLayout.h"
#include "ZqMatrixRows.h"

#include <algorithm>
#include <complex>
#include <cstddef>
#include <limits>
#include <span>

namespace {

constexpr const char* kFile = "ZqMatrixOperations";

using cf = std::complex<float>;
using cd = std::complex<double>;

// The running extremes, inlined into the row walk.
template <typename T>
struct MinStep {
  // A NaN element compares false and leaves the running value as it is; the same holds for
  // MaxStep.
  void operator()(const T& element, T& running) const {
    if (element < running) {
      running = element;
    }
  }
};

template <typename T>
struct MaxStep {
  void operator()(const T& element, T& running) const {
    if (element > running) {
      running = element;
    }
  }
};

// Folds the elements in row-major order and returns initial when the matrix has none. The walk may
// deliver one run for a packed matrix or one per row, so running is captured by reference to carry
// the value from run to run and out of the copied lambda.
template <typename T, typename Step>
T ApplyReduction(const ZqMatrix<T>& m, Step step, T initial) {
  T running = initial;
  ForEachRun(
      [&running, step](std::span<const T> run) {
        T value = running;
        for (const T& element : run) {
          step(element, value);
        }
        running = value;
      },
      m);
  return running;
}

}  // namespace

// The shape is that of src, so dst receives columns rows of rows elements. Both strides count
// elements.
template <typename T>
void Transpose(const T* src, T* dst, int rows, int columns, int srcRowStride, int dstRowStride,
               std::optional<ZqPowerOf2> alignment, AccelerationType acc) {
  ApplyUnaryMatrixOperation(src, dst, rows, columns, srcRowStride, dstRowStride, ToKernelAlignment(alignment), acc);
}

// The caller must give dst the swapped shape: a 2x3 source needs a 3x2 destination. The alignment
// passed on is that of src, and the overload that creates its result gives it the same one.
template <typename T>
void Transpose(const ZqMatrix<T>& src, ZqMatrix<T>& dst, AccelerationType acc) {
  Transpose(src.Data(), dst.Data(), src.GetNumberOfRows(), src.GetNumberOfColumns(), RowStrideInElements(src),
            RowStrideInElements(dst), src.GetByteAlignment(), acc);
}

template <typename T>
ZqMatrix<T> Transpose(const ZqMatrix<T>& m, AccelerationType acc) {
  ZqMatrix<T> result(m.GetNumberOfColumns(), m.GetNumberOfRows(), -1, m.GetByteAlignment());
  Transpose(m, result, acc);
  return result;
}

// Transposes into a new matrix first and then conjugates that, so m stays unchanged.
template <typename T>
ZqMatrix<T> ConjugateTranspose(const ZqMatrix<T>& m) {
  return Conjugate(Transpose(m, AccelerationType::Auto));
}

template <typename T>
void RowSum(const T* src, T* dst, int rows, int columns, int srcRowStride, int dstRowStride,
            std::optional<ZqPowerOf2> alignment, AccelerationType acc) {
  ApplyMatrixRowReductionOperation(src, dst, rows, columns, srcRowStride, dstRowStride, ToKernelAlignment(alignment),
                                   acc);
}

// Dimension 1 gives one sum per row, 0 one per column, and -1 the total as a 1x1 matrix. For rows
// {1, 2, 3} and {4, 5, 6} these are {6, 15}, {5, 7, 9} and {21}.
template <typename T>
ZqMatrix<T> Sum(const ZqMatrix<T>& m, int dim, AccelerationType acc) {
  ZQ_PRECONDITION("Sum", kFile, dim == -1 || dim == 0 || dim == 1);
  const int rows = m.GetNumberOfRows();
  const int columns = m.GetNumberOfColumns();
  const int stride = RowStrideInElements(m);
  if (dim == 1) {
    ZqMatrix<T> sums(rows, 1, -1, m.GetByteAlignment());
    RowSum(m.Data(), sums.Data(), rows, columns, stride, RowStrideInElements(sums), m.GetByteAlignment(), acc);
    return sums;
  }
  if (dim == 0) {
    // The loops below add to what sums already holds, so they depend on a new matrix starting out
    // as zeros.
    ZqMatrix<T> sums(1, columns, -1, m.GetByteAlignment());
    if (stride == 1 && columns == 1) {
      // One packed column: its elements are contiguous, so it is summed as one row.
      RowSum(m.Data(), sums.Data(), 1, rows, 1, 1, m.GetByteAlignment(), acc);
    } else if (rows > 0 && columns > 0) {
      T* total = sums.Data();
      auto source = RowsOf(m);
      // Two rows per pass load and store each sum half as often; every column still adds its
      // rows one after the other, in order.
      int r = 0;
      // With 5 rows the passes take rows 0 and 1, then 2 and 3, and row 4 is left for the step
      // after the loop. Next() advances the cursor, so upper has to be fetched before lower.
      for (; r + 1 < rows; r += 2) {
        const std::span<const T> upper = source.Next();
        const std::span<const T> lower = source.Next();
        for (int c = 0; c < columns; ++c) {
          T sum = total[c];
          sum += upper[c];
          sum += lower[c];
          total[c] = sum;
        }
      }
      if (r < rows) {
        const std::span<const T> row = source.Next();
        for (int c = 0; c < columns; ++c) {
          total[c] += row[c];
        }
      }
    }
    return sums;
  }
  // The total is formed from the row sums, which fixes the order of additions and so the rounding.
  return Sum(Sum(m, 1, acc), 0, acc);
}

template <typename T>
T Trace(const ZqMatrix<T>& m) {
  ZQ_PRECONDITION("Trace", kFile, m.GetNumberOfRows() == m.GetNumberOfColumns());
  T trace = T(0);
  for (const T& element : m.Diagonal()) {
    trace += element;
  }
  return trace;
}

// The start value is the largest finite number, which is also what a matrix without elements
// returns.
template <typename T>
T Min(const ZqMatrix<T>& m) {
  return ApplyReduction(m, MinStep<T>(), std::numeric_limits<T>::max());
}

// Starts from the negated maximum because numeric_limits::min() is the smallest positive normal
// number for floating-point types, which would hide negative elements.
template <typename T>
T Max(const ZqMatrix<T>& m) {
  return ApplyReduction(m, MaxStep<T>(), -std::numeric_limits<T>::max());
}

// Works in two directions. A single row or column becomes a square matrix with those elements on
// its diagonal, and any other shape yields its diagonal as a column. A 1x1 matrix takes the first
// path.
template <typename T>
ZqMatrix<T> Diagonal(const ZqMatrix<T>& m) {
  const int rows = m.GetNumberOfRows();
  const int columns = m.GetNumberOfColumns();
  if (rows == 1 || columns == 1) {
    const int n = rows * columns;
    ZqMatrix<T> result(n, n, -1, std::nullopt);
    // Along m's one row, or down its one column; the packed result's diagonal elements lie
    // n + 1 elements apart.
    const int64_t stepInBytes = rows == 1 ? m.GetSampleStride() : m.GetRowStride();
    const T* source = m.Data();
    T* diagonal = result.Data();
    // For n = 3 the targets are elements 0, 4 and 8. The others are not written, so the result
    // relies on a new matrix being zero.
    for (int i = 0; i < n; ++i) {
      diagonal[static_cast<std::size_t>(i) * static_cast<std::size_t>(n + 1)] =
          *detail::OffsetBytes(source, static_cast<int64_t>(i) * stepInBytes);
    }
    return result;
  }
  // The diagonal ends at the shorter side, so a 2x3 matrix gives 2 elements. They are written one
  // after another, which needs the k x 1 result to be packed.
  const int k = std::min(rows, columns);
  ZqMatrix<T> result(k, 1, -1, std::nullopt);
  T* column = result.Data();
  for (const T& element : m.Diagonal()) {
    *column++ = element;
  }
  return result;
}

// The offset uses the byte stride, padding included, while the length covers just the elements.
// With 4 float columns and a 32-byte stride, row 2 starts at byte 64 and spans 16 bytes. The row
// index must lie within the matrix.
template <typename T>
ZqVector<T> Row(ZqMatrix<T>& m, int row) {
  const int columns = m.GetNumberOfColumns();
  auto region = ZqDataSubBlock::GetSubBlockOf(m.DataBlock(), static_cast<std::size_t>(row * m.GetRowStride()),
                                              static_cast<std::size_t>(columns) * sizeof(T));
  return ZqVector<T>(columns, std::move(region));
}

#define ZQ_INSTANTIATE(T)                                                                                 \
  template void Transpose(const T*, T*, int, int, int, int, std::optional<ZqPowerOf2>, AccelerationType); \
  template void Transpose(const ZqMatrix<T>&, ZqMatrix<T>&, AccelerationType);                            \
  template ZqMatrix<T> Transpose(const ZqMatrix<T>&, AccelerationType);                                   \
  template ZqMatrix<T> Sum(const ZqMatrix<T>&, int, AccelerationType);                                    \
  template void RowSum(const T*, T*, int, int, int, int, std::optional<ZqPowerOf2>, AccelerationType);    \
  template T Trace(const ZqMatrix<T>&);                                                                   \
  template ZqMatrix<T> Diagonal(const ZqMatrix<T>&);                                                      \
  template ZqVector<T> Row(ZqMatrix<T>&, int);

ZQ_INSTANTIATE(float)
ZQ_INSTANTIATE(double)
ZQ_INSTANTIATE(cf)
ZQ_INSTANTIATE(cd)

template ZqMatrix<cf> ConjugateTranspose(const ZqMatrix<cf>&);
template ZqMatrix<cd> ConjugateTranspose(const ZqMatrix<cd>&);
// Extremes are instantiated for real types alone, since complex numbers have no ordering for the
// step functions to use.
template float Min(const ZqMatrix<float>&);
template double Min(const ZqMatrix<double>&);
template float Max(const ZqMatrix<float>&);
template double Max(const ZqMatrix<double>&);
