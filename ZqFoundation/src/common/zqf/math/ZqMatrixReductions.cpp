/*
 * Transposes matrices, reduces them to sums, extremes or a trace, and converts between matrices
 * and their diagonals or rows. Transposing and row sums go to acceleration kernels that take raw
 * pointers and strides in elements, while the other reductions loop over the elements here. The
 * matrix overloads allocate a destination with the source's alignment and then call the pointer
 * versions. A total over the whole matrix is built from two passes, first along the rows and then
 * down the resulting column.
 */
#include <zqf/math/ZqMatrixReductions.h>

#include <zqf/math/ZqMatrixArithmetic.h>
#include <zqf/memory/ZqDataSubBlock.h>

#include "ZqMatrixLayout.h"

#include <algorithm>
#include <complex>
#include <limits>

namespace {

constexpr const char* kFile = "ZqMatrixOperations";

using cf = std::complex<float>;
using cd = std::complex<double>;

template <typename T>
class ReductionOperationFunctor {
 public:
  virtual ~ReductionOperationFunctor() {}
  virtual void operator()(const T& element, T& running) = 0;
};

template <typename T>
class ReductionOperationFunctorMin : public ReductionOperationFunctor<T> {
 public:
  ~ReductionOperationFunctorMin() override {}
  void operator()(const T& element, T& running) override {
    // A NaN element compares false and is skipped, here and in the maximum below.
    if (element < running) {
      running = element;
    }
  }
};

template <typename T>
class ReductionOperationFunctorMax : public ReductionOperationFunctor<T> {
 public:
  ~ReductionOperationFunctorMax() override {}
  void operator()(const T& element, T& running) override {
    if (element > running) {
      running = element;
    }
  }
};

// Folds f over the elements row by row. An empty matrix returns initial unchanged, so initial must
// be a value that any ordinary element replaces.
template <typename T>
T ApplyReduction(const ZqMatrix<T>& m, ReductionOperationFunctor<T>& f, T initial) {
  T running = initial;
  if (m.GetNumberOfRows() > 0 && m.GetNumberOfColumns() > 0) {
    for (int r = 0; r < m.GetNumberOfRows(); ++r) {
      for (int c = 0; c < m.GetNumberOfColumns(); ++c) {
        f(m.At(r, c), running);
      }
    }
  }
  return running;
}

}  // namespace

// rows and columns describe src, so dst receives columns rows of rows elements each. Both strides
// count elements, not bytes.
template <typename T>
void Transpose(const T* src, T* dst, int rows, int columns, int srcRowStride, int dstRowStride,
               std::optional<ZqPowerOf2> alignment, AccelerationType acc) {
  ApplyUnaryMatrixOperation(src, dst, rows, columns, srcRowStride, dstRowStride, ToKernelAlignment(alignment), acc);
}

// dst must already have the transposed shape, since nothing here checks or resizes it. Only src's
// alignment is passed on, so dst should be allocated with the same one, as the overload below
// does.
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

// Element (i, j) is the conjugate of m(j, i). The result comes from Conjugate, so it is packed and
// does not keep m's alignment.
template <typename T>
ZqMatrix<T> ConjugateTranspose(const ZqMatrix<T>& m) {
  return Conjugate(Transpose(m, AccelerationType::Auto));
}

// Writes one sum per row of src; dstRowStride is the step from one sum to the next.
template <typename T>
void RowSum(const T* src, T* dst, int rows, int columns, int srcRowStride, int dstRowStride,
            std::optional<ZqPowerOf2> alignment, AccelerationType acc) {
  ApplyMatrixRowReductionOperation(src, dst, rows, columns, srcRowStride, dstRowStride, ToKernelAlignment(alignment),
                                   acc);
}

template <typename T>
ZqMatrix<T> Sum(const ZqMatrix<T>& m, int dim, AccelerationType acc) {
  // For [[1, 2], [3, 4]], dim 1 gives the column [3, 7], dim 0 the row [4, 6] and dim -1 the 1 x 1
  // matrix [10].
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
    ZqMatrix<T> sums(1, columns, -1, m.GetByteAlignment());
    if (stride == 1 && columns == 1) {
      // One packed column: its elements are contiguous, so it is summed as one row.
      RowSum(m.Data(), sums.Data(), 1, rows, 1, 1, m.GetByteAlignment(), acc);
    } else if (rows > 0 && columns > 0) {
      // The loop adds to sums without clearing it, so it relies on a newly constructed matrix
      // holding zeros. Going row by row reads each row contiguously, and the condition above keeps
      // At(r, 0) from being called on a matrix without columns.
      T* total = sums.Data();
      for (int r = 0; r < rows; ++r) {
        const T* row = &m.At(r, 0);
        for (int c = 0; c < columns; ++c) {
          total[c] += row[c];
        }
      }
    }
    return sums;
  }
  // The inner call leaves a column of row sums, which the outer call adds up to one element.
  return Sum(Sum(m, 1, acc), 0, acc);
}

