// The AVX2 CLEAN-SC update: a stretch of points held in registers while every block is added,
// with the portable kernel's multiplications and additions in its order (no fused
// multiply-add). Everything below the target pragma may use AVX2.
#include "ZqCleanScKernels.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace ZqCleanSc {

namespace {

// Each lane's peak so far: its highest value above the limit and zero, first of equals (its
// points come in order), and that point's index.
struct LanePeaks {
  __m256 value;
  __m256i index;
};

// Lanes x vectors points per pass: enough independent sums to hide the latency of the additions.
template <int Vectors>
inline void UpdatePoints(const ComponentUpdate& u, size_t i, LanePeaks& peaks) {
  __m256 re[Vectors], im[Vectors];
  for (int j = 0; j < Vectors; ++j) {
    re[j] = _mm256_setzero_ps();
    im[j] = _mm256_setzero_ps();
  }
  for (size_t v = 0; v < u.blocks; ++v) {
    const float* a = u.spectraReal + v * u.stride + i;
    const float* b = u.spectraImaginary + v * u.stride + i;
    const __m256 c = _mm256_set1_ps(u.coefficientsReal[v]);
    const __m256 d = _mm256_set1_ps(u.coefficientsImaginary[v]);
    for (int j = 0; j < Vectors; ++j) {
      const __m256 av = _mm256_loadu_ps(a + 8 * j);
      const __m256 bv = _mm256_loadu_ps(b + 8 * j);
      re[j] = _mm256_add_ps(re[j], _mm256_sub_ps(_mm256_mul_ps(av, c), _mm256_mul_ps(bv, d)));
      im[j] = _mm256_add_ps(im[j], _mm256_add_ps(_mm256_mul_ps(av, d), _mm256_mul_ps(bv, c)));
    }
  }
  const __m256 factor = _mm256_set1_ps(u.factor);
  const __m256 limit = _mm256_set1_ps(u.limit);
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  for (int j = 0; j < Vectors; ++j) {
    float* values = u.values + i + 8 * j;
    const __m256 power = _mm256_add_ps(_mm256_mul_ps(re[j], re[j]), _mm256_mul_ps(im[j], im[j]));
    const __m256 lowered = _mm256_sub_ps(_mm256_loadu_ps(values), _mm256_mul_ps(factor, power));
    _mm256_storeu_ps(values, lowered);
    const __m256 higher =
        _mm256_and_ps(_mm256_cmp_ps(lowered, limit, _CMP_GT_OQ), _mm256_cmp_ps(lowered, peaks.value, _CMP_GT_OQ));
    const __m256i index = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(i) + 8 * j), lanes);
    peaks.value = _mm256_blendv_ps(peaks.value, lowered, higher);
    peaks.index =
        _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(peaks.index), _mm256_castsi256_ps(index), higher));
  }
}

}  // namespace

Peak UpdateAvx2(const ComponentUpdate& update, size_t first, size_t last) {
  LanePeaks peaks{_mm256_setzero_ps(), _mm256_set1_epi32(-1)};
  size_t i = first;
  for (; i + 32 <= last; i += 32) {
    UpdatePoints<4>(update, i, peaks);
  }
  for (; i + 8 <= last; i += 8) {
    UpdatePoints<1>(update, i, peaks);
  }
  // The highest of the lanes' peaks, the first point of equals; then the rest of the points.
  alignas(32) float values[8];
  alignas(32) int indices[8];
  _mm256_store_ps(values, peaks.value);
  _mm256_store_si256(reinterpret_cast<__m256i*>(indices), peaks.index);
  return FinishLanes(update, values, indices, 8, i, last);
}

}  // namespace ZqCleanSc

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif
