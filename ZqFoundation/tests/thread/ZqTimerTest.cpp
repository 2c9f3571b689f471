/*
 * Checks the timers from the inside out: ZqTimerInternal against a fake executor fired by hand,
 * then ZqTimer on the real pool, AsioTimer on a private io_context, and PeriodicExecutor with its
 * own thread. The central rule is that once CancelTimer returns, no callback is running and none
 * will follow. With the fake, a test chooses when an expiry or abort arrives, even after the timer
 * is destroyed. AsioTimer's handlers run inside ioContext.run() on the test's thread, so those
 * tests need no locking.
 */
#include <zqf/thread/AsioTimer.h>
#include <zqf/thread/PeriodicExecutor.h>
#include <zqf/thread/ZqTimer.h>
#include <zqf/thread/ZqTimerInternal.h>

#include <support/ZqLogCapture.h>
#include <support/ZqWaitUntil.h>

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// A TimedExecutor whose expiries the test fires by hand, from any thread.
class FakeExecutor : public TimedExecutor {
 public:
  // Held jointly by the test and the executor, which the timer owns, so a test can still fire the
  // stored callbacks once the timer has been destroyed. The mutex guards the fields when an expiry
  // re-arms on another thread.
  struct Shared {
    std::mutex mutex;
    std::function<void()> onTimer;
    std::function<void()> onAbort;
    std::chrono::nanoseconds delay{};
    int armed = 0;
    std::function<void()> onCancel;  // called when Cancel is entered
  };

  explicit FakeExecutor(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  void StartTimer(std::chrono::nanoseconds delay, std::function<void()> onTimer,
                  std::function<void()> onAbort) override {
    // No clock is started: the callbacks are kept until Fire calls one. Arming again replaces the
    // earlier pair without calling its abort callback, and armed counts the requests.
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->delay = delay;
    shared_->onTimer = std::move(onTimer);
    shared_->onAbort = std::move(onAbort);
    ++shared_->armed;
  }

  bool Cancel() override {
    std::function<void()> onCancel;
    {
      std::lock_guard<std::mutex> lock(shared_->mutex);
      // Copied under the lock and called after it is released, so the hook may take its time or
      // use the shared state without blocking the other threads.
      onCancel = shared_->onCancel;
    }
    if (onCancel) {
      onCancel();
    }
    // Reports that no wait was pending, as when the expiry has already been handed over; the
    // stored callbacks stay in place for a late Fire.
    return false;
  }

 private:
  std::shared_ptr<Shared> shared_;
};

// Fires the callback armed last (as the event loop would).
void Fire(FakeExecutor::Shared& shared, bool abort = false) {
  std::function<void()> callback;
  {
    std::lock_guard<std::mutex> lock(shared.mutex);
    // The call is made on a copy with the mutex released, because a repeating timer re-arms from
    // within its callback and StartTimer locks the same mutex; holding it here would deadlock.
    callback = abort ? shared.onAbort : shared.onTimer;
  }
  callback();
}

}  // namespace

// CancelTimer must wait for a call in progress, and no call may follow it.
TEST(ZqTimerInternalTest, CancelWhileTheCallbackRunsWaitsForItAndStopsFurtherCalls) {
  auto shared = std::make_shared<FakeExecutor::Shared>();
  std::latch callbackEntered(1);
  std::latch cancelEntered(1);
  std::atomic<bool> callbackFinished{false};
  std::atomic<int> calls{0};
  // Opens the latch the callback waits on, so the first call cannot end before CancelTimer has
  // reached the executor.
  shared->onCancel = [&] { cancelEntered.count_down(); };
  ZqTimerInternal timer(
      std::make_unique<FakeExecutor>(shared), 10ms,
      [&] {
        if (++calls == 1) {
          callbackEntered.count_down();
          cancelEntered.wait();  // CancelTimer has begun and must now wait for this call
          callbackFinished = true;
        }
      },
      true);
  std::thread expiry([&] { Fire(*shared); });
  callbackEntered.wait();
  std::atomic<bool> finishedWhenCancelReturned{false};
  std::thread canceller([&] {
    timer.CancelTimer();
    // Read straight after CancelTimer returns; had it not waited for the call, this could still be
    // false.
    finishedWhenCancelReturned = callbackFinished.load();
  });
  canceller.join();
  expiry.join();
  EXPECT_TRUE(finishedWhenCancelReturned);
  EXPECT_EQ(shared->armed, 2);  // the repeating call re-armed before the cancellation took hold
  // Delivers a late expiry and a late abort after the cancellation; neither may reach the
  // callback, so calls stays at 1.
  Fire(*shared);
  Fire(*shared, true);
  EXPECT_EQ(calls, 1);
}

