// The file resource follows the signal path's selection in the demo session: selecting another
// source (the live array, no source) closes the playing recording, selecting the recording's own
// source keeps it playing, and a played time range stays open.
#include "HeadlessDemoSession.h"

#include <core/source/query/SourceQueryResult.h>
#include <core/storage/playback/PlaybackStreamGroup.h>

#include <modules/audio/LinuxAudioEngine.h>

#include <zqf/value/ZqValue.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace file_session_source_choice_test {

namespace {

// The archive's answer for a time range: the recordings it was given.
class FixedRange : public SourceQueryResult {
 public:
  // Keeps the range it was asked for and returns it unchanged; it does not narrow it to what the
  // sources cover.
  FixedRange(std::vector<std::shared_ptr<StreamGroupSource>> sources, ZqTimeRange range)
      : mSources(std::move(sources)), mRange(range) {}
  std::vector<std::shared_ptr<StreamGroupSource>> GetStreamGroupSources() const override { return mSources; }
  std::shared_ptr<StreamGroupSource> GetStreamGroupSourceWithId(const StreamGroupSourceIdentifier& id) const override {
    return FindSourceWithId(mSources, id);
  }
  std::set<StreamGroupSourceIdentifier> GetSourceKeys() const override { return SourceKeysOf(mSources); }
  ZqConnection ConnectToListUpdated(const ZqSlot<void()>& slot) override { return mUpdated.connect(slot); }
  ZqTimeRange GetTimeRange() const override { return mRange; }

 private:
  std::vector<std::shared_ptr<StreamGroupSource>> mSources;
  ZqTimeRange mRange;
  // Lets callers connect, but nothing in this class fires it, as the list stays as it was
  // constructed.
  ZqSignal<void()> mUpdated;
};

// Opens a fresh demo session for each test and counts two things from it: the blocks the file
// resource plays and the triggers of the audio clock. Comparing the two tells a recording that has
// stopped from a clock that stands still.
class FileSessionSourceChoiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must succeed first, since both connections below reach into the opened session.
    ZQ_REQUIRE_SET_UP(demo.Open());
    played = ZqScopedConnection::Create(
        demo.file->GetAudioBlockTimeChangedSignal().connect([this](ZqTimestamp) { ++blocks; }));
    triggered = ZqScopedConnection(
        demo.audioEngine->ConnectToTrigger([this](ZqTimeRange) { ++triggers; }, StreamGroupSource::ArrayRate));
  }
  void TearDown() override {
    // The slots capture this, so they are dropped before the fixture and its counters are
    // destroyed.
    played = ZqScopedConnection();
    triggered = ZqScopedConnection();
  }

  // Selects by the same command a client would send and returns the reply, whose "selectedsource"
  // names what was chosen.
  ZqKeyValueList Select(const std::string& resource, const std::string& identifier) {
    return demo.signalPath->HandleCommand(
        "SetResource", ZqKeyValueList{{"resource", resource}, {"streamGroupSourceIdentifier", identifier}});
  }
  // Opens the demo recording, selects it and plays it for a few blocks; its source identifier.
  std::string OpenAndPlay() {
    // Uses EXPECT, because a fatal ASSERT cannot be used in a function that returns a value. When
    // no source is open the result is an empty string, which the callers check for.
    EXPECT_EQ(demo.file->OpenFile(demo.demo.string()), FileSessionResource::kOpened);
    const auto synchronizer = demo.file->GetStreamDataSynchronizer();
    EXPECT_TRUE(synchronizer && !synchronizer->GetSyncedSources().empty());
    if (!synchronizer || synchronizer->GetSyncedSources().empty()) {
      return {};
    }
    const std::string identifier = synchronizer->GetSyncedSources().front().source->GetUniqueIdentifier();
    Select(FileSessionResource::kResourceKey, identifier);
    demo.file->StartReading();
    // Taken after the start, so three blocks have to be played from here on, whatever was counted
    // in an earlier round.
    const int before = blocks.load();
    EXPECT_TRUE(ZqWaitUntil([&] { return blocks.load() >= before + 3; })) << "the recording plays";
    return identifier;
  }
  // Whether the audio clock runs three more blocks without the recording playing one; the
  // engine stops with the last beam, so its clock is run on here.
  bool PlaysNoMore() {
    // Null if the engine is of another type; then its clock is neither started nor stopped here.
    auto* const output = dynamic_cast<LinuxAudioEngine*>(demo.audioEngine);
    const bool stopped = output != nullptr && !output->IsRunning();
    if (stopped) output->Start();
    // A block that was under way when the recording closed may still be reported.
    const int first = triggers.load();
    // Waits for one trigger before the block count is taken, so that a late block falls into the
    // count and not after it.
    const bool waited = ZqWaitUntil([&] { return triggers.load() > first; });
    const int after = blocks.load();
    const int now = triggers.load();
    // Example: with 41 triggers and 7 blocks counted, it waits for trigger 44 and then wants the
    // blocks still at 7. If the first wait failed, this one is skipped.
    const bool ran = waited && ZqWaitUntil([&] { return triggers.load() >= now + 3; });
    // Stops the engine only if it was started here, so the session is left as it was found.
    if (stopped) output->Stop();
    // A clock that did not run gives false, so silence caused by a standing clock is not taken for
    // a closed recording.
    return ran && blocks.load() == after;
  }

  std::atomic<int> blocks{0};
  std::atomic<int> triggers{0};
  session_test::HeadlessDemoSession demo;
  ZqScopedConnection played;
  ZqScopedConnection triggered;
};

