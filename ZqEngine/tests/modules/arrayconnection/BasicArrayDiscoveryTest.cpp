/*
 * Drives BasicArrayDiscovery with fake connections, fake arrays and clocks set by hand, and checks
 * which connections it announces, lists and drops. A test adds or removes arrays on the fake
 * network source; the discovery handles these reports as tasks on a queue, where connections are
 * made or dropped and the signals are sent. Because that work runs later, tests wait with Drain,
 * ZqWaitUntil or a query that passes through the queue before they compare results.
 */
#include "FakeArrayConnections.h"
#include "TestClocks.h"

#include <modules/arrayconnection/BasicArrayDiscovery.h>

#include <zqf/array/description/ZqMicrophoneArrayDiscovery.h>
#include <zqf/array/description/ZqMicrophoneArrayDriver.h>
#include <zqf/platform/ZqPlatform.h>

#include "support/ZqFakeMicrophoneArrayDiscovery.h"
#include "support/ZqLogCapture.h"
#include "support/ZqWaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace basic_array_discovery_test {

namespace {

struct TestTraits {
  using Connection = FakeConnection;
  using Logger = FakeLogger;
  using TimeSynchronization = ImmediateMasterTimeSynchronization;
  using WallClock = TestWallClock;
  using SteadyClock = TestSteadyClock;
  // The monitor looks at the clocks every millisecond, so a test that waits for whole passes is
  // held up only briefly.
  static constexpr int64_t kClockMonitorPeriodMilliseconds = 1;
};

using TestDiscovery = ArrayConnections::BasicArrayDiscovery<TestTraits>;
using Mode = ArrayDiscovery::TimeSyncMode;

// A platform without another engine process.
class FakePlatform : public ZqPlatform {
 public:
  std::filesystem::path GetDirectory(const SystemDirectory&) const override { return "/fake/"; }
  std::filesystem::path GetProductExecutablePath(std::string) const override { return "/fake/program"; }
  bool ServerProcessAlreadyPresent() const override { return false; }
};

// The identifiers a discoverer announced, with what GetConnections said from within the slot.
class Announcements {
 public:
  explicit Announcements(TestDiscovery& discovery)
      : mAdded(discovery.ConnectionAdded.connect([this, &discovery](std::shared_ptr<InputStreamGroup> group) {
          // Asked before mMutex is taken, so the lock is not held during a call into the discovery
          // and a test thread reading Added() never waits for that call.
          const size_t listed = discovery.GetConnections().size();
          std::lock_guard<std::mutex> lock(mMutex);
          // The identifier and the list size are stored under one lock, so a reader that sees an
          // addition finds its size too.
          mAddedIdentifiers.push_back(Identifier(group));
          mListedInSlot.push_back(listed);
        })),
        mRemoved(discovery.ConnectionRemoved.connect([this](std::shared_ptr<InputStreamGroup> group) {
          std::lock_guard<std::mutex> lock(mMutex);
          mRemovedIdentifiers.push_back(Identifier(group));
        })) {}

  std::vector<std::string> Added() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mAddedIdentifiers;
  }
  std::vector<std::string> Removed() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mRemovedIdentifiers;
  }
  std::vector<size_t> ListedInSlot() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mListedInSlot;
  }

 private:
  static std::string Identifier(const std::shared_ptr<InputStreamGroup>& group) {
    // The groups come from a discovery over TestTraits, whose connection type is FakeConnection,
    // so the cast down succeeds.
    return std::dynamic_pointer_cast<FakeConnection>(group)->GetArrayIdentifier();
  }

  mutable std::mutex mMutex;
  std::vector<std::string> mAddedIdentifiers;
  std::vector<std::string> mRemovedIdentifiers;
  std::vector<size_t> mListedInSlot;
  // The two connections are declared last and so destroyed first: the slots are cut off before the
  // mutex and the vectors they write to go away. On construction, in turn, those members exist
  // before a slot can run.
  ZqScopedConnection mAdded;
  ZqScopedConnection mRemoved;
};

