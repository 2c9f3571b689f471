/*
 * Checks the element-by-element operators and functions of ZqMatrix and ZqVector, and the
 * generators that build matrices and vectors. Small tables pin down exact values, while two
 * templated checks run lists of named operations over many memory layouts and overlapping regions.
 * Those checks take their expected values from the same operation applied to 1 x 1 matrices, so
 * they prove that layout makes no difference, and the tables prove that the values are right.
 * LaidOut supplies their operands as a parent matrix and a view into it.
 */
#include <zqf/math/linear/ZqMatrixArithmetic.h>
#include <zqf/math/linear/ZqMatrixGenerators.h>

#include "math/linear/ZqMatrixTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <limits>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace zq_matrix_arithmetic_test {

namespace {

using cf = std::complex<float>;
using cd = std::complex<double>;
// Matched as a regular expression against what the dying process prints, so it may appear anywhere
// in the message.
const char* const kPreconditionReport = "precondition failed";

// Plain == can't tell +0 from -0 and is false for two NaNs. Here the signs must agree, and two
// NaNs of the same sign count as equal whatever their remaining bits.
bool SameBits(float a, float b) { return std::signbit(a) == std::signbit(b) && (a == b || (a != a && b != b)); }

template <typename T>
using BinaryOperation = std::function<ZqMatrix<T>(const ZqMatrix<T>&, const ZqMatrix<T>&)>;
template <typename T>
using UnaryOperation = std::function<ZqMatrix<T>(const ZqMatrix<T>&)>;
template <typename T>
using InPlaceOperation = std::function<void(ZqMatrix<T>&, const ZqMatrix<T>&)>;

// Wraps one element, so that an operation on matrices can be asked for its result on that element
// alone.
template <typename T>
ZqMatrix<T> Single(T x) {
  ZqMatrix<T> m(1, 1);
  m.At(0, 0) = x;
  return m;
}

template <typename T>
std::vector<std::pair<const char*, BinaryOperation<T>>> BinaryOperations() {
  std::vector<std::pair<const char*, BinaryOperation<T>>> operations = {
      {"+", [](const ZqMatrix<T>& a, const ZqMatrix<T>& b) { return a + b; }},
      {"-", [](const ZqMatrix<T>& a, const ZqMatrix<T>& b) { return a - b; }},
      {"^", [](const ZqMatrix<T>& a, const ZqMatrix<T>& b) { return a ^ b; }},
      {"/", [](const ZqMatrix<T>& a, const ZqMatrix<T>& b) { return a / b; }},
  };
  // Complex numbers have no order, so Max and Min are listed for real element types only.
  if constexpr (std::is_floating_point_v<T>) {
    operations.push_back({"Max", [](const ZqMatrix<T>& a, const ZqMatrix<T>& b) { return Max(a, b); }});
    operations.push_back({"Min", [](const ZqMatrix<T>& a, const ZqMatrix<T>& b) { return Min(a, b); }});
  }
  return operations;
}

// Operations with one matrix operand whose results are packed.
template <typename T>
std::vector<std::pair<const char*, UnaryOperation<T>>> UnaryOperations() {
  std::vector<std::pair<const char*, UnaryOperation<T>>> operations = {
      {"s-m", [](const ZqMatrix<T>& m) { return T(2) - m; }}, {"m*s", [](const ZqMatrix<T>& m) { return m * T(3); }},
      {"s/m", [](const ZqMatrix<T>& m) { return T(1) / m; }}, {"m+s", [](const ZqMatrix<T>& m) { return m + T(1); }},
      {"Exp", [](const ZqMatrix<T>& m) { return Exp(m); }},   {"Sin", [](const ZqMatrix<T>& m) { return Sin(m); }},
  };
  if constexpr (std::is_floating_point_v<T>) {
    operations.push_back({"Max(s,m)", [](const ZqMatrix<T>& m) { return Max(T(2), m); }});
    operations.push_back({"Min(m,s)", [](const ZqMatrix<T>& m) { return Min(m, T(2)); }});
    operations.push_back({"ScalarMultiply", [](const ZqMatrix<T>& m) { return ScalarMultiply(m, T(3)); }});
  } else {
    // Listed for complex elements only: the conjugate of a real matrix need not be packed, and the
    // callers expect a packed stride from each operation in this list.
    operations.push_back({"Conjugate", [](const ZqMatrix<T>& m) { return Conjugate(m); }});
    operations.push_back({"ScalarMultiply", [](const ZqMatrix<T>& m) { return ScalarMultiply(m, 3.0); }});
  }
  return operations;
}

// The scalar entries ignore their second operand, so that they fit the same signature as the
// matrix ones and can run in the same loops.
template <typename T>
std::vector<std::pair<const char*, InPlaceOperation<T>>> InPlaceOperations() {
  return {
      {"+=", [](ZqMatrix<T>& m, const ZqMatrix<T>& b) { m += b; }},
      {"^=", [](ZqMatrix<T>& m, const ZqMatrix<T>& b) { m ^= b; }},
      {"/=", [](ZqMatrix<T>& m, const ZqMatrix<T>& b) { m /= b; }},
      {"+= s", [](ZqMatrix<T>& m, const ZqMatrix<T>&) { m += T(1); }},
      {"*= s", [](ZqMatrix<T>& m, const ZqMatrix<T>&) { m *= T(2); }},
      {"/= s", [](ZqMatrix<T>& m, const ZqMatrix<T>&) { m /= T(4); }},
  };
}

// Pairs of operands of one shape, each packed or a view with padded rows.
struct OperandPair {
  const char* name;
  int rows;
  int columns;
  // Zero means packed. Otherwise the operand is a view that starts one row and one column inside a
  // larger parent.
  int aPadding;
  int bPadding;
};

// Real and complex element types both run through this table. Single rows, single columns and
// empty shapes are here because a loop that treats packed data as one long run can go wrong on
// them.
const OperandPair kOperandPairs[] = {
    {"both packed", 3, 4, 0, 0},
    {"a padded", 3, 4, 3, 0},
    {"b padded", 3, 4, 0, 1},
    {"both padded", 3, 4, 2, 1},
    {"one row, a padded", 1, 5, 2, 0},
    {"one column", 5, 1, 0, 0},
    {"one column, both padded", 5, 1, 2, 3},
    {"no rows", 0, 3, 0, 0},
    {"no columns", 3, 0, 0, 0},
    {"no elements", 0, 0, 0, 0},
};

// Every operation on every pair gives, element by element, what it gives on 1 x 1 matrices of
// the same elements; in-place ones change the target's elements and nothing around them.
template <typename T>
void CheckEveryOperandPair() {
  for (const OperandPair& pair : kOperandPairs) {
    const ZqTestOperand<T> a = LaidOut<T>({pair.name, pair.rows, pair.columns, pair.aPadding});
    const ZqTestOperand<T> b = LaidOut<T>({pair.name, pair.rows, pair.columns, pair.bPadding});
    // Bytes from one row to the next without any gap: 4 columns of float give 16, 4 of complex
    // double give 64.
    const int64_t packedStride = static_cast<int64_t>(pair.columns * sizeof(T));
    for (const auto& [name, operation] : BinaryOperations<T>()) {
      const ZqMatrix<T> result = operation(a.view, b.view);
      std::vector<T> expected;
      for (int r = 0; r < pair.rows; ++r) {
        for (int c = 0; c < pair.columns; ++c) {
          // Each element is computed on its own, where neither neighbours nor padding can play a
          // part.
          expected.push_back(operation(Single(a.view.At(r, c)), Single(b.view.At(r, c))).At(0));
        }
      }
      EXPECT_EQ(result.GetSize(), a.view.GetSize()) << pair.name << " " << name;
      EXPECT_EQ(result.GetRowStride(), packedStride) << pair.name << " " << name;
      // The comparison is exact, so an operation may not round differently over a long row than on
      // a single element. A NaN in the results would fail it too, since NaN equals nothing.
      EXPECT_EQ(Elements(result), expected) << pair.name << " " << name;
    }
    for (const auto& [name, operation] : UnaryOperations<T>()) {
      const ZqMatrix<T> result = operation(a.view);
      std::vector<T> expected;
      for (int r = 0; r < pair.rows; ++r) {
        for (int c = 0; c < pair.columns; ++c) {
          expected.push_back(operation(Single(a.view.At(r, c))).At(0));
        }
      }
      EXPECT_EQ(result.GetSize(), a.view.GetSize()) << pair.name << " " << name;
      EXPECT_EQ(result.GetRowStride(), packedStride) << pair.name << " " << name;
      EXPECT_EQ(Elements(result), expected) << pair.name << " " << name;
    }
    if constexpr (std::is_floating_point_v<T>) {
      // Kept apart from the unary list because Abs takes over the row stride of its operand.
      // Comparing with the unchanged elements works only as long as LaidOut supplies no negative
      // ones.
      const ZqMatrix<T> absolute = Abs(b.view);
      EXPECT_EQ(absolute.GetRowStride(), b.view.GetRowStride()) << pair.name;
      EXPECT_EQ(Elements(absolute), Elements(b.view)) << pair.name;
    }
    for (const auto& [name, operation] : InPlaceOperations<T>()) {
      // Laid out afresh for each operation, since the operation overwrites it.
      ZqTestOperand<T> target = LaidOut<T>({pair.name, pair.rows, pair.columns, pair.aPadding});
      // This must not share elements with target.parent. The loop below writes the expected
      // results into it before the operation runs, and with shared storage the final check would
      // compare a matrix with itself.
      ZqMatrix<T> expected = target.parent;
      // Moves from the view's indices to the parent's: element (0, 0) of a padded view is element
      // (1, 1) of its parent.
      const int offset = pair.aPadding == 0 ? 0 : 1;
      for (int r = 0; r < pair.rows; ++r) {
        for (int c = 0; c < pair.columns; ++c) {
          ZqMatrix<T> element = Single(expected.At(r + offset, c + offset));
          operation(element, Single(b.view.At(r, c)));
          expected.At(r + offset, c + offset) = element.At(0);
        }
      }
      operation(target.view, b.view);
      // Compares the whole parent, so a write into the padding or the rows around the view is
      // caught as well.
      EXPECT_EQ(Elements(target.parent), Elements(expected)) << pair.name << " " << name;
    }
  }
}

// The in-place operators with an operand that overlaps the target, both regions
// (x, y, width, height) of one packed 5 x 6 matrix: each element is computed from the operand
// as it stands when the walk reaches it, row by row, as through At(i, j).
template <typename T>
void CheckOverlappingOperands() {
  struct Case {
    const char* name;
    ZqRectangle2<int> target;
    ZqRectangle2<int> operand;
  };
  // Each rectangle has to stay within 5 rows and 6 columns. The whole-row cases span the full
  // width, so their views have no gaps between rows although they are parts of a larger matrix.
  const Case cases[] = {
      {"operand one column right", {0, 0, 4, 3}, {1, 0, 4, 3}},
      {"operand one column left", {1, 0, 4, 3}, {0, 0, 4, 3}},
      {"operand one row down", {0, 0, 4, 3}, {0, 1, 4, 3}},
      {"operand one row up", {0, 1, 4, 3}, {0, 0, 4, 3}},
      {"operand down and right", {0, 0, 4, 3}, {1, 1, 4, 3}},
      {"the same elements", {1, 1, 4, 3}, {1, 1, 4, 3}},
      {"whole rows, operand two rows down", {0, 0, 6, 3}, {0, 2, 6, 3}},
      {"whole rows, operand one row up", {0, 1, 6, 4}, {0, 0, 6, 4}},
  };
  for (const Case& c : cases) {
    for (const auto& [name, operation] : InPlaceOperations<T>()) {
      ZqMatrix<T> m = LaidOut<T>({c.name, 5, 6, 0}).parent;
      ZqMatrix<T> expected = m;
      // Operands are read from the matrix that is being updated, so earlier results feed later
      // ones. Take += on a row 1, 2, 3: with the operand one column left it becomes 1, 3, 6, a
      // running sum; with the operand one column right it becomes 3, 5, 3, since those values are
      // read before they change.
      for (int r = 0; r < c.target.size.height; ++r) {
        for (int k = 0; k < c.target.size.width; ++k) {
          // Taken by value before the element is written, which matters when both rectangles name
          // the same element.
          const T operand = expected.At(c.operand.origin.y + r, c.operand.origin.x + k);
          T& element = expected.At(c.target.origin.y + r, c.target.origin.x + k);
          ZqMatrix<T> single = Single(element);
          operation(single, Single(operand));
          element = single.At(0);
        }
      }
      // Both views lie over the storage of m, which is what makes the operand overlap the target.
      ZqMatrix<T> target = m.GetSubView(c.target);
      const ZqMatrix<T> operand = m.GetSubView(c.operand);
      operation(target, operand);
      EXPECT_EQ(Elements(m), Elements(expected)) << c.name << " " << name;
    }
  }
}

}  // namespace

