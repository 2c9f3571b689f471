// The AVX-512 beam sum: 128 consecutive beam samples in eight registers while every row is added
// with fused multiply-adds. Everything below the target pragma may use AVX-512F.
#include "ZqBeamSumKernels.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx2,fma")
#endif

namespace ZqBeamSum {

void AddWeightedRowsAvx512(float* beam, const float* data, const int* offsets, const float* weights, int rows,
                           int count) {
  int start = 0;
  // Eight independent sums hide the latency of the fused multiply-add.
  for (; start + 128 <= count; start += 128) {
    __m512 s[8];
    for (int i = 0; i < 8; ++i) {
      s[i] = _mm512_loadu_ps(beam + start + 16 * i);
    }
    for (int j = 0; j < rows; ++j) {
      const __m512 weight = _mm512_set1_ps(weights[j]);
      const float* row = data + offsets[j] + start;
#pragma GCC unroll 8
      for (int i = 0; i < 8; ++i) {
        s[i] = _mm512_fmadd_ps(weight, _mm512_loadu_ps(row + 16 * i), s[i]);
      }
    }
    for (int i = 0; i < 8; ++i) {
      _mm512_storeu_ps(beam + start + 16 * i, s[i]);
    }
  }
  for (; start + 16 <= count; start += 16) {
    __m512 s = _mm512_loadu_ps(beam + start);
    for (int j = 0; j < rows; ++j) {
      s = _mm512_fmadd_ps(_mm512_set1_ps(weights[j]), _mm512_loadu_ps(data + offsets[j] + start), s);
    }
    _mm512_storeu_ps(beam + start, s);
  }
  // The same sums as the AVX2 kernel's for the last samples, so that both give equal beams.
  if (start < count) {
    AddWeightedRowsAvx2AndFma3(beam + start, data + start, offsets, weights, rows, count - start);
  }
}

}  // namespace ZqBeamSum

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif
