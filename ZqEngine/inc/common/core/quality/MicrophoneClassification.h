#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// The verdict of one microphone after a quality-assurance pass: one plain state, not flags.
enum class MicrophoneClassification : int32_t {
  OK = 0,
  UNUSED = 1,
  HIGH = 2,
  EXTREME_HIGH = 3,
  LOW = 4,
  EXTREME_LOW = 5,
  DEAD = 6,
  NOISY = 7,
  EXTREME_NOISY = 8,
  GHOST = 9,
};

// "OK", "UNUSED", "HIGH", "EXTREME HIGH", "LOW", "EXTREME LOW", "DEAD", "NOISY", "EXTREME NOISY",
// "GHOST". Throws std::runtime_error "std::string GetClassificationStr(MicrophoneClassification):
// Unknown enum value (<value>)." for any other value.
std::string GetClassificationStr(MicrophoneClassification classification);
// The value whose text equals text exactly. Throws std::runtime_error "MicrophoneClassification
// GetClassificationType(std::string): Unknown string value (<text>)." otherwise.
MicrophoneClassification GetClassificationType(std::string text);

// Merges two verdicts of one microphone, a being the accumulated one: UNUSED in a wins, OK gives
// way to the other, else the more severe by EXTREME HIGH, EXTREME NOISY, HIGH, NOISY, EXTREME LOW,
// LOW, DEAD, GHOST. Not symmetric: UNUSED in b beats only OK.
MicrophoneClassification ClassificationOr(MicrophoneClassification a, MicrophoneClassification b);

// The result of one microphone in one pass. A new record is all zero (both verdicts OK).
struct MicrophoneQualityInfo {
  MicrophoneQualityInfo() = default;

  // The verdict after the last test that touched the microphone.
  MicrophoneClassification finalClassification = MicrophoneClassification::OK;
  // The first verdict other than OK of the pass; never overwritten within the pass.
  MicrophoneClassification initialClassification = MicrophoneClassification::OK;
  // Population variance of the samples (full scale 1.0).
  double variance = 0.0;
  // 10 log10(variance / median variance of the array), dB.
  double varianceDeviation = 0.0;
  // Mean power spectral density of the band from 6 kHz to the Nyquist frequency.
  double highFrequencyBandVariance = 0.0;
  // 10 log10(band value / median band value of the array), dB.
  double highFrequencyBandVarianceDeviation = 0.0;
  // Excess kurtosis of the cross-correlation with the reference signal (0 when not examined).
  double kurtosisOfCorrelationValues = 0.0;
  // The last correlation test that examined the microphone found it uncorrelated; survives reset.
  bool hasNoisyHistory = false;

  bool Is(MicrophoneClassification classification) const { return finalClassification == classification; }
  // Everything back to zero except hasNoisyHistory.
  void reset();
};

// Counts per verdict; all ten values are keys.
std::map<MicrophoneClassification, int64_t> GetClassificationHistogram(
    const std::vector<MicrophoneClassification>& classifications);
// The same over the records' finalClassification.
std::map<MicrophoneClassification, int64_t> GetClassificationHistogram(const std::vector<MicrophoneQualityInfo>& infos);
