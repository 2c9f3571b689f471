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

ZQ_INSTANTIATE_FIR_KERNEL(ConvolveFirFilterAndDataAvx2AndFma3);

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
