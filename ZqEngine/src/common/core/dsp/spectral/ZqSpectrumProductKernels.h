#pragma once

// The bin-wise product of two spectra behind ZqDsp::ConvolveFFT: out[k] = (a[k] * b[k]) * scale
// for k below n, the product with the bits of std::complex<float>'s (its recovery of infinities
// included), then each part times scale. Every kernel rounds each operation alone (no fused
// multiply-add), so a product is the same on every processor; out may be a or b. No bounds
// checks, no allocation.

#include <complex>
#include <cstddef>

namespace ZqSpectrumProductKernels {

using MultiplyKernel = void (*)(const std::complex<float>* a, const std::complex<float>* b, float scale,
                                std::complex<float>* out, size_t n);

// Plain C++, for any processor.
void MultiplyPortable(const std::complex<float>* a, const std::complex<float>* b, float scale, std::complex<float>* out,
                      size_t n);
// Four values per instruction. Only where the processor has AVX.
void MultiplyAvx(const std::complex<float>* a, const std::complex<float>* b, float scale, std::complex<float>* out,
                 size_t n);

// The fastest kernel the processor runs (see GetCpuFeatures).
MultiplyKernel SelectMultiply();

}  // namespace ZqSpectrumProductKernels
