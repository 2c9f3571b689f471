/*
 * Drives OfflineAudioEndpoint over fake recordings that note each call and checks how a run
 * proceeds, ends and fails. A recording is wired through a synchroniser into a detached path;
 * RunEndpoint then jumps, starts it and goes on block by block, awaiting data, firing the trigger,
 * pulling the node and reporting progress. An endpoint serves one run, whether that is finished,
 * cancelled or failed, so tests with several cases build a new one for each. The last test checks
 * the effect factory the endpoint makes for itself.
 */
#include "SignalPathTestSupport.h"

#include <core/audio/effects/EqCutoffFilter.h>
#include <core/audio/effects/ParametricEqualizerConfig.h>
#include <core/audio/effects/ParametricEqualizerEffect.h>
#include <core/graph/node/DetachedTerminatingNode.h>
#include <core/signalpath/DetachedSignalPath.h>
#include <core/signalpath/OfflineAudioEndpoint.h>

#include "support/ZqEqualizerFilterTables.h"
#include "support/ZqErrorText.h"
#include "support/ZqScopedXdgFolders.h"

#include <gtest/gtest.h>

#include <core/graph/node/ZqProcessingNode.h>

#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/thread/ZqReadWriteLock.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace offline_audio_endpoint_test {

namespace {

// Blocks without array configuration at the array rate: 256 periods of 44100 Hz.
const ZqTimeInterval kBlock(256 * std::llround(1e9 / 44100.0));

// A recording from startSeconds to endSeconds that notes how it was driven. Its data are there
// at once unless awaitRefusals is set: then AwaitData answers "not yet" that many times and
// calls onRefusal each time.
class DrivenRecording : public FakeSeekableSource {
 public:
  // The single group has audio but no array configuration, which the test of refused recordings
  // relies on.
  DrivenRecording(double startSeconds, double endSeconds)
      : FakeSeekableSource(AtSeconds(startSeconds), AtSeconds(endSeconds)) {
    auto group = std::make_shared<FakeArrayStreamGroup>("driven-array");
    group->AddStream("ArrayAudio");
    AddGroup(group);
  }
  StreamGroupSourceIdentifier GetUniqueIdentifier() const override { return "driven"; }
  void Start() override { ++starts; }
  // Notes the target and leaves the jump and its completion to the base class.
  void JumpToPosition(ZqTimestamp position, CompletionFunction completion) override {
    jumps.push_back(position);
    FakeSeekableSource::JumpToPosition(position, std::move(completion));
  }
  // Counts refused calls too. The refusal is used up before onRefusal runs, and false tells the
  // endpoint to ask again, so a cancel made in the callback falls between two attempts.
  bool AwaitData(ZqTimeRange, bool) override {
    ++awaits;
    if (awaitRefusals > 0) {
      --awaitRefusals;
      if (onRefusal) onRefusal();
      return false;
    }
    return true;
  }
  bool TriggerNextAudioFrame(ZqTimeRange range) override {
    triggered.push_back(range);
    return true;
  }

  int starts = 0;
  int awaits = 0;
  int awaitRefusals = 0;
  std::function<void()> onRefusal;
  std::vector<ZqTimestamp> jumps;
  std::vector<ZqTimeRange> triggered;
};

class OfflineAudioEndpointTest : public testing::Test {
 protected:
  // Sets the path up over one recording and returns that recording.
  std::shared_ptr<DrivenRecording> SetUp(double startSeconds, double endSeconds) {
    // With its parameters this function does not override testing::Test::SetUp(), so gtest does
    // not call it; a test calls it itself with the times it needs.
    auto recording = std::make_shared<DrivenRecording>(startSeconds, endSeconds);
    path.SetupGraph(StreamDataSynchronizer::Create({recording}), node);
    return recording;
  }
  // Passes on RunEndpoint's result: true if the run was cancelled or refused as spent, false if it
  // reached the end.
  bool Run(double startSeconds, double endSeconds) {
    return endpoint.RunEndpoint(path, node, AtSeconds(startSeconds), AtSeconds(endSeconds),
                                [this](double fraction) { progress.push_back(fraction); });
  }
  // Takes the graph down while endpoint and node still exist. It also runs after tests that did
  // not set this path up.
  void TearDown() override { path.TerminateGraph(); }

