/*
 * Plays recordings from start to end, mostly int16 files written to a temporary folder, and checks
 * what the group publishes and reports. A helper writes a file with evenly spaced blocks, Open or
 * Create turns it or a fake reader into a playback group, and a direct subscriber collects times
 * and event codes. Start, stop and jump change the playback state, and the next trigger carries
 * that change to the streams as an event code. Progress reports, refused content, selection limits
 * and the closing of the reader are checked too.
 */
#include "recording/format/FakeRecordingReader.h"

#include <core/recording/format/StreamsStorageWriterInt16.h>
#include <core/storage/playback/PlaybackStreamGroup.h>
#include <core/storage/sync/FileStreamConnection.h>
#include <core/stream/block/BlockInputStream.h>
#include <core/stream/block/InputStreamGroup.h>
#include <core/stream/block/StreamDataBlock.h>

#include <zqf/memory/ZqHeapDataBlock.h>

#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"
#include "support/ZqTestTempFolder.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace recording_playback_test {

namespace {

// Nanoseconds in a millisecond.
constexpr long long kMs = 1'000'000;

ZqTimestamp Ms(long long ms) { return ZqTimestamp(ms * kMs); }
ZqTimeRange Range(long long fromMs, long long toMs) { return ZqTimeRange(Ms(fromMs), Ms(toMs)); }

// One block of 480 samples at 48 kHz lasts exactly the 10 ms between the blocks that
// WriteRecording appends.
ZqKeyValueList AudioStream() {
  return ZqKeyValueList{{"Type", ZqValue("Audio")},
                        {"AudioFormat", ZqValue("InterleavedPcm16LE")},
                        {"SampleRate", ZqValue(48000.0)},
                        {"SamplesInBlock", ZqValue(480.0)},
                        {"ChannelCount", ZqValue(1.0)}};
}

// An int16 recording of one group of the given type with the given streams, each with a block
// every 10 ms from 0 to 100 ms.
std::string WriteRecording(const ZqTestTempFolder& folder, const std::string& groupType,
                           const std::vector<ZqKeyValueList>& streams) {
  // The file name is fixed, so a second recording in the same folder would take the same path;
  // tests that need several use a folder for each.
  const std::string path = (folder / "recording.zqlint16").string();
  StreamsStorageWriterInt16 writer;
  writer.Open(path);
  // The group count comes first, then the stream count, then the attributes of each, since each
  // step refers to entries the previous one declared. Blocks follow once the layout is complete.
  writer.SetStreamGroupCount(1);
  writer.SetStreamCount(0, streams.size());
  writer.SetSourceAttributes(ZqKeyValueList{{"Type", ZqValue("File")}});
  writer.SetGroupAttributes(0, ZqKeyValueList{{"Type", ZqValue(groupType)}});
  for (uint64_t s = 0; s < streams.size(); ++s) {
    writer.SetStreamAttributes(StreamIdentifier{0, s}, streams[s]);
  }
  // The end is included, which gives 11 blocks per stream. Time is the outer loop, so blocks of
  // all streams at one time are written before any later one.
  for (long long t = 0; t <= 100; t += 10) {
    for (uint64_t s = 0; s < streams.size(); ++s) {
      // 480 samples of 1 channel at 2 bytes each are 960 bytes.
      writer.AppendBlock(std::make_shared<const MultiplexedStreamBlock>(MultiplexedStreamBlock{
          BlockIdentifier{StreamIdentifier{0, s}, Ms(t)}, ZqHeapDataBlock::Create(960, std::nullopt)}));
    }
  }
  // The file is closed before its path is returned, because the callers open it for reading
  // straight away.
  writer.Close();
  return path;
}

// Stands in where a password could be asked for. The recordings are written without one, so a
// request would throw and fail every test that expects the opening to succeed.
MultiplexedInputStreams::PasswordOrDecryptionKey RefusedPassword() {
  return MultiplexedInputStreams::PasswordCallback(
      [](std::string) -> std::variant<std::string, MultiplexedInputStreams::PasswordCallbackCancellation> {
        throw std::runtime_error("no password here");
      });
}

// The sample times (ms) and events a stream published.
struct Published {
  // The stream is held by reference and has to outlive this object. Delivery is direct, and the
  // mutex guards the list between the callback and Take.
  explicit Published(BlockInputStream& stream) : stream(stream) {
    stream.Subscribe(
        "test",
        [this](std::shared_ptr<StreamDataBlock> block) {
          std::lock_guard<std::mutex> lock(mutex);
          blocks.emplace_back(block->GetSampleTimestamp().GetNanoSeconds() / kMs, block->GetStreamEvent().code);
        },
        BlockInputStream::Direct);
  }
  // Ends the subscription before the list and the mutex it writes to are destroyed.
  ~Published() { stream.UnSubscribe("test"); }
  std::vector<std::pair<long long, int32_t>> Take() {
    std::lock_guard<std::mutex> lock(mutex);
    // Empties the list, so that each step is compared with its own blocks alone.
    return std::exchange(blocks, {});
  }
  BlockInputStream& stream;
  std::mutex mutex;
  std::vector<std::pair<long long, int32_t>> blocks;
};

TEST(RecordingPlaybackTest, OpensARecordingAsGroupsOfItsStreams) {
  ZqTestTempFolder folder;
  const std::string path = WriteRecording(folder, "OmniAudio", {AudioStream(), AudioStream()});
  std::vector<double> progress;
  const auto group = PlaybackStreamGroup::Open(
      path, RefusedPassword(), {},
      [&](double p) {
        progress.push_back(p);
        // False lets the opening go on; a true answer would stop it.
        return false;
      },
      std::nullopt);
  EXPECT_EQ(group->GetStartPosition(), Ms(0));
  // The end position is the time of the last block, 100 ms, not the end of that block's 10 ms of
  // audio.
  EXPECT_EQ(group->GetEndPosition(), Ms(100));
  EXPECT_TRUE(group->IsSeekable());
  const auto groups = group->GetInputStreamGroups();
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0]->GetType(), "OmniAudio");
  const auto streams = groups[0]->GetBlockInputStreams();
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_EQ(streams[1]->GetStreamIdentifier(), (StreamIdentifier{0, 1}));
  EXPECT_EQ(streams[1]->GetType(), "Audio");
  // The recording holds no microphone array, so there is no array group to hand out.
  EXPECT_EQ(group->GetArrayGroup(), nullptr);
  EXPECT_EQ(group->GetUniqueIdentifier().size(), 8u);
  const ZqKeyValueList attributes = group->GetStreamGroupSourceAttributes();
  EXPECT_EQ(attributes.Get("SourceIdentifier").GetString(), group->GetUniqueIdentifier());
  EXPECT_TRUE(attributes.HasKey("LimitationPolygon"));
  // The opening's own reports come first, scaled into [0, 0.75].
  ASSERT_GE(progress.size(), 3u);
  // The middle figure is the float 0.8 widened to double, so it has to be written with its
  // rounding error for the exact comparison to hold.
  EXPECT_EQ(std::vector<double>(progress.end() - 3, progress.end()),
            (std::vector<double>{0.75, 0.800000011920929, 1.0}));
  for (auto p = progress.begin(); p != progress.end() - 3; ++p) {
    EXPECT_LE(*p, 0.75);
  }
}

