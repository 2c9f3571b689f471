#pragma once

#include <zqf/time/ZqTimestamp.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

class ZqDataBlock;

// The pictures of a camera between their arrival and their reading, oldest first, never more
// than half a second of them: a reader that falls behind loses the oldest pictures, not the
// newest. Any thread.
class ZqVideoFrameQueue {
 public:
  static constexpr long long kWindowNanoseconds = 500'000'000;

  struct Entry {
    ZqTimestamp arrival;
    std::shared_ptr<ZqDataBlock> frame;
  };

  // Appends the picture, drops from the front every one more than half a second older than it,
  // and wakes a waiting Take.
  void Push(ZqTimestamp arrival, std::shared_ptr<ZqDataBlock> frame);
  // The oldest picture; when there is none, waits up to `timeout` (or until Wake) and looks once
  // more.
  std::optional<Entry> Take(std::chrono::milliseconds timeout);
  // Ends the wait of a Take now.
  void Wake();
  // The arrival times of the oldest and the newest picture held.
  std::optional<std::pair<ZqTimestamp, ZqTimestamp>> Span() const;
  size_t Size() const;

 private:
  std::optional<Entry> PopLocked();

  mutable std::mutex mMutex;
  std::condition_variable mChanged;
  std::deque<Entry> mEntries;
  uint64_t mWakes = 0;
};
