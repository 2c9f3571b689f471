/*
 * Chooses at run time which kernel class carries out a vector update, a transpose or a row sum.
 * Each Apply function asks its Select function for a variant, then calls the driver of the same
 * name with the kernel class as second template argument. The choice combines the requested
 * acceleration, the processor's features and the kernel's own Available(). Row sums differ: Auto
 * goes to the platform routine without a look at the processor.
 */
#include <zqf/math/linear/ZqVectorKernels.h>

#include <zqf/math/linear/ZqPlatformNumerics.h>
#include <zqf/math/linear/ZqVectorKernelVariants.h>
#include <zqf/numeric/ZqCpuFeatures.h>

#include <complex>

namespace detail {

// Tests run from the most to the least demanding instruction set, so Auto takes the first variant
// that is usable. An explicit request matches only its own branch: Sse on a processor without
// SSE4.2 gives NoSimd, and so does PlatformLibrary, which has no branch here.
template <typename T>
KernelVariant SelectScaleAndAddKernel(AccelerationType acceleration) {
  const CpuFeatures features = GetCpuFeatures();
  const bool automatic = acceleration == AccelerationType::Auto;
  // A variant's availability is asked only when the processor has its instruction set; a
  // request that cannot be met ends in NoSimd, not in the next variant down.
  if (features.avx && features.fma3 && UpdateOperationScaleAndAddAvxFma<T>::Available() &&
      (automatic || acceleration == AccelerationType::AvxFma)) {
    return KernelVariant::AvxFma;
  }
  if (features.avx && UpdateOperationScaleAndAddAvx<T>::Available() &&
      (automatic || acceleration == AccelerationType::Avx)) {
    return KernelVariant::Avx;
  }
  if (features.sse42 && UpdateOperationScaleAndAddSse<T>::Available() &&
      (automatic || acceleration == AccelerationType::Sse)) {
    return KernelVariant::Sse;
  }
  return KernelVariant::NoSimd;
}

// Follows the same order as the scale-and-add choice but has no fused multiply-add branch, so an
// explicit AvxFma request ends in NoSimd even where AVX is present.
template <typename T>
KernelVariant SelectTransposeKernel(AccelerationType acceleration) {
  const CpuFeatures features = GetCpuFeatures();
  const bool automatic = acceleration == AccelerationType::Auto;
  if (features.avx && UnaryMatrixOperationTransposeAvx<T>::Available() &&
      (automatic || acceleration == AccelerationType::Avx)) {
    return KernelVariant::Avx;
  }
  if (features.sse42 && UnaryMatrixOperationTransposeSse<T>::Available() &&
      (automatic || acceleration == AccelerationType::Sse)) {
    return KernelVariant::Sse;
  }
  return KernelVariant::NoSimd;
}

// Auto is settled by the first test, so the vector kernels below are reached only by an explicit
// Avx or Sse request.
template <typename T>
KernelVariant SelectRowSumKernel(AccelerationType acceleration) {
  if (acceleration == AccelerationType::Auto || acceleration == AccelerationType::PlatformLibrary) {
    return KernelVariant::PlatformLibrary;
  }
  const CpuFeatures features = GetCpuFeatures();
  if (features.avx && MatrixRowReductionOperationSumAvx<T>::Available() && acceleration == AccelerationType::Avx) {
    return KernelVariant::Avx;
  }
  if (features.sse42 && MatrixRowReductionOperationSumSse<T>::Available() && acceleration == AccelerationType::Sse) {
    return KernelVariant::Sse;
  }
  return KernelVariant::NoSimd;
}

}  // namespace detail

namespace {

// Sums each row into dst[r * dstStride]. The row index is widened before multiplying because the
// product can exceed int: row 50000 with stride 50000 is element 2500000000.
void PlatformRowSum(const float* src, float* dst, int rows, int columns, int srcStride, int dstStride) {
  for (int r = 0; r < rows; ++r) {
    // A negative column count would become a huge unsigned value, so it is passed as 0 and the row
    // sum is 0.
    StridedSum(src + static_cast<long>(r) * srcStride, 1, dst + static_cast<long>(r) * dstStride,
               columns > 0 ? static_cast<unsigned long>(columns) : 0);
  }
}

void PlatformRowSum(const double* src, double* dst, int rows, int columns, int srcStride, int dstStride) {
  for (int r = 0; r < rows; ++r) {
    StridedSum(src + static_cast<long>(r) * srcStride, 1, dst + static_cast<long>(r) * dstStride,
               columns > 0 ? static_cast<unsigned long>(columns) : 0);
  }
}

// Complex rows: real and imaginary parts summed separately, columns in order.
template <typename R>
void PlatformRowSum(const std::complex<R>* src, std::complex<R>* dst, int rows, int columns, int srcStride,
                    int dstStride) {
  for (int r = 0; r < rows; ++r) {
    // std::complex<R> is laid out as two adjacent R values, so column j has its real part at 2 * j
    // and its imaginary part at 2 * j + 1.
    const R* parts = reinterpret_cast<const R*>(src + static_cast<long>(r) * srcStride);
    R re = 0;
    R im = 0;
    for (int j = 0; j < columns; ++j) {
      re += parts[2 * j];
      im += parts[2 * j + 1];
    }
    dst[static_cast<long>(r) * dstStride] = std::complex<R>(re, im);
  }
}

}  // namespace

