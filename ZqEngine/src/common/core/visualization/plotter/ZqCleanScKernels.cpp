/*
 * Lowers a range of map values by a component's scaled power and finds the highest value left, in
 * stretches whose partial sums lie on the stack. The vector kernels pass their lanes' peaks to
 * FinishLanes, which merges them and runs the portable loop over the points that fill no whole
 * vector. SelectKernel picks by processor features, and Update runs the pick from point 0.
 */
#include "ZqCleanScKernels.h"

#include <zqf/numeric/ZqCpuFeatures.h>

#include <algorithm>

namespace ZqCleanSc {

namespace {

// Points per stretch of the portable kernel: its partial sums stay near while the blocks pass.
constexpr size_t kPointsPerStretch = 256;

void UpdateStretch(const ComponentUpdate& u, size_t first, size_t count, Peak& peak) {
  float re[kPointsPerStretch] = {};
  float im[kPointsPerStretch] = {};
  for (size_t v = 0; v < u.blocks; ++v) {
    const float* __restrict a = u.spectraReal + v * u.stride + first;
    const float* __restrict b = u.spectraImaginary + v * u.stride + first;
    // y c = (a + ib)(c + id) = (ac - bd) + i(ad + bc).
    const float c = u.coefficientsReal[v];
    const float d = u.coefficientsImaginary[v];
    for (size_t i = 0; i < count; ++i) {
      re[i] += a[i] * c - b[i] * d;
      im[i] += a[i] * d + b[i] * c;
    }
  }
  float* __restrict values = u.values + first;
  for (size_t i = 0; i < count; ++i) {
    values[i] -= u.factor * (re[i] * re[i] + im[i] * im[i]);
  }
  for (size_t i = 0; i < count; ++i) {
    // Both tests are strict, so the first of equal values stays the peak, and a NaN never becomes
    // one.
    if (values[i] > u.limit && values[i] > peak.value) {
      peak = {values[i], first + i};
    }
  }
}

}  // namespace

Peak UpdatePortable(const ComponentUpdate& u, size_t first, size_t last) {
  Peak peak{0.0f, kNoPeak};
  for (size_t i = first; i < last; i += kPointsPerStretch) {
    // The last stretch may be short: 600 points go as 256, 256 and 88.
    UpdateStretch(u, i, std::min(kPointsPerStretch, last - i), peak);
  }
  return peak;
}

Peak FinishLanes(const ComponentUpdate& update, const float* values, const int* indices, int lanes, size_t rest,
                 size_t last) {
  Peak peak{0.0f, kNoPeak};
  for (int lane = 0; lane < lanes; ++lane) {
    if (indices[lane] < 0) {
      continue;
    }
    const size_t index = static_cast<size_t>(indices[lane]);
    // Lane order is not point order, so equal values go to the lower index: point 1 in lane 1
    // beats point 8 in lane 0.
    if (peak.index == kNoPeak || values[lane] > peak.value || (values[lane] == peak.value && index < peak.index)) {
      peak = {values[lane], index};
    }
  }
  if (rest < last) {
    const Peak later = UpdatePortable(update, rest, last);
    // These points come after the lanes' points, so a tie keeps the lanes' peak.
    if (later.index != kNoPeak && (peak.index == kNoPeak || later.value > peak.value)) {
      peak = later;
    }
  }
  return peak;
}

Kernel SelectKernel() {
#if defined(__x86_64__) || defined(__i386__)
  const CpuFeatures cpu = GetCpuFeatures();
  if (cpu.avx512f) {
    return &UpdateAvx512;
  }
  if (cpu.avx2) {
    return &UpdateAvx2;
  }
#endif
  return &UpdatePortable;
}

Peak Update(Kernel kernel, const ComponentUpdate& update, size_t points) { return kernel(update, 0, points); }

}  // namespace ZqCleanSc
