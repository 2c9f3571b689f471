#pragma once

// The scale-and-add of the delay-and-sum: sum[k] += weight * row[k] for k below count, each
// product rounded to float and then added, as the plain loop does; every kernel gives the same
// bits, so a beam does not depend on the processor it runs on. No bounds checks, no allocation.

namespace ZqDelayAndSumKernels {

using AddScaledKernel = void (*)(float* sum, const float* row, float weight, int count);

void AddScaledPortable(float* sum, const float* row, float weight, int count);
// Eight samples per instruction with separate multiply and add (no fused multiply-add). Only
// where the processor has AVX.
void AddScaledAvx(float* sum, const float* row, float weight, int count);

// The fastest kernel the processor runs (see GetCpuFeatures).
AddScaledKernel SelectAddScaled();

}  // namespace ZqDelayAndSumKernels
