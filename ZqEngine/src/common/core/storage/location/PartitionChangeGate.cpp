/*
 * Holds back changes until the gate opens; a Pass refused meanwhile makes Open run follow again
 * first.
 */
#include <core/storage/location/PartitionChangeGate.h>

#include <utility>

bool PartitionChangeGate::Pass() {
  std::lock_guard<std::mutex> lock(mMutex);
  if (!mOpen) mKept = true;
  return mOpen;
}

void PartitionChangeGate::Open(const std::function<void()>& follow) {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      // Checking for a kept change and opening share one lock, so no refusal can slip in between.
      // Follow runs unlocked, so Pass is not blocked meanwhile.
      if (!std::exchange(mKept, false)) {
        mOpen = true;
        return;
      }
    }
    follow();
  }
}
