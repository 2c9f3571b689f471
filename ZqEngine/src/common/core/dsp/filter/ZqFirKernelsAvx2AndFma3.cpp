// The AVX2-with-FMA3 FIR kernel: eight consecutive outputs per 256-bit register, each step a
// fused multiply-add (one rounding instead of two), so results differ from the portable
// kernel's within float rounding. Everything below the target pragma may use AVX2 and FMA and
// is either file-local or belongs to this kernel and its driver instantiation.
#include <core/dsp/filter/ZqFirKernels.h>
#include <zqf/debug/ZqThreadSanitizer.h>

#include <immintrin.h>

// Clang takes the target through an attribute on every function of the region.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#endif

#include "ZqFirKernelDriver.h"

template <typename T>
ZQ_NO_THREAD_SANITIZE void ConvolveFirFilterAndDataAvx2AndFma3<T>::Operation(T* output, const T* input,
                                                                             const T* coefficient) {
  *output += *coefficient * *input;
}

template <typename T>
ZQ_NO_THREAD_SANITIZE void ConvolveFirFilterAndDataAvx2AndFma3<T>::DataBlockOperation(T* output, const T* input,
                                                                                      const T* coefficient) {
  _mm256_storeu_ps(output,
                   _mm256_fmadd_ps(_mm256_set1_ps(*coefficient), _mm256_loadu_ps(input), _mm256_loadu_ps(output)));
}

template <typename T>
ZQ_NO_THREAD_SANITIZE void ConvolveFirFilterAndDataAvx2AndFma3<T>::DataFilterBlockOperation(T* output, const T* input,
                                                                                            const T* coefficients) {
  __m256 sum = _mm256_loadu_ps(output);
#pragma GCC unroll 8
  for (int s = 0; s < 8; ++s) {
    sum = _mm256_fmadd_ps(_mm256_set1_ps(coefficients[-s]), _mm256_loadu_ps(input + s), sum);
  }
  _mm256_storeu_ps(output, sum);
}

// Eight blocks of outputs side by side, each in its register for the whole filter: every input
// vector is loaded once for all the blocks it feeds, and the outputs are read and written once.
// Input vector u feeds block b with the coefficient of step t = u - 8b; for each block the steps
// come in ascending order, one fused multiply-add each, as in the block operations.
template <>
struct ZqFirOutputTile<ConvolveFirFilterAndDataAvx2AndFma3<float>> {
  static constexpr int kBlocks = 8;
  static constexpr int kOutputs = kBlocks * 8;

  ZQ_NO_THREAD_SANITIZE __attribute__((always_inline)) static inline void Partial(__m256* sum, const float* input,
                                                                                  const float* coefficients, int order,
                                                                                  int u) {
    const __m256 x = _mm256_loadu_ps(input + u);
    const float* c = coefficients + order - u;
#pragma GCC unroll 8
    for (int b = 0; b < kBlocks; ++b) {
      const int t = u - 8 * b;
      if (t >= 0 && t <= order) sum[b] = _mm256_fmadd_ps(_mm256_set1_ps(c[8 * b]), x, sum[b]);
    }
  }

  // Its driver (ApplyOperation) reports the whole input, coefficients and output to the thread
  // sanitizer once per call.
  ZQ_NO_THREAD_SANITIZE static void Apply(float* output, const float* input, int order, const float* coefficients) {
    __m256 sum[kBlocks];
#pragma GCC unroll 8
    for (int b = 0; b < kBlocks; ++b) sum[b] = _mm256_loadu_ps(output + 8 * b);
    constexpr int kSpread = 8 * (kBlocks - 1);
    const int last = order + kSpread;
    // Where not every block has a step (the first and last kSpread vectors), each is checked.
    int u = 0;
    for (; u < kSpread; ++u) Partial(sum, input, coefficients, order, u);
    for (; u <= order; ++u) {
      const __m256 x = _mm256_loadu_ps(input + u);
      const float* c = coefficients + order - u;
#pragma GCC unroll 8
      for (int b = 0; b < kBlocks; ++b) sum[b] = _mm256_fmadd_ps(_mm256_set1_ps(c[8 * b]), x, sum[b]);
    }
    for (; u <= last; ++u) Partial(sum, input, coefficients, order, u);
#pragma GCC unroll 8
    for (int b = 0; b < kBlocks; ++b) _mm256_storeu_ps(output + 8 * b, sum[b]);
  }
};

ZQ_INSTANTIATE_FIR_KERNEL(ConvolveFirFilterAndDataAvx2AndFma3);

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
