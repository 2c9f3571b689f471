/*
 * Runs real forward and inverse transforms of one fixed length on shared FFTW plans, which the
 * instance uses but does not own. Each call checks its spans, then picks the caller's memory or
 * the instance's working buffer for the plan to run on. Those buffers and the inverse plan, which
 * may be made late, are written without a lock, so one instance must not run in two threads at
 * once.
 */
#include "FftwRealFourierTransform.h"

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <string>

namespace ZqFft {
namespace {

fftwf_complex* AsFftw(ZqComplexFloat* p) { return reinterpret_cast<fftwf_complex*>(p); }

// FFTW takes the length as an int: 2^30 passes, while 2^31 is one above INT_MAX and throws.
// PlanLength() relies on this check.
int CheckedPlanLength(uint64_t length) {
  if (length > static_cast<uint64_t>(INT_MAX)) {
    throw std::runtime_error("FFTW could not plan a real transform of length " + std::to_string(length));
  }
  return static_cast<int>(length);
}

}  // namespace

FftwRealFourierTransform::FftwRealFourierTransform(ZqPowerOf2 length, InversePlanInit inversePlan, PlanEffort effort)
    : ZqRealFourierTransform(length),
      mEstimated(effort == Estimated),
      mForward(ZqFftw::GetForwardPlan(CheckedPlanLength(mLength), mEstimated)),
      mInverse(inversePlan == WithInverse ? ZqFftw::GetInversePlan(PlanLength(), mEstimated) : nullptr),
      mReal(ZqFftw::AllocateBuffer<float>(mLength)),
      mComplex(ZqFftw::AllocateBuffer<ZqComplexFloat>(mLength / 2 + 1)) {}

void FftwRealFourierTransform::ForwardTransform(std::span<const float> x, std::span<ZqComplexFloat> spectrum,
                                                SpectrumType type, int stride) {
  CheckBuffers(x, spectrum, type, stride);
  const size_t n = mLength;
  const size_t half = n / 2;

  const float* input = x.data();
  if (stride != 1 || !ZqFftw::IsAligned(input)) {
    const size_t step = static_cast<size_t>(stride);
    for (size_t i = 0; i < n; ++i) {
      mReal[i] = x[i * step];
    }
    input = mReal.get();
  }
  const bool direct = ZqFftw::IsAligned(spectrum.data());
  ZqComplexFloat* output = direct ? spectrum.data() : mComplex.get();
  // The plan preserves the input of a real-to-complex transform out of place.
  fftwf_execute_dft_r2c(mForward, const_cast<float*>(input), AsFftw(output));
  if (!direct) {
    std::copy(output, output + half + 1, spectrum.begin());
  }
  // Both bins are real for real input; this makes their imaginary parts exactly zero.
  spectrum[0].imag(0.0f);
  spectrum[half].imag(0.0f);
  if (type == FullSpectrum) {
    // Bins above N/2 mirror the lower ones: with N = 32, bin 17 is the conjugate of bin 15 and bin
    // 31 that of bin 1.
    for (size_t k = half + 1; k < n; ++k) {
      spectrum[k] = std::conj(spectrum[n - k]);
    }
  }
}

void FftwRealFourierTransform::InverseTransform(std::span<const ZqComplexFloat> spectrum, std::span<float> y) {
  CheckBuffers(y, spectrum, SingleSided, 1);
  const size_t n = mLength;
  const size_t half = n / 2;
  if (mInverse == nullptr) {
    mInverse = ZqFftw::GetInversePlan(PlanLength(), mEstimated);
  }
  // The complex-to-real plan overwrites its input; the imaginary parts of bins 0 and N/2 play
  // no part in a real signal's spectrum.
  std::copy(spectrum.begin(), spectrum.begin() + static_cast<std::ptrdiff_t>(half + 1), mComplex.get());
  mComplex[0].imag(0.0f);
  mComplex[half].imag(0.0f);
  const bool direct = ZqFftw::IsAligned(y.data());
  float* output = direct ? y.data() : mReal.get();
  // FFTW does not scale, so a forward and an inverse transform in turn return the signal times N.
  fftwf_execute_dft_c2r(mInverse, AsFftw(mComplex.get()), output);
  if (!direct) {
    std::copy(output, output + n, y.begin());
  }
}

}  // namespace ZqFft