// Keeps the order in which GetActiveConnections lists the connections, which tests compare as
// well. Some tests call this straight after Source()->Add, without Drain, and rely on the call
// itself to wait for the queued addition.
std::vector<std::string> Identifiers(const TestDiscovery& discovery) {
  std::vector<std::string> identifiers;
  for (const auto& connection : discovery.GetActiveConnections()) {
    identifiers.push_back(connection->GetArrayIdentifier());
  }
  return identifiers;
}

class BasicArrayDiscoveryTest : public ::testing::Test {
 protected:
  // The discovery works with the fixture's factory and log, so it must be destroyed before them;
  // tests hold it in a local variable, which ends before the fixture does.
  std::unique_ptr<TestDiscovery> MakeDiscovery(Mode mode = Mode::ServerAutoSelect) {
    return std::make_unique<TestDiscovery>(ArrayDiscovery::DiscoveryMode::Normal, mode, factory.Function(), log);
  }
  // The network discovery that the process-wide array discovery runs now.
  std::shared_ptr<ZqFakeMicrophoneArrayDiscoverySource> Source() const { return mDriver->LastDiscovery(); }

  // Waits until every task queued on the discovery's manager so far has run.
  static void Drain(const TestDiscovery& discovery) { discovery.GetConnections(); }

  FakePlatform mPlatform;
  // Built from mPlatform and therefore declared after it, so the override ends before the platform
  // object is destroyed.
  ZqScopedPlatformOverride mPlatformOverride{mPlatform};
  std::shared_ptr<ZqFakeMicrophoneArrayDriver> mDriver = std::make_shared<ZqFakeMicrophoneArrayDriver>();
  // Must follow mDriver, which it is given. As fixture members, both overrides are in place before
  // a test body makes its discovery and last until its local variables are gone.
  ZqScopedMicrophoneArrayDrivers mDrivers{{mDriver}};
  FakeEventLog log;
  FakeConnectionFactory factory;
  // The second argument is the timing flag, set for both shared arrays; a test that needs an array
  // without timing makes its own.
  const std::shared_ptr<FakeTimingArray> a = std::make_shared<FakeTimingArray>("A", true);
  const std::shared_ptr<FakeTimingArray> b = std::make_shared<FakeTimingArray>("B", true);
};

TEST_F(BasicArrayDiscoveryTest, StartsOnceAndStopsOnlyWhenDiscovering) {
  auto discovery = MakeDiscovery();
  EXPECT_FALSE(discovery->IsDiscovering());
  // A stop without a start is accepted and changes nothing.
  discovery->StopDiscovering();
  EXPECT_FALSE(discovery->IsDiscovering());

  discovery->StartDiscovering();
  EXPECT_TRUE(discovery->IsDiscovering());
  ASSERT_NE(Source(), nullptr);
  EXPECT_EQ(mDriver->LastTimingEnabled(), true) << "the array timing algorithm is asked for";
  // Caught by hand instead of with EXPECT_THROW, because the message is compared too.
  try {
    discovery->StartDiscovering();
    ADD_FAILURE() << "a second start must throw";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "ArrayDiscovery::StartDiscovering() already discovering");
  }
  EXPECT_TRUE(discovery->IsDiscovering());
  EXPECT_TRUE(Source()->Running()) << "the first discovery goes on";

  // This copy keeps the source alive past the stop, so Running() can still be asked.
  const auto source = Source();
  discovery->StopDiscovering();
  EXPECT_FALSE(discovery->IsDiscovering());
  EXPECT_FALSE(source->Running()) << "the process-wide discovery was let go";
}

