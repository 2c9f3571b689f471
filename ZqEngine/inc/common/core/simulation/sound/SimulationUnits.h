#pragma once

#include <zqf/numeric/FrequencyRange.h>

#include <cmath>

// Physical quantities of the array simulation. Plain doubles whose names carry the unit.
template <typename FloatType>
using SpeedType = FloatType;  // metres per second
template <typename FloatType>
using CelsiusTemperatureType = FloatType;  // degrees Celsius
template <typename FloatType>
using DistanceType = FloatType;  // metres

// A linear root-power ratio (an amplitude factor).
using DimensionlessLevel = double;

// The RMS sound pressure 20 micropascals, the reference of sound-pressure levels.
inline constexpr double ThresholdOfHearingInPascals = 2e-5;

// A sound-pressure level, held as its RMS pressure in pascals.
class ReferencedLevel {
 public:
  explicit ReferencedLevel(double pascals = ThresholdOfHearingInPascals) : mPascals(pascals) {}
  // The pressure of a level in decibels re 20 micropascals.
  static ReferencedLevel FromDecibels(double levelDb) {
    return ReferencedLevel(std::pow(10.0, levelDb / 20.0) * ThresholdOfHearingInPascals);
  }
  double GetPascals() const { return mPascals; }
  double GetDecibels() const { return 20.0 * std::log10(mPascals / ThresholdOfHearingInPascals); }
  // The RMS value of the simulated signal in the full scale of the int16 array data:
  // 10^((L - 120) / 20) for a level of L dB, so 120 dB is RMS 1.0.
  double AmplitudeValue() const { return std::pow(10.0, std::log10(mPascals * 49999.99999999999) - 6.0); }

 private:
  double mPascals;
};
