#pragma once

#include <cstddef>

// Kernels of the narrowband maps' beam spectra over groups of 16 grid points: for point i and
// block v,
//   y_v(i) = sum over microphones m of conj(g_i(m)) x_v(m),
// real and imaginary parts apart, with the point's power
//   power(i) = factor * sum over v of |y_v(i)|^2.
// Every point is computed with the same operations in the same order in every kernel (the sums
// over m and over v in increasing order, no fused multiply-add), so the results are equal bit
// for bit. No bounds checks, no allocation.

namespace ZqBeamSpectra {

// Points of one group of the steering layout.
inline constexpr size_t kGroupPoints = 16;

struct Product {
  // The steering entries g_i(m) by groups of points: for group n and microphone m the real parts
  // of the group's 16 points, then their imaginary parts, at steering + (n * microphones + m) *
  // 32. Points past the map's last are zero.
  const float* steering;
  size_t microphones;
  // The block spectra x_v(m) at blockReal/blockImaginary[m * blocks + v].
  const float* blockReal;
  const float* blockImaginary;
  size_t blocks;
  // y_v(i) goes to spectraReal/spectraImaginary[v * stride + i] for every point of the groups
  // (stride at least the groups' points).
  float* spectraReal;
  float* spectraImaginary;
  size_t stride;
  float factor;
  // power(i) goes to power[i] for the points below points only.
  float* power;
  size_t points;
};

using Kernel = void (*)(const Product& product, size_t firstGroup, size_t lastGroup);

void ProductPortable(const Product& product, size_t firstGroup, size_t lastGroup);
// Eight points at a time with AVX2 (multiplications and additions apart, as the portable
// kernel). Only where the processor has AVX2.
void ProductAvx2(const Product& product, size_t firstGroup, size_t lastGroup);
// Sixteen points at a time with AVX-512F, the same operations. Only where the processor has it.
void ProductAvx512(const Product& product, size_t firstGroup, size_t lastGroup);

// The fastest kernel the processor runs (see GetCpuFeatures).
Kernel SelectKernel();

}  // namespace ZqBeamSpectra