TEST(ZqMatrixArithmeticTest, CombinesMatricesElementByElement) {
  const ZqMatrix<double> a({{1, 2}, {3, 4}});
  const ZqMatrix<double> b({{4, 3}, {2, 1}});
  struct Case {
    const char* name;
    ZqMatrix<double> result;
    std::vector<double> expected;
  };
  // Here ^ multiplies element by element. In C++ it binds more loosely than + and even ==, so
  // mixed expressions need parentheses.
  const Case cases[] = {
      {"+", a + b, {5, 5, 5, 5}},
      {"Add", Add(a, b), {5, 5, 5, 5}},
      {"-", a - b, {-3, -1, 1, 3}},
      {"Subtract", Subtract(a, b), {-3, -1, 1, 3}},
      {"^", a ^ b, {4, 6, 6, 4}},
      {"ElementMultiply", ElementMultiply(a, b), {4, 6, 6, 4}},
      {"/", a / b, {0.25, 2.0 / 3, 1.5, 4}},
      {"Max", Max(a, b), {4, 3, 3, 4}},
      {"Min", Min(a, b), {1, 2, 2, 1}},
      {"s-m", 2.0 - a, {1, 0, -1, -2}},
      {"m-s", a - 2.0, {-1, 0, 1, 2}},
      {"s+m", 1.0 + a, {2, 3, 4, 5}},
      {"m*s", a * 2.0, {2, 4, 6, 8}},
      {"s*m", 2.0 * a, {2, 4, 6, 8}},
      {"s/m", 1.0 / a, {1, 0.5, 1.0 / 3, 0.25}},
      {"m/s", a / 2.0, {0.5, 1, 1.5, 2}},
      {"Max(m,s)", Max(a, 2.5), {2.5, 2.5, 3, 4}},
      {"Min(s,m)", Min(2.5, a), {1, 2, 2.5, 2.5}},
      {"ScalarMultiply", ScalarMultiply(a, 3.0), {3, 6, 9, 12}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Elements(c.result), c.expected) << c.name;
    // Two doubles of 8 bytes per row, with no padding.
    EXPECT_EQ(c.result.GetRowStride(), 16) << c.name;
  }
  // The backslashes make the parentheses literal in the pattern. The shapes 2 x 2 and 2 x 3 differ
  // only in columns, while the next check differs only in rows.
  EXPECT_DEATH(a + ZqMatrix<double>(2, 3), "Apply \\(ZqMatrixOperations\\): precondition failed");
  EXPECT_DEATH(a - ZqMatrix<double>(3, 2), kPreconditionReport);
  ZqMatrix<double> target = a.Copy();
  EXPECT_DEATH(target += ZqMatrix<double>(2, 3), "ApplyInplace \\(ZqMatrixOperations\\)");
}

