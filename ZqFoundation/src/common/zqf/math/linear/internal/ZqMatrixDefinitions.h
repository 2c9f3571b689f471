/*
 * Implements a row-major matrix as a size, a row stride in bytes and a shared data block. Every
 * constructor except the copy constructor ends in the Init that takes row and column counts, which
 * checks the layout, allocates when no block is given and sets the fields last. Sub-views and
 * matrices built on a given block share its storage, so a write through one shows in the others,
 * while copying goes through ZqHeapDataBlock::Copy. Row, Column, Diagonal and the element
 * comparison reach elements through the stride and so skip any padding between rows.
 */
#pragma once

// The member definitions of ZqMatrix, for the sources that instantiate it: ZqMatrix.cpp for the
// element types of the linear algebra, families above for their own element types.
#include <zqf/math/linear/ZqMatrix.h>

#include <zqf/memory/ZqDataSubBlock.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace {

constexpr const char* kMatrixFile = "ZqMatrix";

// Takes 64 bits so that a byte count can be tested before it is narrowed to the 32-bit stride
// field.
bool FitsInt32(int64_t value) {
  return value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max();
}

}  // namespace

template <typename T>
ZqMatrix<T>::ZqMatrix() {
  // The stride -1 asks for packed rows. Even this 0 by 0 matrix is given a block, of zero bytes.
  Init(0, 0, nullptr, -1, std::nullopt);
}

template <typename T>
ZqMatrix<T>::ZqMatrix(int rows, int columns, int rowStrideInBytes, std::optional<ZqPowerOf2> alignment) {
  Init(rows, columns, nullptr, rowStrideInBytes, alignment);
}

template <typename T>
ZqMatrix<T>::ZqMatrix(int rows, int columns, std::shared_ptr<ZqDataBlock> data, int rowStrideInBytes,
                      std::optional<ZqPowerOf2> alignment) {
  Init(rows, columns, std::move(data), rowStrideInBytes, alignment);
}

template <typename T>
ZqMatrix<T>::ZqMatrix(ZqSize2<int> size, int rowStrideInBytes, std::optional<ZqPowerOf2> alignment) {
  // The height becomes the row count and the width the column count, the reverse of the usual
  // width-first order.
  Init(size.height, size.width, nullptr, rowStrideInBytes, alignment);
}

template <typename T>
ZqMatrix<T>::ZqMatrix(ZqSize2<int> size, std::shared_ptr<ZqDataBlock> data, int rowStrideInBytes,
                      std::optional<ZqPowerOf2> alignment) {
  Init(size.height, size.width, std::move(data), rowStrideInBytes, alignment);
}

template <typename T>
ZqMatrix<T>::ZqMatrix(std::initializer_list<std::initializer_list<T>> rows) {
  const int rowCount = static_cast<int>(rows.size());
  // The first inner list sets the column count. An empty outer list has no first row to read, so
  // it gives 0 by 0.
  const int columnCount = rowCount > 0 ? static_cast<int>(rows.begin()->size()) : 0;
  const int64_t rowBytes = static_cast<int64_t>(columnCount) * static_cast<int64_t>(sizeof(T));
  auto block = ZqHeapDataBlock::Create(static_cast<unsigned long>(rowCount * rowBytes), std::nullopt);
  T* elements = static_cast<T*>(block->Data());
  int row = 0;
  for (const auto& list : rows) {
    // Tested before the row is copied, because a longer list would write past its row. With {{1,
    // 2}, {3}} the count is 2 and the second list, of size 1, fails.
    ZQ_PRECONDITION("ZqMatrix", kMatrixFile, static_cast<int>(list.size()) == columnCount);
    std::copy(list.begin(), list.end(), elements + static_cast<int64_t>(row) * columnCount);
    ++row;
  }
  Init(rowCount, columnCount, std::move(block), static_cast<int>(rowBytes), std::nullopt);
}

template <typename T>
ZqMatrix<T>::ZqMatrix(std::initializer_list<T> column) {
  const int count = static_cast<int>(column.size());
  auto block = ZqHeapDataBlock::Create(count * sizeof(T), std::nullopt);
  std::copy(column.begin(), column.end(), static_cast<T*>(block->Data()));
  // A flat list becomes a column, not a row: three floats give 3 rows, 1 column and a stride of 4
  // bytes.
  Init(count, 1, std::move(block), static_cast<int>(sizeof(T)), std::nullopt);
}

