/*
 * Keeps sound pressure per frequency band, sums it over a range and carries it from one distance
 * to another. The constructor and Append accept only ascending bands that join without gaps, and
 * SetPressure changes no band edge, so Sum can find its first band by binary search and walk on
 * from there. PropagateProfile rewrites a profile in place, with the air absorption taken at the
 * centre of each band.
 */
#include <core/spatialscanner/SplFrequencyProfile.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

SplFrequencyProfile::SplFrequencyProfile(std::vector<SplFrequencyBand> bands) {
  for (size_t i = 0; i < bands.size(); ++i) {
    CheckBand(bands[i], i > 0 ? &bands[i - 1] : nullptr, i);
  }
  mBands = std::move(bands);
}

void SplFrequencyProfile::CheckBand(const SplFrequencyBand& band, const SplFrequencyBand* previous, size_t index) {
  const std::string where = "band " + std::to_string(index) + " (" + std::to_string(band.lowerFrequency) + " to " +
                            std::to_string(band.upperFrequency) + " Hz)";
  // Sum searches the bands by their upper frequencies and sums them in order.
  if (!(band.upperFrequency > band.lowerFrequency)) {
    throw std::invalid_argument("SplFrequencyProfile: " + where + " does not ascend");
  }
  // The edges are compared exactly, so neighbours need the very same double: a band ending at
  // 200.0 followed by one from 200.1 throws.
  if (previous && band.lowerFrequency != previous->upperFrequency) {
    throw std::invalid_argument("SplFrequencyProfile: " + where + " does not begin where the band before it ends (" +
                                std::to_string(previous->upperFrequency) + " Hz)");
  }
}

void SplFrequencyProfile::Append(const SplFrequencyBand& band) {
  CheckBand(band, mBands.empty() ? nullptr : &mBands.back(), mBands.size());
  mBands.push_back(band);
}

void SplFrequencyProfile::SetPressure(size_t index, double pressure) { mBands.at(index).pressure = pressure; }

// Ten times the reference pressure gives 20 dB, and a pressure of 0 gives minus infinity.
double SplFrequencyProfile::LevelDb(double pressure) { return 20.0 * std::log10(pressure / kReferencePressure); }

double SplFrequencyProfile::PressureOf(double levelDb) { return kReferencePressure * std::pow(10.0, levelDb / 20.0); }

// Adds squared pressures, as energies add and pressures do not: two full bands of 3 and 4 units
// give 5. A band covered in part counts by width, so 150 to 250 Hz takes half of a band from 100
// to 200 Hz. Parts of the range beyond the profile add nothing.
SplFrequencyBand SplFrequencyProfile::Sum(const double& lower, const double& upper) const {
  if (mBands.empty()) {
    throw std::runtime_error("SplFrequencyProfile has no frequency band entries");
  }
  // Written with negations so that a NaN limit throws as well.
  if (!(lower < mBands.back().upperFrequency) || !(upper > mBands.front().lowerFrequency)) {
    throw std::runtime_error(
        "SplFrequencyProfile::Sum requested range is outside all frequency bands in this profile.");
  }
  // The first band whose upper frequency lies above the range's start.
  auto band = std::upper_bound(mBands.begin(), mBands.end(), lower, [](double frequency, const SplFrequencyBand& b) {
    return frequency < b.upperFrequency;
  });
  double sum = 0.0;
  for (; band != mBands.end(); ++band) {
    // The share of the band that the range covers: 1 for a band wholly inside it, the range's
    // width over the band's for a range inside the band.
    const double covered = std::min(upper, band->upperFrequency) - std::max(lower, band->lowerFrequency);
    const double weight = std::max(0.0, covered) / (band->upperFrequency - band->lowerFrequency);
    const double relative = band->pressure / kReferencePressure;
    sum += relative * relative * weight;
    if (band->upperFrequency >= upper) {
      break;
    }
  }
  return SplFrequencyBand{lower, upper, std::sqrt(sum) * kReferencePressure};
}

// Uses the ISO 9613-1 formulas for normal air pressure, with alpha in nepers per metre. 0.4343 is
// log10(e), so the result is e^(alpha * path): 1 for no path and larger for longer ones.
// PropagateProfile divides by it.
double AirAbsorptionPressureFactor(double temperatureKelvin, double humidityPercent, double frequencyHz,
                                   double pathMetres) {
  const double t = temperatureKelvin;
  const double tau = t * 0.003411222923418046;  // T / 293.15
  const double c = -6.8346 * std::pow(273.16 / t, 1.261) + 4.6151;
  const double h = humidityPercent * std::pow(10.0, c);
  const double frO = 24.0 + 40400.0 * h * (0.02 + h) / (0.391 + h);
  const double frN = (9.0 + 280.0 * h * std::exp(-4.17 * (std::pow(tau, -1.0 / 3.0) - 1.0))) / std::sqrt(tau);
  const double f2 = frequencyHz * frequencyHz;
  const double alpha = f2 * std::sqrt(tau) *
                       (1.84e-11 + std::pow(tau, -3.0) * (0.01275 * std::exp(-2239.1 / t) / (frO + f2 / frO) +
                                                          0.1068 * std::exp(-3352.0 / t) / (frN + f2 / frN)));
  return std::pow(10.0, 0.4343 * alpha * pathMetres);
}

// Pressure falls with 1/distance and with absorption: from 1 m to 2 m it is halved, then divided
// by the factor for 1 m of air. Going nearer reverses both, hence the inverted factor.
// targetDistance is a divisor and must not be 0.
void PropagateProfile(double temperatureKelvin, double humidityPercent, double sourceDistance, double targetDistance,
                      SplFrequencyProfile& profile) {
  const double path = std::abs(targetDistance - sourceDistance);
  for (size_t i = 0; i < profile.Size(); ++i) {
    const SplFrequencyBand& band = profile[i];
    const double centre = 0.5 * (band.lowerFrequency + band.upperFrequency);
    const double e = AirAbsorptionPressureFactor(temperatureKelvin, humidityPercent, centre, path);
    const double absorption = targetDistance >= sourceDistance ? e : 1.0 / e;
    profile.SetPressure(i, band.pressure * sourceDistance / (targetDistance * absorption));
  }
}