TEST(RecordingPlaybackTest, AProgressFunctionMayStopBuildingTheGroup) {
  ZqTestTempFolder folder;
  const std::string path = WriteRecording(folder, "OmniAudio", {AudioStream()});
  // Stopping is not an error: Open still returns a group. It has its stream group by the time 0.8
  // is reported, but receives its identifier only after 1.0 has been answered with false. The
  // value 2.0 is above the last report, so that case runs to completion.
  struct Case {
    double stopAt;
    size_t groups;
    bool identifier;
  };
  // (The opening itself may report 0.75, where a true answer aborts the opening.)
  const Case cases[] = {{static_cast<double>(0.8f), 1, false}, {1.0, 1, false}, {2.0, 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stopAt);
    // The comparison is exact, which is why 0.8 is given in the table as a widened float; a plain
    // double 0.8 would never match.
    const auto group = PlaybackStreamGroup::Open(
        path, RefusedPassword(), {}, [&](double p) { return p == c.stopAt; }, std::nullopt);
    EXPECT_EQ(group->GetInputStreamGroups().size(), c.groups);
    EXPECT_EQ(group->GetUniqueIdentifier().empty(), !c.identifier);
  }
}

TEST(RecordingPlaybackTest, TriggersCarryTheEventOfThePlaybackState) {
  ZqTestTempFolder folder;
  const auto group = PlaybackStreamGroup::Open(WriteRecording(folder, "OmniAudio", {AudioStream()}), RefusedPassword(),
                                               {}, {}, std::nullopt);
  Published published(*group->GetInputStreamGroups()[0]->GetBlockInputStreams()[0]);
  // Completion of the jump is waited for, so the callback may come from another thread. A promise
  // can be fulfilled once, so the jump step can run only once.
  std::promise<void> jumped;
  struct Step {
    const char* name;
    std::function<bool()> action;
    std::vector<std::pair<long long, int32_t>> blocks;
    bool result;
  };
  const auto trigger = [&](long long fromMs, long long toMs) {
    // The bounds are copied because they end with the outer call; the group is taken by reference
    // and outlives the steps.
    return [&, fromMs, toMs] { return group->TriggerNextAudioFrame(Range(fromMs, toMs)); };
  };
  // The steps run in order on one group. Here both ends of a range count: 10 to 20 plays blocks 10
  // and 20. The codes seen are 0 after a start, 1 while running, 2 for a stop or the end of the
  // recording and 3 after a jump. Stop publishes nothing itself; the next trigger delivers block
  // 30 with code 2. The trigger after that reads nothing, so block 40 is still there to be played
  // with code 0 after the restart.
  const std::vector<Step> steps = {
      {"start",
       [&] {
         group->Start();
         // Waiting for the first 50 ms keeps the following triggers from running ahead of the
         // reading.
         return group->AwaitData(Range(0, 50), false);
       },
       {},
       true},
      {"first trigger after the start", trigger(0, 0), {{0, 0}}, true},
      {"running", trigger(10, 20), {{10, 1}, {20, 1}}, true},
      {"stop",
       [&] {
         group->Stop();
         return true;
       },
       {},
       true},
      {"the stop is delivered", trigger(30, 30), {{30, 2}}, true},
      {"stopped: nothing read", trigger(40, 50), {}, true},
      {"start again",
       [&] {
         group->Start();
         return true;
       },
       {},
       true},
      {"first trigger after the restart", trigger(40, 40), {{40, 0}}, true},
      {"jump",
       [&] {
         // Skips blocks 50 and 60. The wait makes sure that the next trigger is not issued before
         // the jump is complete.
         group->JumpToPosition(Ms(70), [&] { jumped.set_value(); });
         jumped.get_future().wait();
         return true;
       },
       {},
       true},
      {"first trigger after the jump", trigger(70, 70), {{70, 3}}, true},
      {"the last block marks the end", trigger(80, 100), {{80, 1}, {90, 1}, {100, 2}}, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    // The final trigger answers false although it publishes three blocks, because nothing is left
    // to play after 100 ms.
    EXPECT_EQ(step.action(), step.result);
    EXPECT_EQ(published.Take(), step.blocks);
  }
}

TEST(RecordingPlaybackTest, PlaysAnOpenReader) {
  auto reader = std::make_shared<FakeRecordingReader>(
      std::vector<FakeRecordingReader::Group>{{ZqKeyValueList{{"Type", ZqValue("OmniAudio")}}, {AudioStream()}}},
      std::vector<BlockIdentifier>{{StreamIdentifier{0, 0}, Ms(0)}, {StreamIdentifier{0, 0}, Ms(10)}}, Ms(0), Ms(500));
  {
    // The inner scope ends the listener, the connection and the group, in that order, before the
    // reader is checked.
    const auto group = PlaybackStreamGroup::Create(reader, {}, MicrophoneMonitorComplexity::Simple);
    const auto connection = std::dynamic_pointer_cast<FileStreamConnection>(group->GetInputStreamGroups().at(0));
    ASSERT_TRUE(connection);
    // An open reader's groups deliver to their monitors on the publishing thread.
    EXPECT_EQ(connection->GetMicrophoneMonitorOptions().bufferReadyContext, 1);
    EXPECT_EQ(connection->GetMicrophoneMonitorOptions().complexity, MicrophoneMonitorComplexity::Simple);
    Published published(*connection->GetBlockInputStreams().at(0));
    group->Start();
    // Both blocks have to be read before the trigger, or the comparison below could miss one of
    // them.
    EXPECT_TRUE(group->AwaitData(Range(0, 10), false));
    EXPECT_FALSE(group->TriggerNextAudioFrame(Range(0, 10)));  // runs the FIFO empty
    // Both blocks carry code 0, so the event of a start applies to the whole first trigger, not to
    // its first block alone.
    EXPECT_EQ(published.Take(), (std::vector<std::pair<long long, int32_t>>{{0, 0}, {10, 0}}));
  }
  // The group and its connections gone, the reader is closed.
  EXPECT_EQ(reader->closed.load(), 1);
}

TEST(RecordingPlaybackTest, RefusesGroupsOfUnknownTypesAndSkipsStreamsItCannotPlay) {
  // An unknown type is treated differently by level: as a stream it is skipped with a log entry
  // and the others still play, as a group it makes the opening throw.
  const ZqKeyValueList thermometer{{"Type", ZqValue("Thermometer")}};
  struct Case {
    const char* name;
    std::string groupType;
    std::vector<ZqKeyValueList> streams;
    std::string error;
    size_t playedStreams;
  };
  const Case cases[] = {
      {"a stream of an unknown type", "OmniAudio", {thermometer, AudioStream()}, "(nothing thrown)", 1},
      {"unknown group",
       "Thermostat",
       {AudioStream()},
       "runtime_error: void PlaybackStreamGroup::Initiate(MicrophoneMonitorOptions, ProgressFn): Initiate No support "
       "for streams of type: Thermostat",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder per case keeps the equally named files apart. It is declared before the group
    // and so outlives it.
    ZqTestTempFolder folder;
    const std::string path = WriteRecording(folder, c.groupType, c.streams);
    // Capturing starts before the opening, during which the skipped stream is logged.
    ZqLogCapture log;
    std::shared_ptr<PlaybackStreamGroup> group;
    EXPECT_EQ(ZqThrownText([&] { group = PlaybackStreamGroup::Open(path, RefusedPassword(), {}, {}, std::nullopt); }),
              c.error);
    // When Open throws, the assignment does not take place and the pointer stays null, so these
    // checks apply to an accepted recording only.
    if (group) {
      EXPECT_EQ(group->GetInputStreamGroups()[0]->GetBlockInputStreams().size(), c.playedStreams);
      EXPECT_EQ(log.Count("Ignoring stream of unknown type 'Thermometer'"), 1u);
    }
  }
}

TEST(RecordingPlaybackTest, OpensAListOfOneRecordingAndChecksSelectionRanges) {
  ZqTestTempFolder folder;
  ZqSourceFile file;
  file.filePath = WriteRecording(folder, "OmniAudio", {AudioStream()});
  // Uses the form of Open that takes a list of source files, here with a single entry.
  const auto group = PlaybackStreamGroup::Open({file}, RefusedPassword(), nullptr, {}, std::nullopt);
  struct Case {
    long long fromMs;
    long long toMs;
    const char* error;
  };
  // The recording spans 0 to 100 ms and each case breaks one rule: 50 to 40 lies inside but runs
  // backwards, -1 is just before the start and 101 just after the end.
  const Case cases[] = {
      {50, 40, "runtime_error: Cannot start a selection after end"},
      {-1, 40, "runtime_error: Cannot start a selection before start"},
      {0, 101, "runtime_error: Cannot end a selection after end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(ZqThrownText([&] { group->NewSelection({StreamIdentifier{0, 0}}, Ms(c.fromMs), Ms(c.toMs)); }), c.error);
  }
  // The opening's errors pass out.
  EXPECT_NE(ZqThrownText([&] {
              // The exact message is left open here; what counts is that the exception reaches the
              // caller.
              PlaybackStreamGroup::Open((folder / "missing.zqlint16").string(), RefusedPassword(), {}, {},
                                        std::nullopt);
            }),
            "(nothing thrown)");
}

}  // namespace

}  // namespace recording_playback_test