template <typename T>
ZqMatrix<T>::ZqMatrix(ZqMatrix& matrix, ZqRectangle2<int> subView) {
  const ZqSize2<int> size = matrix.GetSize();
  // The edges are compared with the matrix size because the block's own range check is not enough:
  // a view too wide for its row could still lie inside the block and run into the next row. With 4
  // columns, x = 3 and width 2 reach 5 and fail.
  ZQ_PRECONDITION("ZqMatrix", kMatrixFile, subView.origin.x + subView.size.width <= size.width);
  ZQ_PRECONDITION("ZqMatrix", kMatrixFile, subView.origin.y + subView.size.height <= size.height);
  // The view keeps the parent's stride, since its rows lie as far apart as the parent's, however
  // narrow it is.
  Init(matrix.mData, subView, matrix.mRowStrideInBytes, matrix.mByteAlignment);
}

template <typename T>
ZqMatrix<T>::ZqMatrix(std::shared_ptr<ZqDataBlock> data, ZqRectangle2<int> subView, int rowStrideInBytes,
                      std::optional<ZqPowerOf2> alignment) {
  Init(std::move(data), subView, rowStrideInBytes, alignment);
}

// The stride is taken over unchanged, so the copied bytes must keep their layout, padding
// included. For a sub-view, mData is the sub-block, so only the view's byte range is handed to
// Copy.
template <typename T>
ZqMatrix<T>::ZqMatrix(const ZqMatrix& other)
    : mRows(other.mRows),
      mColumns(other.mColumns),
      mRowStrideInBytes(other.mRowStrideInBytes),
      mByteAlignment(other.mByteAlignment),
      mType(other.mType),
      mData(ZqHeapDataBlock::Copy(other.mData, other.mByteAlignment)) {}

template <typename T>
ZqMatrix<T>& ZqMatrix<T>::operator=(const ZqMatrix& other) {
  if (this != &other) {
    // Copying first means that an exception during allocation leaves this matrix as it was. After
    // the swaps the temporary releases the old block, which lives on if a sub-view still holds it.
    ZqMatrix copy(other);
    std::swap(mRows, copy.mRows);
    std::swap(mColumns, copy.mColumns);
    std::swap(mRowStrideInBytes, copy.mRowStrideInBytes);
    std::swap(mByteAlignment, copy.mByteAlignment);
    std::swap(mType, copy.mType);
    std::swap(mData, copy.mData);
  }
  return *this;
}

// The stride is in bytes, and -1 stands for packed rows. The fields are assigned only after the
// last check, so they are never set from a layout that has not been tested.
template <typename T>
void ZqMatrix<T>::Init(int rows, int columns, std::shared_ptr<ZqDataBlock> data, int rowStrideInBytes,
                       std::optional<ZqPowerOf2> alignment) {
  constexpr int64_t elementSize = static_cast<int64_t>(sizeof(T));
  ZQ_PRECONDITION("Init", kMatrixFile, rows >= 0 && columns >= 0);
  const int64_t rowBytes = columns * elementSize;
  ZQ_PRECONDITION("Init", kMatrixFile, FitsInt32(rowBytes));
  int64_t stride = rowStrideInBytes == -1 ? rowBytes : rowStrideInBytes;
  ZQ_PRECONDITION("Init", kMatrixFile, stride >= rowBytes);

  if (!data) {
    if (rows > 0 && columns > 0) {
      int64_t blockSize = 0;
      if (alignment) {
        const uint64_t boundary = alignment->Value();
        // Rounds the stride up to the next multiple of the boundary. Three floats with alignment
        // 16 have a stride of 12, which becomes 16 * (0 + 1) = 16. A single column is left packed,
        // and a stride that is already a multiple stays as it is.
        if (columns >= 2 && static_cast<uint64_t>(stride) % boundary != 0) {
          const uint64_t rounded = boundary * (static_cast<uint64_t>(stride) / boundary + 1);
          ZQ_PRECONDITION("Init", kMatrixFile, rounded <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max()));
          stride = static_cast<int64_t>(rounded);
        }
        blockSize = rows * stride;
      } else {
        // Without alignment the last row ends at its last element: two rows of three floats with
        // stride 20 need 20 + 12 = 32 bytes. The aligned branch gives the last row its full stride
        // as well.
        blockSize = (rows - 1) * stride + rowBytes;
      }
      auto block = ZqHeapDataBlock::Create(static_cast<unsigned long>(blockSize), alignment);
      // Clears the padding too. A block passed in by the caller keeps its contents.
      block->Zero();
      data = std::move(block);
    } else {
      data = ZqHeapDataBlock::Create(0, std::nullopt);
    }
  }
  // Asks for bytes only up to the last element of the last row, which is exactly the length a
  // sub-view's block has. Empty matrices must skip the test: with zero rows the product is
  // negative and would turn into a huge unsigned number.
  ZQ_PRECONDITION("Init", kMatrixFile,
                  rows == 0 || columns == 0 || data->Size() >= static_cast<uint64_t>((rows - 1) * stride + rowBytes));

  mRows = rows;
  mColumns = columns;
  mRowStrideInBytes = static_cast<int32_t>(stride);
  mByteAlignment = alignment;
  // Any matrix set up through Init starts as General; only copying carries another type over.
  mType = ZqMatrixType::General;
  mData = std::move(data);
}

