/*
 * Implements a dense array of fixed rank N over one block of bytes, described by a shape and by
 * strides counted in bytes. Except for copying and moving, the constructors pass through Init,
 * which lays elements out with the last axis densest. Transpose reverses only this bookkeeping and
 * flips mContiguous; AsContiguous is what turns such an array back into densely ordered storage.
 * Sums, extremes and in-place scaling ignore the strides and run straight over storage, so a
 * transposed array gives the same results as before. Sums and extremes work in eight lanes, whose
 * combination order is part of the result's rounding.
 */
#include <zqf/math/linear/ZqNDArray.h>

#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace {

// Picks the text that opens the exception message for a value list of the wrong length. Ranks 1 to
// 4 have a branch each, so instantiating another rank at the end of the file needs a branch here
// too.
template <typename T, std::size_t N>
constexpr const char* InitializerListSignature() {
  if constexpr (std::is_same_v<T, float>) {
    if constexpr (N == 1)
      return "ZqNDArray<float, 1>::ZqNDArray(std::array<size_t, N>, std::initializer_list<T>) "
             "[T = float, N = 1]";
    if constexpr (N == 2)
      return "ZqNDArray<float, 2>::ZqNDArray(std::array<size_t, N>, std::initializer_list<T>) "
             "[T = float, N = 2]";
    if constexpr (N == 3)
      return "ZqNDArray<float, 3>::ZqNDArray(std::array<size_t, N>, std::initializer_list<T>) "
             "[T = float, N = 3]";
    if constexpr (N == 4)
      return "ZqNDArray<float, 4>::ZqNDArray(std::array<size_t, N>, std::initializer_list<T>) "
             "[T = float, N = 4]";
  } else {
    if constexpr (N == 1)
      return "ZqNDArray<double, 1>::ZqNDArray(std::array<size_t, N>, std::initializer_list<T>) "
             "[T = double, N = 1]";
    if constexpr (N == 2)
      return "ZqNDArray<double, 2>::ZqNDArray(std::array<size_t, N>, std::initializer_list<T>) "
             "[T = double, N = 2]";
    if constexpr (N == 3)
      return "ZqNDArray<double, 3>::ZqNDArray(std::array<size_t, N>, std::initializer_list<T>) "
             "[T = double, N = 3]";
    if constexpr (N == 4)
      return "ZqNDArray<double, 4>::ZqNDArray(std::array<size_t, N>, std::initializer_list<T>) "
             "[T = double, N = 4]";
  }
}

// Eight independent running values let the compiler keep them in vector lanes.
constexpr std::size_t kLanes = 8;

// Adds up step(x) over n values. With n = 19 the lanes take indices 0 to 15, two values each, and
// 16, 17 and 18 are added to the combined sum one by one; n = 0 gives 0.
template <typename T, typename Step>
T FoldInLanes(const T* p, std::size_t n, Step step) {
  T lanes[kLanes] = {};
  std::size_t i = 0;
  for (; i + kLanes <= n; i += kLanes) {
    for (std::size_t k = 0; k < kLanes; ++k) lanes[k] += step(p[i + k]);
  }
  // Floating-point addition is not associative: regrouping these terms can change the last bits of
  // Sum, Mean, Var and Std.
  T sum = ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) + ((lanes[4] + lanes[5]) + (lanes[6] + lanes[7]));
  for (; i < n; ++i) sum += step(p[i]);
  return sum;
}

template <typename T>
T SumOf(const T* p, std::size_t n) {
  return FoldInLanes(p, n, [](T x) { return x; });
}

// The smallest (Less = true) or largest element, the first of equal ones; NaN when any
// element is NaN or there is none.
template <bool Less, typename T>
T Extreme(const T* p, std::size_t n) {
  if (n == 0) return std::numeric_limits<T>::quiet_NaN();
  T lanes[kLanes];
  // Seeding every lane with the first element gives short input valid lanes and lets the scan
  // begin at index 1.
  for (T& lane : lanes) lane = p[0];
  bool sawNaN = false;
  std::size_t i = 1;
  for (; i + kLanes <= n; i += kLanes) {
    for (std::size_t k = 0; k < kLanes; ++k) {
      const T x = p[i + k];
      // A comparison with NaN is false, so the selection passes over a NaN; x != x, true only for
      // NaN, records it instead.
      lanes[k] = (Less ? x < lanes[k] : x > lanes[k]) ? x : lanes[k];
      sawNaN |= x != x;
    }
  }
  T best = lanes[0];
  for (std::size_t k = 1; k < kLanes; ++k) best = (Less ? lanes[k] < best : lanes[k] > best) ? lanes[k] : best;
  for (; i < n; ++i) {
    const T x = p[i];
    best = (Less ? x < best : x > best) ? x : best;
    sawNaN |= x != x;
  }
  // Both loops start after p[0], so a NaN there is not in sawNaN and needs its own test.
  if (sawNaN || p[0] != p[0]) return std::numeric_limits<T>::quiet_NaN();
  // Equal values differ in their bits only as +0 and -0: the first zero met decides.
  if (best == 0) {
    // Lanes lose the original order. With n = 17, +0 at index 8 sits in lane 7 and -0 at index 9
    // in lane 0, so the fold would yield -0 although +0 came first.
    for (std::size_t j = 0; j < n; ++j) {
      if (p[j] == 0) return p[j];
    }
  }
  return best;
}

}  // namespace

