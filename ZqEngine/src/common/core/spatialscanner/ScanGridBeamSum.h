#pragma once

#include <cstdint>

// The grid beamforming's delay-and-sum of one direction: sum[t] = the sum over rows j, in row
// order, of weights[j] x data[offsets[j] + t], for t below count, starting from zero. Each
// product is rounded to float and then added, as one scale-and-add per row does, so every kernel
// gives the same bits on every processor; the vector kernels hold a stretch of the sum in
// registers while all rows are added, instead of reading and writing the sum once per row.
// No bounds checks, no allocation.
namespace ScanGridBeamSum {

using Kernel = void (*)(float* sum, const float* data, const int32_t* offsets, const float* weights, int rows,
                        int count);

void SumRowsPortable(float* sum, const float* data, const int32_t* offsets, const float* weights, int rows, int count);
// Eight samples per instruction, 64 of them in registers. Only where the processor has AVX.
void SumRowsAvx(float* sum, const float* data, const int32_t* offsets, const float* weights, int rows, int count);
// Sixteen samples per instruction, 128 of them in registers. Only where the processor has
// AVX-512F.
void SumRowsAvx512(float* sum, const float* data, const int32_t* offsets, const float* weights, int rows, int count);

// The fastest kernel the processor runs (see GetCpuFeatures).
Kernel SelectKernel();

}  // namespace ScanGridBeamSum