TEST(ZqMatrixArithmeticTest, MaxAndMinKeepTheFirstOperandOnTiesAndNaN) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // These are the values for which the order of the operands shows: a comparison with NaN is
  // false, and +0 and -0 compare as equal, so neither replaces the first operand.
  ZqMatrix<float> m({{nan, 0.0f, -0.0f}});
  ZqMatrix<float> maxMs = Max(m, -0.0f);
  ZqMatrix<float> maxSm = Max(-0.0f, m);
  EXPECT_TRUE(std::isnan(maxMs.At(0, 0)));
  EXPECT_TRUE(SameBits(maxSm.At(0, 0), -0.0f));
  EXPECT_TRUE(SameBits(maxMs.At(0, 1), 0.0f));   // Max(+0, -0) is +0
  EXPECT_TRUE(SameBits(maxSm.At(0, 1), -0.0f));  // Max(-0, +0) is -0
  EXPECT_TRUE(std::isnan(Min(m, 1.0f).At(0, 0)));
  // With the scalar first, the NaN in the matrix is the second operand and is dropped.
  EXPECT_EQ(Min(1.0f, m).At(0, 0), 1.0f);
}

TEST(ZqMatrixArithmeticTest, ResultsArePackedExceptAbsAndRealConjugate) {
  // Rows hold 8 bytes of data but lie 32 bytes apart, so a result that keeps this stride can be
  // told from a packed one.
  ZqMatrix<float> padded(2, 2, 32);
  padded.At(0, 0) = -0.0f;
  padded.At(1, 1) = -3.0f;
  ZqMatrix<float> absolute = Abs(padded);
  EXPECT_EQ(absolute.GetRowStride(), 32);
  // A test such as x < 0 would leave -0 as it is, so the sign bit is checked directly.
  EXPECT_FALSE(std::signbit(absolute.At(0, 0)));
  EXPECT_EQ(absolute.At(1, 1), 3.0f);
  EXPECT_TRUE(std::isnan(Abs(ZqMatrix<float>({std::numeric_limits<float>::quiet_NaN()})).At(0)));
  EXPECT_EQ(Exp(padded).GetRowStride(), 8);

  ZqMatrix<float> conjugate = Conjugate(padded);
  EXPECT_TRUE(conjugate == padded);
  // Writing to the conjugate must not reach the operand, although for real elements their values
  // are the same.
  conjugate.At(0, 1) = 5.0f;
  EXPECT_EQ(padded.At(0, 1), 0.0f);

  // An empty result still keeps the dimension that isn't zero.
  EXPECT_EQ(Exp(ZqMatrix<float>(0, 3)).GetNumberOfColumns(), 3);
  EXPECT_EQ((ZqMatrix<float>(2, 0) + ZqMatrix<float>(2, 0)).GetNumberOfRows(), 2);
}

