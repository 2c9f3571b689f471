#include <core/detection/statistics/DetectionStatistics.h>

namespace {

double Seconds(DetectionStatistics::TimePoint later, DetectionStatistics::TimePoint earlier) {
  return static_cast<double>((later - earlier).count()) * 1e-9;
}

}  // namespace

DetectionStatistics::DetectionStatistics(TimePoint start) : mLastUpdate(start) {}

void DetectionStatistics::Account(TimePoint time) {
  const double d = Seconds(time, mLastUpdate);
  mDetectionSeconds += static_cast<double>(mActive.size()) * d;
  if (!mActive.empty()) mBusySeconds += d;
  mTotalSeconds += d;
  mLastUpdate = time;
}

void DetectionStatistics::AddDetection(TimePoint time, const std::string& name) {
  std::lock_guard<std::mutex> lock(mMutex);
  Account(time);
  mActive.insert(name);
}

void DetectionStatistics::RemoveDetection(TimePoint time, const std::string& name) {
  std::lock_guard<std::mutex> lock(mMutex);
  Account(time);
  mActive.erase(name);
}

void DetectionStatistics::UpdateStats(const std::unordered_set<std::string>& active,
                                      std::chrono::duration<double> length) {
  const double d = length.count();
  mDetectionSeconds += static_cast<double>(active.size()) * d;
  if (!active.empty()) mBusySeconds += d;
  mTotalSeconds += d;
}

DetectionStatistics::Stats DetectionStatistics::PopStats(TimePoint time) {
  std::lock_guard<std::mutex> lock(mMutex);
  const double d = Seconds(time, mLastUpdate);
  const auto n = static_cast<double>(mActive.size());
  const double total = mTotalSeconds + d;
  const Stats stats{(mDetectionSeconds + n * d) / total, (mActive.empty() ? mBusySeconds : mBusySeconds + d) / total};
  mLastUpdate = time;
  mDetectionSeconds = 0.0;
  mBusySeconds = 0.0;
  mTotalSeconds = 0.0;
  return stats;
}

DetectionStatistics::Stats DetectionStatistics::GetStats() const {
  return {mDetectionSeconds / mTotalSeconds, mBusySeconds / mTotalSeconds};
}

void DetectionStatistics::ClearStats() {
  mDetectionSeconds = 0.0;
  mBusySeconds = 0.0;
  mTotalSeconds = 0.0;
}
