/*
 * Checks the two ways a finished buffer reaches its handler: queued to a delivery thread of its
 * own, or called directly inside PushData. The queued tests use a recorder whose handler can be
 * held, so that a backlog of known length builds up behind one running delivery. Timestamps serve
 * as the identity of the buffers, whose content is never read. Where the final list of deliveries
 * matters, the scope is destroyed first, because that ends its thread.
 */
#include <core/visualization/transform/ZqDataTransformerBlockingScope.h>
#include <core/visualization/transform/ZqDataTransformerNonBlockingScope.h>

#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/thread/ZqThisThread.h>

#include "support/ZqErrorText.h"
#include "support/ZqWaitUntil.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Holds the three arguments of one drop report, with the span in nanoseconds; the defaulted
// comparison lets whole vectors of reports be compared.
struct Drop {
  int32_t count;
  int32_t newSamples;
  long long spanNs;
  bool operator==(const Drop&) const = default;
};

// What the handlers saw. The buffer-ready handler can be held at its entry until released.
class Recorder {
 public:
  // Runs on the delivery thread. The entry is recorded before the wait and the delivery after it,
  // so a test can tell a handler that has started from one that has finished.
  void OnBuffer(const std::shared_ptr<ZqDataBlock>& buffer, ZqTimestamp time) {
    std::unique_lock<std::mutex> lock(mutex_);
    entered_.push_back(time.GetNanoSeconds());
    threads_.push_back(ZqThisThread::GetName());
    changed_.notify_all();
    // The wait gives up mutex_ while the handler is held. Otherwise Release, and OnDrop called
    // during a push, would block for good.
    changed_.wait(lock, [&] { return !holding_; });
    delivered_.push_back(time.GetNanoSeconds());
    (void)buffer;
    changed_.notify_all();
  }
  void OnDrop(int32_t count, int32_t newSamples, ZqTimeInterval span) {
    std::lock_guard<std::mutex> lock(mutex_);
    drops_.push_back({count, newSamples, span.GetNanoSeconds()});
  }
  // Has to be called before the push it is meant to hold; a handler already past its wait is not
  // stopped.
  void Hold() {
    std::lock_guard<std::mutex> lock(mutex_);
    holding_ = true;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    holding_ = false;
    changed_.notify_all();
  }
  // Waits until the handler has been entered `count` times.
  bool WaitEntered(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The time limit turns a missing delivery into a failed assertion instead of a test that
    // hangs.
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return entered_.size() >= count; });
  }
  // Returns true as soon as enough deliveries are in; more may follow, so it does not prove that
  // the list is complete.
  bool WaitDelivered(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return delivered_.size() >= count; });
  }
  std::vector<long long> Delivered() {
    std::lock_guard<std::mutex> lock(mutex_);
    return delivered_;
  }
  std::vector<std::string> Threads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_;
  }
  std::vector<Drop> Drops() {
    std::lock_guard<std::mutex> lock(mutex_);
    return drops_;
  }

 private:
  // Guards all the fields below, which the test thread and the delivery thread both use.
  std::mutex mutex_;
  std::condition_variable changed_;
  bool holding_ = false;
  std::vector<long long> entered_;
  std::vector<long long> delivered_;
  std::vector<std::string> threads_;
  std::vector<Drop> drops_;
};

std::shared_ptr<ZqDataBlock> Buffer() { return ZqHeapDataBlock::Create(16, std::nullopt); }

// Builds a scope with a limit of 3 waiting buffers and 768 new samples per buffer. The handlers
// keep a reference to the recorder, so callers declare the recorder before the scope and it is
// destroyed after it.
std::unique_ptr<ZqDataTransformerNonBlockingScope> Connected(
    Recorder& recorder, ZqScopedConnection& buffers, ZqScopedConnection& drops, std::string name = "Test",
    BufferReadyThreadPriority priority = BufferReadyThreadPriority::Low) {
  auto scope = std::make_unique<ZqDataTransformerNonBlockingScope>(priority, 3, 768, std::move(name));
  buffers = scope->ConnectToBufferReadySignal(
      [&recorder](std::shared_ptr<ZqDataBlock> buffer, ZqTimestamp time) { recorder.OnBuffer(buffer, time); });
  drops =
      scope->SubscribeToDataDroppingMonitorSignal([&recorder](int32_t count, int32_t newSamples, ZqTimeInterval span) {
        recorder.OnDrop(count, newSamples, span);
      });
  return scope;
}

