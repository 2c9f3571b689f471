/*
 * Checks vector, matrix, outer and matrix-vector products and the Hermitian rank update on small
 * operands whose results can be worked out by hand. Small whole numbers stay exact in floating
 * point, so those results are compared for equality; the rank update is held to a tolerance, with
 * MatrixMultiply as its reference. Misuse is told apart by how it is refused: a failed
 * precondition ends the process, while other mismatches throw. HermitianRankUpdate writes only the
 * upper triangle, so MirrorHermitianUpper has to follow before the whole matrix is read. The last
 * test runs products on several threads and expects the serial results.
 */
#include <zqf/math/linear/ZqMatrixProducts.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include "math/linear/ZqMatrixTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <span>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace zq_matrix_products_test {

namespace {

using cf = std::complex<float>;
using cd = std::complex<double>;
using Action = ZqMatrixTransposeAction;
// EXPECT_DEATH searches the dying process's error output for this pattern, so it matches whichever
// function reports.
const char* const kPreconditionReport = "precondition failed";

}  // namespace

TEST(ZqMatrixProductsTest, DotProductsNormsAndSums) {
  EXPECT_EQ(Dot(ZqVector<float>{1, 2, 3}, ZqVector<float>{4, 5, 6}), 32.0f);
  ZqVector<cf> a{cf(1, 1)}, b{cf(1, 1)};
  // Dot does not conjugate: (1 + i)(1 + i) = 2i. DotConj conjugates its first argument: (1 - i)(1
  // + i) = 2.
  EXPECT_EQ(Dot(a, b), cf(0, 2));
  EXPECT_EQ(DotConj(a, b), cf(2, 0));
  EXPECT_EQ(DotConj(ZqVector<double>{1, 2}, ZqVector<double>{3, 4}), 11.0);
  EXPECT_DEATH(Dot(ZqVector<float>(3), ZqVector<float>(4)), "Dot \\(ZqMatrixOperations\\): precondition failed");
  EXPECT_DEATH(DotConj(ZqVector<cd>(3), ZqVector<cd>(4)), kPreconditionReport);

  // The span forms take a's length; b may be longer.
  std::vector<cd> x{cd(1, 2), cd(3, 0)}, y{cd(0, 1), cd(2, 0), cd(100, 0)};
  // (1 + 2i)i + 3 * 2 = 4 + i. The third element of y would add a large term if y's length were
  // used.
  EXPECT_EQ(Dot(std::span<cd>(x), std::span<cd>(y)), cd(4, 1));
  // With the first argument conjugated, (1 - 2i)i + 3 * 2 = 8 + i. Conjugating the second instead
  // would give 8 - i.
  EXPECT_EQ(DotConj(std::span<const cd>(x), std::span<const cd>(y)), cd(8, 1));

  EXPECT_EQ(EuclideanNorm(ZqVector<float>{3, 4}), 5.0f);
  // Empty vectors have norm and sum 0 and are not refused.
  EXPECT_EQ(EuclideanNorm(ZqVector<double>()), 0.0);
  EXPECT_EQ(Sum(ZqVector<cf>{cf(1, 2), cf(3, -1)}), cf(4, 1));
  EXPECT_EQ(Sum(ZqVector<double>{1, 2, 3, 4, 5}), 15.0);
  EXPECT_EQ(Sum(ZqVector<float>()), 0.0f);
}

TEST(ZqMatrixProductsTest, AxpyScalesAndAddsOnTheChosenKernel) {
  ZqVector<float> x{1, 2, 3}, y{1, 1, 1};
  // Adds 2x to y in place: 2 * 1 + 1 = 3, 2 * 2 + 1 = 5, 2 * 3 + 1 = 7.
  Axpy(2.0f, x, y);
  EXPECT_EQ(std::vector<float>(y.begin(), y.end()), (std::vector<float>{3, 5, 7}));
  // A count of 0 leaves y as it was, so its last element is still 7.
  Axpy(2.0f, x.Data(), y.Data(), 0, 1, AccelerationType::Auto);
  EXPECT_EQ(y[2], 7.0f);
  ZqVector<cd> cx{cd(1, 1)}, cy{cd(0, 0)};
  Axpy(cd(2, 1), cx, cy, 1, AccelerationType::NoSimd);
  // (2 + i)(1 + i) = 1 + 3i, a plain complex product without conjugation.
  EXPECT_EQ(cy[0], cd(1, 3));
  ZqVector<double> strided{1, 9, 2, 9, 3, 9}, target(3);
  // Three elements are taken from every second place of x, which skips the nines. The target is
  // filled without gaps, so the stride applies to x alone.
  Axpy(1.0, strided.Data(), target.Data(), 3, 2, AccelerationType::Sse);
  EXPECT_EQ(std::vector<double>(target.begin(), target.end()), (std::vector<double>{1, 2, 3}));
  ZqVector<float> two(2);
  EXPECT_DEATH(Axpy(1.0f, x, two), "Axpy \\(ZqMatrixOperations\\)");
}

