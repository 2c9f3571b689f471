/*
 * Implements a vector as an element count and a shared data block holding the elements side by
 * side. Init allocates a zeroed block, and the constructors that are not given a block or another
 * vector start from it. Insert and Push build a larger vector, fill it and swap it in, so pointers
 * and views taken earlier still refer to the old block. SubView and AsMatrix share the storage,
 * while SubViewCopy fills a new block.
 */
#pragma once

// The member definitions of ZqVector, for the sources that instantiate it: ZqVector.cpp for the
// element types of the linear algebra, families above for their own element types.
#include <zqf/math/linear/ZqVector.h>

#include <zqf/memory/ZqDataSubBlock.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace {
constexpr const char* kVectorFile = "ZqVector";
}

template <typename T>
ZqVector<T>::ZqVector() {
  Init(0);
}

template <typename T>
ZqVector<T>::ZqVector(int n) {
  Init(n);
}

template <typename T>
ZqVector<T>::ZqVector(int n, std::shared_ptr<ZqDataBlock> data) {
  // The null test must come first, because the next check reads the block's size. The block may
  // hold more than n elements; the rest lie beyond End().
  ZQ_PRECONDITION("ZqVector", kVectorFile, data != nullptr && n >= 0);
  ZQ_PRECONDITION("ZqVector", kVectorFile, static_cast<int>(data->template SizeAs<T>()) >= n);
  mSize = n;
  mData = std::move(data);
}

template <typename T>
ZqVector<T>::ZqVector(int n, T value) {
  Init(n);
  std::fill(Begin(), End(), value);
}

template <typename T>
ZqVector<T>::ZqVector(const T* first, const T* last) {
  Init(static_cast<int>(last - first));
  // An empty range may consist of null pointers, which memcpy does not accept even for zero bytes.
  if (mSize > 0) {
    std::memcpy(Data(), first, static_cast<size_t>(mSize) * sizeof(T));
  }
}

template <typename T>
ZqVector<T>::ZqVector(std::initializer_list<T> values) {
  Init(static_cast<int>(values.size()));
  std::copy(values.begin(), values.end(), Begin());
}

template <typename T>
ZqVector<T>::ZqVector(const ZqVector& other)
    : mSize(other.mSize), mData(ZqHeapDataBlock::Copy(other.mData, std::nullopt)) {}

template <typename T>
ZqVector<T>& ZqVector<T>::operator=(const ZqVector& other) {
  if (this != &other) {
    // The copy is complete before anything changes here, so a failed allocation leaves the old
    // contents in place.
    ZqVector copy(other);
    Swap(copy);
  }
  return *this;
}

template <typename T>
void ZqVector<T>::Swap(ZqVector& other) noexcept {
  std::swap(mSize, other.mSize);
  std::swap(mData, other.mData);
}

template <typename T>
void ZqVector<T>::Init(int n) {
  ZQ_PRECONDITION("Init", kVectorFile, n >= 0);
  auto block = ZqHeapDataBlock::Create(static_cast<unsigned long>(n) * sizeof(T), std::nullopt);
  block->Zero();
  mSize = n;
  mData = std::move(block);
}

template <typename T>
ZqVector<T> ZqVector<T>::Copy() const {
  return ZqVector(*this);
}

template <typename T>
ZqVector<T> ZqVector<T>::Zeros(int n) {
  ZqVector zeros(n);
  // Init has already cleared the bytes. This assigns the value T(), which need not be all zero
  // bytes for every type.
  std::fill(zeros.Begin(), zeros.End(), T());
  return zeros;
}

template <typename T>
ZqMatrix<T> ZqVector<T>::AsMatrix() const {
  // The n by 1 matrix shares mData, so writing to its elements changes this vector, even though
  // the method is const.
  return ZqMatrix<T>(mSize, 1, mData, -1, std::nullopt);
}

