/*
 * Checks dense N-dimensional arrays of float and double: byte strides, ownership of the block,
 * transposition, reductions, generators and scaling. Two ways of reading are played against each
 * other: At finds an element through the strides, while Flat returns the elements as they lie in
 * storage. Transpose changes the first order and leaves the second, and AsContiguous of a
 * transposed array writes a new block in which both agree. The last part writes raw element files
 * to a temporary folder, lets a numpy script compute the same results, and compares them with the
 * arrays.
 */
#include <zqf/log/ZqLog.h>
#include <zqf/math/linear/ZqNDArray.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/memory/ZqWrappedDataBlock.h>

#include <gtest/gtest.h>

#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <unistd.h>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace zq_ndarray_test {

using F1 = ZqNDArray<float, 1>;
using F2 = ZqNDArray<float, 2>;
using F3 = ZqNDArray<float, 3>;
using F4 = ZqNDArray<float, 4>;
using D1 = ZqNDArray<double, 1>;
using D2 = ZqNDArray<double, 2>;
using D3 = ZqNDArray<double, 3>;
using D4 = ZqNDArray<double, 4>;

namespace {

template <typename T>
std::vector<T> Elements(const T* data, std::size_t count) {
  return std::vector<T>(data, data + count);
}

// Values in storage order, whatever the strides: after Transpose this is still the order from
// before, so comparing with it shows whether elements were moved.
template <typename T, std::size_t N>
std::vector<T> FlatValues(const ZqNDArray<T, N>& a) {
  return std::vector<T>(a.Flat().begin(), a.Flat().end());
}

std::unique_ptr<ZqDataBlock> HeapBlock(std::size_t bytes) {
  return std::make_unique<ZqHeapDataBlock>(bytes, std::nullopt);
}

// The contiguous copy of a transposed array of the given shape holds, position by position in
// row-major order, what At gives at each index of the transposed array.
template <std::size_t N>
void ExpectContiguousCopyFollowsTheIndices(std::array<std::size_t, N> shape) {
  // Steps of 0.5 from 1 are exact and make all elements different, so an element copied to the
  // wrong place cannot match by chance.
  ZqNDArray<double, N> a = ZqNDArray<double, N>::Range(shape, 1, 0.5);
  a.Transpose();
  const ZqNDArray<double, N> copy = ZqNDArray<double, N>::AsContiguous(a);
  ASSERT_EQ(copy.Shape(), a.Shape());
  std::vector<double> expected;
  std::array<std::size_t, N> index{};
  for (std::size_t p = 0; p < a.Size(); ++p) {
    expected.push_back(a.At(index));
    // Counts the index up like an odometer, last axis fastest: an axis that reaches its extent
    // goes back to 0 and the loop carries into the axis before it. For a transposed shape {4, 3},
    // (0, 2) is followed by (1, 0). Testing axis-- > 0 lets the unsigned counter stop after axis
    // 0.
    for (std::size_t axis = N; axis-- > 0;) {
      if (++index[axis] < a.Shape()[axis]) break;
      index[axis] = 0;
    }
  }
  EXPECT_EQ(FlatValues(copy), expected) << N << " axes, first extent " << shape[0];
}

}  // namespace

TEST(ZqNDArrayTest, DefaultArrayHoldsNothing) {
  F3 a;
  EXPECT_EQ(a.Shape(), (std::array<std::size_t, 3>{0, 0, 0}));
  // A stride is the item size times the extents after its axis: the last is 4 even with no
  // elements, the others are multiplied by an extent of 0.
  EXPECT_EQ(a.Strides(), (std::array<std::size_t, 3>{0, 0, 4}));
  EXPECT_EQ(a.Size(), 0u);
  EXPECT_EQ(a.DataBlock(), nullptr);
  EXPECT_EQ(a.Data(), nullptr);
  EXPECT_EQ(a.Flat().data(), nullptr);
  EXPECT_EQ(a.Flat().size(), 0u);
  EXPECT_TRUE(a.Contiguous());
  EXPECT_THROW(a.At({0, 0, 0}), std::out_of_range);
  EXPECT_EQ(F3::ItemSize(), 4u);
  EXPECT_EQ(D3::ItemSize(), 8u);
  EXPECT_EQ(D3::NDim(), 3u);
}