TEST(ZqMatrixProductsTest, MultipliesWithTransposeActions) {
  const ZqMatrix<float> a({{1, 2, 3}, {4, 5, 6}});
  const ZqMatrix<float> b({{1, 0}, {0, 1}, {1, 1}});
  // The first row gives 1 + 3 = 4 and 2 + 3 = 5, the second 4 + 6 = 10 and 5 + 6 = 11.
  EXPECT_EQ(Elements(a * b), (std::vector<float>{4, 5, 10, 11}));
  try {
    MatrixMultiply(a, a);
    FAIL();
  } catch (const std::runtime_error& e) {
    // The whole text is compared, function signature included, so a changed parameter list of
    // MatrixMultiply breaks this test.
    EXPECT_STREQ(
        e.what(),
        "ZqMatrix<T> detail::MatrixMultiply(const ZqMatrix<T> &, const ZqMatrix<T> &, ZqMatrixTransposeAction, "
        "ZqMatrixTransposeAction, std::shared_ptr<ZqDataBlock>) [T = float]: inner dimension mismatch (3 != 2");
  }
  EXPECT_EQ(Elements(MatrixMultiply(a, a, Action::None, Action::Transpose)), (std::vector<float>{14, 32, 32, 77}));
  try {
    // A number that is none of the enumerators is rejected with an exception, not treated as one
    // of the actions.
    MatrixMultiply(a, a, static_cast<Action>(3), Action::None);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(),
                 "bool detail::ShouldTranspose(ZqMatrixTransposeAction): unknown ZqMatrixTransposeAction value");
  }
  EXPECT_THROW(MatrixMultiply(a, a, Action::None, static_cast<Action>(-1)), std::runtime_error);

  // 1 x 1 results are dot products.
  EXPECT_EQ(Elements(ZqMatrix<float>({{1, 2, 3}}) * ZqMatrix<float>({4, 5, 6})), (std::vector<float>{32}));
  const ZqMatrix<cf> column({cf(1, 1), cf(2, 0), cf(0, 1)});
  const ZqMatrix<cf> row({{cf(1, 0), cf(0, 1), cf(1, 1)}});
  // The unconjugated sum is (1 + i) + 2i + (-1 + i) = 4i, so conjugating both factors must give
  // -4i.
  const cf plain = cf(1, 1) * cf(1, 0) + cf(2, 0) * cf(0, 1) + cf(0, 1) * cf(1, 1);
  // The operands are held by reference, so column and row have to outlive the table of cases.
  struct Case {
    Action actionA, actionB;
    const ZqMatrix<cf>& a;
    const ZqMatrix<cf>& b;
    cf expected;
  };
  // Conjugating one factor of a vector with itself gives its squared length: 2 + 4 + 1 = 7 for the
  // column and 1 + 1 + 2 = 4 for the row.
  const Case dots[] = {
      {Action::ConjugateTranspose, Action::ConjugateTranspose, column, row, std::conj(plain)},
      {Action::Transpose, Action::Transpose, column, row, plain},
      {Action::ConjugateTranspose, Action::None, column, column, cf(2 + 4 + 1, 0)},
      {Action::None, Action::ConjugateTranspose, row, row, cf(1 + 1 + 2, 0)},
  };
  for (const Case& c : dots) {
    ZqMatrix<cf> p = MatrixMultiply(c.a, c.b, c.actionA, c.actionB);
    ASSERT_EQ(p.GetNumberOfElements(), 1);
    EXPECT_EQ(p.At(0), c.expected) << int(c.actionA) << " " << int(c.actionB);
  }

  // Column results: the stored shape of a is passed with its action.
  const ZqMatrix<double> tall({{1, 2}, {3, 4}, {5, 6}});
  // A flat list makes a column, here 3 x 1. The transposed product sums the columns of tall: 1 + 3
  // + 5 = 9 and 2 + 4 + 6 = 12. For real elements both transpose actions must agree.
  const ZqMatrix<double> three({1, 1, 1});
  for (Action action : {Action::Transpose, Action::ConjugateTranspose}) {
    EXPECT_EQ(Elements(MatrixMultiply(tall, three, action, Action::None)), (std::vector<double>{9, 12}));
  }
  const ZqMatrix<cd> square({{cd(1, 0), cd(0, 1)}, {cd(2, 0), cd(1, 1)}});
  const ZqMatrix<cd> rowB({{cd(1, 1), cd(2, 0)}});
  // b conjugate-transposed into a column: (1 - i, 2).
  EXPECT_EQ(Elements(MatrixMultiply(square, rowB, Action::None, Action::ConjugateTranspose)),
            (std::vector<cd>{cd(1, -1) + cd(0, 2), cd(2, -2) + cd(2, 2)}));

  // Empty shapes.
  EXPECT_EQ(MatrixMultiply(ZqMatrix<float>(0, 3), ZqMatrix<float>(3, 2)).GetNumberOfRows(), 0);
  // With an inner dimension of 0 each of the 2 x 2 elements is a sum of no terms, so zeros are
  // expected and not leftover memory.
  EXPECT_EQ(Elements(MatrixMultiply(ZqMatrix<float>(2, 0), ZqMatrix<float>(0, 2))), (std::vector<float>(4, 0.0f)));
}

