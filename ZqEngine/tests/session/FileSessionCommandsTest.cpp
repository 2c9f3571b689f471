// The file resource's commands and playback modes over recordings held in memory, with the
// trigger driven by the test: "SetLooping" and "SetFilePosition" as the window sends them,
// playing a selection, playing a time range of several recordings, and relaying to a server.
#include "stream/block/SeekableTestFakes.h"
#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"
#include "support/ZqWaitUntil.h"

#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/serverclient/connection/ZqServerConnection.h>
#include <core/session/FileSessionResource.h>
#include <core/session/ServerStreamsConnection.h>
#include <core/source/query/SourceQueryResult.h>

#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/signal/ZqSignal.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <serverclient/connection/ZqTestServerRecords.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace file_session_commands_test {

namespace {

// Nanoseconds since 1970, kept as int64_t because at this size neighbouring doubles lie 256 ns
// apart. Calculations on the grid need the exact integer.
constexpr int64_t kStartNs = 1'700'000'000'000'000'000;
constexpr int64_t kBlockNs = 10'000'000;

// A recording in memory that keeps its loop, counts its starts and stops, and stands at the end
// of the range of each trigger. Jumps complete at once unless held.
class MemoryRecording : public FakeSeekableSource {
 public:
  // The parameter hides the member of the same name, so the move takes from the parameter. The
  // default "memory" is the identifier that GetSourceAttributes is asked for below. Tests with
  // several recordings pass distinct ones.
  MemoryRecording(ZqTimestamp start, ZqTimestamp end, std::string identifier = "memory")
      : FakeSeekableSource(start, end), identifier(std::move(identifier)) {}
  StreamGroupSourceIdentifier GetUniqueIdentifier() const override { return identifier; }
  ZqTimestamp GetCurrentPosition() const override {
    // The position is written by jumps and triggers, which can run on another thread than the
    // reading test, so each access here takes the mutex.
    std::lock_guard<std::mutex> lock(mutex);
    return current_;
  }
  void Start() override { ++starts; }
  void Stop() override { ++stops; }
  // The position and the jump list change at once, even when the completion is held. A test can
  // therefore see where a jump went before the file resource learns that it is complete.
  void JumpToPosition(ZqTimestamp position, CompletionFunction completion) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      current_ = position;
      jumps.push_back(position);
      if (holdJumps) {
        // Just one completion is kept: a second held jump would overwrite the first, whose caller
        // would then not be called back.
        held = std::move(completion);
        return;
      }
    }
    // Called after the lock's scope has ended. The completion may read the position of this
    // recording, and std::mutex is not recursive, so calling it under the lock could block the
    // thread on itself.
    if (completion) completion();
  }
  bool HasLoop() const override { return looped; }
  ZqTimestamp GetLoopStart() const override { return loopStart; }
  ZqTimestamp GetLoopEnd() const override { return loopEnd; }
  void SetLoop(ZqTimestamp from, ZqTimestamp to) override {
    looped = true;
    loopStart = from;
    loopEnd = to;
  }
  // Clears the flag but leaves loopStart and loopEnd as they were, so a test can tell a cleared
  // loop from one set anew.
  void ClearLoop() override { looped = false; }
  bool TriggerNextAudioFrame(ZqTimeRange range) override {
    std::lock_guard<std::mutex> lock(mutex);
    // No data is delivered. The position simply moves to the end of the asked range, which makes
    // the recording's position a record of what the file resource requested last.
    current_ = range.GetEnd();
    ++triggered;
    return true;
  }
  void SetCurrent(ZqTimestamp position) {
    std::lock_guard<std::mutex> lock(mutex);
    current_ = position;
  }
  // Completes the held jump.
  void CompleteJump() {
    CompletionFunction completion;
    {
      std::lock_guard<std::mutex> lock(mutex);
      // Taken out under the lock and called outside it, for the same reason as in JumpToPosition.
      // With no jump held the function is empty and nothing is called.
      completion = std::move(held);
    }
    if (completion) completion();
  }

  std::string identifier;
  mutable std::mutex mutex;
  // Read under the mutex in JumpToPosition but set by the tests without it, so it is set before
  // the thread or the jump that it should affect begins.
  bool holdJumps = false;
  CompletionFunction held;
  std::vector<ZqTimestamp> jumps;
  std::atomic<int> starts{0};
  std::atomic<int> stops{0};
  std::atomic<int> triggered{0};
  bool looped = false;
  ZqTimestamp loopStart;
  ZqTimestamp loopEnd;
};

