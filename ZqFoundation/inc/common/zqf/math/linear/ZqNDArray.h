#pragma once

#include <zqf/memory/ZqDataBlock.h>

#include <array>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <span>
#include <utility>

// A dense array of 1 to 4 dimensions over float or double, owning its data block alone.
// Shape and byte strides are kept per dimension, outermost first; new arrays are row-major
// (last index fastest) and contiguous. Transpose() permutes shape and strides without moving
// elements; AsContiguous() makes a row-major copy. Copies are deep, moves hand the block over.
// The array is not synchronised: concurrent use needs the caller's lock.
template <typename T, std::size_t N>
class ZqNDArray {
  static_assert(N >= 1 && N <= 4, "ZqNDArray has 1 to 4 dimensions");

 public:
  using Index = std::array<std::size_t, N>;
  using ShapeType = Index;
  using value_type = T;

  // Shape all zero, no block.
  ZqNDArray();
  // A new heap block for the shape's elements, contents undefined (none when empty).
  explicit ZqNDArray(Index shape);
  // Adopts the block when it holds the shape's element count (its size / sizeof(T), rounded
  // down); an empty pointer allocates as above. Throws std::runtime_error "ZqNDArray: shape
  // does not match size of data block" otherwise, and the caller keeps the block.
  ZqNDArray(Index shape, std::unique_ptr<ZqDataBlock>&& block);
  // Copies Size() elements from data (which must hold that many).
  ZqNDArray(Index shape, const T* data);
  // The values in storage order; throws std::invalid_argument when their count differs from
  // the shape's element count.
  ZqNDArray(Index shape, std::initializer_list<T> values);
  // Deep copy of shape, strides, contiguity and the whole block.
  ZqNDArray(const ZqNDArray& other);
  // Leaves other with an all-zero shape and strides and no block.
  ZqNDArray(ZqNDArray&& other) noexcept;
  ZqNDArray& operator=(ZqNDArray&& other) noexcept;
  ZqNDArray& operator=(const ZqNDArray&) = delete;
  ~ZqNDArray();

  // Lays a newly constructed array over a shape and an optional block (see the constructors).
  void Init(Index shape, std::unique_ptr<ZqDataBlock>&& block);

  ZqNDArray Copy() const;
  // Copies other's elements in storage order (strides are not consulted). Arrays of different
  // shapes are a programming error: logged, then the process is terminated.
  void CopyFromEqualShape(const ZqNDArray& other) const;
  // The array in row-major storage order: moved (rvalue) or copied when it is contiguous,
  // else a new array filled element by element.
  static ZqNDArray AsContiguous(ZqNDArray&& array);
  static ZqNDArray AsContiguous(const ZqNDArray& array);

  bool Contiguous() const { return mContiguous; }
  // Reverses the order of the axes in place; flips the contiguity flag (no-op for N = 1).
  ZqNDArray& Transpose();

  // All elements in storage order.
  std::span<T> Flat() { return {Data(), Size()}; }
  std::span<const T> Flat() const { return {Data(), Size()}; }

  // Bounds-checked element access; throws std::out_of_range "ZqNDArray: Index out of range".
  T& At(const Index& index);
  const T& At(const Index& index) const;
  // Unchecked element access: index inside the shape, array holding a block.
  T& operator[](const Index& index) {
    return *reinterpret_cast<T*>(static_cast<char*>(mDataBlock->Data()) + Offset(index));
  }
  const T& operator[](const Index& index) const {
    return *reinterpret_cast<const T*>(static_cast<const char*>(std::as_const(*mDataBlock).Data()) + Offset(index));
  }

  // Null without a block.
  T* Data() { return mDataBlock ? static_cast<T*>(mDataBlock->Data()) : nullptr; }
  const T* Data() const { return mDataBlock ? static_cast<const T*>(std::as_const(*mDataBlock).Data()) : nullptr; }
  // The owned block, null when there is none. Ownership stays with the array.
  ZqDataBlock* DataBlock() { return mDataBlock.get(); }
  const ZqDataBlock* DataBlock() const { return mDataBlock.get(); }

  static constexpr std::size_t ItemSize() { return sizeof(T); }
  static constexpr std::size_t NDim() { return N; }
  std::size_t Size() const;
  Index Shape() const { return mShape; }
  // Byte distances between neighbouring elements along each dimension.
  Index Strides() const { return mStrides; }

  // Reductions over the elements in storage order. Sum of no elements is 0; Mean, Var
  // (population variance, divisor Size()) and Std of no elements are NaN. Min and Max return
  // the first of equal extremes; they, and MaxAbs, return NaN when an element is NaN, and Min
  // and Max return NaN for an array without elements (MaxAbs returns 0).
  static T Sum(const ZqNDArray& a);
  static T Mean(const ZqNDArray& a);
  static T Var(const ZqNDArray& a);
  static T Std(const ZqNDArray& a);
  static T Min(const ZqNDArray& a);
  static T Max(const ZqNDArray& a);
  static T MaxAbs(const ZqNDArray& a);

  // New contiguous arrays: all 0, all 1, and start + k * step at storage position k.
  static ZqNDArray Zeros(Index shape);
  static ZqNDArray Ones(Index shape);
  static ZqNDArray Range(Index shape, T start, T step);

  // Scale every element in place; /= multiplies by the reciprocal 1 / s.
  ZqNDArray& operator*=(T s);
  ZqNDArray& operator/=(T s);

 private:
  std::size_t Offset(const Index& index) const {
    std::size_t offset = 0;
    for (std::size_t k = 0; k < N; ++k) offset += index[k] * mStrides[k];
    return offset;
  }

  Index mShape;
  Index mStrides;
  std::unique_ptr<ZqDataBlock> mDataBlock;
  bool mContiguous = true;
};

extern template class ZqNDArray<float, 1>;
extern template class ZqNDArray<float, 2>;
extern template class ZqNDArray<float, 3>;
extern template class ZqNDArray<float, 4>;
extern template class ZqNDArray<double, 1>;
extern template class ZqNDArray<double, 2>;
extern template class ZqNDArray<double, 3>;
extern template class ZqNDArray<double, 4>;
