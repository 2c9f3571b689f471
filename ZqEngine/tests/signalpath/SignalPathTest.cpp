/*
 * Checks how a signal path turns its constructor options into limiter and speech muting states,
 * and how a detached path swaps the recordings it is given for playback copies. The plain path is
 * built afresh for each row of a table of raw option values. The detached tests share a fixture
 * whose copies object collects each playback copy in made, so a test runs SetupGraph first and
 * then compares made with the sources of the path's own synchroniser. Setting up again needs
 * TerminateGraph in between.
 */
#include "SignalPathTestSupport.h"

#include <core/signalpath/DetachedSignalPath.h>
#include <core/signalpath/SignalPath.h>

#include "support/ZqErrorText.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace signal_path_test {

namespace {

// The limiter is on only for 0: both 1 and 7 turn it off. Speech muting needs 0 for both its own
// option and the usage mode, so the row (0, 0, 1) expects the limiter on but muting off, and usage
// mode -2 acts like 1.
TEST(SignalPathTest, ZeroMeansOnForLimiterAndSpeechMutingUnlessTheUsageModeSaysOtherwise) {
  struct Case {
    SignalPath::Limiter limiter;
    ZqSpatialProcessingGraph::MuteOnSpeech muteOnSpeech;
    SignalPath::UsageMode usageMode;
    bool limiterEnabled;
    bool speechMutingEnabled;
  };
  // The casts let the table hold plain integers such as 7 and -2, not just named enumerators.
  const auto limiter = [](int value) { return static_cast<SignalPath::Limiter>(value); };
  const auto mute = [](int value) { return static_cast<ZqSpatialProcessingGraph::MuteOnSpeech>(value); };
  const auto usage = [](int value) { return static_cast<SignalPath::UsageMode>(value); };
  const Case cases[] = {
      {limiter(0), mute(0), usage(0), true, true},   {limiter(1), mute(0), usage(0), false, true},
      {limiter(7), mute(1), usage(0), false, false}, {limiter(0), mute(0), usage(1), true, false},
      {limiter(0), mute(0), usage(-2), true, false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const Case& c = cases[i];
    AudioEndpoint endpoint;
    auto terminating = MakeTerminatingNode(2);
    SignalPath path(&endpoint, c.limiter, c.muteOnSpeech, c.usageMode, SignalPath::BandFilterOn);
    path.SetupGraph(MakeSynchronizer({"live"}), *terminating);
    EXPECT_EQ(path.IsLimiterEnabled(), c.limiterEnabled);
    EXPECT_EQ(path.IsMuteOnSpeechEnabled(), c.speechMutingEnabled);
  }
}

// Each test makes its path as a local, so the path is destroyed before the endpoint and
// terminating node it was given.
class DetachedSignalPathTest : public testing::Test {
 protected:
  AudioEndpoint endpoint;
  FakePlaybackCopies copies;
  std::shared_ptr<ZqProcessingNode> terminating = MakeTerminatingNode(2);
};

TEST_F(DetachedSignalPathTest, PlaysEachRecordingThroughACopyOfItsOwnInOrder) {
  const auto recordings = MakeRecordingSynchronizer({"rec-a", "rec-b"});
  DetachedSignalPath path(&endpoint, true, true, std::nullopt);
  path.SetupGraph(recordings, *terminating);

  // Fatal on a mismatch, because the loop below indexes made by position.
  ASSERT_EQ(copies.made.size(), 2u);
  const auto original = recordings->GetSyncedSources();
  const auto own = path.GetDataSynchronizer()->GetSyncedSources();
  ASSERT_EQ(own.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(own[i].source, copies.made[i]);
    // Copy i must wrap original i, which ties the order of the path's sources to that of the
    // recordings.
    EXPECT_EQ(copies.made[i]->adapter->GetSource(), original[i].source);
    EXPECT_FALSE(copies.made[i]->complexity.has_value());
  }
  EXPECT_NE(path.GetDataSynchronizer(), recordings.get());
  EXPECT_TRUE(path.IsMuteOnSpeechEnabled());
  EXPECT_TRUE(path.IsLimiterEnabled());
}

TEST_F(DetachedSignalPathTest, HandsItsComplexityToEveryCopy) {
  const auto complexity = static_cast<MicrophoneMonitorComplexity>(2);
  DetachedSignalPath path(&endpoint, false, false, complexity);
  path.SetupGraph(MakeRecordingSynchronizer({"rec-a", "rec-b"}), *terminating);
  ASSERT_EQ(copies.made.size(), 2u);
  for (const auto& copy : copies.made) {
    EXPECT_EQ(copy->complexity, complexity);
  }
}

TEST_F(DetachedSignalPathTest, SetUpAgainUsesOnlyTheNewRecordings) {
  DetachedSignalPath path(&endpoint, false, true, std::nullopt);
  path.SetupGraph(MakeRecordingSynchronizer({"rec-a", "rec-b"}), *terminating);
  // Held weakly so that the test does not itself keep the copy alive.
  std::weak_ptr<FakePlaybackCopy> firstCopy = copies.made.front();
  path.TerminateGraph();
  EXPECT_EQ(path.GetDataSynchronizer(), nullptr);

  const auto second = MakeRecordingSynchronizer({"rec-c"});
  path.SetupGraph(second, *terminating);
  const auto own = path.GetDataSynchronizer()->GetSyncedSources();
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(own[0].source->GetUniqueIdentifier(), "rec-c");
  // The fixture still owns the copies for rec-a and rec-b. Dropping those two leaves the path as
  // the owner that expired() would reveal.
  copies.made.erase(copies.made.begin(), copies.made.begin() + 2);
  // The copies of the first set-up went with its synchroniser.
  EXPECT_TRUE(firstCopy.expired());
}

TEST_F(DetachedSignalPathTest, RefusesSourcesThatCannotBePlayedBack) {
  DetachedSignalPath path(&endpoint, false, true, std::nullopt);
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([&] { path.SetupGraph(MakeSynchronizer({"live"}), *terminating); }),
            DetachedSignalPath::kNotSeekable);
  // The refusal leaves the path down and comes before a copy is made.
  EXPECT_FALSE(path.IsSignalPathUp());
  EXPECT_TRUE(copies.made.empty());
}

TEST_F(DetachedSignalPathTest, SecondSetUpFailsAsTheGraphDoes) {
  DetachedSignalPath path(&endpoint, false, true, std::nullopt);
  path.SetupGraph(MakeRecordingSynchronizer({"rec-a"}), *terminating);
  EXPECT_EQ(
      ZqErrorText<std::runtime_error>([&] { path.SetupGraph(MakeRecordingSynchronizer({"rec-b"}), *terminating); }),
      "ZqSpatialProcessingGraph::SetupSignalPath Signalpath is already up");
  // The failed second call does not tear down the first graph.
  EXPECT_TRUE(path.IsSignalPathUp());
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] {
              // A separate path, since the first is still up and that error could hide the one for
              // an empty list.
              DetachedSignalPath other(&endpoint, false, true, std::nullopt);
              other.SetupGraph(MakeRecordingSynchronizer({}), *terminating);
            }),
            "No source");
}

}  // namespace

}  // namespace signal_path_test
