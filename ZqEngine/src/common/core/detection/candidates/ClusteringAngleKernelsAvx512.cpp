// The AVX-512 pairwise angles: the portable kernel's multiplications and additions in its order
// (no fused multiply-add), eight directions at a time, the last partial vector under a mask.
// Everything below the target pragma may use AVX-512F.
#include "ClusteringAngleKernels.h"

#if defined(__x86_64__) || defined(__i386__)

// GCC 12's AVX-512 conversions start from an undefined register, which its inliner then reports
// as maybe uninitialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <immintrin.h>

#include <iterator>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f")
#endif

namespace detection_internal {

void AnglesAvx512(const AngleRun& run) {
  const __m512d ax = _mm512_set1_pd(run.ax);
  const __m512d ay = _mm512_set1_pd(run.ay);
  const __m512d az = _mm512_set1_pd(run.az);
  const __m512d one = _mm512_set1_pd(1.0);
  const __m512d zero = _mm512_setzero_pd();
  const __m512d pi = _mm512_set1_pd(3.141592653589793);
  for (size_t j = 0; j < run.count; j += 8) {
    // The lanes beyond the run read zeros and are not stored.
    const size_t left = run.count - j;
    const auto lanes = static_cast<__mmask8>(left >= 8 ? 0xff : (1u << left) - 1u);
    const __m512d c = _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(ax, _mm512_maskz_loadu_pd(lanes, run.x + j)),
                                                  _mm512_mul_pd(ay, _mm512_maskz_loadu_pd(lanes, run.y + j))),
                                    _mm512_mul_pd(az, _mm512_maskz_loadu_pd(lanes, run.z + j)));
    // std::min(|c|, 1.0): 1 where 1 < |c|, else |c| (NaN stays NaN).
    const __m512d x = _mm512_min_pd(one, _mm512_abs_pd(c));
    __m512d p = _mm512_set1_pd(kArcCosineCoefficients[0]);
    for (size_t k = 1; k < std::size(kArcCosineCoefficients); ++k) {
      p = _mm512_add_pd(_mm512_mul_pd(p, x), _mm512_set1_pd(kArcCosineCoefficients[k]));
    }
    const __m512d a = _mm512_mul_pd(_mm512_sqrt_pd(_mm512_sub_pd(one, x)), p);
    // pi - a below zero, a at or above it, the product itself where it is NaN.
    __m512d angle = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(c, zero, _CMP_LT_OQ), a, _mm512_sub_pd(pi, a));
    angle = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(c, c, _CMP_UNORD_Q), angle, c);
    _mm512_mask_storeu_pd(run.out + j, lanes, _mm512_cvtps_pd(_mm512_cvtpd_ps(angle)));
  }
}

}  // namespace detection_internal

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#pragma GCC diagnostic pop
#endif

#endif
