// The AVX kernel of the spectrum product. Functions below the target pragma may use AVX; the
// target names AVX alone: without FMA the compiler cannot fuse a multiply and an add.
#include "ZqSpectrumProductKernels.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx")
#endif

namespace ZqSpectrumProductKernels {

// (ar + i ai)(br + i bi) = (ar br - ai bi) + i (ar bi + ai br), each product rounded alone, as
// std::complex<float> computes it, then both parts times scale; four values a step. A step with
// a NaN in the product, and the last values, are left to the portable kernel, whose std::complex
// recovers infinities (compiled outside this target).
void MultiplyAvx(const std::complex<float>* a, const std::complex<float>* b, float scale, std::complex<float>* out,
                 size_t n) {
  const auto* af = reinterpret_cast<const float*>(a);
  const auto* bf = reinterpret_cast<const float*>(b);
  auto* of = reinterpret_cast<float*>(out);
  const __m256 s = _mm256_set1_ps(scale);
  size_t k = 0;
  for (; k + 4 <= n; k += 4) {
    const __m256 va = _mm256_loadu_ps(af + 2 * k);
    const __m256 vb = _mm256_loadu_ps(bf + 2 * k);
    const __m256 real = _mm256_moveldup_ps(va);
    const __m256 imaginary = _mm256_movehdup_ps(va);
    const __m256 swapped = _mm256_permute_ps(vb, 0xB1);
    const __m256 product = _mm256_addsub_ps(_mm256_mul_ps(real, vb), _mm256_mul_ps(imaginary, swapped));
    if (_mm256_movemask_ps(_mm256_cmp_ps(product, product, _CMP_UNORD_Q)) != 0) [[unlikely]] {
      MultiplyPortable(a + k, b + k, scale, out + k, 4);
    } else {
      _mm256_storeu_ps(of + 2 * k, _mm256_mul_ps(product, s));
    }
  }
  if (k < n) MultiplyPortable(a + k, b + k, scale, out + k, n - k);
}

}  // namespace ZqSpectrumProductKernels

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#else

namespace ZqSpectrumProductKernels {

void MultiplyAvx(const std::complex<float>* a, const std::complex<float>* b, float scale, std::complex<float>* out,
                 size_t n) {
  MultiplyPortable(a, b, scale, out, n);
}

}  // namespace ZqSpectrumProductKernels

#endif
