/*
 * Drives a simulator discoverer with small recordings written to a temporary folder and checks
 * what it lists, what it announces and what it throws. A test builds its own discovery on the
 * fixture's endpoint, connects listeners to the added and removed signals, and then starts and
 * stops simulators by recording path. StartSimulator works only between StartDiscovering and
 * StopDiscovering. The announced connections are compared with GetConnections and ListSimulators,
 * so signals and lists have to agree in content and, where the test says so, in order.
 */
#include <core/source/discovery/ArraySimulatorDiscovery.h>

#include "simulation/live/SimulatedRecordings.h"
#include "support/ZqErrorText.h"
#include "support/ZqTestTempFolder.h"

#include <core/audio/endpoint/AudioEndpoint.h>
#include <core/stream/block/InputStreamGroup.h>

#include <zqf/value/ZqValue.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Records the connections each signal announces, in order.
class Announcements {
 public:
  // Both slots capture this, so the object must stay at the address where it was built. The tests
  // declare it after the discovery, which means it goes out of scope first.
  explicit Announcements(SourceDiscoverer& discoverer)
      : mAdded(discoverer.ConnectionAdded.connect([this](std::shared_ptr<InputStreamGroup> c) { added.push_back(c); })),
        mRemoved(discoverer.ConnectionRemoved.connect(
            [this](std::shared_ptr<InputStreamGroup> c) { removed.push_back(c); })) {}

  std::vector<std::shared_ptr<InputStreamGroup>> added;
  std::vector<std::shared_ptr<InputStreamGroup>> removed;

 private:
  // Declared after the vectors, so the connections are destroyed before the lists their slots
  // write to.
  ZqScopedConnection mAdded;
  ZqScopedConnection mRemoved;
};

// Keeps order and duplicates: two simulators of the same two-group file give rec-0, rec-1, rec-0,
// rec-1. Serials therefore show the order of connections, while their identity has to be checked
// by pointer.
std::vector<std::string> Serials(const std::vector<std::shared_ptr<InputStreamGroup>>& connections) {
  std::vector<std::string> serials;
  for (const auto& connection : connections) {
    serials.push_back(connection->GetInputStreamGroupAttributes().Get("SerialNumber").GetString());
  }
  return serials;
}

class ArraySimulatorDiscoveryTest : public ::testing::Test {
 protected:
  // Runs again for each test, because gtest builds a new fixture object per test. A simulator of
  // the first recording announces one connection and a simulator of the second announces two,
  // which the counts below rely on.
  ArraySimulatorDiscoveryTest() {
    mOneGroup = SimulatedRecordings::Write(mFolder.Path(), "one", 1, 5);
    mTwoGroups = SimulatedRecordings::Write(mFolder.Path(), "two", 2, 5);
  }

  ZqTestTempFolder mFolder;
  std::filesystem::path mOneGroup;
  std::filesystem::path mTwoGroups;
  // The discoveries are given its address. They are locals of the test bodies, so this member
  // outlives them.
  AudioEndpoint mEndpoint;
};

}  // namespace

TEST_F(ArraySimulatorDiscoveryTest, StartsSimulatorsOnlyWhileDiscovering) {
  ArraySimulatorDiscovery discovery(&mEndpoint);
  Announcements announced(discovery);
  EXPECT_FALSE(discovery.IsDiscovering());
  EXPECT_TRUE(discovery.GetConnections().empty());
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { discovery.StartSimulator(mOneGroup); }),
            "Array simulator is not enabled");

  discovery.StartDiscovering();
  // A repeated start must neither throw nor change the state.
  discovery.StartDiscovering();
  EXPECT_TRUE(discovery.IsDiscovering());
  EXPECT_TRUE(discovery.GetConnections().empty());
  const ArraySimulator simulator = discovery.StartSimulator(mOneGroup);
  // regex_match has to match the whole string, so "a1b2c3" passes, while "A1B2C3" and "a1b2c3d" do
  // not.
  EXPECT_TRUE(std::regex_match(simulator.identifier, std::regex("[0-9a-f]{6}"))) << simulator.identifier;
  EXPECT_EQ(simulator.filepath, mOneGroup);
  EXPECT_EQ(discovery.ListSimulators(), std::vector<ArraySimulator>{simulator});
  // Compares pointers: the announced objects are the very ones that GetConnections hands out.
  EXPECT_EQ(announced.added, discovery.GetConnections());
  EXPECT_TRUE(announced.removed.empty());
}

