// The AVX2-with-FMA3 steering phasors: the portable kernel's operations in its order, on four
// arguments per vector and sixteen per step. Everything below the target pragma may use AVX2 and FMA.
#include "SteeringPhasors.h"

#include <zqf/debug/ZqThreadSanitizer.h>

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <iterator>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#endif

namespace SteeringPhasors {

namespace {

constexpr size_t kGroups = 4;  // independent evaluations per step, which hide the latency of the FMA chains

struct Group {
  __m256d x;
  __m256d n;
  __m256d sine;
  __m256d cosine;
};

// Lane bits of the arguments that Evaluation reduces (NaN fails both comparisons).
ZQ_NO_THREAD_SANITIZE inline int Reduced(__m256d x) {
  const __m256d magnitude = _mm256_andnot_pd(_mm256_set1_pd(-0.0), x);
  return _mm256_movemask_pd(_mm256_and_pd(_mm256_cmp_pd(magnitude, _mm256_setzero_pd(), _CMP_GT_OQ),
                                          _mm256_cmp_pd(magnitude, _mm256_set1_pd(Evaluation::kLimit), _CMP_LT_OQ)));
}

ZQ_NO_THREAD_SANITIZE inline void Evaluate(Group& g) {
  using namespace Evaluation;
  g.n = _mm256_round_pd(_mm256_mul_pd(g.x, _mm256_set1_pd(kTwoOverPi)), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  const __m256d r =
      _mm256_fnmadd_pd(g.n, _mm256_set1_pd(kHalfPiLow), _mm256_fnmadd_pd(g.n, _mm256_set1_pd(kHalfPiHigh), g.x));
  const __m256d r2 = _mm256_mul_pd(r, r);
  __m256d sine = _mm256_set1_pd(kSine[0]);
  for (size_t i = 1; i < std::size(kSine); ++i) {
    sine = _mm256_fmadd_pd(sine, r2, _mm256_set1_pd(kSine[i]));
  }
  g.sine = _mm256_fmadd_pd(_mm256_mul_pd(sine, r2), r, r);
  __m256d cosine = _mm256_set1_pd(kCosine[0]);
  for (size_t i = 1; i < std::size(kCosine); ++i) {
    cosine = _mm256_fmadd_pd(cosine, r2, _mm256_set1_pd(kCosine[i]));
  }
  g.cosine = _mm256_fmadd_pd(cosine, r2, _mm256_set1_pd(1.0));
}

// x = r + q pi/2: the quadrant q swaps the two and sets their signs; stores four phasors.
ZQ_NO_THREAD_SANITIZE inline void Store(const Group& g, float* values) {
  const __m256i one = _mm256_set1_epi64x(1);
  const __m256i two = _mm256_set1_epi64x(2);
  const __m256i q = _mm256_cvtepi32_epi64(_mm256_cvtpd_epi32(g.n));
  const __m256d swap = _mm256_castsi256_pd(_mm256_cmpeq_epi64(_mm256_and_si256(q, one), one));
  const __m256d sineSign = _mm256_castsi256_pd(_mm256_slli_epi64(_mm256_and_si256(q, two), 62));
  const __m256d cosineSign =
      _mm256_castsi256_pd(_mm256_slli_epi64(_mm256_and_si256(_mm256_add_epi64(q, one), two), 62));
  const __m128 s = _mm256_cvtpd_ps(_mm256_xor_pd(_mm256_blendv_pd(g.sine, g.cosine, swap), sineSign));
  const __m128 c = _mm256_cvtpd_ps(_mm256_xor_pd(_mm256_blendv_pd(g.cosine, g.sine, swap), cosineSign));
  _mm_storeu_ps(values, _mm_unpacklo_ps(c, s));
  _mm_storeu_ps(values + 4, _mm_unpackhi_ps(c, s));
}

}  // namespace

// Unchecked by the thread sanitizer, which would check each vector load and store on its own:
// the arguments and phasors are reported as one range each.
ZQ_NO_THREAD_SANITIZE void Avx2AndFma3(float scale, const float* u, size_t count, std::complex<float>* out) {
  ZqThreadSanitizer::Read(u, count * sizeof(float));
  ZqThreadSanitizer::Write(out, count * sizeof(std::complex<float>));
  float* values = reinterpret_cast<float*>(out);
  const __m128 scales = _mm_set1_ps(scale);
  constexpr size_t kStep = 4 * kGroups;
  size_t p = 0;
  for (; p + kStep <= count; p += kStep) {
    Group groups[kGroups];
    int reduced = 0;
    for (size_t k = 0; k < kGroups; ++k) {
      groups[k].x = _mm256_cvtps_pd(_mm_mul_ps(scales, _mm_loadu_ps(u + p + 4 * k)));
      reduced |= Reduced(groups[k].x) << (4 * k);
    }
    for (Group& g : groups) {
      Evaluate(g);
    }
    for (size_t k = 0; k < kGroups; ++k) {
      Store(groups[k], values + 2 * (p + 4 * k));
    }
    if (reduced != 0xFFFF) {
      Portable(scale, u + p, kStep, out + p);
    }
  }
  for (; p + 4 <= count; p += 4) {
    Group g;
    g.x = _mm256_cvtps_pd(_mm_mul_ps(scales, _mm_loadu_ps(u + p)));
    Evaluate(g);
    Store(g, values + 2 * p);
    if (Reduced(g.x) != 0xF) {
      Portable(scale, u + p, 4, out + p);
    }
  }
  Portable(scale, u + p, count - p, out + p);
}

}  // namespace SteeringPhasors

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif
