/*
 * Holds what a real transform needs besides the FFT itself: the length limit, the buffer checks,
 * the power of each bin and the overloads that return vectors. Create hands out the FFTW
 * implementation behind the base class. The vector overloads size their result and pass it to the
 * span versions, and the FFTW transforms call back into CheckBuffers before they touch memory.
 */
#include <core/dsp/fft/ZqRealFourierTransform.h>

#include <core/dsp/fft/ZqSpectrum.h>
#include <zqf/debug/ZqThreadSanitizer.h>

#include "FftwPlans.h"
#include "FftwRealFourierTransform.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace ZqFft {
namespace {

// The prefix ends in an open bracket that this message closes: 16 values where 17 are needed read
// "(was 16, expected >= 17)".
void CheckSize(const char* prefix, size_t size, uint64_t required) {
  if (size < required) {
    throw std::invalid_argument(std::string(prefix) + std::to_string(size) +
                                ", expected >= " + std::to_string(required) + ")");
  }
}

// |X[k]|^2 of interleaved real and imaginary parts (a complex<float> is laid out as two floats).
// A hot loop over the caller's buffers: reported to the thread sanitizer as two ranges. It calls
// nothing, as the compiler inlines no checked function into an unchecked one.
ZQ_NO_THREAD_SANITIZE void SquaredMagnitudes(const float* spectrum, float* power, uint64_t bins) {
  ZqThreadSanitizer::Read(spectrum, bins * 2 * sizeof(float));
  ZqThreadSanitizer::Write(power, bins * sizeof(float));
  for (uint64_t k = 0; k < bins; ++k) {
    const float re = spectrum[2 * k];
    const float im = spectrum[2 * k + 1];
    power[k] = re * re + im * im;
  }
}

}  // namespace

std::unique_ptr<ZqRealFourierTransform> ZqRealFourierTransform::Create(ZqPowerOf2 length, InversePlanInit inversePlan,
                                                                       PlanEffort effort) {
  return std::make_unique<FftwRealFourierTransform>(length, inversePlan, effort);
}

void ZqRealFourierTransform::KeepPlansIn(const std::filesystem::path& file) { ZqFftw::KeepWisdomIn(file); }

// Runs before the derived constructor's own members, so a length of 16 throws before a plan or
// buffer is made for it.
ZqRealFourierTransform::ZqRealFourierTransform(ZqPowerOf2 length)
    : mExponent(length.Exponent()), mLength(length.Value()) {
  if (mLength < 32) {
    throw std::invalid_argument("ZqRealFourierTransform: FFT length must be at least 32, got " +
                                std::to_string(mLength));
  }
}

// Serves both directions: real is the input of a forward transform and the output of an inverse
// one. It asks for stride * N samples, a little more than is read: N = 32 with stride 2 needs 64,
// though index 62 is the last one used. Longer buffers pass.
size_t ZqRealFourierTransform::CheckBuffers(std::span<const float> real, std::span<const ZqComplexFloat> complex,
                                            SpectrumType type, int stride) const {
  if (stride < 1) {
    throw std::invalid_argument("Stride must be at least 1 (was " + std::to_string(stride) + ")");
  }
  // The stride is widened before the product, which is then formed in 64 bits; the check above
  // keeps a negative one from wrapping to a huge count.
  const uint64_t samples = static_cast<uint64_t>(stride) * mLength;
  CheckSize("Real data buffer is too short (was ", real.size(), samples);
  switch (type) {
    case FullSpectrum:
      CheckSize("Output buffer is too short (was ", complex.size(), mLength);
      break;
    case SingleSided:
      CheckSize("Complex data buffer is too short (was ", complex.size(), mLength / 2 + 1);
      break;
    default:
      throw std::invalid_argument("Unknown spectrum type");
  }
  return samples;
}

// Gives plain squared magnitudes without any scaling, so 3 + 4i becomes 25. Both sizes are checked
// here because the loop works on raw pointers.
void ZqRealFourierTransform::PowerSpectralDensity(std::span<const ZqComplexFloat> spectrum, std::span<float> power) {
  const uint64_t bins = mLength / 2 + 1;
  CheckSize("Complex data buffer is too short (was ", spectrum.size(), bins);
  CheckSize("Output data buffer is too short (was ", power.size(), bins);
  SquaredMagnitudes(reinterpret_cast<const float*>(spectrum.data()), power.data(), bins);
}

FrequencySpectrum ZqRealFourierTransform::ForwardTransform(std::span<const float> x, SpectrumType type, int stride) {
  FrequencySpectrum spectrum(GetSpectrumSize(type, GetLength()));
  // A stride below 1 skips the padding, whose size would make no sense, and is left to the span
  // overload to refuse.
  const uint64_t samples = stride < 1 ? 0 : static_cast<uint64_t>(stride) * mLength;
  if (stride >= 1 && x.size() < samples) {
    // Short input is extended with zeros: 20 samples for N = 32 at stride 1 get 12 zeros behind
    // them.
    std::vector<float> padded(samples, 0.0f);
    std::copy(x.begin(), x.end(), padded.begin());
    ForwardTransform(std::span<const float>(padded), std::span<ZqComplexFloat>(spectrum), type, stride);
  } else {
    ForwardTransform(x, std::span<ZqComplexFloat>(spectrum), type, stride);
  }
  return spectrum;
}

std::vector<float> ZqRealFourierTransform::PowerSpectralDensity(std::span<const ZqComplexFloat> spectrum) {
  std::vector<float> power(mLength / 2 + 1);
  PowerSpectralDensity(spectrum, std::span<float>(power));
  return power;
}

std::vector<float> ZqRealFourierTransform::InverseTransform(std::span<const ZqComplexFloat> spectrum) {
  // The same limit as N/2 + 1 bins in CheckBuffers, but reported as a runtime_error before the
  // result is allocated.
  if (spectrum.size() <= mLength / 2) {
    throw std::runtime_error(
        "std::vector<float> ZqFft::ZqRealFourierTransform::InverseTransform(std::span<const ZqComplexFloat>) Input "
        "buffer is too small to perform FFT operations.");
  }
  std::vector<float> y(mLength);
  InverseTransform(spectrum, std::span<float>(y));
  return y;
}

}  // namespace ZqFft