TEST(ZqMatrixProductsTest, HermitianMarkedColumnProductReadsTheUpperTriangle) {
  ZqMatrix<cf> h({{cf(2, 0), cf(0, 1)}, {cf(0, -1), cf(3, 0)}});
  const ZqMatrix<cf> x({cf(1, 0), cf(1, 0)});
  h.MarkAs(ZqMatrixType::Hermitian);
  // Both triangles agree at this point, so the result (2 + i, 3 - i) is the same whichever one is
  // read. The writes that follow tell them apart.
  const std::vector<cf> expected = Elements(h * x);
  EXPECT_EQ(expected, (std::vector<cf>{cf(2, 1), cf(3, -1)}));
  // While the mark holds, this element is derived from the upper triangle, so overwriting it must
  // not show.
  h.At(1, 0) = cf(100, 100);
  EXPECT_EQ(Elements(h * x), expected);
  h.At(0, 1) = cf(0, 2);
  EXPECT_NE(Elements(h * x), expected);
  // Without the mark all stored elements count: the second row gives 100 + 100i + 3 = 103 + 100i.
  h.MarkAs(ZqMatrixType::General);
  EXPECT_EQ(Elements(h * x), (std::vector<cf>{cf(2, 2), cf(103, 100)}));

  // Transpose reads the lower triangle instead.
  ZqMatrix<cf> lower({{cf(2, 0), cf(50, 50)}, {cf(0, 1), cf(3, 0)}});
  lower.MarkAs(ZqMatrixType::Hermitian);
  // After transposition the stored lower triangle is the upper one. Its i gives 2 + i in the first
  // row and, conjugated, 3 - i in the second; the stored 50 + 50i must not be read.
  EXPECT_EQ(Elements(MatrixMultiply(lower, x, Action::Transpose, Action::None)),
            (std::vector<cf>{cf(2, 1), cf(3, -1)}));

  // A matrix that is not square is multiplied as it stands, whatever its mark.
  ZqMatrix<cf> wide({{cf(1, 0), cf(1, 0)}, {cf(1, 0), cf(1, 0)}, {cf(1, 0), cf(1, 0)}});
  wide.MarkAs(ZqMatrixType::Hermitian);
  EXPECT_EQ(Elements(wide * x), (std::vector<cf>(3, cf(2, 0))));
}

