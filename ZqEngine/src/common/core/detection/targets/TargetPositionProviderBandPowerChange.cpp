#include <core/detection/targets/TargetPositionProviderBandPowerChange.h>

#include <core/dsp/spectral/ZqLevels.h>
#include <core/spatialscanner/ScanGrid.h>
#include <core/spatialscanner/ScanGridBeamformedData.h>

#include <zqf/geometry/ZqAngle.h>
#include <zqf/thread/WorkBlockGroup.h>
#include <zqf/thread/ZqSharedThreadPool.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>
#include <zqf/time/ZqTimeInterval.h>

#include <exception>
#include <memory>
#include <stdexcept>
#include <utility>

namespace {

constexpr float kInterpolationStepDegrees = 2.0f;
constexpr float kNeighbourhoodFactor = 3.0f;
constexpr float kLevelOffsetDb = 120.0f;
constexpr float kResidualWeight = 0.1f;
constexpr const char* kSearchName = "Band Maxima";
constexpr const char* kSizeMismatch = "The size of foreground is not equal the number of GridPoints";

}  // namespace

TargetPositionProviderBandPowerChange::TargetPositionProviderBandPowerChange(const ScanGrid& grid,
                                                                             DetectorSensitivity sensitivity,
                                                                             const Bands& bands)
    : mBandContexts(CreateFrequencyBandContexts(bands.empty() ? DefaultBands(sensitivity) : bands, grid)),
      mHeatMaps(mBandContexts.size()),
      mForeground(
          std::make_unique<ScanGridBeamformedDataMovingAverage>(ZqTimeInterval::Seconds(1.0), kResidualWeight)) {
  // Only the bands' powers are read from the foreground.
  std::vector<FrequencyRange<double>> ranges;
  for (const FrequencyBandContext& context : mBandContexts) ranges.push_back(context.range);
  mForeground->BlendOnlyBinsOf(std::move(ranges));
}

TargetPositionProviderBandPowerChange::Bands TargetPositionProviderBandPowerChange::DefaultBands(
    DetectorSensitivity sensitivity) {
  const double t = static_cast<double>(sensitivity) * -0.0033333333333333335 + 0.07;
  return {
      {FrequencyRange<double>(1000.0, 1500.0), 0.67 * t}, {FrequencyRange<double>(1500.0, 2000.0), 1.45 * t},
      {FrequencyRange<double>(2000.0, 3000.0), 3.63 * t}, {FrequencyRange<double>(3000.0, 4000.0), 4.06 * t},
      {FrequencyRange<double>(4000.0, 6000.0), 5.44 * t},
  };
}

std::vector<TargetPositionProviderBandPowerChange::FrequencyBandContext>
TargetPositionProviderBandPowerChange::CreateFrequencyBandContexts(const Bands& bands, const ScanGrid& grid) {
  const ZqAngle<float> step = ZqAngle<float>::Deg(kInterpolationStepDegrees);
  const ZqAngle<float> neighbourhood =
      ZqAngle<float>::Max(grid.GetGridResolution().Azimuth(), grid.GetGridResolution().Elevation()) *
      kNeighbourhoodFactor;
  std::vector<FrequencyBandContext> contexts;
  contexts.reserve(bands.size());
  for (const auto& [range, threshold] : bands) {
    contexts.push_back(FrequencyBandContext{range, static_cast<float>(threshold),
                                            ScanGridInterpolator(grid, step, step, neighbourhood)});
  }
  return contexts;
}

void TargetPositionProviderBandPowerChange::UpdateForeground(const ScanGridBeamformedData& data) {
  mForeground->UpdateAverage(data);
}

TargetPositionsMap TargetPositionProviderBandPowerChange::Calculate(const ScanGridBeamformedData& data) {
  // After the update the average holds as many records as the data, so a grid of another size is
  // refused here, before the average takes the data in.
  if (!data.scanGrid || data.scanGrid->GetNumberOfGridPoints() != data.points.size()) {
    throw std::runtime_error(kSizeMismatch);
  }
  UpdateForeground(data);
  return CreateHeatmapsAndTargetPositions(data);
}

TargetPositionsMap TargetPositionProviderBandPowerChange::CreateHeatmapsAndTargetPositions(
    const ScanGridBeamformedData& data) {
  TargetPositionsMap result{data.timestamp, {}};
  const size_t gridPoints = data.scanGrid ? data.scanGrid->GetNumberOfGridPoints() : 0;
  // Every band is computed before any heat map is replaced, so that a failure leaves them all.
  std::vector<std::optional<HeatMap>> heatMaps(mBandContexts.size());
  std::vector<FrequencyRange<double>> ranges;
  ranges.reserve(mBandContexts.size());
  for (const FrequencyBandContext& context : mBandContexts) ranges.push_back(context.range);
  // The powers of all bands in one pass over the average.
  const std::optional<std::vector<std::vector<float>>> bandPowers = mForeground->GetBandPowers(ranges);
  if (bandPowers) {
    for (const std::vector<float>& powers : *bandPowers) {
      if (powers.size() != gridPoints) {
        throw std::runtime_error(kSizeMismatch);
      }
    }
    // The bands are independent (each has its own interpolator): they are searched in parallel on
    // the processing pool, and their positions joined in band order.
    std::vector<std::vector<TargetPosition>> positions(mBandContexts.size());
    std::vector<std::exception_ptr> failures(mBandContexts.size());
    const auto searchBand = [&](size_t band) {
      try {
        const std::vector<float>& powers = (*bandPowers)[band];
        HeatMap heatMap{{}, data.timestamp};
        heatMap.values.reserve(powers.size());
        for (float power : powers) {
          heatMap.values.push_back(ZqDsp::db(power, true) + kLevelOffsetDb);
        }
        positions[band] = PerformLocalMaximaDetection(heatMap, mBandContexts[band]);
        heatMaps[band] = std::move(heatMap);
      } catch (...) {
        failures[band] = std::current_exception();
      }
    };
    if (mBandContexts.size() > 1) {
      std::unique_ptr<WorkBlockGroup> group =
          ZqThreadPoolSingleton::GetInstance().GetThreadPool(ZqThreadPoolType::Processing).CreateGroup();
      for (size_t band = 1; band < mBandContexts.size(); ++band) {
        group->QueueFunction([&searchBand, band] { searchBand(band); });
      }
      group->CommitAndWait([&searchBand] { searchBand(0); }, kSearchName);
    } else if (!mBandContexts.empty()) {
      searchBand(0);
    }
    for (const std::exception_ptr& failure : failures) {
      if (failure) std::rethrow_exception(failure);
    }
    for (const std::vector<TargetPosition>& band : positions) {
      result.positions.insert(result.positions.end(), band.begin(), band.end());
    }
  }
  for (size_t band = 0; band < heatMaps.size(); ++band) {
    if (heatMaps[band]) {
      mHeatMaps[band] = std::move(heatMaps[band]);
    }
  }
  return result;
}

std::vector<TargetPosition> TargetPositionProviderBandPowerChange::PerformLocalMaximaDetection(
    const HeatMap& heatMap, FrequencyBandContext& context) {
  return context.interpolator.LocalMaximaInterpolated(context.threshold, heatMap.values, mPeakSpread, mPeaksPerBand);
}