TEST(ZqMatrixArithmeticTest, ComplexStepsFollowTheirFormulas) {
  const float inf = std::numeric_limits<float>::infinity();
  ZqMatrix<cf> a({cf(1, 2), cf(3, -1), cf(inf, 0)});
  ZqMatrix<cf> b({cf(2, -1), cf(0, 0), cf(2, 0)});
  ZqMatrix<cf> product = a ^ b;
  // (1 + 2i)(2 - i) = 2 - i + 4i + 2 = 4 + 3i.
  EXPECT_EQ(product.At(0), cf(4, 3));
  ZqMatrix<cf> quotient = a / b;
  // (1 + 2i) / (2 - i) = (1 + 2i)(2 + i) / 5 = 5i / 5 = i.
  EXPECT_NEAR(quotient.At(0).real(), 0.0f, 1e-7f);
  EXPECT_NEAR(quotient.At(0).imag(), 1.0f, 1e-7f);
  // Multiplying through by the conjugate of a zero divisor leaves 0 / 0 in both parts, so the
  // result is NaN rather than infinity.
  EXPECT_TRUE(std::isnan(quotient.At(1).real()) && std::isnan(quotient.At(1).imag()));
  // No recovery of infinite parts: inf * 0 in the cross terms gives NaN.
  EXPECT_TRUE(std::isnan(product.At(2).imag()));

  const ZqMatrix<cd> z({cd(0.5, -0.0), cd(0, 0), cd(1, 2)});
  const ZqMatrix<cd> e = Exp(z), c = Cos(z), s = Sin(z), l = Log10(z);
  EXPECT_EQ(e.At(0).real(), std::exp(0.5));
  // The sine of -0 is -0, so the imaginary part must keep its sign. Since == ignores that sign,
  // signbit is checked too.
  EXPECT_TRUE(e.At(0).imag() == 0 && std::signbit(e.At(0).imag()));
  EXPECT_EQ(c.At(1), cd(1, 0));
  for (int k = 0; k < 3; ++k) {
    const cd x = z.At(k);
    EXPECT_NEAR(std::abs(e.At(k) - std::exp(x)), 0.0, 1e-14) << k;
    EXPECT_NEAR(std::abs(c.At(k) - std::cos(x)), 0.0, 1e-14) << k;
    EXPECT_NEAR(std::abs(s.At(k) - std::sin(x)), 0.0, 1e-14) << k;
  }
  // Left out of the loop because z also holds a zero, whose logarithm is infinite and has no
  // useful difference to measure.
  EXPECT_NEAR(std::abs(l.At(2) - std::log10(cd(1, 2))), 0.0, 1e-15);
  EXPECT_EQ(Conjugate(z).At(2), cd(1, -2));
  EXPECT_EQ(ScalarMultiply(z, 2.0).At(2), cd(2, 4));
  EXPECT_EQ(Log10(ZqMatrix<double>({0.0})).At(0), -std::numeric_limits<double>::infinity());
}

