#include <zqf/thread/ZqForkJoinWorkers.h>
#include <zqf/thread/ZqThisThread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(ZqForkJoinWorkersTest, RunsEveryPieceOnce) {
  struct Case {
    int workers;
    size_t pieces;
  };
  for (const Case& c : {Case{1, 0}, Case{1, 1}, Case{1, 5}, Case{3, 2}, Case{3, 4}, Case{3, 100}, Case{7, 1000}}) {
    SCOPED_TRACE(::testing::Message() << c.workers << " workers, " << c.pieces << " pieces");
    ZqForkJoinWorkers workers("Test Workers", c.workers, false);
    EXPECT_EQ(workers.GetWorkerCount(), c.workers);
    // Runs in quick succession find workers still looking for work and ones asleep.
    for (int run = 0; run < 50; ++run) {
      std::vector<int> calls(c.pieces, 0);
      auto piece = [&calls](size_t index) { ++calls[index]; };
      ASSERT_TRUE(workers.TryRun(c.pieces, piece));
      EXPECT_EQ(calls, std::vector<int>(c.pieces, 1)) << "run " << run;
    }
  }
}

TEST(ZqForkJoinWorkersTest, WorkersKeepTheNameTheyStartWith) {
  ZqForkJoinWorkers workers("Test Workers", 3, false);
  const auto caller = std::this_thread::get_id();
  std::mutex mutex;
  std::set<std::string> names;
  std::atomic<int> started{0};
  // Each piece waits until four have started, so every worker takes one.
  auto piece = [&](size_t) {
    ++started;
    while (started.load() < 4) {
      std::this_thread::yield();
    }
    if (std::this_thread::get_id() != caller) {
      std::lock_guard lock(mutex);
      names.insert(ZqThisThread::GetName());
    }
  };
  for (int run = 0; run < 3; ++run) {
    started = 0;
    ASSERT_TRUE(workers.TryRun(4, piece));
  }
  EXPECT_EQ(names, (std::set<std::string>{"Test Workers"}));
}

TEST(ZqForkJoinWorkersTest, RunFromInsideAPieceRunsNothing) {
  ZqForkJoinWorkers workers("Test Workers", 2, false);
  std::atomic<int> refused{0};
  std::atomic<int> inner{0};
  auto innerPiece = [&inner](size_t) { ++inner; };
  auto piece = [&](size_t) {
    if (!workers.TryRun(3, innerPiece)) {
      ++refused;
    }
  };
  ASSERT_TRUE(workers.TryRun(5, piece));
  EXPECT_EQ(refused.load(), 5);
  EXPECT_EQ(inner.load(), 0);
}

TEST(ZqForkJoinWorkersTest, CallersOfSeveralThreadsEitherRunOrAreRefused) {
  ZqForkJoinWorkers workers("Test Workers", 3, false);
  constexpr int kRuns = 300;
  constexpr size_t kPieces = 6;
  std::atomic<long> total{0};
  std::atomic<long> expected{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&] {
      for (int run = 0; run < kRuns; ++run) {
        long sum = 0;
        std::vector<long> values(kPieces, 0);
        auto piece = [&values](size_t index) { values[index] = static_cast<long>(index) + 1; };
        if (!workers.TryRun(kPieces, piece)) {
          // Refused: the caller does the work itself.
          for (size_t index = 0; index < kPieces; ++index) {
            piece(index);
          }
        }
        for (long value : values) {
          sum += value;
        }
        total += sum;
        expected += static_cast<long>(kPieces * (kPieces + 1) / 2);
      }
    });
  }
  for (auto& caller : callers) {
    caller.join();
  }
  EXPECT_EQ(total.load(), expected.load());
}

}  // namespace
