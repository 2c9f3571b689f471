/*
 * Builds small matrices and compares their strides, block sizes, addresses and elements with
 * numbers worked out by hand. Where positions matter, elements are filled with 10 r + c, so a
 * wrong value names the place it was read from. Views are checked by writing through them and
 * looking at the parent. Broken preconditions end the process and are caught by death tests that
 * match the report, while other failures are exceptions checked by type or text.
 */
#include <zqf/math/linear/ZqMatrix.h>
#include <zqf/memory/ZqDataSubBlock.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/memory/ZqWrappedDataBlock.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

namespace zq_matrix_test {

namespace {

const char* const kPreconditionReport = "precondition failed";

template <typename T>
const uint8_t* Bytes(const ZqMatrix<T>& m) {
  return static_cast<const uint8_t*>(m.DataBlock()->Data());
}

// A 4 x 6 float matrix with a 32-byte stride whose element (r, c) is 10 r + c.
ZqMatrix<float> NumberedMatrix() {
  // Six floats fill 24 of the 32 bytes, which leaves two floats of padding per row; code that
  // ignored the stride would land on wrong elements from row 1 on.
  ZqMatrix<float> m(4, 6, 32, std::nullopt);
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 6; ++c) {
      m.At(r, c) = static_cast<float>(10 * r + c);
    }
  }
  return m;
}

}  // namespace

TEST(ZqMatrixTest, ElementTypesHaveTheirPackedSizes) {
  EXPECT_EQ(ZqMatrix<unsigned char>().GetSampleStride(), 1);
  EXPECT_EQ(ZqMatrix<int>().GetSampleStride(), 4);
  EXPECT_EQ(ZqMatrix<ZqPoint2<float>>().GetSampleStride(), 8);
  EXPECT_EQ(ZqMatrix<ZqPoint3<float>>().GetSampleStride(), 12);
  EXPECT_EQ(ZqMatrix<std::complex<double>>().GetSampleStride(), 16);
  EXPECT_EQ(ZqMatrix<ZqPoint3<double>>().GetSampleStride(), 24);
}

TEST(ZqMatrixTest, DefaultMatrixIsEmpty) {
  ZqMatrix<float> m;
  EXPECT_EQ(m.GetNumberOfRows(), 0);
  EXPECT_EQ(m.GetNumberOfColumns(), 0);
  EXPECT_EQ(m.GetRowStride(), 0);
  EXPECT_FALSE(m.GetByteAlignment().has_value());
  EXPECT_EQ(m.GetType(), ZqMatrixType::General);
  // An empty matrix still has a block, of size 0, so the pointer can be followed here.
  EXPECT_EQ(m.DataBlock()->Size(), 0u);
  EXPECT_EQ(m.Data(), nullptr);
  EXPECT_EQ(m.GetNumberOfElements(), 0);
  EXPECT_TRUE(m == ZqMatrix<float>());
}

TEST(ZqMatrixTest, LaysOutRowsByStrideAndAlignment) {
  struct Case {
    int rows, columns, stride;
    std::optional<ZqPowerOf2> alignment;
    int64_t keptStride;
    uint64_t blockBytes;
  };
  // The stride -1 asks for packed rows, 5 x 4 = 20 bytes. An alignment of 2^5 rounds that up to 32
  // and keeps the padding of the last row: 3 x 32 = 96. Without an alignment the last row ends at
  // its elements: 2 x 24 + 20 = 68. A single column stays packed at 4 bytes, and with no rows the
  // stride stays at 20, unrounded.
  const Case cases[] = {
      {3, 5, -1, std::nullopt, 20, 60},  {3, 5, -1, ZqPowerOf2(5), 32, 96}, {3, 5, 24, std::nullopt, 24, 68},
      {3, 5, 24, ZqPowerOf2(4), 32, 96}, {3, 5, 32, ZqPowerOf2(4), 32, 96}, {3, 1, -1, ZqPowerOf2(5), 4, 12},
      {1, 5, -1, ZqPowerOf2(5), 32, 32}, {0, 5, -1, ZqPowerOf2(5), 20, 0},  {0, 5, 32, std::nullopt, 32, 0},
      {3, 0, 16, std::nullopt, 16, 0},
  };
  for (const Case& c : cases) {
    ZqMatrix<float> m(c.rows, c.columns, c.stride, c.alignment);
    SCOPED_TRACE(testing::Message() << c.rows << "x" << c.columns << " stride " << c.stride);
    EXPECT_EQ(m.GetRowStride(), c.keptStride);
    EXPECT_EQ(m.DataBlock()->Size(), c.blockBytes);
    EXPECT_EQ(m.GetByteAlignment(), c.alignment);
    if (c.alignment && c.blockBytes > 0) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(m.Data()) % c.alignment->Value(), 0u);
    }
    for (uint64_t i = 0; i < c.blockBytes; ++i) {
      ASSERT_EQ(Bytes(m)[i], 0) << "byte " << i;
    }
  }
}

