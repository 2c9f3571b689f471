#include <zqf/thread/ZqSharedThreadPool.h>
#include <zqf/thread/ZqThisThread.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValueList.h>

#include <support/ZqErrorText.h>
#include <support/ZqLogCapture.h>
#include <support/ZqWaitUntil.h>

#include <gtest/gtest.h>

#include <sched.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/io_context_strand.hpp>
#include <boost/asio/post.hpp>

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <latch>
#include <memory>
#include <semaphore>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

int CountTasks() {
  int count = 0;
  DIR* tasks = opendir("/proc/self/task");
  while (dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] != '.') {
      ++count;
    }
  }
  closedir(tasks);
  return count;
}

// Threads of this process, as the kernel lists them. The first thread a process creates may
// bring a runtime thread of its own (the thread sanitizer's): one thread is created and joined
// before the first count, so that a count taken before a test's threads includes it. A joined
// thread can stay listed for a moment after the join on a busy machine, so the first count waits
// (at most a second) until it has gone.
int CountProcessThreads() {
  static const bool settled = [] {
    const int alone = CountTasks();
    std::thread([] {}).join();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (CountTasks() > alone && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }();
  (void)settled;
  return CountTasks();
}

long long NumberOfThreads(const ZqSharedThreadPool& pool) { return pool.GetStats().Get("numberOfThreads").GetInt(); }

long long NumberOfOccupiedThreads(const ZqSharedThreadPool& pool) {
  return pool.GetStats().Get("numberOfOccupiedThreads").GetInt();
}

std::vector<std::string> ThreadNames(const ZqSharedThreadPool& pool) {
  std::vector<std::string> names;
  const ZqKeyValueList stats = pool.GetStats();
  for (const ZqValue& thread : stats.Get("threads").GetValueList()) {
    names.push_back(thread.GetKeyValueList().Get("name").GetString());
  }
  return names;
}

// Jobs that hold their pool thread until released. Their state outlives this object, since
// jobs still queued may run after it has gone.
class BlockingJobs {
 public:
  ~BlockingJobs() { ReleaseAll(); }

  void Post(ZqSharedThreadPool& pool, const std::string& name = "Busy") {
    ++posted_;
    pool.RunFunction(
        [state = state_] {
          ++state->started;
          state->gate.acquire();
        },
        name);
  }
  void ReleaseAll() {
    for (; released_ < posted_; ++released_) {
      state_->gate.release();
    }
  }
  bool WaitStarted(int count) {
    return ZqWaitUntil([&] { return state_->started.load() >= count; });
  }

 private:
  struct State {
    std::counting_semaphore<1024> gate{0};
    std::atomic<int> started{0};
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
  int posted_ = 0;
  int released_ = 0;
};

}  // namespace

TEST(ZqThreadPoolSingletonTest, HandsOutOnePoolPerTypeAndRefusesOthers) {
  ZqThreadPoolSingleton& pools = ZqThreadPoolSingleton::GetInstance();
  EXPECT_EQ(&pools.GetThreadPool(ZqThreadPoolType::Internal), &pools.GetThreadPool(ZqThreadPoolType::Internal));
  EXPECT_NE(&pools.GetThreadPool(ZqThreadPoolType::Internal), &pools.GetThreadPool(ZqThreadPoolType::Processing));
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { pools.GetThreadPool(static_cast<ZqThreadPoolType>(2)); }),
            "ZqThreadPoolSingleton::GetThreadPool unknown threadpool type");
}

TEST(ZqThreadPoolSingletonTest, ConcurrentFirstRequestsGetOnePool) {
  std::vector<std::thread> askers;
  std::vector<ZqSharedThreadPool*> seen(8);
  for (int i = 0; i < 8; ++i) {
    askers.emplace_back(
        [&, i] { seen[i] = &ZqThreadPoolSingleton::GetInstance().GetThreadPool(ZqThreadPoolType::Internal); });
  }
  for (auto& asker : askers) {
    asker.join();
  }
  for (ZqSharedThreadPool* pool : seen) {
    EXPECT_EQ(pool, seen[0]);
  }
  const ZqKeyValueList stats = seen[0]->GetStats();
  EXPECT_EQ(stats.Get("name").GetString(), "Internal");
  EXPECT_GE(stats.Get("numberOfThreads").GetInt(), 10);
}

TEST(ZqThreadPoolSingletonTest, ProcessingPoolHasThreeThreadsPerUsableProcessorAndNeverGrows) {
  ZqSharedThreadPool& pool = ZqThreadPoolSingleton::GetInstance().GetThreadPool(ZqThreadPoolType::Processing);
  const int threads = 3 * ZqThisThread::UsableProcessorCount();
  EXPECT_EQ(NumberOfThreads(pool), threads);
  BlockingJobs jobs;
  for (int i = 0; i < threads + 5; ++i) {
    jobs.Post(pool);
  }
  EXPECT_EQ(NumberOfThreads(pool), threads);
  EXPECT_EQ(NumberOfOccupiedThreads(pool), threads + 5);
  EXPECT_EQ(ThreadNames(pool).size(), static_cast<std::size_t>(threads));
}

// exit() while a job keeps handing work to the pools (the X connection lost, a fatal signal's
// handler) ends the process with its code instead of a job posting to a destroyed pool.
TEST(ZqThreadPoolSingletonDeathTest, ExitWhileAJobKeepsPostingWorkEndsWithItsCode) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ZqSharedThreadPool& pool = ZqThreadPoolSingleton::GetInstance().GetThreadPool(ZqThreadPoolType::Internal);
        std::latch running(1);
        pool.RunFunction(
            [&pool, &running] {
              running.count_down();
              for (;;) {
                pool.RunFunction([] {}, "");
                std::this_thread::yield();
              }
            },
            "Poster");
        running.wait();
        std::exit(3);
      },
      ::testing::ExitedWithCode(3), "");
}

// A program pinned to fewer processors than the machine has sizes its pools for those.
TEST(ZqSharedThreadPoolTest, TheDefaultSizeFollowsTheProcessorsTheCreatorMayRunOn) {
  cpu_set_t all;
  CPU_ZERO(&all);
  ASSERT_EQ(sched_getaffinity(0, sizeof(all), &all), 0);
  std::vector<int> allowed;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &all)) allowed.push_back(cpu);
  }
  EXPECT_EQ(ZqThisThread::UsableProcessorCount(), static_cast<int>(allowed.size()));
  for (const std::size_t pinned : {std::size_t{1}, std::size_t{2}}) {
    if (allowed.size() < pinned) continue;
    std::thread([&] {
      cpu_set_t set;
      CPU_ZERO(&set);
      for (std::size_t i = 0; i < pinned; ++i) CPU_SET(allowed[i], &set);
      ASSERT_EQ(sched_setaffinity(0, sizeof(set), &set), 0);
      EXPECT_EQ(ZqThisThread::UsableProcessorCount(), static_cast<int>(pinned));
      ZqSharedThreadPool pool("Pinned");
      EXPECT_EQ(NumberOfThreads(pool), 3 * static_cast<long long>(pinned)) << pinned << " processors";
    }).join();
  }
}

// With 10 threads a job that finds at most three free adds one, up to maximum - 1 threads.
TEST(ZqSharedThreadPoolTest, GrowsByOneThreadWhenAtMostThreeAreFree) {
  const int before = CountProcessThreads();
  auto pool = std::make_unique<ZqSharedThreadPool>("GrowTest", 10, false, 14);
  EXPECT_EQ(CountProcessThreads(), before + 10);
  EXPECT_TRUE(ZqWaitUntil([&] {
    auto names = ThreadNames(*pool);
    return names == std::vector<std::string>(10, "Idle (GrowTest)");
  }));
  BlockingJobs jobs;
  struct Step {
    int jobs;     // posted in this step
    int threads;  // afterwards
  };
  const Step steps[] = {
      {7, 10},  // the 7th job found 4 threads free
      {1, 11},  // the 8th found 3
      {1, 12},
      {10, 13},  // never past maximum - 1
  };
  int posted = 0;
  for (const Step& step : steps) {
    for (int i = 0; i < step.jobs; ++i) {
      jobs.Post(*pool);
    }
    posted += step.jobs;
    EXPECT_EQ(NumberOfThreads(*pool), step.threads) << "after " << posted << " jobs";
    EXPECT_EQ(ThreadNames(*pool).size(), static_cast<std::size_t>(step.threads));
    EXPECT_EQ(CountProcessThreads(), before + step.threads);
  }
  EXPECT_EQ(NumberOfOccupiedThreads(*pool), posted);
  EXPECT_TRUE(jobs.WaitStarted(13));
  jobs.ReleaseAll();
  EXPECT_TRUE(ZqWaitUntil([&] { return NumberOfOccupiedThreads(*pool) == 0; }));
  pool.reset();
  EXPECT_TRUE(ZqWaitUntil([&] { return CountProcessThreads() == before; }));
}

TEST(ZqSharedThreadPoolTest, NamedJobRenamesItsThreadAndUnnamedJobDoesNot) {
  ZqSharedThreadPool pool("NameTest", 1, false, 1);
  struct Names {
    std::string during;
    std::string after;
  };
  auto observe = [&pool](const std::string& jobName) {
    Names names;
    std::latch done(1);
    pool.RunFunction([&] { names.during = ZqThisThread::GetName(); }, jobName);
    pool.RunFunction(
        [&] {
          names.after = ZqThisThread::GetName();
          done.count_down();
        },
        "");
    done.wait();
    return names;
  };
  Names named = observe("Grid BF Calc");
  EXPECT_EQ(named.during, "Grid BF Calc (NameTest)");
  EXPECT_EQ(named.after, "Idle (NameTest)");
  Names unnamed = observe("");
  EXPECT_EQ(unnamed.during, "Idle (NameTest)");
}

// A job that throws must not end the process: the pool logs it with the job's name and its
// thread goes on with the next job.
TEST(ZqSharedThreadPoolTest, ThrowingJobIsLoggedWithItsNameAndTheThreadGoesOn) {
  ZqLogCapture log;
  ZqSharedThreadPool pool("ErrTest", 1, false, 1);
  std::latch next(2);
  pool.RunFunction([] { throw std::runtime_error("malformed packet"); }, "PacketParser");
  pool.RunFunction([] { throw 42; }, "");
  boost::asio::post(pool.GetAsioIoService(), [] { throw std::runtime_error("handler failed"); });
  pool.RunFunction([&] { next.count_down(); }, "After");
  boost::asio::post(pool.GetAsioIoService(), [&] { next.count_down(); });
  next.wait();
  EXPECT_EQ(log.Count("Job 'PacketParser' on pool 'ErrTest' failed: malformed packet"), 1u);
  EXPECT_EQ(log.Count("unknown exception"), 1u);
  EXPECT_EQ(log.Count("handler failed"), 1u);
}

// A thread still busy when its pool goes is logged and left to end by itself; it must not
// touch the destroyed pool when it does (the sanitizer builds check the memory).
TEST(ZqSharedThreadPoolTest, HangingThreadIsLoggedAndEndsSafelyAfterThePoolIsGone) {
  ZqLogCapture log;
  const int before = CountProcessThreads();
  auto pool = std::make_unique<ZqSharedThreadPool>("HangTest", 1, false, 1);
  // Shared with the jobs: the stuck one outlives this test's part in it.
  struct Shared {
    std::binary_semaphore release{0};
    std::latch started{1};
    std::atomic<bool> queuedRan{false};
  };
  auto shared = std::make_shared<Shared>();
  pool->RunFunction(
      [shared] {
        shared->started.count_down();
        shared->release.acquire();
      },
      "Stuck");
  shared->started.wait();
  pool->RunFunction([shared] { shared->queuedRan = true; }, "Queued");  // queued work never runs
  pool.reset();
  EXPECT_EQ(log.Count("ZqSharedThreadPool::~ZqSharedThreadPool() Thread 'Stuck (HangTest)' is hanging."), 1u);
  shared->release.release();
  EXPECT_TRUE(ZqWaitUntil([&] { return CountProcessThreads() == before; }));
  EXPECT_FALSE(shared->queuedRan);
}

TEST(ZqSharedThreadPoolTest, QueueConcurrencyIsLimitedTo16) {
  ZqSharedThreadPool pool("QueueLimit", 1, false, 1);
  EXPECT_NE(pool.CreateQueue("x", 16), nullptr);
  for (int concurrency : {17, -1}) {
    EXPECT_EQ(ZqErrorText<std::invalid_argument>([&] { pool.CreateQueue("x", concurrency); }),
              "Max concurrency cannot exceed 16")
        << concurrency;
  }
}

TEST(ZqSharedThreadPoolTest, StrandRunsHandlersOneAtATimeInOrder) {
  ZqSharedThreadPool pool("StrandTest", 4, false, 4);
  auto strand = pool.CreateAsioStrand();
  std::vector<int> order;
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  std::latch done(100);
  for (int i = 0; i < 100; ++i) {
    boost::asio::post(strand, [&, i] {
      if (++running > 1) {
        overlapped = true;
      }
      order.push_back(i);
      --running;
      done.count_down();
    });
  }
  done.wait();
  EXPECT_FALSE(overlapped);
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(order[i], i);
  }
}
