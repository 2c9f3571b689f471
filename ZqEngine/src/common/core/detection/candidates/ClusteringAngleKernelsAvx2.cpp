// The AVX2 pairwise angles: the portable kernel's multiplications and additions in its order (no
// fused multiply-add), four directions at a time. Everything below the target pragma may use
// AVX2.
#include "ClusteringAngleKernels.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <iterator>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace detection_internal {

void AnglesAvx2(const AngleRun& run) {
  const __m256d ax = _mm256_set1_pd(run.ax);
  const __m256d ay = _mm256_set1_pd(run.ay);
  const __m256d az = _mm256_set1_pd(run.az);
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d signBit = _mm256_set1_pd(-0.0);
  const __m256d zero = _mm256_setzero_pd();
  const __m256d pi = _mm256_set1_pd(3.141592653589793);
  size_t j = 0;
  for (; j + 4 <= run.count; j += 4) {
    const __m256d c = _mm256_add_pd(
        _mm256_add_pd(_mm256_mul_pd(ax, _mm256_loadu_pd(run.x + j)), _mm256_mul_pd(ay, _mm256_loadu_pd(run.y + j))),
        _mm256_mul_pd(az, _mm256_loadu_pd(run.z + j)));
    // std::min(|c|, 1.0): 1 where 1 < |c|, else |c| (NaN stays NaN).
    const __m256d x = _mm256_min_pd(one, _mm256_andnot_pd(signBit, c));
    __m256d p = _mm256_set1_pd(kArcCosineCoefficients[0]);
    for (size_t k = 1; k < std::size(kArcCosineCoefficients); ++k) {
      p = _mm256_add_pd(_mm256_mul_pd(p, x), _mm256_set1_pd(kArcCosineCoefficients[k]));
    }
    const __m256d a = _mm256_mul_pd(_mm256_sqrt_pd(_mm256_sub_pd(one, x)), p);
    // pi - a below zero, a at or above it, the product itself where it is NaN.
    __m256d angle = _mm256_blendv_pd(a, _mm256_sub_pd(pi, a), _mm256_cmp_pd(c, zero, _CMP_LT_OQ));
    angle = _mm256_blendv_pd(angle, c, _mm256_cmp_pd(c, c, _CMP_UNORD_Q));
    _mm256_storeu_pd(run.out + j, _mm256_cvtps_pd(_mm256_cvtpd_ps(angle)));
  }
  for (; j < run.count; ++j) {
    const double c = run.ax * run.x[j] + run.ay * run.y[j] + run.az * run.z[j];
    run.out[j] = static_cast<float>(ClusteringArcCosine(c));
  }
}

}  // namespace detection_internal

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif
