#pragma once

#include <zqf/debug/ZqPrecondition.h>
#include <zqf/geometry/ZqPoint2.h>
#include <zqf/geometry/ZqPoint3.h>
#include <zqf/geometry/ZqRectangle2.h>
#include <zqf/geometry/ZqSize2.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/memory/ZqPowerOf2.h>

#include <complex>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <utility>

// What the caller promises about a matrix's contents. Never checked; products, inversion and
// solving pick their routine by it.
enum class ZqMatrixType : int32_t {
  General = 0,
  Symmetric = 1,
  Hermitian = 2,
};

// Calls X(type) for each element type of matrices and vectors that this family compiles; families
// above compile their own (the image family's pixels: zqf/image/ZqPixelMatrix.h).
// clang-format off
#define ZQ_FOR_EACH_MATRIX_ELEMENT_TYPE(X) \
  X(float) X(unsigned char) X(int) X(double) X(std::complex<float>) X(std::complex<double>) \
  X(ZqPoint2<float>) X(ZqPoint2<double>) X(ZqPoint3<float>) X(ZqPoint3<double>)
// clang-format on

namespace detail {
// Address arithmetic in bytes that stays defined for an empty (null) block.
template <typename T>
inline T* OffsetBytes(T* p, int64_t bytes) {
  return reinterpret_cast<T*>(reinterpret_cast<uintptr_t>(p) + static_cast<uintptr_t>(bytes));
}
}  // namespace detail

// A dense matrix of rows x columns elements stored row by row in a shared data block.
// Consecutive rows lie a fixed number of bytes apart (the row stride, at least one row of
// elements; rows may be padded so that each starts on an alignment boundary). Element (0, 0)
// is the block's first byte.
//
// A matrix is a value: copies are deep (a new block laid out like the source), moves hand the
// block over. Elements are shared only through a block passed in, the sub-views, DataBlock()
// and a vector's one-column view.
//
// Element types: float, unsigned char, int, double, std::complex<float>,
// std::complex<double>, ZqPoint2<float>, ZqPoint2<double>, ZqPoint3<float>, ZqPoint3<double>;
// ZqRGBPixel and ZqRGBAPixel with zqf/image/ZqPixelMatrix.h.
//
// Violated preconditions (negative sizes, a stride below one row, a block too small, indices
// out of range) stop the program with a report; see ZqPrecondition.h.
template <typename T>
class ZqMatrix {
 public:
  class StridedView;
  class ElementIterator;
  class ConstElementIterator;

  // 0 x 0 over an empty block.
  ZqMatrix();
  // A new zero-filled matrix of its own. rowStrideInBytes -1 asks for the packed stride
  // (columns x element size); with an alignment, rows of two or more columns are padded to a
  // multiple of it. Throws std::invalid_argument for an alignment below 8 bytes.
  ZqMatrix(int rows, int columns, int rowStrideInBytes = -1, std::optional<ZqPowerOf2> alignment = std::nullopt);
  // Laid over data, which it shares and does not touch (a null data behaves as above). The
  // block must reach the end of the last element; the alignment is only recorded.
  ZqMatrix(int rows, int columns, std::shared_ptr<ZqDataBlock> data, int rowStrideInBytes = -1,
           std::optional<ZqPowerOf2> alignment = std::nullopt);
  ZqMatrix(ZqSize2<int> size, int rowStrideInBytes = -1, std::optional<ZqPowerOf2> alignment = std::nullopt);
  ZqMatrix(ZqSize2<int> size, std::shared_ptr<ZqDataBlock> data, int rowStrideInBytes = -1,
           std::optional<ZqPowerOf2> alignment = std::nullopt);
  // One row per inner list; every inner list must be as long as the first.
  ZqMatrix(std::initializer_list<std::initializer_list<T>> rows);
  // A single column holding the elements in order. (Braces always mean elements:
  // ZqMatrix<int>{3, 4} is a column of 3 and 4; ZqMatrix<int>(3, 4) is 3 x 4.)
  ZqMatrix(std::initializer_list<T> column);
  // A view of the region of matrix (x and width count columns, y and height rows); shares
  // the block. The region must end inside the matrix; throws std::out_of_range for an empty
  // region or one outside the block.
  ZqMatrix(ZqMatrix& matrix, ZqRectangle2<int> subView);
  // A view of the region of a block holding a matrix of the given row stride (bytes).
  ZqMatrix(std::shared_ptr<ZqDataBlock> data, ZqRectangle2<int> subView, int rowStrideInBytes,
           std::optional<ZqPowerOf2> alignment);

