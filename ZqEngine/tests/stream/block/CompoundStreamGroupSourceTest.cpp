/*
 * Drives a CompoundStreamGroupSource over fake recordings and checks when it holds a playback
 * group and what it passes on to it. The source covers a time window, 10 s to 30 s by default
 * here, and opens a group when a jump, a trigger or a selection needs one. Position, live
 * selections and the recording list decide whether the group stays. The fixture's world logs what
 * groups are told as text events and counts the groups opened and alive, so tests clear the
 * events, act and compare. Creating a source already opens and drops one temporary group, so the
 * opened count starts at 1.
 */
#include "CompoundTestFakes.h"
#include "support/ZqErrorText.h"
#include "support/ZqFinishesWithin.h"

#include <core/source/compound/CompoundStreamSelection.h>
#include <core/stream/block/EmptyStreamsSelection.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace compound_stream_group_source_test {

namespace {

// Keeps the list order, so comparing the result checks the sorting as well as the content.
std::vector<std::string> Paths(const std::vector<ZqSourceFile>& files) {
  std::vector<std::string> paths;
  for (const auto& file : files) {
    paths.push_back(file.filePath);
  }
  return paths;
}

// Counts the announcements of UnderlyingSourceChanged: groups and empty pointers.
struct Announcements {
  // The handler captures this, so the object must not be copied or moved while connected. The
  // conditional picks one of the two counters, and the increment applies to that one.
  explicit Announcements(CompoundStreamGroupSource& source)
      : connection(source.ConnectToUnderlyingSourceChanged(
            [this](std::shared_ptr<PlaybackStreamGroup> group) { (group ? groups : drops)++; })) {}
  int groups = 0;
  int drops = 0;
  // Declared after the counters, so they are initialised before the handler can run and the
  // connection is destroyed before they are.
  ZqScopedConnection connection;
};

ZqTimeRange Range(double startSeconds, double endSeconds) {
  return ZqTimeRange(AtSeconds(startSeconds), AtSeconds(endSeconds));
}

}  // namespace

// The fixture hands in /r/b before /r/a. The archive is asked about the first one as given, while
// the stored list and the temporary group get the sorted order.
TEST(CompoundStreamGroupSourceTest, IsBuiltFromTheArchiveAndATemporaryPlaybackGroup) {
  CompoundFixture fixture;
  auto source = fixture.Create();

  // The attributes of the first recording as handed in, before sorting.
  EXPECT_EQ(fixture.archive->Asked().front(), "/r/b");
  EXPECT_EQ(Paths(source->GetSourceFiles()), (std::vector<std::string>{"/r/a", "/r/b"}));
  EXPECT_EQ(fixture.world.OpenedWith(), (std::vector<std::vector<std::string>>{{"/r/a", "/r/b"}}));
  EXPECT_EQ(fixture.world.alive, 0) << "the temporary group is dropped at once";
  EXPECT_EQ(source->GetUniqueIdentifier(), "fake:array-1");
  EXPECT_EQ(source->GetArrayGroup(), fixture.world.arrayGroup);
  EXPECT_EQ(source->GetType(), "FakeRecording");
  EXPECT_TRUE(source->IsSeekable());
  EXPECT_EQ(source->GetInputStreamGroups().size(), 2u);
  EXPECT_EQ(source->GetIdentifiersForStreamsOfType("ArrayAudio"), (std::set<StreamIdentifier>{{0, 0}}));
  EXPECT_EQ(source->GetIdentifiersForStreamsOfType("Audio"), (std::set<StreamIdentifier>{{1, 0}}));

  // From here on the source answers without a group: it reports the start of its window as
  // position and the widest possible bounds for the missing loop.
  EXPECT_EQ(source->GetUnderlyingSource(), nullptr);
  EXPECT_TRUE(source->GetBufferFillLevels().empty());
  EXPECT_EQ(source->GetCurrentPosition(), AtSeconds(10));
  EXPECT_FALSE(source->HasLoop());
  EXPECT_EQ(source->GetLoopStart(), ZqTimestamp::DistantPast());
  EXPECT_EQ(source->GetLoopEnd(), ZqTimestamp::DistantFuture());
  // The range lies inside the window, so it is the missing Start that makes the trigger and the
  // wait fail.
  EXPECT_FALSE(source->TriggerNextAudioFrame(Range(10, 10.1)));
  EXPECT_FALSE(source->AwaitData(Range(10, 10.1), true));
  EXPECT_EQ(fixture.world.opened, 1) << "a stopped source makes no group for triggers and waits";
}