// All extents are zero, so Size() is 0 and no block is allocated.
template <typename T, std::size_t N>
ZqNDArray<T, N>::ZqNDArray() {
  Init(Index{}, nullptr);
}

template <typename T, std::size_t N>
ZqNDArray<T, N>::ZqNDArray(Index shape) {
  Init(shape, nullptr);
}

// Adopts the block if its size fits the shape. When Init throws, the caller's pointer still owns
// the block; a null block makes Init allocate one.
template <typename T, std::size_t N>
ZqNDArray<T, N>::ZqNDArray(Index shape, std::unique_ptr<ZqDataBlock>&& block) {
  Init(shape, std::move(block));
}

// Copies Size() densely stored elements, last axis fastest. With a zero extent the pointer is
// never read.
template <typename T, std::size_t N>
ZqNDArray<T, N>::ZqNDArray(Index shape, const T* data) {
  Init(shape, nullptr);
  if (Size() > 0) std::memcpy(Data(), data, Size() * sizeof(T));
}

template <typename T, std::size_t N>
ZqNDArray<T, N>::ZqNDArray(Index shape, std::initializer_list<T> values) {
  Init(shape, nullptr);
  // The list must fill the array exactly: shape {2, 3} takes six values, neither fewer nor more.
  if (values.size() != Size()) {
    throw std::invalid_argument(std::string(InitializerListSignature<T, N>()) + ": shape does not match input data");
  }
  if (Size() > 0) std::memcpy(Data(), values.begin(), Size() * sizeof(T));
}

// Duplicates the raw bytes together with the strides, so the copy of a transposed array is still
// transposed and not contiguous; AsContiguous is the way to reorder.
template <typename T, std::size_t N>
ZqNDArray<T, N>::ZqNDArray(const ZqNDArray& other)
    : mShape(other.mShape), mStrides(other.mStrides), mContiguous(other.mContiguous) {
  if (other.mDataBlock) {
    const ZqDataBlock& source = *other.mDataBlock;
    auto copy = std::make_unique<ZqHeapDataBlock>(source.Size(), std::nullopt);
    if (source.Size() > 0) std::memcpy(copy->Data(), source.Data(), source.Size());
    mDataBlock = std::move(copy);
  }
}

// Takes the block without touching elements. The source is left with zero extents to match its now
// empty block pointer, so its Size() is 0 and loops over it do nothing.
template <typename T, std::size_t N>
ZqNDArray<T, N>::ZqNDArray(ZqNDArray&& other) noexcept
    : mShape(other.mShape),
      mStrides(other.mStrides),
      mDataBlock(std::move(other.mDataBlock)),
      mContiguous(other.mContiguous) {
  other.mShape = Index{};
  other.mStrides = Index{};
}

template <typename T, std::size_t N>
ZqNDArray<T, N>& ZqNDArray<T, N>::operator=(ZqNDArray&& other) noexcept {
  // Without this test a self-move would zero the shape of an array that should keep its contents.
  if (this != &other) {
    mShape = other.mShape;
    mStrides = other.mStrides;
    mDataBlock = std::move(other.mDataBlock);
    mContiguous = other.mContiguous;
    other.mShape = Index{};
    other.mStrides = Index{};
  }
  return *this;
}

template <typename T, std::size_t N>
ZqNDArray<T, N>::~ZqNDArray() = default;

// Computes strides from the last axis backwards: float with shape {2, 3, 4} gets {48, 16, 4}
// bytes. An empty shape without a given block leaves mDataBlock null, which is why other methods
// test Size() or the pointer before touching storage.
template <typename T, std::size_t N>
void ZqNDArray<T, N>::Init(Index shape, std::unique_ptr<ZqDataBlock>&& block) {
  mShape = shape;
  std::size_t stride = sizeof(T);
  for (std::size_t k = N; k-- > 0;) {
    mStrides[k] = stride;
    stride *= mShape[k];
  }
  const std::size_t count = Size();
  std::unique_ptr<ZqDataBlock> held;
  if (block) {
    // The division rounds down, so a 26-byte block counts as six floats and fits shape {2, 3}.
    if (count != block->Size() / sizeof(T)) {
      throw std::runtime_error("ZqNDArray: shape does not match size of data block");
    }
    // Ownership moves only after the size check, so a rejected block stays with the caller.
    held = std::move(block);
  } else if (count > 0) {
    held = std::make_unique<ZqHeapDataBlock>(count * sizeof(T), std::nullopt);
  }
  mDataBlock = std::move(held);
  mContiguous = true;
}