TEST(ZqMatrixTest, RefusesBadShapesAndShortBlocks) {
  // Five floats need 20 bytes, so a stride of 16 would make rows overlap. A stride of -2 is
  // refused although -1 means packed.
  EXPECT_DEATH(ZqMatrix<float>(3, 5, 16), kPreconditionReport);
  EXPECT_DEATH(ZqMatrix<float>(3, 5, -2), kPreconditionReport);
  EXPECT_DEATH(ZqMatrix<float>(-1, 5), "Init \\(ZqMatrix\\): precondition failed: rows >= 0");
  EXPECT_DEATH(ZqMatrix<float>(3, 5, ZqHeapDataBlock::Create(59), -1), kPreconditionReport);
  EXPECT_DEATH(ZqMatrix<float>({{1, 2}, {3}}), "ZqMatrix \\(ZqMatrix\\): precondition failed");
}

TEST(ZqMatrixTest, SharesAGivenBlockAndOnlyRecordsItsAlignment) {
  auto block = ZqHeapDataBlock::Create(60);
  block->Zero();
  // Over a given block the alignment does not change the stride: rows stay at 20 bytes, where a
  // matrix with its own storage would round up to 32.
  ZqMatrix<float> m(3, 5, block, -1, ZqPowerOf2(5));
  EXPECT_EQ(m.GetRowStride(), 20);
  EXPECT_EQ(m.DataBlock(), block);
  static_cast<float*>(block->Data())[7] = 4.5f;
  EXPECT_EQ(m.At(1, 2), 4.5f);

  // An alignment the heap refuses is recorded over a given block, and fails on copy.
  ZqMatrix<float> loose(3, 5, block, -1, ZqPowerOf2(2));
  EXPECT_EQ(loose.GetByteAlignment(), ZqPowerOf2(2));
  // Copy allocates a new block with the recorded 4-byte alignment, and that allocation is what
  // throws.
  EXPECT_THROW(loose.Copy(), std::invalid_argument);
  try {
    ZqMatrix<float> own(3, 5, -1, ZqPowerOf2(2));
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "ZqHeapDataBlock: Byte alignment (4) needs to be a multiple of sizeof(void*) (8)");
  }
}

TEST(ZqMatrixTest, BuildsFromLists) {
  ZqMatrix<float> rows({{1, 2, 3}, {4, 5, 6}});
  EXPECT_EQ(rows.GetNumberOfRows(), 2);
  EXPECT_EQ(rows.GetNumberOfColumns(), 3);
  EXPECT_EQ(rows.GetRowStride(), 12);
  EXPECT_EQ(rows.DataBlock()->Size(), 24u);
  EXPECT_EQ(rows.At(1, 0), 4.0f);

  ZqMatrix<float> column({1, 2, 3});
  EXPECT_EQ(column.GetNumberOfRows(), 3);
  EXPECT_EQ(column.GetNumberOfColumns(), 1);
  EXPECT_EQ(column.GetRowStride(), 4);

  ZqMatrix<float> emptyColumn(std::initializer_list<float>{});
  EXPECT_EQ(emptyColumn.GetNumberOfRows(), 0);
  EXPECT_EQ(emptyColumn.GetNumberOfColumns(), 1);

  ZqMatrix<float> emptyRows(std::initializer_list<std::initializer_list<float>>{{}, {}});
  EXPECT_EQ(emptyRows.GetNumberOfRows(), 2);
  EXPECT_EQ(emptyRows.GetNumberOfColumns(), 0);
}

TEST(ZqMatrixTest, CopiesAreDeepAndKeepLayoutAndType) {
  ZqMatrix<float> source(3, 5, -1, ZqPowerOf2(5));
  source.At(2, 4) = 7.0f;
  source.MarkAs(ZqMatrixType::Symmetric);
  ZqMatrix<float> copy = source;
  EXPECT_TRUE(copy == source);
  EXPECT_EQ(copy.GetRowStride(), 32);
  EXPECT_EQ(copy.GetType(), ZqMatrixType::Symmetric);
  EXPECT_EQ(copy.DataBlock()->Size(), 96u);
  EXPECT_NE(copy.Data(), source.Data());
  EXPECT_EQ(reinterpret_cast<uintptr_t>(copy.Data()) % 32, 0u);
  copy.At(0, 0) = 1.0f;
  EXPECT_EQ(source.At(0, 0), 0.0f);

  ZqMatrix<float> assigned;
  assigned = source;
  EXPECT_TRUE(assigned == source);

  const float* before = source.Data();
  ZqMatrix<float>& self = source;
  source = self;
  EXPECT_EQ(source.Data(), before);

  ZqMatrix<float> moved(std::move(assigned));
  EXPECT_TRUE(moved == source);
  // No block at all remains after the move, unlike in a default matrix, so DataBlock() must not be
  // followed here.
  EXPECT_EQ(assigned.DataBlock(), nullptr);
}

