/*
 * Designs a linear-phase FIR filter from gains given at chosen frequencies. Firwin2 spreads the
 * gains over an even frequency grid with Interp, gives each bin the phase of a fixed delay,
 * transforms back to time and keeps the first numTaps values under a Hamming window. The spectrum
 * and the transform are float for both instantiations, so double taps are computed from a float
 * response. The templates are defined here and instantiated at the end for float and double.
 */
#include <core/dsp/spectral/ZqFrequencySampling.h>

#include <core/dsp/fft/ZqRealFourierTransform.h>
#include <core/weightings/ZqWeightings.h>
#include <zqf/math/linear/ZqMatrixGenerators.h>

#include <bit>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace ZqDsp {
namespace {

template <typename FloatType>
const char* Firwin2Signature() {
  if constexpr (std::is_same_v<FloatType, float>) {
    return "ZqVector<FloatType> ZqDsp::Firwin2(const size_t, const std::vector<FrequencyType<FloatType>>, const "
           "std::vector<FloatType>, const FrequencyType<FloatType>) [FloatType = float]";
  } else {
    return "ZqVector<FloatType> ZqDsp::Firwin2(const size_t, const std::vector<FrequencyType<FloatType>>, const "
           "std::vector<FloatType>, const FrequencyType<FloatType>) [FloatType = double]";
  }
}

template <typename FloatType>
const char* InterpSignature() {
  if constexpr (std::is_same_v<FloatType, float>) {
    return "std::vector<FloatType> ZqDsp::Interp(std::vector<FloatType>, std::vector<FloatType>, "
           "std::vector<FloatType>) [FloatType = float]";
  } else {
    return "std::vector<FloatType> ZqDsp::Interp(std::vector<FloatType>, std::vector<FloatType>, "
           "std::vector<FloatType>) [FloatType = double]";
  }
}

// The smallest power of two at least n (1 for n below 2).
size_t NextPowerOfTwo(size_t n) { return n < 2 ? 1 : std::bit_ceil(n); }

}  // namespace

// Piecewise linear interpolation through the points (xp, yp), holding the end values outside them.
// Both x and xp must ascend, because the segment index only moves forward; that makes one pass
// over each enough.
template <typename FloatType>
std::vector<FloatType> Interp(std::vector<FloatType> x, std::vector<FloatType> xp, std::vector<FloatType> yp) {
  if (xp.size() != yp.size()) {
    throw std::invalid_argument(std::string(InterpSignature<FloatType>()) + ": `xp` and `yp` must have equal size.");
  }
  if (x.empty()) {
    return {};
  }
  const size_t knots = xp.size();
  // Refused before yp[0] is read below.
  if (knots == 0) {
    throw std::out_of_range("vector");
  }
  // Prefilling with the first value already settles the single-knot case and each x at or below
  // xp[0].
  std::vector<FloatType> y(x.size(), yp[0]);
  if (knots == 1) {
    return y;
  }
  size_t segment = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    const FloatType xi = x[i];
    if (xi <= xp[0]) {
      continue;
    }
    // The bound keeps segment + 1 a valid knot. With xp = {0, 10, 20}, yp = {0, 1, 3} and xi = 15,
    // segment moves to 1, the slope is 0.2 and the result is 5 * 0.2 + 1 = 2.
    while (segment + 2 < knots && xi > xp[segment + 1]) {
      ++segment;
    }
    if (xi > xp[knots - 1]) {
      y[i] = yp[knots - 1];
      continue;
    }
    // Two equal knots describe a jump and do not divide by zero: with xp = {0, 10, 10, 20}, xi =
    // 10 stays in the first segment and xi = 11 passes over the zero-width one.
    const FloatType slope = (yp[segment + 1] - yp[segment]) / (xp[segment + 1] - xp[segment]);
    y[i] = (xi - xp[segment]) * slope + yp[segment];
  }
  return y;
}