TEST(CompoundStreamGroupSourceTest, RefusesNoRecordingsAStartAfterTheEndAndEncryptedRecordings) {
  CompoundFixture fixture;
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([&] {
              CompoundStreamGroupSource::CreateCompoundStreamGroupSource({}, fixture.archive, AtSeconds(0),
                                                                         AtSeconds(1));
            }),
            "CompoundStreamGroupSource::CreateCompoundStreamGroupSource: no recordings");
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([&] { fixture.Create(30, 10); }),
            "CompoundStreamGroupSource::CreateCompoundStreamGroupSource: start after end");
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] {
              CompoundStreamGroupSource::CreateCompoundStreamGroupSource(
                  {Recorded("/r/e", 0, 1, ZqSourceType::EncryptedFile)}, fixture.archive, AtSeconds(0), AtSeconds(1));
            }),
            "CompoundStreamGroupSource::CompoundStreamGroupSource: encrypted recording not supported");

  // An encrypted recording that joins later fails the presence and leaves the source without group.
  auto source = fixture.Create();
  // Adding does not throw, because no group is open that would need the file. The check comes with
  // the next attempt to make a group.
  source->AddSourceFile(Recorded("/r/e", 25, 26, ZqSourceType::EncryptedFile));
  // 15 s is inside the window, so this jump needs a group and the error comes out of
  // JumpToPosition.
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { source->JumpToPosition(AtSeconds(15), {}); }),
            "CompoundStreamGroupSource::UpdateUnderyingSourcePresence: encrypted recording not supported");
  EXPECT_EQ(source->GetUnderlyingSource(), nullptr);
}

// Both ends of the window belong to it, and one nanosecond beyond either end is outside.
TEST(CompoundStreamGroupSourceTest, JumpsMakeTheGroupInsideTheWindowAndDropItOutside) {
  struct Case {
    long long positionNs;
    bool hasGroup;
  };
  // The cases run in turn on one source, and their order matters: each flips the presence of the
  // group, so each jump announces exactly one group or one drop. Two neighbouring cases with the
  // same result would break the expected counters.
  const Case cases[] = {
      {Nanoseconds(10), true},       // exactly the start
      {Nanoseconds(30) + 1, false},  // one nanosecond after the end
      {Nanoseconds(30), true},       // exactly the end
      {Nanoseconds(10) - 1, false},  // one nanosecond before the start
  };
  CompoundFixture fixture;
  auto source = fixture.Create();
  Announcements announced(*source);
  int completions = 0;
  int expectedGroups = 0;
  int expectedDrops = 0;
  for (const auto& c : cases) {
    fixture.world.ClearEvents();
    source->JumpToPosition(ZqTimestamp(c.positionNs), [&] { ++completions; });
    EXPECT_EQ(source->GetUnderlyingSource() != nullptr, c.hasGroup) << c.positionNs;
    // The position follows the jump even outside the window, where no group exists to hold it.
    EXPECT_EQ(source->GetCurrentPosition(), ZqTimestamp(c.positionNs));
    (c.hasGroup ? expectedGroups : expectedDrops)++;
    EXPECT_EQ(announced.groups, expectedGroups) << c.positionNs;
    EXPECT_EQ(announced.drops, expectedDrops) << c.positionNs;
    // With a group the jump goes to it; without one the completion is called at once.
    const auto events = fixture.world.Events();
    EXPECT_EQ(events, c.hasGroup ? std::vector<std::string>{"jump " + std::to_string(c.positionNs)}
                                 : std::vector<std::string>{})
        << c.positionNs;
  }
  // Each jump completes once, whether the group calls the completion or the source does so itself.
  EXPECT_EQ(completions, 4);
  EXPECT_EQ(fixture.world.alive, 0);
  // The temporary group from the creation plus the two jumps to 10 s and 30 s.
  EXPECT_EQ(fixture.world.opened, 3);
}

// The first range starts before the window but ends at 10.1 s inside it, so a group is made. The
// second starts inside but ends at 30.1 s, so the group is dropped.
TEST(CompoundStreamGroupSourceTest, OnlyTheEndOfATriggerRangeCountsForPresence) {
  CompoundFixture fixture;
  auto source = fixture.Create();
  // Without Start the trigger would be refused whatever the range.
  source->Start();
  EXPECT_TRUE(source->TriggerNextAudioFrame(Range(9.9, 10.1)));
  EXPECT_NE(source->GetUnderlyingSource(), nullptr);
  EXPECT_EQ(source->GetCurrentPosition(), AtSeconds(10.1)) << "the group's position after the trigger";
  EXPECT_FALSE(source->TriggerNextAudioFrame(Range(29.9, 30.1)));
  EXPECT_EQ(source->GetUnderlyingSource(), nullptr);
  EXPECT_EQ(source->GetCurrentPosition(), AtSeconds(29.9)) << "the range's start without a group";
}

// Stop switches off the source's own flag and leaves the group running, while Start also starts a
// group that already exists.
TEST(CompoundStreamGroupSourceTest, StartAndStopSwitchTheFlagAndStartTheExistingGroup) {
  CompoundFixture fixture;
  auto source = fixture.Create();
  source->Start();
  source->TriggerNextAudioFrame(Range(12, 12.1));
  auto group = CompoundFixture::Underlying(*source);
  ASSERT_TRUE(group);
  EXPECT_TRUE(group->Running()) << "a group made while running is started";

  source->Stop();
  // The range is inside the window and the group exists, so the refusal comes from the flag alone.
  // The position still moves to the start of the range.
  EXPECT_FALSE(source->TriggerNextAudioFrame(Range(12.1, 12.2)));
  EXPECT_EQ(source->GetCurrentPosition(), AtSeconds(12.1));
  EXPECT_TRUE(group->Running()) << "the group is not told of the stop";
  EXPECT_FALSE(source->AwaitData(Range(12.1, 12.2), true));

  // Stopped directly, because the source's Stop left it running. Otherwise the check after Start
  // would pass without Start reaching the group.
  group->Stop();
  source->Start();
  EXPECT_TRUE(group->Running());
  EXPECT_TRUE(source->AwaitData(Range(12.1, 12.2), false));
  EXPECT_EQ(fixture.world.Events().back(), "await");
}

TEST(CompoundStreamGroupSourceTest, DroppingTheGroupWhileRunningStopsItFirst) {
  CompoundFixture fixture;
  auto source = fixture.Create();
  source->Start();
  source->JumpToPosition(AtSeconds(15), {});
  // This pointer keeps the group alive after the source lets go of it, so that its state can still
  // be checked.
  auto group = CompoundFixture::Underlying(*source);
  fixture.world.ClearEvents();
  // 40 s is outside the window. The group is stopped and dropped before the jump would be passed
  // on, so no jump event follows the stop.
  source->JumpToPosition(AtSeconds(40), {});
  EXPECT_EQ(fixture.world.Events(), (std::vector<std::string>{"stop"}));
  EXPECT_FALSE(group->Running());
}

// A selection reads through the group, so while one is alive the group stays and even a jump to 50
// s, far outside the window, is passed on to it.
TEST(CompoundStreamGroupSourceTest, ALiveSelectionKeepsTheGroupThroughJumpsOutside) {
  CompoundFixture fixture;
  auto source = fixture.Create();
  // Opens the group by itself; neither Start nor a jump came before.
  auto selection = source->NewSelection({{0, 0}}, AtSeconds(12), AtSeconds(13));
  EXPECT_NE(std::dynamic_pointer_cast<CompoundStreamSelection>(selection), nullptr);
  EXPECT_EQ(source->GetLiveSelectionCount(), 1);
  source->JumpToPosition(AtSeconds(50), {});
  EXPECT_NE(source->GetUnderlyingSource(), nullptr);
  EXPECT_EQ(fixture.world.Events().back(), "jump " + std::to_string(Nanoseconds(50)));

  selection.reset();
  EXPECT_EQ(source->GetLiveSelectionCount(), 0);
  EXPECT_NE(source->GetUnderlyingSource(), nullptr) << "dropped only by the next presence";
  // The same jump as before now drops the group, since no selection holds it any more.
  source->JumpToPosition(AtSeconds(50), {});
  EXPECT_EQ(source->GetUnderlyingSource(), nullptr);
}

// The window is made wider, 0 s to 100 s, so that the limits seen come from the group's extent of
// 10 s to 30 s. Asking for 5 s to 11 s becomes 10 s to 11 s. A range that shares no more than one
// instant with the extent gives an empty selection, and the group is not asked.
TEST(CompoundStreamGroupSourceTest, SelectionsAreClampedToTheGroupsExtent) {
  struct Case {
    double from, to;
    bool empty;
    std::string window;  // what the group was asked for
  };
  const Case cases[] = {
      {12, 13, false, "select 12000000000 13000000000"},
      {5, 11, false, "select 10000000000 11000000000"},
      {29, 40, false, "select 29000000000 30000000000"},
      {5, 10, true, ""},   // meets the extent in one instant
      {30, 35, true, ""},  // likewise at the end
      {40, 50, true, ""},  // no overlap
      {13, 12, true, ""},  // reversed
  };
  CompoundFixture fixture;
  auto source = fixture.Create(0, 100);
  for (const auto& c : cases) {
    fixture.world.ClearEvents();
    auto selection = source->NewSelection({{0, 0}}, AtSeconds(c.from), AtSeconds(c.to));
    EXPECT_EQ(std::dynamic_pointer_cast<EmptyStreamsSelection>(selection) != nullptr, c.empty) << c.from;
    const auto events = fixture.world.Events();
    EXPECT_EQ(events, c.empty ? std::vector<std::string>{} : std::vector<std::string>{c.window}) << c.from;
  }
  // Each selection dies with its iteration, but the source's position lies inside the wide window,
  // so the group is kept for the next case. The other opened group is the temporary one.
  EXPECT_EQ(fixture.world.opened, 2) << "one group made for the first selection and kept";
}

// Blocks lie 100 ms apart, so 12 s to 12.35 s yields four of them and the next at 12.4 s is out.
// The selection can be processed a single time.
TEST(CompoundStreamGroupSourceTest, ASelectionDeliversTheBlocksOfItsWindow) {
  CompoundFixture fixture;
  auto source = fixture.Create();
  auto selection = source->NewSelection({{0, 0}}, AtSeconds(12), AtSeconds(12.35));
  std::vector<long long> times;
  selection->ProcessBlocks(
      [&](StreamDataBlockPtr block) { times.push_back(block->GetSampleTimestamp().GetNanoSeconds()); });
  EXPECT_EQ(times, (std::vector<long long>{Nanoseconds(12), Nanoseconds(12.1), Nanoseconds(12.2), Nanoseconds(12.3)}));
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { selection->ProcessBlocks([](StreamDataBlockPtr) {}); }),
            "FakeMemorySelection: already processed");
}

// Without a group the source keeps the loop itself and compares it with its window. A loop equal
// to the window counts as none, and moving either bound inwards by one nanosecond makes it a loop.
TEST(CompoundStreamGroupSourceTest, LoopsGoToTheGroupOnlyInsideItsExtent) {
  CompoundFixture fixture;
  auto source = fixture.Create();
  source->SetLoop(AtSeconds(10), AtSeconds(30));
  EXPECT_FALSE(source->HasLoop()) << "the window's own bounds";
  source->SetLoop(ZqTimestamp(Nanoseconds(10) + 1), AtSeconds(30));
  EXPECT_TRUE(source->HasLoop());
  source->SetLoop(AtSeconds(10), ZqTimestamp(Nanoseconds(30) - 1));
  EXPECT_TRUE(source->HasLoop());
  source->ClearLoop();
  EXPECT_FALSE(source->HasLoop());

  // Opens a group, so the calls below are passed on or held back instead of being kept by the
  // source. Clearing the events afterwards removes this jump from the log.
  source->JumpToPosition(AtSeconds(12), {});
  fixture.world.ClearEvents();
  source->SetLoop(AtSeconds(12), AtSeconds(14));
  source->SetLoop(AtSeconds(9), AtSeconds(14));   // before the group's start
  source->SetLoop(AtSeconds(12), AtSeconds(30));  // not before the group's end
  source->ClearLoop();
  // Of the three loops set, the first alone reaches the group. The other two break one bound each:
  // 9 s is before the extent, and 30 s is not before its end.
  EXPECT_EQ(fixture.world.Events(),
            (std::vector<std::string>{"loop " + std::to_string(Nanoseconds(12)) + " " + std::to_string(Nanoseconds(14)),
                                      "clear loop"}));
  EXPECT_EQ(source->GetLoopStart(), ZqTimestamp::DistantPast());
}

// The range starts at 25 s, past the loop end of 20 s, so the trigger jumps to 15 s. It still
// returns false, because no group was there to take the frame.
TEST(CompoundStreamGroupSourceTest, TheTriggerJumpsBackToTheLoopStartAfterTheLoopEnd) {
  CompoundFixture fixture;
  auto source = fixture.Create();
  source->Start();
  source->SetLoop(AtSeconds(15), AtSeconds(20));
  // Ends after the window: no group remains, the position is the range's start, past the loop.
  EXPECT_FALSE(source->TriggerNextAudioFrame(Range(25, 31)));
  // The jump back to the loop start (inside the window) brings a group back.
  EXPECT_EQ(source->GetCurrentPosition(), AtSeconds(15));
  auto group = CompoundFixture::Underlying(*source);
  ASSERT_TRUE(group);
  EXPECT_EQ(group->GetCurrentPosition(), AtSeconds(15));
  // The group was made by the jump while the source was running, so it is started at once.
  EXPECT_TRUE(group->Running());
}

// The list is ordered by start time: /r/c goes first with 5 s and moves to the end once it starts
// at 25 s. An open group is told of each change, and without one the next group gets the finished
// list.
TEST(CompoundStreamGroupSourceTest, RecordingChangesKeepTheListSortedAndReachTheGroup) {
  CompoundFixture fixture;
  auto source = fixture.Create();
  // Removing or updating an unknown recording is ignored and does not add it.
  source->RemoveSourceFile(Recorded("/r/none", 10, 20));
  source->UpdateSourceFile(Recorded("/r/none", 10, 20));
  EXPECT_EQ(Paths(source->GetSourceFiles()), (std::vector<std::string>{"/r/a", "/r/b"}));

  // Without group the changes wait for the next one.
  source->AddSourceFile(Recorded("/r/c", 5, 8));
  EXPECT_EQ(Paths(source->GetSourceFiles()), (std::vector<std::string>{"/r/c", "/r/a", "/r/b"}));
  source->UpdateSourceFile(Recorded("/r/c", 25, 35));
  EXPECT_EQ(Paths(source->GetSourceFiles()), (std::vector<std::string>{"/r/a", "/r/b", "/r/c"}));
  source->JumpToPosition(AtSeconds(11), {});
  EXPECT_EQ(fixture.world.OpenedWith().back(), (std::vector<std::string>{"/r/a", "/r/b", "/r/c"}));

  fixture.world.ClearEvents();
  source->AddSourceFile(Recorded("/r/d", 1, 2));
  source->UpdateSourceFile(Recorded("/r/a", 10, 19));
  // Recordings are matched by path, so the times of 0 do not matter. The second removal finds
  // nothing and sends no event.
  source->RemoveSourceFile(Recorded("/r/b", 0, 0));
  source->RemoveSourceFile(Recorded("/r/b", 0, 0));
  EXPECT_EQ(fixture.world.Events(), (std::vector<std::string>{"add /r/d", "update /r/a", "remove /r/b"}));
  EXPECT_EQ(Paths(source->GetSourceFiles()), (std::vector<std::string>{"/r/d", "/r/a", "/r/c"}));
}

// Removing the last recording does not take the group from a live selection. Once the selection is
// gone, the next jump drops the group although 12 s is inside the window, because there is nothing
// left to play.
TEST(CompoundStreamGroupSourceTest, ASourceWithoutRecordingsSaysSoAndPlaysNothing) {
  CompoundFixture fixture;
  auto source = fixture.Create();
  source->JumpToPosition(AtSeconds(12), {});
  auto selection = source->NewSelection({{0, 0}}, AtSeconds(12), AtSeconds(13));
  source->RemoveSourceFile(Recorded("/r/a", 0, 0));
  EXPECT_TRUE(source->HasSourceFiles());
  source->RemoveSourceFile(Recorded("/r/b", 0, 0));
  EXPECT_FALSE(source->HasSourceFiles());
  EXPECT_NE(source->GetUnderlyingSource(), nullptr) << "the live selection still needs the group";

  selection.reset();
  int completions = 0;
  source->JumpToPosition(AtSeconds(12), [&] { ++completions; });
  EXPECT_EQ(source->GetUnderlyingSource(), nullptr);
  // Without a group the source calls the completion itself, so a caller waiting for the jump is
  // not left hanging.
  EXPECT_EQ(completions, 1);
  EXPECT_NE(
      std::dynamic_pointer_cast<EmptyStreamsSelection>(source->NewSelection({{0, 0}}, AtSeconds(12), AtSeconds(13))),
      nullptr);
  // Running and inside the window, the trigger still makes no group while the list is empty.
  source->Start();
  EXPECT_FALSE(source->TriggerNextAudioFrame(Range(12, 12.1)));
  EXPECT_EQ(source->GetUnderlyingSource(), nullptr);
  EXPECT_EQ(fixture.world.alive, 0);
}

