#include <zqf/thread/BasicWorkQueue.h>
#include <zqf/thread/ZqSharedThreadPool.h>
#include <zqf/thread/ZqThisThread.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>
#include <zqf/value/ZqKeyValueList.h>

#include <support/ZqErrorText.h>
#include <support/ZqWaitUntil.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <semaphore>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

ZqSharedThreadPool& InternalPool() {
  return ZqThreadPoolSingleton::GetInstance().GetThreadPool(ZqThreadPoolType::Internal);
}

}  // namespace

TEST(BasicWorkQueueTest, SerialQueueRunsItemsInOrderOneAtATimeOnNamedThreads) {
  auto queue = InternalPool().CreateQueue("FFTCalculator", 1);
  std::vector<int> order;  // written by the items only: the queue orders them
  std::set<std::string> threadNames;
  std::atomic<int> running{0};
  std::atomic<int> mostAtOnce{0};
  std::vector<std::future<int>> results;
  for (int i = 0; i < 200; ++i) {
    results.push_back(queue->EmplaceWork(
        [&](int index) {
          int now = ++running;
          mostAtOnce = std::max(mostAtOnce.load(), now);
          order.push_back(index);
          threadNames.insert(ZqThisThread::GetName());
          --running;
          return index * 2;
        },
        i));
  }
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(results[i].get(), i * 2);
  }
  EXPECT_EQ(mostAtOnce, 1);
  ASSERT_EQ(order.size(), 200u);
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(order[i], i);
  }
  EXPECT_EQ(threadNames, std::set<std::string>{"CQ:FFTCalculator (Internal)"});
}

TEST(BasicWorkQueueTest, RunsAtMostItsConcurrencyAndStartsTheNextWhenOneEnds) {
  auto queue = InternalPool().CreateQueue("Capped", 3);
  std::counting_semaphore<16> gate(0);
  std::atomic<int> started{0};
  std::atomic<int> running{0};
  std::atomic<int> mostAtOnce{0};
  std::vector<std::future<void>> results;
  for (int i = 0; i < 10; ++i) {
    results.push_back(queue->EmplaceWork([&] {
      ++started;
      int now = ++running;
      for (int most = mostAtOnce.load(); now > most && !mostAtOnce.compare_exchange_weak(most, now);) {
      }
      gate.acquire();
      --running;
    }));
  }
  ASSERT_TRUE(ZqWaitUntil([&] { return started.load() == 3; }));
  for (int ended = 1; ended <= 7; ++ended) {
    gate.release();  // one item ends, the next one starts
    ASSERT_TRUE(ZqWaitUntil([&] { return started.load() == 3 + ended; }));
    EXPECT_LE(running.load(), 3);
  }
  gate.release(3);
  for (auto& result : results) {
    result.get();
  }
  EXPECT_EQ(mostAtOnce, 3);
}

TEST(BasicWorkQueueTest, ExceptionReachesTheFutureAndTheNextItemStillRuns) {
  auto queue = InternalPool().CreateQueue("Failing", 1);
  auto failed = queue->EmplaceWork([]() -> int { throw std::runtime_error("no calibration"); });
  auto next = queue->EmplaceWork([] { return 7; });
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { failed.get(); }), "no calibration");
  EXPECT_EQ(next.get(), 7);
}

TEST(BasicWorkQueueTest, DestructionRunsQueuedItemsAndRefusesNewOnes) {
  auto queue = InternalPool().CreateQueue("Closing", 1);
  BasicWorkQueue<ZqSharedThreadPool>* raw = queue.get();
  std::binary_semaphore release(0);
  std::latch firstStarted(1);
  std::atomic<int> ran{0};
  queue->EmplaceWork([&] {
    firstStarted.count_down();
    release.acquire();
    ++ran;
  });
  queue->EmplaceWork([&] { ++ran; });
  queue->EmplaceWork([&] { ++ran; });
  firstStarted.wait();
  std::thread destroyer([&] { queue.reset(); });
  // Items offered before the destructor stops the queue still run; from then on none is taken.
  int accepted = 0;
  while (raw->EmplaceWork([&] { ++ran; }).valid()) {
    ++accepted;
  }
  release.release();
  destroyer.join();
  EXPECT_EQ(ran, 3 + accepted);
}

TEST(BasicWorkQueueTest, IsWorkerThreadOnlyInsideItsItems) {
  auto queue = InternalPool().CreateQueue("Worker", 1);
  auto other = InternalPool().CreateQueue("Other", 1);
  EXPECT_FALSE(queue->IsWorkerThread());
  EXPECT_TRUE(queue->EmplaceWork([&] { return queue->IsWorkerThread(); }).get());
  EXPECT_FALSE(other->EmplaceWork([&] { return queue->IsWorkerThread(); }).get());
}

TEST(BasicWorkQueueTest, IdleQueueHoldsNoPoolThread) {
  ZqSharedThreadPool pool("QueuePool", 4, false, 16);
  auto occupied = [&] { return pool.GetStats().Get("numberOfOccupiedThreads").GetInt(); };
  auto queue = pool.CreateQueue("Short", 4);
  std::vector<std::future<void>> results;
  for (int i = 0; i < 20; ++i) {
    results.push_back(queue->EmplaceWork([] {}));
  }
  for (auto& result : results) {
    result.get();
  }
  EXPECT_TRUE(ZqWaitUntil([&] { return occupied() == 0; }));
}

TEST(BasicWorkQueueTest, ItemMayQueueFurtherWorkThatRunsAfterIt) {
  auto queue = InternalPool().CreateQueue("Chained", 1);
  std::vector<int> order;
  std::promise<void> done;
  queue->EmplaceWork([&] {
    queue->EmplaceWork([&] {
      order.push_back(2);
      done.set_value();
    });
    order.push_back(1);
  });
  done.get_future().wait();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}