TEST_F(FileSessionSourceChoiceTest, SelectingAnotherSourceClosesThePlayingRecording) {
  // Resource and identifier are functions, so they are asked for inside the loop, when the
  // recording is already playing.
  struct Case {
    const char* name;
    std::function<std::string()> resource;
    std::function<std::string()> identifier;
  };
  const std::vector<Case> cases = {
      {"the live array", [] { return std::string(LiveSessionResource::kResourceKey); },
       [&] { return demo.ArraySourceIdentifier(); }},
      {"no source", [] { return std::string(SignalPathSessionResource::kSourceNone); }, [] { return std::string(); }},
  };
  for (const Case& c : cases) {
    // Each round opens and plays the recording anew, because the round before has closed it.
    ASSERT_FALSE(OpenAndPlay().empty()) << c.name;
    const ZqKeyValueList reply = Select(c.resource(), c.identifier());
    EXPECT_EQ(reply.Get("selectedsource").GetString(), c.resource()) << c.name;
    EXPECT_EQ(demo.file->GetStreamDataSynchronizer(), nullptr) << c.name;
    EXPECT_EQ(demo.file->GetFilePath(), "") << c.name;
    EXPECT_EQ(demo.file->GetReadPosition(), ZqTimestamp()) << c.name;
    EXPECT_TRUE(PlaysNoMore()) << c.name;
    // Nothing is left to start.
    demo.file->StartReading();
    EXPECT_TRUE(PlaysNoMore()) << c.name;
    // Leaves no source selected, so the next round does not begin with the live array still
    // chosen.
    Select(SignalPathSessionResource::kSourceNone, "");
  }
}

TEST_F(FileSessionSourceChoiceTest, SelectingTheRecordingsOwnSourceAgainKeepsItPlaying) {
  const std::string identifier = OpenAndPlay();
  ASSERT_FALSE(identifier.empty());
  // Repeats the selection OpenAndPlay has already made, with the same identifier.
  const ZqKeyValueList reply = Select(FileSessionResource::kResourceKey, identifier);
  EXPECT_EQ(reply.Get("selectedsource").GetString(), FileSessionResource::kResourceKey);
  EXPECT_EQ(demo.file->GetFilePath(), demo.demo.string());
  ASSERT_NE(demo.file->GetStreamDataSynchronizer(), nullptr);
  EXPECT_EQ(demo.file->GetPlaybackState(), FileSessionResource::kPlaying);
  // Counted from after the second selection, so blocks played before it cannot make the check
  // pass.
  const int before = blocks.load();
  EXPECT_TRUE(ZqWaitUntil([&] { return blocks.load() >= before + 3; })) << "it plays on";
}

TEST_F(FileSessionSourceChoiceTest, APlayedTimeRangeStaysOpenWhenAnotherSourceIsSelected) {
  // Opened by the test itself, as the query below has to hand out a ready source rather than a
  // path.
  const auto recording = PlaybackStreamGroup::Open(demo.demo.string(), ZqPasswordOrDecryptionKey(ZqPasswordCallback()),
                                                   nullptr, nullptr, std::nullopt);
  ASSERT_TRUE(recording);
  const ZqTimestamp start = recording->GetStartPosition();
  // Answers whatever range is asked for with this one recording.
  demo.file->SetFileSourcesQuery([&](ZqTimeRange range) {
    return std::make_shared<FixedRange>(std::vector<std::shared_ptr<StreamGroupSource>>{recording}, range);
  });
  // Asks for the first 5 s from the recording's own start, which is also the start expected after
  // each selection below.
  ASSERT_TRUE(demo.file->PlayTimeRange(start, start + 5.0));
  demo.signalPath->HandleCommand("SetResource",
                                 ZqKeyValueList{{"resource", FileSessionResource::kResourceKey},
                                                {"streamGroupSourceIdentifier", recording->GetUniqueIdentifier()}});
  demo.file->StartReading();
  for (const std::string& resource :
       {std::string(LiveSessionResource::kResourceKey), std::string(SignalPathSessionResource::kSourceNone)}) {
    // The live array is selected with its identifier, and no source with an empty one.
    Select(resource, resource == LiveSessionResource::kResourceKey ? demo.ArraySourceIdentifier() : "");
    ASSERT_NE(demo.file->GetStreamDataSynchronizer(), nullptr) << resource;
    // The range is still open if its start is reported unchanged; a closed resource would have no
    // synchronizer, as asserted just before.
    EXPECT_EQ(std::get<0>(demo.file->GetStartStopCurrentTimestamp()), start) << resource;
  }
  // Checked after both selections: neither of them may have stopped the playback.
  EXPECT_EQ(demo.file->GetPlaybackState(), FileSessionResource::kPlaying);
}

}  // namespace

}  // namespace file_session_source_choice_test
