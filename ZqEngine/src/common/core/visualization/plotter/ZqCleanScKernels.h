#pragma once

#include <cstddef>

// Kernels of CLEAN-SC's component update over a range of map points, real and imaginary parts
// apart. For every point i of the range:
//   next = scale * sum over blocks v of y_v(i) conj(y_v(peak))
//          - sum over earlier components k of w_k b_k(i),
//   next *= norm, stored, and values(i) -= factor * |next|^2,
// with y_v = spectraReal/Imaginary + v * stride, b_k = productsReal/Imaginary + k * stride and
// the peak's terms (peakReal/Imaginary per block, weightsReal/Imaginary per component) given.
// Every point is computed with the same operations in the same order in every kernel, so the
// results are equal bit for bit. No bounds checks, no allocation.

namespace ZqCleanSc {

struct ComponentUpdate {
  const float* spectraReal;
  const float* spectraImaginary;
  const float* peakReal;
  const float* peakImaginary;
  size_t blocks;
  const float* productsReal;
  const float* productsImaginary;
  const float* weightsReal;
  const float* weightsImaginary;
  size_t components;
  // Distance between the rows of spectra and of products.
  size_t stride;
  float scale;
  float norm;
  float factor;
  float* nextReal;
  float* nextImaginary;
  float* values;
};

using Kernel = void (*)(const ComponentUpdate& update, size_t first, size_t last);

void UpdatePortable(const ComponentUpdate& update, size_t first, size_t last);
// Eight points at a time with AVX2 (multiplications and additions apart, as the portable
// kernel). Only where the processor has AVX2.
void UpdateAvx2(const ComponentUpdate& update, size_t first, size_t last);

// The fastest kernel the processor runs (see GetCpuFeatures).
Kernel SelectKernel();

// The update of every point, in stretches whose partial results stay in the first-level cache
// while the rows stream past.
void Update(Kernel kernel, const ComponentUpdate& update, size_t points);

}  // namespace ZqCleanSc
