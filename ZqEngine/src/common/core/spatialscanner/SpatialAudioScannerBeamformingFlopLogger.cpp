/*
 * Gathers start and end times of beamforming runs under a mutex and turns them into a mean rate of
 * operations per second. Timings stay in the order of their arrival and leave in whole groups.
 * ComputeBeamformingFlops cuts the list into runs of the same length again, so both sides must use
 * the same group size.
 */
#include <core/spatialscanner/SpatialAudioScannerBeamformingFlopLogger.h>

#include <zqf/debug/ZqPrecondition.h>

#include <algorithm>
#include <iterator>

// A group size of 0 becomes 1, because PopTimings divides by it.
SpatialAudioScannerBeamformingFlopLogger::SpatialAudioScannerBeamformingFlopLogger(uint64_t numberOfGridPoints,
                                                                                   uint64_t timingsPerGroup)
    : mNumberOfGridPoints(numberOfGridPoints), mTimingsPerGroup(std::max<uint64_t>(1, timingsPerGroup)) {}

void SpatialAudioScannerBeamformingFlopLogger::AddTiming(Timing&& timing) {
  std::lock_guard<std::mutex> lock(mTimingsMutex);
  mTimings.push_back(std::move(timing));
}

std::vector<SpatialAudioScannerBeamformingFlopLogger::Timing> SpatialAudioScannerBeamformingFlopLogger::PopTimings() {
  std::lock_guard<std::mutex> lock(mTimingsMutex);
  // Integer division leaves out the unfinished group: 7 timings in groups of 3 give 6, and the
  // seventh waits for its partners.
  const size_t whole = (mTimings.size() / mTimingsPerGroup) * mTimingsPerGroup;
  if (whole == 0) {
    return {};
  }
  std::vector<Timing> popped(std::make_move_iterator(mTimings.begin()),
                             std::make_move_iterator(mTimings.begin() + static_cast<std::ptrdiff_t>(whole)));
  mTimings.erase(mTimings.begin(), mTimings.begin() + static_cast<std::ptrdiff_t>(whole));
  return popped;
}

// Averages the rates of the groups, not total work over total time: 3 operations in 1 s and again
// in 3 s give (3 + 1) / 2 = 2. Timings after the last whole group are ignored.
double ComputeBeamformingFlops(const std::vector<SpatialAudioScannerBeamformingFlopLogger::Timing>& timings,
                               unsigned long timingsPerGroup, double operationsPerGroup) {
  ZQ_PRECONDITION("double ComputeBeamformingFlops(...)", __FILE__,
                  timingsPerGroup > 0 && timings.size() >= timingsPerGroup);
  const size_t groups = timings.size() / timingsPerGroup;
  double sum = 0.0;
  for (size_t g = 0; g < groups; ++g) {
    const auto begin = timings.begin() + static_cast<std::ptrdiff_t>(g * timingsPerGroup);
    const auto end = begin + static_cast<std::ptrdiff_t>(timingsPerGroup);
    auto earliest = begin->first;
    auto latest = begin->second;
    // Overlapping timings count once: 0 to 2 ms and 1 to 3 ms make a span of 3 ms, not 4.
    for (auto it = begin; it != end; ++it) {
      earliest = std::min(earliest, it->first);
      latest = std::max(latest, it->second);
    }
    const double seconds = static_cast<double>(std::chrono::nanoseconds(latest - earliest).count()) * 1e-9;
    sum += operationsPerGroup / seconds;
  }
  return sum / static_cast<double>(groups);
}
