// The throttle of an offline movie's producer against a slow consumer that takes one entry when
// the test lets it: the producer never queues while both queues are past their limits, and it
// goes on as soon as the consumer takes an entry; a real-time producer never waits.
#include <zqf/movie/MovieQueueThrottle.h>

#include "support/ZqWaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <thread>
#include <vector>

namespace {

// Seven sound blocks per frame, as a 25 fps movie of 256-sample blocks at 44100 Hz queues them.
MovieQueueThrottle::Entry EntryAt(int i) { return i % 8 == 7 ? MovieQueueThrottle::Frame : MovieQueueThrottle::Sound; }

TEST(MovieQueueThrottleTest, AnOfflineProducerNeverQueuesWhileBothQueuesAreFull) {
  // The recheck is long: only the consumer's takes may let the producer go on.
  MovieQueueThrottle throttle(false, MovieQueueThrottle::kSoundLimit, MovieQueueThrottle::kFrameLimit,
                              std::chrono::hours(1));
  constexpr int kEntries = 8 * 200;
  std::atomic<int> queued{0};
  std::atomic<bool> violated{false};
  std::vector<MovieQueueThrottle::Entry> order;
  for (int i = 0; i < kEntries; ++i) order.push_back(EntryAt(i));
  std::thread producer([&] {
    for (int i = 0; i < kEntries; ++i) {
      if (throttle.QueuedSound() > MovieQueueThrottle::kSoundLimit &&
          throttle.QueuedFrames() > MovieQueueThrottle::kFrameLimit) {
        violated = true;
      }
      throttle.Queued(order[static_cast<size_t>(i)]);
      ++queued;
      throttle.WaitWhileFull();
    }
  });
  const auto full = [&] {
    return throttle.QueuedSound() > MovieQueueThrottle::kSoundLimit &&
           throttle.QueuedFrames() > MovieQueueThrottle::kFrameLimit;
  };
  // Nothing is taken until the producer is held: with its 51st frame 357 sound blocks wait.
  ASSERT_TRUE(ZqWaitUntil([&] { return throttle.QueuedFrames() == 51 && throttle.QueuedSound() == 357; }));
  // Entries taken one at a time in queue order; whenever that empties a queue below its limit
  // the producer goes on until both are full again (or it is done).
  for (int taken = 0; taken < kEntries; ++taken) {
    const int before = queued;
    throttle.Taken(order[static_cast<size_t>(taken)]);
    if (!full() && before < kEntries) {
      ASSERT_TRUE(ZqWaitUntil([&] { return queued > before; })) << "held after " << taken + 1 << " taken";
    }
  }
  producer.join();
  EXPECT_FALSE(violated);
  EXPECT_EQ(queued, kEntries);
}

TEST(MovieQueueThrottleTest, ARealTimeProducerAndAReleasedThrottleNeverWait) {
  MovieQueueThrottle realTime(true);
  for (int i = 0; i < 2000; ++i) {
    realTime.Queued(EntryAt(i));
    realTime.WaitWhileFull();
  }
  EXPECT_EQ(realTime.QueuedSound() + realTime.QueuedFrames(), 2000u) << "nothing taken, nothing held";

  MovieQueueThrottle offline(false, 2, 1, std::chrono::hours(1));
  for (int i = 0; i < 2; ++i) offline.Queued(MovieQueueThrottle::Frame);
  for (int i = 0; i < 3; ++i) offline.Queued(MovieQueueThrottle::Sound);
  std::thread waiting([&] { offline.WaitWhileFull(); });
  offline.Release();  // a cancelled or closing movie lets its producer go
  waiting.join();
  offline.WaitWhileFull();
}

}  // namespace
