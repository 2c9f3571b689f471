#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

// The timings of the scanner's work items, from which the achieved beamforming rate is logged.
// One group of timings is one processed buffer: as many consecutive timings as the scanner has
// work blocks. AddTiming runs on the processing pool's threads, PopTimings on the metrics
// logger's timer thread; both hold the one mutex for the whole operation.
class SpatialAudioScannerBeamformingFlopLogger {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Timing = std::pair<TimePoint, TimePoint>;  // start, end

  // timingsPerGroup is at least 1 (the scanner passes its number of work blocks).
  SpatialAudioScannerBeamformingFlopLogger(uint64_t numberOfGridPoints, uint64_t timingsPerGroup);

  void AddTiming(Timing&& timing);
  // Every complete group held, in order, removed; the timings of an incomplete group stay.
  std::vector<Timing> PopTimings();
  uint64_t GetNumberOfGridPoints() const { return mNumberOfGridPoints; }
  uint64_t GetTimingsPerGroup() const { return mTimingsPerGroup; }

 private:
  std::vector<Timing> mTimings;
  std::mutex mTimingsMutex;
  uint64_t mNumberOfGridPoints;
  uint64_t mTimingsPerGroup;
};

// The mean of operationsPerGroup / (latest end - earliest start, in seconds) over the complete
// groups of timingsPerGroup consecutive timings; timings after the last complete group are
// ignored. Requires at least one complete group (the program stops otherwise).
double ComputeBeamformingFlops(const std::vector<SpatialAudioScannerBeamformingFlopLogger::Timing>& timings,
                               unsigned long timingsPerGroup, double operationsPerGroup);
