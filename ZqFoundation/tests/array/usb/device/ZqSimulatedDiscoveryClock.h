#pragma once

#include <zqf/array/usb/device/ZqUsbMicrophoneArrayDiscovery.h>
#include <zqf/thread/ZqWaitCondition.h>
#include <zqf/time/ZqWallClock.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

// Simulated time for the USB array discovery. Time stands still until the test moves it on
// (Advance); a wait ends when the time has reached its deadline or when its condition wakes it
// (a discovery that stops). A wait whose deadline lies ahead is asleep: once every thread the
// test expects is asleep, all work due up to the current time is done. The wall clock
// (ZqWallClock, through ZqScopedWallClock) may read the same time from WallReading.
//
// Waits check the time about once per millisecond of real time; what they do never depends on
// how fast that is.
class ZqSimulatedDiscoveryClock : public ZqUsbMicrophoneArrayDiscovery::Clock {
 public:
  // The wall-clock reading at simulated time 0.
  explicit ZqSimulatedDiscoveryClock(int64_t wallSecondsAtStart = 1'700'000'000) : mWallStart(wallSecondsAtStart) {}

  int64_t SteadyNanoseconds() override { return mNow.load(); }

  bool Wait(ZqWaitCondition& condition, long long microseconds) override {
    if (microseconds < 0) {
      return true;
    }
    const int64_t deadline = mNow.load() + microseconds * 1000;
    const Sleeper sleeper(*this, deadline);
    std::unique_lock<std::mutex> lock(condition.GetMutex());
    while (mNow.load() < deadline && !mReleased.load()) {
      if (!condition.Wait(kPollMicroseconds, lock)) {
        return false;
      }
    }
    return true;
  }

  void Advance(int64_t nanoseconds) { mNow += nanoseconds; }
  // While released, every wait ends at once as if its time had run out: for a discovery that
  // stops while a device's add attempt still pauses.
  void SetReleased(bool released) { mReleased = released; }
  void AdvanceSeconds(double seconds) { Advance(static_cast<int64_t>(seconds * 1e9)); }
  int64_t Now() const { return mNow.load(); }

  // Waits whose deadline lies ahead.
  size_t Asleep() const {
    std::lock_guard<std::mutex> lock(mMutex);
    const int64_t now = mNow.load();
    size_t asleep = 0;
    for (const auto& [deadline, count] : mDeadlines) {
      if (deadline > now) asleep += count;
    }
    return asleep;
  }

  ZqWallClock::Reading WallReading() const {
    const int64_t micros = mNow.load() / 1000;
    return {mWallStart + micros / 1'000'000, micros % 1'000'000};
  }

 private:
  static constexpr long long kPollMicroseconds = 1000;

  class Sleeper {
   public:
    Sleeper(ZqSimulatedDiscoveryClock& clock, int64_t deadline) : mClock(clock), mDeadline(deadline) {
      std::lock_guard<std::mutex> lock(mClock.mMutex);
      ++mClock.mDeadlines[mDeadline];
    }
    ~Sleeper() {
      std::lock_guard<std::mutex> lock(mClock.mMutex);
      if (--mClock.mDeadlines[mDeadline] == 0) mClock.mDeadlines.erase(mDeadline);
    }
    Sleeper(const Sleeper&) = delete;
    Sleeper& operator=(const Sleeper&) = delete;

   private:
    ZqSimulatedDiscoveryClock& mClock;
    int64_t mDeadline;
  };

  const int64_t mWallStart;
  std::atomic<int64_t> mNow{0};
  std::atomic<bool> mReleased{false};
  mutable std::mutex mMutex;             // mDeadlines
  std::map<int64_t, size_t> mDeadlines;  // deadline -> waits
};
