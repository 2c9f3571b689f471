// The AVX2-with-FMA3 beam sum: 32 consecutive beam samples in four registers while every row is
// added with fused multiply-adds. Everything below the target pragma may use AVX2 and FMA.
#include "ZqBeamSumKernels.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#endif

namespace ZqBeamSum {

// SelectKernel returns this function only after the CPU has reported both AVX2 and FMA3, since
// other processors cannot execute these instructions. Neither beam nor rows need alignment, as the
// loads and stores are the unaligned kind. A fused multiply-add rounds once, so the last bits may
// differ from separate multiply and add steps.
void AddWeightedRowsAvx2AndFma3(float* beam, const float* data, const int* offsets, const float* weights, int rows,
                                int count) {
  int start = 0;
  for (; start + 32 <= count; start += 32) {
    __m256 s0 = _mm256_loadu_ps(beam + start);
    __m256 s1 = _mm256_loadu_ps(beam + start + 8);
    __m256 s2 = _mm256_loadu_ps(beam + start + 16);
    __m256 s3 = _mm256_loadu_ps(beam + start + 24);
    for (int j = 0; j < rows; ++j) {
      const __m256 weight = _mm256_set1_ps(weights[j]);
      const float* row = data + offsets[j] + start;
      s0 = _mm256_fmadd_ps(weight, _mm256_loadu_ps(row), s0);
      s1 = _mm256_fmadd_ps(weight, _mm256_loadu_ps(row + 8), s1);
      s2 = _mm256_fmadd_ps(weight, _mm256_loadu_ps(row + 16), s2);
      s3 = _mm256_fmadd_ps(weight, _mm256_loadu_ps(row + 24), s3);
    }
    _mm256_storeu_ps(beam + start, s0);
    _mm256_storeu_ps(beam + start + 8, s1);
    _mm256_storeu_ps(beam + start + 16, s2);
    _mm256_storeu_ps(beam + start + 24, s3);
  }
  // With count 45, the loop above covers samples 0 to 31, this one 32 to 39 and the portable
  // kernel 40 to 44.
  for (; start + 8 <= count; start += 8) {
    __m256 s = _mm256_loadu_ps(beam + start);
    for (int j = 0; j < rows; ++j) {
      s = _mm256_fmadd_ps(_mm256_set1_ps(weights[j]), _mm256_loadu_ps(data + offsets[j] + start), s);
    }
    _mm256_storeu_ps(beam + start, s);
  }
  if (start < count) {
    // Only beam and data advance by start; the offsets are relative to data and stay valid.
    AddWeightedRowsPortable(beam + start, data + start, offsets, weights, rows, count - start);
  }
}

}  // namespace ZqBeamSum

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif
