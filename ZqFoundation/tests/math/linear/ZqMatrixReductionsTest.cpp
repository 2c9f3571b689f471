/*
 * Checks transposition, sums, traces, extremes, diagonals and row views, then LAPACK-based
 * inversion and solving, on small matrices. The tests driven by layouts recompute each expectation
 * with plain loops over a view's own elements, so a reduction that strays into the surrounding
 * values gives a different result. Inversion and solving choose their method and triangle by the
 * matrix's mark, so the mark is set before the call. Wrong shapes end the process or throw, and
 * matrices that cannot be factored throw std::domain_error; ZqSymmetricSolver reports a singular
 * system by returning false.
 */
#include <zqf/math/linear/ZqMatrixOperationsBlas.h>
#include <zqf/math/linear/ZqMatrixReductions.h>

#include "math/linear/ZqMatrixTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <span>
#include <stdexcept>
#include <vector>

namespace zq_matrix_reductions_test {

namespace {

using cf = std::complex<float>;
using cd = std::complex<double>;
const char* const kPreconditionReport = "precondition failed";

// Layouts of the operands read by the reductions; the elements around a view hold +-1000.
const ZqTestLayout kReducedLayouts[] = {
    {"packed", 4, 3, 0},
    {"padded rows", 4, 3, 2},
    {"odd rows, padded", 5, 2, 1},
    {"square, padded", 3, 3, 1},
    {"one padded row", 1, 4, 3},
    {"one padded column", 4, 1, 2},
    {"one element, padded", 1, 1, 1},
    {"no rows", 0, 3, 0},
    {"no columns", 3, 0, 0},
};

// Sums of each column, rows added in order, and the diagonal as Diagonal describes it.
template <typename T>
void CheckColumnSumsAndDiagonals() {
  for (const ZqTestLayout& layout : kReducedLayouts) {
    const ZqMatrix<T> m = LaidOut<T>(layout).view;
    // Starting from zeros, the layout without rows expects three zero sums and the one without
    // columns an empty result.
    std::vector<T> columnSums(static_cast<size_t>(layout.columns), T(0));
    for (int r = 0; r < layout.rows; ++r) {
      for (int c = 0; c < layout.columns; ++c) {
        // The sums are compared for equality, so the order of addition matters: each column is
        // added from the first row down.
        columnSums[static_cast<size_t>(c)] += m.At(r, c);
      }
    }
    EXPECT_EQ(Elements(Sum(m, 0)), columnSums) << layout.name;
    // Row sums are checked against the same function on a packed copy, which shows that padding
    // has no influence without fixing an order of addition.
    EXPECT_EQ(Elements(Sum(m, 1)), Elements(Sum(PackedCopy(m), 1))) << layout.name;

    std::vector<T> diagonal;
    // A single row or column is spread over the diagonal of an n x n matrix of zeros. For 1 x 4
    // that is 16 elements with the values at 0, 5, 10 and 15.
    if (layout.rows == 1 || layout.columns == 1) {
      const int n = layout.rows * layout.columns;
      diagonal.assign(static_cast<size_t>(n * n), T(0));
      for (int i = 0; i < n; ++i) {
        diagonal[static_cast<size_t>(i * n + i)] = layout.rows == 1 ? m.At(0, i) : m.At(i, 0);
      }
    } else {
      // Any other shape yields its main diagonal, as long as the shorter side: 3 elements for 4 x
      // 3, none for 0 x 3.
      for (int i = 0; i < std::min(layout.rows, layout.columns); ++i) {
        diagonal.push_back(m.At(i, i));
      }
    }
    EXPECT_EQ(Elements(Diagonal(m)), diagonal) << layout.name;
    // Trace accepts square matrices only, so the other layouts skip it.
    if (layout.rows == layout.columns) {
      T trace = T(0);
      for (int i = 0; i < layout.rows; ++i) {
        trace += m.At(i, i);
      }
      EXPECT_EQ(Trace(m), trace) << layout.name;
    }
  }
}

}  // namespace

TEST(ZqMatrixReductionsTest, TransposesKeepingTheAlignment) {
  ZqMatrix<float> m(2, 3, -1, ZqPowerOf2(5));
  for (int k = 0; k < 6; ++k) {
    // The single index counts elements row by row without padding: index 4 is row 1, column 1.
    m.At(k) = static_cast<float>(k);
  }
  ZqMatrix<float> t = Transpose(m);
  EXPECT_EQ(t.GetNumberOfRows(), 3);
  EXPECT_EQ(t.GetNumberOfColumns(), 2);
  EXPECT_EQ(t.GetByteAlignment(), ZqPowerOf2(5));
  EXPECT_EQ(Elements(t), (std::vector<float>{0, 3, 1, 4, 2, 5}));
  // Each setting has to reproduce the default result exactly, as transposing only moves values.
  for (AccelerationType acc : {AccelerationType::NoSimd, AccelerationType::Sse, AccelerationType::Avx}) {
    EXPECT_TRUE(Transpose(m, acc) == t);
  }
  const ZqMatrix<cd> c({{cd(1, 2), cd(3, 4)}});
  ZqMatrix<cd> h = ConjugateTranspose(c);
  EXPECT_EQ(Elements(h), (std::vector<cd>{cd(1, -2), cd(3, -4)}));
  EXPECT_EQ(h.GetNumberOfRows(), 2);
}

TEST(ZqMatrixReductionsTest, SumsOverEachDimension) {
  const ZqMatrix<double> m({{1, 2}, {3, 4}});
  for (AccelerationType acc : {AccelerationType::Auto, AccelerationType::NoSimd, AccelerationType::Sse}) {
    // Dimension 0 adds the rows into one total per column, 1 + 3 = 4 and 2 + 4 = 6. Dimension 1
    // gives one total per row as a column, and -1 a 1 x 1 matrix.
    EXPECT_EQ(Elements(Sum(m, 0, acc)), (std::vector<double>{4, 6}));
    ZqMatrix<double> rows = Sum(m, 1, acc);
    EXPECT_EQ(rows.GetNumberOfColumns(), 1);
    EXPECT_EQ(Elements(rows), (std::vector<double>{3, 7}));
    ZqMatrix<double> all = Sum(m, -1, acc);
    EXPECT_EQ(all.GetNumberOfElements(), 1);
    EXPECT_EQ(all.At(0), 10.0);
  }
  EXPECT_EQ(Elements(Sum(ZqMatrix<float>({1, 2, 3}), 0)), (std::vector<float>{6}));
  EXPECT_DEATH(Sum(m, 2), "Sum \\(ZqMatrixOperations\\): precondition failed");
  // Summing all elements of an empty matrix still yields one element, 0, whereas summing over
  // dimension 0 without columns yields none.
  EXPECT_EQ(Sum(ZqMatrix<float>(0, 3), -1).At(0), 0.0f);
  EXPECT_EQ(Sum(ZqMatrix<float>(3, 0, 4), 0).GetNumberOfElements(), 0);

  // Row sums overwrite their destination, complex ones too.
  const std::vector<cf> row{cf(2, 0), cf(3, -1)};
  // Starts away from zero so that accumulation would show: adding to it would give 6 instead of 5
  // - i.
  cf destination(1, 1);
  RowSum(row.data(), &destination, 1, 2, 2, 1, std::nullopt);
  EXPECT_EQ(destination, cf(5, -1));
  // Padded rows: only the counted columns are summed.
  ZqMatrix<float> padded(2, 3, 32);
  padded.At(0, 0) = 1;
  padded.At(1, 2) = 2;
  reinterpret_cast<float*>(padded.Data())[5] = 100;  // padding after row 0
  EXPECT_EQ(Elements(Sum(padded, 1)), (std::vector<float>{1, 2}));
  EXPECT_EQ(Elements(Sum(padded, 0)), (std::vector<float>{1, 0, 2}));
}

TEST(ZqMatrixReductionsTest, TraceMinMaxAndDiagonals) {
  EXPECT_EQ(Trace(ZqMatrix<double>({{1, 2}, {3, 4}})), 5.0);
  EXPECT_EQ(Trace(ZqMatrix<cf>(0, 0)), cf(0, 0));
  EXPECT_DEATH(Trace(ZqMatrix<float>(2, 3)), "Trace \\(ZqMatrixOperations\\)");

  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Without elements the starting values remain: the largest finite float for Min and its negative
  // for Max, not infinities.
  EXPECT_EQ(Min(ZqMatrix<float>(0, 0)), 3.40282347e38f);
  EXPECT_EQ(Max(ZqMatrix<float>(0, 0)), -3.40282347e38f);
  // NaN elements are passed over wherever they stand. If there is nothing else, Min returns its
  // starting value, as for an empty matrix.
  EXPECT_EQ(Max(ZqMatrix<float>({{nan, 1.0f}})), 1.0f);
  EXPECT_EQ(Min(ZqMatrix<float>({{2.0f, nan, -1.0f}})), -1.0f);
  EXPECT_EQ(Min(ZqMatrix<double>({nan})), std::numeric_limits<double>::max());
  // Neither zero is less than the other, so the first one stays. signbit is needed because -0.0 ==
  // 0.0 holds.
  EXPECT_TRUE(std::signbit(Min(ZqMatrix<double>({{-0.0, 0.0}}))));

  EXPECT_EQ(Elements(Diagonal(ZqMatrix<float>({{1, 2, 3}}))), (std::vector<float>{1, 0, 0, 0, 2, 0, 0, 0, 3}));
  EXPECT_EQ(Diagonal(ZqMatrix<float>({1, 2, 3})).GetNumberOfRows(), 3);
  ZqMatrix<double> wide({{1, 2, 3}, {4, 5, 6}});
  ZqMatrix<double> diagonal = Diagonal(wide);
  EXPECT_EQ(diagonal.GetNumberOfColumns(), 1);
  // A 2 x 3 matrix has min(2, 3) = 2 diagonal elements, 1 and 5, returned as a column.
  EXPECT_EQ(Elements(diagonal), (std::vector<double>{1, 5}));
  EXPECT_EQ(Elements(Diagonal(ZqMatrix<double>({7.0}))), (std::vector<double>{7}));
}

TEST(ZqMatrixReductionsTest, ViewsAreReducedOverTheirOwnElementsOnly) {
  CheckColumnSumsAndDiagonals<float>();
  CheckColumnSumsAndDiagonals<cd>();
  for (const ZqTestLayout& layout : kReducedLayouts) {
    const ZqMatrix<double> m = LaidOut<double>(layout).view;
    // These starting values are also the expected results for the layouts that have no elements.
    double smallest = std::numeric_limits<double>::max();
    double largest = -std::numeric_limits<double>::max();
    for (double element : Elements(m)) {
      smallest = std::min(smallest, element);
      largest = std::max(largest, element);
    }
    EXPECT_EQ(Min(m), smallest) << layout.name;
    EXPECT_EQ(Max(m), largest) << layout.name;
  }
}

TEST(ZqMatrixReductionsTest, RowViewsWriteThroughToTheMatrix) {
  ZqMatrix<float> m(3, 4, 32);
  // The vector refers to the matrix's memory, starting 32 bytes in. A copy would leave the matrix
  // unchanged by the write that follows.
  ZqVector<float> row = Row(m, 1);
  EXPECT_EQ(row.Size(), 4);
  row[2] = 9.0f;
  EXPECT_EQ(m.At(1, 2), 9.0f);
  EXPECT_THROW(Row(m, 3), std::out_of_range);
  ZqMatrix<float> noColumns(3, 0);
  // A row of a matrix without columns cannot be viewed even though index 0 is within the row
  // count.
  EXPECT_THROW(Row(noColumns, 0), std::out_of_range);
}

TEST(ZqMatrixOperationsBlasTest, InvertsGeneralMatrices) {
  ZqMatrix<float> inverse = Invert(ZqMatrix<float>({{4, 7}, {2, 6}}));
  // The determinant is 4 * 6 - 7 * 2 = 10, so the inverse is (6, -7, -2, 4) / 10.
  const float expected[] = {0.6f, -0.7f, -0.2f, 0.4f};
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(inverse.At(k), expected[k], 1e-6f) << k;
  }
  EXPECT_EQ(Invert(ZqMatrix<cd>(0, 0)).GetNumberOfRows(), 0);
  EXPECT_DEATH(Invert(ZqMatrix<float>(2, 3)), "Invert \\(ZqMatrixOperationsBlas\\): precondition failed");

