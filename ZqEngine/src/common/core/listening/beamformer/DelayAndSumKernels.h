#pragma once

// The interpolation kernels of the delay-and-sum (its scale-and-add is ZqDsp::DelayWeightAndSum).
// Every kernel gives the same bits, so a beam does not depend on the processor it runs on. No
// bounds checks, no allocation; the vector kernel reports its own accesses to the thread sanitizer.

namespace ZqDelayAndSumKernels {

// The interpolation of the delay-and-sum from its phase rows (P of them, stride floats apart):
// for each i below count, out[i] = gain * (sum over j = 0 ... taps - 1 in turn of
// phases[(j % P) x stride + j / P + i] x kernel[j]), starting from 0, each product rounded and
// then added; the same bits from every kernel.
using InterpolatePhasesKernel = void (*)(float* out, const float* phases, long long stride, int padFactor,
                                         const float* kernel, int taps, float gain, int count);

void InterpolatePhasesPortable(float* out, const float* phases, long long stride, int padFactor, const float* kernel,
                               int taps, float gain, int count);
// Sixteen outputs per pass over the taps, multiply and add separate. Only where the processor has AVX.
void InterpolatePhasesAvx(float* out, const float* phases, long long stride, int padFactor, const float* kernel,
                          int taps, float gain, int count);

InterpolatePhasesKernel SelectInterpolatePhases();

}  // namespace ZqDelayAndSumKernels