TEST(ZqMatrixArithmeticTest, InPlaceOperatorsWriteThroughViews) {
  ZqMatrix<float> big(3, 3);
  // The view covers the lower right 2 x 2 block of big. Checking all nine elements of big shows
  // both that writes arrive there and that the zeros around the block stay.
  ZqMatrix<float> view = big.GetSubView(1, 2, 1, 2);
  view += ZqMatrix<float>({{1, 2}, {3, 4}});
  EXPECT_EQ(Elements(big), (std::vector<float>{0, 0, 0, 0, 1, 2, 0, 3, 4}));
  view ^= ZqMatrix<float>({{2, 2}, {2, 2}});
  view /= ZqMatrix<float>({{1, 2}, {1, 2}});
  // The block goes from 1, 2, 3, 4 to 2, 4, 6, 8 and, divided by 1, 2, 1, 2, to 2, 2, 6, 4.
  EXPECT_EQ(Elements(big), (std::vector<float>{0, 0, 0, 0, 2, 2, 0, 6, 4}));
  view += 1.0f;
  view *= 2.0f;
  view /= 4.0f;
  // 2, 2, 6, 4 plus 1 is 3, 3, 7, 5; doubled 6, 6, 14, 10; divided by 4 it is 1.5, 1.5, 3.5, 2.5.
  EXPECT_EQ(Elements(big), (std::vector<float>{0, 0, 0, 0, 1.5f, 1.5f, 0, 3.5f, 2.5f}));
}