  // Padded rows give the same inverse and keep their stride.
  ZqMatrix<double> packed({{2, 1, 0}, {1, 3, 1}, {0, 1, 4}});
  // A row takes 24 of its 40 bytes. Handing LAPACK the column count as leading dimension would
  // read padding as elements.
  ZqMatrix<double> padded(3, 3, 40);
  for (int k = 0; k < 9; ++k) {
    padded.At(k) = packed.At(k);
  }
  ZqMatrix<double> paddedInverse = Invert(padded);
  EXPECT_EQ(paddedInverse.GetRowStride(), 40);
  ZqMatrix<double> packedInverse = Invert(packed);
  for (int k = 0; k < 9; ++k) {
    EXPECT_DOUBLE_EQ(paddedInverse.At(k), packedInverse.At(k)) << k;
  }
}

TEST(ZqMatrixOperationsBlasTest, ReportsLapackFailuresWithTheRoutine) {
  struct Case {
    int info;
    const char* routine;
    const char* text;
  };
  // A positive info means the factorization broke down; a negative one names the argument refused,
  // so -4 becomes the 4th.
  const Case cases[] = {
      {1, "sgetrf_",
       "void detail::CheckForLapackError(const int &, std::string): matrix not invertible (lapack subroutine: "
       "sgetrf_)"},
      {-4, "zpotri_",
       "void detail::CheckForLapackError(const int &, std::string): 4-th argument had illegal value (lapack "
       "subroutine: zpotri_)"},
  };
  for (const Case& c : cases) {
    try {
      detail::CheckForLapackError(c.info, c.routine);
      FAIL() << c.routine;
    } catch (const std::domain_error& e) {
      EXPECT_STREQ(e.what(), c.text);
    }
  }
  // An info of 0 has to return without throwing; an exception here would fail the test.
  detail::CheckForLapackError(0, "sgetrf_");

  try {
    // The second row is twice the first, so elimination leaves an exact zero pivot: 2 - 0.5 * 4 =
    // 0. Small powers of two keep rounding from hiding it.
    Invert(ZqMatrix<float>({{1, 2}, {2, 4}}));
    FAIL();
  } catch (const std::domain_error& e) {
    EXPECT_THAT(e.what(), testing::HasSubstr(": matrix not invertible (lapack subroutine: sgetrf_)"));
  }
  try {
    Invert(ZqMatrix<double>({{1, 2}, {2, 4}}));
    FAIL();
  } catch (const std::domain_error& e) {
    EXPECT_THAT(e.what(), testing::EndsWith("(lapack subroutine: dgetrf_)"));
  }
}

