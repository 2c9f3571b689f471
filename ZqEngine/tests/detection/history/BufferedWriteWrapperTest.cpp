// The buffered writer: batches, sync points, discards, failing writes and shutdown.

#include <core/detection/history/BufferedWriteWrapper.h>

#include "support/ZqLogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using Writer = BufferedWriteWrapper<int>;

// Records every batch the writer hands over.
struct Batches {
  // Held both while a batch is appended and while the batches are joined, since the write function
  // need not run on the thread of the test body.
  std::mutex mutex;
  std::vector<std::vector<int>> batches;

  // The returned function keeps a pointer to this object, so a Batches must outlive its writer.
  // The tests declare it first, which lets a write made during the writer's destruction still land
  // here.
  Writer::WriteFunction Function() {
    return [this](Writer::Iterator first, Writer::Iterator last) {
      std::lock_guard<std::mutex> lock(mutex);
      // Copies the range into a vector of its own, one per call, so a test can check how many
      // writes were made as well as the values.
      batches.emplace_back(first, last);
    };
  }
  // Joins the batches in the order they were handed over: {0, 1} followed by {2} gives 0, 1, 2.
  std::vector<int> All() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<int> all;
    for (const auto& batch : batches) all.insert(all.end(), batch.begin(), batch.end());
    return all;
  }
};

