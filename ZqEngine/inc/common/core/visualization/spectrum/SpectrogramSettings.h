#pragma once

#include <array>
#include <cstdint>
#include <optional>

// The weighting of the spectrogram's levels, as the sound map's weighting values number them.
enum class SoundWeighting : int32_t { unsupported = -1, dBA = 0, dBB = 1, dBC = 2 };

// The weighting of a raw value from -1 to 2; none for any other value.
std::optional<SoundWeighting> SoundWeightingFromRawValue(int64_t rawValue);
inline int32_t RawValue(SoundWeighting weighting) { return static_cast<int32_t>(weighting); }

// What the spectrogram view shows: the frequency axis from minFreq to maxFreq Hz, the gain in dB
// added to every level, the weighting and whether the axis is logarithmic. Equal when all five
// fields are (floats compared numerically).
struct SpectrogramSettings {
  float minFreq = 20.0f;
  float maxFreq = 20000.0f;
  float dBDynamicGain = 50.0f;
  SoundWeighting soundWeighting = SoundWeighting::dBA;
  bool logarithmicScale = true;

  bool operator==(const SpectrogramSettings& other) const {
    return minFreq == other.minFreq && maxFreq == other.maxFreq && dBDynamicGain == other.dBDynamicGain &&
           soundWeighting == other.soundWeighting && logarithmicScale == other.logarithmicScale;
  }
  bool operator!=(const SpectrogramSettings& other) const { return !(*this == other); }
};

// One labelled or hovered frequency of the view: its identity (a fresh random 128-bit id each
// time one is made, so two positions of one frequency are different items), the frequency and its
// distance in points from the view's top edge.
struct FrequencyPosition {
  FrequencyPosition(float frequencyHz, double offset);

  std::array<uint64_t, 2> id;
  float frequencyHz;
  double offset;

  bool operator==(const FrequencyPosition& other) const { return id == other.id; }
};

// The panel's frequency range: the user's own bounds and the equaliser's pass band, and which of
// them the view shows.
struct SpectrogramFrequencyRange {
  bool showOnlyFiltered = false;
  float minFreqValue = 20.0f;
  float maxFreqValue = 20000.0f;
  float highpassFreq = 20.0f;
  float lowpassFreq = 20000.0f;

  float effectiveLowerFrequency() const { return showOnlyFiltered ? highpassFreq : minFreqValue; }
  float effectiveUpperFrequency() const { return showOnlyFiltered ? lowpassFreq : maxFreqValue; }
  // The settings with minFreq and maxFreq set to the effective bounds.
  SpectrogramSettings applyingRange(SpectrogramSettings settings) const {
    settings.minFreq = effectiveLowerFrequency();
    settings.maxFreq = effectiveUpperFrequency();
    return settings;
  }
};

// The user's settings of one spectrogram window, handed in when it opens and back when it closes.
struct SpectrogramUISettings {
  int32_t minFreq = 100;
  int32_t maxFreq = 20000;
  std::optional<double> dynamicGain;
  bool logarithmicScale = true;
  bool showOnlySelected = false;

  bool operator==(const SpectrogramUISettings&) const = default;
};
