#pragma once

// The camera's pictures as an export takes them, and where the export's sound begins.
#include <core/stream/block/BlockInputStream.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

class StreamDataBlock;

namespace session_test {

// A lossy subscriber of a camera stream, subscribed before the export that the test starts: it
// is called with each picture just before every later subscriber. It holds the delivery while
// the export starts, so the export's subscription, made meanwhile, first takes the picture
// that follows the held one; that picture is the first one counted here, and the sound
// counter's value at it is where an export that takes its sound from its first picture on
// begins. The pictures delivered before Hold and the held one are not counted.
class CameraPictureGate : public BlockInputStream::StreamBlockConsumer {
 public:
  // The counter of the sound played so far (in samples), read at the first counted picture.
  explicit CameraPictureGate(const std::atomic<long long>& played) : mPlayed(played) {}

  void DataReady(std::shared_ptr<StreamDataBlock> block) override {
    if (!block) return;
    std::unique_lock<std::mutex> lock(mMutex);
    if (mState == kHolding) {
      mHeld = true;
      mChanged.notify_all();
      mChanged.wait(lock, [&] { return mState != kHolding; });
      return;
    }
    if (mState != kCounting) return;
    if (mCount == 0) mPlayedAtFirst = mPlayed;
    ++mCount;
    mChanged.notify_all();
  }

  // Waits until the delivery is held at a picture; false when none came within a minute.
  bool Hold() {
    std::unique_lock<std::mutex> lock(mMutex);
    mState = kHolding;
    return mChanged.wait_for(lock, std::chrono::seconds(60), [&] { return mHeld; });
  }
  // Lets the held picture go; the pictures after it are counted.
  void Release() {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mState = kCounting;
    }
    mChanged.notify_all();
  }
  // Waits until count pictures were counted; false when they did not come within a minute.
  bool WaitFor(int count) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mChanged.wait_for(lock, std::chrono::seconds(60), [&] { return mCount >= count; });
  }
  // The sound counter at the first counted picture (0 before it).
  long long PlayedAtFirst() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mPlayedAtFirst;
  }

  // The gate's subscription: released and ended however the test leaves its scope.
  class Subscription {
   public:
    Subscription(BlockInputStream& stream, CameraPictureGate& gate) : mStream(stream), mGate(gate) {
      mStream.AddConsumer(mGate, BlockInputStream::Lossy);
    }
    ~Subscription() {
      mGate.Release();
      mStream.RemoveConsumer(mGate);
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;

   private:
    BlockInputStream& mStream;
    CameraPictureGate& mGate;
  };

 private:
  enum State { kIdle, kHolding, kCounting };
  const std::atomic<long long>& mPlayed;
  std::mutex mMutex;
  std::condition_variable mChanged;
  State mState = kIdle;
  bool mHeld = false;
  int mCount = 0;
  long long mPlayedAtFirst = 0;
};

}  // namespace session_test
