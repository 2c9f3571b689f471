/*
 * Computes dot products, vector sums and norms, and matrix products for float, double and their
 * complex types, with CBLAS doing most of the arithmetic. Overloaded wrappers give the routines of
 * the four element types common names, so the templates above them can be written once. The public
 * matrix product, operator* and both outer products all end in detail::MatrixMultiply, which picks
 * a dot, matrix-vector or matrix-matrix routine from the shapes. MatrixVectorMultiply goes
 * straight to the matrix-vector wrapper and writes into the caller's memory. Matrix-level BLAS
 * calls run under one shared mutex, while dot products and norms take no lock.
 */
#include <zqf/math/linear/ZqMatrixProducts.h>

#include <zqf/math/linear/ZqMatrixArithmetic.h>
#include <zqf/math/linear/ZqPlatformNumerics.h>
#include <zqf/memory/ZqWrappedDataBlock.h>

#include "ZqMatrixLayout.h"

#include <cblas.h>

#include <algorithm>
#include <complex>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace {

constexpr const char* kFile = "ZqMatrixOperations";

using cf = std::complex<float>;
using cd = std::complex<double>;

// The CBLAS routines of each element type under one name.

float BlasDot(int n, const float* x, int incX, const float* y, int incY) { return cblas_sdot(n, x, incX, y, incY); }
double BlasDot(int n, const double* x, int incX, const double* y, int incY) { return cblas_ddot(n, x, incX, y, incY); }
// Complex results come back through a pointer, because the C interface has no complex return value
// here. Neither operand is conjugated.
cf BlasDot(int n, const cf* x, int incX, const cf* y, int incY) {
  cf result;
  cblas_cdotu_sub(n, x, incX, y, incY, &result);
  return result;
}
cd BlasDot(int n, const cd* x, int incX, const cd* y, int incY) {
  cd result;
  cblas_zdotu_sub(n, x, incX, y, incY, &result);
  return result;
}

// Conjugation changes nothing for real numbers, so the two real overloads use the same routine as
// BlasDot.
float BlasDotConj(int n, const float* x, int incX, const float* y, int incY) { return cblas_sdot(n, x, incX, y, incY); }
double BlasDotConj(int n, const double* x, int incX, const double* y, int incY) {
  return cblas_ddot(n, x, incX, y, incY);
}
// The first operand, x, is the one conjugated, so swapping the arguments conjugates the result.
// With x = i and y = i this gives (-i)(i) = 1, where BlasDot gives -1.
cf BlasDotConj(int n, const cf* x, int incX, const cf* y, int incY) {
  cf result;
  cblas_cdotc_sub(n, x, incX, y, incY, &result);
  return result;
}
cd BlasDotConj(int n, const cd* x, int incX, const cd* y, int incY) {
  cd result;
  cblas_zdotc_sub(n, x, incX, y, incY, &result);
  return result;
}

// Here m and n are the shape of a as stored, before trans applies. The factor 0 on y means its old
// contents are overwritten without being read, so y may be uninitialised. The mutex is not
// recursive: a caller that already holds PlatformNumericsMutex must not call this or the other
// locking wrappers.
void BlasGemv(CBLAS_TRANSPOSE trans, int m, int n, const float* a, int lda, const float* x, int incX, float* y,
              int incY) {
  const std::lock_guard<std::mutex> lock(PlatformNumericsMutex());
  cblas_sgemv(CblasRowMajor, trans, m, n, 1.0f, a, lda, x, incX, 0.0f, y, incY);
}
void BlasGemv(CBLAS_TRANSPOSE trans, int m, int n, const double* a, int lda, const double* x, int incX, double* y,
              int incY) {
  const std::lock_guard<std::mutex> lock(PlatformNumericsMutex());
  cblas_dgemv(CblasRowMajor, trans, m, n, 1.0, a, lda, x, incX, 0.0, y, incY);
}
// The complex routines take their scalar factors by address, hence the named constants for 1 and
// 0.
void BlasGemv(CBLAS_TRANSPOSE trans, int m, int n, const cf* a, int lda, const cf* x, int incX, cf* y, int incY) {
  const cf one(1, 0), zero(0, 0);
  const std::lock_guard<std::mutex> lock(PlatformNumericsMutex());
  cblas_cgemv(CblasRowMajor, trans, m, n, &one, a, lda, x, incX, &zero, y, incY);
}
void BlasGemv(CBLAS_TRANSPOSE trans, int m, int n, const cd* a, int lda, const cd* x, int incX, cd* y, int incY) {
  const cd one(1, 0), zero(0, 0);
  const std::lock_guard<std::mutex> lock(PlatformNumericsMutex());
  cblas_zgemv(CblasRowMajor, trans, m, n, &one, a, lda, x, incX, &zero, y, incY);
}