  FakePlaybackCopies copies;
  OfflineAudioEndpoint endpoint;
  DetachedTerminatingNode node;
  // Declared after endpoint and node so that it is destroyed before them; it holds a pointer to
  // the endpoint.
  DetachedSignalPath path{&endpoint, true, true, std::nullopt};
  std::vector<double> progress;
};

TEST_F(OfflineAudioEndpointTest, RunsBlockByBlockFromOneBlockBeforeStartToEnd) {
  struct Case {
    double recordingStart;
    double start;
    double end;
    ZqTimestamp firstBlock;
  };
  // A period is rounded to 22,676 ns, so a block lasts 5,805,056 ns and the first row begins at
  // 0.994194944 s. The last row asks for an empty range and still runs two blocks: the pre-roll up
  // to 2.0 s and the block starting there.
  const Case cases[] = {
      {0.0, 1.0, 1.1, AtSeconds(1.0) - kBlock},
      {0.0, 0.0, 0.05, AtSeconds(0.0)},  // the pre-roll would lie before the data
      {0.5, 0.0, 0.6, AtSeconds(0.5)},   // a start before the data: the data's start
      {0.0, 2.0, 2.0, AtSeconds(2.0) - kBlock},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << " to " << c.end);
    // Hides the fixture's endpoint, because each row needs one that has not run; the node is
    // shared by the rows.
    OfflineAudioEndpoint endpoint;
    DetachedSignalPath path{&endpoint, true, true, std::nullopt};
    auto recording = std::make_shared<DrivenRecording>(c.recordingStart, 10.0);
    path.SetupGraph(StreamDataSynchronizer::Create({recording}), node);
    std::vector<double> fractions;
    EXPECT_FALSE(endpoint.RunEndpoint(path, node, AtSeconds(c.start), AtSeconds(c.end),
                                      [&](double fraction) { fractions.push_back(fraction); }));
    EXPECT_EQ(recording->jumps, std::vector<ZqTimestamp>{c.firstBlock});
    EXPECT_EQ(recording->starts, 1);
    // The node keeps the range asked for, neither widened by the pre-roll nor cut to the data: in
    // the third row it starts at 0.0 although the data start at 0.5.
    EXPECT_EQ(node.GetTimeRange().GetStart(), AtSeconds(c.start));
    EXPECT_EQ(node.GetTimeRange().GetEnd(), AtSeconds(c.end));
    EXPECT_EQ(node.GetSamplePeriod(), AudioEndpoint::GetAudioEndpointSamplePeriod(StreamGroupSource::ArrayRate));
    // Blocks follow each other without gap, the last one starts no later than end (a path
    // without beams has no delay to flush).
    ASSERT_FALSE(recording->triggered.empty());
    EXPECT_EQ(recording->triggered.front().GetStart(), c.firstBlock);
    for (size_t i = 0; i < recording->triggered.size(); ++i) {
      // Computed from the index and not from the block before, so a drift over many blocks would
      // show.
      EXPECT_EQ(recording->triggered[i].GetStart(), c.firstBlock + ZqTimeInterval(kBlock.GetNanoSeconds() * long(i)));
      EXPECT_EQ(recording->triggered[i].GetDuration(), kBlock);
    }
    EXPECT_LE(recording->triggered.back().GetStart(), AtSeconds(c.end));
    // Together with the line above: the last block contains the end, and no block follows it.
    EXPECT_GT(recording->triggered.back().GetEnd(), AtSeconds(c.end));
    ASSERT_EQ(fractions.size(), recording->triggered.size());
    // Progress is measured from one block before the requested start, even where the data begin
    // later. In the third row the first block lies 0.5058 s into a run of 0.6058 s, so the first
    // report is about 0.835 and not 0.
    const double runSeconds = (AtSeconds(c.end) - (AtSeconds(c.start) - kBlock)).GetSeconds();
    for (size_t i = 0; i < fractions.size(); ++i) {
      EXPECT_NEAR(fractions[i],
                  (recording->triggered[i].GetStart() - (AtSeconds(c.start) - kBlock)).GetSeconds() / runSeconds,
                  1e-12);
      EXPECT_LE(fractions[i], 1.0);
    }
    // TearDown takes down the fixture's path alone; this one must let go of the shared node before
    // the next row uses it.
    path.TerminateGraph();
  }
}

// Whether another thread could take the graph lock for reading right now: false while this
// thread or another one writes.
bool ReadableElsewhere(ZqReadWriteLock& lock) {
  // launch::async forces a second thread. A deferred task would run on this thread at get(), where
  // a lock this thread holds itself might be answered differently.
  return std::async(std::launch::async,
                    [&lock] {
                      // Tries without waiting: a blocking acquire would deadlock when the caller
                      // holds the write lock, since the caller waits for this task.
                      const bool taken = lock.TryAcquireReadLock();
                      if (taken) lock.ReadRelease();
                      return taken;
                    })
      .get();
}

// A source of the node's sinks that notes, at each pull, whether the graph could be read
// meanwhile; it delivers nothing.
class LockProbe : public ZqProcessingNode {
 public:
  // The callback captures this before mLock is set, which is fine because it is called on a pull,
  // after construction. Its null block means that nothing is delivered.
  explicit LockProbe(ZqReadWriteLock& lock)
      : ZqProcessingNode("LockProbe", {{"out", [this](unsigned long long) { return Pull(); }}}, {}), mLock(lock) {}
  std::vector<bool> readableDuringPulls;

 private:
  std::shared_ptr<const ProcessingBlock> Pull() {
    // Runs inside the endpoint's pull, so it sees the lock as the endpoint holds it at that
    // moment.
    readableDuringPulls.push_back(ReadableElsewhere(mLock));
    return nullptr;
  }
  ZqReadWriteLock& mLock;
};

// Each block fires the endpoint's trigger with its range, outside the graph lock, before the
// pull; the pull holds the lock for itself, so that no change of the graph comes between.
TEST_F(OfflineAudioEndpointTest, EachBlockFiresTheTriggerThenPullsUnderTheExclusiveGraphLock) {
  auto recording = SetUp(0.0, 10.0);
  // A node of the test's own, pulled in the path's stead.
  LockProbe probe(endpoint.GetGraphLock());
  DetachedTerminatingNode probed;
  probed.GetProcessingSink("left")->ConnectToSource(probe.GetProcessingSource("out"));
  std::vector<ZqTimeRange> fired;
  std::vector<bool> readableWhileFiring;
  // Declared after the vectors it writes to, so the connection is cut before they are destroyed.
  const ZqScopedConnection trigger = ZqScopedConnection::Create(endpoint.ConnectToTrigger(
      [&](ZqTimeRange range) {
        fired.push_back(range);
        readableWhileFiring.push_back(ReadableElsewhere(endpoint.GetGraphLock()));
      },
      StreamGroupSource::ArrayRate));
  // The run gets probed instead of the fixture's node, and an empty progress function, which it
  // has to accept.
  EXPECT_FALSE(endpoint.RunEndpoint(path, probed, AtSeconds(1.0), AtSeconds(1.03), {}));
  // Undone by hand before probe and probed go out of scope.
  probed.GetProcessingSink("left")->DisconnectFromSource(probe.GetProcessingSource("out"));
  ASSERT_FALSE(recording->triggered.empty());
  // The same ranges in the same order: one firing for each block the recording was asked for.
  EXPECT_EQ(fired, recording->triggered);
  EXPECT_EQ(readableWhileFiring, std::vector<bool>(fired.size(), true));
  // Equal length means one pull per block; false in each place means that no other thread could
  // read the graph during it.
  EXPECT_EQ(probe.readableDuringPulls, std::vector<bool>(fired.size(), false));
}

TEST_F(OfflineAudioEndpointTest, OneRunPerEndpoint) {
  auto recording = SetUp(0.0, 10.0);
  EXPECT_FALSE(Run(1.0, 1.02));
  const size_t blocks = recording->triggered.size();
  EXPECT_GT(blocks, 0u);
  // A run that finished by itself also leaves the endpoint marked, so the second run reports true
  // and triggers no block.
  EXPECT_TRUE(endpoint.ShouldCancel());
  EXPECT_TRUE(Run(1.0, 1.02));
  EXPECT_EQ(recording->triggered.size(), blocks);
  endpoint.Cancel();  // spent: returns at once
}

