// The AVX-512 steering phasors: the portable kernel's operations in its order, on eight arguments
// per vector and thirty-two per step. Everything below the target pragma may use AVX-512F.
#include "SteeringPhasors.h"

#include <zqf/debug/ZqThreadSanitizer.h>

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
#pragma clang attribute push(__attribute__((target("avx512f,avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx2,fma")
#endif

namespace SteeringPhasors {

namespace {

constexpr size_t kGroups = 4;  // independent evaluations per step, which hide the latency of the FMA chains

struct Group {
  __m512d x;
  __m512d n;
  __m512d sine;
  __m512d cosine;
};

// Lane bits of the arguments that Evaluation reduces (NaN fails both comparisons).
ZQ_NO_THREAD_SANITIZE inline __mmask8 Reduced(__m512d x) {
  const __m512d magnitude = _mm512_abs_pd(x);
  return _mm512_cmp_pd_mask(magnitude, _mm512_setzero_pd(), _CMP_GT_OQ) &
         _mm512_cmp_pd_mask(magnitude, _mm512_set1_pd(Evaluation::kLimit), _CMP_LT_OQ);
}

ZQ_NO_THREAD_SANITIZE inline void Evaluate(Group& g) {
  using namespace Evaluation;
  g.n = _mm512_roundscale_pd(_mm512_mul_pd(g.x, _mm512_set1_pd(kTwoOverPi)),
                             _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  const __m512d r =
      _mm512_fnmadd_pd(g.n, _mm512_set1_pd(kHalfPiLow), _mm512_fnmadd_pd(g.n, _mm512_set1_pd(kHalfPiHigh), g.x));
  const __m512d r2 = _mm512_mul_pd(r, r);
  __m512d sine = _mm512_set1_pd(kSine[0]);
  for (size_t i = 1; i < std::size(kSine); ++i) {
    sine = _mm512_fmadd_pd(sine, r2, _mm512_set1_pd(kSine[i]));
  }
  g.sine = _mm512_fmadd_pd(_mm512_mul_pd(sine, r2), r, r);
  __m512d cosine = _mm512_set1_pd(kCosine[0]);
  for (size_t i = 1; i < std::size(kCosine); ++i) {
    cosine = _mm512_fmadd_pd(cosine, r2, _mm512_set1_pd(kCosine[i]));
  }
  g.cosine = _mm512_fmadd_pd(cosine, r2, _mm512_set1_pd(1.0));
}

// x = r + q pi/2: the quadrant q swaps the two and sets their signs; stores eight phasors.
ZQ_NO_THREAD_SANITIZE inline void Store(const Group& g, float* values) {
  const __m512i one = _mm512_set1_epi64(1);
  const __m512i two = _mm512_set1_epi64(2);
  const __m512i q = _mm512_cvtepi32_epi64(_mm512_cvtpd_epi32(g.n));
  const __mmask8 swap = _mm512_test_epi64_mask(q, one);
  const __m512i sineSign = _mm512_slli_epi64(_mm512_and_si512(q, two), 62);
  const __m512i cosineSign = _mm512_slli_epi64(_mm512_and_si512(_mm512_add_epi64(q, one), two), 62);
  const __m512i sine = _mm512_castpd_si512(_mm512_mask_blend_pd(swap, g.sine, g.cosine));
  const __m512i cosine = _mm512_castpd_si512(_mm512_mask_blend_pd(swap, g.cosine, g.sine));
  const __m256 s = _mm512_cvtpd_ps(_mm512_castsi512_pd(_mm512_xor_si512(sine, sineSign)));
  const __m256 c = _mm512_cvtpd_ps(_mm512_castsi512_pd(_mm512_xor_si512(cosine, cosineSign)));
  const __m256 low = _mm256_unpacklo_ps(c, s);   // phasors 0, 1, 4, 5
  const __m256 high = _mm256_unpackhi_ps(c, s);  // phasors 2, 3, 6, 7
  _mm256_storeu_ps(values, _mm256_permute2f128_ps(low, high, 0x20));
  _mm256_storeu_ps(values + 8, _mm256_permute2f128_ps(low, high, 0x31));
}

}  // namespace

// Unchecked by the thread sanitizer, which would check each vector load and store on its own:
// the arguments and phasors are reported as one range each.
ZQ_NO_THREAD_SANITIZE void Avx512(float scale, const float* u, size_t count, std::complex<float>* out) {
  ZqThreadSanitizer::Read(u, count * sizeof(float));
  ZqThreadSanitizer::Write(out, count * sizeof(std::complex<float>));
  float* values = reinterpret_cast<float*>(out);
  const __m256 scales = _mm256_set1_ps(scale);
  constexpr size_t kStep = 8 * kGroups;
  size_t p = 0;
  for (; p + kStep <= count; p += kStep) {
    Group groups[kGroups];
    unsigned reduced = 0;
    for (size_t k = 0; k < kGroups; ++k) {
      groups[k].x = _mm512_cvtps_pd(_mm256_mul_ps(scales, _mm256_loadu_ps(u + p + 8 * k)));
      reduced |= static_cast<unsigned>(Reduced(groups[k].x)) << (8 * k);
    }
    for (Group& g : groups) {
      Evaluate(g);
    }
    for (size_t k = 0; k < kGroups; ++k) {
      Store(groups[k], values + 2 * (p + 8 * k));
    }
    if (reduced != 0xFFFFFFFFu) {
      Portable(scale, u + p, kStep, out + p);
    }
  }
  for (; p + 8 <= count; p += 8) {
    Group g;
    g.x = _mm512_cvtps_pd(_mm256_mul_ps(scales, _mm256_loadu_ps(u + p)));
    Evaluate(g);
    Store(g, values + 2 * p);
    if (Reduced(g.x) != 0xFF) {
      Portable(scale, u + p, 8, out + p);
    }
  }
  Avx2AndFma3(scale, u + p, count - p, out + p);
}

}  // namespace SteeringPhasors

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#pragma GCC diagnostic pop
#endif

#endif