// Reads one triangle of a and infers the other by conjugation. CblasUpper is relative to order:
// under CblasRowMajor it is the stored upper triangle, while under CblasColMajor the same buffer
// is seen transposed and the stored lower triangle is read.
void BlasHemv(CBLAS_ORDER order, int n, const cf* a, int lda, const cf* x, int incX, cf* y, int incY) {
  const cf one(1, 0), zero(0, 0);
  const std::lock_guard<std::mutex> lock(PlatformNumericsMutex());
  cblas_chemv(order, CblasUpper, n, &one, a, lda, x, incX, &zero, y, incY);
}
void BlasHemv(CBLAS_ORDER order, int n, const cd* a, int lda, const cd* x, int incX, cd* y, int incY) {
  const cd one(1, 0), zero(0, 0);
  const std::lock_guard<std::mutex> lock(PlatformNumericsMutex());
  cblas_zhemv(order, CblasUpper, n, &one, a, lda, x, incX, &zero, y, incY);
}

// Unlike in BlasGemv, m and n are the shape of the result and k is the inner dimension, all taken
// after the transpositions. The old contents of c are ignored, but c must not overlap a or b.
void BlasGemm(CBLAS_TRANSPOSE transA, CBLAS_TRANSPOSE transB, int m, int n, int k, const float* a, int lda,
              const float* b, int ldb, float* c, int ldc) {
  const std::lock_guard<std::mutex> lock(PlatformNumericsMutex());
  cblas_sgemm(CblasRowMajor, transA, transB, m, n, k, 1.0f, a, lda, b, ldb, 0.0f, c, ldc);
}
void BlasGemm(CBLAS_TRANSPOSE transA, CBLAS_TRANSPOSE transB, int m, int n, int k, const double* a, int lda,
              const double* b, int ldb, double* c, int ldc) {
  const std::lock_guard<std::mutex> lock(PlatformNumericsMutex());
  cblas_dgemm(CblasRowMajor, transA, transB, m, n, k, 1.0, a, lda, b, ldb, 0.0, c, ldc);
}
void BlasGemm(CBLAS_TRANSPOSE transA, CBLAS_TRANSPOSE transB, int m, int n, int k, const cf* a, int lda, const cf* b,
              int ldb, cf* c, int ldc) {
  const cf one(1, 0), zero(0, 0);
  const std::lock_guard<std::mutex> lock(PlatformNumericsMutex());
  cblas_cgemm(CblasRowMajor, transA, transB, m, n, k, &one, a, lda, b, ldb, &zero, c, ldc);
}
void BlasGemm(CBLAS_TRANSPOSE transA, CBLAS_TRANSPOSE transB, int m, int n, int k, const cd* a, int lda, const cd* b,
              int ldb, cd* c, int ldc) {
  const cd one(1, 0), zero(0, 0);
  const std::lock_guard<std::mutex> lock(PlatformNumericsMutex());
  cblas_zgemm(CblasRowMajor, transA, transB, m, n, k, &one, a, lda, b, ldb, &zero, c, ldc);
}

