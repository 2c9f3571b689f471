#pragma once

#include <cstddef>

// Kernels of CLEAN-SC's component update over a range of map points, real and imaginary parts
// apart. A component's products with every point lie in the span of the window's beam spectra,
// b(i) = sum over blocks v of y_v(i) c_v, so the update of point i reads the point's spectra and
// the component's coefficients c_v alone:
//   values(i) -= factor * |sum over v of y_v(i) c_v|^2,
// with y_v = spectraReal/Imaginary + v * stride; the lowered values' peak comes with it. Every
// point is computed with the same
// operations in the same order in every kernel, so the results are equal bit for bit. No bounds
// checks, no allocation.

namespace ZqCleanSc {

struct ComponentUpdate {
  const float* spectraReal;
  const float* spectraImaginary;
  size_t blocks;
  // Distance between the rows of spectra.
  size_t stride;
  const float* coefficientsReal;
  const float* coefficientsImaginary;
  float factor;
  float* values;
  // The peak counts only values above limit and above zero.
  float limit;
};

inline constexpr size_t kNoPeak = static_cast<size_t>(-1);

// The first of the highest lowered values of a range that exceed the limit and zero (index
// kNoPeak and value 0 where none does).
struct Peak {
  float value;
  size_t index;
};

using Kernel = Peak (*)(const ComponentUpdate& update, size_t first, size_t last);

Peak UpdatePortable(const ComponentUpdate& update, size_t first, size_t last);
// Eight points at a time with AVX2 (multiplications and additions apart, as the portable
// kernel). Only where the processor has AVX2.
Peak UpdateAvx2(const ComponentUpdate& update, size_t first, size_t last);
// Sixteen points at a time with AVX-512F, the same operations. Only where the processor has it.
Peak UpdateAvx512(const ComponentUpdate& update, size_t first, size_t last);

// For the vector kernels: the first of the highest of their lanes' peaks (index below zero for a
// lane without one), then the portable update of the points from rest to last, which come after
// the lanes' points.
Peak FinishLanes(const ComponentUpdate& update, const float* values, const int* indices, int lanes, size_t rest,
                 size_t last);

// The fastest kernel the processor runs (see GetCpuFeatures).
Kernel SelectKernel();

// The update of every point, and the map's peak after it.
Peak Update(Kernel kernel, const ComponentUpdate& update, size_t points);

}  // namespace ZqCleanSc