template <typename T>
void ZqMatrix<T>::Init(ZqSize2<int> size, std::shared_ptr<ZqDataBlock> data, int rowStrideInBytes,
                       std::optional<ZqPowerOf2> alignment) {
  Init(size.height, size.width, std::move(data), rowStrideInBytes, alignment);
}

template <typename T>
void ZqMatrix<T>::Init(std::shared_ptr<ZqDataBlock> data, ZqRectangle2<int> subView, int rowStrideInBytes,
                       std::optional<ZqPowerOf2> alignment) {
  constexpr int64_t elementSize = static_cast<int64_t>(sizeof(T));
  // With a stride of 16 bytes and float elements, a 2 by 2 view at x = 1, y = 2 starts at 16 * 2 +
  // 4 = 36 and spans 16 * 1 + 8 = 24 bytes. The stride must be a real byte count here, as -1 is
  // translated only in the Init called at the end.
  const int64_t offset = static_cast<int64_t>(rowStrideInBytes) * subView.origin.y + subView.origin.x * elementSize;
  const int64_t length =
      static_cast<int64_t>(rowStrideInBytes) * (subView.size.height - 1) + subView.size.width * elementSize;
  // A negative offset or length reads as a huge unsigned value, which the sub-block refuses.
  auto region = ZqDataSubBlock::GetSubBlockOf(std::move(data), static_cast<std::size_t>(offset),
                                              static_cast<std::size_t>(length));
  Init(subView.size.height, subView.size.width, std::move(region), rowStrideInBytes, alignment);
}

template <typename T>
ZqMatrix<T> ZqMatrix<T>::Copy() const {
  return ZqMatrix(*this);
}

template <typename T>
bool ZqMatrix<T>::operator==(const ZqMatrix& other) const {
  // Layout counts as part of the value: the same elements with stride 12 in one matrix and 16 in
  // the other compare unequal.
  if (mRows != other.mRows || mColumns != other.mColumns || mRowStrideInBytes != other.mRowStrideInBytes ||
      mByteAlignment != other.mByteAlignment || mType != other.mType) {
    return false;
  }
  // Rows without columns have no element 0, so At must not be reached for them.
  if (mColumns == 0) {
    return true;
  }
  for (int row = 0; row < mRows; ++row) {
    const T* mine = &At(row, 0);
    const T* theirs = &other.At(row, 0);
    for (int column = 0; column < mColumns; ++column) {
      // Uses the element type's own ==, so a matrix holding a NaN is not equal even to itself, and
      // 0.0 equals -0.0.
      if (!(mine[column] == theirs[column])) {
        return false;
      }
    }
  }
  return true;
}