// std::conj of a real argument returns a complex value, so real types take the branch that hands
// the value back unchanged.
template <typename T>
T Conj(const T& value) {
  if constexpr (kIsComplex<T>) {
    return std::conj(value);
  } else {
    return value;
  }
}

// Text that opens the dimension mismatch message. The primary template is null and cannot be
// turned into a std::string, so an element type added to MatrixMultiply needs its own
// specialization.
template <typename T>
constexpr const char* kMultiplySignature = nullptr;
template <>
constexpr const char* kMultiplySignature<float> =
    "ZqMatrix<T> detail::MatrixMultiply(const ZqMatrix<T> &, const ZqMatrix<T> &, ZqMatrixTransposeAction, "
    "ZqMatrixTransposeAction, std::shared_ptr<ZqDataBlock>) [T = float]";
template <>
constexpr const char* kMultiplySignature<double> =
    "ZqMatrix<T> detail::MatrixMultiply(const ZqMatrix<T> &, const ZqMatrix<T> &, ZqMatrixTransposeAction, "
    "ZqMatrixTransposeAction, std::shared_ptr<ZqDataBlock>) [T = double]";
template <>
constexpr const char* kMultiplySignature<cf> =
    "ZqMatrix<T> detail::MatrixMultiply(const ZqMatrix<T> &, const ZqMatrix<T> &, ZqMatrixTransposeAction, "
    "ZqMatrixTransposeAction, std::shared_ptr<ZqDataBlock>) [T = std::complex<float>]";
template <>
constexpr const char* kMultiplySignature<cd> =
    "ZqMatrix<T> detail::MatrixMultiply(const ZqMatrix<T> &, const ZqMatrix<T> &, ZqMatrixTransposeAction, "
    "ZqMatrixTransposeAction, std::shared_ptr<ZqDataBlock>) [T = std::complex<double>]";

}  // namespace