template <typename T, std::size_t N>
ZqNDArray<T, N> ZqNDArray<T, N>::Copy() const {
  return ZqNDArray(*this);
}

// Writes into the block this array already owns; const covers the members, not the bytes behind
// the pointer. Unequal shapes end the process rather than throw, so a caller cannot recover from
// them.
template <typename T, std::size_t N>
void ZqNDArray<T, N>::CopyFromEqualShape(const ZqNDArray& other) const {
  for (std::size_t k = 0; k < N; ++k) {
    if (mShape[k] != other.mShape[k]) {
      ZqPrintError("%s:%d: Terminating due to error: Attempted to copy incompatible ZqNDArray", __FILE__, __LINE__);
      std::terminate();
    }
  }
  if (Size() > 0) std::memcpy(mDataBlock->Data(), other.Data(), Size() * sizeof(T));
}

// Contiguous input gives up its block without an element copy. Otherwise the cast selects the
// const overload, which builds a new array and leaves the argument as it was.
template <typename T, std::size_t N>
ZqNDArray<T, N> ZqNDArray<T, N>::AsContiguous(ZqNDArray&& array) {
  if (array.mContiguous) return ZqNDArray(std::move(array));
  return AsContiguous(static_cast<const ZqNDArray&>(array));
}

// Returns a densely stored copy. A 2 by 3 float array after Transpose has shape {3, 2} and strides
// {4, 12}: runs of two elements, 12 bytes apart, start at bytes 0, 4 and 8, so stored elements 0,
// 3, 1, 4, 2, 5 are written in that order.
template <typename T, std::size_t N>
ZqNDArray<T, N> ZqNDArray<T, N>::AsContiguous(const ZqNDArray& array) {
  if (array.mContiguous) return ZqNDArray(array);
  ZqNDArray result(array.mShape);
  T* out = result.Data();
  const std::size_t count = result.Size();
  // Must come before the block is dereferenced, as an empty array may have none.
  if (count == 0) return result;
  // The result in storage order, one run along the last axis at a time; the index of the
  // other axes counts up like an odometer, the last of them fastest.
  const char* source = static_cast<const char*>(std::as_const(*array.mDataBlock).Data());
  const std::size_t runLength = array.mShape[N - 1];
  const std::size_t runStride = array.mStrides[N - 1];
  Index index{};
  for (std::size_t p = 0; p < count; p += runLength) {
    const char* run = source + array.Offset(index);
    for (std::size_t k = 0; k < runLength; ++k) {
      out[p + k] = *reinterpret_cast<const T*>(run + k * runStride);
    }
    for (std::size_t axis = N - 1; axis-- > 0;) {
      // An axis that has not reached its extent ends the carry; one that has wraps to 0 and passes
      // the carry to the axis before it.
      if (++index[axis] < array.mShape[axis]) break;
      index[axis] = 0;
    }
  }
  return result;
}

// Moves no elements: shape {2, 3} with strides {12, 4} becomes {3, 2} with {4, 12}. All axes are
// reversed, so a second call restores the first state, which is why the flag can simply be
// toggled. Rank 1 is left alone.
template <typename T, std::size_t N>
ZqNDArray<T, N>& ZqNDArray<T, N>::Transpose() {
  if constexpr (N > 1) {
    std::reverse(mStrides.begin(), mStrides.end());
    std::reverse(mShape.begin(), mShape.end());
    mContiguous = !mContiguous;
  }
  return *this;
}

template <typename T, std::size_t N>
T& ZqNDArray<T, N>::At(const Index& index) {
  return const_cast<T&>(std::as_const(*this).At(index));
}

// Checks each axis rather than the final offset: {0, 3} in shape {2, 3} throws, though its offset
// would land on element {1, 0}.
template <typename T, std::size_t N>
const T& ZqNDArray<T, N>::At(const Index& index) const {
  for (std::size_t k = 0; k < N; ++k) {
    if (index[k] >= mShape[k]) throw std::out_of_range("ZqNDArray: Index out of range");
  }
  return (*this)[index];
}

