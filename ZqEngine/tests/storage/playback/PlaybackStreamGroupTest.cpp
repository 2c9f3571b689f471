/*
 * Checks how a playback group behaves when it copies another seekable source instead of reading a
 * file. A fake source is opened in an adapter, the group is created on that adapter, and listeners
 * on the streams record what each trigger publishes. The copy has to mirror the source's
 * description while keeping its own streams, running state and read position, so the source is
 * checked for staying untouched. Relayed sources and readers that cannot be played are covered as
 * well.
 */
#include "stream/block/SeekableTestFakes.h"

#include <core/recording/format/MetaDataSection_4_X.h>
#include <core/recording/format/MultiplexedInputStreams.h>
#include <core/storage/playback/PlaybackStreamGroup.h>
#include <core/storage/remote/RelayedBlockInputStream.h>
#include <core/storage/remote/RelayedInputStreamGroup.h>
#include <core/storage/remote/RemoteInputStreamsAdapter.h>
#include <core/stream/block/MultiplexedStreamBlock.h>
#include <core/stream/block/StreamDataBlock.h>

#include <zqf/memory/ZqHeapDataBlock.h>

#include "support/ZqErrorText.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace playback_stream_group_test {

namespace {

// Nanoseconds in a millisecond, the factor between the tests' figures and the time stamps.
constexpr long long kMs = 1'000'000;

// A recording of one array group of one element.
class ArrayRecording : public FakeSeekableSource {
 public:
  // The end at 40 ms lies one 10 ms period after the last block that MakeRecording adds, so that
  // block's whole period is inside the recording.
  ArrayRecording() : FakeSeekableSource(ZqTimestamp(0LL), ZqTimestamp(40 * kMs)) {
    mArrayGroup = MakeArrayGroup({FakeElement{"array"}});
  }
};

// A recording of one array stream with blocks every 10 ms from 0 to 30 ms.
std::shared_ptr<FakeSeekableSource> MakeRecording() {
  auto recording = std::make_shared<ArrayRecording>();
  auto group = recording->AddGroup(std::make_shared<FakeArrayStreamGroup>(
      "array", MakeConfigurationWithMicrophones({{0.0f, 0.0f, 0.0f}, {0.1f, 0.0f, 0.0f}})));
  auto stream = group->AddStream("ArrayAudio");
  for (long long t : {0LL, 10 * kMs, 20 * kMs, 30 * kMs}) {
    recording->store.Add(*stream, t);
  }
  return recording;
}

std::shared_ptr<PlaybackStreamGroup> CopyOf(std::shared_ptr<SeekableStreamGroupSource> source) {
  // The adapter has to be opened before Create sees it, because Create throws for an adapter
  // without a source. No monitor complexity is passed on.
  auto adapter = std::make_shared<RemoteInputStreamsAdapter>();
  adapter->Open(std::move(source));
  return PlaybackStreamGroup::Create(adapter, {}, std::nullopt);
}

// The sample times a stream published, in milliseconds.
struct Published {
  // Subscribes directly and keeps a reference to the stream, so the stream has to outlive this
  // object. The mutex and the list already exist when the constructor body runs, so a block may
  // arrive at once.
  explicit Published(BlockInputStream& stream) : stream(stream) {
    stream.Subscribe(
        "test",
        [this](std::shared_ptr<StreamDataBlock> block) {
          std::lock_guard<std::mutex> lock(mutex);
          times.push_back(block->GetSampleTimestamp().GetNanoSeconds() / kMs);
        },
        BlockInputStream::Direct);
  }
  // Unsubscribing happens before the members are destroyed, so the callback's captured pointer is
  // not used after the list is gone.
  ~Published() { stream.UnSubscribe("test"); }
  std::vector<long long> Take() {
    std::lock_guard<std::mutex> lock(mutex);
    // Leaves an empty list behind, so each call returns just the blocks published since the
    // previous one.
    return std::exchange(times, {});
  }
  BlockInputStream& stream;
  std::mutex mutex;
  std::vector<long long> times;
};

TEST(PlaybackStreamGroupTest, CopyOfARemoteReaderMirrorsTheSourceWithStreamsOfItsOwn) {
  const auto recording = MakeRecording();
  const auto copy = CopyOf(recording);
  EXPECT_EQ(copy->GetUniqueIdentifier(), recording->GetUniqueIdentifier());
  EXPECT_EQ(copy->GetStartPosition(), recording->GetStartPosition());
  EXPECT_EQ(copy->GetEndPosition(), recording->GetEndPosition());
  // Group and configuration are compared as the source hands them out: the copy passes on the same
  // ones rather than building its own.
  EXPECT_EQ(copy->GetArrayGroup(), recording->GetArrayGroup());
  ASSERT_EQ(copy->GetArrayConfigurations().size(), 1u);
  EXPECT_EQ(copy->GetArrayConfigurations().front(), recording->GetArrayConfigurations().front());
  ASSERT_EQ(copy->GetInputStreamGroups().size(), 1u);
  const auto ours = copy->GetInputStreamGroups().front()->GetBlockInputStreams();
  const auto theirs = recording->GetInputStreamGroups().front()->GetBlockInputStreams();
  ASSERT_EQ(ours.size(), 1u);
  EXPECT_EQ(ours.front()->GetStreamIdentifier(), theirs.front()->GetStreamIdentifier());
  EXPECT_EQ(ours.front()->GetType(), "ArrayAudio");
  // Equal identifiers but different stream objects: a subscriber to the copy's stream is not a
  // subscriber to the source's.
  EXPECT_NE(ours.front(), theirs.front());
}

TEST(PlaybackStreamGroupTest, CopyPlaysFromAReadPositionOfItsOwn) {
  const auto recording = MakeRecording();
  const auto copy = CopyOf(recording);
  Published ours(*copy->GetInputStreamGroups().front()->GetBlockInputStreams().front());
  // Listens to the source during the whole run, to show at the end that playing the copy published
  // nothing there.
  Published theirs(*recording->GetInputStreamGroups().front()->GetBlockInputStreams().front());
  struct Step {
    std::string name;
    std::function<bool()> action;  // the trigger's answer, or true
    std::vector<long long> published;
    long long positionMs;
    bool answer;
  };
  const auto trigger = [&](long long fromMs, long long toMs) {
    // The bounds are captured by value because they are parameters of the outer lambda and end
    // with its call, whereas the copy lives as long as the test.
    return [&copy, fromMs, toMs] {
      return copy->TriggerNextAudioFrame(ZqTimeRange(ZqTimestamp(fromMs * kMs), ZqTimestamp(toMs * kMs)));
    };
  };
  // The jump step returns this flag straight after the call, so the step passes only if the
  // completion callback has run before JumpToPosition returns.
  bool completed = false;
  // The steps share one copy and depend on their order. A range includes its start but not its
  // end: 0 to 20 plays blocks 0 and 10 and leaves the position at 20, and 20 to 30 then plays
  // block 20 alone. After the jump to 5, the range 5 to 15 plays only block 10, as block 0 starts
  // before it. While stopped, a trigger answers false, publishes nothing and leaves the position
  // where it was.
  const Step steps[] = {
      {"stopped: nothing", trigger(0, 20), {}, 0, false},
      {"start",
       [&] {
         copy->Start();
         return true;
       },
       {},
       0,
       true},
      {"first two periods", trigger(0, 20), {0, 10}, 20, true},
      {"end is outside", trigger(20, 30), {20}, 30, true},
      {"jump back",
       [&] {
         copy->JumpToPosition(ZqTimestamp(5 * kMs), [&] { completed = true; });
         return completed;
       },
       {},
       5,
       true},
      {"again from the jump", trigger(5, 15), {10}, 15, true},
      {"stop",
       [&] {
         copy->Stop();
         return true;
       },
       {},
       15,
       true},
      {"stopped again", trigger(15, 40), {}, 15, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    EXPECT_EQ(step.action(), step.answer);
    EXPECT_EQ(ours.Take(), step.published);
    EXPECT_EQ(copy->GetCurrentPosition(), ZqTimestamp(step.positionMs * kMs));
  }
  EXPECT_TRUE(theirs.Take().empty());
  EXPECT_EQ(recording->GetCurrentPosition(), ZqTimestamp(0LL));
  // Data can still be awaited for the whole recording although the copy is stopped at 15 ms.
  EXPECT_TRUE(copy->AwaitData(ZqTimeRange(ZqTimestamp(0LL), ZqTimestamp(40 * kMs)), true));
}

// A relayed source is read as a recording is: the adapter asks it for the blocks from the read
// position to its end and the copy plays them from its own storage synchroniser, whatever range
// a trigger asks for.
TEST(PlaybackStreamGroupTest, ACopyOfARelayedSourceReadsItBlockByBlockThroughTheAdapter) {
  auto relayed = std::make_shared<FakeSeekableSource>(ZqTimestamp(0LL), ZqTimestamp(40 * kMs));
  auto section = std::make_shared<MetaDataSection_4_X>(0);
  // The counts are set before the group and stream entries they make room for are fetched and
  // filled.
  section->SetStreamGroupCount(1);
  section->GetGroupMetaData(0)->SetAttributes({{"Type", "OmniAudio"}});
  section->SetStreamCount(0, 1);
  section->GetStreamMetaData({0, 0})->SetAttributes({{"Type", "Audio"},
                                                     {"AudioFormat", "InterleavedPcm16LE"},
                                                     {"SampleRate", 48000.0},
                                                     {"SamplesInBlock", 2.0},
                                                     {"ChannelCount", 1.0}});
  auto group =
      relayed->AddGroup(std::make_shared<RelayedInputStreamGroup>(section->GetGroupMetaData(0), 0, false, nullptr));
  // One block's payload: 2 samples of 1 channel at 2 bytes each make 4 bytes, matching the stream
  // attributes above.
  static const uint8_t bytes[4] = {1, 2, 3, 4};
  for (long long t : {0LL, 10 * kMs, 20 * kMs, 30 * kMs}) {
    // The relayed stream itself wraps the multiplexed block, so the store holds blocks that belong
    // to the source's own stream.
    relayed->store.Add(group->GetRelayedStream(0)->MakeBlock(
        std::make_shared<MultiplexedStreamBlock>(MultiplexedStreamBlock{
            {{0, 0}, ZqTimestamp(t)}, ZqHeapDataBlock::CreateByCopyingData(bytes, sizeof bytes)}),
        StreamEvent::Continuing));
  }
  auto adapter = std::make_shared<RemoteInputStreamsAdapter>();
  adapter->Open(relayed);
  EXPECT_TRUE(adapter->ReadsRelayedSource());
  const auto copy = PlaybackStreamGroup::Create(adapter, {}, std::nullopt);
  ASSERT_EQ(copy->GetInputStreamGroups().size(), 1u);
  ASSERT_EQ(copy->GetInputStreamGroups().front()->GetBlockInputStreams().size(), 1u);
  Published ours(*copy->GetInputStreamGroups().front()->GetBlockInputStreams().front());
  copy->Start();
  // Ends between two blocks, so blocks 0 and 10 are due and 20 is not, while the adapter is still
  // expected to read up to 40 ms.
  const ZqTimeRange range(ZqTimestamp(0LL), ZqTimestamp(15 * kMs));
  ASSERT_TRUE(copy->AwaitData(range, false));
  EXPECT_TRUE(copy->TriggerNextAudioFrame(range));
  EXPECT_EQ(ours.Take(), (std::vector<long long>{0, 10}));
  // Without this check the loop below would pass on an empty list and prove nothing.
  ASSERT_FALSE(relayed->windows.empty());
  for (const ZqTimeRange& window : relayed->windows) {
    EXPECT_EQ(window.GetEnd(), relayed->GetEndPosition()) << "read ahead to the end, not the trigger's range";
  }
  // Reading through the adapter must not move the source's own position.
  EXPECT_EQ(relayed->GetCurrentPosition(), ZqTimestamp(0LL));
}

TEST(PlaybackStreamGroupTest, CreateRefusesReadersItCannotPlay) {
  // Overrides nothing, so it inherits the base class's refusals. The expected text names
  // GetStartTimestamp, the unsupported call that ends Create for this reader.
  class OtherReader : public MultiplexedInputStreams {};
  struct Case {
    std::string name;
    std::shared_ptr<MultiplexedInputStreams> reader;
    std::string error;
  };
  const Case cases[] = {
      {"adapter not opened", std::make_shared<RemoteInputStreamsAdapter>(),
       "PlaybackStreamGroup::Create: the reader has no source"},
      {"no reader", nullptr, "PlaybackStreamGroup::Create: no reader"},
      {"a reader that reads nothing", std::make_shared<OtherReader>(),
       "virtual ZqTimestamp MultiplexedInputStreams::GetStartTimestamp() is not supported by this reader"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ZqErrorText<std::exception>([&] { PlaybackStreamGroup::Create(c.reader, {}, std::nullopt); }), c.error);
  }
}

}  // namespace

}  // namespace playback_stream_group_test
