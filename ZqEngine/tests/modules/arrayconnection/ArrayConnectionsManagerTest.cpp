/*
 * Drives the connection manager with fake arrays, connections and factory, and reads the outcome
 * from them and from a shared event log. Calls that touch the manager's list run on its own queue.
 * Adding, removing and blacklisting all end in an activation update that hands free slots to
 * waiting connections in order of addition. The later tests cover the queue itself: its order,
 * calls made from within it, and what happens to waiting tasks on destruction.
 */
#include "FakeArrayConnections.h"

#include <modules/arrayconnection/ArrayConnectionsManager.h>

#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace array_connections_manager_test {

namespace {

using Arrays = std::vector<std::shared_ptr<FakeTimingArray>>;

class ArrayConnectionsManagerTest : public ::testing::Test {
 protected:
  // The manager works with the fixture's factory and log. It is held by the test body, so it is
  // destroyed before them.
  std::unique_ptr<FakeManager> MakeManager(uint64_t limit) {
    return std::make_unique<FakeManager>(limit, factory.Function(), log);
  }

  // Adds on the queue; the connection AddConnection returned.
  std::shared_ptr<FakeConnection> Add(FakeManager& manager, const std::shared_ptr<ZqMicrophoneArray>& array) {
    // Null does not mean that the array was turned away. It also comes back when the connection
    // was made but is waiting for a slot, is blacklisted or failed to activate.
    return RunOnQueue(manager, [&] { return manager.AddConnection(array); });
  }

  // Lists the identifiers in the manager's own order, so comparisons also check who got a slot
  // first.
  std::vector<std::string> ActiveIdentifiers(FakeManager& manager) {
    std::vector<std::string> identifiers;
    for (const auto& connection : RunOnQueue(manager, [&] { return manager.ListActiveConnections(); })) {
      identifiers.push_back(connection->GetArrayIdentifier());
    }
    return identifiers;
  }

  FakeEventLog log;
  FakeConnectionFactory factory;
  const std::shared_ptr<FakeTimingArray> a = std::make_shared<FakeTimingArray>("A", true);
  const std::shared_ptr<FakeTimingArray> b = std::make_shared<FakeTimingArray>("B", true);
  const std::shared_ptr<FakeTimingArray> c = std::make_shared<FakeTimingArray>("C", true);
  const std::shared_ptr<FakeTimingArray> untimed = std::make_shared<FakeTimingArray>("U", false);
};

TEST_F(ArrayConnectionsManagerTest, RefusesAnEmptyFactory) {
  // The first construction checks the text and the second the exception type.
  EXPECT_EQ(ZqErrorText([&] { FakeManager(1, FakeManager::Factory(), log); }, kZqNothingThrown),
            "Connection factory is not set");
  EXPECT_THROW(FakeManager(1, FakeManager::Factory(), log), std::invalid_argument);
}

TEST_F(ArrayConnectionsManagerTest, ActivatesInOrderOfAdditionUpToTheLimit) {
  auto manager = MakeManager(2);
  const auto first = Add(*manager, a);
  EXPECT_EQ(first, factory.Made("A"));
  const auto second = Add(*manager, untimed);
  EXPECT_EQ(second, factory.Made("U"));
  // The connection exists and is kept, but with both slots taken the caller gets null.
  EXPECT_EQ(Add(*manager, b), nullptr) << "the limit is reached: B waits";
  EXPECT_FALSE(factory.Made("B")->IsActive());
  EXPECT_EQ(ActiveIdentifiers(*manager), (std::vector<std::string>{"A", "U"}));
  EXPECT_EQ(log.Lines(),
            (std::vector<std::string>{"Detected A", "Activated A", "Detected U", "Activated U", "Detected B"}));
}

// Each update with a free slot stamps all active timing arrays anew: A alone gets one time, and
// adding B brings A to two and B to one. C finds no slot, so no times are set until A leaves.
TEST_F(ArrayConnectionsManagerTest, SetsOneCommonTimeOnTheActiveTimingArraysWhileSlotsAreFree) {
  auto manager = MakeManager(2);
  Add(*manager, a);
  ASSERT_EQ(a->Times().size(), 1u);
  Add(*manager, b);
  ASSERT_EQ(a->Times().size(), 2u);
  ASSERT_EQ(b->Times().size(), 1u);
  EXPECT_EQ(a->Times()[1], b->Times()[0]) << "one timestamp for every active array";
  // Less or equal, because two readings of the clock may give the same value.
  EXPECT_LE(a->Times()[0], a->Times()[1]);

  Add(*manager, c);
  EXPECT_EQ(a->Times().size(), 2u) << "no time is set while all slots were taken";
  EXPECT_TRUE(c->Times().empty());

  // The removed connection is returned to the caller, already deactivated. The same call fills the
  // freed slot with C.
  const auto removed = RunOnQueue(*manager, [&] { return manager->RemoveConnection(a); });
  EXPECT_EQ(removed, factory.Made("A"));
  EXPECT_FALSE(removed->IsActive());
  EXPECT_EQ(a->RegulationSwitches(), std::vector<bool>{false});
  ASSERT_EQ(b->Times().size(), 2u);
  ASSERT_EQ(c->Times().size(), 1u);
  EXPECT_EQ(b->Times()[1], c->Times()[0]) << "the freed slot went to C and the time was set again";
  EXPECT_EQ(ActiveIdentifiers(*manager), (std::vector<std::string>{"B", "C"}));
  EXPECT_EQ(a->Times().size(), 2u) << "a removed array gets no time";
}

TEST_F(ArrayConnectionsManagerTest, RefusesDuplicatesAndArraysWithoutConnection) {
  auto manager = MakeManager(5);
  // The state is shared with the function the manager already holds, so changes made after
  // building the manager still take effect.
  factory.state->refused = {"B"};
  factory.state->failing = {"C"};
  Add(*manager, a);
  log.Clear();
  struct Case {
    std::shared_ptr<ZqMicrophoneArray> array;
    std::string error;
  };
  const std::vector<Case> cases = {
      {std::make_shared<FakeTimingArray>("A", false), "Array added twice: A"},
      {b, "Failed to create array connection: B"},
      {c, "factory failed for C"},
  };
  for (const Case& row : cases) {
    EXPECT_EQ(ZqErrorText([&] { Add(*manager, row.array); }, kZqNothingThrown), row.error);
  }
  EXPECT_EQ(ActiveIdentifiers(*manager), std::vector<std::string>{"A"});
  EXPECT_TRUE(log.Lines().empty()) << "nothing detected, nothing activated";
  // Its one switch is the original activation, so the failed attempts did not turn it off and on
  // again.
  EXPECT_EQ(factory.Made("A")->Switches(), std::vector<bool>{true}) << "the existing connection is untouched";
}

TEST_F(ArrayConnectionsManagerTest, BlacklistKeepsAnArrayOutOfActivation) {
  auto manager = MakeManager(1);
  Add(*manager, a);
  Add(*manager, b);
  RunOnQueue(*manager, [&] { manager->AddToBlacklist("A"); });
  EXPECT_FALSE(factory.Made("A")->IsActive());
  EXPECT_EQ(a->RegulationSwitches(), std::vector<bool>{false}) << "a deactivated timing array leaves regulation";
  EXPECT_EQ(ActiveIdentifiers(*manager), std::vector<std::string>{"B"}) << "the freed slot goes to the next waiting";

  // A is eligible again but does not push B out. It stays in the list and gets the slot once B is
  // removed.
  RunOnQueue(*manager, [&] { manager->RemoveFromBlacklist("A"); });
  EXPECT_EQ(ActiveIdentifiers(*manager), std::vector<std::string>{"B"}) << "no free slot for A";
  RunOnQueue(*manager, [&] { manager->RemoveConnection(b); });
  EXPECT_EQ(ActiveIdentifiers(*manager), std::vector<std::string>{"A"});

  // The blacklist holds identifiers, so it can name an array the manager has not seen yet. C is
  // then added but passed over, even after the only slot falls free, until its name is taken off.
  RunOnQueue(*manager, [&] { manager->AddToBlacklist("C"); });
  EXPECT_EQ(Add(*manager, c), nullptr) << "an identifier blacklisted before its array came";
  RunOnQueue(*manager, [&] { manager->RemoveConnection(a); });
  EXPECT_TRUE(ActiveIdentifiers(*manager).empty());
  RunOnQueue(*manager, [&] { manager->RemoveFromBlacklist("C"); });
  EXPECT_EQ(ActiveIdentifiers(*manager), std::vector<std::string>{"C"});
}

TEST_F(ArrayConnectionsManagerTest, RemovingAnArrayWithoutConnectionOnlyLogsTheLoss) {
  auto manager = MakeManager(1);
  Add(*manager, a);
  log.Clear();
  EXPECT_EQ(RunOnQueue(*manager, [&] { return manager->RemoveConnection(b); }), nullptr);
  // There was no connection to switch off, so no deactivation is logged. Errors are still cleared,
  // since an array that never got a connection may have left some.
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"Cleared B", "Lost B"}));
  EXPECT_EQ(ActiveIdentifiers(*manager), std::vector<std::string>{"A"});

  log.Clear();
  RunOnQueue(*manager, [&] { manager->RemoveConnection(a); });
  // The order is part of the check: errors cleared, connection deactivated, loss logged.
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"Cleared A", "Deactivated A", "Lost A"}));
}

TEST_F(ArrayConnectionsManagerTest, RemoveAllDeactivatesEveryConnectionWithoutLoggingLosses) {
  auto manager = MakeManager(1);
  Add(*manager, a);
  Add(*manager, b);
  log.Clear();
  RunOnQueue(*manager, [&] { manager->RemoveAllConnections(); });
  EXPECT_TRUE(ActiveIdentifiers(*manager).empty());
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"Deactivated A"}) << "B was never active";
  EXPECT_FALSE(factory.Made("A")->IsActive());
  // Waiting connections are dropped along with the active ones, so B can't be found either.
  EXPECT_EQ(RunOnQueue(*manager, [&] { return manager->FindConnectionByIdentifier("B"); }), nullptr);
  const auto again = Add(*manager, a);
  EXPECT_NE(again, nullptr) << "the list is empty: A may come again";
  EXPECT_EQ(again, factory.Made("A"));
}

TEST_F(ArrayConnectionsManagerTest, RebootsTheActiveArraysAndGoesOnAfterAFailure) {
  ZqLogCapture capture;
  auto manager = MakeManager(2);
  // The failing array comes first in the list, so B's reboot shows that the loop carries on after
  // an exception.
  a->rebootError = "boom";
  Add(*manager, a);
  Add(*manager, b);
  Add(*manager, c);
  RunOnQueue(*manager, [&] { manager->RebootActiveArrays(); });
  EXPECT_EQ(a->Reboots(), 1);
  EXPECT_EQ(b->Reboots(), 1);
  EXPECT_EQ(c->Reboots(), 0) << "C is not active";
  EXPECT_EQ(capture.Count("ArrayDiscovery::ResetTimeSynchronization: failed to reboot array: boom"), 1u);
}

// A connection that fails to activate must end up wholly inactive, whatever state its failed
// switch left it in, and get the next free slot again.
TEST_F(ArrayConnectionsManagerTest, FailedActivationLeavesNoHalfOpenConnectionAndIsRetried) {
  for (const bool activeWhenFailing : {false, true}) {
    SCOPED_TRACE(activeWhenFailing ? "failure leaves the session open" : "failure leaves it closed");
    log.Clear();
    FakeConnectionFactory failing;
    failing.state->script = FakeConnectionScript{1, activeWhenFailing, false};
    // With two slots, A's failure leaves room for both arrays in the next update.
    FakeManager manager(2, failing.Function(), log);
    const auto first = std::make_shared<FakeTimingArray>("A", true);
    EXPECT_EQ(Add(manager, first), nullptr);
    const auto connection = failing.Made("A");
    EXPECT_FALSE(connection->IsActive());
    // A connection still open after its failed switch is switched off again, giving true then
    // false. One that is already closed gets no second switch.
    EXPECT_EQ(connection->Switches(), activeWhenFailing ? (std::vector<bool>{true, false}) : std::vector<bool>{true});
    EXPECT_EQ(log.Count("FailedToActivate A: activation failed"), 1u);
    EXPECT_EQ(log.Count("Activated A"), 0u);
    // The deactivation is logged only where the manager really had to close the session.
    EXPECT_EQ(log.Count("Deactivated A"), activeWhenFailing ? 1u : 0u);

    failing.state->script = FakeConnectionScript{};
    // Adding B sets off the next update, in which A, still in the list, gets its retry.
    Add(manager, std::make_shared<FakeTimingArray>("B", true));
    EXPECT_TRUE(connection->IsActive()) << "tried again at the next activation update";
    EXPECT_EQ(log.Count("Activated A"), 1u);
    EXPECT_EQ(ActiveIdentifiers(manager), (std::vector<std::string>{"A", "B"}));
  }
}

TEST_F(ArrayConnectionsManagerTest, FailedDeactivationIsLoggedAndTheDeactivationGoesOn) {
  ZqLogCapture capture;
  factory.state->script.failDeactivation = true;
  auto manager = MakeManager(1);
  Add(*manager, a);
  RunOnQueue(*manager, [&] { manager->RemoveConnection(a); });
  EXPECT_EQ(capture.Count("ArrayConnectionsManager: Failed deactivating A: deactivation failed"), 1u);
  // The exception is logged and the remaining steps still run: the array leaves regulation and the
  // deactivation is recorded.
  EXPECT_EQ(a->RegulationSwitches(), std::vector<bool>{false});
  EXPECT_EQ(log.Count("Deactivated A"), 1u);
}

