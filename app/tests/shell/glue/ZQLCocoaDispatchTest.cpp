// The hand-off to the main thread and the main run loop of a program without a window.
#include <shell/glue/ZQLCocoaDispatch.h>
#include <shell/glue/ZQLMainRunLoop.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zqlcocoa_dispatch_test {

namespace {

// The same call takes two paths: on the test's thread the task has run by the time it returns,
// while from the worker it is only queued on the loop.
TEST(ZQLCocoaDispatchTest, RunsAtOnceOnTheMainThreadAndQueuesFromOthers) {
  ZQLMainRunLoop loop;
  const ZQLCocoaDispatch::ScopedMainQueue scope(loop);
  std::vector<std::string> order;
  ZQLCocoaDispatch::dispatchOnMainQueueIfNeeded([&] { order.push_back("main"); });
  EXPECT_EQ(order, std::vector<std::string>{"main"}) << "before the call returns";

  // Written on the main thread and read on the worker, hence atomic.
  std::atomic<bool> ran{false};
  std::thread([&] {
    EXPECT_FALSE(ZQLCocoaDispatch::isMainThread());
    ZQLCocoaDispatch::dispatchOnMainQueueIfNeeded([&] {
      EXPECT_TRUE(ZQLCocoaDispatch::isMainThread());
      ran = true;
    });
    EXPECT_FALSE(ran) << "returns before the task runs";
  }).join();
  EXPECT_FALSE(ran);
  // The queued task runs here, on the test's own thread, which is why isMainThread holds inside
  // it.
  loop.RunPending();
  EXPECT_TRUE(ran);
}

// The counterpart of dispatchOnMainQueueIfNeeded, which would have run the task inline on this
// thread.
TEST(ZQLCocoaDispatchTest, AsyncQueuesEvenOnTheMainThread) {
  ZQLMainRunLoop loop;
  const ZQLCocoaDispatch::ScopedMainQueue scope(loop);
  bool ran = false;
  ZQLCocoaDispatch::dispatchAsync([&] { ran = true; });
  EXPECT_FALSE(ran);
  loop.RunPending();
  EXPECT_TRUE(ran);
}

TEST(ZQLCocoaDispatchTest, SyncWaitsForTheMainThreadAndPassesItsExceptionOn) {
  ZQLMainRunLoop loop;
  const ZQLCocoaDispatch::ScopedMainQueue scope(loop);
  std::thread::id ranOn;
  // The synchronous calls need a thread of their own, because they return only once the test's
  // thread is inside Run and executes them. Both futures use launch::async, since a deferred one
  // would not start before Run blocks.
  auto caller = std::async(std::launch::async, [&] {
    ZQLCocoaDispatch::dispatchSync([&] { ranOn = std::this_thread::get_id(); });
    ZQLCocoaDispatch::dispatchSync([] { throw std::runtime_error("refused"); });
  });
  // A second thread waits for the caller and then ends the loop. It quits on both outcomes, as Run
  // would otherwise never return and the test would hang instead of failing.
  auto stopper = std::async(std::launch::async, [&] {
    try {
      caller.get();
    } catch (const std::runtime_error& error) {
      loop.Quit();
      return std::string(error.what());
    }
    loop.Quit();
    return std::string();
  });
  loop.Run();
  EXPECT_EQ(stopper.get(), "refused");
  // Read after stopper.get(), which follows the end of the caller, so ranOn needs no lock.
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

// No ScopedMainQueue is installed here, so the task runs inside the call on the worker. The join
// orders the write before the read, so a plain bool is enough.
TEST(ZQLCocoaDispatchTest, WithoutAMainQueueTasksRunOnTheCallingThread) {
  bool ran = false;
  std::thread([&] { ZQLCocoaDispatch::dispatchOnMainQueueIfNeeded([&] { ran = true; }); }).join();
  EXPECT_TRUE(ran);
}

// A queue whose Post holds until it is let go.
struct HeldQueue : ZQLCocoaDispatch::MainQueue {
  // Signals that a thread is inside Post, then blocks until the gate opens. The promise can be set
  // once, so a queue of this type takes a single Post.
  void Post(std::function<void()> task) override {
    entered.set_value();
    letGo.wait();
    tasks.push_back(std::move(task));
  }
  std::promise<void> entered;
  std::shared_future<void> letGo;
  std::vector<std::function<void()>> tasks;
};

TEST(ZQLCocoaDispatchTest, AQueueIsUninstalledOnlyOnceThePostUnderWayHasReturned) {
  HeldQueue queue;
  std::promise<void> letGo;
  queue.letGo = letGo.get_future().share();
  std::future<void> entered = queue.entered.get_future();
  auto scope = std::make_unique<ZQLCocoaDispatch::ScopedMainQueue>(queue);
  std::thread poster([] { ZQLCocoaDispatch::dispatchAsync([] {}); });
  // The uninstaller may start only when the poster is known to be inside Post; otherwise the scope
  // could go before the Post began.
  entered.wait();
  std::atomic<bool> uninstalled{false};
  std::thread uninstaller([&] {
    scope.reset();
    uninstalled = true;
  });
  EXPECT_FALSE(uninstalled) << "the queue went while a thread was still inside its Post";
  // The gate must open before the joins: the poster waits on it, and the uninstaller waits on the
  // poster.
  letGo.set_value();
  poster.join();
  uninstaller.join();
  EXPECT_TRUE(uninstalled);
  EXPECT_EQ(queue.tasks.size(), 1u);
}

// Neither task runs: the first was still queued when Quit came, the second was posted after the
// loop had ended.
TEST(ZQLMainRunLoopTest, QuitBeforeRunEndsItAtOnceAndLaterTasksAreDropped) {
  ZQLMainRunLoop loop;
  int runs = 0;
  loop.Post([&] { ++runs; });
  loop.Quit();
  loop.Run();
  loop.Post([&] { ++runs; });
  loop.RunPending();
  EXPECT_EQ(runs, 0);
}

// Task 1 quits the loop from within, so task 2 stays unrun although it was queued before Run
// started.
TEST(ZQLMainRunLoopTest, RunsTasksInPostingOrderUntilQuit) {
  ZQLMainRunLoop loop;
  std::vector<int> order;
  for (int i = 0; i < 3; ++i) {
    loop.Post([&order, &loop, i] {
      order.push_back(i);
      if (i == 1) loop.Quit();
    });
  }
  loop.Run();
  EXPECT_EQ(order, (std::vector<int>{0, 1}));
}

}  // namespace

}  // namespace zqlcocoa_dispatch_test
