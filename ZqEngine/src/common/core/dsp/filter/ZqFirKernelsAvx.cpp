// The AVX FIR kernel: eight consecutive outputs per 256-bit register, built like the SSE
// kernel; multiply and add are rounded separately, so the results equal the portable kernel's
// bit for bit. Everything below the target pragma may use AVX and is either file-local or
// belongs to the Avx kernel and its driver instantiation.
#include <core/dsp/filter/ZqFirKernels.h>
#include <zqf/debug/ZqThreadSanitizer.h>

#include <immintrin.h>

// Clang takes the target through an attribute on every function of the region.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx")
#endif

#include "ZqFirKernelDriver.h"

template <typename T>
ZQ_NO_THREAD_SANITIZE void ConvolveFirFilterAndDataAvx<T>::Operation(T* output, const T* input, const T* coefficient) {
  *output += *coefficient * *input;
}

template <typename T>
ZQ_NO_THREAD_SANITIZE void ConvolveFirFilterAndDataAvx<T>::DataBlockOperation(T* output, const T* input,
                                                                              const T* coefficient) {
  const __m256 product = _mm256_mul_ps(_mm256_set1_ps(*coefficient), _mm256_loadu_ps(input));
  _mm256_storeu_ps(output, _mm256_add_ps(_mm256_loadu_ps(output), product));
}

template <typename T>
ZQ_NO_THREAD_SANITIZE void ConvolveFirFilterAndDataAvx<T>::DataFilterBlockOperation(T* output, const T* input,
                                                                                    const T* coefficients) {
  __m256 sum = _mm256_loadu_ps(output);
#pragma GCC unroll 8
  for (int s = 0; s < 8; ++s) {
    sum = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_set1_ps(coefficients[-s]), _mm256_loadu_ps(input + s)));
  }
  _mm256_storeu_ps(output, sum);
}

ZQ_INSTANTIATE_FIR_KERNEL(ConvolveFirFilterAndDataAvx);

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
