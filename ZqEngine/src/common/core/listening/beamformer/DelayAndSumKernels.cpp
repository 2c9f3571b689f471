#include "DelayAndSumKernels.h"

#include <zqf/numeric/ZqCpuFeatures.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace ZqDelayAndSumKernels {

void AddScaledPortable(float* __restrict sum, const float* __restrict row, float weight, int count) {
  for (int k = 0; k < count; ++k) {
    sum[k] += weight * row[k];
  }
}

#if defined(__x86_64__) || defined(__i386__)

// The target names AVX alone: without FMA the compiler cannot fuse the multiply and the add.
__attribute__((target("avx"))) void AddScaledAvx(float* sum, const float* row, float weight, int count) {
  const __m256 w = _mm256_set1_ps(weight);
  int k = 0;
  for (; k + 16 <= count; k += 16) {
    const __m256 a = _mm256_add_ps(_mm256_loadu_ps(sum + k), _mm256_mul_ps(w, _mm256_loadu_ps(row + k)));
    const __m256 b = _mm256_add_ps(_mm256_loadu_ps(sum + k + 8), _mm256_mul_ps(w, _mm256_loadu_ps(row + k + 8)));
    _mm256_storeu_ps(sum + k, a);
    _mm256_storeu_ps(sum + k + 8, b);
  }
  for (; k + 8 <= count; k += 8) {
    _mm256_storeu_ps(sum + k, _mm256_add_ps(_mm256_loadu_ps(sum + k), _mm256_mul_ps(w, _mm256_loadu_ps(row + k))));
  }
  for (; k < count; ++k) {
    sum[k] += weight * row[k];
  }
}

AddScaledKernel SelectAddScaled() { return GetCpuFeatures().avx ? &AddScaledAvx : &AddScaledPortable; }

#else

void AddScaledAvx(float* sum, const float* row, float weight, int count) { AddScaledPortable(sum, row, weight, count); }

AddScaledKernel SelectAddScaled() { return &AddScaledPortable; }

#endif

}  // namespace ZqDelayAndSumKernels
