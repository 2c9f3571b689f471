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

namespace {

// A vector loaded into a register once: left alone, the compiler folds the load into both
// multiply-adds that use it and loads it twice.
inline __m256 Loaded(const float* p) {
  __m256 x = _mm256_loadu_ps(p);
  __asm__("" : "+x"(x));
  return x;
}

// 48 samples of both beams for the rows of one class, the second beam's sums taken from and put
// back to its memory at the class's shift: twelve independent sums hide the latency of the fused
// multiply-add. Named registers, not arrays: arrays of vectors here went through the stack.
inline void AddPairStretch48(float* first, float* shifted, const float* data, const int* offsets, const float* weights,
                             int rows) {
  __m256 a0 = _mm256_loadu_ps(first), a1 = _mm256_loadu_ps(first + 8), a2 = _mm256_loadu_ps(first + 16),
         a3 = _mm256_loadu_ps(first + 24), a4 = _mm256_loadu_ps(first + 32), a5 = _mm256_loadu_ps(first + 40);
  __m256 b0 = _mm256_loadu_ps(shifted), b1 = _mm256_loadu_ps(shifted + 8), b2 = _mm256_loadu_ps(shifted + 16),
         b3 = _mm256_loadu_ps(shifted + 24), b4 = _mm256_loadu_ps(shifted + 32), b5 = _mm256_loadu_ps(shifted + 40);
  for (int j = 0; j < rows; ++j) {
    const __m256 weight = _mm256_broadcast_ss(weights + j);
    const float* row = data + offsets[j];
    __m256 x = Loaded(row);
    a0 = _mm256_fmadd_ps(weight, x, a0);
    b0 = _mm256_fmadd_ps(weight, x, b0);
    x = Loaded(row + 8);
    a1 = _mm256_fmadd_ps(weight, x, a1);
    b1 = _mm256_fmadd_ps(weight, x, b1);
    x = Loaded(row + 16);
    a2 = _mm256_fmadd_ps(weight, x, a2);
    b2 = _mm256_fmadd_ps(weight, x, b2);
    x = Loaded(row + 24);
    a3 = _mm256_fmadd_ps(weight, x, a3);
    b3 = _mm256_fmadd_ps(weight, x, b3);
    x = Loaded(row + 32);
    a4 = _mm256_fmadd_ps(weight, x, a4);
    b4 = _mm256_fmadd_ps(weight, x, b4);
    x = Loaded(row + 40);
    a5 = _mm256_fmadd_ps(weight, x, a5);
    b5 = _mm256_fmadd_ps(weight, x, b5);
  }
  _mm256_storeu_ps(first, a0);
  _mm256_storeu_ps(first + 8, a1);
  _mm256_storeu_ps(first + 16, a2);
  _mm256_storeu_ps(first + 24, a3);
  _mm256_storeu_ps(first + 32, a4);
  _mm256_storeu_ps(first + 40, a5);
  _mm256_storeu_ps(shifted, b0);
  _mm256_storeu_ps(shifted + 8, b1);
  _mm256_storeu_ps(shifted + 16, b2);
  _mm256_storeu_ps(shifted + 24, b3);
  _mm256_storeu_ps(shifted + 32, b4);
  _mm256_storeu_ps(shifted + 40, b5);
}

inline void AddPairStretch8(float* first, float* shifted, const float* data, const int* offsets, const float* weights,
                            int rows) {
  __m256 a = _mm256_loadu_ps(first);
  __m256 b = _mm256_loadu_ps(shifted);
  for (int j = 0; j < rows; ++j) {
    const __m256 weight = _mm256_broadcast_ss(weights + j);
    const __m256 x = _mm256_loadu_ps(data + offsets[j]);
    a = _mm256_fmadd_ps(weight, x, a);
    b = _mm256_fmadd_ps(weight, x, b);
  }
  _mm256_storeu_ps(first, a);
  _mm256_storeu_ps(shifted, b);
}

}  // namespace

void AddWeightedRowPairsAvx2AndFma3(float* first, float* second, const float* data, const int* offsets,
                                    const float* weights, const PairRows* classes, int classCount, int count) {
  // Class by class over the whole stretch: a class's second-beam sums are put back at its shift
  // well before the next class reads them at another one.
  for (int c = 0, j = 0; c < classCount; j += classes[c].rows, ++c) {
    float* shifted = second - classes[c].shift;
    const int rows = classes[c].rows;
    int start = 0;
    for (; start + 48 <= count; start += 48) {
      AddPairStretch48(first + start, shifted + start, data + start, offsets + j, weights + j, rows);
    }
    for (; start + 8 <= count; start += 8) {
      AddPairStretch8(first + start, shifted + start, data + start, offsets + j, weights + j, rows);
    }
    if (start < count) {
      const PairRows one{classes[c].shift, rows};
      AddWeightedRowPairsPortable(first + start, second + start, data + start, offsets + j, weights + j, &one, 1,
                                  count - start);
    }
  }
}

}  // namespace ZqBeamSum

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif
