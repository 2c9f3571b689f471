/*
 * Computes the A, B and C sound weighting curves at the bins of a spectrum, and a correction
 * factor for windowed transforms. GetSoundWeighting reduces the given size to a single-sided bin
 * count, derives the bin spacing from it and asks for the level of one bin after the other.
 * GetBeamValueCorrectionFactor is independent of the curves and sums over the window's samples.
 */
#include <core/dsp/fft/ZqSoundWeighting.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>

namespace ZqFft {
namespace {

// Squares of the curves' pole frequencies 20.6, 107.7, 737.9, 12200 and 158.5 Hz; the first three
// at single precision.
constexpr float kPole1 = 424.36f;
// Kept as squares because the curves' formulas work on the squared frequency.
constexpr float kPole2 = 11599.29f;
constexpr float kPole3 = 544496.41f;
constexpr double kPole4 = 148840000.0;
constexpr double kPoleB = 25122.25;

// The level of curve weighting at frequencyHz in decibels.
float WeightingLevelDb(ZqWeightings::SoundWeighting weighting, double frequencyHz) {
  const double f2 = frequencyHz * frequencyHz;
  const float f = static_cast<float>(frequencyHz);
  const double outer = (f2 + kPole1) * (f2 + kPole4);
  float ratio = 0.0f;
  float offsetDb = 0.0f;
  switch (weighting) {
    case ZqWeightings::AWeighting: {
      const float root = std::sqrt(static_cast<float>((f2 + kPole2) * (f2 + kPole3)));
      ratio = static_cast<float>(kPole4 * static_cast<double>(f * f * f * f) / (outer * root));
      // Brings the curve to about 0 dB at 1 kHz, where the ratio is about 0.794 or -2.0 dB; the
      // other curves' offsets do the same.
      offsetDb = 2.0f;
      break;
    }
    case ZqWeightings::BWeighting: {
      const float root = std::sqrt(static_cast<float>(f2 + kPoleB));
      ratio = static_cast<float>(kPole4 * static_cast<double>(f * f * f) / (outer * root));
      offsetDb = 0.17f;
      break;
    }
    case ZqWeightings::CWeighting:
      ratio = static_cast<float>(kPole4 * static_cast<double>(f * f) / outer);
      offsetDb = 0.06f;
      break;
    case ZqWeightings::NoWeighting:
    case ZqWeightings::NoWeightingPa:
      return 0.0f;
    default:
      throw std::invalid_argument("Unsupported sound weighting");
  }
  // 0 Hz gives the level of the smallest normal float (about -757 dB) instead of minus infinity.
  ratio = std::max(ratio, std::numeric_limits<float>::min());
  return 20.0f * std::log10(ratio) + offsetDb;
}

// A full size is rounded up to a power of two before halving: 1000 becomes 1024 and gives 513
// bins. Sizes 0 and 1 give one bin, which GetSoundWeighting then refuses.
uint64_t SingleSidedBins(uint64_t spectrumSize, SpectrumType type) {
  if (type == SingleSided) {
    return spectrumSize;
  }
  if (spectrumSize < 2) {
    return 1;
  }
  const int exponent = std::bit_width(spectrumSize - 1);
  // Shifting by 64 would be undefined, so half of 2^64 is written directly as 2^63.
  return (exponent >= 64 ? (uint64_t{1} << 63) : (uint64_t{1} << exponent) / 2) + 1;
}

}  // namespace

std::vector<float> GetSoundWeighting(ZqWeightings::SoundWeighting weighting, bool inDb, double sampleRateHz,
                                     uint64_t spectrumSize, SpectrumType type) {
  const uint64_t bins = SingleSidedBins(spectrumSize, type);
  // Accepts 2^m + 1 bins, such as 513. One bin leaves 0 and no bins wrap around to the largest
  // value; neither is a power of two, so both throw.
  if (!std::has_single_bit(bins - 1)) {
    throw std::invalid_argument("Invalid single-sided spectrum size");
  }
  std::vector<float> result(bins, 0.0f);
  // Twice bins - 1 is the full transform length: 513 bins at 48000 Hz lie 46.875 Hz apart.
  const double spacingHz = sampleRateHz / static_cast<double>(2 * (bins - 1));
  for (uint64_t bin = 0; bin < bins; ++bin) {
    const double frequencyHz = static_cast<double>(static_cast<int32_t>(bin)) * spacingHz;
    const float levelDb = WeightingLevelDb(weighting, frequencyHz);
    // The linear form is a factor for power, not amplitude: -20 dB gives 0.01.
    result[bin] = inDb ? levelDb : static_cast<float>(std::pow(10.0, static_cast<double>(levelDb) / 10.0));
  }
  return result;
}

double GetBeamValueCorrectionFactor(ZqPowerOf2 fftLength, uint64_t windowedSamples,
                                    ZqWeightings::WindowFunction window) {
  double sum = 0.0;
  double sumOfSquares = 0.0;
  for (uint64_t i = 0; i < windowedSamples; ++i) {
    const double w = ZqWeightings::GetWindowFunctionFactor<double>(window, i, windowedSamples, Symmetric);
    sum += w;
    sumOfSquares += w * w;
  }
  const double n = static_cast<double>(windowedSamples);
  // The window's equivalent noise bandwidth in bins, 1 for a rectangular window. With 512 such
  // samples and an FFT length of 1024 the result is 512 / (1 * 1024) = 0.5. The sums are divisors,
  // so the window needs samples that do not add up to zero.
  const double bandwidthBins = n * sumOfSquares / (sum * sum);
  return n / (bandwidthBins * static_cast<double>(fftLength.Value()));
}

}  // namespace ZqFft