template <typename T>
void ZqVector<T>::Fill(T* position, const T* first, const T* last) {
  const int64_t count = last - first;
  ZQ_PRECONDITION("Fill", kVectorFile, static_cast<int>(count + (position - Begin())) <= mSize);
  // End() is a valid position only for an empty range. Insert depends on this: when it appends,
  // its last Fill copies nothing to the end of the grown vector.
  ZQ_PRECONDITION("Fill", kVectorFile,
                  position >= Begin() && (position < End() || (position == End() && first == last)));
  if (count > 0) {
    // Source and target may overlap within one vector, which memcpy would not allow.
    std::memmove(position, first, static_cast<size_t>(count) * sizeof(T));
  }
}

template <typename T>
void ZqVector<T>::Fill(int index, const T* first, const T* last) {
  Fill(Begin() + index, first, last);
}

template <typename T>
void ZqVector<T>::Fill(T* position, int n, T value) {
  ZQ_PRECONDITION("Fill", kVectorFile, n >= 0);
  ZQ_PRECONDITION("Fill", kVectorFile, static_cast<int64_t>(n) + (position - Begin()) <= static_cast<int64_t>(mSize));
  ZQ_PRECONDITION("Fill", kVectorFile, position >= Begin() && (position < End() || (position == End() && n == 0)));
  std::fill(position, position + n, value);
}

template <typename T>
void ZqVector<T>::Fill(int index, int n, T value) {
  Fill(Begin() + index, n, value);
}

template <typename T>
void ZqVector<T>::Insert(T* position, const T* first, const T* last) {
  ZQ_PRECONDITION("Insert", kVectorFile, last - first >= 0);
  ZQ_PRECONDITION("Insert", kVectorFile, Begin() <= position && position <= End());
  const int inserted = static_cast<int>(last - first);
  const int before = static_cast<int>(position - Begin());
  // The old block stays alive until the swap, so the range may lie inside this vector.
  ZqVector grown(mSize + inserted);
  // Inserting {3, 4} at index 2 of {1, 2, 5} makes room for 5 elements, copies 1 and 2 to the
  // front, 3 and 4 to index 2, and 5 to index 2 + 2 = 4.
  grown.Fill(grown.Begin(), Begin(), position);
  grown.Fill(grown.Begin() + before, first, last);
  grown.Fill(grown.Begin() + before + inserted, position, End());
  Swap(grown);
}

template <typename T>
void ZqVector<T>::Insert(int index, const T* first, const T* last) {
  Insert(Begin() + index, first, last);
}

template <typename T>
void ZqVector<T>::Push(T value) {
  // Each call allocates and copies everything, as no spare room is kept: 1000 pushes onto an empty
  // vector copy 499500 elements. Insert adds a whole range with one allocation.
  ZqVector grown(mSize + 1);
  grown.Fill(grown.Begin(), Begin(), End());
  Swap(grown);
  // After the swap mSize is already the new count, so this is the added slot.
  At(mSize - 1) = value;
}

template <typename T>
ZqVector<T> ZqVector<T>::SubView(int start, int end) {
  // The end is exclusive: SubView(1, 3) on floats covers 8 bytes from offset 4. With start equal
  // to end the length is 0, which GetSubBlockOf refuses with an exception.
  const int count = end - start;
  auto region = ZqDataSubBlock::GetSubBlockOf(
      mData, static_cast<std::size_t>(static_cast<int64_t>(start) * static_cast<int64_t>(sizeof(T))),
      static_cast<std::size_t>(static_cast<int64_t>(count) * static_cast<int64_t>(sizeof(T))));
  return ZqVector(count, std::move(region));
}

template <typename T>
ZqVector<T> ZqVector<T>::SubViewCopy(int start, int end) {
  const T* first = Begin() + start;
  const T* last = Begin() + end;
  ZqVector copy(end - start);
  // Unlike SubView, this accepts start equal to end and returns an empty vector.
  copy.Fill(0, first, last);
  return copy;
}
