/*
 * Adds weighted rows of samples to a beam: for every k below count, beam[k] grows by the sum over
 * j of weights[j] * data[offsets[j] + k]. SelectKernel picks the implementation for the CPU at run
 * time, and the vector version hands its last few samples to the portable one.
 */
#include "ZqBeamSumKernels.h"

#include <zqf/numeric/ZqCpuFeatures.h>

namespace ZqBeamSum {

void AddWeightedRowsPortable(float* beam, const float* data, const int* offsets, const float* weights, int rows,
                             int count) {
  constexpr int kStretch = 16;
  int start = 0;
  for (; start + kStretch <= count; start += kStretch) {
    float sum[kStretch];
    for (int i = 0; i < kStretch; ++i) {
      sum[i] = beam[start + i];
    }
    for (int j = 0; j < rows; ++j) {
      const float weight = weights[j];
      const float* row = data + offsets[j] + start;
      for (int i = 0; i < kStretch; ++i) {
        sum[i] += weight * row[i];
      }
    }
    for (int i = 0; i < kStretch; ++i) {
      beam[start + i] = sum[i];
    }
  }
  // Takes the remainder: with count 37, these are samples 32 to 36.
  for (; start < count; ++start) {
    float sum = beam[start];
    for (int j = 0; j < rows; ++j) {
      sum += weights[j] * data[offsets[j] + start];
    }
    beam[start] = sum;
  }
}

Kernel SelectKernel() {
#if defined(__x86_64__) || defined(__i386__)
  const CpuFeatures cpu = GetCpuFeatures();
  if (cpu.avx2 && cpu.fma3) {
    return &AddWeightedRowsAvx2AndFma3;
  }
#endif
  return &AddWeightedRowsPortable;
}

}  // namespace ZqBeamSum