TEST(ZqMatrixArithmeticTest, OperandsOfEveryLayoutGiveTheResultsOfTheirElements) {
  // One real and one complex type, so that both branches of the type-dependent operation lists are
  // run.
  CheckEveryOperandPair<float>();
  CheckEveryOperandPair<cd>();
}

TEST(ZqMatrixArithmeticTest, InPlaceOperatorsReadOverlappingOperandsInRowOrder) {
  CheckOverlappingOperands<float>();
  CheckOverlappingOperands<cf>();
}

TEST(ZqMatrixArithmeticTest, VectorOperationsWorkOnOneColumnViews) {
  ZqVector<double> v{1, 2, 3};
  ZqVector<double> w{10, 20, 30, 40};
  // Sum insists on equal lengths, here 3 against 4, unlike += at the end of this test, which
  // accepts a longer operand.
  EXPECT_DEATH(Sum(v, w), "Apply \\(ZqMatrixOperations\\)");
  ZqVector<double> three = w.SubViewCopy(0, 3);
  EXPECT_EQ(Elements(v + three), (std::vector<double>{11, 22, 33}));
  EXPECT_EQ(Elements(Sum(v, three)), (std::vector<double>{11, 22, 33}));
  EXPECT_EQ(Elements(2.0 + v), (std::vector<double>{3, 4, 5}));
  EXPECT_EQ(Elements(v * 2.0), (std::vector<double>{2, 4, 6}));
  EXPECT_EQ(Elements(6.0 / v), (std::vector<double>{6, 3, 2}));
  EXPECT_EQ(Elements(v / 2.0), (std::vector<double>{0.5, 1, 1.5}));
  v += w;  // only the first three of w
  EXPECT_EQ(Elements(v), (std::vector<double>{11, 22, 33}));
}

TEST(ZqMatrixArithmeticTest, VectorAddsInPlaceUpToItsOwnLength) {
  ZqVector<double> v{1, 2, 3};
  // Operand and target are the same vector, so each element must be read before it is overwritten.
  v += v;
  EXPECT_EQ(Elements(v), (std::vector<double>{2, 4, 6}));
  ZqVector<double> empty;
  empty += v;
  EXPECT_EQ(empty.Size(), 0);
  ZqVector<double> shorter{1, 2};
  // The death check runs in a child process, so whatever was added before the failure is lost and
  // v is still 2, 4, 6 afterwards.
  EXPECT_DEATH(v += shorter, "At \\(ZqVector\\): precondition failed");
  // Two elements long over a block of three: the block is what must reach v's length.
  ZqVector<double> tail(2, ZqVector<double>{5, 6, 7}.DataBlock());
  // Reads past tail's own length of 2 into the block, giving 2 + 5, 4 + 6 and 6 + 7.
  v += tail;
  EXPECT_EQ(Elements(v), (std::vector<double>{7, 10, 13}));
}