TEST(ZqMatrixTest, EqualityLooksAtLayoutTypeAndElements) {
  ZqMatrix<float> packed(2, 5);
  ZqMatrix<float> padded(2, 5, 32);
  EXPECT_FALSE(packed == padded);
  ZqMatrix<float> symmetric(2, 5);
  symmetric.MarkAs(ZqMatrixType::Symmetric);
  EXPECT_FALSE(packed == symmetric);
  EXPECT_FALSE(packed == ZqMatrix<float>(2, 5, -1, ZqPowerOf2(3)));
  ZqMatrix<float> other(2, 5);
  // Negative zero differs from zero in its bits but equals it as a number, so elements are
  // compared by value and not as raw bytes.
  other.At(1, 4) = -0.0f;
  EXPECT_TRUE(packed == other);
  other.At(1, 4) = 1.0f;
  EXPECT_FALSE(packed == other);

  ZqMatrix<ZqPoint3<double>> p(1, 2), q(1, 2);
  q.At(0, 1).z = 0.5;
  EXPECT_FALSE(p == q);
}

TEST(ZqMatrixTest, AddressesElementsByRowColumnFlatIndexAndPoint) {
  ZqMatrix<float> m(3, 4, 32);
  m.At(2, 3) = 5.0f;
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(&m.At(2, 3)) - Bytes(m), 76);
  // Flat indices count elements and not padding: 11 = 2 x 4 + 3. A point gives the column first,
  // so (3, 2) is row 2, column 3.
  EXPECT_EQ(&m.At(11), &m.At(2, 3));
  EXPECT_EQ(&m.At(ZqPoint2<int>(3, 2)), &m.At(2, 3));
  EXPECT_EQ(m.RavelIndex(2, 1), 9);
  ZqMatrix<float> three(3, 3);
  EXPECT_EQ(three.UnravelIndex(7), std::make_pair(2, 1));
  EXPECT_EQ(three.RavelIndex(2, 1), 7);
}

TEST(ZqMatrixTest, StopsOnElementsOutsideTheMatrix) {
  ZqMatrix<float> m(3, 4, 32);
  EXPECT_DEATH(m.At(-1, 0), "At \\(ZqMatrix\\): precondition failed");
  // Column 4 lies in the padding, still within the 32-byte row, so the check must use the column
  // count and not the stride.
  EXPECT_DEATH(m.At(0, 4), kPreconditionReport);
  EXPECT_DEATH(m.At(12), kPreconditionReport);
  ZqMatrix<float> noColumns(3, 0);
  EXPECT_DEATH(noColumns.At(0), kPreconditionReport);
}

TEST(ZqMatrixTest, SubViewsShareTheParentsElements) {
  ZqMatrix<float> m = NumberedMatrix();
  m.MarkAs(ZqMatrixType::Symmetric);
  // The arguments are first and last row, then first and last column, both ends included: 2 rows
  // and 3 columns here.
  ZqMatrix<float> view = m.GetSubView(1, 2, 2, 4);
  EXPECT_EQ(view.GetNumberOfRows(), 2);
  EXPECT_EQ(view.GetNumberOfColumns(), 3);
  EXPECT_EQ(view.GetRowStride(), 32);
  EXPECT_EQ(view.GetType(), ZqMatrixType::General);
  EXPECT_EQ(view.GetByteAlignment(), m.GetByteAlignment());
  // One full stride of 32 bytes plus the three floats of the last row.
  EXPECT_EQ(view.DataBlock()->Size(), 44u);
  EXPECT_EQ(view.At(1, 2), 24.0f);
  view.At(1, 2) = -1.0f;
  EXPECT_EQ(m.At(2, 4), -1.0f);

  // Offsets add up: (1, 1) within a view that starts at (1, 1) is (2, 2) of the matrix. The view
  // in between is a temporary and is gone when inner is used.
  ZqMatrix<float> inner = m.GetSubView(1, 3, 1, 5).GetSubView(1, 1, 1, 1);
  EXPECT_EQ(&inner.At(0, 0), &m.At(2, 2));

  ZqMatrix<float> copy = view.Copy();
  copy.At(0, 0) = 100.0f;
  EXPECT_EQ(m.At(1, 2), 12.0f);

  EXPECT_DEATH(m.GetSubView(2, 1, 0, 0), kPreconditionReport);
  EXPECT_DEATH(m.GetSubView(0, 3, 0, 6), kPreconditionReport);
  try {
    m.GetSubView(ZqRectangle2<int>(0, 0, 0, 1));
    FAIL();
  } catch (const std::out_of_range& e) {
    EXPECT_THAT(e.what(), testing::EndsWith(" negative or zero size"));
  }
  // A view over a bare block with the real stride.
  ZqMatrix<float> bare(m.DataBlock(), ZqRectangle2<int>(4, 2, 2, 2), 32, std::nullopt);
  EXPECT_EQ(bare.At(1, 1), 35.0f);
}