TEST_F(BasicArrayDiscoveryTest, AFailedStartLeavesItNotDiscovering) {
  auto discovery = MakeDiscovery();
  // The driver now fails during the start, and StartDiscovering passes the error on. The discovery
  // must count as stopped afterwards, or the retry below would throw for already discovering.
  mDriver->SetStartError("no array network");
  EXPECT_THROW(discovery->StartDiscovering(), std::runtime_error);
  EXPECT_FALSE(discovery->IsDiscovering());
  mDriver->SetStartError(std::nullopt);
  discovery->StartDiscovering();
  EXPECT_TRUE(discovery->IsDiscovering()) << "a later start tries again";
  Source()->Add(a);
  EXPECT_EQ(Identifiers(*discovery), std::vector<std::string>{"A"});
  discovery->StopDiscovering();
}

TEST_F(BasicArrayDiscoveryTest, AnnouncesAddedAndRemovedArrays) {
  auto discovery = MakeDiscovery();
  Announcements announcements(*discovery);
  discovery->StartDiscovering();
  Source()->Add(a);
  Source()->Add(b);
  ASSERT_TRUE(ZqWaitUntil([&] { return announcements.Added().size() == 2; }));
  EXPECT_EQ(announcements.Added(), (std::vector<std::string>{"A", "B"}));
  // The sizes show that a connection is listed before its slot is called: the slot for A sees 1,
  // the one for B sees 2.
  EXPECT_EQ(announcements.ListedInSlot(), (std::vector<size_t>{1, 2}))
      << "GetConnections from a task of the queue answers at once";
  EXPECT_EQ(Identifiers(*discovery), (std::vector<std::string>{"A", "B"}));

  Source()->Remove(a);
  Source()->Remove(std::make_shared<FakeTimingArray>("never added", false));
  Drain(*discovery);
  EXPECT_EQ(announcements.Removed(), std::vector<std::string>{"A"}) << "no signal for an array without connection";
  EXPECT_EQ(Identifiers(*discovery), std::vector<std::string>{"B"});
  EXPECT_FALSE(factory.Made("A")->IsActive());
  discovery->StopDiscovering();
}

TEST_F(BasicArrayDiscoveryTest, ArraysKnownBeforeTheStartGetConnections) {
  // Holding the process-wide discovery gives the test a source before the tested object exists, so
  // A is already known when StartDiscovering is called.
  auto processWide = ZqMicrophoneArrayDiscovery::GetMicrophoneArrayDiscovery(true);
  Source()->Add(a);
  auto discovery = MakeDiscovery();
  Announcements announcements(*discovery);
  discovery->StartDiscovering();
  ASSERT_TRUE(ZqWaitUntil([&] { return announcements.Added().size() == 1; }));
  EXPECT_EQ(Identifiers(*discovery), std::vector<std::string>{"A"});

  discovery->StopDiscovering();
  EXPECT_TRUE(discovery->GetConnections().empty());
  discovery->StartDiscovering();
  // The count reaches 2 with a single array, because A is announced anew after the restart while
  // the first entry stays recorded.
  ASSERT_TRUE(ZqWaitUntil([&] { return announcements.Added().size() == 2; })) << "start and stop may alternate";
  EXPECT_EQ(Identifiers(*discovery), std::vector<std::string>{"A"});
  discovery->StopDiscovering();
}

TEST_F(BasicArrayDiscoveryTest, FailuresOfQueuedWorkAreLogged) {
  ZqLogCapture capture;
  // The factory refuses a connection for B, which causes the second logged failure; the first
  // comes from another array with the identifier A.
  factory.state->refused = {"B"};
  auto discovery = MakeDiscovery();
  Announcements announcements(*discovery);
  // A null array is refused with an exception in the call itself. The failures below happen in
  // queued tasks, with no caller to throw to, and so show up in the log.
  EXPECT_THROW(discovery->MicrophoneArrayAdded(nullptr), std::runtime_error);
  discovery->StartDiscovering();
  Source()->Add(a);
  Source()->Add(std::make_shared<FakeTimingArray>("A", false));
  Source()->Add(b);
  Drain(*discovery);
  EXPECT_EQ(capture.Count("ArrayDiscovery::MicrophoneArrayAdded: failed to add array: Array added twice: A"), 1u);
  EXPECT_EQ(capture.Count("ArrayDiscovery::MicrophoneArrayAdded: failed to add array: "
                          "Failed to create array connection: B"),
            1u);
  EXPECT_EQ(announcements.Added(), std::vector<std::string>{"A"});
  // A single switch to true: the duplicate neither switched the connection off nor switched it on
  // again.
  EXPECT_EQ(factory.Made("A")->Switches(), std::vector<bool>{true}) << "the first connection is untouched";
  discovery->StopDiscovering();
}