TEST(ZqMatrixGeneratorsTest, SpacesAndRanges) {
  // Both ends are included, so five values make four steps of 0.25. A count of one gives just the
  // start.
  EXPECT_EQ(Elements(Linspace(0.0f, 1.0f, 5)), (std::vector<float>{0, 0.25f, 0.5f, 0.75f, 1}));
  EXPECT_EQ(Elements(Linspace(3.0, 7.0, 1)), (std::vector<double>{3}));
  EXPECT_EQ(Linspace(3.0, 7.0, 0).Size(), 0);
  EXPECT_DEATH(Linspace(3.0, 7.0, -1), kPreconditionReport);

  struct Case {
    double start, end, step;
    std::vector<double> expected;
  };
  // The length is the whole part of (end - start) / step, but at least one. From 0 to 2.5 by 1
  // that is 2, so the value 2 is left out although it lies below the end; from 0 to 0.5 the
  // quotient 0.5 still gives the start.
  const Case ranges[] = {
      {5, 5, 1, {5}},
      {0, 0.5, 1, {0}},
      {10, 0, -2, {10, 8, 6, 4, 2}},
      {0, 2.5, 1, {0, 1}},
  };
  for (const Case& r : ranges) {
    EXPECT_EQ(Elements(Range(r.start, r.end, r.step)), r.expected) << r.start << " " << r.end << " " << r.step;
  }
  EXPECT_EQ(Range(0.0f, 10.0f, 1.0f).Size(), 10);
  // One step points away from the end and the other never moves, so neither could reach it.
  for (double step : {-1.0, 0.0}) {
    try {
      Range(0.0, 10.0, step);
      FAIL() << step;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(),
                   "ZqVector<T> Range(T, T, T) [T = double]: (step) and (end - start) didn't have equal sign.");
    }
  }
  try {
    Range(1.0f, 0.0f, 1.0f);
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_THAT(e.what(), testing::StartsWith("ZqVector<T> Range(T, T, T) [T = float]: "));
  }
}

TEST(ZqMatrixGeneratorsTest, RandRestartsTheMinimalStandardGeneratorEveryCall) {
  // The generator's first output from seed 1 is 48271. Subtracting its smallest output, 1, and
  // scaling by 2^-31 gives the value.
  EXPECT_EQ(Rand<float>(1, 1).At(0, 0), 48270.0f * std::ldexp(1.0f, -31));
  ZqMatrix<float> floats = Rand<float>(2, 2);
  const float expectedFloats[] = {2.2477e-5f, 0.0850324f, 0.601353f, 0.891611f};
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(floats.At(k), expectedFloats[k], 1e-6f) << k;
  }
  EXPECT_TRUE(floats == Rand<float>(2, 2));
  // Each double takes two draws, and the second weighs most. The two doubles therefore lie close
  // to the second and fourth floats above.
  ZqMatrix<double> doubles = Rand<double>(1, 2);
  EXPECT_NEAR(doubles.At(0), 0.0850324487, 1e-10);
  EXPECT_NEAR(doubles.At(1), 0.8916112773, 1e-10);
}

