// The AVX-512VL pair beam sum: 96 samples of each of two beams in 24 of the 32 vector registers
// while every row is added with fused multiply-adds. Everything below the target pragma may use
// AVX-512F and AVX-512VL; the single-beam AVX-512 kernel, which needs AVX-512F alone, lies apart.
#include "ZqBeamSumKernels.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512vl,avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512vl,avx2,fma")
#endif

namespace ZqBeamSum {

namespace {

// A vector loaded into a register once (see the AVX2 kernel); any of the 32 registers.
inline __m256 Loaded(const float* p) {
  __m256 x = _mm256_loadu_ps(p);
  __asm__("" : "+v"(x));
  return x;
}

// 96 samples of both beams for the rows of one class, the second beam's sums taken from and put
// back to its memory at the class's shift: 24 independent sums, twice the AVX2 kernel's stretch,
// so each row's weight and offset serve twice the multiply-adds.
inline void AddPairStretch96(float* first, float* shifted, const float* data, const int* offsets, const float* weights,
                             int rows) {
  __m256 a[12], b[12];
#pragma GCC unroll 12
  for (int i = 0; i < 12; ++i) {
    a[i] = _mm256_loadu_ps(first + 8 * i);
    b[i] = _mm256_loadu_ps(shifted + 8 * i);
  }
  for (int j = 0; j < rows; ++j) {
    const __m256 weight = _mm256_broadcast_ss(weights + j);
    const float* row = data + offsets[j];
#pragma GCC unroll 12
    for (int i = 0; i < 12; ++i) {
      const __m256 x = Loaded(row + 8 * i);
      a[i] = _mm256_fmadd_ps(weight, x, a[i]);
      b[i] = _mm256_fmadd_ps(weight, x, b[i]);
    }
  }
#pragma GCC unroll 12
  for (int i = 0; i < 12; ++i) {
    _mm256_storeu_ps(first + 8 * i, a[i]);
    _mm256_storeu_ps(shifted + 8 * i, b[i]);
  }
}

}  // namespace

void AddWeightedRowPairsAvx512(float* first, float* second, const float* data, const int* offsets, const float* weights,
                               const PairRows* classes, int classCount, int count) {
  // Class by class over the whole stretch, as the AVX2 kernel, which sums the last samples the
  // same way for both.
  const int whole = count / 96 * 96;
  for (int c = 0, j = 0; c < classCount; j += classes[c].rows, ++c) {
    float* shifted = second - classes[c].shift;
    for (int start = 0; start < whole; start += 96) {
      AddPairStretch96(first + start, shifted + start, data + start, offsets + j, weights + j, classes[c].rows);
    }
  }
  if (whole < count) {
    AddWeightedRowPairsAvx2AndFma3(first + whole, second + whole, data + whole, offsets, weights, classes, classCount,
                                   count - whole);
  }
}

}  // namespace ZqBeamSum

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif
