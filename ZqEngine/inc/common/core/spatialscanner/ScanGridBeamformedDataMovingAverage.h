#pragma once

#include <core/spatialscanner/ScanGridBeamformedData.h>
#include <core/spatialscanner/SplFrequencyProfile.h>

#include <zqf/numeric/FrequencyRange.h>
#include <zqf/time/ZqTimeInterval.h>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class ScanGrid;

// The exponential moving average of a scanner's records: every point's mean power and every bin
// of its power spectrum, blended as average = (average - block) x f + block, where the blend
// factor f = residualWeight ^ (block duration / averageLength) makes a block's weight fall to the
// residual weight after one averaging length. The first block, and any block with another number
// of points, (re)starts the average; the other fields keep the values of the block that started it.
//
// Views: the average itself, the average with each point's mean power replaced by the power of
// a frequency range (the sum of its bins, both ends' bins included), and one sound-pressure
// spectrum per point (a spectrum power of 1 stands for 20 Pa, 120 dB).
//
// Threads: UpdateAverage and the getters may be called from different threads; one mutex guards
// the average, held only to blend or to copy it (the views are computed on the copy). InitWith
// and Blend take no lock and must not overlap other operations.
class ScanGridBeamformedDataMovingAverage {
 public:
  struct ScangridSplLevels {
    std::shared_ptr<const ScanGrid> scanGrid;
    // One per grid point, in grid-index order.
    std::vector<SplFrequencyProfile> profiles;
  };

  // Throws std::runtime_error "Data average must be longer than 0 seconds." for an averaging
  // length of 0 or less, and std::invalid_argument "<signature>: residual weight must be above 0
  // (<weight>)" for a residual weight of 0 or less or not a number (the blend factor takes its
  // logarithm).
  ScanGridBeamformedDataMovingAverage(ZqTimeInterval averageLength, float residualWeight);

  // Restarts the average from the block; warns "Grid data average length < data sample length in
  // seconds. Average will be 1 sample long only." when the block is longer than the averaging
  // length.
  void InitWith(const ScanGridBeamformedData& block);
  // Blends the block into the average; a large average in parts on the processing thread pool.
  // Throws std::out_of_range (leaving the average as it was) when the block lacks a point or a
  // bin of the average.
  void Blend(const ScanGridBeamformedData& block);
  // For an average read only through GetBandPowers of these ranges: later blends leave out the
  // spectrum bins outside the span of their bins (those keep the values of the block that started
  // the average), which changes no band power of the ranges. An empty list blends every bin.
  void BlendOnlyBinsOf(std::vector<FrequencyRange<double>> ranges);
  // Under the lock: Blend, or InitWith without an average or for another number of points.
  void UpdateAverage(const ScanGridBeamformedData& block);
  // Under the lock: drops the average, so that the next block starts it again.
  void Restart();

  // Copies; nothing before the first block.
  std::optional<ScanGridBeamformedData> GetAverage() const;
  // Each point's mean power = the sum of its bins from range start / bin width to range end /
  // bin width (truncated). Throws std::invalid_argument "<signature of
  // UpdatePowerValueForFrequencyRange>: Power spectrum is shorter than expected." when a spectrum
  // lacks the last bin, and "...: FFT length must be above 0." for an average of FFT length 0
  // or less.
  std::optional<ScanGridBeamformedData> GetAverage(FrequencyRange<double> range) const;
  // Only the mean powers of that view, one per point in point order, summed under the lock
  // without copying the average; the same errors.
  std::optional<std::vector<float>> GetBandPowers(FrequencyRange<double> range) const;
  // The same for several ranges in one pass over the average, one list per range in range order;
  // a large average is summed in parts on the processing thread pool.
  std::optional<std::vector<std::vector<float>>> GetBandPowers(const std::vector<FrequencyRange<double>>& ranges) const;
  // fftLength / 2 bands of the bin width from 0 Hz per point (none for an FFT length of 1).
  // Throws std::runtime_error before the first block and for a spectrum of fewer bins.
  ScangridSplLevels GetSplAverages() const;

  float GetBlendFactor() const { return mBlendFactor; }
  ZqTimeInterval GetAverageLength() const { return mAverageLength; }

  // residualWeight ^ (blockDuration / averageLength), formed as the blend factor is.
  static float BlendFactor(float residualWeight, ZqTimeInterval blockDuration, ZqTimeInterval averageLength);

 private:
  mutable std::mutex mMutex;
  std::optional<ScanGridBeamformedData> mDataAverge;
  ZqTimeInterval mAverageLength;
  float mResidualWeight;
  float mBlendFactor = 1.0f;
  std::vector<FrequencyRange<double>> mBlendedRanges;
};
