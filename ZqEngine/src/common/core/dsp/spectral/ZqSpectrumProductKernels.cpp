/*
 * Multiplies two spectra bin by bin in plain C++ and chooses at run time between that loop and the
 * AVX kernel, which itself calls the loop for leftover bins.
 */
#include "ZqSpectrumProductKernels.h"

#include <zqf/numeric/ZqCpuFeatures.h>

namespace ZqSpectrumProductKernels {

void MultiplyPortable(const std::complex<float>* a, const std::complex<float>* b, float scale, std::complex<float>* out,
                      size_t n) {
  for (size_t k = 0; k < n; ++k) out[k] = (a[k] * b[k]) * scale;
}

MultiplyKernel SelectMultiply() {
#if defined(__x86_64__) || defined(__i386__)
  return GetCpuFeatures().avx ? &MultiplyAvx : &MultiplyPortable;
#else
  return &MultiplyPortable;
#endif
}

}  // namespace ZqSpectrumProductKernels
