// 10,000 writes queued at once in a Websocket::WebsocketOperationQueue, each of which posts its
// completion to a strand that calls Pop() and so starts the next (the write path of every
// asynchronous websocket connection and of the UDP sender), against a plain loop of 10,000
// handlers on the same strand that each post the next one. The figure is the time for all
// 10,000; the goal is at most 1.3 times the plain loop's.
#include <zqf/network/websocket/WebsocketOperationQueue.h>

#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <functional>
#include <string>

namespace {

constexpr int kWrites = 10000;

void OperationQueueWrites(benchmark::State& state) {
  for (auto _ : state) {
    boost::asio::io_context context(1);
    auto strand = boost::asio::make_strand(context);
    Websocket::WebsocketOperationQueue queue;
    std::string payload(100, 'w');
    size_t written = 0;
    for (int i = 0; i < kWrites; ++i) {
      queue.Push([&] {
        written += payload.size();
        boost::asio::post(strand, [&] { queue.Pop(); });
      });
    }
    context.run();
    benchmark::DoNotOptimize(written);
  }
  state.SetItemsProcessed(state.iterations() * kWrites);
}
BENCHMARK(OperationQueueWrites)->Unit(benchmark::kMicrosecond);

void PlainStrandLoop(benchmark::State& state) {
  for (auto _ : state) {
    boost::asio::io_context context(1);
    auto strand = boost::asio::make_strand(context);
    std::string payload(100, 'w');
    size_t written = 0;
    int left = kWrites;
    std::function<void()> next = [&] {
      written += payload.size();
      if (--left > 0) boost::asio::post(strand, next);
    };
    boost::asio::post(strand, next);
    context.run();
    benchmark::DoNotOptimize(written);
  }
  state.SetItemsProcessed(state.iterations() * kWrites);
}
BENCHMARK(PlainStrandLoop)->Unit(benchmark::kMicrosecond);

}  // namespace
