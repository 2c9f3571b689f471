#pragma once

#include <cstdint>

// The grid beamforming's delay-and-sum of one direction: sum[t] = the sum over rows j, in row
// order, of weights[j] x data[offsets[j] + t], for t below count, starting from zero. Each
// product is rounded to float and then added, as one scale-and-add per row does, so every kernel
// gives the same bits on every processor; the vector kernels hold a stretch of the sum in
// registers while all rows are added, instead of reading and writing the sum once per row.
// No bounds checks, no allocation. The thread sanitizer does not check the kernels' accesses
// (zqf/debug/ZqThreadSanitizer.h): the caller reports the data and sums it hands them.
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

// The sum of the squares of count samples in sixteen partial sums (partial k takes the samples
// whose position is k modulo 16, in order), then the partials added in a fixed tree and the
// samples after the last whole sixteen one by one: the same bits from every kernel, without the
// one long chain of dependent additions that a plain loop is.
using SquaresKernel = float (*)(const float* samples, int count);

float SumOfSquaresPortable(const float* samples, int count);
// Only where the processor has AVX.
float SumOfSquaresAvx(const float* samples, int count);
// Only where the processor has AVX-512F.
float SumOfSquaresAvx512(const float* samples, int count);

SquaresKernel SelectSquaresKernel();

}  // namespace ScanGridBeamSum
