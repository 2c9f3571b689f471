#pragma once

#include <cstddef>
#include <vector>

// One band of a sound-pressure spectrum: its edges in hertz and its rms pressure in pascal.
struct SplFrequencyBand {
  double lowerFrequency = 0.0;
  double upperFrequency = 0.0;
  double pressure = 0.0;

  bool operator==(const SplFrequencyBand&) const = default;
};

// A sound-pressure spectrum as bands in ascending order, each beginning where the one before it
// ends. Levels are dB re 20 uPa (20 log10(p / p0), p0 = 2e-5 Pa). A plain value: concurrent reads
// are safe, writers need their own copy.
//
// Bands that would break the order are refused with std::invalid_argument "SplFrequencyProfile:
// <reason>": a band whose upper frequency is not above its lower one (or not a number), and one
// whose lower frequency differs from the upper frequency of the band before it.
class SplFrequencyProfile {
 public:
  static constexpr double kReferencePressure = 2e-5;  // pascal

  SplFrequencyProfile() = default;
  explicit SplFrequencyProfile(std::vector<SplFrequencyBand> bands);

  // Appends a band after the last one.
  void Append(const SplFrequencyBand& band);
  // Replaces the pressure of band `index` (std::out_of_range beyond the last band).
  void SetPressure(size_t index, double pressure);

  const std::vector<SplFrequencyBand>& GetBands() const { return mBands; }
  size_t Size() const { return mBands.size(); }
  bool Empty() const { return mBands.empty(); }
  const SplFrequencyBand& operator[](size_t index) const { return mBands[index]; }
  std::vector<SplFrequencyBand>::const_iterator begin() const { return mBands.begin(); }
  std::vector<SplFrequencyBand>::const_iterator end() const { return mBands.end(); }

  // The band (lower, upper) with the combined rms pressure of the profile over that range: each
  // band adds p^2 times the share of it that the range covers. Throws std::runtime_error
  // "SplFrequencyProfile has no frequency band entries" for an empty profile and
  // "SplFrequencyProfile::Sum requested range is outside all frequency bands in this profile."
  // when lower is not below the last upper frequency or upper is not above the first lower one.
  SplFrequencyBand Sum(const double& lower, const double& upper) const;

  // The level of a pressure, and the pressure of a level.
  static double LevelDb(double pressure);
  static double PressureOf(double levelDb);

 private:
  static void CheckBand(const SplFrequencyBand& band, const SplFrequencyBand* previous, size_t index);

  std::vector<SplFrequencyBand> mBands;
};

// The pressure factor of air absorption after ISO 9613-1 (ambient pressure 101.325 kPa) over a
// path of `pathMetres` at a frequency: 10^(A / 20) for the attenuation A in dB.
double AirAbsorptionPressureFactor(double temperatureKelvin, double humidityPercent, double frequencyHz,
                                   double pathMetres);

// Rescales the band pressures of a profile measured `sourceDistance` metres from the source to
// `targetDistance` metres: spherical spreading, and air absorption over the difference at each
// band's arithmetic centre (divided by when moving away, multiplied by when moving closer).
void PropagateProfile(double temperatureKelvin, double humidityPercent, double sourceDistance, double targetDistance,
                      SplFrequencyProfile& profile);
