#pragma once

// Kernels of the broadband map's delay-and-sum: beam[t] += sum over rows j of weights[j] x
// data[offsets[j] + t], for t below count. No bounds checks, no allocation.

namespace ZqBeamSum {

using Kernel = void (*)(float* beam, const float* data, const int* offsets, const float* weights, int rows, int count);

void AddWeightedRowsPortable(float* beam, const float* data, const int* offsets, const float* weights, int rows,
                             int count);
// With AVX2 and FMA3: every row summed into a stretch of the beam held in registers (the beam is
// read and written once), with fused multiply-adds, so sums differ from the portable kernel's
// within float rounding. Only where the processor has both.
void AddWeightedRowsAvx2AndFma3(float* beam, const float* data, const int* offsets, const float* weights, int rows,
                                int count);

// With AVX-512F (and AVX2 and FMA3): the AVX2 kernel's fused multiply-adds in the same order on
// sixteen samples at a time, so the beams equal that kernel's bit for bit.
void AddWeightedRowsAvx512(float* beam, const float* data, const int* offsets, const float* weights, int rows,
                           int count);

// The fastest kernel the processor runs (see GetCpuFeatures).
Kernel SelectKernel();

}  // namespace ZqBeamSum