TEST_F(BasicArrayDiscoveryTest, ConnectionsThatChangeLaterShowOnlyInTheList) {
  auto discovery = MakeDiscovery();
  Announcements announcements(*discovery);
  discovery->StartDiscovering();
  Source()->Add(a);
  Drain(*discovery);
  // Blacklisting takes A off the list without ConnectionRemoved, and lifting it brings A back
  // without ConnectionAdded, so Added() still holds just the first entry.
  discovery->BlackListArray("A");
  EXPECT_TRUE(discovery->GetConnections().empty());
  discovery->RemoveArrayFromBlackList("A");
  EXPECT_EQ(Identifiers(*discovery), std::vector<std::string>{"A"});
  EXPECT_EQ(announcements.Added(), std::vector<std::string>{"A"});
  EXPECT_TRUE(announcements.Removed().empty());

  // An identifier can be blacklisted before its array appears; B is then neither listed nor
  // announced.
  discovery->BlackListArray("B");
  Source()->Add(b);
  Drain(*discovery);
  EXPECT_EQ(Identifiers(*discovery), std::vector<std::string>{"A"}) << "B came blacklisted";
  EXPECT_EQ(announcements.Added(), std::vector<std::string>{"A"});
  discovery->StopDiscovering();
}

TEST_F(BasicArrayDiscoveryTest, SwitchesOnRegulationOfTheArraysThisComputerRegulates) {
  struct Case {
    Mode mode;
    bool timing;
    bool singleConsumer;
    // The regulation switches the array must have received, in order; empty means that none was
    // sent.
    std::vector<bool> expected;
  };
  // The stand-in time synchronisation makes this computer master at the start.
  const std::vector<Case> cases = {
      {Mode::ServerAutoSelect, true, false, {true}}, {Mode::ServerAutoSelect, true, true, {true}},
      {Mode::ServerAutoSelect, false, false, {}},    {Mode::Disabled, true, false, {}},
      {Mode::Disabled, true, true, {true}},
  };
  // With ServerAutoSelect the timing flag decides in these rows. With Disabled, timing alone is
  // not enough: {true, false} expects no switch, while {true, true}, a single-consumer array,
  // expects one switch to true.
  for (const Case& row : cases) {
    SCOPED_TRACE(std::string(row.mode == Mode::Disabled ? "disabled" : "auto") + (row.timing ? " timing" : "") +
                 (row.singleConsumer ? " single-consumer" : ""));
    auto discovery = MakeDiscovery(row.mode);
    discovery->StartDiscovering();
    EXPECT_EQ(discovery->GetState(),
              row.mode == Mode::Disabled ? TestDiscovery::State::Idle : TestDiscovery::State::SyncingAndResponding);
    // A new array for each row, since the recorded switches would otherwise carry over from the
    // row before.
    const auto array = std::make_shared<FakeTimingArray>("R", row.timing, row.singleConsumer);
    Source()->Add(array);
    Drain(*discovery);
    EXPECT_EQ(array->RegulationSwitches(), row.expected);
    discovery->StopDiscovering();
    EXPECT_EQ(discovery->GetState(), TestDiscovery::State::Idle);
  }
}