TEST(ZqMatrixProductsTest, WritesIntoAGivenResultBlock) {
  const ZqMatrix<double> a({{1, 2}, {3, 4}});
  auto block = ZqHeapDataBlock::Create(4 * sizeof(double));
  ZqMatrix<double> p = MatrixMultiply(a, a, Action::None, Action::None, block);
  // Equal addresses show that the product was written into the caller's block and not into a new
  // one.
  EXPECT_EQ(p.Data(), block->Data());
  EXPECT_EQ(Elements(p), (std::vector<double>{7, 10, 15, 22}));
  // The empty inner dimension clears the given block.
  auto dirty = ZqHeapDataBlock::Create(4 * sizeof(double));
  // This stale value would show up in the result if the case without inner terms returned early
  // and left the block alone.
  static_cast<double*>(dirty->Data())[0] = 5;
  EXPECT_EQ(Elements(MatrixMultiply(ZqMatrix<double>(2, 0), ZqMatrix<double>(0, 2), Action::None, Action::None, dirty)),
            (std::vector<double>(4, 0.0)));
  // Three doubles cannot hold a 2 x 2 result. The refusal comes from setting up the result matrix
  // on the block, hence the name Init in the report.
  EXPECT_DEATH(MatrixMultiply(a, a, Action::None, Action::None, ZqHeapDataBlock::Create(3 * sizeof(double))),
               "Init \\(ZqMatrix\\): precondition failed");
}

TEST(ZqMatrixProductsTest, OuterProductsWrapTheirInputs) {
  const std::vector<float> x{1, 2}, y{3, 4, 5};
  // The element type is spelled out because template deduction does not look through the
  // conversion from vector to span.
  ZqMatrix<float> p = OuterProduct<float>(x, y);
  EXPECT_EQ(p.GetNumberOfRows(), 2);
  EXPECT_EQ(Elements(p), (std::vector<float>{3, 4, 5, 6, 8, 10}));
  EXPECT_EQ(Elements(OuterProduct(ZqMatrix<float>({2.0f}), ZqMatrix<float>({3.0f}))), (std::vector<float>{6}));
  // No factor is conjugated: i * i = -1 and 1 * i = i. The first operand may be a row, as its
  // elements are taken as a plain vector.
  EXPECT_EQ(Elements(OuterProduct(ZqMatrix<cd>({{cd(0, 1), cd(1, 0)}}), ZqMatrix<cd>({cd(0, 1)}))),
            (std::vector<cd>{cd(-1, 0), cd(0, 1)}));
  EXPECT_EQ(OuterProduct<double>(std::span<const double>(), std::vector<double>{1.0}).GetNumberOfRows(), 0);
}

TEST(ZqMatrixProductsTest, MatrixVectorMultiplyWritesIntoTheCallersVector) {
  ZqMatrix<float> a(2, 3);
  const float values[2][3] = {{1, 2, 3}, {4, 5, 6}};
  for (int r = 0; r < 2; ++r) {
    for (int c = 0; c < 3; ++c) a.At(r, c) = values[r][c];
  }
  const std::vector<float> x3 = {1, 0, -1};
  // The prefilled 99 would remain in the sums if the product were added to the vector instead of
  // replacing it.
  std::vector<float> y2(2, 99.0f);
  MatrixVectorMultiply(std::as_const(a), ZqMatrixTransposeAction::None, std::span<const float>(x3),
                       std::span<float>(y2));
  EXPECT_EQ(y2, (std::vector<float>{-2, -2}));
  const std::vector<float> x2 = {1, 1};
  std::vector<float> y3(3, 99.0f);
  // Transposed, the input has one value per row and the output one per column: 1 + 4 = 5, 2 + 5 =
  // 7, 3 + 6 = 9.
  MatrixVectorMultiply(std::as_const(a), ZqMatrixTransposeAction::Transpose, std::span<const float>(x2),
                       std::span<float>(y3));
  EXPECT_EQ(y3, (std::vector<float>{5, 7, 9}));
  // Sizes that do not fit are refused before anything is written.
  EXPECT_THROW(MatrixVectorMultiply(std::as_const(a), ZqMatrixTransposeAction::None, std::span<const float>(x2),
                                    std::span<float>(y2)),
               std::invalid_argument);
  EXPECT_EQ(y2, (std::vector<float>{-2, -2}));
}