TEST(ZqMatrixOperationsBlasTest, HermitianInverseLivesInTheUpperTriangle) {
  // The determinant is 2 * 2 - i * (-i) = 3, which makes the inverse (2, -i; i, 2) / 3.
  ZqMatrix<cf> h({{cf(2, 0), cf(0, 1)}, {cf(0, -1), cf(2, 0)}});
  h.MarkAs(ZqMatrixType::Hermitian);
  ZqMatrix<cf> inverse = Invert(h);
  EXPECT_EQ(inverse.GetType(), ZqMatrixType::Hermitian);
  EXPECT_NEAR(std::abs(inverse.At(0, 0) - cf(2.0f / 3, 0)), 0.0f, 1e-6f);
  EXPECT_NEAR(std::abs(inverse.At(0, 1) - cf(0, -1.0f / 3)), 0.0f, 1e-6f);
  EXPECT_EQ(inverse.At(1, 0), cf(0, -1));  // the input's value, untouched
  EXPECT_NEAR(std::abs(inverse.At(1, 1) - cf(2.0f / 3, 0)), 0.0f, 1e-6f);

  // h itself was not altered by the first inversion, so it can be inverted again. Unmarked, the
  // lower triangle is computed too and holds i / 3.
  h.MarkAs(ZqMatrixType::General);
  ZqMatrix<cf> full = Invert(h);
  EXPECT_NEAR(std::abs(full.At(1, 0) - cf(0, 1.0f / 3)), 0.0f, 1e-6f);

  // Invertible but not positive definite. The Hermitian path uses a Cholesky factorization and
  // fails on the -1, while the general path finds that the matrix is its own inverse.
  ZqMatrix<cf> indefinite({{cf(1, 0), cf(0, 0)}, {cf(0, 0), cf(-1, 0)}});
  indefinite.MarkAs(ZqMatrixType::Hermitian);
  try {
    Invert(indefinite);
    FAIL();
  } catch (const std::domain_error& e) {
    EXPECT_THAT(e.what(), testing::EndsWith("matrix not invertible (lapack subroutine: cpotrf_)"));
  }
  indefinite.MarkAs(ZqMatrixType::General);
  EXPECT_EQ(Elements(Invert(indefinite)), (std::vector<cf>{cf(1, 0), cf(0, 0), cf(0, 0), cf(-1, 0)}));
}