// Negative seconds give times before the recording: At(-2) is 2 s ahead of its start, which the
// clipping cases use.
ZqTimestamp At(double seconds) { return ZqTimestamp(kStartNs) + seconds; }

// One trigger of a 10 ms block.
void Trigger(FileSessionResource& file) { file.TriggerFileLoop(ZqTimeRange(ZqTimestamp(), ZqTimestamp(kBlockNs))); }

// A file resource playing one recording of 10 s.
struct OneRecording {
  // Members are initialised before this body runs, so the recording already exists when the
  // synchronizer is made from it. The file resource is declared last and is thus destroyed first.
  OneRecording() { file.SetStreamDataSynchronizer(StreamDataSynchronizer::Create({recording})); }
  std::shared_ptr<MemoryRecording> recording = std::make_shared<MemoryRecording>(At(0), At(10));
  FileSessionResource file;
};

// A complete range is clipped to the source: -2 to 12 becomes 0 to 10. With the start or the end
// missing, the range is ignored and the loop covers the 5 s before the current position: 7 gives 2
// to 7, while 3 would give -2 and is clipped to 0 to 3. An empty range is accepted as it is.
TEST(FileSessionCommandsTest, SetLoopingClipsToTheSourceOrLoopsTheLastFiveSeconds) {
  struct Case {
    const char* name;
    double current;
    ZqKeyValueList arguments;
    double start, end;  // seconds after the recording's start
  };
  const std::vector<Case> cases = {
      {"range beyond the source", 3, ZqKeyValueList{{"looping", true}, {"startTime", At(-2)}, {"endTime", At(12)}}, 0,
       10},
      {"range inside", 3, ZqKeyValueList{{"looping", 1.0}, {"startTime", At(2)}, {"endTime", At(4)}}, 2, 4},
      {"empty range", 3, ZqKeyValueList{{"looping", true}, {"startTime", At(2)}, {"endTime", At(2)}}, 2, 2},
      {"only a start", 7, ZqKeyValueList{{"looping", true}, {"startTime", At(1)}}, 2, 7},
      {"no range, 7 s played", 7, ZqKeyValueList{{"looping", true}}, 2, 7},
      {"no range, 3 s played", 3, ZqKeyValueList{{"looping", true}}, 0, 3},
  };
  for (const Case& c : cases) {
    OneRecording one;
    one.recording->SetCurrent(At(c.current));
    // The switch arrives as a bool in most cases and as the number 1.0 in one; both must turn
    // looping on.
    const ZqKeyValueList reply = one.file.HandleCommand("SetLooping", c.arguments);
    EXPECT_EQ(reply, (ZqKeyValueList{{"start", ZqValue(At(c.start).GetSecondsSince1970())},
                                     {"end", ZqValue(At(c.end).GetSecondsSince1970())},
                                     {"loopState", ZqValue(1)}}))
        << c.name;
    EXPECT_TRUE(one.recording->looped) << c.name;
    EXPECT_EQ(one.recording->loopStart, At(c.start)) << c.name;
    EXPECT_EQ(one.recording->loopEnd, At(c.end)) << c.name;
  }
}

