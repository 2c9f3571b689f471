#pragma once

#include <zqf/math/linear/ZqMatrix.h>
#include <zqf/math/linear/ZqVector.h>
#include <zqf/math/linear/ZqVectorKernels.h>
#include <zqf/memory/ZqDataBlock.h>

#include <complex>
#include <cstdint>
#include <memory>
#include <span>

// Products and norms of matrices and vectors, computed by the platform BLAS, and the
// scale-and-add update on the vector kernels. Element types: float, double,
// std::complex<float>, std::complex<double>, unless a declaration says otherwise.
// Everything runs on the calling thread.

// How MatrixMultiply uses an operand. For real elements ConjugateTranspose acts as Transpose.
enum class ZqMatrixTransposeAction : int32_t {
  None = 0,
  Transpose = 1,
  ConjugateTranspose = 2,
};

// Sum of a[i] * b[i], without conjugation. The vectors must have equal sizes.
template <typename T>
T Dot(const ZqVector<T>& a, const ZqVector<T>& b);
// The same over a.size() elements; b must hold at least as many.
template <typename T>
T Dot(std::span<T> a, std::span<T> b);
template <typename T>
T Dot(std::span<const T> a, std::span<const T> b);

// Sum of conj(a[i]) * b[i] (the first operand conjugated); Dot for real elements.
template <typename T>
T DotConj(const ZqVector<T>& a, const ZqVector<T>& b);
template <typename T>
T DotConj(std::span<T> a, std::span<T> b);
template <typename T>
T DotConj(std::span<const T> a, std::span<const T> b);

// float, double: the square root of the sum of squares (0 for an empty vector).
template <typename T>
T EuclideanNorm(const ZqVector<T>& v);

// float, double, std::complex<float>: the sum of all elements (0 for an empty vector). The
// additions may be grouped in partial sums, so the last bits can differ from a strict
// left-to-right sum.
template <typename T>
T Sum(const ZqVector<T>& v);

// For 0 <= i < n: y[i] <- a * x[i * incX] + y[i]; nothing for n <= 0. Every x position read
// must lie inside x's storage. The kernel is chosen from acc and the processor's features.
template <typename T>
void Axpy(T a, const T* x, T* y, int n, int incX, AccelerationType acc = AccelerationType::Auto);
// The same over whole vectors of equal size (incX 1, or 0 to add a * x[0] everywhere).
template <typename T>
void Axpy(T a, const ZqVector<T>& x, ZqVector<T>& y, int incX = 1, AccelerationType acc = AccelerationType::Auto);

// op(a) * op(b), op applying the action. Throws std::runtime_error for an action outside
// the enumeration and for inner dimensions that differ, before allocating anything. The
// result is packed, without alignment, and of type General; it is laid over resultBlock when
// one is given (it must hold the whole result; the program stops otherwise).
//
// A complex a marked Hermitian times a single column reads only a's upper triangle
// (row <= column; the lower one for Transpose): the layout that Invert leaves for Hermitian
// matrices.
template <typename T>
ZqMatrix<T> MatrixMultiply(const ZqMatrix<T>& a, const ZqMatrix<T>& b,
                           ZqMatrixTransposeAction actionA = ZqMatrixTransposeAction::None,
                           ZqMatrixTransposeAction actionB = ZqMatrixTransposeAction::None,
                           std::shared_ptr<ZqDataBlock> resultBlock = nullptr);
// MatrixMultiply(a, b) with neither operand transposed.
template <typename T>
ZqMatrix<T> operator*(const ZqMatrix<T>& a, const ZqMatrix<T>& b);

// c <- alpha a a^H + beta c on c's upper triangle (row <= column) only, the strict lower
// triangle left as it is: the Hermitian rank-k update of the platform BLAS. a holds n rows of
// k values, row r starting at a + r * aRowStride (aRowStride >= k); c is n x n with n = its
// rows. Holds the platform numerics lock while the BLAS runs. Throws std::invalid_argument
// "HermitianRankUpdate: sizes do not fit" for a c that is not square or a stride below k.
void HermitianRankUpdate(ZqMatrix<std::complex<float>>& c, const std::complex<float>* a, int k, long aRowStride,
                         float alpha, float beta);
// Copies the conjugate of the upper triangle into the strict lower one, so that the whole
// square c holds the Hermitian matrix. The program stops for a c that is not square.
void MirrorHermitianUpper(ZqMatrix<std::complex<float>>& c);

// y = op(a) x into the caller's y, allocating nothing: for a loop that runs once per sample.
// a is m x n; without transposition x holds n values and y m, with Transpose (or, for real
// elements, ConjugateTranspose) x holds m and y n. Throws std::invalid_argument "MatrixVectorMultiply:
// sizes do not fit" before writing anything when they do not.
template <typename T>
void MatrixVectorMultiply(const ZqMatrix<T>& a, ZqMatrixTransposeAction action, std::span<const T> x, std::span<T> y);

// The x.size() x y.size() matrix x[i] * y[j], without conjugation. The inputs are not copied.
template <typename T>
ZqMatrix<T> OuterProduct(std::span<const T> x, std::span<const T> y);
// The same over the elements of x and y taken as one run each from element (0, 0): the
// operands must have no row padding (row and column vectors never have).
template <typename T>
ZqMatrix<T> OuterProduct(const ZqMatrix<T>& x, const ZqMatrix<T>& y);
