#include "ZqCleanScKernels.h"

#include <zqf/numeric/ZqCpuFeatures.h>

#include <algorithm>

namespace ZqCleanSc {

namespace {

// Points per stretch: the partial sums (2 x 2 KiB) stay near while every row streams past.
constexpr size_t kPointsPerStretch = 512;

}  // namespace

void UpdatePortable(const ComponentUpdate& u, size_t first, size_t last) {
  float* __restrict nextReal = u.nextReal;
  float* __restrict nextImaginary = u.nextImaginary;
  for (size_t i = first; i < last; ++i) {
    nextReal[i] = 0.0f;
    nextImaginary[i] = 0.0f;
  }
  for (size_t v = 0; v < u.blocks; ++v) {
    const float* __restrict a = u.spectraReal + v * u.stride;
    const float* __restrict b = u.spectraImaginary + v * u.stride;
    // y_i conj(y_p) = (a + ib)(c - id) = (ac + bd) + i(bc - ad).
    const float c = u.peakReal[v];
    const float d = u.peakImaginary[v];
    for (size_t i = first; i < last; ++i) {
      nextReal[i] += a[i] * c + b[i] * d;
      nextImaginary[i] += b[i] * c - a[i] * d;
    }
  }
  for (size_t i = first; i < last; ++i) {
    nextReal[i] *= u.scale;
    nextImaginary[i] *= u.scale;
  }
  for (size_t k = 0; k < u.components; ++k) {
    const float* __restrict productReal = u.productsReal + k * u.stride;
    const float* __restrict productImaginary = u.productsImaginary + k * u.stride;
    const float wr = u.weightsReal[k];
    const float wi = u.weightsImaginary[k];
    for (size_t i = first; i < last; ++i) {
      nextReal[i] -= wr * productReal[i] - wi * productImaginary[i];
      nextImaginary[i] -= wr * productImaginary[i] + wi * productReal[i];
    }
  }
  float* __restrict values = u.values;
  for (size_t i = first; i < last; ++i) {
    const float re = nextReal[i] * u.norm;
    const float im = nextImaginary[i] * u.norm;
    nextReal[i] = re;
    nextImaginary[i] = im;
    values[i] -= u.factor * (re * re + im * im);
  }
}

Kernel SelectKernel() {
#if defined(__x86_64__) || defined(__i386__)
  if (GetCpuFeatures().avx2) {
    return &UpdateAvx2;
  }
#endif
  return &UpdatePortable;
}

void Update(Kernel kernel, const ComponentUpdate& update, size_t points) {
  for (size_t first = 0; first < points; first += kPointsPerStretch) {
    kernel(update, first, std::min(points, first + kPointsPerStretch));
  }
}

}  // namespace ZqCleanSc