TEST(FileSessionCommandsTest, SetLoopingOffLoopsTheWholeSourceAndRefusals) {
  OneRecording one;
  // A narrower loop is set first so that the check below means something: ClearLoop would leave 2
  // and 3 in place, so 0 and 10 show that SetLoop was called with the whole source.
  one.recording->SetLoop(At(2), At(3));
  EXPECT_EQ(one.file.HandleCommand("SetLooping", ZqKeyValueList{{"looping", false}}),
            (ZqKeyValueList{{"loopState", ZqValue(0)}}));
  EXPECT_EQ(one.recording->loopStart, At(0));
  EXPECT_EQ(one.recording->loopEnd, At(10));

  // A reversed range throws, unlike the empty range of the previous test, where start equals end.
  EXPECT_EQ(ZqThrownText([&] {
              one.file.HandleCommand("SetLooping",
                                     ZqKeyValueList{{"looping", true}, {"startTime", At(5)}, {"endTime", At(4)}});
            }),
            "runtime_error: start must be before end");
  FileSessionResource closed;
  // One argument list carries what both commands read, so the refusal comes from the absence of
  // sources and not from a missing argument.
  for (const char* command : {"SetLooping", "SetFilePosition"}) {
    EXPECT_EQ(ZqThrownText([&] {
                closed.HandleCommand(command, ZqKeyValueList{{"looping", true}, {"newCurrent", At(1)}});
              }),
              std::string("runtime_error: ") + FileSessionResource::kNoSources)
        << command;
  }
}

TEST(FileSessionCommandsTest, SetFilePositionTakesATimestampOrSeconds) {
  // On the 5,804,988 ns grid counted from 1970.
  const auto snapped = [](ZqTimestamp t) {
    // Adding half a step before the integer division rounds to the nearest grid point. A time
    // 3,000,000 ns past a point sums to 5,902,494, divides to 1 and moves up; one 2,000,000 ns
    // past sums to 4,902,494, divides to 0 and moves down.
    return ZqTimestamp((t.GetNanoSeconds() + 2'902'494) / 5'804'988 * 5'804'988);
  };
  struct Case {
    const char* name;
    ZqValue newCurrent;
    ZqTimestamp target;
  };
  // The same position can arrive in two types. The expected target for seconds goes through the
  // same conversion to a double and back, so any rounding there is part of the expectation.
  const std::vector<Case> cases = {
      {"timestamp", ZqValue(At(4)), At(4)},
      {"seconds", ZqValue(At(6).GetSecondsSince1970()), ZqTimestamp(At(6).GetSecondsSince1970())},
  };
  for (const Case& c : cases) {
    OneRecording one;
    const ZqKeyValueList reply =
        one.file.HandleCommand("SetFilePosition", ZqKeyValueList{{"newCurrent", c.newCurrent}});
    ASSERT_FALSE(one.recording->jumps.empty()) << c.name;
    // Read from the pre-roll up to the target, which is the current position meanwhile.
    EXPECT_EQ(one.recording->jumps.back(), ZqTimestamp(snapped(c.target).GetNanoSeconds() - 145'124'700)) << c.name;
    // The reply names the snapped target, not the earlier pre-roll position at which the recording
    // stands by now.
    EXPECT_EQ(reply, (ZqKeyValueList{{"currentPos", ZqValue(snapped(c.target).GetSecondsSince1970())},
                                     {"startPos", ZqValue(At(0).GetSecondsSince1970())},
                                     {"endPos", ZqValue(At(10).GetSecondsSince1970())}}))
        << c.name;
  }
}

TEST(FileSessionCommandsTest, AStoppedJumpPastTheLoopEndLandsOnTheLoopEnd) {
  OneRecording one;
  // The integer division rounds the loop end down to a grid point just before 4 s. Snapping then
  // leaves it unchanged, and the check can ask for exact equality.
  one.recording->SetLoop(At(2), ZqTimestamp(5'804'988LL * (At(4).GetNanoSeconds() / 5'804'988)));
  one.file.JumpToPosition(At(8), true);
  EXPECT_EQ(std::get<2>(one.file.GetStartStopCurrentTimestamp()), one.recording->loopEnd);
}

