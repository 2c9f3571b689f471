#include "ZqBeamSumKernels.h"

#include <zqf/numeric/ZqCpuFeatures.h>

namespace ZqBeamSum {

namespace {

// Four rows per pass over the beam: a quarter of the beam traffic of one row at a time, in a
// loop the compiler vectorises.
void AddFourRows(float* __restrict beam, const float* __restrict r0, const float* __restrict r1,
                 const float* __restrict r2, const float* __restrict r3, const float* weights, int count) {
  const float w0 = weights[0], w1 = weights[1], w2 = weights[2], w3 = weights[3];
  for (int t = 0; t < count; ++t) {
    beam[t] += w0 * r0[t] + w1 * r1[t] + w2 * r2[t] + w3 * r3[t];
  }
}

void AddRow(float* __restrict beam, const float* __restrict row, float weight, int count) {
  for (int t = 0; t < count; ++t) {
    beam[t] += weight * row[t];
  }
}

}  // namespace

void AddWeightedRowsPortable(float* beam, const float* data, const int* offsets, const float* weights, int rows,
                             int count) {
  int j = 0;
  for (; j + 4 <= rows; j += 4) {
    AddFourRows(beam, data + offsets[j], data + offsets[j + 1], data + offsets[j + 2], data + offsets[j + 3],
                weights + j, count);
  }
  for (; j < rows; ++j) {
    AddRow(beam, data + offsets[j], weights[j], count);
  }
}

void AddWeightedRowPairsPortable(float* first, float* second, const float* data, const int* offsets,
                                 const float* weights, const PairRows* classes, int classCount, int count) {
  float* __restrict sums = first;
  int j = 0;
  for (int c = 0; c < classCount; ++c) {
    float* __restrict shifted = second - classes[c].shift;
    for (int end = j + classes[c].rows; j < end; ++j) {
      const float* __restrict row = data + offsets[j];
      const float weight = weights[j];
      for (int t = 0; t < count; ++t) {
        sums[t] += weight * row[t];
        shifted[t] += weight * row[t];
      }
    }
  }
}

Kernels SelectKernels() {
#if defined(__x86_64__) || defined(__i386__)
  const CpuFeatures cpu = GetCpuFeatures();
  if (cpu.avx512f && cpu.avx512vl && cpu.avx2 && cpu.fma3) {
    return {SelectKernel(), &AddWeightedRowPairsAvx512};
  }
  if (cpu.avx2 && cpu.fma3) {
    return {SelectKernel(), &AddWeightedRowPairsAvx2AndFma3};
  }
#endif
  return {&AddWeightedRowsPortable, &AddWeightedRowPairsPortable};
}

Kernel SelectKernel() {
#if defined(__x86_64__) || defined(__i386__)
  const CpuFeatures cpu = GetCpuFeatures();
  if (cpu.avx512f && cpu.avx2 && cpu.fma3) {
    return &AddWeightedRowsAvx512;
  }
  if (cpu.avx2 && cpu.fma3) {
    return &AddWeightedRowsAvx2AndFma3;
  }
#endif
  return &AddWeightedRowsPortable;
}

}  // namespace ZqBeamSum
