#pragma once

#include <core/weightings/ZqWeightings.h>

#include <zqf/math/linear/ZqVector.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <variant>
#include <vector>

// Coefficient sets for the filter objects (core/dsp/filter/ZqFilter.h): b is the feedforward
// set, a the feedback set with a[0] = 1, coefficient k weighing the sample k steps back. The
// functions keep no state and run on any thread.
namespace ZqDsp {

enum class FilterType : int32_t { lowpass = 0, highpass = 1, bandpass = 2, bandstop = 3 };

// The truncated sinc without a window.
struct FirSinc1dParameters {};
// The sinc times a symmetric window.
struct FirSinc1dWindowedParameters {
  ZqWeightings::WindowFunction window = ZqWeightings::Hann;
};
using FirFilterGeneratorParameters = std::variant<FirSinc1dParameters, FirSinc1dWindowedParameters>;

// The taps of a sinc FIR filter. Cutoffs are fractions of the Nyquist frequency strictly
// between 0 and 1: one for lowpass and highpass, (lower edge, upper edge) for bandpass and
// bandstop. order + 1 taps; highpass and bandstop raise an odd order to the next even one.
// The gain is not rescaled. A negative order throws std::invalid_argument "... order >= 0".
// Throws std::invalid_argument "ZqVector<float> ZqDsp::GenerateFirFilter(int, ZqDsp::FilterType,
// std::vector<float>, FirFilterGeneratorParameters): filterCutoffs must be ..." for a wrong
// number of cutoffs (checked first) or a cutoff outside (0, 1); a window with a single tap
// fails in the window function.
ZqVector<float> GenerateFirFilter(int order, FilterType type, std::vector<float> cutoffs,
                                  FirFilterGeneratorParameters parameters);

// One second-order Butterworth low- or high-pass section (bilinear transform, Q = 1/sqrt(2)),
// normalised so that a0 = 1.
struct ButterworthSection {
  double b0, b1, b2, a1, a2;
};
ButterworthSection DesignButterworthSection(double cutoffHz, double sampleRateHz, bool highPass);

// A second-order Butterworth high-pass with its cutoff at 25/44100 of the sample rate, which
// removes a DC offset: (b, a).
std::pair<ZqVector<float>, ZqVector<float>> GenerateDcStopFilter();

// Five sections (b, a), in the order the signal passes them, of a ninth-order elliptic
// low-pass behind an upsampler by `factor` (2, 3, 4, 6 or 8; 3 gives the sections of 4):
// four second-order sections, then one first-order section. Gain 1 at DC, 1 dB passband
// ripple, 80 dB stopband attenuation, passband edge just below the Nyquist frequency before
// upsampling. Throws std::runtime_error "... Unsupported upsampling factor <factor>.
// Supported values are 2, 4, 6, and 8." for any other factor.
using IirSections = std::array<std::pair<ZqVector<float>, ZqVector<float>>, 5>;
IirSections GenerateAntialiasingIirFilter(size_t factor);

}  // namespace ZqDsp
