#pragma once

#include <zqf/thread/ZqThread.h>
#include <zqf/thread/ZqThreadPoolType.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>

// Watches the wall clock against the steady clock and reports when it has been set: once every
// period, on its own thread "ClockMonitor" (Internal pool), it compares how far both clocks moved
// since the last reference. When the wall clock has gained or lost more than half a second
// against the steady clock (exactly 0.5 s does not count), both clocks are read again as the new
// reference and the callback gets the drift in nanoseconds (positive: the wall clock moved
// ahead). Within half a second the reference stays, so slow drift adds up until it passes.
//
// WallClock and SteadyClock are clock types in the manner of std::chrono (a static now() whose
// time_since_epoch() is a std::chrono duration); tests hand in clocks they move themselves.
//
// The thread runs from construction to destruction; the destructor stops and joins it. An empty
// callback is a std::bad_function_call on the monitor's thread, which then ends. The callback runs
// on the monitor's thread and must not destroy the monitor.
template <typename WallClock, typename SteadyClock, int64_t PeriodMilliseconds>
class ClockMonitor {
 public:
  using Callback = std::function<void(int64_t driftNanoseconds)>;

  static constexpr int64_t kThresholdNanoseconds = 500'000'000;

  // Reads both clocks as the first reference and starts the thread; the pool's error when it
  // cannot start.
  explicit ClockMonitor(Callback callback)
      : mCallback(std::move(callback)),
        mThread([this] { Run(); }, "ClockMonitor", ZqThreadPoolType::Internal),
        mLastWallMicroseconds(WallMicroseconds()),
        mLastSteadyNanoseconds(SteadyNanoseconds()) {
    mThread.Start();
  }

  ~ClockMonitor() {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mStop = true;
    }
    mCondition.notify_all();
    mThread.Join();
  }

  ClockMonitor(const ClockMonitor&) = delete;
  ClockMonitor& operator=(const ClockMonitor&) = delete;

 private:
  static int64_t WallMicroseconds() {
    return std::chrono::duration_cast<std::chrono::microseconds>(WallClock::now().time_since_epoch()).count();
  }
  static int64_t SteadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now().time_since_epoch()).count();
  }

  void Run() {
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mMutex);
        if (mStop) {
          return;
        }
      }
      const int64_t wallNow = WallMicroseconds();
      const int64_t steadyNow = SteadyNanoseconds();
      const int64_t drift = (wallNow - mLastWallMicroseconds) * 1000 + (mLastSteadyNanoseconds - steadyNow);
      if (drift > kThresholdNanoseconds || drift < -kThresholdNanoseconds) {
        mLastWallMicroseconds = WallMicroseconds();
        mLastSteadyNanoseconds = SteadyNanoseconds();
        mCallback(drift);
      }
      std::unique_lock<std::mutex> lock(mMutex);
      mCondition.wait_for(lock, std::chrono::milliseconds(PeriodMilliseconds), [this] { return mStop; });
    }
  }

  Callback mCallback;
  ZqThread mThread;
  // The reference readings; touched by the monitor's thread only once it runs.
  int64_t mLastWallMicroseconds;
  int64_t mLastSteadyNanoseconds;
  bool mStop = false;
  std::mutex mMutex;  // guards mStop
  std::condition_variable mCondition;
};