TEST(FileSessionCommandsTest, GetSourceAttributesFindsOnlyAnOpenSource) {
  OneRecording one;
  // An unknown identifier yields an empty list, and so does a resource without sources, which
  // makes the looping and position commands throw. Here just the missing argument is an error.
  EXPECT_EQ(one.file.HandleCommand("GetSourceAttributes", ZqKeyValueList{{"uniqueIdentifier", "other"}}),
            ZqKeyValueList());
  EXPECT_EQ(one.file.HandleCommand("GetSourceAttributes", ZqKeyValueList{{"uniqueIdentifier", "memory"}}),
            (ZqKeyValueList{{"inputStreams", ZqValueList()}, {"uniqueIdentifier", ZqValue("memory")}}));
  EXPECT_EQ(ZqThrownText([&] { one.file.HandleCommand("GetSourceAttributes", ZqKeyValueList()); }),
            "runtime_error: Missing argument uniqueIdentifier");
  FileSessionResource closed;
  EXPECT_EQ(closed.HandleCommand("GetSourceAttributes", ZqKeyValueList{{"uniqueIdentifier", "memory"}}),
            ZqKeyValueList());
}

TEST(FileSessionSelectionTest, PlaysTheSelectionOnceAndStops) {
  OneRecording one;
  std::vector<std::string> states;
  // Declared after the vector that its slot writes to, so the connection is destroyed before the
  // vector, while the file resource outlives both.
  ZqScopedConnection watch = ZqScopedConnection::Create(
      one.file.GetPlaybackStateChangedSignal().connect([&](const std::string& state) { states.push_back(state); }));
  int done = 0;
  // The recording completes the jump within this call, so the call can return on the test's own
  // thread and playback is already running.
  one.file.PlaySelection(At(1), At(1.2), [&] { ++done; });
  // Started once the jump completed, from its pre-roll.
  EXPECT_EQ(one.file.GetPlaybackState(), "Playing");
  EXPECT_EQ(one.recording->jumps.back(),
            ZqTimestamp((At(1).GetNanoSeconds() + 2'902'494) / 5'804'988 * 5'804'988 - 145'124'700));
  int triggers = 0;
  // From the pre-roll near 0.855 s to the end mark at 1.195 s is about 340 ms, or some 34 blocks.
  // The bound of 1000 turns a selection that does not end into a failed check instead of an
  // endless loop.
  while (done == 0 && triggers < 1000) {
    Trigger(one.file);
    ++triggers;
  }
  ASSERT_EQ(done, 1);
  // It ended at the first block whose end reached 5 ms before the selection's end.
  EXPECT_GE(one.recording->GetCurrentPosition(), At(1.2) - 0.005);
  // The block that crosses the mark can pass it by up to its own 10 ms; the remaining 1 ms is
  // slack for rounding.
  EXPECT_LT(one.recording->GetCurrentPosition(), At(1.2) - 0.005 + 0.011);
  EXPECT_EQ(one.file.GetPlaybackState(), "Not playing");
  // Half a second of further triggers must neither call back again nor restart playback, which the
  // list of states confirms.
  for (int i = 0; i < 50; ++i) Trigger(one.file);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(states, (std::vector<std::string>{"Playing", "Not playing"}));
}

TEST(FileSessionSelectionTest, ACancelledSelectionNeverCallsBack) {
  OneRecording one;
  int done = 0;
  one.file.PlaySelection(At(1), At(1.2), [&] { ++done; });
  Trigger(one.file);
  one.file.CancelPlaySelection();
  EXPECT_EQ(one.file.GetPlaybackState(), "Not playing");
  one.file.StartReading();
  // These 100 blocks make 1 s, well beyond the 0.2 s selection and its pre-roll of about 145 ms,
  // so an end check that survived the cancelling would have called back by now.
  for (int i = 0; i < 100; ++i) Trigger(one.file);
  EXPECT_EQ(done, 0);
}

