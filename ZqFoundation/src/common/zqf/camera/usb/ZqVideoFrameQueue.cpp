/*
 * Hands pictures from pushing to taking threads through a deque guarded by one mutex, with waiters
 * notified after the lock is released.
 */
#include "zqf/camera/usb/ZqVideoFrameQueue.h"

#include <zqf/memory/ZqDataBlock.h>

#include <utility>

void ZqVideoFrameQueue::Push(ZqTimestamp arrival, std::shared_ptr<ZqDataBlock> frame) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mEntries.push_back(Entry{arrival, std::move(frame)});
    // With 900 ms arriving, an entry of 300 ms goes and one of 400 ms stays, as exactly 500 ms is
    // allowed. The new entry has age 0, so the loop ends before the deque is empty.
    while (arrival.GetNanoSeconds() - mEntries.front().arrival.GetNanoSeconds() > kWindowNanoseconds) {
      mEntries.pop_front();
    }
  }
  mChanged.notify_all();
}

std::optional<ZqVideoFrameQueue::Entry> ZqVideoFrameQueue::Take(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mMutex);
  if (std::optional<Entry> entry = PopLocked()) return entry;
  // Comparing with a count taken now means an earlier Wake does not cut this wait short.
  const uint64_t wakes = mWakes;
  mChanged.wait_for(lock, timeout, [&] { return !mEntries.empty() || mWakes != wakes; });
  return PopLocked();
}

void ZqVideoFrameQueue::Wake() {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    ++mWakes;
  }
  mChanged.notify_all();
}

std::optional<std::pair<ZqTimestamp, ZqTimestamp>> ZqVideoFrameQueue::Span() const {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mEntries.empty()) return std::nullopt;
  return std::make_pair(mEntries.front().arrival, mEntries.back().arrival);
}

size_t ZqVideoFrameQueue::Size() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mEntries.size();
}

std::optional<ZqVideoFrameQueue::Entry> ZqVideoFrameQueue::PopLocked() {
  if (mEntries.empty()) return std::nullopt;
  Entry entry = std::move(mEntries.front());
  mEntries.pop_front();
  return entry;
}
