// The AVX-512 CLEAN-SC update: the AVX2 kernel on sixteen points per vector, with the portable
// kernel's multiplications and additions in its order (no fused multiply-add). Everything below
// the target pragma may use AVX-512F.
#include "ZqCleanScKernels.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx2")
#endif

namespace ZqCleanSc {

namespace {

// Each lane's peak so far: its highest value above the limit and zero, first of equals (its
// points come in order), and that point's index.
struct LanePeaks {
  __m512 value;
  __m512i index;
};

template <int Vectors>
inline void UpdatePoints(const ComponentUpdate& u, size_t i, LanePeaks& peaks) {
  __m512 re[Vectors], im[Vectors];
  for (int j = 0; j < Vectors; ++j) {
    re[j] = _mm512_setzero_ps();
    im[j] = _mm512_setzero_ps();
  }
  for (size_t v = 0; v < u.blocks; ++v) {
    const float* a = u.spectraReal + v * u.stride + i;
    const float* b = u.spectraImaginary + v * u.stride + i;
    const __m512 c = _mm512_set1_ps(u.coefficientsReal[v]);
    const __m512 d = _mm512_set1_ps(u.coefficientsImaginary[v]);
    for (int j = 0; j < Vectors; ++j) {
      const __m512 av = _mm512_loadu_ps(a + 16 * j);
      const __m512 bv = _mm512_loadu_ps(b + 16 * j);
      re[j] = _mm512_add_ps(re[j], _mm512_sub_ps(_mm512_mul_ps(av, c), _mm512_mul_ps(bv, d)));
      im[j] = _mm512_add_ps(im[j], _mm512_add_ps(_mm512_mul_ps(av, d), _mm512_mul_ps(bv, c)));
    }
  }
  const __m512 factor = _mm512_set1_ps(u.factor);
  const __m512 limit = _mm512_set1_ps(u.limit);
  const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  for (int j = 0; j < Vectors; ++j) {
    float* values = u.values + i + 16 * j;
    const __m512 power = _mm512_add_ps(_mm512_mul_ps(re[j], re[j]), _mm512_mul_ps(im[j], im[j]));
    const __m512 lowered = _mm512_sub_ps(_mm512_loadu_ps(values), _mm512_mul_ps(factor, power));
    _mm512_storeu_ps(values, lowered);
    const __mmask16 higher =
        _mm512_cmp_ps_mask(lowered, limit, _CMP_GT_OQ) & _mm512_cmp_ps_mask(lowered, peaks.value, _CMP_GT_OQ);
    const __m512i index = _mm512_add_epi32(_mm512_set1_epi32(static_cast<int>(i) + 16 * j), lanes);
    peaks.value = _mm512_mask_blend_ps(higher, peaks.value, lowered);
    peaks.index = _mm512_mask_blend_epi32(higher, peaks.index, index);
  }
}

}  // namespace

Peak UpdateAvx512(const ComponentUpdate& update, size_t first, size_t last) {
  LanePeaks peaks{_mm512_setzero_ps(), _mm512_set1_epi32(-1)};
  size_t i = first;
  for (; i + 64 <= last; i += 64) {
    UpdatePoints<4>(update, i, peaks);
  }
  for (; i + 16 <= last; i += 16) {
    UpdatePoints<1>(update, i, peaks);
  }
  // The highest of the lanes' peaks, the first point of equals; then the rest of the points.
  alignas(64) float values[16];
  alignas(64) int indices[16];
  _mm512_store_ps(values, peaks.value);
  _mm512_store_si512(indices, peaks.index);
  return FinishLanes(update, values, indices, 16, i, last);
}

}  // namespace ZqCleanSc

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif
