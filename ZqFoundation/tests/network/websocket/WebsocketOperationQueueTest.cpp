#include <zqf/network/websocket/WebsocketOperationQueue.h>

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Websocket::WebsocketOperationQueue;

TEST(WebsocketOperationQueueTest, RunsOnIdleQueueAtOnceAndQueuesBehindABusyOne) {
  WebsocketOperationQueue queue;
  std::vector<std::string> ran;
  queue.Push([&] { ran.push_back("first"); });
  EXPECT_EQ(ran, std::vector<std::string>{"first"});
  EXPECT_EQ(queue.Length(), 0);
  EXPECT_TRUE(queue.IsBusy());

  queue.Push([&] { ran.push_back("second"); });
  queue.Push([&] { ran.push_back("third"); });
  EXPECT_EQ(ran.size(), 1u);
  EXPECT_EQ(queue.Length(), 2);

  queue.Pop();
  EXPECT_EQ(ran.back(), "second");
  EXPECT_EQ(queue.Length(), 1);
  queue.Pop();
  EXPECT_EQ(ran.back(), "third");
  EXPECT_EQ(queue.Length(), 0);

  // Nothing waits: the queue becomes idle, and the next Push runs at once again.
  queue.Pop();
  EXPECT_FALSE(queue.IsBusy());
  queue.Push([&] { ran.push_back("fourth"); });
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "third", "fourth"}));
}

TEST(WebsocketOperationQueueTest, CarriesMoveOnlyOperations) {
  WebsocketOperationQueue queue;
  queue.Push([] {});
  std::string seen;
  auto owned = std::make_unique<std::string>("owned");
  queue.Push([&seen, owned = std::move(owned)] { seen = *owned; });
  queue.Pop();
  EXPECT_EQ(seen, "owned");
}

TEST(WebsocketOperationQueueTest, AnOperationsExceptionReachesThePusher) {
  WebsocketOperationQueue queue;
  EXPECT_THROW(queue.Push([] { throw std::runtime_error("refused"); }), std::runtime_error);
  EXPECT_TRUE(queue.IsBusy());
}

// Completions on the threads of an event loop move the queue on: every operation runs once, in
// the order it was pushed.
TEST(WebsocketOperationQueueTest, CompletionsOnOtherThreadsRunEveryOperationInOrder) {
  WebsocketOperationQueue queue;
  boost::asio::io_context context;
  constexpr int kCount = 2000;
  std::vector<int> order;  // written by the operations, which the queue runs one at a time
  for (int i = 0; i < kCount; ++i) {
    queue.Push([&, i] {
      order.push_back(i);
      boost::asio::post(context, [&] { queue.Pop(); });
    });
  }
  std::thread first([&] { context.run(); });
  std::thread second([&] { context.run(); });
  first.join();
  second.join();
  ASSERT_EQ(order.size(), static_cast<size_t>(kCount));
  for (int i = 0; i < kCount; ++i) EXPECT_EQ(order[i], i);
  EXPECT_FALSE(queue.IsBusy());
}

}  // namespace