TEST(FileSessionSelectionTest, ClosingBeforeTheJumpCompletesReleasesTheCaller) {
  OneRecording one;
  one.recording->holdJumps = true;
  std::atomic<bool> returned{false};
  // PlaySelection waits for the jump, which is held here, so it needs a thread of its own while
  // the test closes the source.
  std::thread caller([&] {
    one.file.PlaySelection(At(1), At(1.2), [] {});
    returned = true;
  });
  // Once the completion is stored, the jump is under way and the caller is waiting or about to
  // wait. Closing earlier could come before the selection had begun.
  ASSERT_TRUE(ZqWaitUntil([&] {
    std::lock_guard<std::mutex> lock(one.recording->mutex);
    return static_cast<bool>(one.recording->held);
  }));
  one.file.CloseSource();
  // This is the real check for the release: the join returns just when PlaySelection does, and the
  // jump is still incomplete at this point.
  caller.join();
  EXPECT_TRUE(returned.load());
  // The late completion reaches a resource that has already closed its source and must not start
  // playback.
  one.recording->CompleteJump();
  EXPECT_EQ(one.file.GetPlaybackState(), "Not playing");
}

// The answer to a time-range query: the recordings it was given.
class FixedQueryResult : public SourceQueryResult {
 public:
  FixedQueryResult(std::vector<std::shared_ptr<StreamGroupSource>> sources, ZqTimeRange range)
      : sources(std::move(sources)), range(range) {}
  // Returns a copy made under the lock. The two lookups below go through this method instead of
  // locking themselves, since the mutex is not recursive.
  std::vector<std::shared_ptr<StreamGroupSource>> GetStreamGroupSources() const override {
    std::lock_guard<std::mutex> lock(mutex);
    return sources;
  }
  std::shared_ptr<StreamGroupSource> GetStreamGroupSourceWithId(const StreamGroupSourceIdentifier& id) const override {
    return FindSourceWithId(GetStreamGroupSources(), id);
  }
  std::set<StreamGroupSourceIdentifier> GetSourceKeys() const override { return SourceKeysOf(GetStreamGroupSources()); }
  ZqConnection ConnectToListUpdated(const ZqSlot<void()>& slot) override { return updated.connect(slot); }
  ZqTimeRange GetTimeRange() const override { return range; }
  void Replace(std::vector<std::shared_ptr<StreamGroupSource>> now) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      sources = std::move(now);
    }
    // Emitted after the lock is released, because a slot that follows the list reads it back
    // through GetStreamGroupSources, which takes the same mutex.
    updated();
  }

  mutable std::mutex mutex;
  std::vector<std::shared_ptr<StreamGroupSource>> sources;
  ZqTimeRange range;
  ZqSignal<void()> updated;
};

struct ThreeRecordings {
  ThreeRecordings() {
    // The callback captures this, so the fixture must stay where it was built. The file resource
    // that holds the callback is the last member and is destroyed before the members the callback
    // uses.
    file.SetFileSourcesQuery([this](ZqTimeRange range) {
      asked.push_back(range);
      // The vector's type is spelled out because make_shared cannot deduce a braced list. The
      // latest result is kept so that a test can replace its list later.
      result = std::make_shared<FixedQueryResult>(
          std::vector<std::shared_ptr<StreamGroupSource>>{recordings[0], recordings[1], recordings[2]}, range);
      return result;
    });
  }
  std::shared_ptr<MemoryRecording> recordings[3] = {std::make_shared<MemoryRecording>(At(0), At(4), "first"),
                                                    std::make_shared<MemoryRecording>(At(2), At(6), "second"),
                                                    std::make_shared<MemoryRecording>(At(3), At(9), "third")};
  std::vector<ZqTimeRange> asked;
  std::shared_ptr<FixedQueryResult> result;
  FileSessionResource file;
};

