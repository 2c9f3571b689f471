/*
 * Checks how a wait on a ZqWaitCondition ends: by timeout, signal, broadcast or interrupt, or
 * because waiting is disabled. Tests that need a blocked thread use Waiters, whose threads count
 * themselves in and out under the condition's own mutex. Such a test first polls until the
 * expected number sleeps, then wakes them and polls the woken count, since a woken thread needs
 * that mutex before it can record anything. The other tests wait on the calling thread and read
 * the result of the timed Wait, where true means that the time ran out.
 */
#include <zqf/thread/ZqWaitCondition.h>

#include <support/ZqErrorText.h>
#include <support/ZqWaitUntil.h>

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// Threads that wait on a condition, counted under its mutex so the test knows they sleep.
class Waiters {
 public:
  explicit Waiters(ZqWaitCondition& condition) : condition_(condition) {}
  // Joining blocks until every thread has left Wait, so a test must wake all its waiters before
  // this object goes out of scope. The condition is held by reference and has to be declared
  // before it, so that it outlives the threads.
  ~Waiters() {
    for (auto& thread : threads_) {
      thread.join();
    }
  }

  void Start(int count) {
    for (int i = 0; i < count; ++i) {
      threads_.emplace_back([this] {
        std::unique_lock<std::mutex> lock(condition_.GetMutex());
        ++sleeping_;
        try {
          condition_.Wait(lock);
        } catch (const ZqWaitInterruptedException& e) {
          interruptText_ = e.what();
        }
        // Reached after a normal return and after an interrupt alike, so an interrupted thread
        // also counts as woken.
        --sleeping_;
        ++woken_;
      });
    }
  }
  // True once count threads sleep on the condition (they release the mutex only inside Wait).
  bool WaitSleeping(int count) {
    return ZqWaitUntil([&] {
      std::lock_guard<std::mutex> lock(condition_.GetMutex());
      return sleeping_ == count;
    });
  }
  int Woken() {
    std::lock_guard<std::mutex> lock(condition_.GetMutex());
    return woken_;
  }
  std::string InterruptText() {
    std::lock_guard<std::mutex> lock(condition_.GetMutex());
    return interruptText_;
  }

 private:
  ZqWaitCondition& condition_;
  std::vector<std::thread> threads_;
  int sleeping_ = 0;
  int woken_ = 0;
  std::string interruptText_;
};

}  // namespace

// A negative timeout reports a time-out in all three states, even after an interrupt, where no
// exception is expected. Zero depends on the state: true on a fresh condition, false on a disabled
// one, which ends the wait before the time is considered.
TEST(ZqWaitConditionTest, NegativeAndZeroTimeoutsReturnAtOnce) {
  struct Case {
    const char* state;
    void (*prepare)(ZqWaitCondition&);
    long long timeout;
    bool timedOut;
  };
  const Case cases[] = {
      {"fresh", [](ZqWaitCondition&) {}, -1, true},
      {"fresh", [](ZqWaitCondition&) {}, 0, true},
      {"disabled", [](ZqWaitCondition& c) { c.BroadcastAndDisableWaiting(); }, -1, true},
      {"disabled", [](ZqWaitCondition& c) { c.BroadcastAndDisableWaiting(); }, 0, false},
      {"disabled", [](ZqWaitCondition& c) { c.BroadcastAndDisableWaiting(); }, 1'000'000, false},
      {"interrupted", [](ZqWaitCondition& c) { c.InterruptAndDisableWaiting(); }, -1, true},
  };
  for (const Case& c : cases) {
    ZqWaitCondition condition;
    c.prepare(condition);
    EXPECT_EQ(condition.Wait(c.timeout), c.timedOut) << c.state << " " << c.timeout;
  }
}

TEST(ZqWaitConditionTest, SignalWakesOneWaiterAndBroadcastWakesAll) {
  ZqWaitCondition condition;
  Waiters waiters(condition);
  waiters.Start(2);
  ASSERT_TRUE(waiters.WaitSleeping(2));
  condition.Signal();
  ASSERT_TRUE(ZqWaitUntil([&] { return waiters.Woken() == 1; }));
  // The other thread must have slept through the single signal, and it has to be asleep for the
  // broadcast to reach it.
  ASSERT_TRUE(waiters.WaitSleeping(1));
  condition.Broadcast();
  ASSERT_TRUE(ZqWaitUntil([&] { return waiters.Woken() == 2; }));
}

TEST(ZqWaitConditionTest, WakeUpWithNobodyWaitingIsNotRemembered) {
  ZqWaitCondition condition;
  condition.Signal();
  const auto start = std::chrono::steady_clock::now();
  // The timeout counts microseconds: 100'000 must last at least the 100 ms checked below, because
  // the earlier signal may not shorten it.
  EXPECT_TRUE(condition.Wait(100'000));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
}

TEST(ZqWaitConditionTest, InterruptMakesTheWaiterThrow) {
  ZqWaitCondition condition;
  Waiters waiters(condition);
  waiters.Start(1);
  ASSERT_TRUE(waiters.WaitSleeping(1));
  condition.Interrupt();
  // The thread stores the text before it raises the woken count, without giving up the mutex in
  // between, so the text is complete once the count reads 1.
  ASSERT_TRUE(ZqWaitUntil([&] { return waiters.Woken() == 1; }));
  EXPECT_EQ(waiters.InterruptText(), "ZqWaitCondition: Wait was interrupted by a call to Interrupt()");
}

TEST(ZqWaitConditionTest, DisabledWaitingThrowsOrReturnsUntilEnabledAgain) {
  ZqWaitCondition condition;
  condition.InterruptAndDisableWaiting();
  EXPECT_THROW(condition.Wait(), ZqWaitInterruptedException);
  EXPECT_THROW(condition.Wait(1'000'000), ZqWaitInterruptedException);
  condition.EnableWaiting();
  EXPECT_TRUE(condition.Wait(1000));  // the old interrupt is cleared by the wait

  condition.BroadcastAndDisableWaiting();
  // After a disabling broadcast the untimed wait returns instead of blocking or throwing, and the
  // timed one gives false, as no time ran out.
  condition.Wait();
  EXPECT_FALSE(condition.Wait(1'000'000));
  condition.EnableWaiting();
  EXPECT_TRUE(condition.Wait(1000));
}

TEST(ZqWaitConditionTest, LockVariantsUnlockTheCallersLock) {
  ZqWaitCondition condition;
  std::unique_lock<std::mutex> lock(condition.GetMutex());
  condition.Signal(lock);
  EXPECT_FALSE(lock.owns_lock());
  // The lock was already released by the first call, so the unlock inside the second one throws
  // the error of std::unique_lock itself.
  const std::string error = ZqErrorText<std::system_error>([&] { condition.Signal(lock); });
  EXPECT_NE(error.find("unique_lock::unlock: not locked"), std::string::npos) << error;
  lock.lock();
  condition.BroadcastAndDisableWaiting(lock);
  EXPECT_FALSE(lock.owns_lock());
  lock.lock();
  EXPECT_TRUE(condition.ShouldWakeUp());
}