TEST_F(ArraySimulatorDiscoveryTest, TwoSimulatorsOfOneFileHaveTheirOwnIdentifiersAndConnections) {
  ArraySimulatorDiscovery discovery(&mEndpoint);
  Announcements announced(discovery);
  discovery.StartDiscovering();
  const ArraySimulator first = discovery.StartSimulator(mTwoGroups);
  // Both groups are announced before StartSimulator returns, giving 2 here and 4 after the second
  // start. These are ASSERTs because the iterator ranges further down reach to begin() + 2 and
  // would be invalid on a shorter list.
  ASSERT_EQ(announced.added.size(), 2u);
  const ArraySimulator second = discovery.StartSimulator(mTwoGroups);
  ASSERT_EQ(announced.added.size(), 4u);
  EXPECT_NE(first.identifier, second.identifier);
  // Each simulator's connections are announced in group order, and are its own.
  EXPECT_EQ(Serials(announced.added), (std::vector<std::string>{"rec-0", "rec-1", "rec-0", "rec-1"}));
  // The set drops repeated pointers, so a size of 4 proves that the simulators share no connection
  // although their serials are equal.
  EXPECT_EQ(std::set<std::shared_ptr<InputStreamGroup>>(announced.added.begin(), announced.added.end()).size(), 4u);

  auto listed = discovery.ListSimulators();
  std::vector<std::string> identifiers;
  for (const auto& simulator : listed) {
    identifiers.push_back(simulator.identifier);
  }
  // Both sides are sorted because the order of ListSimulators is left open here; only its content
  // counts.
  std::sort(identifiers.begin(), identifiers.end());
  std::vector<std::string> expected{first.identifier, second.identifier};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(identifiers, expected);

  // One simulator after the other, each in group order.
  const auto connections = discovery.GetConnections();
  ASSERT_EQ(connections.size(), 4u);
  EXPECT_EQ(Serials(connections), (std::vector<std::string>{"rec-0", "rec-1", "rec-0", "rec-1"}));

  discovery.StopSimulator(first);
  // Entries 0 and 1 came from the first simulator. They are removed in the order in which they
  // were added, and entries 2 and 3 of the second one stay connected.
  EXPECT_EQ(announced.removed,
            std::vector<std::shared_ptr<InputStreamGroup>>(announced.added.begin(), announced.added.begin() + 2));
  EXPECT_EQ(discovery.ListSimulators(), std::vector<ArraySimulator>{second});
  EXPECT_EQ(discovery.GetConnections(),
            std::vector<std::shared_ptr<InputStreamGroup>>(announced.added.begin() + 2, announced.added.end()));
}

TEST_F(ArraySimulatorDiscoveryTest, StopDiscoveringStopsAndForgetsEverySimulator) {
  ArraySimulatorDiscovery discovery(&mEndpoint);
  Announcements announced(discovery);
  discovery.StartDiscovering();
  // The same file is started twice on purpose. The connections add up to 1 + 2 + 1 = 4.
  for (const auto& path : {mOneGroup, mTwoGroups, mOneGroup}) {
    discovery.StartSimulator(path);
  }
  ASSERT_EQ(announced.added.size(), 4u);

  discovery.StopDiscovering();
  EXPECT_FALSE(discovery.IsDiscovering());
  // Compared as sets, since the order in which the simulators stop is left open. The size check
  // that follows catches a connection announced as removed twice, which the sets would hide.
  EXPECT_EQ(std::set<std::shared_ptr<InputStreamGroup>>(announced.removed.begin(), announced.removed.end()),
            std::set<std::shared_ptr<InputStreamGroup>>(announced.added.begin(), announced.added.end()));
  EXPECT_EQ(announced.removed.size(), 4u);
  EXPECT_TRUE(discovery.ListSimulators().empty());
  EXPECT_TRUE(discovery.GetConnections().empty());
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { discovery.StartSimulator(mOneGroup); }),
            "Array simulator is not enabled");

  // A new start begins with no simulators: those from before the stop do not come back, and one
  // started now is the only one listed.
  discovery.StartDiscovering();
  EXPECT_TRUE(discovery.ListSimulators().empty());
  discovery.StartSimulator(mOneGroup);
  EXPECT_EQ(discovery.ListSimulators().size(), 1u);
}

TEST_F(ArraySimulatorDiscoveryTest, StoppingAnUnknownSimulatorChangesNothing) {
  ArraySimulatorDiscovery discovery(&mEndpoint);
  Announcements announced(discovery);
  discovery.StartDiscovering();
  const ArraySimulator running = discovery.StartSimulator(mOneGroup);
  // Stopped again at once, to get an identifier that was valid earlier but no longer is.
  const ArraySimulator stopped = discovery.StartSimulator(mOneGroup);
  discovery.StopSimulator(stopped);
  const size_t removed = announced.removed.size();

  struct Case {
    std::string identifier;
  };
  // Covers an identifier already stopped, one that cannot occur because z is no hexadecimal digit,
  // and an empty one. Each is paired with the path of the simulator still running, so a lookup by
  // path instead of identifier would stop that one and fail the test.
  for (const Case& c : {Case{stopped.identifier}, Case{"zzzzzz"}, Case{""}}) {
    EXPECT_EQ(ZqErrorText<std::invalid_argument>([&] {
                discovery.StopSimulator(ArraySimulator{c.identifier, mOneGroup});
              }),
              "No simulator found with id '" + c.identifier + "'.");
  }
  EXPECT_EQ(announced.removed.size(), removed);
  EXPECT_EQ(discovery.ListSimulators(), std::vector<ArraySimulator>{running});
}

