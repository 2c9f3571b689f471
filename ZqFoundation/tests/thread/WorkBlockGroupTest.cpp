#include <zqf/thread/WorkBlockGroup.h>
#include <zqf/thread/ZqSharedThreadPool.h>
#include <zqf/thread/ZqThisThread.h>

#include <support/ZqErrorText.h>
#include <support/ZqLogCapture.h>

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <latch>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>

TEST(WorkBlockGroupTest, SingleFunctionRunsOnTheCallingThread) {
  ZqSharedThreadPool pool("GroupTest", 2, false, 4);
  auto group = pool.CreateGroup();
  pthread_t ranOn{};
  group->QueueFunction([&] { ranOn = pthread_self(); });
  group->CommitAndWait({}, "Single");
  EXPECT_TRUE(pthread_equal(ranOn, pthread_self()));
}

TEST(WorkBlockGroupTest, SeveralFunctionsRunInParallelOnNamedPoolThreads) {
  ZqSharedThreadPool pool("GroupTest", 4, false, 16);
  auto group = pool.CreateGroup();
  std::latch allRunning(5);  // proves the four and the own work overlap
  std::mutex mutex;
  std::set<std::string> names;
  std::atomic<int> finished{0};
  for (int i = 0; i < 4; ++i) {
    group->QueueFunction([&] {
      {
        std::lock_guard<std::mutex> lock(mutex);
        names.insert(ZqThisThread::GetName());
      }
      allRunning.arrive_and_wait();
      ++finished;
    });
  }
  group->CommitAndWait(
      [&] {
        allRunning.arrive_and_wait();
        ++finished;
      },
      "Grid BF Calc");
  EXPECT_EQ(finished, 5);
  EXPECT_EQ(names, std::set<std::string>{"Grid BF Calc (GroupTest)"});
}

TEST(WorkBlockGroupTest, EmptyGroupReturnsAtOnceAndCannotBeReused) {
  ZqSharedThreadPool pool("GroupTest", 1, false, 1);
  auto group = pool.CreateGroup();
  group->CommitAndWait({}, "");
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { group->QueueFunction([] {}); }),
            "WorkBlockGroup::QueueFunction() Cannot be called after WorkBlockGroup::CommitAndWait()");
}

// A pool function that throws is logged by the pool; the group still returns.
TEST(WorkBlockGroupTest, ThrowingPoolFunctionDoesNotHangTheCommit) {
  ZqLogCapture log;
  ZqSharedThreadPool pool("GroupTest", 4, false, 16);
  auto group = pool.CreateGroup();
  std::atomic<int> finished{0};
  group->QueueFunction([] { throw std::runtime_error("singular matrix"); });
  for (int i = 0; i < 3; ++i) {
    group->QueueFunction([&] { ++finished; });
  }
  group->CommitAndWait({}, "Beam Calc");
  EXPECT_EQ(finished, 3);
  EXPECT_TRUE(log.WaitFor("Job 'Beam Calc' on pool 'GroupTest' failed: singular matrix"));
}

TEST(WorkBlockGroupTest, OwnWorkExceptionLeavesAfterThePoolFunctionsHaveFinished) {
  ZqSharedThreadPool pool("GroupTest", 4, false, 16);
  auto group = pool.CreateGroup();
  std::atomic<int> finished{0};
  std::latch started(2);
  for (int i = 0; i < 2; ++i) {
    group->QueueFunction([&] {
      started.count_down();
      ++finished;
    });
  }
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] {
              group->CommitAndWait(
                  [&] {
                    started.wait();
                    throw std::runtime_error("own work failed");
                  },
                  "Calc");
            }),
            "own work failed");
  EXPECT_EQ(finished, 2);
}
