/*
 * Sums weighted sample rows, and squares of samples, in plain, AVX and AVX-512 form, and picks a
 * form at run time from the processor's features. The vector forms work through whole blocks of
 * samples and hand the rest to scalar helpers that do the same operations in the same order, which
 * is what keeps the results equal across widths. On processors other than x86 the vector names
 * still exist but forward to the plain form. Nothing is kept between calls, so the kernels share
 * no state.
 */
#include "ScanGridBeamSum.h"

#include <zqf/debug/ZqThreadSanitizer.h>
#include <zqf/numeric/ZqCpuFeatures.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace ScanGridBeamSum {

namespace {

// The samples from `first` on, one row after the other into the sum.
ZQ_NO_THREAD_SANITIZE void SumTail(float* sum, const float* data, const int32_t* offsets, const float* weights,
                                   int rows, int first, int count) {
  // Clearing starts at first, so the sums a vector kernel has already stored below it survive.
  // With no rows the tail is still left at zero.
  for (int t = first; t < count; ++t) sum[t] = 0.0f;
  for (int j = 0; j < rows; ++j) {
    const float* row = data + offsets[j];
    const float weight = weights[j];
    for (int t = first; t < count; ++t) sum[t] += weight * row[t];
  }
}

// Sixteen floats fill one AVX-512 register or two AVX registers. The vector squares kernels store
// their registers straight into an array of this size, so it cannot change without them.
constexpr int kPartials = 16;

// The partials added pairwise (k with k + 8, then with k + 4, ...), then the tail in order.
ZQ_NO_THREAD_SANITIZE float CombinePartials(float* partial, const float* samples, int first, int count) {
  // The live partials halve in place, 16 to 8, 4, 2 and 1. This order fixes the rounding, so each
  // squares kernel has to end here.
  for (int width = kPartials / 2; width >= 1; width /= 2) {
    for (int k = 0; k < width; ++k) partial[k] = partial[k] + partial[k + width];
  }
  float sum = partial[0];
  // For a count of 35 the blocks end at 32, and the last three squares are added one by one.
  for (int t = first; t < count; ++t) sum += samples[t] * samples[t];
  return sum;
}

}  // namespace

ZQ_NO_THREAD_SANITIZE float SumOfSquaresPortable(const float* samples, int count) {
  float partial[kPartials] = {};
  int t = 0;
  for (; t + kPartials <= count; t += kPartials) {
    for (int k = 0; k < kPartials; ++k) partial[k] += samples[t + k] * samples[t + k];
  }
  return CombinePartials(partial, samples, t, count);
}

ZQ_NO_THREAD_SANITIZE void SumRowsPortable(float* sum, const float* data, const int32_t* offsets, const float* weights,
                                           int rows, int count) {
  SumTail(sum, data, offsets, weights, rows, 0, count);
}

#if defined(__x86_64__) || defined(__i386__)

// The targets name no FMA, and the build contracts no multiply and add: each product is rounded.
ZQ_NO_THREAD_SANITIZE __attribute__((target("avx"))) void SumRowsAvx(float* sum, const float* data,
                                                                     const int32_t* offsets, const float* weights,
                                                                     int rows, int count) {
  constexpr int kLanes = 8;
  constexpr int kRegisters = 8;
  // 64 samples per stretch. A count of 100 takes one stretch to 64, four single registers to 96,
  // and leaves four samples to SumTail.
  constexpr int kStretch = kLanes * kRegisters;
  int t = 0;
  for (; t + kStretch <= count; t += kStretch) {
    __m256 acc[kRegisters];
    for (__m256& a : acc) a = _mm256_setzero_ps();
    // The rows are added in index order, as in SumTail; another order would round differently.
    for (int j = 0; j < rows; ++j) {
      const float* row = data + offsets[j] + t;
      const __m256 w = _mm256_set1_ps(weights[j]);
      for (int r = 0; r < kRegisters; ++r) {
        // Unaligned loads, because an offset may start a row at any float.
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

ZQ_NO_THREAD_SANITIZE __attribute__((target("avx512f"))) void SumRowsAvx512(float* sum, const float* data,
                                                                            const int32_t* offsets,
                                                                            const float* weights, int rows, int count) {
  constexpr int kLanes = 16;
  constexpr int kRegisters = 8;
  // 128 samples per stretch. A count of 300 takes two stretches to 256, two single registers to
  // 288, and leaves twelve samples to SumTail.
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

ZQ_NO_THREAD_SANITIZE __attribute__((target("avx"))) float SumOfSquaresAvx(const float* samples, int count) {
  // low holds partials 0 to 7 and high holds 8 to 15, the same assignment as in the plain form.
  __m256 low = _mm256_setzero_ps();
  __m256 high = _mm256_setzero_ps();
  int t = 0;
  for (; t + kPartials <= count; t += kPartials) {
    const __m256 a = _mm256_loadu_ps(samples + t);
    const __m256 b = _mm256_loadu_ps(samples + t + 8);
    low = _mm256_add_ps(low, _mm256_mul_ps(a, a));
    high = _mm256_add_ps(high, _mm256_mul_ps(b, b));
  }
  // The aligned stores below need an address that is a multiple of 32.
  alignas(32) float partial[kPartials];
  _mm256_store_ps(partial, low);
  _mm256_store_ps(partial + 8, high);
  return CombinePartials(partial, samples, t, count);
}

ZQ_NO_THREAD_SANITIZE __attribute__((target("avx512f"))) float SumOfSquaresAvx512(const float* samples, int count) {
  __m512 sums = _mm512_setzero_ps();
  int t = 0;
  for (; t + kPartials <= count; t += kPartials) {
    const __m512 a = _mm512_loadu_ps(samples + t);
    sums = _mm512_add_ps(sums, _mm512_mul_ps(a, a));
  }
  // The aligned store of a whole AVX-512 register needs 64-byte alignment.
  alignas(64) float partial[kPartials];
  _mm512_store_ps(partial, sums);
  return CombinePartials(partial, samples, t, count);
}

SquaresKernel SelectSquaresKernel() {
  const CpuFeatures cpu = GetCpuFeatures();
  // The widest set is tested first: a processor with both would otherwise stop at AVX.
  if (cpu.avx512f) return &SumOfSquaresAvx512;
  if (cpu.avx) return &SumOfSquaresAvx;
  return &SumOfSquaresPortable;
}

Kernel SelectKernel() {
  const CpuFeatures cpu = GetCpuFeatures();
  // Same order of tests as in SelectSquaresKernel, for the same reason.
  if (cpu.avx512f) return &SumRowsAvx512;
  if (cpu.avx) return &SumRowsAvx;
  return &SumRowsPortable;
}

#else

// Callable on any processor here, since no AVX instruction is involved.
void SumRowsAvx(float* sum, const float* data, const int32_t* offsets, const float* weights, int rows, int count) {
  SumRowsPortable(sum, data, offsets, weights, rows, count);
}

void SumRowsAvx512(float* sum, const float* data, const int32_t* offsets, const float* weights, int rows, int count) {
  SumRowsPortable(sum, data, offsets, weights, rows, count);
}

Kernel SelectKernel() { return &SumRowsPortable; }

float SumOfSquaresAvx(const float* samples, int count) { return SumOfSquaresPortable(samples, count); }

float SumOfSquaresAvx512(const float* samples, int count) { return SumOfSquaresPortable(samples, count); }

SquaresKernel SelectSquaresKernel() { return &SumOfSquaresPortable; }

#endif

}  // namespace ScanGridBeamSum
