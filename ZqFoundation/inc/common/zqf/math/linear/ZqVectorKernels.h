#pragma once

// Scale-and-add, transposition and row sums over raw element pointers, run on the kernel
// variant chosen at run time from the caller's request and the processor's features.
// Element types: float, double, std::complex<float>, std::complex<double>.
// Counts, indices and strides are in elements.

#include <zqf/memory/ZqPowerOf2.h>

#include <cstdint>
#include <optional>

// The kernel variant a caller asks for. Every caller in the system passes Auto; the other
// values exist for tests and measurements. Values without a rule below act as NoSimd.
enum class AccelerationType : int32_t {
  Auto = 0,             // best available; row sums take the platform library path
  NoSimd = 1,           // the plain kernels
  Sse = 2,              // Sse if the processor reports SSE4.2, else NoSimd
  Avx = 3,              // Avx if available, else NoSimd (never Sse)
  AvxFma = 4,           // scale-and-add only; NoSimd for the others
  Neon = 5,             // not on x86-64: NoSimd
  PlatformLibrary = 6,  // row sums on the platform library; NoSimd for the others
};

// The alignment argument of the kernels: the byte value of the alignment, or -1 when the
// caller vouches for none. Kernels use aligned 16-byte access only when (alignment & 15) == 0.
inline int ToKernelAlignment(const std::optional<ZqPowerOf2>& alignment) {
  if (!alignment) {
    return -1;
  }
  // Anything beyond 2^30 is as good as 2^30 for the kernels' purposes.
  return alignment->Value() > (std::size_t{1} << 30) ? (1 << 30) : static_cast<int>(alignment->Value());
}

// --- Dispatching entry points (what Axpy, Transpose and RowSum call) -----------------------

// For i = 0 ... n-1: y[i] <- y[i] + a * x[i * increment]. y is contiguous. Nothing happens for
// n <= 0. Runs on the calling thread; allocates nothing. Bit-identical on every variant.
template <typename T>
void ApplyBinaryVectorOperation(T* y, const T* x, T a, int n, int increment, AccelerationType acceleration);

// Transposes the rows x columns matrix at src (row r starts at src + r * srcStride) so that
// element (r, c) lands at dst[c * dstStride + r]. Runs four tasks, on four threads created for
// the call when the matrix holds 65536 elements or more and one after another on the calling
// thread otherwise, and returns when all have ended; an exception of a task is rethrown after
// all four have ended. src and dst must not overlap. alignment as ToKernelAlignment.
template <typename T>
void ApplyUnaryMatrixOperation(const T* src, T* dst, int rows, int columns, int srcStride, int dstStride, int alignment,
                               AccelerationType acceleration);

// For r = 0 ... rows-1: dst[r * dstStride] <- the sum of the row's `columns` elements (written,
// not added to). Auto and PlatformLibrary take the platform library path, the other requests a
// row-sum kernel. Runs on the calling thread.
template <typename T>
void ApplyMatrixRowReductionOperation(const T* src, T* dst, int rows, int columns, int srcStride, int dstStride,
                                      int alignment, AccelerationType acceleration);

// --- Drivers over one given kernel class (see ZqVectorKernelVariants.h) -------------------
// Instantiated for every kernel class and element type. A kernel class whose Available() is
// false throws std::runtime_error from the members that need its instruction set.

template <typename T, typename Op>
void ApplyBinaryVectorOperation(T* y, const T* x, T a, int n, int increment);

template <typename T, typename Op>
void ApplyUnaryMatrixOperation(const T* src, T* dst, int rows, int columns, int srcStride, int dstStride,
                               int alignment);

template <typename T, typename Op>
void ApplyMatrixRowReductionOperation(const T* src, T* dst, int rows, int columns, int srcStride, int dstStride,
                                      int alignment);

namespace detail {

// Which kernel a dispatching entry point runs for a request, on the current features.
enum class KernelVariant { NoSimd, Sse, Avx, AvxFma, Neon, PlatformLibrary };

template <typename T>
KernelVariant SelectScaleAndAddKernel(AccelerationType acceleration);
template <typename T>
KernelVariant SelectTransposeKernel(AccelerationType acceleration);
template <typename T>
KernelVariant SelectRowSumKernel(AccelerationType acceleration);

}  // namespace detail
