#pragma once

#include <core/detection/targets/HeatMap.h>
#include <core/detection/targets/TargetPositionsMap.h>
#include <core/spatialscanner/ScanGridBeamformedDataMovingAverage.h>
#include <core/spatialscanner/ScanGridInterpolator.h>

#include <zqf/numeric/FrequencyRange.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class ScanGrid;
struct ScanGridBeamformedData;

// A detector's sensitivity level (the pipelines use -9 to 9); a higher level lowers the thresholds.
using DetectorSensitivity = int32_t;

// Finds the directions of sound sources in the scan results of one detector: per frequency band it
// keeps a heat map of the band's averaged power level over the grid (10 log10 of the band power
// + 120, from a moving average of 1 s with a residual weight of 0.1) and reports at most two local
// maxima that stand out from their neighbourhood by more than the band's threshold (in dB) and lie
// less than 8 dB below the band's strongest one. Positions of different bands are not merged.
//
// Default bands (an empty band list), with t = 0.07 - sensitivity / 300: 1000-1500 Hz at 0.67 t,
// 1500-2000 Hz at 1.45 t, 2000-3000 Hz at 3.63 t, 3000-4000 Hz at 4.06 t, 4000-6000 Hz at 5.44 t. A
// given band list is used as it is, and the sensitivity then has no effect.
//
// Errors: a scan result whose grid size differs from its records (or from the average) throws
// std::runtime_error "The size of foreground is not equal the number of GridPoints"; spectra too
// short for a band and negative powers throw as the moving average and the level conversion do.
// A call that throws changes nothing: neither the average nor any heat map.
//
// Threads: no lock of its own; one thread at a time (the detector's processing thread).
class TargetPositionProviderBandPowerChange {
 public:
  using Bands = std::vector<std::pair<FrequencyRange<double>, double>>;

  struct FrequencyBandContext {
    FrequencyRange<double> range;
    float threshold;
    ScanGridInterpolator interpolator;
  };

  static constexpr float kPeakSpreadDb = 8.0f;
  static constexpr uint64_t kPeaksPerBand = 2;

  TargetPositionProviderBandPowerChange(const ScanGrid& grid, DetectorSensitivity sensitivity, const Bands& bands);

  TargetPositionProviderBandPowerChange(TargetPositionProviderBandPowerChange&&) noexcept = default;
  TargetPositionProviderBandPowerChange& operator=(TargetPositionProviderBandPowerChange&&) noexcept = default;

  // The default bands for a sensitivity.
  static Bands DefaultBands(DetectorSensitivity sensitivity);
  // One context per band, each with an interpolator for the grid: 2 degree steps and a
  // neighbourhood of 3 times the grid's larger resolution.
  static std::vector<FrequencyBandContext> CreateFrequencyBandContexts(const Bands& bands, const ScanGrid& grid);

  // Adds the scan result to the average, and nothing else.
  void UpdateForeground(const ScanGridBeamformedData& data);
  // UpdateForeground, then CreateHeatmapsAndTargetPositions; what the detector calls per scan.
  TargetPositionsMap Calculate(const ScanGridBeamformedData& data);
  // The heat maps and positions of all bands from the current average (bands are skipped before
  // the first update); the result carries the data's timestamp.
  TargetPositionsMap CreateHeatmapsAndTargetPositions(const ScanGridBeamformedData& data);
  // The peak search of one band on one heat map.
  std::vector<TargetPosition> PerformLocalMaximaDetection(const HeatMap& heatMap, FrequencyBandContext& context);

  // One slot per band, empty until that band made its first heat map.
  std::vector<std::optional<HeatMap>> GetCurrentHeatMaps() const { return mHeatMaps; }
  const std::vector<FrequencyBandContext>& GetBandContexts() const { return mBandContexts; }

 private:
  float mPeakSpread = kPeakSpreadDb;
  uint64_t mPeaksPerBand = kPeaksPerBand;
  std::vector<FrequencyBandContext> mBandContexts;
  std::vector<std::optional<HeatMap>> mHeatMaps;
  // Held by pointer so that the provider moves (the average holds a mutex).
  std::unique_ptr<ScanGridBeamformedDataMovingAverage> mForeground;
};
