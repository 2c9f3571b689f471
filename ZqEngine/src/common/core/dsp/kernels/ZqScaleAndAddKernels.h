#pragma once

// The scale-and-add behind ZqDsp::DelayWeightAndSum: sum[k] += weight * row[k] for k below count,
// each product rounded to float and then added, as the plain loop does; every kernel gives the
// same bits, so a beam does not depend on the processor it runs on. No bounds checks, no
// allocation. The thread sanitizer does not check the vector kernels' accesses: their callers
// report the rows and sums (zqf/debug/ZqThreadSanitizer.h).

namespace ZqScaleAndAddKernels {

using AddScaledKernel = void (*)(float* sum, const float* row, float weight, int count);

void AddScaledPortable(float* sum, const float* row, float weight, int count);
// Eight samples per instruction with separate multiply and add (no fused multiply-add). Only
// where the processor has AVX.
void AddScaledAvx(float* sum, const float* row, float weight, int count);

// The fastest kernel the processor runs (see GetCpuFeatures).
AddScaledKernel SelectAddScaled();

// Several scale-and-adds into one sum at once: for each k below count, for r = 0 ... rowCount - 1
// in turn, sum[k] += weights[r] * rows[r][k], each product rounded and then added; the same bits
// as rowCount calls of the scale-and-add in that order, reading and writing sum once.
// 1 <= rowCount <= kMaxRows.
constexpr int kMaxRows = 8;
using AddScaledRowsKernel = void (*)(float* sum, const float* const* rows, const float* weights, int rowCount,
                                     int count);

void AddScaledRowsPortable(float* sum, const float* const* rows, const float* weights, int rowCount, int count);
// Eight samples per instruction, multiply and add separate. Only where the processor has AVX.
void AddScaledRowsAvx(float* sum, const float* const* rows, const float* weights, int rowCount, int count);

AddScaledRowsKernel SelectAddScaledRows();

// Both, from one look at the processor's features.
struct Kernels {
  AddScaledKernel one;
  AddScaledRowsKernel rows;
};
Kernels SelectKernels();

}  // namespace ZqScaleAndAddKernels