// The recordings span 0 to 4, 2 to 6 and 3 to 9, so together they reach from 0 to 9. The played
// range of 1 to 1.5 lies in the first one alone, yet all three are started, triggered and moved
// together.
TEST(FileSessionTimeRangeTest, PlaysOverlappingRecordingsAsOneSource) {
  ThreeRecordings three;
  EXPECT_EQ(three.file.HandleCommand("PlayTimeRange", ZqKeyValueList{{"startRange", At(1)}, {"endRange", At(1.5)}}),
            (ZqKeyValueList{{"status", ZqValue("opening")}}));
  ASSERT_EQ(three.asked.size(), 1u);
  EXPECT_EQ(three.file.GetStreamDataSynchronizer()->GetSyncedSources().size(), 3u);
  const auto [start, stop, current] = three.file.GetStartStopCurrentTimestamp();
  EXPECT_EQ(start, At(0));
  EXPECT_EQ(stop, At(9));
  EXPECT_EQ(current, At(1));
  EXPECT_FALSE(three.file.SourceIsEncrypted());

  three.file.StartReading();
  for (const auto& recording : three.recordings) EXPECT_EQ(recording->starts.load(), 1);
  for (int i = 0; i < 10; ++i) Trigger(three.file);
  // Every recording is read by every trigger.
  for (const auto& recording : three.recordings) EXPECT_EQ(recording->triggered.load(), 10);
  // Ten blocks of 10 ms from 1 s. The trigger passes the same range each time, so the position
  // advances by the length of the block, not by its timestamps.
  EXPECT_EQ(three.file.GetReadPosition(), At(1.1));
  // Leaving the range jumps back to its start.
  for (int i = 0; i < 100 && three.file.GetReadPosition() > At(1); ++i) Trigger(three.file);
  EXPECT_EQ(three.file.GetReadPosition(), At(1));
  for (const auto& recording : three.recordings) EXPECT_EQ(recording->jumps.back(), At(1));
  EXPECT_EQ(three.file.GetPlaybackState(), "Playing");
}

TEST(FileSessionTimeRangeTest, AJumpRestartsOnceTheLastRecordingHasJumped) {
  ThreeRecordings three;
  ASSERT_TRUE(three.file.PlayTimeRange(At(1), At(5)));
  three.file.StartReading();
  // Held from here on, after opening and starting, so that just the jump under test stays
  // incomplete.
  for (const auto& recording : three.recordings) recording->holdJumps = true;
  int moved = 0;
  ZqScopedConnection watch =
      ZqScopedConnection::Create(three.file.GetFilePositionChangedSignal().connect([&] { ++moved; }));
  // Capturing begins after the first start, so the single "Started reading" counted below belongs
  // to the restart.
  ZqLogCapture log;
  three.file.JumpToPosition(At(3.5), true);
  EXPECT_EQ(three.file.GetPlaybackState(), "Not playing");
  three.recordings[0]->CompleteJump();
  three.recordings[1]->CompleteJump();
  EXPECT_EQ(three.file.GetPlaybackState(), "Not playing");
  EXPECT_EQ(moved, 0);
  three.recordings[2]->CompleteJump();
  EXPECT_EQ(three.file.GetPlaybackState(), "Playing");
  EXPECT_EQ(moved, 1);
  EXPECT_EQ(log.Count("Started reading"), 1u);
  EXPECT_EQ(three.file.GetReadPosition(), At(3.5));
}

TEST(FileSessionTimeRangeTest, FollowsTheUpdatedListAndFailsWithoutAnAnswer) {
  ThreeRecordings three;
  ASSERT_TRUE(three.file.PlayTimeRange(At(1), At(5)));
  int updates = 0;
  ZqScopedConnection watch =
      ZqScopedConnection::Create(three.file.GetPlayTimeRangeUpdatedSignal().connect([&] { ++updates; }));
  // With the second recording left alone, the joint start moves from 0 to that recording's start
  // at 2.
  three.result->Replace({three.recordings[1]});
  EXPECT_EQ(updates, 1);
  EXPECT_EQ(three.file.GetStreamDataSynchronizer()->GetSyncedSources().size(), 1u);
  EXPECT_EQ(std::get<0>(three.file.GetStartStopCurrentTimestamp()), At(2));

  three.file.SetFileSourcesQuery([](ZqTimeRange) { return std::shared_ptr<SourceQueryResult>(); });
  EXPECT_EQ(three.file.HandleCommand("PlayTimeRange", ZqKeyValueList{{"startRange", At(1)}, {"endRange", At(2)}}),
            (ZqKeyValueList{{"status", ZqValue("failed")}}));
  // The failed query also drops the sources of the range opened before it.
  EXPECT_EQ(three.file.GetStreamDataSynchronizer(), nullptr);
}

