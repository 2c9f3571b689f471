// The AVX kernels of the quality-assurance pass. Functions below the target pragma may use AVX;
// they are all file-local, so nothing other source files share is compiled for that target. The
// target names AVX alone: without FMA the compiler cannot fuse a multiply and an add.
#include "core/quality/internal/QualityKernels.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx")
#endif

namespace ZqQualityKernels {
namespace {

// Eight floats from x, each times scale rounded to float, as doubles: values 0-3 in low, 4-7 in high.
inline void LoadScaled(const float* x, __m128 scale, __m256d& low, __m256d& high) {
  low = _mm256_cvtps_pd(_mm_mul_ps(_mm_loadu_ps(x), scale));
  high = _mm256_cvtps_pd(_mm_mul_ps(_mm_loadu_ps(x + 4), scale));
}

// ((p0 + p4) + (p2 + p6)) + ((p1 + p5) + (p3 + p7)) for partial sums 0-3 in low and 4-7 in high.
inline double Combine(__m256d low, __m256d high) {
  const __m256d q = _mm256_add_pd(low, high);
  const __m128d r = _mm_add_pd(_mm256_castpd256_pd128(q), _mm256_extractf128_pd(q, 1));
  return _mm_cvtsd_f64(_mm_add_sd(r, _mm_unpackhi_pd(r, r)));
}

double SumAvx(const float* x, size_t n, float scale) {
  const __m128 s = _mm_set1_ps(scale);
  __m256d p0 = _mm256_setzero_pd();
  __m256d p1 = _mm256_setzero_pd();
  const size_t blocks = n - n % 8;
  for (size_t i = 0; i < blocks; i += 8) {
    __m256d low;
    __m256d high;
    LoadScaled(x + i, s, low, high);
    p0 = _mm256_add_pd(p0, low);
    p1 = _mm256_add_pd(p1, high);
  }
  double total = Combine(p0, p1);
  for (size_t i = blocks; i < n; ++i) total += static_cast<double>(x[i] * scale);
  return total;
}

double SquaredDeviationsAvx(const float* x, size_t n, float scale, double mean) {
  const __m128 s = _mm_set1_ps(scale);
  const __m256d m = _mm256_set1_pd(mean);
  __m256d p0 = _mm256_setzero_pd();
  __m256d p1 = _mm256_setzero_pd();
  const size_t blocks = n - n % 8;
  for (size_t i = 0; i < blocks; i += 8) {
    __m256d low;
    __m256d high;
    LoadScaled(x + i, s, low, high);
    low = _mm256_sub_pd(low, m);
    high = _mm256_sub_pd(high, m);
    p0 = _mm256_add_pd(p0, _mm256_mul_pd(low, low));
    p1 = _mm256_add_pd(p1, _mm256_mul_pd(high, high));
  }
  double total = Combine(p0, p1);
  for (size_t i = blocks; i < n; ++i) {
    const double d = static_cast<double>(x[i] * scale) - mean;
    total += d * d;
  }
  return total;
}

void DeviationPowersAvx(const float* x, size_t n, float scale, double mean, double* squares, double* fourthPowers) {
  const __m128 s = _mm_set1_ps(scale);
  const __m256d m = _mm256_set1_pd(mean);
  __m256d a0 = _mm256_setzero_pd();
  __m256d a1 = _mm256_setzero_pd();
  __m256d b0 = _mm256_setzero_pd();
  __m256d b1 = _mm256_setzero_pd();
  const size_t blocks = n - n % 8;
  for (size_t i = 0; i < blocks; i += 8) {
    __m256d low;
    __m256d high;
    LoadScaled(x + i, s, low, high);
    low = _mm256_sub_pd(low, m);
    high = _mm256_sub_pd(high, m);
    low = _mm256_mul_pd(low, low);
    high = _mm256_mul_pd(high, high);
    a0 = _mm256_add_pd(a0, low);
    a1 = _mm256_add_pd(a1, high);
    b0 = _mm256_add_pd(b0, _mm256_mul_pd(low, low));
    b1 = _mm256_add_pd(b1, _mm256_mul_pd(high, high));
  }
  double s2 = Combine(a0, a1);
  double s4 = Combine(b0, b1);
  for (size_t i = blocks; i < n; ++i) {
    const double d = static_cast<double>(x[i] * scale) - mean;
    const double d2 = d * d;
    s2 += d2;
    s4 += d2 * d2;
  }
  *squares = s2;
  *fourthPowers = s4;
}

}  // namespace

const Kernels& AvxKernels() {
  static constexpr Kernels kernels{&SumAvx, &SquaredDeviationsAvx, &DeviationPowersAvx};
  return kernels;
}

}  // namespace ZqQualityKernels

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#else

namespace ZqQualityKernels {

const Kernels& AvxKernels() { return PortableKernels(); }

}  // namespace ZqQualityKernels

#endif
