#include "ScanGridBeamSum.h"

#include <zqf/numeric/ZqCpuFeatures.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace ScanGridBeamSum {

namespace {

// The samples from `first` on, one row after the other into the sum.
void SumTail(float* sum, const float* data, const int32_t* offsets, const float* weights, int rows, int first,
             int count) {
  for (int t = first; t < count; ++t) sum[t] = 0.0f;
  for (int j = 0; j < rows; ++j) {
    const float* row = data + offsets[j];
    const float weight = weights[j];
    for (int t = first; t < count; ++t) sum[t] += weight * row[t];
  }
}

}  // namespace

void SumRowsPortable(float* sum, const float* data, const int32_t* offsets, const float* weights, int rows, int count) {
  SumTail(sum, data, offsets, weights, rows, 0, count);
}

#if defined(__x86_64__) || defined(__i386__)

// The targets name no FMA, and the build contracts no multiply and add: each product is rounded.
__attribute__((target("avx"))) void SumRowsAvx(float* sum, const float* data, const int32_t* offsets,
                                               const float* weights, int rows, int count) {
  constexpr int kLanes = 8;
  constexpr int kRegisters = 8;
  constexpr int kStretch = kLanes * kRegisters;
  int t = 0;
  for (; t + kStretch <= count; t += kStretch) {
    __m256 acc[kRegisters];
    for (__m256& a : acc) a = _mm256_setzero_ps();
    for (int j = 0; j < rows; ++j) {
      const float* row = data + offsets[j] + t;
      const __m256 w = _mm256_set1_ps(weights[j]);
      for (int r = 0; r < kRegisters; ++r) {
        acc[r] = _mm256_add_ps(acc[r], _mm256_mul_ps(w, _mm256_loadu_ps(row + r * kLanes)));
      }
    }
    for (int r = 0; r < kRegisters; ++r) _mm256_storeu_ps(sum + t + r * kLanes, acc[r]);
  }
  for (; t + kLanes <= count; t += kLanes) {
    __m256 acc = _mm256_setzero_ps();
    for (int j = 0; j < rows; ++j) {
      acc = _mm256_add_ps(acc, _mm256_mul_ps(_mm256_set1_ps(weights[j]), _mm256_loadu_ps(data + offsets[j] + t)));
    }
    _mm256_storeu_ps(sum + t, acc);
  }
  SumTail(sum, data, offsets, weights, rows, t, count);
}

__attribute__((target("avx512f"))) void SumRowsAvx512(float* sum, const float* data, const int32_t* offsets,
                                                      const float* weights, int rows, int count) {
  constexpr int kLanes = 16;
  constexpr int kRegisters = 8;
  constexpr int kStretch = kLanes * kRegisters;
  int t = 0;
  for (; t + kStretch <= count; t += kStretch) {
    __m512 acc[kRegisters];
    for (__m512& a : acc) a = _mm512_setzero_ps();
    for (int j = 0; j < rows; ++j) {
      const float* row = data + offsets[j] + t;
      const __m512 w = _mm512_set1_ps(weights[j]);
      for (int r = 0; r < kRegisters; ++r) {
        acc[r] = _mm512_add_ps(acc[r], _mm512_mul_ps(w, _mm512_loadu_ps(row + r * kLanes)));
      }
    }
    for (int r = 0; r < kRegisters; ++r) _mm512_storeu_ps(sum + t + r * kLanes, acc[r]);
  }
  for (; t + kLanes <= count; t += kLanes) {
    __m512 acc = _mm512_setzero_ps();
    for (int j = 0; j < rows; ++j) {
      acc = _mm512_add_ps(acc, _mm512_mul_ps(_mm512_set1_ps(weights[j]), _mm512_loadu_ps(data + offsets[j] + t)));
    }
    _mm512_storeu_ps(sum + t, acc);
  }
  SumTail(sum, data, offsets, weights, rows, t, count);
}

Kernel SelectKernel() {
  const CpuFeatures cpu = GetCpuFeatures();
  if (cpu.avx512f) return &SumRowsAvx512;
  if (cpu.avx) return &SumRowsAvx;
  return &SumRowsPortable;
}

#else

void SumRowsAvx(float* sum, const float* data, const int32_t* offsets, const float* weights, int rows, int count) {
  SumRowsPortable(sum, data, offsets, weights, rows, count);
}

void SumRowsAvx512(float* sum, const float* data, const int32_t* offsets, const float* weights, int rows, int count) {
  SumRowsPortable(sum, data, offsets, weights, rows, count);
}

Kernel SelectKernel() { return &SumRowsPortable; }

#endif

}  // namespace ScanGridBeamSum