// The calls below name two template arguments and pass no acceleration, so they reach the driver
// and not this function again. The driver steps y by one and x by increment: with increment 3,
// y[2] is updated from x[6].
template <typename T>
void ApplyBinaryVectorOperation(T* y, const T* x, T a, int n, int increment, AccelerationType acceleration) {
  switch (detail::SelectScaleAndAddKernel<T>(acceleration)) {
    case detail::KernelVariant::AvxFma:
      return ApplyBinaryVectorOperation<T, UpdateOperationScaleAndAddAvxFma<T>>(y, x, a, n, increment);
    case detail::KernelVariant::Avx:
      return ApplyBinaryVectorOperation<T, UpdateOperationScaleAndAddAvx<T>>(y, x, a, n, increment);
    case detail::KernelVariant::Sse:
      return ApplyBinaryVectorOperation<T, UpdateOperationScaleAndAddSse<T>>(y, x, a, n, increment);
    default:
      return ApplyBinaryVectorOperation<T, UpdateOperationScaleAndAddNoSimd<T>>(y, x, a, n, increment);
  }
}

// From 65536 elements on, such as 256 by 256, the driver splits the work over four threads that
// read src while others write dst, so the two must not overlap.
template <typename T>
void ApplyUnaryMatrixOperation(const T* src, T* dst, int rows, int columns, int srcStride, int dstStride, int alignment,
                               AccelerationType acceleration) {
  switch (detail::SelectTransposeKernel<T>(acceleration)) {
    case detail::KernelVariant::Avx:
      return ApplyUnaryMatrixOperation<T, UnaryMatrixOperationTransposeAvx<T>>(src, dst, rows, columns, srcStride,
                                                                               dstStride, alignment);
    case detail::KernelVariant::Sse:
      return ApplyUnaryMatrixOperation<T, UnaryMatrixOperationTransposeSse<T>>(src, dst, rows, columns, srcStride,
                                                                               dstStride, alignment);
    default:
      return ApplyUnaryMatrixOperation<T, UnaryMatrixOperationTransposeNoSimd<T>>(src, dst, rows, columns, srcStride,
                                                                                  dstStride, alignment);
  }
}

// Results can differ in the last bits between variants. For six real columns the platform sum adds
// elements 4 and 5 to its first partial sum, while FourLaneSum adds them after combining its
// lanes.
template <typename T>
void ApplyMatrixRowReductionOperation(const T* src, T* dst, int rows, int columns, int srcStride, int dstStride,
                                      int alignment, AccelerationType acceleration) {
  switch (detail::SelectRowSumKernel<T>(acceleration)) {
    case detail::KernelVariant::PlatformLibrary:
      // This path takes no alignment. Overload resolution picks the plain float and double
      // functions for real elements and the template for complex ones.
      return PlatformRowSum(src, dst, rows, columns, srcStride, dstStride);
    case detail::KernelVariant::Avx:
      return ApplyMatrixRowReductionOperation<T, MatrixRowReductionOperationSumAvx<T>>(src, dst, rows, columns,
                                                                                       srcStride, dstStride, alignment);
    case detail::KernelVariant::Sse:
      return ApplyMatrixRowReductionOperation<T, MatrixRowReductionOperationSumSse<T>>(src, dst, rows, columns,
                                                                                       srcStride, dstStride, alignment);
    default:
      return ApplyMatrixRowReductionOperation<T, MatrixRowReductionOperationSumNoSimd<T>>(
          src, dst, rows, columns, srcStride, dstStride, alignment);
  }
}

// The templates are defined in this source file, so callers elsewhere can link only against the
// element types instantiated below. A new element type also needs its kernel classes instantiated
// with their drivers.
#define ZQ_INSTANTIATE_DISPATCH(T)                                                                     \
  template detail::KernelVariant detail::SelectScaleAndAddKernel<T>(AccelerationType);                 \
  template detail::KernelVariant detail::SelectTransposeKernel<T>(AccelerationType);                   \
  template detail::KernelVariant detail::SelectRowSumKernel<T>(AccelerationType);                      \
  template void ApplyBinaryVectorOperation<T>(T*, const T*, T, int, int, AccelerationType);            \
  template void ApplyUnaryMatrixOperation<T>(const T*, T*, int, int, int, int, int, AccelerationType); \
  template void ApplyMatrixRowReductionOperation<T>(const T*, T*, int, int, int, int, int, AccelerationType)
ZQ_INSTANTIATE_DISPATCH(float);
ZQ_INSTANTIATE_DISPATCH(double);
ZQ_INSTANTIATE_DISPATCH(std::complex<float>);
ZQ_INSTANTIATE_DISPATCH(std::complex<double>);