TEST(ZqMatrixProductsTest, HermitianRankUpdateEqualsTheDirectProduct) {
  // Rows of 5 values with a stride of 7; two updates accumulate into c.
  const int n = 4;
  const int k = 5;
  const long stride = 7;
  // The two elements at the end of each row keep this value. Reading them, or stepping by 5
  // instead of 7, would spoil the sums.
  std::vector<cf> a(static_cast<size_t>(n * stride), cf(99.0f, 99.0f));
  ZqMatrix<cf> dense(n, k);
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c < k; ++c) {
      const cf value(0.25f * static_cast<float>(r - c), 0.5f * static_cast<float>(r * c % 3) - 0.5f);
      a[static_cast<size_t>(r * stride + c)] = value;
      dense.At(r, c) = value;
    }
  }
  const ZqMatrix<cf> direct = MatrixMultiply(dense, dense, Action::None, Action::ConjugateTranspose);
  ZqMatrix<cf> c(n, n);
  // A recognisable filling: the first update must discard it in the upper triangle, because its
  // last factor is 0, and must leave it below the diagonal.
  for (cf& value : c.FlatView()) value = cf(-7.0f, 3.0f);
  HermitianRankUpdate(c, a.data(), k, stride, 1.0f, 0.0f);
  // Adds twice the product to once the present content, so the upper triangle ends at 2 + 1 = 3
  // times the direct product.
  HermitianRankUpdate(c, a.data(), k, stride, 2.0f, 1.0f);
  for (int r = 0; r < n; ++r) {
    for (int col = 0; col < n; ++col) {
      if (r <= col) {
        EXPECT_NEAR(std::abs(c.At(r, col) - 3.0f * direct.At(r, col)), 0.0f, 1e-5f) << r << " " << col;
      } else {
        EXPECT_EQ(c.At(r, col), cf(-7.0f, 3.0f)) << "lower triangle untouched " << r << " " << col;
      }
    }
  }
  // Fills the lower triangle with the conjugates of the upper one, after which the full matrix can
  // be compared.
  MirrorHermitianUpper(c);
  for (int r = 0; r < n; ++r) {
    for (int col = 0; col < n; ++col) {
      EXPECT_NEAR(std::abs(c.At(r, col) - 3.0f * direct.At(r, col)), 0.0f, 1e-5f) << r << " " << col;
    }
  }
  ZqMatrix<cf> wide(2, 3);
  EXPECT_THROW(HermitianRankUpdate(wide, a.data(), k, stride, 1.0f, 0.0f), std::invalid_argument);
  // A stride of 4 is shorter than the 5 values of a row, so rows would overlap; it is refused.
  EXPECT_THROW(HermitianRankUpdate(c, a.data(), k, k - 1, 1.0f, 0.0f), std::invalid_argument);
}

TEST(ZqMatrixProductsTest, ConcurrentProductsEqualTheSerialOnes) {
  // The serial BLAS shares its work buffers between threads unless the calls are locked.
  constexpr int kThreads = 6;
  constexpr int n = 48;
  constexpr int k = 600;
  std::vector<ZqMatrix<cf>> inputs;
  std::vector<ZqMatrix<cf>> serial;
  for (int t = 0; t < kThreads; ++t) {
    ZqMatrix<cf> a(n, k);
    for (int r = 0; r < n; ++r) {
      for (int c = 0; c < k; ++c) {
        a.At(r, c) =
            cf(std::cos(0.01f * static_cast<float>(r * c + t)), std::sin(0.02f * static_cast<float>(r + c * t)));
      }
    }
    // The references are computed before any thread starts.
    serial.push_back(MatrixMultiply(a, a, Action::None, Action::ConjugateTranspose));
    inputs.push_back(std::move(a));
  }
  // Sized in advance, so each thread assigns only its own element and the vector never moves while
  // they run.
  std::vector<ZqMatrix<cf>> concurrent(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The index is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      // Repetition makes overlapping calls likely. Only the last round's product is kept for
      // comparison.
      for (int round = 0; round < 20; ++round) {
        concurrent[t] = MatrixMultiply(inputs[t], inputs[t], Action::None, Action::ConjugateTranspose);
        ZqMatrix<cf> c(n, n);
        // The update's result is discarded; the call mixes a second kind of product into the
        // concurrent load.
        HermitianRankUpdate(c, inputs[t].Data(), k, k, 1.0f, 0.0f);
      }
    });
  }
  // Joining comes before the comparison, which would otherwise read results still being written.
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    // Equality is exact: the same call on the same input has to give the same values, with no
    // allowance for rounding.
    EXPECT_TRUE(concurrent[t] == serial[t]) << t;
  }
}

}  // namespace zq_matrix_products_test
