#pragma once

#include <core/dsp/fft/ZqRealFourierTransform.h>
#include <core/weightings/ZqWeightings.h>

#include <cstdint>
#include <vector>

// Frequency weighting of the bins of a single-sided spectrum and the level correction of a beam's
// windowed, zero-padded spectrum. Pure functions.
namespace ZqFft {

// For every bin of the single-sided spectrum, the A, B or C curve (no weighting: 0 dB) at the
// bin's frequency, in decibels or as the power factor 10^(dB / 10). spectrumSize counts the bins
// for the single-sided type; any other type takes it as a full size N and gives N/2 + 1 bins.
// Throws std::invalid_argument "Invalid single-sided spectrum size" unless the number of bins
// minus one is a power of two, and "Unsupported sound weighting" for an unknown selector.
std::vector<float> GetSoundWeighting(ZqWeightings::SoundWeighting weighting, bool inDb, double sampleRateHz,
                                     uint64_t spectrumSize, SpectrumType type);

// n / (E x N), with E = n x sum(w^2) / sum(w)^2 the equivalent noise bandwidth in bins of the
// symmetric window w over the windowedSamples n; 1 for a rectangular window over the whole length.
// Needs n of at least 2: n = 0 gives not-a-number, n = 1 throws the window's error.
double GetBeamValueCorrectionFactor(ZqPowerOf2 fftLength, uint64_t windowedSamples,
                                    ZqWeightings::WindowFunction window);

}  // namespace ZqFft
