#pragma once

#include <core/dsp/fft/ZqRealFourierTransform.h>

#include <cstdint>
#include <span>
#include <vector>

// Sizes, frequency axes and power spectral densities of the spectra of ZqRealFourierTransform.
// Pure functions; frequencies and sample rates in hertz. An unknown spectrum type is refused
// with std::invalid_argument "Unknown spectrum type".
namespace ZqFft {

// N/2 + 1 (single-sided) or N (full).
uint64_t GetSpectrumSize(SpectrumType type, ZqPowerOf2 length);

// The length N = 2 (size - 1) of the transform whose single-sided spectrum has size values.
// Throws std::invalid_argument "Invalid single-sided spectrum size" unless size - 1 is a power
// of two.
ZqPowerOf2 GetSpectrumFullSizeFromSingleSidedSize(uint64_t singleSidedSize);

// The bin spacing: sampleRateHz / size for the full type, sampleRateHz / (2 (size - 1)) for the
// single-sided type (size checked as by GetSpectrumFullSizeFromSingleSidedSize).
double GetFrequencyResolution(uint64_t spectrumSize, double sampleRateHz, SpectrumType type);

// The frequency of every bin: i times the resolution, from 0; the full axis holds no negative
// frequencies.
std::vector<double> GetFrequencyAxis(SpectrumType type, ZqPowerOf2 length, double sampleRateHz);

// The one-sided power spectral density of power spectrum psd from sampleCount time samples and a
// window factor of the caller's choice: out[i] = psd[i] x 2 / (sampleCount^2 x windowFactor),
// except out[0], which is not doubled. out may be psd. Throws std::invalid_argument "Input or/and
// output buffers had size=0" and "´outPsdData´ data buffer out of bounds" (out shorter than psd).
void NormalizedPowerSpectralDensity(std::span<const float> psd, std::span<float> out, int64_t sampleCount,
                                    float windowFactor);
// The same into a new array of psd's size.
std::vector<float> NormalizedPowerSpectralDensity(const std::vector<float>& psd, int64_t sampleCount,
                                                  float windowFactor);
// Forward transform of x (single-sided, stride 1) into scratch, its power spectral density into
// out, then out normalised in place over its whole length. Throws as the transform's slots.
void NormalizedPowerSpectralDensity(ZqRealFourierTransform& transform, std::span<const float> x,
                                    std::span<ZqComplexFloat> scratch, std::span<float> out, int64_t sampleCount,
                                    float windowFactor);
// The same into new arrays (x zero-padded when shorter than N); N/2 + 1 values.
std::vector<float> NormalizedPowerSpectralDensity(ZqRealFourierTransform& transform, std::span<const float> x,
                                                  int64_t sampleCount, float windowFactor);

}  // namespace ZqFft
