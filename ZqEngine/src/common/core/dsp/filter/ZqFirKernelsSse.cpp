// The SSE FIR kernel: four consecutive outputs per 128-bit register. A filter block broadcasts
// each of four coefficients against four input samples shifted by one, so no horizontal sums
// are needed. Each lane adds its products in the order of the portable kernel, multiply and
// add rounded separately, so the results equal the portable kernel's bit for bit.
// Everything below the target pragma may use SSE4.2 and is either file-local or belongs to the
// Sse kernel and its driver instantiation.
#include <core/dsp/filter/ZqFirKernels.h>
#include <zqf/debug/ZqThreadSanitizer.h>

#include <immintrin.h>

// Clang takes the target through an attribute on every function of the region.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("sse4.2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("sse4.2")
#endif

#include "ZqFirKernelDriver.h"

template <typename T>
ZQ_NO_THREAD_SANITIZE void ConvolveFirFilterAndDataSse<T>::Operation(T* output, const T* input, const T* coefficient) {
  *output += *coefficient * *input;
}

template <typename T>
ZQ_NO_THREAD_SANITIZE void ConvolveFirFilterAndDataSse<T>::DataBlockOperation(T* output, const T* input,
                                                                              const T* coefficient) {
  const __m128 product = _mm_mul_ps(_mm_set1_ps(*coefficient), _mm_loadu_ps(input));
  _mm_storeu_ps(output, _mm_add_ps(_mm_loadu_ps(output), product));
}

template <typename T>
ZQ_NO_THREAD_SANITIZE void ConvolveFirFilterAndDataSse<T>::DataFilterBlockOperation(T* output, const T* input,
                                                                                    const T* coefficients) {
  __m128 sum = _mm_loadu_ps(output);
  sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(coefficients[0]), _mm_loadu_ps(input)));
  sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(coefficients[-1]), _mm_loadu_ps(input + 1)));
  sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(coefficients[-2]), _mm_loadu_ps(input + 2)));
  sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(coefficients[-3]), _mm_loadu_ps(input + 3)));
  _mm_storeu_ps(output, sum);
}

ZQ_INSTANTIATE_FIR_KERNEL(ConvolveFirFilterAndDataSse);

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