TEST(ZqMatrixTest, RowsColumnsDiagonalsAndFlatViews) {
  ZqMatrix<float> m = NumberedMatrix();
  std::span<float> last = m.Row(3);
  EXPECT_EQ(last.size(), 6u);
  EXPECT_EQ(last[5], 35.0f);
  try {
    m.Row(4);
    FAIL();
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "ZqMatrix::Row: row >= number of rows");
  }
  // Converted to unsigned, -1 becomes the largest value and has to fail the upper bound.
  EXPECT_THROW(m.Row(static_cast<unsigned long>(-1)), std::out_of_range);

  // Begin and end come from two separate temporary views, so the iterators must work after their
  // view is gone and match across views.
  std::vector<float> column(m.Column(5).begin(), m.Column(5).end());
  EXPECT_EQ(column, (std::vector<float>{5, 15, 25, 35}));
  EXPECT_DEATH(m.Column(6), kPreconditionReport);

  struct Case {
    int rows, columns;
    // A walk takes one element per row, beginning at column start and moving step columns to the
    // right for the next row. It ends after the last row or when the column leaves the matrix: in
    // a 4 x 6 grid, start 1 and step 2 give columns 1, 3 and 5, and column 7 stops it. Step 0
    // walks down one column.
    unsigned long start, step;
    std::vector<float> expected;
  };
  const Case walks[] = {
      {3, 5, 0, 1, {0, 11, 22}},     {5, 3, 0, 1, {0, 11, 22}}, {0, 3, 0, 1, {}},
      {4, 6, 1, 2, {1, 13, 25}},     {4, 6, 0, 2, {0, 12, 24}}, {4, 6, 6, 2, {}},
      {4, 6, 3, 0, {3, 13, 23, 33}},
  };
  for (const Case& w : walks) {
    ZqMatrix<float> grid(w.rows, w.columns);
    for (int r = 0; r < w.rows; ++r) {
      for (int c = 0; c < w.columns; ++c) {
        grid.At(r, c) = static_cast<float>(10 * r + c);
      }
    }
    ZqMatrix<float>::StridedView walk(grid, w.start, w.step);
    EXPECT_EQ(std::vector<float>(walk.begin(), walk.end()), w.expected)
        << w.rows << "x" << w.columns << " from " << w.start << " step " << w.step;
  }
  ZqMatrix<float> square(3, 5);
  std::vector<float> diagonal(square.Diagonal().begin(), square.Diagonal().end());
  EXPECT_EQ(diagonal.size(), 3u);

  ZqMatrix<float> padded(2, 3, 16);
  padded.At(1, 0) = 8.0f;
  // A 16-byte row is four floats long and the flat view runs through the padding, so element (1,
  // 0) is entry 4 and not 3.
  std::span<float> flat = padded.FlatView();
  EXPECT_EQ(flat.size(), 6u);
  EXPECT_EQ(flat[4], 8.0f);  // the fourth element is the padding after row 0
}

TEST(ZqMatrixTest, IteratorsVisitElementsRowByRowSkippingPadding) {
  ZqMatrix<float> m = NumberedMatrix();
  ZqMatrix<float> view = m.GetSubView(1, 2, 2, 4);
  std::vector<float> seen(view.begin(), view.end());
  EXPECT_EQ(seen, (std::vector<float>{12, 13, 14, 22, 23, 24}));
  const ZqMatrix<float>& constView = view;
  EXPECT_EQ(std::vector<float>(constView.begin(), constView.end()), seen);

  ZqMatrix<float> noRows(0, 3);
  EXPECT_TRUE(noRows.begin() == noRows.end());
  ZqMatrix<float> noColumns(3, 0, 16);
  EXPECT_TRUE(noColumns.begin() == noColumns.end());

  int count = 0;
  for (float& value : m) {
    value = static_cast<float>(count++);
  }
  EXPECT_EQ(count, 24);
  // Counting skips the two padding floats per row, so (3, 5) gets 3 x 6 + 5 = 23.
  EXPECT_EQ(m.At(3, 5), 23.0f);
}

}  // namespace zq_matrix_test
