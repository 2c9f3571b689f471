// Post-to-start latency of the "Internal" pool and work-queue throughput, each next to a bare
// boost::asio::post on an event loop run by the same number of threads.
#include <zqf/thread/ZqSharedThreadPool.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>

#include <benchmark/benchmark.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kItemsPerBatch = 1000;

// An event loop run by threadCount threads, as a pool runs its loop.
class BareEventLoop {
 public:
  explicit BareEventLoop(int threadCount) : guard_(boost::asio::make_work_guard(ioContext_)) {
    for (int i = 0; i < threadCount; ++i) {
      threads_.emplace_back([this] { ioContext_.run(); });
    }
  }
  ~BareEventLoop() {
    guard_.reset();
    ioContext_.stop();
    for (auto& thread : threads_) {
      thread.join();
    }
  }
  boost::asio::io_context& Get() { return ioContext_; }

 private:
  boost::asio::io_context ioContext_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  std::vector<std::thread> threads_;
};

// Times post-to-start of one job per iteration on an otherwise idle loop and reports the
// median and the 99th percentile in microseconds.
template <typename PostFunction>
void MeasureStartLatency(benchmark::State& state, PostFunction post) {
  std::atomic<int> started{0};
  Clock::time_point startTime;
  auto postAndWait = [&] {
    const Clock::time_point postTime = Clock::now();
    post([&] {
      startTime = Clock::now();
      started.store(1, std::memory_order_release);
      started.notify_one();
    });
    started.wait(0, std::memory_order_acquire);
    started.store(0, std::memory_order_relaxed);
    return std::chrono::duration<double, std::micro>(startTime - postTime).count();
  };
  // Every thread of the loop has run once before the measurement.
  for (int i = 0; i < 1000; ++i) {
    postAndWait();
  }
  std::vector<double> microseconds;
  microseconds.reserve(static_cast<std::size_t>(state.max_iterations));
  for (auto _ : state) {
    microseconds.push_back(postAndWait());
  }
  std::sort(microseconds.begin(), microseconds.end());
  state.counters["median_us"] = microseconds[microseconds.size() / 2];
  state.counters["p99_us"] = microseconds[microseconds.size() * 99 / 100];
}

void BM_InternalPoolPostToStart(benchmark::State& state) {
  ZqSharedThreadPool& pool = ZqThreadPoolSingleton::GetInstance().GetThreadPool(ZqThreadPoolType::Internal);
  const bool named = state.range(0) != 0;
  MeasureStartLatency(state, [&](auto job) { pool.RunFunction(std::move(job), named ? "BenchJob" : ""); });
  state.SetLabel(named ? "named job" : "unnamed job");
}
BENCHMARK(BM_InternalPoolPostToStart)->Arg(0)->Arg(1)->Iterations(20000)->UseRealTime();

void BM_AsioPostToStart(benchmark::State& state) {
  BareEventLoop loop(10);
  MeasureStartLatency(state, [&](auto job) { boost::asio::post(loop.Get(), std::move(job)); });
}
BENCHMARK(BM_AsioPostToStart)->Iterations(20000)->UseRealTime();

// Items per second through one batch of kItemsPerBatch empty items per iteration.
template <typename PostFunction>
void MeasureThroughput(benchmark::State& state, PostFunction post) {
  std::atomic<int> done{0};
  for (auto _ : state) {
    done.store(0);
    for (int i = 0; i < kItemsPerBatch; ++i) {
      post([&done] {
        if (done.fetch_add(1) + 1 == kItemsPerBatch) {
          done.notify_one();
        }
      });
    }
    for (int value = done.load(); value != kItemsPerBatch; value = done.load()) {
      done.wait(value);
    }
  }
  state.SetItemsProcessed(state.iterations() * kItemsPerBatch);
}

void BM_WorkQueueThroughput(benchmark::State& state) {
  ZqSharedThreadPool& pool = ZqThreadPoolSingleton::GetInstance().GetThreadPool(ZqThreadPoolType::Internal);
  auto queue = pool.CreateQueue("Bench", static_cast<int>(state.range(0)));
  MeasureThroughput(state, [&](auto item) { queue->EmplaceWork(std::move(item)); });
}
BENCHMARK(BM_WorkQueueThroughput)->ArgName("concurrency")->Arg(1)->Arg(16)->UseRealTime();

void BM_AsioPostThroughput(benchmark::State& state) {
  BareEventLoop loop(static_cast<int>(state.range(0)));
  MeasureThroughput(state, [&](auto item) { boost::asio::post(loop.Get(), std::move(item)); });
}
BENCHMARK(BM_AsioPostThroughput)->ArgName("threads")->Arg(1)->Arg(16)->UseRealTime();

}  // namespace