TEST_F(OfflineAudioEndpointTest, CancelBeforeTheRunLeavesNodeAndRecordingAlone) {
  for (bool wait : {true, false}) {
    SCOPED_TRACE(wait);
    OfflineAudioEndpoint endpoint;
    DetachedSignalPath path{&endpoint, true, true, std::nullopt};
    DetachedTerminatingNode node;
    auto recording = std::make_shared<DrivenRecording>(0.0, 10.0);
    path.SetupGraph(StreamDataSynchronizer::Create({recording}), node);
    // With no run in progress both forms return at once and leave the same mark for the run that
    // follows.
    wait ? endpoint.Cancel() : endpoint.CancelWithoutWaiting();
    bool called = false;
    EXPECT_TRUE(endpoint.RunEndpoint(path, node, AtSeconds(1.0), AtSeconds(2.0), [&](double) { called = true; }));
    EXPECT_FALSE(called);
    EXPECT_TRUE(recording->jumps.empty());
    // The end is still zero: the run gave up before it set the node's range.
    EXPECT_EQ(node.GetTimeRange().GetEnd(), ZqTimestamp(0LL));
    path.TerminateGraph();
  }
}

TEST_F(OfflineAudioEndpointTest, CancelFromAnotherThreadEndsTheRunAfterTheBlockAndWaitsForIt) {
  auto recording = SetUp(0.0, 10.0);
  std::thread canceller;
  std::atomic<bool> cancelReturned{false};
  bool runEndedBeforeCancelReturned = false;
  const bool cancelled = endpoint.RunEndpoint(path, node, AtSeconds(1.0), AtSeconds(5.0), [&](double fraction) {
    progress.push_back(fraction);
    if (progress.size() == 3) {
      // Cancel waits for the run to end, and this callback is part of the run, so calling it here
      // directly would wait for itself. It needs a thread of its own.
      canceller = std::thread([&] {
        endpoint.Cancel();
        cancelReturned = true;
      });
      while (!endpoint.ShouldCancel()) std::this_thread::yield();
      // The mark is visible while the run is still held in this callback, so a Cancel that waits
      // properly cannot have returned yet.
      runEndedBeforeCancelReturned = !cancelReturned;
    }
  });
  canceller.join();
  EXPECT_TRUE(cancelled);
  EXPECT_TRUE(runEndedBeforeCancelReturned);
  // The block in which the cancel arrived is counted, and no fourth begins, although the range up
  // to 5 s has room for hundreds.
  EXPECT_EQ(progress.size(), 3u);
  EXPECT_EQ(recording->triggered.size(), 3u);
}

TEST_F(OfflineAudioEndpointTest, CancelIsNoticedWhileWaitingForData) {
  auto recording = SetUp(0.0, 10.0);
  // Far more refusals than the test needs, so the run ends through the cancel and not because data
  // arrive.
  recording->awaitRefusals = 1000;
  recording->onRefusal = [&] {
    // The form without waiting is required: this runs inside the run, which Cancel would wait for.
    if (recording->awaits == 5) endpoint.CancelWithoutWaiting();
  };
  EXPECT_TRUE(Run(1.0, 2.0));
  // The cancel made during the fifth attempt is noticed before a sixth, and no block was triggered
  // without its data.
  EXPECT_EQ(recording->awaits, 5);
  EXPECT_TRUE(recording->triggered.empty());
  EXPECT_TRUE(progress.empty());
}

TEST_F(OfflineAudioEndpointTest, RecordingsWhoseDataEndedAreNotAwaited) {
  auto recording = SetUp(0.0, 1.0);
  // The run goes 50 ms beyond the recording's end at 1.0 s.
  EXPECT_FALSE(Run(0.99, 1.05));
  for (const auto& block : recording->triggered) {
    EXPECT_LT(block.GetStart(), AtSeconds(1.0));
  }
  // Blocks past the data still run and report progress, but the recording is no longer asked for
  // them.
  EXPECT_GT(progress.size(), recording->triggered.size());
}