// One buffer is held in delivery; the pushes after it queue behind it. A push that finds more
// than the limit of 3 waiting drops them all, so that at most 4 wait.
TEST(ZqDataTransformerNonBlockingScopeTest, DropsTheBacklogWhenMoreThanTheLimitWait) {
  struct Case {
    std::vector<long long> queued;     // times pushed while the first delivery is held
    std::vector<Drop> drops;           // drops reported meanwhile
    std::vector<long long> delivered;  // after the release, the held one first
  };
  // The span of a drop runs from the oldest to the newest dropped time: 200 to 700 gives 500. The
  // 768 is the scope's new samples per buffer, not multiplied by the count. In the last case 1200
  // finds 800, 900, 1000 and 1100 waiting, the second backlog over the limit.
  const std::vector<Case> cases = {
      {{200}, {}, {100, 200}},
      {{200, 300, 450}, {}, {100, 200, 300, 450}},
      // A push onto exactly the limit drops nothing: four wait.
      {{200, 300, 450, 700}, {}, {100, 200, 300, 450, 700}},
      // A fifth finds four waiting: those go, it waits alone.
      {{200, 300, 450, 700, 800}, {{4, 768, 700 - 200}}, {100, 800}},
      {{200, 300, 450, 700, 800, 900, 1000, 1100}, {{4, 768, 700 - 200}}, {100, 800, 900, 1000, 1100}},
      {{200, 300, 450, 700, 800, 900, 1000, 1100, 1200}, {{4, 768, 700 - 200}, {4, 768, 1100 - 800}}, {100, 1200}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    Recorder recorder;
    ZqScopedConnection buffers, drops;
    auto scope = Connected(recorder, buffers, drops);
    recorder.Hold();
    scope->PushData(ZqTimestamp(100), Buffer());
    // The first buffer must have left the queue before the others are pushed; if it still waited
    // there it would count towards the limit and shift every drop by one push.
    ASSERT_TRUE(recorder.WaitEntered(1)) << "case " << i;
    for (long long time : c.queued) {
      scope->PushData(ZqTimestamp(time), Buffer());
    }
    // Read without waiting, since a drop is expected to be reported before the PushData that
    // caused it returns.
    EXPECT_EQ(recorder.Drops(), c.drops) << "case " << i;
    recorder.Release();
    ASSERT_TRUE(recorder.WaitDelivered(c.delivered.size())) << "case " << i;
    // Destroying the scope ends its thread, so the list read next is final and a surplus delivery
    // would show up in it.
    scope.reset();
    EXPECT_EQ(recorder.Delivered(), c.delivered) << "case " << i;
  }
}

TEST(ZqDataTransformerNonBlockingScopeTest, DeliversInPushOrderOnItsNamedThreadAtEveryPriority) {
  for (auto priority :
       {BufferReadyThreadPriority::High, BufferReadyThreadPriority::Normal, BufferReadyThreadPriority::Low}) {
    Recorder recorder;
    ZqScopedConnection buffers, drops;
    auto scope = Connected(recorder, buffers, drops, "Intensity P.", priority);
    std::vector<long long> pushed;
    for (long long time = 1; time <= 3; ++time) {
      scope->PushData(ZqTimestamp(time), Buffer());
      pushed.push_back(time);
      // One at a time, so that nothing is dropped.
      ASSERT_TRUE(recorder.WaitDelivered(pushed.size()));
    }
    scope.reset();
    EXPECT_EQ(recorder.Delivered(), pushed);
    for (const std::string& thread : recorder.Threads()) {
      // rfind with position 0 tests for a prefix: the thread's name has to begin with the scope's
      // name followed by " DT".
      EXPECT_EQ(thread.rfind("Intensity P. DT", 0), 0u) << thread;
    }
    EXPECT_TRUE(recorder.Drops().empty());
  }
}

TEST(ZqDataTransformerNonBlockingScopeTest, DestructionWaitsForARunningHandlerAndDeliversNothingMore) {
  Recorder recorder;
  ZqScopedConnection buffers, drops;
  auto scope = Connected(recorder, buffers, drops);
  recorder.Hold();
  scope->PushData(ZqTimestamp(1), Buffer());
  ASSERT_TRUE(recorder.WaitEntered(1));
  // Destruction blocks while the handler is held. On the test's own thread it would never get to
  // Release, so it runs on another one.
  std::thread destroyer([&] { scope.reset(); });
  recorder.Release();
  destroyer.join();
  // The handler had returned before the scope was gone.
  EXPECT_EQ(recorder.Delivered(), std::vector<long long>{1});

  // A sleeping thread ends without delivering.
  Recorder idle;
  ZqScopedConnection idleBuffers, idleDrops;
  // Nothing was ever pushed, so destruction has to wake a thread that is waiting for work.
  Connected(idle, idleBuffers, idleDrops).reset();
  EXPECT_TRUE(idle.Delivered().empty());
}

// A handler that throws is reported on the delivery thread, which goes on with the next window.
TEST(ZqDataTransformerNonBlockingScopeTest, AThrowingHandlerDoesNotEndDelivery) {
  ZqDataTransformerNonBlockingScope scope(BufferReadyThreadPriority::Low, 3, 768, "Test");
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<long long> seen;
  ZqScopedConnection connection = scope.ConnectToBufferReadySignal([&](std::shared_ptr<ZqDataBlock>, ZqTimestamp time) {
    {
      // Notified under the lock: once the test has seen the last call, the handler no longer
      // touches the test's condition variable, which ends with the test.
      std::lock_guard<std::mutex> lock(mutex);
      // Recorded before the throw below, so the failing call counts as seen as well.
      seen.push_back(time.GetNanoSeconds());
      changed.notify_all();
    }
    if (time.GetNanoSeconds() == 1) {
      throw std::runtime_error("handler failed");
    }
  });
  for (long long time = 1; time <= 2; ++time) {
    scope.PushData(ZqTimestamp(time), Buffer());
    std::unique_lock<std::mutex> lock(mutex);
    // The second push follows only after the first handler has been seen, so both buffers go
    // through the thread one by one.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return seen.size() >= size_t(time); }));
  }
  // The delivery thread is still alive here, so reading the list needs the lock.
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(seen, (std::vector<long long>{1, 2}));
}

TEST(ZqDataTransformerNonBlockingScopeTest, RefusesAnInvalidPriorityAtConstruction) {
  // The value 3 is none of the three priorities. The exception leaves the constructor, so no scope
  // comes into being.
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([] {
              ZqDataTransformerNonBlockingScope scope(static_cast<BufferReadyThreadPriority>(3), 3, 256, "Bad");
            }),
            "ZqDataTransformerNonBlockingScope::SetThreadPriority Invalid thread priority");
}

