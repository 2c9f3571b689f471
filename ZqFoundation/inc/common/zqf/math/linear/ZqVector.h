#pragma once

#include <zqf/debug/ZqPrecondition.h>
#include <zqf/math/linear/ZqMatrix.h>
#include <zqf/memory/ZqDataBlock.h>

#include <cstdint>
#include <initializer_list>
#include <memory>

// A dense one-dimensional array: Size() elements packed at the start of a shared data block,
// without capacity (growing always moves to a new block of exactly the new size).
//
// Copies are deep (a byte copy of the whole block); the block constructor, DataBlock(),
// AsMatrix() and SubView() share. There are no move operations: a temporary is copied unless
// the copy is elided.
//
// Element types: those of ZqMatrix. Violated preconditions stop the program with a report
// (see ZqPrecondition.h).
template <typename T>
class ZqVector {
 public:
  // Empty, over a block of 0 bytes.
  ZqVector();
  // n zero elements.
  explicit ZqVector(int n);
  // The first n elements of data, shared and not cleared; data must hold at least n elements.
  ZqVector(int n, std::shared_ptr<ZqDataBlock> data);
  ZqVector(int n, T value);
  // A copy of [first, last).
  ZqVector(const T* first, const T* last);
  ZqVector(std::initializer_list<T> values);
  // Deep copy of the whole block, even where it holds more than Size() elements.
  ZqVector(const ZqVector& other);
  ZqVector& operator=(const ZqVector& other);
  ~ZqVector() = default;

  // n zero elements over a new block; the previous block is released.
  void Init(int n);
  ZqVector Copy() const;
  static ZqVector Zeros(int n);

  // Element 0 (null for an empty vector made here).
  T* Data() { return static_cast<T*>(mData->Data()); }
  const T* Data() const { return static_cast<const T*>(std::as_const(*mData).Data()); }
  T* data() { return Data(); }
  const T* data() const { return Data(); }
  std::shared_ptr<ZqDataBlock> DataBlock() { return mData; }
  std::shared_ptr<const ZqDataBlock> DataBlock() const { return mData; }
  int Size() const { return mSize; }
  int64_t size() const { return mSize; }

  // The vector as a Size() x 1 matrix over the same block (no copy; writes go through).
  ZqMatrix<T> AsMatrix() const;
  operator ZqMatrix<T>() { return AsMatrix(); }

  // Element idx, checked against the block's whole-element count (which exceeds Size() only
  // for a vector laid over a larger block).
  T& At(int idx) { return *ElementAddress(idx); }
  const T& At(int idx) const { return *ElementAddress(idx); }
  T& operator[](int idx) { return *ElementAddress(idx); }
  const T& operator[](int idx) const { return *ElementAddress(idx); }

  T* Begin() { return Data(); }
  const T* Begin() const { return Data(); }
  T* End() { return Data() + mSize; }
  const T* End() const { return Data() + mSize; }
  T* begin() { return Begin(); }
  const T* begin() const { return Begin(); }
  T* end() { return End(); }
  const T* end() const { return End(); }

  // Overwrites elements from position on with a copy of [first, last) (first <= last), or
  // with n copies of value; the stretch must end at or before End().
  void Fill(T* position, const T* first, const T* last);
  void Fill(int index, const T* first, const T* last);
  void Fill(T* position, int n, T value);
  void Fill(int index, int n, T value);

  // Inserts [first, last) before position (End() appends); the range may lie in the vector.
  // Moves the vector to a new block: views and pointers taken before keep the old one.
  void Insert(T* position, const T* first, const T* last);
  void Insert(int index, const T* first, const T* last);
  // Appends one element; moves the vector to a new block.
  void Push(T value);

  // Elements [start, end) sharing this vector's block. Throws std::out_of_range for an empty
  // range or one outside the block.
  ZqVector SubView(int start, int end);
  // An independent copy of elements [start, end); requires 0 <= start <= end <= Size().
  ZqVector SubViewCopy(int start, int end);

 private:
  T* ElementAddress(int idx) const {
    ZQ_PRECONDITION("At", "ZqVector", idx >= 0 && idx < static_cast<int>(mData->template SizeAs<T>()));
    return static_cast<T*>(mData->Data()) + idx;
  }
  void Swap(ZqVector& other) noexcept;

  int32_t mSize = 0;
  std::shared_ptr<ZqDataBlock> mData;
};

#define ZQ_EXTERN_VECTOR(T) extern template class ZqVector<T>;
ZQ_FOR_EACH_MATRIX_ELEMENT_TYPE(ZQ_EXTERN_VECTOR)
#undef ZQ_EXTERN_VECTOR