namespace detail {

// Tells whether an action swaps rows and columns, which both transposing values do. Conjugation is
// not reported here; MatrixMultiply tests for it separately.
bool ShouldTranspose(ZqMatrixTransposeAction action) {
  switch (static_cast<uint32_t>(action)) {
    case 0:
      return false;
    case 1:
    case 2:
      return true;
    default:
      throw std::runtime_error(
          "bool detail::ShouldTranspose(ZqMatrixTransposeAction): unknown ZqMatrixTransposeAction value");
  }
}

// Relies on the CBLAS constants being consecutive: 0 maps to CblasNoTrans (111), 1 to CblasTrans
// (112) and 2 to CblasConjTrans (113). The range check comes first so that no other number reaches
// BLAS as an option.
CBLAS_TRANSPOSE TranslateTransposeAction(ZqMatrixTransposeAction action) {
  const uint32_t value = static_cast<uint32_t>(action);
  if (value > 2) {
    throw std::runtime_error(
        "CBLAS_TRANSPOSE detail::TranslateTransposeAction(ZqMatrixTransposeAction): unknown ZqMatrixTransposeAction "
        "value");
  }
  return static_cast<CBLAS_TRANSPOSE>(CblasNoTrans + static_cast<int>(value));
}

// The one place where matrix products are computed: the cheapest BLAS level that fits the
// shape, with transposition expressed through the transpose options and leading dimensions.
template <typename T>
ZqMatrix<T> MatrixMultiply(const ZqMatrix<T>& a, const ZqMatrix<T>& b, ZqMatrixTransposeAction actionA,
                           ZqMatrixTransposeAction actionB, std::shared_ptr<ZqDataBlock> resultBlock) {
  // Shapes are worked out as they stand after transposition. A 2x3 a that is transposed and a 2x4
  // b that is not give m = 3, n = 4 and ka = kb = 2, hence a 3x4 product. An unknown action throws
  // here, before a result is created.
  const bool transposeA = ShouldTranspose(actionA);
  const bool transposeB = ShouldTranspose(actionB);
  const int m = transposeA ? a.GetNumberOfColumns() : a.GetNumberOfRows();
  const int n = transposeB ? b.GetNumberOfRows() : b.GetNumberOfColumns();
  const int ka = transposeA ? a.GetNumberOfRows() : a.GetNumberOfColumns();
  const int kb = transposeB ? b.GetNumberOfColumns() : b.GetNumberOfRows();
  if (ka != kb) {
    throw std::runtime_error(std::string(kMultiplySignature<T>) + ": inner dimension mismatch (" + std::to_string(ka) +
                             " != " + std::to_string(kb));
  }
  const int k = ka;

  // A given block becomes the storage of the product; otherwise the matrix gets storage of its
  // own. The block must not share memory with a or b, since BLAS writes the result while still
  // reading the operands.
  ZqMatrix<T> product =
      resultBlock ? ZqMatrix<T>(m, n, std::move(resultBlock), -1, std::nullopt) : ZqMatrix<T>(m, n, -1, std::nullopt);
  if (m == 0 || n == 0) {
    return product;
  }
  T* p = product.Data();
  // The BLAS calls below are skipped for this case, so the zeros must be written here. The count
  // is widened to 64 bits because m * n can exceed an int.
  if (k == 0) {
    // An empty inner dimension sums nothing; a given block may hold anything.
    std::fill(p, p + static_cast<int64_t>(m) * n, T(0));
    return product;
  }
  // BLAS counts leading dimensions in elements, not bytes. Padding at the end of rows is covered
  // by these strides.
  const int lda = RowStrideInElements(a);
  const int ldb = RowStrideInElements(b);
  const int ldc = RowStrideInElements(product);
  const bool conjugateA = actionA == ZqMatrixTransposeAction::ConjugateTranspose;
  const bool conjugateB = actionB == ZqMatrixTransposeAction::ConjugateTranspose;

  // A 1x1 product is a single dot product. The case where b alone is conjugated is left out,
  // because the conjugating dot product applies to its first operand; it falls through to
  // BlasGemm.
  if (m == 1 && n == 1 && !(conjugateB && !conjugateA)) {
    // The vector taken from a is a stored column when a is transposed, with elements lda apart,
    // and otherwise a row with step 1. For b it is the other way round. With k = 3, a transposed
    // and lda = 4, elements 0, 4 and 8 of a are read.
    const int incX = transposeA ? lda : 1;
    const int incY = transposeB ? 1 : ldb;
    // The product of two conjugates is the conjugate of the product, so one plain dot product
    // conjugated at the end covers the case where both are conjugated.
    if (conjugateA && conjugateB) {
      *p = Conj(BlasDot(k, a.Data(), incX, b.Data(), incY));
    } else if (conjugateA) {
      *p = BlasDotConj(k, a.Data(), incX, b.Data(), incY);
    } else {
      *p = BlasDot(k, a.Data(), incX, b.Data(), incY);
    }
    return product;
  }

  // A single result column is a matrix-vector product. The mirrored case, one row and several
  // columns, is left to BlasGemm.
  if (n == 1 && m >= 2) {
    const T* x = b.Data();
    int incX = transposeB ? 1 : ldb;
    // The matrix-vector routines have an option for the matrix but none to conjugate the vector,
    // so a conjugated copy of b is made. The optional lives outside the if block because x points
    // into the copy until BLAS returns. A transposed b is a single row here, so its elements lie
    // side by side.
    std::optional<ZqMatrix<T>> conjugatedB;
    if (conjugateB) {
      conjugatedB = Conjugate(b);
      x = conjugatedB->Data();
      incX = 1;
    }
    // The Hermitian routine needs a square matrix; a non-square one cannot be Hermitian
    // whatever its mark, and is multiplied as it stands.
    if constexpr (kIsComplex<T>) {
      if (a.GetType() == ZqMatrixType::Hermitian && a.GetNumberOfRows() == a.GetNumberOfColumns()) {
        // A Hermitian matrix equals its conjugate transpose, so None and ConjugateTranspose both
        // use it as stored. A plain transpose is its conjugate instead, which is obtained by
        // reading the same row-major buffer as column-major. That reads the stored lower triangle,
        // so it must be filled in as well.
        const CBLAS_ORDER order = actionA == ZqMatrixTransposeAction::Transpose ? CblasColMajor : CblasRowMajor;
        BlasHemv(order, m, a.Data(), lda, x, incX, p, ldc);
        return product;
      }
    }
    // The matrix goes in with its stored shape, not m and k, because the option does the
    // transposing. The result is a column, so its elements lie ldc apart and ldc serves as the
    // increment.
    BlasGemv(TranslateTransposeAction(actionA), a.GetNumberOfRows(), a.GetNumberOfColumns(), a.Data(), lda, x, incX, p,
             ldc);
    return product;
  }

  BlasGemm(TranslateTransposeAction(actionA), TranslateTransposeAction(actionB), m, n, k, a.Data(), lda, b.Data(), ldb,
           p, ldc);
  return product;
}

}  // namespace detail