TEST(ZqDataTransformerBlockingScopeTest, DeliversBeforePushReturnsAndNeverReportsDrops) {
  ZqDataTransformerBlockingScope scope;
  // These vectors need no lock, because the handler runs on the thread that pushes.
  std::vector<long long> delivered;
  std::vector<std::thread::id> threads;
  ZqScopedConnection connection = scope.ConnectToBufferReadySignal([&](std::shared_ptr<ZqDataBlock>, ZqTimestamp time) {
    delivered.push_back(time.GetNanoSeconds());
    threads.push_back(std::this_thread::get_id());
  });
  // Subscribing is allowed but yields a connection that is not connected, as this scope has no
  // queue to drop from.
  const ZqConnection drops = scope.SubscribeToDataDroppingMonitorSignal([](int32_t, int32_t, ZqTimeInterval) {});
  EXPECT_FALSE(drops.Connected());
  // Six pushes would exceed a limit of 3 if they were queued; here each is delivered before the
  // next begins.
  for (long long time = 1; time <= 6; ++time) {
    scope.PushData(ZqTimestamp(time), Buffer());
    EXPECT_EQ(delivered.size(), size_t(time));
  }
  EXPECT_EQ(delivered, (std::vector<long long>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(threads, std::vector<std::thread::id>(6, std::this_thread::get_id()));
}

}  // namespace