TEST(ZqNDArrayTest, ShapesGiveRowMajorByteStrides) {
  EXPECT_EQ((F3({2, 3, 4}).Strides()), (std::array<std::size_t, 3>{48, 16, 4}));
  EXPECT_EQ((D2({2, 3}).Strides()), (std::array<std::size_t, 2>{24, 8}));
  EXPECT_EQ((D4({2, 3, 4, 5}).Strides()), (std::array<std::size_t, 4>{480, 160, 40, 8}));
  F2 empty({3, 0});
  EXPECT_EQ(empty.Strides(), (std::array<std::size_t, 2>{0, 4}));
  EXPECT_EQ(empty.DataBlock(), nullptr);
  F2 a({2, 3});
  ASSERT_NE(a.DataBlock(), nullptr);
  EXPECT_EQ(a.DataBlock()->Size(), 24u);
}

TEST(ZqNDArrayTest, AdoptsBlocksHoldingTheShapesElementCount) {
  struct Case {
    std::size_t bytes;
    bool accepted;
  };
  // A double array of shape {2}: 16 to 23 bytes hold two elements.
  const Case cases[] = {{16, true}, {17, true}, {23, true}, {15, false}, {24, false}, {0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    std::unique_ptr<ZqDataBlock> block = HeapBlock(c.bytes);
    ZqDataBlock* raw = block.get();
    if (c.accepted) {
      D1 a({2}, std::move(block));
      EXPECT_EQ(block, nullptr);
      EXPECT_EQ(a.DataBlock(), raw);
      // A copy takes over the block's full byte count, also the bytes beyond the last whole
      // element, such as the 17th.
      EXPECT_EQ(D1(a).DataBlock()->Size(), c.bytes);
    } else {
      try {
        D1 a({2}, std::move(block));
        ADD_FAILURE() << "accepted";
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "ZqNDArray: shape does not match size of data block");
      }
      // The block still belongs to the caller after a refusal, so the constructor has to take the
      // pointer by reference and check the size before moving from it.
      EXPECT_EQ(block.get(), raw) << "the caller keeps its block";
    }
  }
  // An empty pointer allocates; an empty block for an empty shape is adopted.
  F2 allocated({2, 2}, std::unique_ptr<ZqDataBlock>());
  EXPECT_EQ(allocated.DataBlock()->Size(), 16u);
  F2 adopted({0, 2}, HeapBlock(3));
  ASSERT_NE(adopted.DataBlock(), nullptr);
  EXPECT_EQ(adopted.Size(), 0u);
}