// The length of a is the count used for both vectors, which is why the sizes must agree. Neither
// operand is conjugated, for complex types either.
template <typename T>
T Dot(const ZqVector<T>& a, const ZqVector<T>& b) {
  ZQ_PRECONDITION("Dot", kFile, a.Size() == b.Size());
  return BlasDot(a.Size(), a.Data(), 1, b.Data(), 1);
}

// Template deduction does not convert a span of T to a span of const T, so mutable spans need an
// overload that converts them by name.
template <typename T>
T Dot(std::span<T> a, std::span<T> b) {
  return Dot(std::span<const T>(a), std::span<const T>(b));
}

// The caller must pass spans of equal length, because the count comes from a and applies to b too.
template <typename T>
T Dot(std::span<const T> a, std::span<const T> b) {
  return BlasDot(static_cast<int>(a.size()), a.data(), 1, b.data(), 1);
}

// Conjugates a, not b, so for complex types DotConj(v, v) is the sum of squared magnitudes.
template <typename T>
T DotConj(const ZqVector<T>& a, const ZqVector<T>& b) {
  ZQ_PRECONDITION("DotConj", kFile, a.Size() == b.Size());
  return BlasDotConj(a.Size(), a.Data(), 1, b.Data(), 1);
}

template <typename T>
T DotConj(std::span<T> a, std::span<T> b) {
  return DotConj(std::span<const T>(a), std::span<const T>(b));
}

template <typename T>
T DotConj(std::span<const T> a, std::span<const T> b) {
  return BlasDotConj(static_cast<int>(a.size()), a.data(), 1, b.data(), 1);
}

// The second branch takes double data, so the template fits just the two real types it is
// instantiated for.
template <typename T>
T EuclideanNorm(const ZqVector<T>& v) {
  if constexpr (std::is_same_v<T, float>) {
    return cblas_snrm2(v.Size(), v.Data(), 1);
  } else {
    return cblas_dnrm2(v.Size(), v.Data(), 1);
  }
}

// Real vectors go to StridedSum with step 1, and complex ones are added one by one. In the complex
// branch an empty vector gives zero.
template <typename T>
T Sum(const ZqVector<T>& v) {
  if constexpr (std::is_floating_point_v<T>) {
    T sum = 0;
    StridedSum(v.Data(), 1, &sum, static_cast<unsigned long>(v.Size()));
    return sum;
  } else {
    T sum(0, 0);
    for (const T& element : v) {
      sum += element;
    }
    return sum;
  }
}

// The argument order changes on the way: y comes first, then x, then the factor.
template <typename T>
void Axpy(T a, const T* x, T* y, int n, int incX, AccelerationType acc) {
  ApplyBinaryVectorOperation(y, x, a, n, incX, acc);
}