TEST(ZqTimerInternalTest, RepeatingTimerReArmsAfterEachCallAndSurvivesExceptions) {
  ZqLogCapture log;
  auto shared = std::make_shared<FakeExecutor::Shared>();
  int calls = 0;
  ZqTimerInternal timer(
      std::make_unique<FakeExecutor>(shared), 10ms,
      [&] {
        ++calls;
        throw std::runtime_error("subscriber gone");
      },
      true);
  EXPECT_EQ(shared->armed, 1);
  EXPECT_EQ(shared->delay, 10ms);
  EXPECT_FALSE(timer.IsRunning());
  Fire(*shared);
  Fire(*shared);
  EXPECT_EQ(calls, 2);
  // Armed once on construction and once after each of the two calls, which makes 3 although both
  // calls threw.
  EXPECT_EQ(shared->armed, 3);
  // A repeating timer counts as running from its first expiry, also between calls, until an abort
  // ends it.
  EXPECT_TRUE(timer.IsRunning());
  Fire(*shared, true);
  EXPECT_FALSE(timer.IsRunning());
  EXPECT_EQ(log.Count("Got error running callback on timer: subscriber gone"), 2u);
}

TEST(ZqTimerInternalTest, OneShotTimerRunsOnlyDuringItsCall) {
  auto shared = std::make_shared<FakeExecutor::Shared>();
  // Lets the callback ask its own timer, which does not exist yet when the lambda is written; set
  // before the first Fire.
  ZqTimerInternal* self = nullptr;
  bool runningDuringCall = false;
  ZqTimerInternal timer(
      std::make_unique<FakeExecutor>(shared), 50ms, [&] { runningDuringCall = self->IsRunning(); }, false);
  self = &timer;
  EXPECT_FALSE(timer.IsRunning());
  Fire(*shared);
  EXPECT_TRUE(runningDuringCall);
  EXPECT_FALSE(timer.IsRunning());
  // Still the single arming from construction: a one-shot timer does not re-arm after its call.
  EXPECT_EQ(shared->armed, 1);
}

TEST(ZqTimerInternalTest, LateCallbacksOfADestroyedTimerDoNothing) {
  auto shared = std::make_shared<FakeExecutor::Shared>();
  int calls = 0;
  {
    ZqTimerInternal timer(
        std::make_unique<FakeExecutor>(shared), 1ms, [&] { ++calls; }, true);
  }
  // The timer is gone but its callbacks live on in shared, as with an expiry already queued; they
  // must notice this without touching the destroyed object.
  Fire(*shared);
  Fire(*shared, true);
  EXPECT_EQ(calls, 0);
}

TEST(ZqTimerTest, FiresOnceOnThePool) {
  std::latch fired(1);
  std::atomic<int> calls{0};
  ZqTimer timer(
      ZqTimeInterval(999),  // below one microsecond: fires at once
      [&] {
        ++calls;
        fired.count_down();
      },
      false);
  fired.wait();
  // The latch opens inside the callback, so the timer may still count as running for a moment
  // after the wait above.
  EXPECT_TRUE(ZqWaitUntil([&] { return !timer.IsRunning(); }));
  EXPECT_EQ(calls, 1);
}

TEST(ZqTimerTest, RepeatsUntilCancelledWhileItsCallbackRuns) {
  std::latch thirdCall(1);
  std::latch cancelling(1);
  std::atomic<int> calls{0};
  std::atomic<bool> inCall{false};
  ZqTimer timer(
      ZqTimeInterval(1'000'000),
      [&] {
        inCall = true;
        if (++calls == 3) {
          thirdCall.count_down();
          // Keeps the third call in progress until the canceller is about to cancel, so the
          // cancellation is likely to meet a running call.
          cancelling.wait();
        }
        inCall = false;
      },
      true);
  thirdCall.wait();
  std::atomic<bool> inCallWhenCancelReturned{true};
  std::atomic<int> callsWhenCancelReturned{0};
  std::thread canceller([&] {
    cancelling.count_down();
    timer.CancelTimer();
    inCallWhenCancelReturned = inCall.load();
    callsWhenCancelReturned = calls.load();
  });
  canceller.join();
  EXPECT_FALSE(inCallWhenCancelReturned);
  // The third call is released just before CancelTimer is entered, so further calls may slip in
  // between; what counts is that none comes after it returns.
  EXPECT_GE(callsWhenCancelReturned, 3);
  EXPECT_EQ(calls, callsWhenCancelReturned);
}

