#include <zqf/array/net/device/OffsetWindow.h>

OffsetWindow::OffsetWindow(ZqTimeInterval length) : mLength(length) {}

void OffsetWindow::Add(double offsetSeconds) { Add(offsetSeconds, ZqTimestamp::Now()); }

void OffsetWindow::Add(double offsetSeconds, ZqTimestamp now) {
  std::lock_guard<std::mutex> lock(mMutex);
  mSamples.push_back(Sample{now, offsetSeconds});
  mSum += offsetSeconds;
  while (mSamples.size() > 1 && now - mSamples.front().time > mLength) {
    mSum -= mSamples.front().offsetSeconds;
    mSamples.pop_front();
  }
}

double OffsetWindow::Mean() const {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mSamples.empty()) return 0.0;
  return mSum / static_cast<double>(mSamples.size());
}

void OffsetWindow::Clear() {
  std::lock_guard<std::mutex> lock(mMutex);
  mSum = 0.0;
  mSamples.clear();
}

size_t OffsetWindow::Size() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mSamples.size();
}
