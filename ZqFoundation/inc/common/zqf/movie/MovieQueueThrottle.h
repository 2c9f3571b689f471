#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

// Holds the producer of an offline movie back while the encoder's two queues are both long, so
// that a rendering faster than the encoding does not keep every frame in memory: after queueing,
// the producer waits while more than the sound limit of sound blocks and more than the frame
// limit of frames are queued, looking again whenever the encoder takes an entry and at least
// every recheck interval. A throttle of a real-time movie never waits. Release ends every wait
// for good (a cancelled or closing movie).
//
// Threads: Queued and WaitWhileFull on the producer's thread, Taken on the encoder's, Release on
// any; one lock.
class MovieQueueThrottle {
 public:
  enum Entry { Sound, Frame };
  static constexpr size_t kSoundLimit = 344;
  static constexpr size_t kFrameLimit = 50;

  explicit MovieQueueThrottle(bool realTime, size_t soundLimit = kSoundLimit, size_t frameLimit = kFrameLimit,
                              std::chrono::milliseconds recheck = std::chrono::seconds(2))
      : mRealTime(realTime), mSoundLimit(soundLimit), mFrameLimit(frameLimit), mRecheck(recheck) {}

  void Queued(Entry entry) {
    std::lock_guard<std::mutex> lock(mMutex);
    ++(entry == Sound ? mSound : mFrames);
  }
  void Taken(Entry entry) {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      size_t& count = entry == Sound ? mSound : mFrames;
      if (count > 0) --count;
    }
    mChanged.notify_all();
  }
  void WaitWhileFull() {
    if (mRealTime) return;
    std::unique_lock<std::mutex> lock(mMutex);
    while (!mReleased && mSound > mSoundLimit && mFrames > mFrameLimit) mChanged.wait_for(lock, mRecheck);
  }
  void Release() {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mReleased = true;
    }
    mChanged.notify_all();
  }
  size_t QueuedSound() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mSound;
  }
  size_t QueuedFrames() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mFrames;
  }

 private:
  const bool mRealTime;
  const size_t mSoundLimit;
  const size_t mFrameLimit;
  const std::chrono::milliseconds mRecheck;
  mutable std::mutex mMutex;
  std::condition_variable mChanged;
  size_t mSound = 0;
  size_t mFrames = 0;
  bool mReleased = false;
};