TEST(ZqNDArrayTest, InitializerListMustMatchTheShape) {
  F2 a({2, 2}, {1, 2, 3, 4});
  EXPECT_EQ(FlatValues(a), (std::vector<float>{1, 2, 3, 4}));
  EXPECT_EQ(a.At({1, 0}), 3);
  struct Case {
    std::function<void()> make;
    const char* message;
  };
  // The expected texts contain the whole constructor signature with T and N, so changing its
  // parameters or their types changes these strings.
  const Case cases[] = {
      {[] {
         F2({2, 3}, {1, 2, 3, 4, 5});
       },
       "ZqNDArray<float, 2>::ZqNDArray(std::array<size_t, N>, std::initializer_list<T>) [T = float, N = 2]: shape "
       "does not match input data"},
      {[] {
         D1({2}, {1, 2, 3});
       },
       "ZqNDArray<double, 1>::ZqNDArray(std::array<size_t, N>, std::initializer_list<T>) [T = double, N = 1]: shape "
       "does not match input data"},
      {[] {
         D4({1, 1, 1, 0}, {1});
       },
       "ZqNDArray<double, 4>::ZqNDArray(std::array<size_t, N>, std::initializer_list<T>) [T = double, N = 4]: shape "
       "does not match input data"},
      {[] {
         // An empty list counts as zero values against the shape's two elements; it does not mean
         // leaving the array unset.
         F3({1, 2, 1}, {});
       },
       "ZqNDArray<float, 3>::ZqNDArray(std::array<size_t, N>, std::initializer_list<T>) [T = float, N = 3]: shape "
       "does not match input data"},
  };
  for (const Case& c : cases) {
    try {
      c.make();
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(ZqNDArrayTest, PointerConstructorCopiesInStorageOrder) {
  const double values[] = {1, 2, 3, 4, 5, 6};
  D3 a({1, 2, 3}, values);
  EXPECT_NE(a.Data(), values);
  EXPECT_EQ(FlatValues(a), Elements(values, 6));
  EXPECT_EQ(a.At({0, 1, 2}), 6);
  // With no elements there is nothing to copy, so null is accepted. The cast picks this overload,
  // as a bare nullptr could also become an empty unique_ptr.
  D1 none({0}, static_cast<const double*>(nullptr));
  EXPECT_EQ(none.Data(), nullptr);
}

TEST(ZqNDArrayTest, TransposeReversesAxesWithoutMovingElements) {
  F2 a({2, 3}, {0, 1, 2, 3, 4, 5});
  const float* data = a.Data();
  a.Transpose();
  EXPECT_EQ(a.Shape(), (std::array<std::size_t, 2>{3, 2}));
  EXPECT_EQ(a.Strides(), (std::array<std::size_t, 2>{4, 12}));
  EXPECT_FALSE(a.Contiguous());
  EXPECT_EQ(a.Data(), data);
  EXPECT_EQ(a.At({0, 1}), 3);

  F2 b = F2::AsContiguous(a);
  EXPECT_EQ(b.Strides(), (std::array<std::size_t, 2>{8, 4}));
  EXPECT_TRUE(b.Contiguous());
  EXPECT_EQ(FlatValues(b), (std::vector<float>{0, 3, 1, 4, 2, 5}));
  EXPECT_EQ(a.Data(), data) << "the argument is not changed";

  a.Transpose();
  EXPECT_EQ(a.Shape(), (std::array<std::size_t, 2>{2, 3}));
  EXPECT_EQ(a.Strides(), (std::array<std::size_t, 2>{12, 4}));
  EXPECT_TRUE(a.Contiguous());

  F3 c({2, 3, 4});
  c.Transpose();
  EXPECT_EQ(c.Shape(), (std::array<std::size_t, 3>{4, 3, 2}));
  EXPECT_EQ(c.Strides(), (std::array<std::size_t, 3>{4, 16, 48}));

  D1 line({3}, {1, 2, 3});
  line.Transpose();
  EXPECT_TRUE(line.Contiguous());
  EXPECT_EQ(line.Strides(), (std::array<std::size_t, 1>{8}));

  // The flag is inverted, not recomputed.
  F2 row({1, 5}, {1, 2, 3, 4, 5});
  row.Transpose();
  EXPECT_FALSE(row.Contiguous());
  // The five values already lie in order, but the false flag still sends AsContiguous through a
  // copy into new storage.
  F2 column = F2::AsContiguous(row);
  EXPECT_NE(column.Data(), row.Data());
  EXPECT_EQ(column.Shape(), (std::array<std::size_t, 2>{5, 1}));
  EXPECT_EQ(FlatValues(column), (std::vector<float>{1, 2, 3, 4, 5}));
}

TEST(ZqNDArrayTest, ContiguousCopiesOfTransposedArraysFollowTheirIndices) {
  ExpectContiguousCopyFollowsTheIndices<2>({3, 4});
  ExpectContiguousCopyFollowsTheIndices<2>({1, 5});
  ExpectContiguousCopyFollowsTheIndices<2>({5, 1});
  ExpectContiguousCopyFollowsTheIndices<3>({2, 3, 4});
  // An axis of extent 1 has the same stride as the axis before it: {4, 1, 3} has strides 24, 24
  // and 8, so strides alone do not tell the axes apart.
  ExpectContiguousCopyFollowsTheIndices<3>({4, 1, 3});
  ExpectContiguousCopyFollowsTheIndices<3>({3, 2, 1});
  ExpectContiguousCopyFollowsTheIndices<4>({2, 3, 4, 5});
  ExpectContiguousCopyFollowsTheIndices<4>({1, 2, 1, 3});
}

TEST(ZqNDArrayTest, EmptyTransposedArrayBecomesContiguousWithoutBlock) {
  F2 a({3, 0});
  a.Transpose();
  F2 b = F2::AsContiguous(std::move(a));
  EXPECT_EQ(b.Shape(), (std::array<std::size_t, 2>{0, 3}));
  EXPECT_EQ(b.DataBlock(), nullptr);
  EXPECT_TRUE(b.Contiguous());
}

TEST(ZqNDArrayTest, AsContiguousMovesOrCopiesContiguousArrays) {
  D2 a = D2::Range({2, 2}, 1, 1);
  const double* data = a.Data();
  D2 copied = D2::AsContiguous(static_cast<const D2&>(a));
  EXPECT_NE(copied.Data(), data);
  EXPECT_EQ(FlatValues(copied), FlatValues(a));
  D2 moved = D2::AsContiguous(std::move(a));
  EXPECT_EQ(moved.Data(), data);
  EXPECT_EQ(a.Size(), 0u);
  EXPECT_EQ(a.DataBlock(), nullptr);
}

TEST(ZqNDArrayTest, CopiesAreDeepAndKeepTheLayout) {
  F2 a({2, 3}, {0, 1, 2, 3, 4, 5});
  a.Transpose();
  F2 b(a);
  F2 c = a.Copy();
  for (const auto* copy : {&b, &c}) {
    EXPECT_NE(copy->Data(), a.Data());
    EXPECT_EQ(copy->Strides(), a.Strides());
    EXPECT_EQ(copy->Shape(), a.Shape());
    EXPECT_FALSE(copy->Contiguous());
    // The storage is the same byte for byte: copying keeps the transposed layout and does not
    // reorder as AsContiguous does.
    EXPECT_EQ(std::memcmp(copy->Data(), a.Data(), 24), 0);
  }
  F2 empty;
  EXPECT_EQ(F2(empty).DataBlock(), nullptr);
}

TEST(ZqNDArrayTest, MovesHandTheBlockOver) {
  F2 a({2, 3});
  a.Transpose();
  const ZqDataBlock* block = a.DataBlock();
  F2 b(std::move(a));
  EXPECT_EQ(b.DataBlock(), block);
  EXPECT_EQ(a.Shape(), (std::array<std::size_t, 2>{0, 0}));
  EXPECT_EQ(a.Strides(), (std::array<std::size_t, 2>{0, 0}));
  EXPECT_EQ(a.DataBlock(), nullptr);
  EXPECT_FALSE(a.Contiguous()) << "the flag keeps its value";

  // Move assignment destroys the block held before.
  bool released = false;
  static float storage[4];
  // The block wraps storage it does not own and reports through the callback when it is destroyed.
  // The flag is declared before target, because the callback writes to it and must not run after
  // its lifetime.
  F1 target({4}, std::make_unique<ZqWrappedDataBlock>(storage, sizeof(storage), [&released] { released = true; }));
  target = F1({2}, {1, 2});
  EXPECT_TRUE(released);
  EXPECT_EQ(FlatValues(target), (std::vector<float>{1, 2}));
}

TEST(ZqNDArrayTest, AtChecksEveryIndexAndOperatorIndexDoesNot) {
  D3 a = D3::Range({2, 3, 4}, 0, 1);
  EXPECT_EQ((&a[{1, 2, 3}]), (&a.At({1, 2, 3})));
  EXPECT_EQ(a.At({1, 2, 3}), 23);
  // One axis is out of range in each index. {0, 3, 0} would still land on item 12 of 24, so the
  // check has to be per axis and not on the final offset.
  for (std::array<std::size_t, 3> index : {std::array<std::size_t, 3>{2, 0, 0}, {0, 3, 0}, {0, 0, 4}}) {
    try {
      a.At(index);
      ADD_FAILURE() << "accepted";
    } catch (const std::out_of_range& e) {
      EXPECT_STREQ(e.what(), "ZqNDArray: Index out of range");
    }
  }
  a.At({0, 1, 2}) = -1;
  EXPECT_EQ(a.Flat()[6], -1);
}

TEST(ZqNDArrayTest, CopyFromEqualShapeCopiesStorageOrder) {
  F2 source({2, 3}, {0, 1, 2, 3, 4, 5});
  F2 transposed({3, 2}, {9, 9, 9, 9, 9, 9});
  transposed.Transpose();  // shape {2, 3}
  // Both shapes are {2, 3} by now, though the strides differ: {12, 4} in the source and {4, 8} in
  // the target. The copy goes by storage and not by index, so 0 to 5 arrive in the same order.
  transposed.CopyFromEqualShape(source);
  EXPECT_EQ(FlatValues(transposed), (std::vector<float>{0, 1, 2, 3, 4, 5}));
}

TEST(ZqNDArrayDeathTest, CopyFromDifferentShapeTerminates) {
  // In this style the child process starts the test binary again and runs up to the death
  // statement, so it does not depend on threads alive at the fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  F2 a({2, 3});
  F2 b({3, 2});
  EXPECT_DEATH(
      a.CopyFromEqualShape(b),
      "src/common/zqf/math/linear/ZqNDArray\\.cpp:[0-9]+: Terminating due to error: Attempted to copy incompatible "
      "ZqNDArray");
}

// --- Statistics, generators, scaling ---------------------------------------------------------

TEST(ZqNDArrayTest, StatisticsOfSmallArrays) {
  F1 a({4}, {1, 2, 3, 4});
  EXPECT_EQ(F1::Sum(a), 10);
  EXPECT_EQ(F1::Mean(a), 2.5f);
  // The variance divides by the count, not by the count less one: (2.25 + 0.25 + 0.25 + 2.25) / 4
  // = 1.25.
  EXPECT_EQ(F1::Var(a), 1.25f);
  EXPECT_NEAR(F1::Std(a), 1.1180340f, 1e-6);
  EXPECT_EQ(F1::Min(a), 1);
  EXPECT_EQ(F1::Max(a), 4);

  using D = D1;
  struct Case {
    std::vector<double> values;
    double maxAbs;
  };
  const Case cases[] = {{{-5, 3}, 5}, {{-1, -7, -2}, 7}, {{}, 0}, {{-0.0}, 0}};
  for (const Case& c : cases) {
    D d({c.values.size()}, c.values.data());
    EXPECT_EQ(D::MaxAbs(d), c.maxAbs);
    // The absolute value of -0.0 has to be +0.0, and since the two compare equal the sign bit is
    // tested by itself.
    EXPECT_FALSE(std::signbit(D::MaxAbs(d)));
  }

  D empty({0});
  EXPECT_EQ(D::Sum(empty), 0);
  EXPECT_TRUE(std::isnan(D::Mean(empty)));
  EXPECT_TRUE(std::isnan(D::Var(empty)));
  EXPECT_TRUE(std::isnan(D::Std(empty)));
  EXPECT_TRUE(std::isnan(D::Min(empty)));
  EXPECT_TRUE(std::isnan(D::Max(empty)));
}

TEST(ZqNDArrayTest, ExtremesKeepTheFirstOfEqualOnesAndPropagateNaN) {
  using F = F1;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::vector<float> values;
    float min, max;
  };
  // Two zeros of opposite sign among ones: the minimum has to be the one at 17, which comes first.
  // This must hold even if a reduction works on groups of elements and joins their results at the
  // end.
  std::vector<float> longZeros(40, 1.0f);
  longZeros[17] = -0.0f;
  longZeros[30] = 0.0f;
  std::vector<float> longRun(37);
  for (std::size_t i = 0; i < longRun.size(); ++i) longRun[i] = std::sin(static_cast<float>(i));
  const Case cases[] = {
      {{+0.0f, -0.0f}, +0.0f, +0.0f}, {{-0.0f, +0.0f}, -0.0f, -0.0f},
      {longZeros, -0.0f, 1.0f},       {longRun, std::sin(11.0f), std::sin(33.0f)},
      {{3, nan, 1}, nan, nan},        {{nan, 3, 1}, nan, nan},
  };
  for (const Case& c : cases) {
    F a({c.values.size()}, c.values.data());
    const float min = F::Min(a), max = F::Max(a);
    if (std::isnan(c.min)) {
      EXPECT_TRUE(std::isnan(min));
      EXPECT_TRUE(std::isnan(max));
      EXPECT_TRUE(std::isnan(F::MaxAbs(a)));
    } else {
      // Bits are compared, because == would accept +0.0 for -0.0. NaN equals nothing, itself
      // included, and so has its own branch above.
      EXPECT_EQ(std::memcmp(&min, &c.min, sizeof(float)), 0) << min << " vs " << c.min;
      EXPECT_EQ(std::memcmp(&max, &c.max, sizeof(float)), 0) << max << " vs " << c.max;
    }
  }
}

TEST(ZqNDArrayTest, ReductionsIgnoreTransposition) {
  using F = F2;
  F a({2, 3}, {3, -8, 1, 7, 2, -4});
  const float sum = F::Sum(a), min = F::Min(a), max = F::Max(a), maxAbs = F::MaxAbs(a);
  a.Transpose();
  EXPECT_EQ(F::Sum(a), sum);
  EXPECT_EQ(F::Min(a), min);
  EXPECT_EQ(F::Max(a), max);
  EXPECT_EQ(F::MaxAbs(a), maxAbs);
}

TEST(ZqNDArrayTest, GeneratorsFillContiguousArrays) {
  using F = F2;
  F range = F::Range({2, 3}, 1, 0.5f);
  EXPECT_EQ(FlatValues(range), (std::vector<float>{1, 1.5f, 2, 2.5f, 3, 3.5f}));
  EXPECT_EQ(range.At({1, 0}), 2.5f);
  F zeros = F::Zeros({2, 2});
  EXPECT_EQ(FlatValues(zeros), (std::vector<float>{0, 0, 0, 0}));
  EXPECT_TRUE(zeros.Contiguous());
  EXPECT_EQ(zeros.Strides(), (std::array<std::size_t, 2>{8, 4}));
  EXPECT_EQ(FlatValues(D1::Ones({3})), (std::vector<double>{1, 1, 1}));
  EXPECT_EQ(F1::Range({0}, 1, 1).DataBlock(), nullptr);
  EXPECT_EQ(F::Zeros({3, 0}).DataBlock(), nullptr);
  EXPECT_EQ(F::Ones({0, 2}).DataBlock(), nullptr);
  EXPECT_EQ(F::Ones({0, 2}).Shape(), (std::array<std::size_t, 2>{0, 2}));
}

TEST(ZqNDArrayTest, ScalingInPlace) {
  using D = D2;
  D a = D::Range({3, 5}, -2, 0.37);
  D b(a);
  // The reciprocal of 4 is exactly 0.25, so dividing and multiplying must give the same numbers.
  a /= 4;
  b *= 0.25;
  EXPECT_EQ(FlatValues(a), FlatValues(b));

  D c({2, 3}, {0, 1, 2, 3, 4, 5});
  c.Transpose();
  const auto strides = c.Strides();
  c *= 2;
  EXPECT_EQ(FlatValues(c), (std::vector<double>{0, 2, 4, 6, 8, 10}));
  EXPECT_EQ(c.Strides(), strides);
  EXPECT_FALSE(c.Contiguous());

  // Division by the reciprocal: 1 / 3 rounded once.
  D1 d({1}, {1.0});
  d /= 3;
  EXPECT_EQ(d.Flat()[0], 1.0 * (1.0 / 3.0));
  D empty;
  empty *= 2;
  empty /= 0;
  EXPECT_EQ(empty.Size(), 0u);
}

// --- Cross-checks against numpy --------------------------------------------------------------

namespace {

// Holds a temporary folder for one comparison: element files go in, a script is run on them, and
// its results come back as printed text or as further files. The paths it hands out lie in that
// folder.
class NumpyScript {
 public:
  // numpy comes from Debian's python3-numpy, which serves Debian's own interpreter.
  static std::string Python() { return "/usr/bin/python3"; }

  // Writes the bare bytes of the elements with no header, so the script has to state the dtype and
  // shape itself.
  template <typename T>
  std::string WriteValues(const std::string& name, const T* data, std::size_t count) {
    const std::filesystem::path path = mFolder / name;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(count * sizeof(T)));
    return path.string();
  }

  std::string Path(const std::string& name) const { return (mFolder / name).string(); }

  // Runs the script and returns what it printed.
  std::string Run(const std::string& script) {
    const std::filesystem::path path = mFolder / "script.py";
    // The stream is a temporary and is closed at the end of this statement, so the script is
    // complete on disk before the interpreter starts.
    std::ofstream(path) << "import numpy as np\n" << script;
    const zqtest::CommandResult result = zqtest::RunRedirected(Python() + " " + path.string(), "");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return result.output;
  }

 private:
  ZqTestTempFolder mFolder;
};

template <typename T>
const char* NumpyType() {
  return std::is_same_v<T, float> ? "np.float32" : "np.float64";
}

// Normally distributed values (mean 3, deviation 2) of awkward counts, checked against numpy's
// statistics computed in double precision, with one interpreter run for all counts.
template <typename T>
void CheckStatisticsAgainstNumpy(NumpyScript& numpy) {
  SCOPED_TRACE((std::is_same_v<T, float> ? "float" : "double"));
  using A = ZqNDArray<T, 1>;
  const std::size_t counts[] = {1, 2, 7, 8, 9, 31, 1000, 100003};
  std::vector<A> arrays;
  std::string script = "for name in [";
  for (std::size_t count : counts) {
    std::mt19937 engine(static_cast<unsigned>(count));
    std::normal_distribution<T> normal(3, 2);
    std::vector<T> values(count);
    for (T& v : values) v = normal(engine);
    arrays.emplace_back(std::array<std::size_t, 1>{count}, values.data());
    // The calls for float and double use the same file names. That works because the script of the
    // first call has finished reading before the second call writes.
    script += "'" + numpy.WriteValues("values" + std::to_string(count) + ".bin", values.data(), count) + "', ";
  }
  // Sum, mean, variance and deviation are computed in float64 for both types, but the extremes in
  // the element type, since they are expected to match exactly.
  script += std::string("]:\n  a = np.fromfile(name, dtype=") + NumpyType<T>() +
            ")\n  d = a.astype(np.float64)\n"
            "  print(repr(d.sum()), repr(d.mean()), repr(d.var()), repr(d.std()), "
            "repr(float(a.min())), repr(float(a.max())), repr(float(np.abs(a).max())))\n";
  std::istringstream expected(numpy.Run(script));
  for (const A& array : arrays) {
    const std::size_t count = array.Size();
    SCOPED_TRACE(testing::Message() << "count " << count);
    double sum, mean, var, std, min, max, maxAbs;
    // The script prints one line of seven numbers per file in the order of counts, which is also
    // the order of arrays. A failed read stops at once, as the comparisons below would have no
    // valid numbers to use.
    ASSERT_TRUE(expected >> sum >> mean >> var >> std >> min >> max >> maxAbs) << expected.str();
    // Rounding of count additions in T of values around 3 to 5 in magnitude; grouped in lanes,
    // the error grows about with the square root of the count.
    const double epsilon = std::numeric_limits<T>::epsilon();
    // Count 9 gives 8 x 3 + 64 = 88 epsilon. The sum then multiplies by the count and by 5 for the
    // size of the values, 3960 epsilon in all; the variance allows 40 times the tolerance.
    const double tolerance = epsilon * (8 * std::sqrt(static_cast<double>(count)) + 64);
    EXPECT_NEAR(A::Sum(array), sum, tolerance * count * 5);
    EXPECT_NEAR(A::Mean(array), mean, tolerance * 5);
    EXPECT_NEAR(A::Var(array), var, tolerance * 40);
    EXPECT_NEAR(A::Std(array), std, tolerance * 20);
    EXPECT_EQ(A::Min(array), static_cast<T>(min));
    EXPECT_EQ(A::Max(array), static_cast<T>(max));
    EXPECT_EQ(A::MaxAbs(array), static_cast<T>(maxAbs));
  }
}

}  // namespace

TEST(ZqNDArrayTest, StatisticsAgreeWithNumpy) {
  ZQ_REQUIRE_PYTHON_MODULE("numpy");
  NumpyScript numpy;
  CheckStatisticsAgainstNumpy<float>(numpy);
  CheckStatisticsAgainstNumpy<double>(numpy);
}

TEST(ZqNDArrayTest, ContiguousCopiesOfTransposedArraysAgreeWithNumpy) {
  ZQ_REQUIRE_PYTHON_MODULE("numpy");
  NumpyScript numpy;
  F4 f = F4::Range({2, 3, 4, 5}, 0.5f, 1.25f);
  D3 d = D3::Range({3, 1, 7}, -3, 0.125);
  // The files are written before the arrays are transposed, so they fit the shapes the script
  // passes to reshape; the .T there stands for Transpose.
  const std::string fIn = numpy.WriteValues("f.bin", f.Data(), f.Size());
  const std::string dIn = numpy.WriteValues("d.bin", d.Data(), d.Size());
  numpy.Run("np.ascontiguousarray(np.fromfile('" + fIn + "', dtype=np.float32).reshape(2, 3, 4, 5).T).tofile('" +
            numpy.Path("f.T.bin") + "')\n" + "np.ascontiguousarray(np.fromfile('" + dIn +
            "', dtype=np.float64).reshape(3, 1, 7).T).tofile('" + numpy.Path("d.T.bin") + "')\n");
  auto readBack = [&](const std::string& name, std::size_t bytes) {
    std::ifstream in(numpy.Path(name), std::ios::binary);
    std::string data(bytes, '\0');
    in.read(data.data(), static_cast<std::streamsize>(bytes));
    EXPECT_EQ(in.gcount(), static_cast<std::streamsize>(bytes)) << name;
    return data;
  };
  // Transpose works in place and returns the array, so f and d are themselves transposed from here
  // on. f is passed as an rvalue and may lose its block; it is not used again.
  F4 ft = F4::AsContiguous(std::move(f.Transpose()));
  D3 dt = D3::AsContiguous(d.Transpose());
  EXPECT_EQ(ft.Shape(), (std::array<std::size_t, 4>{5, 4, 3, 2}));
  EXPECT_EQ(dt.Shape(), (std::array<std::size_t, 3>{7, 1, 3}));
  // The comparison is wrapped in EXPECT_TRUE, so a mismatch does not print 480 raw bytes.
  EXPECT_TRUE(readBack("f.T.bin", ft.Size() * 4) ==
              std::string(reinterpret_cast<const char*>(ft.Data()), ft.Size() * 4));
  EXPECT_TRUE(readBack("d.T.bin", dt.Size() * 8) ==
              std::string(reinterpret_cast<const char*>(dt.Data()), dt.Size() * 8));
}

}  // namespace zq_ndarray_test
