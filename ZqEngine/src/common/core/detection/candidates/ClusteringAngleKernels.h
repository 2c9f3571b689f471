#pragma once

#include <cstddef>

// Kernels of the grouping's pairwise angles: for one direction a (a unit vector in double) and a
// run of directions given by their coordinates x, y, z, out[j] <- the arc cosine of a . b_j
// (Abramowitz and Stegun 4.4.46, to within 2.2e-8; NaN for a NaN product) rounded to float. Every
// value is computed with the same operations in the same order in every kernel, so the results
// are equal bit for bit. No bounds checks, no allocation.

namespace detection_internal {

struct AngleRun {
  double ax;
  double ay;
  double az;
  const double* x;
  const double* y;
  const double* z;
  size_t count;
  double* out;
};

using AngleKernel = void (*)(const AngleRun& run);

// The arc cosine's polynomial in min(|c|, 1), highest power first: every kernel takes
// p <- p * x + k for each coefficient after the first, in this order.
inline constexpr double kArcCosineCoefficients[] = {-0.0012624911, 0.0066700901, -0.0170881256, 0.0308918810,
                                                    -0.0501743046, 0.0889789874, -0.2145988016, 1.5707963050};

// The arc cosine of one product as the kernels compute it.
double ClusteringArcCosine(double c);

void AnglesPortable(const AngleRun& run);
// Four directions at a time with AVX2 (no fused multiply-add). Only where the processor has
// AVX2.
void AnglesAvx2(const AngleRun& run);
// Eight directions at a time with AVX-512F (no fused multiply-add), the last partial vector
// under a mask. Only where the processor has AVX-512F.
void AnglesAvx512(const AngleRun& run);

// The fastest kernel the processor runs (see GetCpuFeatures).
AngleKernel SelectAngleKernel();

}  // namespace detection_internal
