#pragma once

// The kernel classes behind ZqVectorKernels.h, one per operation and instruction set.
// Each is a stateless class template over float, double, std::complex<float> and
// std::complex<double>. Available() tells whether the variant has working code on this
// system: on x86-64 only Sse and NoSimd do; Avx, AvxFma and Neon keep their block sizes and
// throw std::runtime_error from the members that would need their instruction set.
// Members (all counts and strides in elements):
//   scale-and-add   Operation(y, x, a):                y[0] <- y[0] + a * x[0]
//                   BlockOperation(y, x, a, inc):      the same for y[k], x[k * inc], k < BlockSize()
//   transposition   Operation(src, dst, r, c, ss, ds): dst[c * ds + r] <- src[r * ss + c]
//                   BlockOperation(..., alignment):    the same over a BlockRows() x BlockColumns() tile
//   row sums        RowOperation(src, dst, r, cols, ss, ds, alignment):
//                                                      dst[r * ds] <- sum of src[r * ss + j], j < cols

#include <complex>
#include <type_traits>

namespace detail {

template <typename T>
inline constexpr bool kIsKernelElement =
    std::is_same_v<T, float> || std::is_same_v<T, double> || std::is_same_v<T, std::complex<float>> ||
    std::is_same_v<T, std::complex<double>>;

// Tile edge of the 16-byte register transposition: four floats, two doubles or two complex
// floats; complex doubles are copied one by one.
template <typename T>
constexpr int SseTileEdge() {
  return std::is_same_v<T, float> ? 4 : (std::is_same_v<T, std::complex<double>> ? 1 : 2);
}

template <typename T>
constexpr int AvxTileEdge() {
  return std::is_same_v<T, float> ? 8 : (std::is_same_v<T, std::complex<double>> ? 1 : 4);
}

}  // namespace detail

#define ZQ_SCALE_AND_ADD_KERNEL(Name, available, blockSize)                 \
  template <typename T>                                                     \
  class Name {                                                              \
    static_assert(detail::kIsKernelElement<T>);                             \
                                                                            \
   public:                                                                  \
    static constexpr bool Available() { return available; }                 \
    static constexpr int BlockSize() { return blockSize; }                  \
    void Operation(T* y, const T* x, const T& a) const;                     \
    void BlockOperation(T* y, const T* x, const T& a, int increment) const; \
  }

ZQ_SCALE_AND_ADD_KERNEL(UpdateOperationScaleAndAddAvx, false, 8);
ZQ_SCALE_AND_ADD_KERNEL(UpdateOperationScaleAndAddAvxFma, false, 8);
ZQ_SCALE_AND_ADD_KERNEL(UpdateOperationScaleAndAddSse, true, 4);
ZQ_SCALE_AND_ADD_KERNEL(UpdateOperationScaleAndAddNeon, false, 4);
ZQ_SCALE_AND_ADD_KERNEL(UpdateOperationScaleAndAddNoSimd, true, 1);
#undef ZQ_SCALE_AND_ADD_KERNEL

#define ZQ_TRANSPOSE_KERNEL(Name, available, tileEdge)                                                                 \
  template <typename T>                                                                                                \
  class Name {                                                                                                         \
    static_assert(detail::kIsKernelElement<T>);                                                                        \
                                                                                                                       \
   public:                                                                                                             \
    static constexpr bool Available() { return available; }                                                            \
    static constexpr int BlockRows() { return tileEdge; }                                                              \
    static constexpr int BlockColumns() { return tileEdge; }                                                           \
    void Operation(const T* src, T* dst, int row, int column, int srcStride, int dstStride) const;                     \
    void BlockOperation(const T* src, T* dst, int row, int column, int srcStride, int dstStride, int alignment) const; \
  }

ZQ_TRANSPOSE_KERNEL(UnaryMatrixOperationTransposeAvx, false, detail::AvxTileEdge<T>());
ZQ_TRANSPOSE_KERNEL(UnaryMatrixOperationTransposeSse, true, detail::SseTileEdge<T>());
ZQ_TRANSPOSE_KERNEL(UnaryMatrixOperationTransposeNeon, false, (std::is_same_v<T, float> ? 4 : 1));
ZQ_TRANSPOSE_KERNEL(UnaryMatrixOperationTransposeNoSimd, true, 1);
#undef ZQ_TRANSPOSE_KERNEL

#define ZQ_ROW_SUM_KERNEL(Name, available)                                                                            \
  template <typename T>                                                                                               \
  class Name {                                                                                                        \
    static_assert(detail::kIsKernelElement<T>);                                                                       \
                                                                                                                      \
   public:                                                                                                            \
    static constexpr bool Available() { return available; }                                                           \
    void RowOperation(const T* src, T* dst, int row, int columns, int srcStride, int dstStride, int alignment) const; \
  }

ZQ_ROW_SUM_KERNEL(MatrixRowReductionOperationSumAvx, false);
ZQ_ROW_SUM_KERNEL(MatrixRowReductionOperationSumSse, true);
ZQ_ROW_SUM_KERNEL(MatrixRowReductionOperationSumNoSimd, true);
#undef ZQ_ROW_SUM_KERNEL

// Every kernel class is compiled once, in the source file of its instruction set.
#define ZQ_EXTERN_KERNELS(T)                                    \
  extern template class UpdateOperationScaleAndAddAvx<T>;       \
  extern template class UpdateOperationScaleAndAddAvxFma<T>;    \
  extern template class UpdateOperationScaleAndAddSse<T>;       \
  extern template class UpdateOperationScaleAndAddNeon<T>;      \
  extern template class UpdateOperationScaleAndAddNoSimd<T>;    \
  extern template class UnaryMatrixOperationTransposeAvx<T>;    \
  extern template class UnaryMatrixOperationTransposeSse<T>;    \
  extern template class UnaryMatrixOperationTransposeNeon<T>;   \
  extern template class UnaryMatrixOperationTransposeNoSimd<T>; \
  extern template class MatrixRowReductionOperationSumAvx<T>;   \
  extern template class MatrixRowReductionOperationSumSse<T>;   \
  extern template class MatrixRowReductionOperationSumNoSimd<T>
ZQ_EXTERN_KERNELS(float);
ZQ_EXTERN_KERNELS(double);
ZQ_EXTERN_KERNELS(std::complex<float>);
ZQ_EXTERN_KERNELS(std::complex<double>);
#undef ZQ_EXTERN_KERNELS