template <typename T>
T Trace(const ZqMatrix<T>& m) {
  // An empty matrix passes this check and has trace 0.
  ZQ_PRECONDITION("Trace", kFile, m.GetNumberOfRows() == m.GetNumberOfColumns());
  T trace = T(0);
  for (int i = 0; i < m.GetNumberOfRows(); ++i) {
    trace += m.At(i, i);
  }
  return trace;
}

// Returns the largest finite value when the matrix is empty or holds only NaN.
template <typename T>
T Min(const ZqMatrix<T>& m) {
  ReductionOperationFunctorMin<T> f;
  return ApplyReduction(m, f, std::numeric_limits<T>::max());
}

template <typename T>
T Max(const ZqMatrix<T>& m) {
  ReductionOperationFunctorMax<T> f;
  // Starts from the negated maximum because numeric_limits::min() is the smallest positive normal
  // value for floating-point types and would hide negative elements.
  return ApplyReduction(m, f, -std::numeric_limits<T>::max());
}

// Works in both directions: a row or column [1, 2] becomes [[1, 0], [0, 2]], while a 2 x 3 matrix
// yields its 2 diagonal elements as a column. A 1 x 1 matrix takes the first branch.
template <typename T>
ZqMatrix<T> Diagonal(const ZqMatrix<T>& m) {
  const int rows = m.GetNumberOfRows();
  const int columns = m.GetNumberOfColumns();
  if (rows == 1 || columns == 1) {
    const int n = rows * columns;
    ZqMatrix<T> result(n, n, -1, std::nullopt);
    for (int i = 0; i < n; ++i) {
      // Only the diagonal is written; the zeros around it come from the matrix's construction.
      result.At(i, i) = m.At(i);
    }
    return result;
  }
  const int k = std::min(rows, columns);
  ZqMatrix<T> result(k, 1, -1, std::nullopt);
  for (int i = 0; i < k; ++i) {
    result.At(i, 0) = m.At(i, i);
  }
  return result;
}

template <typename T>
ZqVector<T> Row(ZqMatrix<T>& m, int row) {
  const int columns = m.GetNumberOfColumns();
  // Offset and length are in bytes, as GetRowStride is: with float elements, 3 columns and a
  // stride of 16, row 2 covers 12 bytes from byte 32. The vector is built on this region of m's
  // block, not on copied elements.
  auto region = ZqDataSubBlock::GetSubBlockOf(m.DataBlock(), static_cast<std::size_t>(row * m.GetRowStride()),
                                              static_cast<std::size_t>(columns) * sizeof(T));
  return ZqVector<T>(columns, std::move(region));
}

#define ZQ_INSTANTIATE(T)                                                                              \
  template void Transpose(const T*, T*, int, int, int, int, std::optional<ZqPowerOf2>, AccelerationType); \
  template void Transpose(const ZqMatrix<T>&, ZqMatrix<T>&, AccelerationType);                         \
  template ZqMatrix<T> Transpose(const ZqMatrix<T>&, AccelerationType);                                \
  template ZqMatrix<T> Sum(const ZqMatrix<T>&, int, AccelerationType);                                 \
  template void RowSum(const T*, T*, int, int, int, int, std::optional<ZqPowerOf2>, AccelerationType);  \
  template T Trace(const ZqMatrix<T>&);                                                                \
  template ZqMatrix<T> Diagonal(const ZqMatrix<T>&);                                                   \
  template ZqVector<T> Row(ZqMatrix<T>&, int);

ZQ_INSTANTIATE(float)
ZQ_INSTANTIATE(double)
ZQ_INSTANTIATE(cf)
ZQ_INSTANTIATE(cd)

template ZqMatrix<cf> ConjugateTranspose(const ZqMatrix<cf>&);
template ZqMatrix<cd> ConjugateTranspose(const ZqMatrix<cd>&);
// Min and Max need an ordering, so they exist for real types only.
template float Min(const ZqMatrix<float>&);
template double Min(const ZqMatrix<double>&);
template float Max(const ZqMatrix<float>&);
template double Max(const ZqMatrix<double>&);
