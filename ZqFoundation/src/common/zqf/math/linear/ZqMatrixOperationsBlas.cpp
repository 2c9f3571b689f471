/*
 * Inverts square matrices and solves linear systems by calling LAPACK through LAPACKE, holding a
 * shared mutex during each routine. LAPACK reads memory column by column while these matrices are
 * stored row by row, so the code either uses the transposed view on purpose or makes transposed
 * copies first. Invert and Solve work on copies and report failures by exception; the matrix type
 * selects the routine. ZqSymmetricSolver keeps its buffers between calls, writes the solution over
 * the right-hand side and reports a singular matrix through its return value.
 */
#include <zqf/math/linear/ZqMatrixOperationsBlas.h>

#include <zqf/math/linear/ZqMatrixReductions.h>
#include <zqf/math/linear/ZqPlatformNumerics.h>

#include <algorithm>
#include <complex>
#include <mutex>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "ZqMatrixLayout.h"

// Must precede the include: lapacke.h then declares its functions with std::complex instead of the
// C complex types, and the wrappers can pass their pointers without casts.
#define lapack_complex_float std::complex<float>
#define lapack_complex_double std::complex<double>
#include <lapacke.h>

namespace {

constexpr const char* kFile = "ZqMatrixOperationsBlas";

using cf = std::complex<float>;
using cd = std::complex<double>;

// LAPACKE counts its layout argument first; the routine's own numbering is one less.
int RoutineStatus(lapack_int info) { return info < 0 ? info + 1 : info; }

// Left undefined here, so an element type without a specialization fails to compile. The wrappers
// pass int pivots where LAPACKE expects lapack_int, which requires a LAPACKE build whose
// lapack_int is int. They lock a plain std::mutex for one routine at a time, so a caller must not
// already hold it, and other threads may run between two steps such as Getrf and Getri.
template <typename T>
struct Lapack;

// The routines every element type has.
#define ZQ_LAPACK_COMMON(T, p)                                                                                      \
  static constexpr const char* kGetrf = #p "getrf_";                                                                \
  static constexpr const char* kGetri = #p "getri_";                                                                \
  static int Getrf(int n, T* a, int lda, int* pivots) {                                                             \
    const std::lock_guard<std::mutex> lock(PlatformNumericsMutex());                                                \
    return RoutineStatus(LAPACKE_##p##getrf_work(LAPACK_COL_MAJOR, n, n, a, lda, pivots));                          \
  }                                                                                                                 \
  static int Getri(int n, T* a, int lda, const int* pivots, T* work, int lwork) {                                   \
    const std::lock_guard<std::mutex> lock(PlatformNumericsMutex());                                                \
    return RoutineStatus(LAPACKE_##p##getri_work(LAPACK_COL_MAJOR, n, a, lda, pivots, work, lwork));                \
  }                                                                                                                 \
  static int Gesv(int n, int k, T* a, int lda, int* pivots, T* b, int ldb) {                                        \
    const std::lock_guard<std::mutex> lock(PlatformNumericsMutex());                                                \
    return RoutineStatus(LAPACKE_##p##gesv_work(LAPACK_COL_MAJOR, n, k, a, lda, pivots, b, ldb));                   \
  }                                                                                                                 \
  static int Sysv(int n, int k, T* a, int lda, int* pivots, T* b, int ldb, T* work, int lwork) {                    \
    const std::lock_guard<std::mutex> lock(PlatformNumericsMutex());                                                \
    return RoutineStatus(LAPACKE_##p##sysv_work(LAPACK_COL_MAJOR, 'U', n, k, a, lda, pivots, b, ldb, work, lwork)); \
  }                                                                                                                 \
  static int SysvLower(int n, T* a, int lda, int* pivots, T* b, int lwork, T* work) {                               \
    const std::lock_guard<std::mutex> lock(PlatformNumericsMutex());                                                \
    return RoutineStatus(LAPACKE_##p##sysv_work(LAPACK_COL_MAJOR, 'L', n, 1, a, lda, pivots, b, n, work, lwork));   \
  }

// The real types get no Potrf, Potri or Hesv, so code that names these must sit behind if
// constexpr (kIsComplex<T>).
#define ZQ_LAPACK_REAL(T, p) \
  template <>                \
  struct Lapack<T> {         \
    ZQ_LAPACK_COMMON(T, p)   \
  };

// Complex types add the Cholesky inversion and the Hermitian solver.
#define ZQ_LAPACK_COMPLEX(T, p)                                                                                       \
  template <>                                                                                                         \
  struct Lapack<T> {                                                                                                  \
    ZQ_LAPACK_COMMON(T, p)                                                                                            \
    static constexpr const char* kPotrf = #p "potrf_";                                                                \
    static constexpr const char* kPotri = #p "potri_";                                                                \
    static int Potrf(int n, T* a, int lda) {                                                                          \
      const std::lock_guard<std::mutex> lock(PlatformNumericsMutex());                                                \
      return RoutineStatus(LAPACKE_##p##potrf_work(LAPACK_COL_MAJOR, 'L', n, a, lda));                                \
    }                                                                                                                 \
    static int Potri(int n, T* a, int lda) {                                                                          \
      const std::lock_guard<std::mutex> lock(PlatformNumericsMutex());                                                \
      return RoutineStatus(LAPACKE_##p##potri_work(LAPACK_COL_MAJOR, 'L', n, a, lda));                                \
    }                                                                                                                 \
    static int Hesv(int n, int k, T* a, int lda, int* pivots, T* b, int ldb, T* work, int lwork) {                    \
      const std::lock_guard<std::mutex> lock(PlatformNumericsMutex());                                                \
      return RoutineStatus(LAPACKE_##p##hesv_work(LAPACK_COL_MAJOR, 'U', n, k, a, lda, pivots, b, ldb, work, lwork)); \
    }                                                                                                                 \
  };

// The letter is LAPACK's precision prefix and is pasted into both the function names and the names
// used in error texts: s yields LAPACKE_sgetrf_work and "sgetrf_".
ZQ_LAPACK_REAL(float, s)
ZQ_LAPACK_REAL(double, d)
ZQ_LAPACK_COMPLEX(cf, c)
ZQ_LAPACK_COMPLEX(cd, z)
#undef ZQ_LAPACK_REAL
#undef ZQ_LAPACK_COMPLEX
#undef ZQ_LAPACK_COMMON

void ThrowOnSolverStatus(int info) {
  // The message is the bare status number. A positive value i means that the i-th diagonal entry
  // of the factorization is exactly zero, so no solution was computed; a negative one marks
  // argument -i.
  if (info != 0) {
    throw std::domain_error(std::to_string(info));
  }
}

}  // namespace

namespace detail {

// Turns the status of a factorization or inversion step into an exception. Expects a number
// already shifted by RoutineStatus: a bad lda in getrf comes back from LAPACKE as -5, becomes -4
// and is reported as the 4-th argument, which is its place in the routine itself.
void CheckForLapackError(const int& info, std::string routine) {
  if (info == 0) {
    return;
  }
  static const std::string kDescription = "void detail::CheckForLapackError(const int &, std::string)";
  const std::string routinePart = "(lapack subroutine: " + routine + ")";
  if (info > 0) {
    throw std::domain_error(kDescription + ": matrix not invertible " + routinePart);
  }
  throw std::domain_error(kDescription + ": " + std::to_string(-info) + "-th argument had illegal value " +
                          routinePart);
}

// Inverts the column-major view of the copy in place. Reading row-major memory as column-major
// shows LAPACK the transpose, whose inverse is the transpose of the inverse: the same memory
// read row-major holds the inverse.
template <typename T>
void InvertInPlace(int n, T* a, int lda, ZqMatrixType type, int* pivots, int lwork, T* work) {
  // Decided at compile time because the real specializations lack these routines; a real matrix
  // marked Hermitian goes on to the LU path below.
  if constexpr (kIsComplex<T>) {
    if (type == ZqMatrixType::Hermitian) {
      // LAPACK's lower triangle of the transpose is the upper triangle row-major.
      CheckForLapackError(Lapack<T>::Potrf(n, a, lda), Lapack<T>::kPotrf);
      CheckForLapackError(Lapack<T>::Potri(n, a, lda), Lapack<T>::kPotri);
      return;
    }
  }
  // Getrf leaves the LU factors in a and the row exchanges in pivots, and Getri needs both
  // untouched. An exactly singular matrix throws here, before Getri runs.
  CheckForLapackError(Lapack<T>::Getrf(n, a, lda, pivots), Lapack<T>::kGetrf);
  CheckForLapackError(Lapack<T>::Getri(n, a, lda, pivots, work, lwork), Lapack<T>::kGetri);
}

// Solves by LU factorization with row exchanges. On return b holds the solutions and a the
// factors, so both must be scratch copies. Unlike the two solvers below, it reads the whole
// matrix.
template <typename T>
void SolveGeneral(int n, int k, T* a, int lda, T* b, int ldb) {
  std::vector<int> pivots(static_cast<size_t>(n), 0);
  ThrowOnSolverStatus(Lapack<T>::Gesv(n, k, a, lda, pivots.data(), b, ldb));
}

// Reads only the triangle LAPACK calls upper, which is also A's upper triangle because the caller
// passes a transposed copy. Entries below the diagonal have no influence.
template <typename T>
void SolveSymmetric(int n, int k, T* a, int lda, T* b, int ldb) {
  std::vector<int> pivots(static_cast<size_t>(n), 0);
  // The length of work and the count passed to the routine must stay equal: for n = 10 both are
  // 640.
  std::vector<T> work(static_cast<size_t>(64) * n, T(0));
  ThrowOnSolverStatus(Lapack<T>::Sysv(n, k, a, lda, pivots.data(), b, ldb, work.data(), 64 * n));
}

// Like SolveSymmetric, but the missing triangle is taken as the conjugate of the upper one. The
// layout matters here: A's row-major memory passed directly would be read as the conjugate of A.
template <typename T>
void SolveHermitian(int n, int k, T* a, int lda, T* b, int ldb) {
  std::vector<int> pivots(static_cast<size_t>(n), 0);
  std::vector<T> work(static_cast<size_t>(64) * n, T(0));
  ThrowOnSolverStatus(Lapack<T>::Hesv(n, k, a, lda, pivots.data(), b, ldb, work.data(), 64 * n));
}

}  // namespace detail

template <typename T>
ZqMatrix<T> Invert(const ZqMatrix<T>& x) {
  ZQ_PRECONDITION("Invert", kFile, x.GetNumberOfColumns() == x.GetNumberOfRows());
  const int n = x.GetNumberOfRows();
  // The routines overwrite their input, so they get the copy and x stays as it was, also when an
  // exception is thrown.
  ZqMatrix<T> result = x.Copy();
  if (n == 0) {
    return result;  // the inverse of an empty matrix is empty
  }
  std::vector<int> pivots(static_cast<size_t>(n), 0);
  // Getri requires at least n work elements, and n is the count passed along below.
  std::vector<T> work(static_cast<size_t>(n), T(0));
  // The copy's own row stride is passed, so rows with padding are stepped over correctly.
  detail::InvertInPlace(n, result.Data(), RowStrideInElements(result), x.GetType(), pivots.data(), n, work.data());
  return result;
}

// Finds X with A X = B, one column of X for each column of B. A and B are only read.
template <typename T>
ZqMatrix<T> Solve(const ZqMatrix<T>& A, const ZqMatrix<T>& B) {
  const int n = A.GetNumberOfRows();
  ZQ_PRECONDITION("Solve", kFile, n == A.GetNumberOfColumns());
  ZQ_PRECONDITION("Solve", kFile, n == B.GetNumberOfRows());
  const int k = B.GetNumberOfColumns();
  // Returns an n x k matrix without elements. A is not examined, so even a singular A passes when
  // B has no columns.
  if (n == 0 || k == 0) {
    return ZqMatrix<T>(B.GetNumberOfRows(), k, -1, B.GetByteAlignment());  // nothing to solve
  }
  // Transposed copies: their row-major memory is the column-major layout of A and B.
  ZqMatrix<T> At(A.GetNumberOfColumns(), n, -1, A.GetByteAlignment());
  Transpose(A, At, AccelerationType::Auto);
  // With n = 3 and k = 2, Bt has 2 rows of 3: each row is one right-hand side lying contiguously,
  // as LAPACK expects a column to be. The solver replaces these rows by the solutions.
  ZqMatrix<T> Bt(k, B.GetNumberOfRows(), -1, B.GetByteAlignment());
  Transpose(B, Bt, AccelerationType::Auto);
  const int lda = RowStrideInElements(At);
  const int ldb = RowStrideInElements(Bt);
  // The type is taken from A itself, not from the copy. It is a promise by the caller: for the
  // symmetric and Hermitian types the lower triangle is not compared with the upper.
  switch (A.GetType()) {
    case ZqMatrixType::Symmetric:
      detail::SolveSymmetric(n, k, At.Data(), lda, Bt.Data(), ldb);
      break;
    case ZqMatrixType::Hermitian:
      // For real elements Hermitian and symmetric mean the same, and the real wrappers have no
      // Hesv to call.
      if constexpr (kIsComplex<T>) {
        detail::SolveHermitian(n, k, At.Data(), lda, Bt.Data(), ldb);
      } else {
        detail::SolveSymmetric(n, k, At.Data(), lda, Bt.Data(), ldb);
      }
      break;
    default:
      detail::SolveGeneral(n, k, At.Data(), lda, Bt.Data(), ldb);
      break;
  }
  // Transposing back turns the k x n solutions into the n x k result.
  ZqMatrix<T> X(Bt.GetNumberOfColumns(), Bt.GetNumberOfRows(), -1, Bt.GetByteAlignment());
  Transpose(Bt, X, AccelerationType::Auto);
  return X;
}

// The size is fixed for the life of the solver, so the factor, pivot and work buffers are
// allocated once here and reused by SolveInPlace.
template <typename T>
ZqSymmetricSolver<T>::ZqSymmetricSolver(int n)
    : n_(n),
      factors_(static_cast<size_t>(n) * static_cast<size_t>(n)),
      pivots_(static_cast<size_t>(n)),
      work_(static_cast<size_t>(64) * static_cast<size_t>(n)) {
  if (n < 0) {
    throw std::invalid_argument("ZqSymmetricSolver: negative size");
  }
}

// Solves A x = b for one right-hand side and writes x over b. A is copied and factored anew on
// each call. The member buffers are filled outside the mutex, so one solver object must not be
// used by two threads at once. Returns false when A is exactly singular, and b then holds no
// solution.
template <typename T>
bool ZqSymmetricSolver<T>::SolveInPlace(const ZqMatrix<T>& A, std::span<T> b) {
  if (A.GetNumberOfRows() != n_ || A.GetNumberOfColumns() != n_ || b.size() != static_cast<size_t>(n_)) {
    throw std::invalid_argument("ZqSymmetricSolver::SolveInPlace: sizes do not fit");
  }
  // An empty system counts as solved, and no address of a first element is taken.
  if (n_ == 0) {
    return true;
  }
  // Rows copied one after another are the column-major layout of A's transpose, whose lower
  // triangle is A's upper one.
  for (int r = 0; r < n_; ++r) {
    // Asking for the start of each row honours A's stride, while the copy is packed, so n_ can
    // serve as the leading dimension. For n_ = 3, row 1 fills elements 3 to 5.
    const T* row = &A.At(r, 0);
    std::copy(row, row + n_, factors_.begin() + static_cast<std::ptrdiff_t>(r) * n_);
  }
  const lapack_int info = Lapack<T>::SysvLower(n_, factors_.data(), n_, pivots_.data(), b.data(),
                                               static_cast<int>(work_.size()), work_.data());
  // Only an illegal argument throws here. A positive status, an exactly zero diagonal entry in the
  // factorization, is an ordinary outcome that the caller gets as false.
  if (info < 0) {
    throw std::domain_error("ZqSymmetricSolver::SolveInPlace: argument " + std::to_string(-info) +
                            " had an illegal value");
  }
  return info == 0;
}

// Only the real types are instantiated, although SysvLower exists for the complex ones too.
template class ZqSymmetricSolver<float>;
template class ZqSymmetricSolver<double>;

#define ZQ_INSTANTIATE(T)                          \
  template ZqMatrix<T> Invert(const ZqMatrix<T>&); \
  template ZqMatrix<T> Solve(const ZqMatrix<T>&, const ZqMatrix<T>&);

// A type added here also needs a Lapack specialization above.
ZQ_INSTANTIATE(float)
ZQ_INSTANTIATE(double)
ZQ_INSTANTIATE(cf)
ZQ_INSTANTIATE(cd)