TEST_F(OfflineAudioEndpointTest, FailuresLeaveTheEndpointSpent) {
  struct Case {
    std::string name;
    std::string error;
  };
  const Case cases[] = {
      {"path not up", OfflineAudioEndpoint::kNoSources},
      {"no processing rate",
       "GetProcessingRate() can only be called after ZqSpatialProcessingGraph::SetupGraph has been called."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OfflineAudioEndpoint endpoint;
    // With a rate set the run gets as far as looking for sources and finds none; without one it
    // already fails on the rate. The path is not set up in either case.
    if (c.name == "path not up") endpoint.SetProcessingRate(StreamGroupSource::ArrayRate);
    DetachedSignalPath path{&endpoint, true, true, std::nullopt};
    EXPECT_EQ(
        ZqErrorText<std::runtime_error>([&] { endpoint.RunEndpoint(path, node, AtSeconds(0.0), AtSeconds(1.0), {}); }),
        c.error);
    EXPECT_TRUE(endpoint.ShouldCancel());
    endpoint.Cancel();  // returns at once: no run is in progress
    // The same call that threw above now returns true: a failed run uses the endpoint up like a
    // finished one.
    EXPECT_TRUE(endpoint.RunEndpoint(path, node, AtSeconds(0.0), AtSeconds(1.0), {}));
  }
}

TEST_F(OfflineAudioEndpointTest, DetachedProcessingTakesOneRecordingWithArrays) {
  // Must not be called: the synchroniser has to be refused before any graph is set up.
  const auto setup = [](std::shared_ptr<const StreamGroupSource>, ZqSpatialProcessingGraph&) {
    ADD_FAILURE() << "no set-up for a refused synchroniser";
  };
  struct Case {
    std::string name;
    std::vector<std::shared_ptr<StreamGroupSource>> sources;
    std::string error;
  };
  // The two recordings lack arrays as well, yet the error names their number, so the count is
  // checked before the arrays.
  const Case cases[] = {
      {"no recording", {}, OfflineAudioEndpoint::kOnlyOneSource},
      {"two recordings",
       {std::make_shared<DrivenRecording>(0.0, 1.0), std::make_shared<DrivenRecording>(0.0, 1.0)},
       OfflineAudioEndpoint::kOnlyOneSource},
      {"a recording without arrays",
       {std::make_shared<DrivenRecording>(0.0, 1.0)},
       OfflineAudioEndpoint::kNoArrayConfiguration},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZqErrorText<std::runtime_error>([&] {
                RunDetachedProcessing(StreamDataSynchronizer::Create(c.sources), AtSeconds(0.0), AtSeconds(1.0), setup);
              }),
              c.error)
        << c.name;
  }
}

}  // namespace

// The endpoint's own factory builds the equaliser's filters from the built-in tables, so an
// equaliser of the run filters as a live one does; without the tables it hands out none.
TEST(OfflineAudioEndpointFactoryTest, EqualisesWithTheBuiltInTablesAndWithoutThemHandsOutNone) {
  ZQ_REQUIRE_PYTHON_MODULE("scipy");
  ZQ_REQUIRE_PYTHON_MODULE("cryptography");
  for (const bool tables : {true, false}) {
    // New folders for each pass, so the tables written in the first are gone when the second looks
    // for them.
    const ZqScopedXdgFolders xdg;
    if (tables) {
      std::string output;
      ASSERT_TRUE(ZqEqualizerFilterTables::WriteStore("Highpass Filter,Lowpass Filter", &output)) << output;
    }
    const OfflineAudioEndpoint endpoint;
    // Without tables the endpoint still constructs; callers have to expect a null factory.
    ASSERT_EQ(endpoint.GetAudioEffectFactory() != nullptr, tables);
    if (!tables) continue;
    ParametricEqualizerEffect equalizer(endpoint.GetAudioEffectFactory(), 44100.0);
    equalizer.GetConfig()->GetHighpassFilter()->SetCutoffFrequency(4000.0);
    equalizer.GetConfig()->GetLowpassFilter()->SetCutoffFrequency(20000.0);
    // Frequencies are given as fractions of the sample rate: 1 kHz is about 0.023 and 8 kHz about
    // 0.181.
    std::vector<float> frequencies = {1000.0f / 44100.0f, 8000.0f / 44100.0f};
    std::vector<float> gains(frequencies.size(), 1.0f);
    equalizer.CalculateOutputSpectrum(frequencies.data(), gains.data(), static_cast<int>(frequencies.size()));
    // Gains are turned into decibels. The floor of 1e-12 keeps the logarithm finite, at -240 dB,
    // if the filter lets nothing through.
    EXPECT_LT(20.0 * std::log10(std::max(gains[0], 1e-12f)), -20.0) << "1 kHz lies below the band";
    EXPECT_NEAR(20.0 * std::log10(gains[1]), 0.0, 1.0) << "8 kHz lies in it";
  }
}

}  // namespace offline_audio_endpoint_test