  // Deep copy: same stride, alignment and type over a copy of the whole block.
  ZqMatrix(const ZqMatrix& other);
  // The moved-from matrix keeps its shape but holds no block; only assign to it or destroy it.
  ZqMatrix(ZqMatrix&& other) noexcept = default;
  ZqMatrix& operator=(const ZqMatrix& other);
  ZqMatrix& operator=(ZqMatrix&& other) noexcept = default;
  ~ZqMatrix() = default;

  // Lays the matrix over storage (see the constructors); the type becomes General. Leaves
  // the matrix unchanged when it throws.
  void Init(int rows, int columns, std::shared_ptr<ZqDataBlock> data, int rowStrideInBytes,
            std::optional<ZqPowerOf2> alignment);
  void Init(ZqSize2<int> size, std::shared_ptr<ZqDataBlock> data, int rowStrideInBytes,
            std::optional<ZqPowerOf2> alignment);
  // Lays the matrix over the region of a block holding a matrix of the given row stride.
  void Init(std::shared_ptr<ZqDataBlock> data, ZqRectangle2<int> subView, int rowStrideInBytes,
            std::optional<ZqPowerOf2> alignment);

  ZqMatrix Copy() const;

  // Equal shapes, strides, alignments and types, and equal elements (padding is not looked
  // at). Floating elements compare as numbers: +0 equals -0, NaN equals nothing.
  bool operator==(const ZqMatrix& other) const;

  ZqMatrixType GetType() const { return mType; }
  void MarkAs(ZqMatrixType type) { mType = type; }

  int GetNumberOfRows() const { return mRows; }
  int GetNumberOfColumns() const { return mColumns; }
  int GetNumberOfElements() const { return GetSize().Area(); }
  ZqSize2<int> GetSize() const { return ZqSize2<int>(mColumns, mRows); }
  int64_t GetRowStride() const { return mRowStrideInBytes; }
  int64_t GetSampleStride() const { return static_cast<int64_t>(sizeof(T)); }
  std::optional<ZqPowerOf2> GetByteAlignment() const { return mByteAlignment; }

  // Element (0, 0); null for an empty block.
  T* Data() { return static_cast<T*>(mData->Data()); }
  const T* Data() const { return static_cast<const T*>(std::as_const(*mData).Data()); }
  std::shared_ptr<ZqDataBlock> DataBlock() { return mData; }
  std::shared_ptr<const ZqDataBlock> DataBlock() const { return mData; }

  // Element (row, column).
  T& At(int row, int column) { return *ElementAddress(row, column); }
  const T& At(int row, int column) const { return *ElementAddress(row, column); }
  // Element at the flat index row x columns + column.
  T& At(int index) { return *FlatElementAddress(index); }
  const T& At(int index) const { return *FlatElementAddress(index); }
  // Element at x = column, y = row.
  T& At(ZqPoint2<int> point) { return *ElementAddress(point.y, point.x); }
  const T& At(ZqPoint2<int> point) const { return *ElementAddress(point.y, point.x); }

  int RavelIndex(int row, int column) const { return row * mColumns + column; }
  // (row, column) of a flat index.
  std::pair<int, int> UnravelIndex(int index) const {
    ZQ_PRECONDITION("UnravelIndex", "ZqMatrix", mColumns > 0);
    return {index / mColumns, index % mColumns};
  }

  // Views that share this matrix's block; both ends of each range are included.
  ZqMatrix GetSubView(int rowStart, int rowEnd, int columnStart, int columnEnd);
  ZqMatrix GetSubView(ZqRectangle2<int> subView);

  // The elements of one row. Throws std::out_of_range "ZqMatrix::Row: row >= number of rows".
  std::span<T> Row(unsigned long row);
  std::span<const T> Row(unsigned long row) const;
  StridedView Column(unsigned long column) const;
  StridedView Diagonal() const;
  // rows x columns elements from element (0, 0) as one run of memory: the elements in flat
  // order only when rows are packed; over padded rows it includes padding.
  std::span<T> FlatView() { return {Data(), static_cast<size_t>(GetNumberOfElements())}; }
  std::span<const T> FlatView() const { return {Data(), static_cast<size_t>(GetNumberOfElements())}; }

  // Every element row by row, skipping row padding.
  ElementIterator begin();
  ElementIterator end();
  ConstElementIterator begin() const;
  ConstElementIterator end() const;

  // Elements a fixed number of bytes apart. Made from a const matrix, it still hands out
  // writable elements.
  class StridedView {
   public:
    class Iterator {
     public:
      using iterator_category = std::forward_iterator_tag;
      using value_type = T;
      using difference_type = std::ptrdiff_t;
      using pointer = T*;
      using reference = T&;

