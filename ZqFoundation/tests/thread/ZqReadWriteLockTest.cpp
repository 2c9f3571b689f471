/*
 * Checks the exclusion rules of ZqReadWriteLock: readers share it, a writer waits for them, and a
 * thread that writes may lock again. Locks are taken through scoped objects, held in unique_ptr
 * where a test has to release them before the scope ends. Latches fix the order between threads,
 * and cases that could deadlock run under ZqFinishesWithin with a shared_ptr to the lock, so a
 * stuck body never refers to a dead one.
 */
#include <zqf/thread/ZqReadWriteLock.h>

#include "support/ZqFinishesWithin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

TEST(ZqReadWriteLockTest, WriterWaitsUntilTheLastReaderHasGone) {
  ZqReadWriteLock lock;
  auto first = std::make_unique<ZqReadWriteLock::AutoReadLock>(lock);
  auto second = std::make_unique<ZqReadWriteLock::AutoReadLock>(lock);
  std::latch writerStarting(1);
  std::atomic<bool> writing{false};
  std::thread writer([&] {
    // Signalled before the lock is requested, because a blocked writer could not signal. The check
    // that nothing is written yet holds however the threads are scheduled, since the second reader
    // still has the lock then.
    writerStarting.count_down();
    ZqReadWriteLock::AutoReadWriteLock write(lock);
    writing = true;
  });
  writerStarting.wait();
  first.reset();
  EXPECT_FALSE(writing);
  second.reset();
  writer.join();
  EXPECT_TRUE(writing);
}

TEST(ZqReadWriteLockTest, WriterThreadMayTakeFurtherLocksInside) {
  // Shared with the body, which keeps it alive if it deadlocks.
  auto lock = std::make_shared<ZqReadWriteLock>();
  const bool finished = ZqFinishesWithin(
      [lock] {
        ZqReadWriteLock::AutoReadWriteLock write(*lock);
        { ZqReadWriteLock::AutoReadLock read(*lock); }
        { ZqReadWriteLock::AutoReadWriteLock again(*lock); }
      },
      std::chrono::seconds(10));
  EXPECT_TRUE(finished) << "the writer's thread deadlocked taking a further lock of its own";
}

// Readers always see both values equal; the sanitizer build also checks there is no race.
TEST(ZqReadWriteLockTest, ReadersNeverSeeAHalfWrittenState) {
  ZqReadWriteLock lock;
  long first = 0;
  long second = 0;
  std::atomic<bool> torn{false};
  std::vector<std::thread> threads;
  for (int w = 0; w < 2; ++w) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        ZqReadWriteLock::AutoReadWriteLock write(lock);
        // Two separate increments leave a moment when first is one ahead of second; a reader let
        // in at that moment would set torn.
        ++first;
        ++second;
      }
    });
  }
  for (int r = 0; r < 4; ++r) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        ZqReadWriteLock::AutoReadLock read(lock);
        if (first != second) {
          torn = true;
        }
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_FALSE(torn);
  // Two writers of 2000 rounds each give 4000; a lost increment would make it less.
  EXPECT_EQ(first, 4000);
}

// Who holds the lock while this thread tries to read, and whether the attempt succeeds.
TEST(ZqReadWriteLockTest, TryingToReadFailsOnlyWhileAnotherThreadWrites) {
  enum Holder { Nobody, OtherReader, OtherWriter, OwnWriter };
  const struct {
    Holder holder;
    bool acquired;
  } cases[] = {{Nobody, true}, {OtherReader, true}, {OtherWriter, false}, {OwnWriter, true}};
  for (const auto& c : cases) {
    auto shared = std::make_shared<ZqReadWriteLock>();
    ZqReadWriteLock& lock = *shared;
    std::latch holding(1);
    std::latch done(1);
    std::thread other;
    if (c.holder == OtherReader || c.holder == OtherWriter) {
      other = std::thread([&, holder = c.holder] {
        if (holder == OtherReader) {
          ZqReadWriteLock::AutoReadLock read(lock);
          holding.count_down();
          done.wait();
        } else {
          ZqReadWriteLock::AutoReadWriteLock write(lock);
          holding.count_down();
          done.wait();
        }
      });
      // The attempt below means something only once the other thread really holds its lock, which
      // it then keeps until done is counted down.
      holding.wait();
    }
    std::unique_ptr<ZqReadWriteLock::AutoReadWriteLock> own;
    if (c.holder == OwnWriter) {
      own = std::make_unique<ZqReadWriteLock::AutoReadWriteLock>(lock);
    }
    // For OwnWriter the read lock is taken inside this thread's own write lock, so it is released
    // before own is reset.
    const bool acquired = lock.TryAcquireReadLock();
    EXPECT_EQ(acquired, c.acquired) << "holder " << c.holder;
    if (acquired) {
      lock.ReadRelease();
    }
    own.reset();
    done.count_down();
    if (other.joinable()) {
      // Joining ensures the other thread's scoped lock is gone before the final writer tries to
      // get in.
      other.join();
    }
    // Nothing is left held: a writer gets in.
    EXPECT_TRUE(
        ZqFinishesWithin([shared] { ZqReadWriteLock::AutoReadWriteLock write(*shared); }, std::chrono::seconds(10)))
        << "holder " << c.holder;
  }
}