class FakeRelay : public ServerStreamsConnection {
 public:
  explicit FakeRelay(std::string path) : path(std::move(path)) {}
  StreamGroupSourceIdentifier GetUniqueIdentifier() const override { return "relayed"; }
  ZqKeyValueList GetStreamGroupSourceAttributes() const override { return ZqKeyValueList(); }
  bool IsSeekable() const override { return true; }
  ZqTimestamp GetStartPosition() const override { return At(0); }
  ZqTimestamp GetEndPosition() const override { return At(10); }
  ZqTimestamp GetCurrentPosition() const override { return At(0); }
  void Start() override { ++starts; }
  void Stop() override { ++stops; }
  // The completion is dropped without being called, so this fake does not suit a test that waits
  // for a jump.
  void JumpToPosition(ZqTimestamp, CompletionFunction) override {}
  void Rewind() override {}
  bool HasLoop() const override { return false; }
  ZqTimestamp GetLoopStart() const override { return ZqTimestamp(); }
  ZqTimestamp GetLoopEnd() const override { return ZqTimestamp(); }
  void SetLoop(ZqTimestamp, ZqTimestamp) override {}
  void ClearLoop() override {}
  bool AwaitData(ZqTimeRange, bool) override { return true; }
  bool TriggerNextAudioFrame(ZqTimeRange) override { return false; }
  std::shared_ptr<StreamsSelection> NewSelection(std::set<StreamIdentifier>, ZqTimestamp, ZqTimestamp) override {
    return nullptr;
  }
  void Close() override { ++closes; }
  ZqScopedConnection ConnectToTimestampProgressionSignal(std::function<void(ZqTimestamp)>) override {
    return ZqScopedConnection();
  }
  std::string path;
  int starts = 0, stops = 0, closes = 0;
};

class RelayingServer : public ZqServerConnection {
 public:
  RelayingServer() : ZqServerConnection(ZqTestServerRecord("recorder")) {}
  std::string GetHostName() const override { return "server.local"; }
  std::string GetSessionId() const override { return "session-7"; }
  bool SupportsFileRelay() const override { return true; }
  bool IsRunning() const override { return running; }
  bool running = false;
};

TEST(FileSessionRelayTest, OpensThroughTheServerAndStartsAndStopsItsRelay) {
  std::shared_ptr<FakeRelay> relay;
  std::vector<std::string> made;
  // The lambda fills both variables by reference, so they are declared before the maker. The extra
  // pointer also keeps the relay alive for the counts read after the connection is cleared.
  ServerStreamsConnection::ScopedMaker maker(
      [&](const std::string& host, const std::string& session, const std::string& path) {
        made.push_back(host + " " + session + " " + path);
        relay = std::make_shared<FakeRelay>(path);
        return relay;
      });
  const auto server = std::make_shared<RelayingServer>();
  FileSessionResource file;
  file.SetServerConnection(server);
  ZqLogCapture log;
  ASSERT_EQ(file.OpenFile("/data/take.zqr"), FileSessionResource::kOpened);
  EXPECT_EQ(made, (std::vector<std::string>{"server.local session-7 /data/take.zqr"}));
  EXPECT_EQ(log.Count("Opened remote file: /data/take.zqr from server.local"), 1u);
  EXPECT_EQ(file.GetStreamDataSynchronizer()->GetSyncedSources().front().source, relay);

  struct Case {
    bool running;
    int starts, stops;
  };
  // The counts add up over both rounds, as the relay stays the same. With the server not running,
  // the relay is started and not stopped (1, 0); with it running, no second start comes but one
  // stop does (1, 1).
  for (const Case& c : {Case{false, 1, 0}, Case{true, 1, 1}}) {
    server->running = c.running;
    file.StartRelay();
    file.StopRelay();
    EXPECT_EQ(relay->starts, c.starts) << c.running;
    EXPECT_EQ(relay->stops, c.stops) << c.running;
  }
  file.ClearServerConnection();
  EXPECT_EQ(relay->closes, 1);
  EXPECT_FALSE(file.IsRelaying());
}

}  // namespace

}  // namespace file_session_commands_test