TEST(BufferedWriteWrapperTest, RefusesLimitsThatCannotWork) {
  struct Case {
    uint64_t bufferLimit;
    uint64_t signalLimit;
    const char* message;
  };
  const Case cases[] = {
      {2, 3, "Invalid buffering options: buffer size limit cannot be smaller than signal limit"},
      {4, 0, "Invalid buffering options: signal limit must be at least 1"},
  };
  for (const Case& c : cases) {
    try {
      // Only the constructor is under test: the write function does nothing, and reaching the next
      // line means the limits were accepted.
      Writer writer(c.bufferLimit, c.signalLimit, [](Writer::Iterator, Writer::Iterator) {});
      ADD_FAILURE() << "accepted " << c.bufferLimit << "/" << c.signalLimit;
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
}

TEST(BufferedWriteWrapperTest, SyncHandsOverEveryValueOnceInOrderAndDestructionWritesTheRest) {
  Batches batches;
  {
    // Both limits are far above the five values pushed, so the count alone cannot start a write.
    Writer writer(1000, 1000, batches.Function());
    for (int i = 0; i < 5; ++i) writer.Push(i);
    // Below the signal limit nothing is written until a sync.
    EXPECT_TRUE(batches.All().empty());
    writer.Sync().Wait();
    EXPECT_EQ(batches.All(), (std::vector<int>{0, 1, 2, 3, 4}));
    // An empty sync is satisfied without a write.
    writer.Sync().Wait();
    // The five values came as one batch, and the empty sync added no second one.
    EXPECT_EQ(batches.batches.size(), 1u);
    // No sync follows these two, so only the writer's destructor, at the closing brace, can hand
    // them over.
    writer.Push(5);
    writer.Push(6);
  }
  EXPECT_EQ(batches.All(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
}

TEST(BufferedWriteWrapperTest, ManyProducersLoseNothing) {
  Batches batches;
  // A signal limit of 16 makes writes overlap with the pushes, while the buffer limit stays above
  // the 8000 values pushed, so none may be discarded.
  Writer writer(100000, 16, batches.Function());
  constexpr int kThreads = 4;
  constexpr int kEach = 2000;
  // Holds the threads back until all four have arrived, so that their pushes really compete.
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      // Each thread has its own range, thread 3 pushing 6000 to 7999, so together they cover 0 to
      // 7999 without a duplicate.
      for (int i = 0; i < kEach; ++i) writer.Push(t * kEach + i);
    });
  }
  for (std::thread& thread : threads) thread.join();
  writer.Sync().Wait();
  std::vector<int> all = batches.All();
  // The order between producers is open. Once sorted, a lost or doubled value shows up in the size
  // or at its index.
  std::sort(all.begin(), all.end());
  ASSERT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
  for (int i = 0; i < kThreads * kEach; ++i) EXPECT_EQ(all[i], i);
}

TEST(BufferedWriteWrapperTest, KeepsTheNewestValuesOfAnOverfullBatchAndReportsTheDiscarded) {
  ZqLogCapture log;
  Batches overfull;
  {
    std::mutex gate;
    std::condition_variable opened;
    bool open = false;
    bool entered = false;
    // With a signal limit of 1 the first push already starts a write, which then blocks until the
    // test sets open.
    Writer writer(3, 1, [&](Writer::Iterator first, Writer::Iterator last) {
      std::unique_lock<std::mutex> lock(gate);
      entered = true;
      opened.notify_all();
      opened.wait(lock, [&] { return open; });
      std::lock_guard<std::mutex> batchLock(overfull.mutex);
      overfull.batches.emplace_back(first, last);
    });
    writer.Push(100);
    {
      std::unique_lock<std::mutex> lock(gate);
      // Waiting for entered makes sure 100 has left the buffer alone. Otherwise it could share a
      // batch with the later values and change what is discarded.
      opened.wait(lock, [&] { return entered; });
    }
    // The worker is inside the write: these gather into the next batch.
    for (int i = 0; i < 5; ++i) writer.Push(i);
    {
      std::lock_guard<std::mutex> lock(gate);
      open = true;
    }
    opened.notify_all();
    writer.Sync().Wait();
  }
  // Five values met a limit of three: 0 and 1, the oldest, were dropped, and 100 was already being
  // written.
  EXPECT_EQ(overfull.All(), (std::vector<int>{100, 2, 3, 4}));
  EXPECT_EQ(log.Count("Candidate logger buffer full. Discarding 2 elements"), 1u);
}

TEST(BufferedWriteWrapperTest, AFailedWriteIsSeenByWaitAndLaterValuesAreStillOffered) {
  ZqLogCapture log;
  std::mutex mutex;
  int calls = 0;
  std::vector<int> written;
  Writer writer(100, 100, [&](Writer::Iterator first, Writer::Iterator last) {
    std::lock_guard<std::mutex> lock(mutex);
    // Only the first call fails, which leaves the second sync a working write function.
    if (++calls == 1) throw std::runtime_error("disk on fire");
    written.insert(written.end(), first, last);
  });
  writer.Push(1);
  Writer::FutureSync failed = writer.Sync();
  // The inner catch checks the text, and the rethrow lets the outer macro check the type.
  EXPECT_THROW(
      {
        try {
          failed.Wait();
        } catch (const std::runtime_error& error) {
          EXPECT_STREQ(error.what(), "disk on fire");
          throw;
        }
      },
      std::runtime_error);
  EXPECT_EQ(log.Count("caught exception: disk on fire"), 1u);
  writer.Push(2);
  writer.Sync().Wait();
  // Declared last, this lock is released before the writer is destroyed, so a write at that point
  // could still take the mutex.
  std::lock_guard<std::mutex> lock(mutex);
  // The value 1 of the failed batch is not offered again.
  EXPECT_EQ(written, std::vector<int>{2});
}

TEST(BufferedWriteWrapperTest, AFutureSyncDroppedAfterAFailedWriteLogsAndReturns) {
  ZqLogCapture log;
  Writer writer(10, 10, [](Writer::Iterator, Writer::Iterator) { throw std::runtime_error("full"); });
  writer.Push(1);
  { Writer::FutureSync sync = writer.Sync(); }
  // Nobody called Wait, so the destructor of the future met the error. It logs it, since an
  // exception leaving a destructor would normally end the program.
  EXPECT_EQ(log.Count("caught error in dtor: full"), 1u);
}

}  // namespace
