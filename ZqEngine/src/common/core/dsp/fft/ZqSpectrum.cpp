#include <core/dsp/fft/ZqSpectrum.h>

#include <zqf/debug/ZqThreadSanitizer.h>

#include <bit>
#include <stdexcept>
#include <string>

namespace ZqFft {
namespace {

// m = size - 1 must be a power of two; returns m.
uint64_t CheckedHalfLength(uint64_t singleSidedSize) {
  const uint64_t half = singleSidedSize - 1;
  if (!std::has_single_bit(half)) {
    throw std::invalid_argument("Invalid single-sided spectrum size");
  }
  return half;
}

// out[i] = in[i] x factor; in place when both are the same. A hot loop over the caller's buffers:
// reported to the thread sanitizer as ranges (in place as the one write), and calling nothing, as
// the compiler inlines no checked function into an unchecked one.
ZQ_NO_THREAD_SANITIZE void Scale(const float* in, float* out, size_t count, float factor) {
  if (in != out) ZqThreadSanitizer::Read(in, count * sizeof(float));
  ZqThreadSanitizer::Write(out, count * sizeof(float));
  for (size_t i = 0; i < count; ++i) {
    out[i] = in[i] * factor;
  }
}

// power[k] = |X[k]|^2 x factor from interleaved real and imaginary parts, rounded as the squared
// magnitude and then its scaling are. Unchecked as Scale is; the spectrum, which the transform
// wrote unseen by the thread sanitizer, is reported as written.
ZQ_NO_THREAD_SANITIZE void NormalizedPower(float* spectrum, float* power, uint64_t bins, float factor) {
  ZqThreadSanitizer::Write(spectrum, bins * 2 * sizeof(float));
  ZqThreadSanitizer::Write(power, bins * sizeof(float));
  for (uint64_t k = 0; k < bins; ++k) {
    const float re = spectrum[2 * k];
    const float im = spectrum[2 * k + 1];
    const float squared = re * re + im * im;
    power[k] = squared * factor;
  }
}

}  // namespace

uint64_t GetSpectrumSize(SpectrumType type, ZqPowerOf2 length) {
  switch (type) {
    case SingleSided:
      return length.Value() / 2 + 1;
    case FullSpectrum:
      return length.Value();
  }
  throw std::invalid_argument("Unknown spectrum type");
}

ZqPowerOf2 GetSpectrumFullSizeFromSingleSidedSize(uint64_t singleSidedSize) {
  const uint64_t half = CheckedHalfLength(singleSidedSize);
  return ZqPowerOf2(static_cast<size_t>(std::countr_zero(half)) + 1);
}

double GetFrequencyResolution(uint64_t spectrumSize, double sampleRateHz, SpectrumType type) {
  switch (type) {
    case FullSpectrum:
      return sampleRateHz / static_cast<double>(spectrumSize);
    case SingleSided:
      return sampleRateHz / (2.0 * static_cast<double>(CheckedHalfLength(spectrumSize)));
  }
  throw std::invalid_argument("Unknown spectrum type");
}

std::vector<double> GetFrequencyAxis(SpectrumType type, ZqPowerOf2 length, double sampleRateHz) {
  const uint64_t size = GetSpectrumSize(type, length);
  const double spacingHz = GetFrequencyResolution(size, sampleRateHz, type);
  std::vector<double> axis(size);
  for (uint64_t i = 0; i < size; ++i) {
    axis[i] = static_cast<double>(i) * spacingHz;
  }
  return axis;
}

void NormalizedPowerSpectralDensity(std::span<const float> psd, std::span<float> out, int64_t sampleCount,
                                    float windowFactor) {
  if (psd.empty() || out.empty()) {
    throw std::invalid_argument("Input or/and output buffers had size=0");
  }
  if (out.size() < psd.size()) {
    throw std::invalid_argument("\u00b4outPsdData\u00b4 data buffer out of bounds");
  }
  const float factor = 2.0f / (static_cast<float>(sampleCount * sampleCount) * windowFactor);
  Scale(psd.data(), out.data(), psd.size(), factor);
  // The DC bin has no mirror image to fold in.
  out[0] *= 0.5f;
}

std::vector<float> NormalizedPowerSpectralDensity(const std::vector<float>& psd, int64_t sampleCount,
                                                  float windowFactor) {
  std::vector<float> out(psd.size());
  NormalizedPowerSpectralDensity(std::span<const float>(psd), std::span<float>(out), sampleCount, windowFactor);
  return out;
}

void NormalizedPowerSpectralDensity(ZqRealFourierTransform& transform, std::span<const float> x,
                                    std::span<ZqComplexFloat> scratch, std::span<float> out, int64_t sampleCount,
                                    float windowFactor) {
  transform.ForwardTransform(x, scratch, SingleSided, 1);
  const uint64_t bins = transform.GetLength().Value() / 2 + 1;
  if (out.size() < bins) {
    throw std::invalid_argument("Output data buffer is too short (was " + std::to_string(out.size()) +
                                ", expected >= " + std::to_string(bins) + ")");
  }
  // The power and its normalisation in one pass, with the values of the two passes above.
  const float factor = 2.0f / (static_cast<float>(sampleCount * sampleCount) * windowFactor);
  NormalizedPower(reinterpret_cast<float*>(scratch.data()), out.data(), bins, factor);
  if (out.size() > bins) Scale(out.data() + bins, out.data() + bins, out.size() - bins, factor);
  out[0] *= 0.5f;
}

std::vector<float> NormalizedPowerSpectralDensity(ZqRealFourierTransform& transform, std::span<const float> x,
                                                  int64_t sampleCount, float windowFactor) {
  const FrequencySpectrum spectrum = transform.ForwardTransform(x, SingleSided, 1);
  std::vector<float> out = transform.PowerSpectralDensity(std::span<const ZqComplexFloat>(spectrum));
  NormalizedPowerSpectralDensity(std::span<const float>(out), std::span<float>(out), sampleCount, windowFactor);
  return out;
}

}  // namespace ZqFft
