// The host-wide budget of large API messages, with small limits: messages run one at a time in
// order on one job of the pool, those beyond the waiting bound are refused, a failed one is logged
// and the next runs, and the memory goes back once they stop.
#include <modules/api/LargeMessageBudget.h>

#include "modules/api/HeldLargeMessage.h"

#include <zqf/memory/ZqMemoryReturn.h>

#include "support/ZqLogCapture.h"
#include "support/ZqWaitUntil.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Where and in which order messages ran.
struct Runs {
  void Note(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex);
    names.push_back(name);
    threads.push_back(std::this_thread::get_id());
  }
  std::size_t Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return names.size();
  }
  std::mutex mutex;
  std::vector<std::string> names;
  std::vector<std::thread::id> threads;
};

TEST(LargeMessageBudgetTest, RunsMessagesOneAtATimeInOrderOnOneJobOfThePool) {
  Runs runs;
  Api::LargeMessageBudget budget(30);
  apitest::HeldLargeMessage held(budget, 1, [&runs] { runs.Note("held"); });
  for (const char* name : {"a", "b", "c"}) EXPECT_TRUE(budget.Run(10, [&runs, name] { runs.Note(name); }));
  EXPECT_EQ(runs.Count(), 1u);
  held.Release();
  ASSERT_TRUE(ZqWaitUntil([&] { return runs.Count() == 4; }));
  std::lock_guard<std::mutex> lock(runs.mutex);
  EXPECT_EQ(runs.names, (std::vector<std::string>{"held", "a", "b", "c"}));
  for (const std::thread::id thread : runs.threads) {
    EXPECT_EQ(thread, runs.threads[0]);
    EXPECT_NE(thread, std::this_thread::get_id());
  }
}

TEST(LargeMessageBudgetTest, RefusesAMessageThatFindsNoRoomAmongThoseWaiting) {
  ZqLogCapture log;
  Runs runs;
  Api::LargeMessageBudget budget(16);
  {
    apitest::HeldLargeMessage held(budget, 1, [&runs] { runs.Note("held"); });
    EXPECT_TRUE(budget.Run(8, [&] { runs.Note("first"); }));
    EXPECT_TRUE(budget.Run(8, [&] { runs.Note("second"); }));
    EXPECT_FALSE(budget.Run(1, [&] { runs.Note("refused"); }));
    EXPECT_FALSE(budget.Run(8, [&] { runs.Note("refused too"); }));
  }
  ASSERT_TRUE(ZqWaitUntil([&] { return runs.Count() == 3; }));
  // One that finds none waiting waits, however large.
  apitest::HeldLargeMessage held(budget, 1, [&runs] { runs.Note("held"); });
  EXPECT_TRUE(budget.Run(50, [&] { runs.Note("larger than the bound"); }));
  held.Release();
  ASSERT_TRUE(ZqWaitUntil([&] { return runs.Count() == 5; }));
  {
    std::lock_guard<std::mutex> lock(runs.mutex);
    EXPECT_EQ(runs.names, (std::vector<std::string>{"held", "first", "second", "held", "larger than the bound"}));
  }
  // One line for both refusals.
  EXPECT_EQ(log.Count("Refused 1 large API message(s) for want of room, the last of 1 bytes"), 1u);
  EXPECT_EQ(budget.RefusalText(29000000),
            "Too many large messages at once: a message of 29000000 bytes finds no room among the 0 MiB of messages "
            "that wait already; send it again later");
}

TEST(LargeMessageBudgetTest, AFailedMessageIsLoggedTheNextRunsAndTheMemoryGoesBackOnceTheyStop) {
  ZqLogCapture log;
  Runs runs;
  Api::LargeMessageBudget budget;
  const uint64_t returned = ZqMemoryReturn::Count();
  EXPECT_TRUE(budget.Run(5, [] { throw std::runtime_error("unreadable"); }));
  EXPECT_TRUE(budget.Run(5, [&] { runs.Note("next"); }));
  ASSERT_TRUE(ZqWaitUntil([&] { return runs.Count() == 1; }));
  EXPECT_EQ(log.Count("A large API message failed: unreadable"), 1u);
  EXPECT_TRUE(ZqWaitUntil([&] { return ZqMemoryReturn::Count() > returned; }));
}

}  // namespace
