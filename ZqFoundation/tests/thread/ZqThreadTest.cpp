/*
 * Checks ZqThread, which runs a named function on a thread of a shared pool, and the scheduling
 * helpers of ZqThisThread. A ZqThread goes through Start and Join and may then be started again;
 * the tests cover calls out of that order, functions that throw, names and destruction without a
 * Join. Semaphores and latches hold the work at a known point while the test looks at it. The
 * scheduling tests change priorities on a std::thread of their own, so the test runner's thread
 * keeps its settings.
 */
#include <zqf/thread/ZqRunningThreads.h>
#include <zqf/thread/ZqThisThread.h>
#include <zqf/thread/ZqThread.h>

#include <support/ZqErrorText.h>
#include <support/ZqLogCapture.h>
#include <support/ZqTestSetUp.h>
#include <support/ZqWaitUntil.h>

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <latch>
#include <semaphore>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

std::string KernelName(pthread_t thread) {
  // Zeroed so that a failing call yields an empty string; Linux names take at most 16 bytes with
  // the terminator, so 64 is ample.
  char buffer[64] = {};
  pthread_getname_np(thread, buffer, sizeof buffer);
  return buffer;
}

}  // namespace

// The Join before Start has nothing to wait for and must not use up the later Start, so the
// function still runs once.
TEST(ZqThreadTest, JoinWithoutStartAndSecondJoinReturnAtOnce) {
  std::atomic<int> calls{0};
  ZqThread thread([&] { ++calls; }, "Joiner", ZqThreadPoolType::Internal);
  thread.Join();
  thread.Start();
  thread.Join();
  thread.Join();
  EXPECT_EQ(calls, 1);
}

// Join returns the object to its unstarted state, so the same function can run again without
// building a new ZqThread.
TEST(ZqThreadTest, StartAfterJoinRunsTheFunctionAgain) {
  std::atomic<int> calls{0};
  ZqThread thread([&] { ++calls; }, "Again", ZqThreadPoolType::Internal);
  thread.Start();
  thread.Join();
  thread.Start();
  thread.Join();
  EXPECT_EQ(calls, 2);
}

// The work is blocked on the semaphore during the second Start, so that call certainly meets a
// running function. The refusal must leave the first run joinable: after the release, Join waits
// for it and finished is true.
TEST(ZqThreadTest, SecondStartWithoutJoinThrowsAndLeavesTheWorkRunning) {
  std::binary_semaphore release(0);
  std::atomic<bool> finished{false};
  ZqThread thread(
      [&] {
        release.acquire();
        finished = true;
      },
      "Twice", ZqThreadPoolType::Internal);
  thread.Start();
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { thread.Start(); }),
            "thread already created, should we exit or join this thread?");
  release.release();
  thread.Join();
  EXPECT_TRUE(finished);
}

TEST(ZqThreadTest, IsThisThreadOnlyInsideTheFunction) {
  std::atomic<bool> inside{false};
  // The lambda is written before the thread object exists, so it reaches it through this pointer,
  // which has to be set before Start.
  ZqThread* self = nullptr;
  ZqThread thread([&] { inside = self->IsThisThread(); }, "Self", ZqThreadPoolType::Internal);
  self = &thread;
  EXPECT_FALSE(thread.IsThisThread());
  thread.Start();
  thread.Join();
  EXPECT_TRUE(inside);
  // The function ran on a pool thread, so the calling thread gets false before the start and after
  // the join alike.
  EXPECT_FALSE(thread.IsThisThread());
}

// The full name is the work's name followed by the pool's in brackets, cut to 63 characters:
// seventy x's leave no room for the suffix. The kernel keeps 15 characters, so "Audio processing",
// which has 16, loses its last letter.
TEST(ZqThreadTest, PoolThreadCarriesTheNameWhileTheWorkRuns) {
  struct Case {
    std::string name;
    ZqThreadPoolType pool;
    std::string fullName;    // what the system reports
    std::string kernelName;  // what Linux keeps (15 characters)
  };
  const std::string seventy(70, 'x');
  const Case cases[] = {
      {"AudioReadThread", ZqThreadPoolType::Internal, "AudioReadThread (Internal)", "AudioReadThread"},
      {"Audio processing", ZqThreadPoolType::Processing, "Audio processing (Processing)", "Audio processing"},
      {seventy, ZqThreadPoolType::Internal, std::string(63, 'x'), std::string(15, 'x')},
  };
  for (const Case& c : cases) {
    std::string fullName;
    std::string kernelName;
    ZqThread thread(
        [&] {
          fullName = ZqThisThread::GetName();
          kernelName = KernelName(pthread_self());
        },
        c.name, c.pool);
    thread.Start();
    thread.Join();
    EXPECT_EQ(fullName, c.fullName);
    // The table may hold a longer name than the kernel keeps; it is cut to 15 characters here
    // before comparing.
    EXPECT_EQ(kernelName, c.kernelName.substr(0, 15));
  }
}

TEST(ZqThreadTest, DestroyingAFinishedUnjoinedThreadWarnsAndThePoolThreadIsIdleAgain) {
  ZqLogCapture log;
  std::atomic<pthread_t> poolThread{0};
  std::latch ran(1);
  {
    ZqThread thread(
        [&] {
          poolThread = pthread_self();
          ran.count_down();
        },
        "ShortLived", ZqThreadPoolType::Internal);
    thread.Start();
    // Waits for the function to have run, not for a Join, so the block ends with the object still
    // counted as in use and its destructor logs the warning.
    ran.wait();
  }
  EXPECT_EQ(log.Count("Destroying ZqThread object while still in use."), 1u);
  // The pool thread takes its idle name back some time after the function ends, hence the wait.
  // "Idle (Internal)" is exactly 15 characters long, so the kernel's limit does not cut it.
  EXPECT_TRUE(ZqWaitUntil([&] { return KernelName(poolThread) == "Idle (Internal)"; }));
}