TEST_F(BasicArrayDiscoveryTest, AWallClockJumpRebootsTheActiveArrays) {
  ZqLogCapture capture;
  auto discovery = MakeDiscovery();
  discovery->StartDiscovering();
  const auto waiting = std::make_shared<FakeTimingArray>("C", true);
  Source()->Add(a);
  Source()->Add(b);
  Drain(*discovery);
  discovery->BlackListArray("B");
  Drain(*discovery);

  TestWallClock::microseconds += 400'000;
  // Two passes are awaited, because one already under way may have read the wall clock before it
  // was moved.
  ASSERT_TRUE(WaitForMonitorPass());
  ASSERT_TRUE(WaitForMonitorPass());
  Drain(*discovery);
  EXPECT_EQ(a->Reboots(), 0) << "0.4 s is no jump";

  // The earlier 0.4 s left the references as they were, so the drift is now 0.4 + 0.2 = 0.6 s.
  // That passes the limit of half a second, and the warning names the sum, not the last step.
  TestWallClock::microseconds += 200'000;
  // The warning comes before the reboots are queued.
  ASSERT_TRUE(ZqWaitUntil([&] { return a->Reboots() == 1; }));
  Drain(*discovery);
  EXPECT_EQ(capture.Count("ArrayDiscovery: System clock has changed 0.600000 s. Resetting time synchronization."), 1u)
      << "the slow drift added up";
  EXPECT_EQ(a->Reboots(), 1) << "one jump, one reboot";
  EXPECT_EQ(b->Reboots(), 0) << "B is blacklisted, not active";
  EXPECT_EQ(discovery->GetState(), TestDiscovery::State::SyncingAndResponding) << "the state stays";
  discovery->StopDiscovering();

  // The monitor also runs while not discovering; there is nothing to reboot then.
  TestWallClock::microseconds -= 2'000'000;
  // The report of 0.6 s renewed the references, so this drift is exactly -2 s, with the sign of a
  // clock set back.
  ASSERT_TRUE(capture.WaitFor("System clock has changed -2.000000 s"));
  Drain(*discovery);
  EXPECT_EQ(a->Reboots(), 1);
}

TEST_F(BasicArrayDiscoveryTest, StopAndDestructionLeaveNoConnection) {
  ZqLogCapture capture;
  {
    auto discovery = MakeDiscovery();
    discovery->StartDiscovering();
    Source()->Add(a);
    Drain(*discovery);
    discovery->StopDiscovering();
    EXPECT_FALSE(factory.Made("A")->IsActive());
    EXPECT_TRUE(discovery->GetConnections().empty());
  }
  {
    auto discovery = MakeDiscovery();
    discovery->StartDiscovering();
    Source()->Add(b);
    Drain(*discovery);
    // Fetched while the discovery still runs, so that the source can be asked after the reset.
    const auto source = Source();
    discovery.reset();
    EXPECT_FALSE(factory.Made("B")->IsActive()) << "destruction stops the discovery first";
    EXPECT_FALSE(source->Running());
  }
  // Counted after both blocks, so that the destructor that follows an explicit stop and the one
  // that has to stop by itself are both covered.
  EXPECT_EQ(capture.Count("Not all connections removed before dtor."), 0u);
}

TEST_F(BasicArrayDiscoveryTest, ReportsAfterTheStopReachNothing) {
  // This handle keeps the process-wide discovery going after the stop below, so adding A produces
  // a report that the stopped object must not receive.
  auto processWide = ZqMicrophoneArrayDiscovery::GetMicrophoneArrayDiscovery(true);
  auto discovery = MakeDiscovery();
  discovery->StartDiscovering();
  discovery->StopDiscovering();
  Source()->Add(a);
  Drain(*discovery);
  EXPECT_TRUE(discovery->GetConnections().empty());
  // Null means that no connection was made for A, which says more than an empty list.
  EXPECT_EQ(factory.Made("A"), nullptr);
}

}  // namespace

}  // namespace basic_array_discovery_test