      Iterator() = default;
      Iterator(T* element, long stepInBytes) : mElement(element), mStepInBytes(stepInBytes) {}
      T& operator*() const { return *mElement; }
      T* operator->() const { return mElement; }
      Iterator& operator++() {
        mElement = detail::OffsetBytes(mElement, mStepInBytes);
        return *this;
      }
      Iterator operator++(int) {
        Iterator before = *this;
        ++*this;
        return before;
      }
      bool operator==(const Iterator& other) const = default;

     private:
      T* mElement = nullptr;
      int64_t mStepInBytes = 0;
    };

    // From row 0, startColumn onwards, moving columnStep columns right per row down: the walk
    // stops at the last row or the last column, whichever comes first (columnStep 0 walks a
    // column, 1 the main diagonal).
    StridedView(const ZqMatrix& matrix, unsigned long startColumn, unsigned long columnStep);

    Iterator begin() const { return Iterator(mFirst, mStepInBytes); }
    Iterator end() const {
      return Iterator(detail::OffsetBytes(mFirst, static_cast<int64_t>(mCount) * mStepInBytes), mStepInBytes);
    }
    uint64_t size() const { return mCount; }

   private:
    T* mFirst;
    int64_t mStepInBytes;
    uint64_t mCount;
  };

  template <typename Element>
  class BasicElementIterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = Element*;
    using reference = Element&;

    BasicElementIterator() = default;
    Element& operator*() const { return *mCurrent; }
    Element* operator->() const { return mCurrent; }
    BasicElementIterator& operator++() {
      ++mCurrent;
      if (mCurrent == mRowEnd) {
        mRowStart = detail::OffsetBytes(mRowStart, mRowStrideInBytes);
        mRowEnd = detail::OffsetBytes(mRowEnd, mRowStrideInBytes);
        mCurrent = mRowStart;
      }
      return *this;
    }
    BasicElementIterator operator++(int) {
      BasicElementIterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const BasicElementIterator& other) const = default;

   protected:
    BasicElementIterator(Element* first, int64_t rowStrideInBytes, int columns, int row, int column)
        : mRowStrideInBytes(rowStrideInBytes),
          mRowStart(detail::OffsetBytes(first, row * rowStrideInBytes)),
          mRowEnd(detail::OffsetBytes(mRowStart, columns * static_cast<int64_t>(sizeof(T)))),
          mCurrent(detail::OffsetBytes(mRowStart, column * static_cast<int64_t>(sizeof(T)))) {}

   private:
    int64_t mRowStrideInBytes = 0;
    Element* mRowStart = nullptr;
    Element* mRowEnd = nullptr;
    Element* mCurrent = nullptr;
  };

  class ElementIterator : public BasicElementIterator<T> {
   public:
    ElementIterator() = default;
    // The element (row, column); (rows, 0) is the end position. Nothing is checked.
    ElementIterator(ZqMatrix& matrix, int row, int column)
        : BasicElementIterator<T>(matrix.Data(), matrix.mRowStrideInBytes, matrix.mColumns, row, column) {}
  };

  class ConstElementIterator : public BasicElementIterator<const T> {
   public:
    ConstElementIterator() = default;
    ConstElementIterator(const ZqMatrix& matrix, int row, int column)
        : BasicElementIterator<const T>(matrix.Data(), matrix.mRowStrideInBytes, matrix.mColumns, row, column) {}
  };

 private:
  T* ElementAddress(int row, int column) const {
    ZQ_PRECONDITION("At", "ZqMatrix", row >= 0 && column >= 0 && row < mRows && column < mColumns);
    return detail::OffsetBytes(
        static_cast<T*>(mData->Data()),
        static_cast<int64_t>(row) * mRowStrideInBytes + static_cast<int64_t>(column) * static_cast<int64_t>(sizeof(T)));
  }
  T* FlatElementAddress(int index) const {
    ZQ_PRECONDITION("At", "ZqMatrix", mColumns > 0);
    return ElementAddress(index / mColumns, index % mColumns);
  }

  int32_t mRows = 0;
  int32_t mColumns = 0;
  int32_t mRowStrideInBytes = 0;
  std::optional<ZqPowerOf2> mByteAlignment;
  ZqMatrixType mType = ZqMatrixType::General;
  std::shared_ptr<ZqDataBlock> mData;
};

#define ZQ_EXTERN_MATRIX(T) extern template class ZqMatrix<T>;
ZQ_FOR_EACH_MATRIX_ELEMENT_TYPE(ZQ_EXTERN_MATRIX)
#undef ZQ_EXTERN_MATRIX