TEST_F(ArraySimulatorDiscoveryTest, ARecordingThatCannotBeOpenedRegistersNothing) {
  ArraySimulatorDiscovery discovery(&mEndpoint);
  Announcements announced(discovery);
  discovery.StartDiscovering();
  // A folder with the recording's extension but nothing in it, next to a path that does not exist.
  // Only some std::exception is asked for, so the two failures may differ in type.
  std::filesystem::create_directories(mFolder / "empty.zqlint16");
  for (const auto& path : {mFolder / "missing.zqlint16", mFolder / "empty.zqlint16"}) {
    EXPECT_THROW(discovery.StartSimulator(path), std::exception) << path;
  }
  EXPECT_TRUE(discovery.ListSimulators().empty());
  EXPECT_TRUE(announced.added.empty());
}

// A start given up while its recording opens (the program shutting down) registers nothing; one
// whose progress goes on starts as any other.
TEST_F(ArraySimulatorDiscoveryTest, AnOpeningGivenUpRegistersNothing) {
  ArraySimulatorDiscovery discovery(&mEndpoint);
  Announcements announced(discovery);
  discovery.StartDiscovering();
  std::vector<double> asked;
  // The callback's return value means "give up": true aborts the opening and false lets it go on.
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] {
              discovery.StartSimulator(mOneGroup, [&](double fraction) {
                asked.push_back(fraction);
                return true;
              });
            }),
            "void MultiplexedInputStreams::ReportProgressAndCheckCancellation(double) Aborted opening");
  // One entry of 0.0 shows that the callback is asked before any progress is made and not again
  // once it has returned true.
  EXPECT_EQ(asked, std::vector<double>{0.0});
  EXPECT_TRUE(discovery.ListSimulators().empty());
  EXPECT_TRUE(announced.added.empty());

  const ArraySimulator started = discovery.StartSimulator(mOneGroup, [](double) { return false; });
  EXPECT_EQ(discovery.ListSimulators(), std::vector<ArraySimulator>{started});
  EXPECT_EQ(announced.added.size(), 1u);
}

TEST_F(ArraySimulatorDiscoveryTest, ListenersMayCallBackAndTheirExceptionsReachTheCaller) {
  ArraySimulatorDiscovery discovery(&mEndpoint);
  discovery.StartDiscovering();
  std::vector<size_t> seen;
  // This listener calls into the discovery while a signal is being sent, which would hang if
  // StartSimulator held a non-recursive lock that GetConnections needs. Both calls see 2
  // connections, so the first announcement already finds the full list.
  ZqScopedConnection callsBack(discovery.ConnectionAdded.connect(
      [&](std::shared_ptr<InputStreamGroup>) { seen.push_back(discovery.GetConnections().size()); }));
  discovery.StartSimulator(mTwoGroups);
  // The simulator is registered before its connections are announced.
  EXPECT_EQ(seen, (std::vector<size_t>{2, 2}));

  ZqScopedConnection throws(discovery.ConnectionAdded.connect(
      [](std::shared_ptr<InputStreamGroup>) { throw std::runtime_error("listener"); }));
  // The exception leaves StartSimulator, yet the simulator was registered before the announcement
  // and stays so: one from before plus this one gives 2.
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { discovery.StartSimulator(mOneGroup); }), "listener");
  EXPECT_EQ(discovery.ListSimulators().size(), 2u);
}

TEST_F(ArraySimulatorDiscoveryTest, DestructionStopsSimulatorsWithoutAnnouncingThem) {
  std::vector<std::shared_ptr<InputStreamGroup>> removed;
  std::vector<std::shared_ptr<InputStreamGroup>> held;
  {
    ArraySimulatorDiscovery discovery(&mEndpoint);
    ZqScopedConnection onRemoved(discovery.ConnectionRemoved.connect(
        [&](std::shared_ptr<InputStreamGroup> connection) { removed.push_back(connection); }));
    discovery.StartDiscovering();
    discovery.StartSimulator(mTwoGroups);
    // Copies the shared pointers out of the inner scope, so the connections can still be read
    // after the discovery is gone.
    held = discovery.GetConnections();
  }
  EXPECT_TRUE(removed.empty());
  // The connections outlive the discovery with whoever holds them.
  EXPECT_EQ(Serials(held), (std::vector<std::string>{"rec-0", "rec-1"}));
}