TEST(ZqMatrixOperationsBlasTest, SolvesByTheMarkOfA) {
  const ZqMatrix<double> a({{2, 0}, {0, 4}});
  EXPECT_EQ(Elements(Solve(a, ZqMatrix<double>({2, 8}))), (std::vector<double>{1, 2}));
  // Each column of B is a system of its own: (2, 8) gives (1, 2) and (4, 4) gives (2, 1), read
  // back row by row as 1, 2, 2, 1.
  EXPECT_EQ(Elements(Solve(a, ZqMatrix<double>({{2, 4}, {8, 4}}))), (std::vector<double>{1, 2, 2, 1}));
  EXPECT_DEATH(Solve(ZqMatrix<double>(2, 3), ZqMatrix<double>(2, 1)), "Solve \\(ZqMatrixOperationsBlas\\)");
  EXPECT_DEATH(Solve(a, ZqMatrix<double>(3, 1)), kPreconditionReport);
  try {
    Solve(ZqMatrix<float>({{1, 2}, {2, 4}}), ZqMatrix<float>({1, 1}));
    FAIL();
  } catch (const std::domain_error& e) {
    // Unlike Invert, Solve puts only the position of the zero pivot in the message, here the
    // second.
    EXPECT_STREQ(e.what(), "2");
  }

  // Symmetric and Hermitian marks read the upper triangle only.
  ZqMatrix<double> symmetric({{2, 1}, {5, 2}});
  symmetric.MarkAs(ZqMatrixType::Symmetric);
  ZqMatrix<double> x = Solve(symmetric, ZqMatrix<double>({3, 3}));
  EXPECT_NEAR(x.At(0), 1.0, 1e-12);
  EXPECT_NEAR(x.At(1), 1.0, 1e-12);
  symmetric.MarkAs(ZqMatrixType::Hermitian);
  // For real elements the two marks mean the same matrix, and the results have to be identical.
  EXPECT_TRUE(Solve(symmetric, ZqMatrix<double>({3, 3})) == x);

  ZqMatrix<cd> hermitian({{cd(2, 0), cd(0, 1)}, {cd(99, 99), cd(2, 0)}});
  hermitian.MarkAs(ZqMatrixType::Hermitian);
  // With the lower triangle (0, -1): A (1, i) = (2 - 1, -i + 2i) = (1, i).
  ZqMatrix<cd> z = Solve(hermitian, ZqMatrix<cd>({cd(1, 0), cd(0, 1)}));
  EXPECT_NEAR(std::abs(z.At(0) - cd(1, 0)), 0.0, 1e-12);
  EXPECT_NEAR(std::abs(z.At(1) - cd(0, 1)), 0.0, 1e-12);

  // The result carries B's alignment, not A's.
  ZqMatrix<float> alignedA(2, 2, -1, ZqPowerOf2(5));
  alignedA.At(0, 0) = alignedA.At(1, 1) = 1;
  ZqMatrix<float> alignedB(2, 1, -1, ZqPowerOf2(4));
  // Only the alignment is of interest here; the elements of the right-hand side are not set and
  // not checked.
  EXPECT_EQ(Solve(alignedA, alignedB).GetByteAlignment(), ZqPowerOf2(4));
  EXPECT_EQ(Solve(alignedA, ZqMatrix<float>(2, 1)).GetByteAlignment(), std::nullopt);
  // An empty system keeps the number of right-hand sides, so the result is 0 x 2.
  EXPECT_EQ(Solve(ZqMatrix<float>(0, 0), ZqMatrix<float>(0, 2)).GetNumberOfColumns(), 2);
}