// With no selection alive, the removal itself drops the group and no jump is needed. The drop is
// announced once, as the first removal leaves /r/b to play.
TEST(CompoundStreamGroupSourceTest, RemovingTheLastRecordingDropsAnUnusedGroup) {
  CompoundFixture fixture;
  auto source = fixture.Create();
  Announcements announced(*source);
  source->JumpToPosition(AtSeconds(12), {});
  source->RemoveSourceFile(Recorded("/r/a", 0, 0));
  source->RemoveSourceFile(Recorded("/r/b", 0, 0));
  EXPECT_EQ(source->GetUnderlyingSource(), nullptr);
  EXPECT_EQ(announced.drops, 1);
}

// Recordings come and go on other threads (the archive's) while the audio thread triggers frames
// in and out of the window and a consumer of a wrapper receives the blocks.
TEST(CompoundStreamGroupSourceTest, RecordingChangesFromOtherThreadsDuringPlayback) {
  // The bodies below share ownership of the fixture and the source, so threads still stuck when
  // the time limit ends the wait do not lose them.
  auto fixture = std::make_shared<CompoundFixture>();
  auto source = fixture->Create();
  auto consumer = std::make_shared<RecordingConsumer>();
  // Taken before a playback group is open. The consumer stays connected to this stream while the
  // groups behind it come and go.
  auto stream = source->GetBlockInputStreamWithIdentifier({0, 0});
  stream->AddConsumer(*consumer, BlockInputStream::Direct);
  source->Start();

  const bool finished = ZqFinishesWithin([fixture, source] {
    std::thread archive([source] {
      for (int i = 0; i < 200; ++i) {
        // Five paths take turns, and each round removes what it added, so the list must end as it
        // began, with /r/a and /r/b.
        const std::string path = "/r/x" + std::to_string(i % 5);
        source->AddSourceFile(Recorded(path, 12, 13));
        source->UpdateSourceFile(Recorded(path, 11, 13));
        source->RemoveSourceFile(Recorded(path, 0, 0));
      }
    });
    std::thread selections([source] {
      for (int i = 0; i < 100; ++i) {
        // The selection lives until the end of this statement. During that time it can keep the
        // group although the trigger thread has moved outside the window.
        source->NewSelection({{0, 0}}, AtSeconds(12), AtSeconds(12.2))->ProcessBlocks([](StreamDataBlockPtr) {});
        source->GetBufferFillLevels();
      }
    });
    // Every i with remainder 2 gives 40 s to 40.1 s and asks for the group to be dropped. The
    // others start between 12 s and 16.9 s and need it back.
    for (int i = 0; i < 300; ++i) {
      // Inside, then outside the window every third frame.
      const double start = (i % 3 == 2) ? 40.0 : 12.0 + (i % 50) * 0.1;
      source->TriggerNextAudioFrame(Range(start, start + 0.1));
    }
    // Joined inside the timed body, so a thread that never ends is reported as a deadlock instead
    // of hanging the test run.
    archive.join();
    selections.join();
  });
  ASSERT_TRUE(finished) << "deadlock";
  EXPECT_EQ(Paths(source->GetSourceFiles()), (std::vector<std::string>{"/r/a", "/r/b"}));
  EXPECT_FALSE(consumer->Timestamps().empty());
  // The stream keeps calling the consumer by reference, so it is disconnected before the last
  // pointer to it goes.
  stream->RemoveConsumer(*consumer);
}

}  // namespace compound_stream_group_source_test