// A throwing function must neither end the process nor leave Join waiting.
TEST(ZqThreadTest, ThrowingFunctionIsLoggedWithItsNameAndJoinReturns) {
  ZqLogCapture log;
  std::atomic<int> calls{0};
  ZqThread thread(
      [&] {
        // Throws on the first run alone; the second run shows that the exception left the object
        // able to start again.
        if (++calls == 1) {
          throw std::runtime_error("sensor unplugged");
        }
      },
      "SensorLoop", ZqThreadPoolType::Internal);
  thread.Start();
  thread.Join();
  thread.Start();
  thread.Join();
  EXPECT_EQ(calls, 2);
  // Waits for the text instead of reading the log at once, so the test does not depend on the line
  // being written before Join returns.
  EXPECT_TRUE(log.WaitFor("sensor unplugged"));
  EXPECT_EQ(log.Count("SensorLoop"), 1u);
}

// A work is listed while its function runs, also when it throws, and no longer once Join
// returns; two works of one name are listed twice.
TEST(ZqThreadTest, RunningNamesListTheWorksUntilTheirJoinReturns) {
  ZqLogCapture log;
  std::binary_semaphore releaseFirst(0);
  std::binary_semaphore releaseSecond(0);
  // Counts both works, so the first listing is taken when both functions are running and blocked
  // on their semaphores.
  std::latch started(2);
  ZqThread first(
      [&] {
        started.count_down();
        releaseFirst.acquire();
      },
      "Listed reader", ZqThreadPoolType::Internal);
  ZqThread second(
      [&] {
        started.count_down();
        releaseSecond.acquire();
        throw std::runtime_error("reader failed");
      },
      "Listed reader", ZqThreadPoolType::Internal);
  const auto listed = [] {
    size_t count = 0;
    for (const std::string& name : ZqRunningThreadNames()) count += name == "Listed reader" ? 1 : 0;
    return count;
  };
  EXPECT_EQ(listed(), 0u);
  first.Start();
  second.Start();
  started.wait();
  EXPECT_EQ(listed(), 2u);
  releaseFirst.release();
  first.Join();
  EXPECT_EQ(listed(), 1u) << "the second still runs";
  releaseSecond.release();
  second.Join();
  EXPECT_EQ(listed(), 0u);
  EXPECT_TRUE(log.WaitFor("reader failed"));
}

TEST(ZqThisThreadTest, PrioritiesFollowThePolicies) {
  std::thread([] {
    // -1 is no valid policy, so a query that failed would not pass for SCHED_OTHER.
    int policy = -1;
    sched_param param{};
    ZqThisThread::SetLowPriority();
    pthread_getschedparam(pthread_self(), &policy, &param);
    EXPECT_EQ(policy, SCHED_OTHER);
    ZqThisThread::SetNormalPriority();
    pthread_getschedparam(pthread_self(), &policy, &param);
    EXPECT_EQ(policy, SCHED_OTHER);
  }).join();
}

// A batch thread at the nice value it had, for the calling thread only: the others of the
// process keep their scheduling.
TEST(ZqThisThreadTest, BackgroundPriorityMakesTheCallingThreadAloneABatchThread) {
  ZqLogCapture log;
  // On Linux the nice value belongs to a thread, and PRIO_PROCESS accepts a thread id, so this
  // reads the calling thread alone.
  const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  const int policy = sched_getscheduler(0);
  // Outside the nice range of -20 to 19, so a value never filled in cannot equal the real one.
  int background = -100;
  int backgroundPolicy = -1;
  std::thread([&] {
    ZqThisThread::SetBackgroundPriority();
    background = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    backgroundPolicy = sched_getscheduler(0);
  }).join();
  EXPECT_EQ(backgroundPolicy, SCHED_BATCH);
  EXPECT_EQ(background, nice) << "its weight beside the threads at normal priority";
  EXPECT_EQ(sched_getscheduler(0), policy);
  EXPECT_EQ(log.Count("pthread_setschedparam failed"), 0u);
}

TEST(ZqThisThreadTest, RealTimeSchedulingCanBeTurnedOff) {
  const char* setting = std::getenv("ZQ_REALTIME_SCHEDULING");
  ZQ_REQUIRE_PROVIDED(setting != nullptr && std::strcmp(setting, "0") == 0,
                      "ZQ_REALTIME_SCHEDULING=0, which the test launcher sets, is not set");
  ZqLogCapture log;
  EXPECT_FALSE(ZqThisThread::IsRealtimeSchedulingAllowed());
  std::thread([] {
    ZqThisThread::SetHighPriority();
    // Called twice to show that the refusal is not logged for each call; the count below allows
    // one line at most.
    ZqThisThread::SetHighPriority();
    int policy = -1;
    sched_param param{};
    pthread_getschedparam(pthread_self(), &policy, &param);
    EXPECT_EQ(policy, SCHED_OTHER);
  }).join();
  EXPECT_LE(log.Count("Real-time scheduling is turned off"), 1u);
  EXPECT_EQ(log.Count("pthread_setschedparam failed"), 0u);
}
