// The AVX2-with-FMA3 beam sum: 64 consecutive beam samples in eight registers while every row is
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

void AddWeightedRowsAvx2AndFma3(float* beam, const float* data, const int* offsets, const float* weights, int rows,
                                int count) {
  int start = 0;
  // Eight independent sums hide the latency of the fused multiply-add.
  for (; start + 64 <= count; start += 64) {
    __m256 s[8];
    for (int i = 0; i < 8; ++i) {
      s[i] = _mm256_loadu_ps(beam + start + 8 * i);
    }
    for (int j = 0; j < rows; ++j) {
      const __m256 weight = _mm256_set1_ps(weights[j]);
      const float* row = data + offsets[j] + start;
#pragma GCC unroll 8
      for (int i = 0; i < 8; ++i) {
        s[i] = _mm256_fmadd_ps(weight, _mm256_loadu_ps(row + 8 * i), s[i]);
      }
    }
    for (int i = 0; i < 8; ++i) {
      _mm256_storeu_ps(beam + start + 8 * i, s[i]);
    }
  }
  for (; start + 8 <= count; start += 8) {
    __m256 s = _mm256_loadu_ps(beam + start);
    for (int j = 0; j < rows; ++j) {
      s = _mm256_fmadd_ps(_mm256_set1_ps(weights[j]), _mm256_loadu_ps(data + offsets[j] + start), s);
    }
    _mm256_storeu_ps(beam + start, s);
  }
  if (start < count) {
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