TEST(ZqTimerTest, DestroyedBeforeExpiryNeverCalls) {
  std::atomic<int> calls{0};
  {
    // The interval is one second and the block ends at once, so the destructor meets a timer that
    // is still waiting.
    ZqTimer timer(
        ZqTimeInterval(1'000'000'000), [&] { ++calls; }, false);
  }
  EXPECT_EQ(calls, 0);
}

TEST(AsioTimerTest, RestartingAPendingWaitAbortsItFirst) {
  boost::asio::io_context ioContext;
  AsioTimer timer(ioContext);
  std::vector<std::string> events;
  timer.StartTimer(
      1h, [&] { events.push_back("timer 1"); }, [&] { events.push_back("abort 1"); });
  // Starting again must cancel the pending hour's wait; otherwise run() would not return until it
  // had passed.
  timer.StartTimer(
      0ns, [&] { events.push_back("timer 2"); }, [&] { events.push_back("abort 2"); });
  ioContext.run();
  EXPECT_EQ(events, (std::vector<std::string>{"abort 1", "timer 2"}));
}

TEST(AsioTimerTest, CancelReportsWhetherAWaitWasPending) {
  boost::asio::io_context ioContext;
  AsioTimer timer(ioContext);
  EXPECT_FALSE(timer.Cancel());
  bool aborted = false;
  // The largest delay must stay pending; simply added to a positive current time it would overflow
  // and could look already expired.
  timer.StartTimer(
      std::chrono::nanoseconds::max(), [] {}, [&] { aborted = true; });
  EXPECT_TRUE(timer.Cancel());
  ioContext.run();
  EXPECT_TRUE(aborted);
  // The aborted wait has been delivered by run(), so there is nothing left to cancel.
  EXPECT_FALSE(timer.Cancel());
}

TEST(AsioTimerTest, CallbackExceptionsAreLogged) {
  ZqLogCapture log;
  boost::asio::io_context ioContext;
  AsioTimer timer(ioContext);
  timer.StartTimer(
      0ns, [] { throw std::runtime_error("expiry failed"); }, [] {});
  ioContext.run();
  // The expected text contains the signature of StartTimer, so changing its parameters means
  // changing this string too.
  EXPECT_EQ(log.Count("auto AsioTimer::StartTimer(std::chrono::nanoseconds, std::function<void ()>, "
                      "std::function<void ()>)::(anonymous class)::operator()(const auto &) const [ec:auto = "
                      "boost::system::error_code] caught exception: expiry failed"),
            1u);
}

TEST(PeriodicExecutorTest, RunsRepeatedlyOnOneThreadOfItsOwn) {
  std::latch threeCalls(3);
  std::mutex mutex;
  std::vector<std::thread::id> threads;
  {
    PeriodicExecutor executor(1ms, [&] {
      std::lock_guard<std::mutex> lock(mutex);
      threads.push_back(std::this_thread::get_id());
      // Further calls may come before the executor is destroyed, and counting a latch below zero
      // is undefined behaviour.
      if (threads.size() <= 3) {
        threeCalls.count_down();
      }
    });
    threeCalls.wait();
  }
  std::lock_guard<std::mutex> lock(mutex);
  ASSERT_GE(threads.size(), 3u);
  for (const auto& id : threads) {
    // The same id for all calls shows one thread is reused, and the next check that it is not the
    // test's own.
    EXPECT_EQ(id, threads.front());
    EXPECT_NE(id, std::this_thread::get_id());
  }
}

TEST(PeriodicExecutorTest, StopsAfterItsFunctionThrows) {
  ZqLogCapture log;
  std::atomic<int> calls{0};
  PeriodicExecutor executor(1ms, [&] {
    ++calls;
    throw std::runtime_error("device gone");
  });
  // The logged exception marks the end of the first call; the function must not have been called
  // again by then.
  EXPECT_TRUE(log.WaitFor("caught exception: device gone"));
  EXPECT_EQ(calls, 1);
}
