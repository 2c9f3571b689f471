// The Sse kernel classes: 16-byte vector code for float scale-and-add, the register tile
// transposition and the four-lane float row sum; scalar code elsewhere.
// Functions defined below the target pragma may use SSE4.2; all of them are file-local (or
// driver instantiations for the Sse classes only), so nothing that other source files share is
// compiled for that target. The members, declared in the public header, keep the default
// target and forward to the file-local code; inside the driver loops, which are compiled for
// the target, everything inlines.
#include <zqf/math/linear/ZqVectorKernelVariants.h>
#include <zqf/math/linear/ZqVectorKernels.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <vector>

#include <immintrin.h>

// Clang takes the target through an attribute on every function of the region.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("sse4.2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("sse4.2")
#endif

#include "ZqVectorKernelDrivers.h"

namespace {

inline __m128 LoadFloats(const float* p, bool aligned) { return aligned ? _mm_load_ps(p) : _mm_loadu_ps(p); }

inline void StoreFloats(float* p, __m128 v, bool aligned) {
  if (aligned) {
    _mm_store_ps(p, v);
  } else {
    _mm_storeu_ps(p, v);
  }
}

// 16 bytes: two doubles or two complex floats, moved as two 64-bit halves.
inline __m128d LoadPair(const void* p, bool aligned) {
  const double* d = static_cast<const double*>(p);
  return aligned ? _mm_load_pd(d) : _mm_loadu_pd(d);
}

inline void StorePair(void* p, __m128d v, bool aligned) {
  double* d = static_cast<double*>(p);
  if (aligned) {
    _mm_store_pd(d, v);
  } else {
    _mm_storeu_pd(d, v);
  }
}

template <typename T>
inline void SseScaleAndAddBlock(T* y, const T* x, const T& a, int increment) {
  if constexpr (std::is_same_v<T, float>) {
    if (increment == 1) {
      // Lane by lane: the product rounded, then the sum rounded, as the single update.
      const __m128 product = _mm_mul_ps(_mm_loadu_ps(x), _mm_set1_ps(a));
      _mm_storeu_ps(y, _mm_add_ps(product, _mm_loadu_ps(y)));
      return;
    }
  }
  ScaleAndAddOne(y, x, a);
  ScaleAndAddOne(y + 1, x + increment, a);
  ScaleAndAddOne(y + 2, x + 2L * increment, a);
  ScaleAndAddOne(y + 3, x + 3L * increment, a);
}

template <typename T>
inline void SseTransposeTile(const T* src, T* dst, int row, int column, int srcStride, int dstStride, int alignment) {
  const bool aligned = (alignment & 15) == 0;
  const T* in = src + static_cast<long>(row) * srcStride + column;
  T* out = dst + static_cast<long>(column) * dstStride + row;
  if constexpr (std::is_same_v<T, float>) {
    const __m128 r0 = LoadFloats(in, aligned);
    const __m128 r1 = LoadFloats(in + srcStride, aligned);
    const __m128 r2 = LoadFloats(in + 2L * srcStride, aligned);
    const __m128 r3 = LoadFloats(in + 3L * srcStride, aligned);
    const __m128 t0 = _mm_unpacklo_ps(r0, r1);  // a0 b0 a1 b1
    const __m128 t1 = _mm_unpacklo_ps(r2, r3);  // c0 d0 c1 d1
    const __m128 t2 = _mm_unpackhi_ps(r0, r1);  // a2 b2 a3 b3
    const __m128 t3 = _mm_unpackhi_ps(r2, r3);  // c2 d2 c3 d3
    StoreFloats(out, _mm_movelh_ps(t0, t1), aligned);
    StoreFloats(out + dstStride, _mm_movehl_ps(t1, t0), aligned);
    StoreFloats(out + 2L * dstStride, _mm_movelh_ps(t2, t3), aligned);
    StoreFloats(out + 3L * dstStride, _mm_movehl_ps(t3, t2), aligned);
  } else if constexpr (std::is_same_v<T, double> || std::is_same_v<T, std::complex<float>>) {
    const __m128d r0 = LoadPair(in, aligned);
    const __m128d r1 = LoadPair(in + srcStride, aligned);
    StorePair(out, _mm_unpacklo_pd(r0, r1), aligned);
    StorePair(out + dstStride, _mm_unpackhi_pd(r0, r1), aligned);
  } else {
    CopyOne(src, dst, row, column, srcStride, dstStride);
  }
}

// The target is named here again for clang (the fuzz build), which ignores GCC's target pragma
// and then refuses the SSE3 horizontal adds; there the drivers call it instead of inlining it.
template <typename T>
__attribute__((target("sse4.2"))) inline void SseRowSum(const T* src, T* dst, int row, int columns, int srcStride,
                                                        int dstStride, int alignment) {
  T* out = dst + static_cast<long>(row) * dstStride;
  if constexpr (std::is_same_v<T, float>) {
    const float* in = RowStart(src, row, srcStride);
    const bool aligned = (alignment & 15) == 0;
    const int blockColumns = (columns / 4) * 4;
    __m128 lanes = _mm_setzero_ps();
    int j = 0;
    for (; j < blockColumns; j += 4) {
      lanes = _mm_add_ps(lanes, LoadFloats(in + j, aligned));
    }
    // (l0 + l1) + (l2 + l3)
    lanes = _mm_hadd_ps(lanes, lanes);
    lanes = _mm_hadd_ps(lanes, lanes);
    *out = _mm_cvtss_f32(lanes);
    for (; j < columns; ++j) {
      *out += in[j];
    }
  } else {
    PlainRowSum(RowStart(src, row, srcStride), out, columns);
  }
}

}  // namespace

template <typename T>
void UpdateOperationScaleAndAddSse<T>::Operation(T* y, const T* x, const T& a) const {
  ScaleAndAddOne(y, x, a);
}

template <typename T>
void UpdateOperationScaleAndAddSse<T>::BlockOperation(T* y, const T* x, const T& a, int increment) const {
  SseScaleAndAddBlock(y, x, a, increment);
}

template <typename T>
void UnaryMatrixOperationTransposeSse<T>::Operation(const T* src, T* dst, int row, int column, int srcStride,
                                                    int dstStride) const {
  CopyOne(src, dst, row, column, srcStride, dstStride);
}

template <typename T>
void UnaryMatrixOperationTransposeSse<T>::BlockOperation(const T* src, T* dst, int row, int column, int srcStride,
                                                         int dstStride, int alignment) const {
  SseTransposeTile(src, dst, row, column, srcStride, dstStride, alignment);
}

template <typename T>
void MatrixRowReductionOperationSumSse<T>::RowOperation(const T* src, T* dst, int row, int columns, int srcStride,
                                                        int dstStride, int alignment) const {
  SseRowSum(src, dst, row, columns, srcStride, dstStride, alignment);
}

ZQ_FOR_EACH_KERNEL_ELEMENT(ZQ_INSTANTIATE_SCALE_AND_ADD, UpdateOperationScaleAndAddSse);
ZQ_FOR_EACH_KERNEL_ELEMENT(ZQ_INSTANTIATE_TRANSPOSE, UnaryMatrixOperationTransposeSse);
ZQ_FOR_EACH_KERNEL_ELEMENT(ZQ_INSTANTIATE_ROW_SUM, MatrixRowReductionOperationSumSse);

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
