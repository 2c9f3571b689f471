/*
 * Computes the angles in plain C++ and picks, from the processor's features, which kernel callers
 * run.
 */
#include "ClusteringAngleKernels.h"

#include <zqf/numeric/ZqCpuFeatures.h>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace detection_internal {

double ClusteringArcCosine(double c) {
  // Rounding can push the product of unit vectors just past 1, where the root below would be NaN.
  // With |c| as first argument, std::min passes a NaN through.
  const double x = std::min(std::abs(c), 1.0);
  double p = kArcCosineCoefficients[0];
  for (size_t k = 1; k < std::size(kArcCosineCoefficients); ++k) p = p * x + kArcCosineCoefficients[k];
  const double a = std::sqrt(1.0 - x) * p;
  // For c = -1, x is 1 and a is 0, giving pi. NaN fails both comparisons and returns itself.
  return c < 0.0 ? 3.141592653589793 - a : (c >= 0.0 ? a : c);
}

void AnglesPortable(const AngleRun& run) {
  for (size_t j = 0; j < run.count; ++j) {
    const double c = run.ax * run.x[j] + run.ay * run.y[j] + run.az * run.z[j];
    run.out[j] = static_cast<float>(ClusteringArcCosine(c));
  }
}

AngleKernel SelectAngleKernel() {
#if defined(__x86_64__) || defined(__i386__)
  const CpuFeatures cpu = GetCpuFeatures();
  if (cpu.avx512f) {
    return &AnglesAvx512;
  }
  if (cpu.avx2) {
    return &AnglesAvx2;
  }
#endif
  return &AnglesPortable;
}

#if !(defined(__x86_64__) || defined(__i386__))
// Defined here so that both names still link off x86.
void AnglesAvx2(const AngleRun& run) { AnglesPortable(run); }
void AnglesAvx512(const AngleRun& run) { AnglesPortable(run); }
#endif

}  // namespace detection_internal