TEST_F(ArrayConnectionsManagerTest, QueueIsNamedAfterTheConnectionType) {
  // The name must contain the readable type name; the raw name from typeid is mangled by some
  // compilers.
  EXPECT_EQ(ArrayConnections::detail::ManagerQueueName(typeid(FakeConnection)),
            "Async<ArrayConnections::detail::BasicManager<FakeConnection>>");
}

TEST_F(ArrayConnectionsManagerTest, TasksRunOneAtATimeInQueuingOrder) {
  auto manager = MakeManager(1);
  constexpr int kThreads = 4;
  constexpr int kTasksPerThread = 200;
  std::mutex mutex;
  std::vector<std::vector<int>> seen(kThreads);
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  // Each thread writes only its own element, so no lock is needed. Only the newest future is kept,
  // and dropping the older ones does not cancel their tasks.
  std::vector<std::future<void>> last(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kTasksPerThread; ++i) {
        last[t] = zqf::detail::InvokeOrDispatchOnQueue(*manager, [&, t, i] {
          // fetch_add returns the count before the addition. Anything but 0 means that another
          // task was in the middle of its work.
          if (running.fetch_add(1) != 0) {
            overlapped = true;
          }
          {
            // The lock keeps the record sound even if tasks did overlap, so such a failure is
            // reported through the flag and not as a data race.
            std::lock_guard<std::mutex> lock(mutex);
            seen[t].push_back(i);
          }
          running.fetch_sub(1);
        });
      }
    });
  }
  // The threads must be joined before the futures are read, because they write those elements.
  // Waiting for the last future of each thread is then enough, as tasks run in queuing order.
  for (auto& thread : threads) {
    thread.join();
  }
  for (auto& future : last) {
    future.get();
  }
  EXPECT_FALSE(overlapped);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<size_t>(kTasksPerThread));
    // Order is promised only among tasks queued by the same thread, so each sequence is checked on
    // its own: 200 numbers in rising order.
    EXPECT_TRUE(std::is_sorted(seen[t].begin(), seen[t].end())) << "thread " << t;
  }
}

TEST_F(ArrayConnectionsManagerTest, WorkDispatchedFromTheQueueRunsAtOnceOnTheSameThread) {
  auto manager = MakeManager(1);
  const auto outcome = RunOnQueue(*manager, [&] {
    const std::thread::id outer = std::this_thread::get_id();
    std::thread::id inner;
    // Called from a task on the queue itself. If the work were queued, waiting for its result
    // would block the very thread that has to run it.
    auto future = zqf::detail::InvokeOrDispatchOnQueue(*manager, [&] {
      inner = std::this_thread::get_id();
      return 7;
    });
    // Asked before get(), which uses the future up. A wait of zero seconds only tests whether the
    // result is already there.
    const bool ready = future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    const int value = future.get();
    const std::string error = ZqErrorText<std::runtime_error>(
        [&] {
          // The returned future is dropped, so an exception stored in it would go unnoticed. The
          // text is caught only because the call itself throws.
          zqf::detail::InvokeOrDispatchOnQueue(*manager, []() -> int { throw std::runtime_error("inline failure"); });
        },
        "");
    return std::make_tuple(ready, value, inner == outer, error);
  });
  EXPECT_TRUE(std::get<0>(outcome));
  EXPECT_EQ(std::get<1>(outcome), 7);
  EXPECT_TRUE(std::get<2>(outcome));
  EXPECT_EQ(std::get<3>(outcome), "inline failure") << "an inline failure reaches the caller directly";
}

TEST_F(ArrayConnectionsManagerTest, DestructionRunsTheTasksAlreadyQueued) {
  auto manager = MakeManager(1);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> ran{0};
  // This task holds the queue until the promise is set, so the twenty tasks below are still
  // waiting when destruction may begin. It captures its own copy of the shared future.
  zqf::detail::InvokeOrDispatchOnQueue(*manager, [released] { released.wait(); });
  for (int i = 0; i < 20; ++i) {
    zqf::detail::InvokeOrDispatchOnQueue(*manager, [&] { ++ran; });
  }
  // Destruction has to wait for the held task, which only this thread can release. Resetting the
  // manager here directly would block for good.
  std::thread destroyer([&] { manager.reset(); });
  release.set_value();
  // After the join the manager is gone, so no task can still touch the counter they capture by
  // reference. All twenty must have run by then.
  destroyer.join();
  EXPECT_EQ(ran.load(), 20);
}

}  // namespace

}  // namespace array_connections_manager_test