TEST(ZqMatrixOperationsBlasTest, SymmetricSolverReadsTheUpperTriangleAndReportsSingularSystems) {
  // The lower triangle holds garbage that a solver reading it would trip over.
  ZqMatrix<double> a({{4, 1, 0}, {-50, 3, 1}, {70, 80, 2}});
  // The order is fixed at construction, and the one solver serves all the calls below.
  ZqSymmetricSolver<double> solver(3);
  // The rows sum to 4 + 1 + 0 = 5, 1 + 3 + 1 = 5 and 0 + 1 + 2 = 3. The vector is overwritten with
  // the solution.
  std::vector<double> b = {5, 5, 3};  // A (1, 1, 1) with A symmetric from its upper triangle
  ASSERT_TRUE(solver.SolveInPlace(a, std::span<double>(b)));
  for (double value : b) EXPECT_NEAR(value, 1.0, 1e-12);
  // The same solver again, on a singular system.
  ZqMatrix<double> singular({{1, 2, 0}, {0, 4, 0}, {0, 0, 0}});
  std::vector<double> c = {1, 1, 1};
  EXPECT_FALSE(solver.SolveInPlace(singular, std::span<double>(c)));
  std::vector<double> wrong = {1, 1};
  // Both the vector's length and the matrix's order must match the solver's 3. A mismatch throws,
  // unlike a singular system.
  EXPECT_THROW(solver.SolveInPlace(a, std::span<double>(wrong)), std::invalid_argument);
  EXPECT_THROW(solver.SolveInPlace(ZqMatrix<double>(2, 2), std::span<double>(wrong)), std::invalid_argument);
}

}  // namespace zq_matrix_reductions_test
