#pragma once

#include <core/dsp/fft/ZqRealFourierTransform.h>

#include "FftwPlans.h"

namespace ZqFft {

// The real FFT on FFTW single precision. Caller buffers aligned for FFTW's vector code (as
// std::vector's are) are transformed where they lie; others, strided input and the inverse's
// input, which FFTW overwrites, pass through the instance's working buffers.
class FftwRealFourierTransform final : public ZqRealFourierTransform {
 public:
  // Prepares the inverse plan now with WithInverse, else on the first inverse transform.
  FftwRealFourierTransform(ZqPowerOf2 length, InversePlanInit inversePlan, PlanEffort effort = Measured);

  using ZqRealFourierTransform::ForwardTransform;
  using ZqRealFourierTransform::InverseTransform;

  void ForwardTransform(std::span<const float> x, std::span<ZqComplexFloat> spectrum, SpectrumType type,
                        int stride) override;
  void InverseTransform(std::span<const ZqComplexFloat> spectrum, std::span<float> y) override;

 private:
  int PlanLength() const { return static_cast<int>(mLength); }

  const bool mEstimated;
  fftwf_plan mForward = nullptr;
  fftwf_plan mInverse = nullptr;
  // N real values and N/2 + 1 complex ones.
  ZqFftw::Buffer<float> mReal;
  ZqFftw::Buffer<ZqComplexFloat> mComplex;
};

}  // namespace ZqFft
