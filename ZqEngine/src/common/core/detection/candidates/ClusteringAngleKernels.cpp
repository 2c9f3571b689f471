#include "ClusteringAngleKernels.h"

#include <zqf/numeric/ZqCpuFeatures.h>

#include <algorithm>
#include <cmath>

namespace detection_internal {

double ClusteringArcCosine(double c) {
  const double x = std::min(std::abs(c), 1.0);
  double p = -0.0012624911;
  p = p * x + 0.0066700901;
  p = p * x - 0.0170881256;
  p = p * x + 0.0308918810;
  p = p * x - 0.0501743046;
  p = p * x + 0.0889789874;
  p = p * x - 0.2145988016;
  p = p * x + 1.5707963050;
  const double a = std::sqrt(1.0 - x) * p;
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
void AnglesAvx2(const AngleRun& run) { AnglesPortable(run); }
void AnglesAvx512(const AngleRun& run) { AnglesPortable(run); }
#endif

}  // namespace detection_internal