template <typename T>
void Axpy(T a, const ZqVector<T>& x, ZqVector<T>& y, int incX, AccelerationType acc) {
  ZQ_PRECONDITION("Axpy", kFile, x.Size() == y.Size());
  Axpy(a, x.Data(), y.Data(), x.Size(), incX, acc);
}

template <typename T>
ZqMatrix<T> MatrixMultiply(const ZqMatrix<T>& a, const ZqMatrix<T>& b, ZqMatrixTransposeAction actionA,
                           ZqMatrixTransposeAction actionB, std::shared_ptr<ZqDataBlock> resultBlock) {
  return detail::MatrixMultiply(a, b, actionA, actionB, std::move(resultBlock));
}

// Passing no block lets the product have its own storage, so the result is independent of both
// operands.
template <typename T>
ZqMatrix<T> operator*(const ZqMatrix<T>& a, const ZqMatrix<T>& b) {
  return detail::MatrixMultiply(a, b, ZqMatrixTransposeAction::None, ZqMatrixTransposeAction::None, nullptr);
}

// Treats x as a column and y as a row, so the inner dimension is 1 and element (i, j) is x[i] *
// y[j], without conjugation. With x = {1, 2} and y = {3, 4, 5} the rows are {3, 4, 5} and {6, 8,
// 10}.
template <typename T>
ZqMatrix<T> OuterProduct(std::span<const T> x, std::span<const T> y) {
  const int rows = static_cast<int>(x.size());
  const int columns = static_cast<int>(y.size());
  // The inputs are only read; the wrapped blocks live for this call.
  const ZqMatrix<T> column(rows, 1, ZqWrappedDataBlock::Create(const_cast<T*>(x.data()), x.size() * sizeof(T), nullptr),
                           -1, std::nullopt);
  const ZqMatrix<T> row(1, columns, ZqWrappedDataBlock::Create(const_cast<T*>(y.data()), y.size() * sizeof(T), nullptr),
                        -1, std::nullopt);
  return detail::MatrixMultiply(column, row, ZqMatrixTransposeAction::None, ZqMatrixTransposeAction::None, nullptr);
}

// Takes the elements of both matrices as flat runs starting at Data(), whatever their shape. The
// operands must therefore be packed, because padding between rows would be read as elements.
template <typename T>
ZqMatrix<T> OuterProduct(const ZqMatrix<T>& x, const ZqMatrix<T>& y) {
  return OuterProduct(std::span<const T>(x.Data(), static_cast<size_t>(x.GetNumberOfElements())),
                      std::span<const T>(y.Data(), static_cast<size_t>(y.GetNumberOfElements())));
}

// Writes the product of a, transposed if asked, and x into y, which must not overlap a or x. For a
// 2x3 matrix x has 3 elements and y 2; with a transposing action x has 2 and y 3. A Hermitian mark
// on a is not consulted.
template <typename T>
void MatrixVectorMultiply(const ZqMatrix<T>& a, ZqMatrixTransposeAction action, std::span<const T> x, std::span<T> y) {
  const int m = a.GetNumberOfRows();
  const int n = a.GetNumberOfColumns();
  const bool transposed = action != ZqMatrixTransposeAction::None;
  const size_t inputs = static_cast<size_t>(transposed ? m : n);
  const size_t outputs = static_cast<size_t>(transposed ? n : m);
  if (x.size() != inputs || y.size() != outputs) {
    throw std::invalid_argument("MatrixVectorMultiply: sizes do not fit");
  }
  if (outputs == 0) {
    return;
  }
  // BLAS returns at once when a dimension is zero and leaves y as it was, so the empty sums are
  // stored here.
  if (inputs == 0) {
    std::fill(y.begin(), y.end(), T(0));
    return;
  }
  CBLAS_TRANSPOSE trans = CblasNoTrans;
  if (transposed) {
    trans = (kIsComplex<T> && action == ZqMatrixTransposeAction::ConjugateTranspose) ? CblasConjTrans : CblasTrans;
  }
  // The shape passed is the stored one, since trans carries the transposition.
  BlasGemv(trans, m, n, a.Data(), RowStrideInElements(a), x.data(), 1, y.data(), 1);
}

