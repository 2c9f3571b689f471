#pragma once

#include <zqf/time/ZqTimeInterval.h>
#include <zqf/time/ZqTimeRange.h>
#include <zqf/time/ZqTimestamp.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <span>
#include <utility>
#include <vector>

// Collects samples into frames of exactly the frame length and hands each full frame, with its
// time range, to the handler on the adding thread before AddData returns; a partial frame waits
// for the next call. The engine's output chain is built of them. One thread at a time.
class LinuxAudioEngineFramer {
 public:
  using Handler = std::function<void(std::span<const float>, ZqTimeRange)>;

  LinuxAudioEngineFramer(size_t frameLength, Handler handler)
      : mFrame(frameLength, 0.0f), mHandler(std::move(handler)) {}

  // count samples spanning range (its duration over count is the sample period).
  void AddData(const float* samples, size_t count, ZqTimeRange range) {
    if (count == 0) {
      return;
    }
    const long long periodNs = range.GetNanoSeconds() / static_cast<long long>(count);
    size_t offset = 0;
    while (offset < count) {
      if (mFill == 0) {
        mFrameStart = range.GetStart() + ZqTimeInterval(static_cast<long long>(offset) * periodNs);
      }
      const size_t taken = std::min(count - offset, mFrame.size() - mFill);
      std::copy_n(samples + offset, taken, mFrame.begin() + static_cast<std::ptrdiff_t>(mFill));
      mFill += taken;
      offset += taken;
      if (mFill == mFrame.size()) {
        mFill = 0;
        const ZqTimestamp end = range.GetStart() + ZqTimeInterval(static_cast<long long>(offset) * periodNs);
        mHandler(std::span<const float>(mFrame), ZqTimeRange(mFrameStart, end));
      }
    }
  }

  // Drops the partial frame: the fill level becomes 0 and the frame is cleared to zeros.
  void Reset() {
    mFill = 0;
    std::fill(mFrame.begin(), mFrame.end(), 0.0f);
  }

  size_t GetFrameLength() const { return mFrame.size(); }

 private:
  std::vector<float> mFrame;
  size_t mFill = 0;
  ZqTimestamp mFrameStart;
  Handler mHandler;
};
