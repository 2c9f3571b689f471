#pragma once

#include <zqf/math/linear/ZqMatrix.h>

#include <span>
#include <string>
#include <vector>

// Inversion and linear solving through the platform LAPACK. Element types: float, double,
// std::complex<float>, std::complex<double>. The structure marker of the matrix picks the
// factorisation. Both run on the calling thread (Solve's transpositions of large matrices on
// four helper threads) and leave their arguments unchanged.

// The inverse of the square matrix x, as a copy of x (same row stride, alignment and type).
// A non-square x stops the program. Throws std::domain_error "... matrix not invertible ..."
// for a singular matrix.
//
// A complex x marked Hermitian is inverted through its Cholesky factor: it must be positive
// definite (otherwise std::domain_error), only its upper triangle (row <= column) is read, and
// ONLY THE UPPER TRIANGLE OF THE RESULT HOLDS THE INVERSE: the strictly lower triangle keeps x's
// values. The result stays marked Hermitian, and MatrixMultiply of it with a column reads the
// upper triangle only; any other reader must mirror the upper triangle first. Real matrices are
// always inverted by LU factorisation, whatever their mark.
template <typename T>
ZqMatrix<T> Invert(const ZqMatrix<T>& x);

// X with A X = B for a square A (N x N) and B of N rows and any number of columns. A marked
// Symmetric or Hermitian is read in its upper triangle only (a real matrix marked Hermitian is
// solved as symmetric). The result has B's shape and alignment. A that is not square, or B with
// another number of rows, stops the program. Throws std::domain_error whose text is LAPACK's
// status in decimal (for instance "2" for a zero pivot in row 2).
template <typename T>
ZqMatrix<T> Solve(const ZqMatrix<T>& A, const ZqMatrix<T>& B);

// Solves A x = b for symmetric systems of one size, again and again, without allocating after
// construction: for a loop that runs once per sample, where Solve's copies would cost more than
// the arithmetic. Element types float and double. Only A's upper triangle (row <= column) is
// read, by the symmetric indefinite factorisation, as Solve does for a matrix marked Symmetric.
template <typename T>
class ZqSymmetricSolver {
 public:
  // For n x n systems, n >= 0.
  explicit ZqSymmetricSolver(int n);

  // Replaces b (n values) by x. Returns false, leaving b unspecified, when A is singular. Throws
  // std::invalid_argument when A is not n x n or b does not hold n values.
  bool SolveInPlace(const ZqMatrix<T>& A, std::span<T> b);

 private:
  int n_;
  std::vector<T> factors_;
  std::vector<int> pivots_;
  std::vector<T> work_;
};

extern template class ZqSymmetricSolver<float>;
extern template class ZqSymmetricSolver<double>;

namespace detail {
// Returns for info 0; otherwise throws std::domain_error naming the routine: "matrix not
// invertible" for info > 0, the illegal argument's number for info < 0.
void CheckForLapackError(const int& info, std::string routine);
}  // namespace detail