template <typename T, std::size_t N>
std::size_t ZqNDArray<T, N>::Size() const {
  std::size_t count = 1;
  for (std::size_t extent : mShape) count *= extent;
  return count;
}

template <typename T, std::size_t N>
T ZqNDArray<T, N>::Sum(const ZqNDArray& a) {
  return SumOf(a.Data(), a.Size());
}

// An empty array gives 0 / 0, hence NaN, and Var and Std inherit it.
template <typename T, std::size_t N>
T ZqNDArray<T, N>::Mean(const ZqNDArray& a) {
  return Sum(a) / static_cast<T>(a.Size());
}

// Population variance in two passes, dividing by n and not n - 1: {1, 2, 3, 4} has mean 2.5 and
// squares summing to 5, which gives 1.25.
template <typename T, std::size_t N>
T ZqNDArray<T, N>::Var(const ZqNDArray& a) {
  const T mean = Mean(a);
  const T squares = FoldInLanes(a.Data(), a.Size(), [mean](T x) { return (x - mean) * (x - mean); });
  return squares / static_cast<T>(a.Size());
}

template <typename T, std::size_t N>
T ZqNDArray<T, N>::Std(const ZqNDArray& a) {
  return std::sqrt(Var(a));
}

template <typename T, std::size_t N>
T ZqNDArray<T, N>::Min(const ZqNDArray& a) {
  return Extreme<true>(a.Data(), a.Size());
}

template <typename T, std::size_t N>
T ZqNDArray<T, N>::Max(const ZqNDArray& a) {
  return Extreme<false>(a.Data(), a.Size());
}

// Starts from 0, so an empty array yields 0, unlike Min and Max, which yield NaN. A NaN element
// still makes the result NaN.
template <typename T, std::size_t N>
T ZqNDArray<T, N>::MaxAbs(const ZqNDArray& a) {
  const T* p = a.Data();
  const std::size_t n = a.Size();
  T lanes[kLanes] = {};
  bool sawNaN = false;
  std::size_t i = 0;
  for (; i + kLanes <= n; i += kLanes) {
    for (std::size_t k = 0; k < kLanes; ++k) {
      const T x = std::fabs(p[i + k]);
      lanes[k] = x > lanes[k] ? x : lanes[k];
      sawNaN |= x != x;
    }
  }
  T m = 0;
  for (T lane : lanes) m = lane > m ? lane : m;
  for (; i < n; ++i) {
    const T x = std::fabs(p[i]);
    m = x > m ? x : m;
    sawNaN |= x != x;
  }
  return sawNaN ? std::numeric_limits<T>::quiet_NaN() : m;
}

template <typename T, std::size_t N>
ZqNDArray<T, N> ZqNDArray<T, N>::Zeros(Index shape) {
  ZqNDArray result(shape);
  if (result.mDataBlock) std::memset(result.mDataBlock->Data(), 0, result.mDataBlock->Size());
  return result;
}

template <typename T, std::size_t N>
ZqNDArray<T, N> ZqNDArray<T, N>::Ones(Index shape) {
  ZqNDArray result(shape);
  T* p = result.Data();
  for (std::size_t i = 0, n = result.Size(); i < n; ++i) p[i] = 1;
  return result;
}

// Fills in storage order: shape {2, 2}, start 1 and step 0.5 give 1, 1.5, 2, 2.5. Each value is
// computed from its index, so rounding errors do not build up as they would with repeated
// addition.
template <typename T, std::size_t N>
ZqNDArray<T, N> ZqNDArray<T, N>::Range(Index shape, T start, T step) {
  ZqNDArray result(shape);
  T* p = result.Data();
  for (std::size_t k = 0, n = result.Size(); k < n; ++k) p[k] = start + static_cast<T>(k) * step;
  return result;
}

template <typename T, std::size_t N>
ZqNDArray<T, N>& ZqNDArray<T, N>::operator*=(T s) {
  T* p = Data();
  for (std::size_t i = 0, n = Size(); i < n; ++i) p[i] *= s;
  return *this;
}

// Multiplies by the reciprocal, which rounds twice: in double, 49 divided by 49 this way gives
// slightly less than 1.
template <typename T, std::size_t N>
ZqNDArray<T, N>& ZqNDArray<T, N>::operator/=(T s) {
  return *this *= T(1) / s;
}

// The member definitions are in this source file, so other files can link only against the element
// types and ranks listed here.
template class ZqNDArray<float, 1>;
template class ZqNDArray<float, 2>;
template class ZqNDArray<float, 3>;
template class ZqNDArray<float, 4>;
template class ZqNDArray<double, 1>;
template class ZqNDArray<double, 2>;
template class ZqNDArray<double, 3>;
template class ZqNDArray<double, 4>;
