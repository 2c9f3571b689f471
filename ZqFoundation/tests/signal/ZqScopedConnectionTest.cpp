/*
 * Checks how signal connections end. A plain handle leaves its slot connected until told
 * otherwise, while a scoped connection disconnects once the last copy of it is gone. The slots
 * change captured counters, so each test emits the signal, ends or blocks a connection, emits
 * again and compares the counts. The last tests cover Wrap, which pairs a scoped connection with a
 * runner and calls a close function instead of disconnecting a slot.
 */
#include <zqf/signal/ZqSignal.h>

#include <support/ZqErrorText.h>
#include <support/ZqLogCapture.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

// The two literals join into one string that is compared as a whole, so a change to the
// exception's wording has to be made here too.
constexpr const char* kCannotBlock =
    "ZqScopedConnection::CreateTemporaryBlocking not available for this implementation "
    "virtual ZqScopedConnection ZqScopedConnectionImpl::CreateTemporaryBlocking()";

// A receiver that holds its connection as a member, as controllers do.
class VolumeView {
 public:
  // The slot refers to the caller's int, not to a copy, so that int has to outlive the connection.
  VolumeView(ZqSignal<void(int)>& volumeChanged, int& shown)
      : connection_(volumeChanged.connect([&shown](int volume) { shown = volume; })) {}

 private:
  // No destructor is written: destroying this member is what ends the connection.
  ZqScopedConnection connection_;
};

}  // namespace

TEST(ZqConnectionTest, PlainHandleDisconnectsOnRequestOnly) {
  ZqSignal<void()> signal;
  int calls = 0;
  ZqConnection empty;
  EXPECT_FALSE(empty.Connected());
  // A handle that was never connected accepts Disconnect without effect.
  empty.Disconnect();
  {
    ZqConnection connection = signal.connect([&] { ++calls; });
    EXPECT_TRUE(connection.Connected());
  }
  signal();
  EXPECT_EQ(calls, 1);  // the handle's end left the slot connected
  ZqConnection connection = signal.connect([&] { ++calls; });
  ZqConnection copy = connection;
  // Copies name the same connection, so disconnecting through one shows in the other.
  copy.Disconnect();
  EXPECT_FALSE(connection.Connected());
  signal();
  // Only the first slot is left, so the count goes from 1 to 2; 3 would mean that the disconnected
  // slot still ran.
  EXPECT_EQ(calls, 2);
}

TEST(ZqConnectionTest, HandleOutlivingItsSignalDoesNothing) {
  ZqConnection connection;
  {
    ZqSignal<void()> signal;
    connection = signal.connect([] {});
    EXPECT_TRUE(connection.Connected());
  }
  EXPECT_FALSE(connection.Connected());
  connection.Disconnect();
  // Wrapping a dead handle is allowed as well, and the wrapper's own end must then do nothing.
  ZqScopedConnection scoped(connection);
  EXPECT_FALSE(scoped.Connected());
}

TEST(ZqScopedConnectionTest, ConnectionEndsWithItsOwner) {
  ZqSignal<void(int)> volumeChanged;
  int shown = 0;
  auto view = std::make_unique<VolumeView>(volumeChanged, shown);
  volumeChanged(3);
  EXPECT_EQ(shown, 3);
  view.reset();
  volumeChanged(7);
  EXPECT_EQ(shown, 3);
  // The slot is removed from the signal, not just skipped when it is called.
  EXPECT_EQ(volumeChanged.num_slots(), 0u);
}

TEST(ZqScopedConnectionTest, LastCopyDisconnects) {
  ZqSignal<void()> signal;
  int calls = 0;
  ZqScopedConnection empty;
  EXPECT_FALSE(empty.Connected());
  auto first = std::make_unique<ZqScopedConnection>(ZqScopedConnection::Create(signal.connect([&] { ++calls; })));
  auto second = std::make_unique<ZqScopedConnection>(*first);
  first.reset();
  signal();
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(second->Connected());
  second.reset();
  signal();
  EXPECT_EQ(calls, 1);
}

TEST(ZqScopedConnectionTest, CopiesGoingOnDifferentThreadsDisconnectOnce) {
  ZqSignal<void()> signal;
  std::atomic<int> calls{0};
  auto connection = std::make_unique<ZqScopedConnection>(ZqScopedConnection::Create(signal.connect([&] { ++calls; })));
  // The copy is made on this thread, before the new one starts, so the reset below cannot race
  // with it. Assigning an empty connection drops the copy, and either thread may be the last to
  // let go.
  std::thread other([copy = *connection]() mutable { copy = ZqScopedConnection(); });
  connection.reset();
  other.join();
  signal();
  EXPECT_EQ(calls, 0);
}

TEST(ZqScopedConnectionTest, PairIsConnectedWhileEitherSlotIsAndDisconnectsBoth) {
  ZqSignal<void()> started;
  ZqSignal<void()> stopped;
  int calls = 0;
  ZqConnection onStart = started.connect([&] { ++calls; });
  ZqConnection onStop = stopped.connect([&] { ++calls; });
  {
    ZqScopedConnection pair(onStart, onStop);
    // One live slot is enough to keep the pair connected; the other is disconnected when the block
    // ends.
    onStart.Disconnect();
    EXPECT_TRUE(pair.Connected());
    stopped();
    EXPECT_EQ(calls, 1);
  }
  EXPECT_FALSE(onStop.Connected());
  stopped();
  EXPECT_EQ(calls, 1);
}

TEST(ZqScopedConnectionTest, TemporaryBlockSkipsTheSlotWhileItLives) {
  ZqSignal<void()> first;
  ZqSignal<void()> second;
  int calls = 0;
  ZqScopedConnection single = ZqScopedConnection::Create(first.connect([&] { ++calls; }));
  // The slots add 1, 10 and 100, so the sum tells which of them ran: 111 means each ran once.
  ZqScopedConnection pair =
      ZqScopedConnection::Create(first.connect([&] { calls += 10; }), second.connect([&] { calls += 100; }));
  {
    ZqScopedConnection block = single.CreateTemporaryBlocking();
    ZqScopedConnection pairBlock = pair.CreateTemporaryBlocking();
    first();
    second();
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(single.Connected());
    EXPECT_TRUE(pair.Connected());
    EXPECT_TRUE(block.Connected());
    // A block made from slot connections cannot be blocked again, for a single slot as for a pair.
    for (ZqScopedConnection* blocking : {&block, &pairBlock}) {
      EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { blocking->CreateTemporaryBlocking(); }), kCannotBlock);
    }
  }
  first();
  second();
  EXPECT_EQ(calls, 111);
  EXPECT_THROW(ZqScopedConnection().CreateTemporaryBlocking(), std::logic_error);
}

TEST(ZqScopedConnectionTest, WrappedRegistrationRunsUntilClosedAndClosesOnce) {
  int closed = 0;
  int runs = 0;
  auto [connection, runner] = ZqScopedConnection::Wrap([&] { ++closed; });
  EXPECT_TRUE(connection.Connected());
  runner([&] { ++runs; });
  {
    // While the block lives, the runner drops what it is given: runs stays at 1 and reaches 2 only
    // after the block has gone.
    ZqScopedConnection block = connection.CreateTemporaryBlocking();
    runner([&] { ++runs; });
    EXPECT_EQ(runs, 1);
    ZqScopedConnection blockOfBlock = block.CreateTemporaryBlocking();  // allowed, and without effect
  }
  runner([&] { ++runs; });
  EXPECT_EQ(runs, 2);
  // Replacing the only holder is what calls the close function; later runner calls are dropped and
  // do not close again.
  connection = ZqScopedConnection();
  EXPECT_EQ(closed, 1);
  runner([&] { ++runs; });
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(closed, 1);
}

TEST(ZqScopedConnectionTest, RunnerExceptionReachesTheCallerAndTheWrapperStaysUsable) {
  auto [connection, runner] = ZqScopedConnection::Wrap([] {});
  EXPECT_THROW(runner([] { throw std::runtime_error("handler failed"); }), std::runtime_error);
  int runs = 0;
  runner([&] { ++runs; });  // the mutex was released on the way out
  EXPECT_EQ(runs, 1);
}

TEST(ZqScopedConnectionTest, FailingCloseIsLoggedAndDoesNotEscape) {
  ZqLogCapture log;
  {
    // The close function throws while the wrapper is being destroyed, where an escaping exception
    // could end the process.
    auto wrapped = ZqScopedConnection::Wrap([] { throw std::runtime_error("socket already closed"); });
  }
  { auto wrapped = ZqScopedConnection::Wrap({}); }
  EXPECT_EQ(log.Count("Got error closing connection wrapper: socket already closed"), 1u);
  // Calling the empty close function throws std::bad_function_call, which is logged in the same
  // way.
  EXPECT_EQ(log.Count("Got error closing connection wrapper: bad_function_call"), 1u);
}

// A runner call in progress keeps the wrapper: close waits until it has finished.
TEST(ZqScopedConnectionTest, CloseNeverOverlapsARunnerCall) {
  std::atomic<bool> running{false};
  std::atomic<bool> overlapped{false};
  std::atomic<bool> closed{false};
  auto wrapped =
      std::make_unique<std::pair<ZqScopedConnection, ZqScopedConnection::Runner>>(ZqScopedConnection::Wrap([&] {
        if (running) {
          overlapped = true;
        }
        closed = true;
      }));
  ZqScopedConnection::Runner runner = wrapped->second;
  std::thread caller([&] {
    // Only the close function ends this loop, so the copied runner must not keep the wrapper open,
    // or join would wait forever.
    while (!closed) {
      runner([&] {
        running = true;
        std::this_thread::yield();
        running = false;
      });
    }
  });
  std::this_thread::yield();
  wrapped.reset();
  caller.join();
  EXPECT_TRUE(closed);
  EXPECT_FALSE(overlapped);
}
