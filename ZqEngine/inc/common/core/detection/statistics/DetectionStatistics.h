#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <unordered_set>
#include <utility>

// Over a window of time: how many detections were active on average, and for what fraction of the
// time at least one was. Callers report each detection's start and end by name with the time of
// the steady clock; popping the two figures starts the next window, in which detections still
// active go on counting. A window of no length gives not-a-number figures.
//
// Threads: AddDetection, RemoveDetection and PopStats lock and may be called from any thread;
// UpdateStats, GetStats and ClearStats do not lock and belong to the owner's thread.
class DetectionStatistics {
 public:
  using TimePoint = std::chrono::time_point<std::chrono::steady_clock, std::chrono::nanoseconds>;
  // (mean number of active detections, fraction of the time with at least one).
  using Stats = std::pair<double, double>;

  explicit DetectionStatistics(TimePoint start);

  // Account the time up to `time`, then add or remove the name (a name already active, or one
  // that is not, changes only the time sums).
  void AddDetection(TimePoint time, const std::string& name);
  void RemoveDetection(TimePoint time, const std::string& name);
  // Adds one interval of that length during which `active` were active.
  void UpdateStats(const std::unordered_set<std::string>& active, std::chrono::duration<double> length);
  // The figures of the window that ends at `time`; the next window starts there.
  Stats PopStats(TimePoint time);
  // The figures of the closed intervals, without the time since the last report.
  Stats GetStats() const;
  // Zeroes the three sums; the active names and the last time stay.
  void ClearStats();

 private:
  void Account(TimePoint time);

  std::mutex mMutex;
  std::unordered_set<std::string> mActive;
  double mDetectionSeconds = 0.0;
  double mBusySeconds = 0.0;
  double mTotalSeconds = 0.0;
  TimePoint mLastUpdate;
};
