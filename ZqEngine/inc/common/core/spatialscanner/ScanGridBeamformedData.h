#pragma once

#include <zqf/time/ZqTimeInterval.h>
#include <zqf/time/ZqTimestamp.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ScanGrid;

// The scan result of one grid direction for one segment.
struct ScanGridPointBeamformedData {
  // The delay-and-sum output: L samples at the beamformer rate, in the data transformer's float
  // sample units.
  std::vector<float> signal;
  // The one-sided power spectral density of the signal (no window, normalised to the L samples):
  // fftLength / 2 + 1 bins, bin k at k x sampleRate / fftLength Hz.
  std::vector<float> powerSpectrum;
  // The mean of the squared signal samples.
  float meanPower = 0.0f;
};

// One scan of every grid direction over one segment, made by the spatial scanner and shared
// read-only once published.
struct ScanGridBeamformedData {
  // The unique identifier of the scanned source.
  std::string sourceIdentifier;
  // The time the data transformer handed with the buffer.
  ZqTimestamp timestamp;
  // The smallest power of two not below the segment length L (1 when L is below 2).
  int32_t fftLength = 0;
  // The beamformer sample rate in hertz.
  double sampleRate = 0.0;
  // L over the beamformer sample rate.
  ZqTimeInterval segmentDuration;
  std::shared_ptr<const ScanGrid> scanGrid;
  // One entry per grid point, at the point's index.
  std::vector<ScanGridPointBeamformedData> points;
};