template <typename T>
ZqMatrix<T> ZqMatrix<T>::GetSubView(int rowStart, int rowEnd, int columnStart, int columnEnd) {
  ZQ_PRECONDITION("GetSubView", kMatrixFile, rowStart <= rowEnd && columnStart <= columnEnd);
  // Both ends are inclusive, unlike in ZqVector::SubView. Rows 1 to 2 and columns 0 to 2 give x =
  // 0, y = 1, width 3 and height 2, so this overload cannot express an empty view.
  return ZqMatrix(*this, ZqRectangle2<int>(columnStart, rowStart, columnEnd - columnStart + 1, rowEnd - rowStart + 1));
}

template <typename T>
ZqMatrix<T> ZqMatrix<T>::GetSubView(ZqRectangle2<int> subView) {
  return ZqMatrix(*this, subView);
}

template <typename T>
std::span<T> ZqMatrix<T>::Row(unsigned long row) {
  // A negative int passed as the row arrives as a huge unsigned value and is refused here as well.
  if (row >= static_cast<unsigned long>(static_cast<int64_t>(mRows))) {
    throw std::out_of_range("ZqMatrix::Row: row >= number of rows");
  }
  return {detail::OffsetBytes(Data(), static_cast<int64_t>(row) * mRowStrideInBytes), static_cast<size_t>(mColumns)};
}

template <typename T>
std::span<const T> ZqMatrix<T>::Row(unsigned long row) const {
  if (row >= static_cast<unsigned long>(static_cast<int64_t>(mRows))) {
    throw std::out_of_range("ZqMatrix::Row: row >= number of rows");
  }
  return {detail::OffsetBytes(Data(), static_cast<int64_t>(row) * mRowStrideInBytes), static_cast<size_t>(mColumns)};
}

template <typename T>
typename ZqMatrix<T>::StridedView ZqMatrix<T>::Column(unsigned long column) const {
  ZQ_PRECONDITION("Column", kMatrixFile, column < static_cast<unsigned long>(static_cast<int64_t>(mColumns)));
  // A column step of 0 makes the view move by exactly one row stride per element.
  return StridedView(*this, column, 0);
}

template <typename T>
typename ZqMatrix<T>::StridedView ZqMatrix<T>::Diagonal() const {
  return StridedView(*this, 0, 1);
}

template <typename T>
ZqMatrix<T>::StridedView::StridedView(const ZqMatrix& matrix, unsigned long startColumn, unsigned long columnStep)
    : mFirst(detail::OffsetBytes(static_cast<T*>(matrix.mData->Data()), static_cast<int64_t>(startColumn * sizeof(T)))),
      mStepInBytes(matrix.mRowStrideInBytes + static_cast<int64_t>(columnStep * sizeof(T))),
      mCount(static_cast<uint64_t>(matrix.mRows)) {
  // On a diagonal the columns can run out before the rows. With 5 rows and 3 columns the reach is
  // (3 - 1 - 0) / 1 + 1 = 3, so the count drops from 5 to 3. The comparison with startColumn also
  // keeps columns - 1 from wrapping when there are no columns.
  if (columnStep != 0) {
    const uint64_t columns = static_cast<uint64_t>(matrix.mColumns);
    // A walk that starts right of the last column has nothing to visit.
    const uint64_t reach = startColumn < columns ? (columns - 1 - startColumn) / columnStep + 1 : 0;
    mCount = std::min(mCount, reach);
  }
}

template <typename T>
typename ZqMatrix<T>::ElementIterator ZqMatrix<T>::begin() {
  // Rows without columns hold no elements; their walk is empty.
  return mColumns == 0 ? end() : ElementIterator(*this, 0, 0);
}

template <typename T>
typename ZqMatrix<T>::ElementIterator ZqMatrix<T>::end() {
  // The end is column 0 of the row after the last, so an iterator has to move to column 0 of the
  // next row when it finishes one, or a loop would never meet it.
  return ElementIterator(*this, mRows, 0);
}

template <typename T>
typename ZqMatrix<T>::ConstElementIterator ZqMatrix<T>::begin() const {
  return mColumns == 0 ? end() : ConstElementIterator(*this, 0, 0);
}

template <typename T>
typename ZqMatrix<T>::ConstElementIterator ZqMatrix<T>::end() const {
  return ConstElementIterator(*this, mRows, 0);
}