TEST(ZqMatrixGeneratorsTest, ConstantIdentityRepeatAndConcatenate) {
  EXPECT_EQ(Elements(Ones<cf>(2, 2)), (std::vector<cf>(4, cf(1, 0))));
  EXPECT_EQ(Elements(Identity<double>(3)), (std::vector<double>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
  EXPECT_EQ(Identity<float>(0).GetNumberOfElements(), 0);
  EXPECT_EQ(Zeros<cd>(0, 4).GetNumberOfColumns(), 4);
  EXPECT_EQ(Elements(Zeros<float>(1, 2)), (std::vector<float>{0, 0}));

  ZqMatrix<float> m({{1, 2}, {3, 4}});
  ZqMatrix<float> tiled = Repeat(m, 2, 3);
  EXPECT_EQ(tiled.GetNumberOfRows(), 4);
  EXPECT_EQ(tiled.GetNumberOfColumns(), 6);
  // Indices wrap around the tile: row 3 % 2 = 1 and column 5 % 2 = 1 lead to m's 4, while (2, 2)
  // leads back to its 1.
  EXPECT_EQ(tiled.At(3, 5), 4.0f);
  EXPECT_EQ(tiled.At(2, 2), 1.0f);
  // A size gives its width first, so (3, 2) means the same as 2 down and 3 across.
  EXPECT_TRUE(Repeat(m, ZqSize2<int>(3, 2)) == tiled);
  ZqMatrix<float> none = Repeat(m, 0, 3);
  EXPECT_EQ(none.GetNumberOfRows(), 0);
  EXPECT_EQ(none.GetNumberOfColumns(), 6);
  EXPECT_DEATH(Repeat(m, -1, 1), "Repeat \\(ZqMatrixOperations\\)");
  EXPECT_DEATH(Repeat(m, 1, -1), kPreconditionReport);

  ZqVector<double> a{1, 2}, empty, b{3, 4, 5};
  ZqVector<double> joined = Concatenate<double>({a, empty, b});
  EXPECT_EQ(Elements(joined), (std::vector<double>{1, 2, 3, 4, 5}));
  // The joined vector must hold its own elements, so a later change to a part doesn't show in it.
  a[0] = 100;
  EXPECT_EQ(joined[0], 1.0);
  EXPECT_EQ(Concatenate<double>({}).Size(), 0);
}

TEST(ZqMatrixGeneratorsTest, FillsEveryShapeInRowOrder) {
  struct Case {
    int rows;
    int columns;
  };
  const Case cases[] = {{3, 4}, {1, 5}, {5, 1}, {0, 3}, {3, 0}, {0, 0}};
  for (const Case& c : cases) {
    const int count = c.rows * c.columns;
    const ZqMatrix<cd> ones = Ones<cd>(c.rows, c.columns);
    EXPECT_EQ(ones.GetSize(), ZqSize2<int>(c.columns, c.rows)) << c.rows << " x " << c.columns;
    EXPECT_EQ(Elements(ones), std::vector<cd>(static_cast<size_t>(count), cd(1, 0))) << c.rows << " x " << c.columns;
    // The generator's values go out row by row, so every shape of one count holds the same.
    const ZqMatrix<double> random = Rand<double>(c.rows, c.columns);
    EXPECT_EQ(random.GetRowStride(), static_cast<int64_t>(c.columns * sizeof(double))) << c.rows << " x " << c.columns;
    EXPECT_EQ(Elements(random), Elements(Rand<double>(1, count))) << c.rows << " x " << c.columns;
  }
  for (int n = 0; n <= 4; ++n) {
    std::vector<float> expected(static_cast<size_t>(n * n), 0.0f);
    for (int i = 0; i < n; ++i) {
      // Position of (i, i) when rows of n elements follow each other: for n = 3 these are 0, 4 and
      // 8.
      expected[static_cast<size_t>(i * n + i)] = 1.0f;
    }
    EXPECT_EQ(Elements(Identity<float>(n)), expected) << n;
  }
}

TEST(ZqMatrixGeneratorsTest, RepeatTilesOperandsOfEveryLayout) {
  const ZqTestLayout layouts[] = {
      {"packed", 2, 3, 0},  {"padded rows", 2, 3, 2}, {"one padded row", 1, 4, 1}, {"one padded column", 3, 1, 2},
      {"no rows", 0, 2, 0}, {"no columns", 2, 0, 0},
  };
  // Width first: {2, 0} repeats no rows and {0, 2} no columns, which must still give a result of
  // the right empty shape.
  const ZqSize2<int> factors[] = {{1, 1}, {2, 3}, {1, 2}, {3, 1}, {2, 0}, {0, 2}};
  for (const ZqTestLayout& layout : layouts) {
    // The LaidOut result, parent included, is gone after this line, so m relies on the view to
    // keep its elements alive.
    const ZqMatrix<cf> m = LaidOut<cf>(layout).view;
    for (const ZqSize2<int>& factor : factors) {
      const ZqMatrix<cf> tiled = Repeat(m, factor);
      const int rows = layout.rows * factor.height;
      const int columns = layout.columns * factor.width;
      std::vector<cf> expected;
      for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
          // An empty layout makes rows or columns zero, so the loops never get here and the
          // remainder is not taken by zero.
          expected.push_back(m.At(r % layout.rows, c % layout.columns));
        }
      }
      EXPECT_EQ(tiled.GetSize(), ZqSize2<int>(columns, rows))
          << layout.name << " " << factor.width << "x" << factor.height;
      EXPECT_EQ(tiled.GetRowStride(), static_cast<int64_t>(columns * sizeof(cf))) << layout.name;
      EXPECT_EQ(Elements(tiled), expected) << layout.name << " " << factor.width << "x" << factor.height;
    }
  }
}

}  // namespace zq_matrix_arithmetic_test