// Replaces the upper triangle of c with alpha * A * A^H + beta * c, where A has n rows of k
// elements, aRowStride elements apart. The lower triangle stays as it was, so call
// MirrorHermitianUpper after the last update if the full matrix is needed.
void HermitianRankUpdate(ZqMatrix<cf>& c, const cf* a, int k, long aRowStride, float alpha, float beta) {
  const int n = c.GetNumberOfRows();
  // The stride has to be at least 1 even when k is 0, as BLAS demands. With k = 0 there is nothing
  // to add, and the upper triangle is just scaled by beta.
  if (c.GetNumberOfColumns() != n || k < 0 || aRowStride < std::max(1, k)) {
    throw std::invalid_argument("HermitianRankUpdate: sizes do not fit");
  }
  if (n == 0) {
    return;
  }
  const std::lock_guard<std::mutex> lock(PlatformNumericsMutex());
  cblas_cherk(CblasRowMajor, CblasUpper, CblasNoTrans, n, k, alpha, a, static_cast<int>(aRowStride), beta, c.Data(),
              static_cast<int>(RowStrideInElements(c)));
}

// Fills the lower triangle with the conjugates of the upper one: 1+2i at (0, 1) puts 1-2i at (1,
// 0). The diagonal is left alone, and row 0 has nothing below it, so the walk starts at row 1. A
// later rank update makes the lower half stale again.
void MirrorHermitianUpper(ZqMatrix<cf>& c) {
  const int n = c.GetNumberOfRows();
  ZQ_PRECONDITION("MirrorHermitianUpper", kFile, c.GetNumberOfColumns() == n);
  for (int row = 1; row < n; ++row) {
    for (int column = 0; column < row; ++column) {
      c.At(row, column) = std::conj(c.At(column, row));
    }
  }
}

// The template bodies live in a source file, so callers elsewhere can link just to the types
// instantiated here. A further element type also needs overloads of the BLAS wrappers and a
// kMultiplySignature.
#define ZQ_INSTANTIATE(T)                                                                              \
  template T Dot(const ZqVector<T>&, const ZqVector<T>&);                                              \
  template T Dot(std::span<T>, std::span<T>);                                                          \
  template T Dot(std::span<const T>, std::span<const T>);                                              \
  template T DotConj(const ZqVector<T>&, const ZqVector<T>&);                                          \
  template T DotConj(std::span<T>, std::span<T>);                                                      \
  template T DotConj(std::span<const T>, std::span<const T>);                                          \
  template void Axpy(T, const T*, T*, int, int, AccelerationType);                                     \
  template void Axpy(T, const ZqVector<T>&, ZqVector<T>&, int, AccelerationType);                      \
  template ZqMatrix<T> MatrixMultiply(const ZqMatrix<T>&, const ZqMatrix<T>&, ZqMatrixTransposeAction, \
                                      ZqMatrixTransposeAction, std::shared_ptr<ZqDataBlock>);          \
  template ZqMatrix<T> operator*(const ZqMatrix<T>&, const ZqMatrix<T>&);                              \
  template ZqMatrix<T> OuterProduct(std::span<const T>, std::span<const T>);                           \
  template ZqMatrix<T> OuterProduct(const ZqMatrix<T>&, const ZqMatrix<T>&);                           \
  template void MatrixVectorMultiply(const ZqMatrix<T>&, ZqMatrixTransposeAction, std::span<const T>, std::span<T>);

ZQ_INSTANTIATE(float)
ZQ_INSTANTIATE(double)
ZQ_INSTANTIATE(cf)
ZQ_INSTANTIATE(cd)

template float EuclideanNorm(const ZqVector<float>&);
template double EuclideanNorm(const ZqVector<double>&);
template float Sum(const ZqVector<float>&);
template double Sum(const ZqVector<double>&);
template cf Sum(const ZqVector<cf>&);