template <typename FloatType>
ZqVector<FloatType> Firwin2(const size_t numTaps, const std::vector<FrequencyType<FloatType>> freq,
                            const std::vector<FloatType> gain, const FrequencyType<FloatType> samplingRate) {
  // The frequencies must span 0 to half the sampling rate, so that the grid built below lies
  // within the knots; a last value above half the rate is accepted.
  if (freq.size() < 2 || freq.front() > 0 ||
      0.5 * static_cast<double>(samplingRate) > static_cast<double>(freq.back())) {
    throw std::invalid_argument(std::string(Firwin2Signature<FloatType>()) +
                                ": Function need at least two freq values. The first value in the list must be 0.0, "
                                "and the last value must be `samplingRate`/2");
  }
  if (freq.size() != gain.size()) {
    throw std::invalid_argument(std::string(Firwin2Signature<FloatType>()) +
                                ": `freq` and `gain` must have the same size.");
  }
  const FloatType nyquist = FloatType(0.5) * samplingRate;
  // The m + 1 grid points become the bins of a transform of length 2m, which leaves room for all
  // taps: numTaps = 100 gives m = 128, 129 bins and length 256.
  const size_t m = NextPowerOfTwo(numTaps);
  const ZqVector<FloatType> gridVector = Linspace<FloatType>(FloatType(0), nyquist, static_cast<int>(m + 1));
  const std::vector<FloatType> grid(gridVector.begin(), gridVector.end());
  const std::vector<FloatType> gains = Interp<FloatType>(grid, freq, gain);

  // A phase of x (1 - N) pi / fs delays the response by (N - 1) / 2 samples.
  const FloatType halfPhase =
      static_cast<FloatType>(1.0 - static_cast<double>(numTaps)) * FloatType(0.5) * std::numbers::pi_v<FloatType>;
  // At half the sampling rate the phase equals halfPhase. For numTaps = 5 that is -2 pi, a delay
  // of 2 samples at pi per sample.
  const FloatType phaseScale = FloatType(2) * halfPhase;
  const FloatType inverseRate = FloatType(1) / samplingRate;
  ZqFft::FrequencySpectrum bins(m + 1);
  for (size_t i = 0; i <= m; ++i) {
    const FloatType phase = grid[i] * phaseScale * inverseRate;
    // Holds at frequency zero, and in every bin when numTaps is 1, as the delay is then zero.
    if (phase == FloatType(0)) {
      bins[i] = ZqComplexFloat(static_cast<float>(gains[i]), 0.0f);
    } else {
      bins[i] = ZqComplexFloat(static_cast<float>(gains[i] * std::cos(phase)),
                               static_cast<float>(gains[i] * std::sin(phase)));
    }
  }

  // m is a power of two, so its trailing zeros are its logarithm, and one more doubles the length:
  // m = 128 gives 7 + 1 = 8, for 256 values.
  const size_t exponent = static_cast<size_t>(std::countr_zero(m)) + 1;
  const auto transform =
      ZqFft::ZqRealFourierTransform::Create(ZqPowerOf2(exponent), ZqFft::ZqRealFourierTransform::WithInverse);
  const std::vector<float> response = transform->InverseTransform(std::span<const ZqComplexFloat>(bins));
  // The inverse does not divide by its length, so the taps are scaled here.
  const float scale = 1.0f / static_cast<float>(response.size());

  ZqVector<FloatType> taps(static_cast<int>(numTaps));
  for (size_t n = 0; n < numTaps; ++n) {
    // The symmetric window peaks at (numTaps - 1) / 2, the same point the phase moved the response
    // to; changing one without the other would spoil the taps' symmetry.
    const FloatType window =
        ZqWeightings::GetWindowFunctionFactor<FloatType>(ZqWeightings::Hamming, n, numTaps, Symmetric);
    taps[static_cast<int>(n)] = static_cast<FloatType>(response[n]) * static_cast<FloatType>(scale) * window;
  }
  return taps;
}

template ZqVector<float> Firwin2<float>(const size_t, const std::vector<float>, const std::vector<float>, const float);
template ZqVector<double> Firwin2<double>(const size_t, const std::vector<double>, const std::vector<double>,
                                          const double);
template std::vector<float> Interp<float>(std::vector<float>, std::vector<float>, std::vector<float>);
template std::vector<double> Interp<double>(std::vector<double>, std::vector<double>, std::vector<double>);

}  // namespace ZqDsp
