// The file resource playing a recording on the audio engine's clock (null output): the trigger
// moves the read position while "Playing", a stop holds it, and the commands answer the state.
#include "stream/block/SeekableTestFakes.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqWaitUntil.h"

#include <core/audio/endpoint/AudioEndpoint.h>
#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>
#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/recording/format/StreamsStorageWriterInt16.h>
#include <core/session/FileSessionResource.h>
#include <core/storage/playback/PlaybackStreamGroup.h>
#include <core/stream/block/BlockInputStream.h>
#include <core/stream/block/MultiplexedStreamBlock.h>
#include <core/stream/block/StreamIdentifier.h>
#include <core/stream/block/StreamsSelection.h>

#include <modules/audio/AudioEngine.h>
#include <modules/audio/LinuxAudioEngine.h>

#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace file_session_resource_test {

namespace {

// 1.7 billion seconds after 1970 in nanoseconds, which leaves room in an int64_t for the offsets
// of seconds that the tests add.
constexpr int64_t kStartNs = 1'700'000'000'000'000'000;
// Tied to kBlockNs and to the attributes that WriteRecording stores: 480 samples at 48000 per
// second last 10 ms, or 10'000'000 ns. Change one and the others must follow, or the block
// timestamps no longer fit the samples.
constexpr int kSamplesInBlock = 480;
constexpr int64_t kBlockNs = 10'000'000;

// A mono int16 recording at 48 kHz of `blocks` blocks of 10 ms, starting at startNs.
std::string WriteRecording(const ZqTestTempFolder& folder, int blocks, int64_t startNs) {
  const std::string path = (folder / "take.zqlint16").string();
  std::vector<int16_t> samples(kSamplesInBlock);
  // A sawtooth of 48 samples (1 ms) from -12000 up to 47 * 500 - 12000 = 11500, inside the int16
  // range. Ten whole periods fill a block, so the same block repeated gives an even wave.
  for (int i = 0; i < kSamplesInBlock; ++i) samples[i] = static_cast<int16_t>((i % 48) * 500 - 12000);
  StreamsStorageWriterInt16 writer;
  writer.Open(path);
  writer.SetStreamGroupCount(1);
  writer.SetStreamCount(0, 1);
  writer.SetSourceAttributes(ZqKeyValueList{{"Type", ZqValue("File")}});
  writer.SetGroupAttributes(0, ZqKeyValueList{{"Type", ZqValue("OmniAudio")}});
  // The group and the stream are declared before the first block is appended. The numbers are
  // stored as doubles, and SampleRate and SamplesInBlock have to match the block constants above.
  writer.SetStreamAttributes(StreamIdentifier{0, 0}, ZqKeyValueList{{"Type", ZqValue("Audio")},
                                                                    {"AudioFormat", ZqValue("InterleavedPcm16LE")},
                                                                    {"SampleRate", ZqValue(48000.0)},
                                                                    {"SamplesInBlock", ZqValue(480.0)},
                                                                    {"ChannelCount", ZqValue(1.0)}});
  for (int b = 0; b < blocks; ++b) {
    // Block b starts at startNs + b * 10 ms, so the blocks follow each other without a gap: with
    // 300 blocks the last one starts 2.99 s after startNs and the recording covers 3 s. The
    // samples are copied into each block.
    writer.AppendBlock(std::make_shared<const MultiplexedStreamBlock>(MultiplexedStreamBlock{
        BlockIdentifier{StreamIdentifier{0, 0}, ZqTimestamp(startNs + b * kBlockNs)},
        ZqHeapDataBlock::CreateByCopyingData(samples.data(), kSamplesInBlock * sizeof(int16_t), std::nullopt)}));
  }
  // The file is closed before its path is returned, because the caller opens it for reading
  // straight away.
  writer.Close();
  return path;
}

// An engine with the audio engine, a file resource of it and a recording of `blocks` blocks
// handed to the resource as the source browser hands it. The clock runs at the rate the
// recording asks for; it counts its triggers.
class FilePlayback {
 public:
  // The order matters: the module is loaded before it is looked up, the slots are connected before
  // the recording is handed over so that no early signal is missed, and the clock is started last,
  // when everything it drives is in place.
  explicit FilePlayback(int blocks, int64_t startNs = kStartNs) {
    engine.RegisterModule(std::make_unique<LinuxAudioEngine>());
    engine.LoadModule(AudioEngine::kModuleId);
    audioEngine = FindModule<AudioEngine>(engine);
    file = std::make_shared<FileSessionResource>(&engine);
    states = ZqScopedConnection::Create(file->GetPlaybackStateChangedSignal().connect([this](const std::string& state) {
      // The state may change on another thread than the test's, so the slot appends under the same
      // lock that Seen() takes to copy.
      std::lock_guard<std::mutex> lock(mutex);
      seen.push_back(state);
    }));
    played = ZqScopedConnection::Create(
        file->GetAudioBlockTimeChangedSignal().connect([this](ZqTimestamp) { ++blocksPlayed; }));
    group = PlaybackStreamGroup::Open(WriteRecording(folder, blocks, startNs), std::shared_ptr<ZqCryptoValue>(), {}, {},
                                      std::nullopt);
    file->SetStreamDataSynchronizer(StreamDataSynchronizer::Create({group}));
    // Asked for after the recording was handed over, since the rate depends on it. The counting
    // slot below connects with the same rate, so it counts triggers at the pace of the playback.
    audioEngine->SetProcessingRate(file->GetProcessingRate());
    ticks = ZqScopedConnection(audioEngine->ConnectToTrigger(
        ZqSlot<void(ZqTimeRange)>([this](ZqTimeRange) { ++triggers; }), file->GetProcessingRate()));
    audioEngine->Start();
  }
  // Tears down against the order of construction: the clock stops first so that no new trigger
  // reaches the resource, and the resource goes before its module is unloaded. A test may have
  // reset the file already; resetting an empty shared_ptr does nothing.
  ~FilePlayback() {
    audioEngine->Stop();
    ticks = ZqScopedConnection();
    file.reset();
    engine.UnloadModule(AudioEngine::kModuleId);
  }
  // Waits for `count` more triggers of the clock.
  bool WaitTriggers(int count) {
    // Counts from the value at the call: at 7 triggers, a count of 3 waits for 10. A trigger
    // already under way can be the first one counted, so a caller that needs a complete trigger
    // asks for more than one. The result is false when the wait runs out.
    const int until = triggers.load() + count;
    return ZqWaitUntil([&] { return triggers.load() >= until; });
  }
  std::vector<std::string> Seen() {
    std::lock_guard<std::mutex> lock(mutex);
    return seen;
  }
  // Needs a live file, so it must not be called once a test has reset it.
  int64_t ReadNs() const { return file->GetReadPosition().GetNanoSeconds(); }

  // Declared first and so destroyed last, after the group that was opened on the recording inside
  // it.
  ZqTestTempFolder folder;
  ZqEngine engine{nullptr, false};
  AudioEngine* audioEngine = nullptr;
  std::shared_ptr<FileSessionResource> file;
  std::shared_ptr<PlaybackStreamGroup> group;
  std::mutex mutex;
  std::vector<std::string> seen;
  // Atomic, as the slots add to the counters while the test polls them.
  std::atomic<int> triggers{0};
  std::atomic<int> blocksPlayed{0};
  ZqScopedConnection states;
  ZqScopedConnection played;
  ZqScopedConnection ticks;
};

TEST(FileSessionResourceTest, AStoppedRecordingIsNotReadOn) {
  FilePlayback playback(300);
  ASSERT_EQ(playback.ReadNs(), kStartNs);
  // Proves that the clock runs; without this wait the position would be unchanged merely because
  // nothing had been triggered yet.
  ASSERT_TRUE(playback.WaitTriggers(10));
  EXPECT_EQ(playback.ReadNs(), kStartNs);
  EXPECT_EQ(playback.blocksPlayed.load(), 0);
}

TEST(FileSessionResourceTest, PlaysWhilePlayingAndHoldsAfterStopReading) {
  FilePlayback playback(300);
  EXPECT_EQ(playback.file->HandleCommand("StartReading", ZqKeyValueList()),
            (ZqKeyValueList{{"playbackstate", ZqValue("Playing")}}));
  // 200 ms are 20 of the 300 blocks, so the position is still far from the end and cannot have
  // gone round to the start.
  ASSERT_TRUE(ZqWaitUntil([&] { return playback.ReadNs() >= kStartNs + 200'000'000; }))
      << "the read position stays at " << playback.ReadNs() - kStartNs << " ns";
  EXPECT_GT(playback.blocksPlayed.load(), 0);

  EXPECT_EQ(playback.file->HandleCommand("StopReading", ZqKeyValueList()),
            (ZqKeyValueList{{"playbackstate", ZqValue("Not playing")}}));
  // One more trigger passes the stop on; after that the position holds.
  ASSERT_TRUE(playback.WaitTriggers(3));
  // Both values are taken after the stop has passed through, and ten further triggers must change
  // neither of them.
  const int64_t held = playback.ReadNs();
  const int playedWhenHeld = playback.blocksPlayed.load();
  ASSERT_TRUE(playback.WaitTriggers(10));
  EXPECT_EQ(playback.ReadNs(), held);
  EXPECT_EQ(playback.blocksPlayed.load(), playedWhenHeld);
  // Exactly one signal for the start and one for the stop, in this order; a repeated signal for an
  // unchanged state would fail here.
  EXPECT_EQ(playback.Seen(), (std::vector<std::string>{"Playing", "Not playing"}));
  EXPECT_EQ(playback.file->GetPlaybackState(), "Not playing");

  // Started again, it goes on from where it held.
  playback.file->HandleCommand("StartReading", ZqKeyValueList());
  ASSERT_TRUE(ZqWaitUntil([&] { return playback.ReadNs() > held + 50'000'000; }));
}

TEST(FileSessionResourceTest, AtTheEndOfTheRecordingPlaybackGoesOnFromItsStart) {
  FilePlayback playback(30);  // 300 ms
  std::atomic<bool> wrapped{false};
  std::atomic<int64_t> last{kStartNs};
  // Declared after the two atomics its slot refers to, so it disconnects before they are
  // destroyed.
  ZqScopedConnection watch =
      ZqScopedConnection::Create(playback.file->GetAudioBlockTimeChangedSignal().connect([&](ZqTimestamp) {
        const int64_t now = playback.ReadNs();
        // A position lower than the one before shows the return to the start: after 290 ms, a
        // value of 10 ms sets the flag. The comparison must come before last is overwritten.
        if (now < last.load()) wrapped = true;
        last = now;
      }));
  playback.file->StartReading();
  ASSERT_TRUE(ZqWaitUntil([&] { return wrapped.load(); }));
  // Blocks may go on being played while this is checked, so the test asks just for a position
  // inside the 300 ms and not for an exact one.
  EXPECT_GE(last.load(), kStartNs);
  EXPECT_LT(last.load(), kStartNs + 300'000'000);
  playback.file->StopReading();
}

TEST(FileSessionResourceTest, AStoppedJumpLandsOnThePullGridAndIsReadFromItsPreRoll) {
  // 9 s to 11 s after 1970.
  constexpr int64_t kNineSecondsNs = 9'000'000'000;
  FilePlayback playback(200, kNineSecondsNs);
  std::atomic<int> jumps{0};
  ZqScopedConnection jumped =
      ZqScopedConnection::Create(playback.file->GetFilePositionChangedSignal().connect([&] { ++jumps; }));
  playback.file->JumpToPosition(ZqTimestamp(10'000'000'000LL), true);
  // The jump completes asynchronously, and the signal tells that it has landed. Reading the
  // positions earlier could still give those from before the jump.
  ASSERT_TRUE(ZqWaitUntil([&] { return jumps.load() == 1; }));
  // Until the trigger has read up to the target, the target is the current position.
  const auto [start, stop, current] = playback.file->GetStartStopCurrentTimestamp();
  EXPECT_EQ(start.GetNanoSeconds(), kNineSecondsNs);
  // The landing is 1'994'324 ns after the requested 10 s. It is reported although the read
  // position may still be in the pre-roll before it.
  EXPECT_EQ(current.GetNanoSeconds(), 10'001'994'324);
  // The pre-roll is read, up to the target, then the recording holds there, not playing.
  ASSERT_TRUE(ZqWaitUntil([&] { return playback.ReadNs() >= 10'001'994'324; }));
  ASSERT_TRUE(playback.WaitTriggers(3));
  const int64_t held = playback.ReadNs();
  ASSERT_TRUE(playback.WaitTriggers(10));
  EXPECT_EQ(playback.ReadNs(), held);
  // The trigger that reaches the target may read somewhat past it, but by less than five blocks of
  // 10 ms.
  EXPECT_LT(held, 10'001'994'324 + 50'000'000);
  // With the pre-roll done, the reported position is no longer the remembered target but the
  // group's own position again.
  EXPECT_EQ(std::get<2>(playback.file->GetStartStopCurrentTimestamp()), playback.group->GetCurrentPosition());
  EXPECT_EQ(playback.file->GetPlaybackState(), "Not playing");
  // Reading the pre-roll moves the position without counting as playback, so no state signal is
  // fired for it.
  EXPECT_TRUE(playback.Seen().empty());
}

// A reader that takes turns with a slow selection buffers the pre-roll slower than the clock
// runs: the pre-roll waits for its blocks, every one of them up to the target is handed on, and
// the playback holds at the target.
TEST(FileSessionResourceTest, AStoppedJumpBesideASlowSelectionWaitsForItsWholePreRoll) {
  constexpr int64_t kNineSecondsNs = 9'000'000'000;
  // The same landing as in the test before, for the same requested time of 10 s.
  constexpr int64_t kTargetNs = 10'001'994'324;
  FilePlayback playback(200, kNineSecondsNs);
  std::mutex mutex;
  std::vector<int64_t> published;
  const std::shared_ptr<BlockInputStream> stream = playback.group->GetBlockInputStreamWithIdentifier({0, 0});
  ASSERT_TRUE(stream);
  // Records the timestamp of each block as the stream publishes it, whoever caused the reading.
  // The lock is needed because that happens on another thread than the final check.
  stream->Subscribe(
      "pre-roll",
      [&](std::shared_ptr<StreamDataBlock> block) {
        std::lock_guard<std::mutex> lock(mutex);
        published.push_back(block->GetSampleTimestamp().GetNanoSeconds());
      },
      BlockInputStream::Direct);
  std::atomic<bool> released{false};
  std::atomic<int> handed{0};
  // Covers the whole recording: 200 blocks held for 5 ms each keep the reader busy for at least a
  // second, long enough to compete with the jump.
  const std::shared_ptr<StreamsSelection> selection = playback.group->NewSelection(
      {StreamIdentifier{0, 0}}, ZqTimestamp(kNineSecondsNs), playback.group->GetEndPosition());
  // Handed on the reading thread: each block holds it 5 ms.
  selection->ProcessBlocksAsync(
      [&](StreamDataBlockPtr) {
        ++handed;
        if (!released.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      },
      [] {});
  // The jump must meet a selection that is already being read, otherwise the two would not take
  // turns at all.
  ASSERT_TRUE(ZqWaitUntil([&] { return handed.load() > 0; }));
  std::atomic<int> jumps{0};
  ZqScopedConnection jumped =
      ZqScopedConnection::Create(playback.file->GetFilePositionChangedSignal().connect([&] { ++jumps; }));
  playback.file->JumpToPosition(ZqTimestamp(10'000'000'000LL), true);
  ASSERT_TRUE(ZqWaitUntil([&] { return jumps.load() == 1; }));
  ASSERT_TRUE(ZqWaitUntil([&] { return playback.ReadNs() >= kTargetNs; }));
  ASSERT_TRUE(playback.WaitTriggers(3));
  // Ends the sleeping first, so that the blocks still to come do not delay the cancelling. The
  // subscription is dropped before the results are compared.
  released = true;
  selection->Cancel();
  stream->UnSubscribe("pre-roll");
  // The blocks of 10 ms from the first after the pre-roll's start (145 ms before the target).
  std::vector<int64_t> expected;
  // The pre-roll starts at 10'001'994'324 - 145'000'000 = 9'856'994'324, so the first block that
  // starts inside it is the one at 9.86 s. The last one not after the target is at 10.00 s, which
  // makes 15 blocks.
  for (int64_t ns = 9'860'000'000; ns <= kTargetNs; ns += kBlockNs) expected.push_back(ns);
  std::vector<int64_t> preRoll;
  {
    std::lock_guard<std::mutex> lock(mutex);
    for (const int64_t ns : published) {
      // Blocks from outside the pre-roll can be among the published ones and are left out. What
      // remains is compared as a sequence, so a missing, doubled or misplaced block fails.
      if (ns >= kTargetNs - FileSessionResource::kPreRollNs && ns <= kTargetNs) preRoll.push_back(ns);
    }
  }
  EXPECT_EQ(preRoll, expected);
  const int64_t landed = playback.group->GetCurrentPosition().GetNanoSeconds();
  // The position may rest on the last block before the target, here 10'000'000'000, or at most 1
  // ns past the target itself.
  EXPECT_GE(landed, kTargetNs - kBlockNs);
  EXPECT_LE(landed, kTargetNs + 1);
  EXPECT_EQ(std::get<2>(playback.file->GetStartStopCurrentTimestamp()).GetNanoSeconds(), landed);
  EXPECT_EQ(playback.file->GetPlaybackState(), "Not playing");
}

TEST(FileSessionResourceTest, AStoppedJumpNearTheStartIsReadFromTheStart) {
  FilePlayback playback(200, kStartNs);
  std::atomic<int> jumps{0};
  ZqScopedConnection jumped =
      ZqScopedConnection::Create(playback.file->GetFilePositionChangedSignal().connect([&] { ++jumps; }));
  // The target is 100 ms into the recording, less than the pre-roll of 145 ms, so reading has to
  // begin at the recording's start instead of 45 ms before it.
  playback.file->JumpToPosition(ZqTimestamp(kStartNs + 100'000'000), false);
  ASSERT_TRUE(ZqWaitUntil([&] { return jumps.load() == 1; }));
  // Without reading up to the target nothing reads on until playback starts.
  ASSERT_TRUE(playback.WaitTriggers(5));
  EXPECT_EQ(playback.ReadNs(), kStartNs);
  EXPECT_EQ(std::get<2>(playback.file->GetStartStopCurrentTimestamp()), playback.group->GetCurrentPosition());
}

// The playback bar's steps give the new position as seconds since 1970, a rewind as a timestamp.
TEST(FileSessionResourceTest, SetFilePositionTakesATimestampOrSecondsSince1970) {
  FilePlayback playback(200);  // 2 s
  const auto current = [&] { return std::get<2>(playback.file->GetStartStopCurrentTimestamp()).GetNanoSeconds(); };
  const ZqTimestamp second(kStartNs + 1'000'000'000);
  // A double near 1.7 billion resolves about a quarter of a microsecond, so the seconds cannot
  // carry the exact nanosecond; the check below allows 1 ms.
  playback.file->HandleCommand("SetFilePosition",
                               ZqKeyValueList{{"newCurrent", ZqValue(second.GetSecondsSince1970() + 0.25)}});
  EXPECT_TRUE(ZqWaitUntil([&] { return std::abs(current() - (kStartNs + 1'250'000'000)) < 1'000'000; }))
      << current() - kStartNs;
  // Goes back from 1.25 s to 1 s, so the position left by the first command cannot satisfy the
  // second check.
  playback.file->HandleCommand("SetFilePosition", ZqKeyValueList{{"newCurrent", ZqValue(second)}});
  EXPECT_TRUE(ZqWaitUntil([&] { return std::abs(current() - (kStartNs + 1'000'000'000)) < 1'000'000; }))
      << current() - kStartNs;
}

TEST(FileSessionResourceTest, AnswersProgressAndLoopAndPlaysNothingOnceClosed) {
  FilePlayback playback(100);  // 1 s
  const ZqKeyValueList progress = playback.file->HandleCommand("GetFileProgress", ZqKeyValueList());
  // Compared without a tolerance: the reply has to carry the same conversion of the start
  // timestamp as the one made here.
  EXPECT_EQ(progress.Get("startPos").GetDouble(), ZqTimestamp(kStartNs).GetSecondsSince1970());
  EXPECT_EQ(progress.Get("currentPos").GetDouble(), ZqTimestamp(kStartNs).GetSecondsSince1970());
  // Only a lower bound, which holds whether the end is taken as the start of the last block (0.99
  // s) or as its end (1 s).
  EXPECT_GT(progress.Get("endPos").GetDouble(), progress.Get("startPos").GetDouble() + 0.9);

  EXPECT_EQ(playback.file->HandleCommand("GetLooping", ZqKeyValueList()),
            (ZqKeyValueList{{"looping", ZqValue(false)}}));
  const ZqTimestamp loopStart(kStartNs + 200'000'000);
  const ZqTimestamp loopEnd(kStartNs + 400'000'000);
  playback.file->HandleCommand("SetLooping",
                               ZqKeyValueList{{"looping", true}, {"startTime", loopStart}, {"endTime", loopEnd}});
  // The recording takes the loop on its own thread.
  const ZqKeyValueList looped{{"looping", ZqValue(true)}, {"startTime", loopStart}, {"endTime", loopEnd}};
  // Polled until the whole reply matches. The two times are part of the reply while looping,
  // whereas the reply before held the flag alone.
  EXPECT_TRUE(ZqWaitUntil([&] { return playback.file->HandleCommand("GetLooping", ZqKeyValueList()) == looped; }));

  // Played, the read position goes round the loop.
  playback.file->StartReading();
  // Playback begins at the recording's start, 200 ms before the loop, so the bounds can be checked
  // only once the position has entered it.
  ASSERT_TRUE(ZqWaitUntil([&] { return playback.ReadNs() >= loopStart.GetNanoSeconds(); }));
  ASSERT_TRUE(playback.WaitTriggers(60));
  EXPECT_GE(playback.ReadNs(), loopStart.GetNanoSeconds());
  EXPECT_LE(playback.ReadNs(), loopEnd.GetNanoSeconds());

  EXPECT_EQ(playback.file->HandleCommand("CloseSource", ZqKeyValueList()),
            (ZqKeyValueList{{"status", ZqValue("success")}}));
  EXPECT_EQ(playback.file->GetStreamDataSynchronizer(), nullptr);
  EXPECT_EQ(playback.file->GetReadPosition(), ZqTimestamp());
  // Lets a block that was under way at the closing be counted first; the number taken after that
  // must not grow.
  ASSERT_TRUE(playback.WaitTriggers(3));
  const int played = playback.blocksPlayed.load();
  ASSERT_TRUE(playback.WaitTriggers(5));
  EXPECT_EQ(playback.blocksPlayed.load(), played);
  const ZqKeyValueList closed = playback.file->HandleCommand("GetFileProgress", ZqKeyValueList());
  EXPECT_EQ(closed.Size(), 1u);
  EXPECT_TRUE(closed.HasKey("error"));
}

// A recording whose jumps complete when the test says so.
class LateJumpingSource : public FakeSeekableSource {
 public:
  using FakeSeekableSource::FakeSeekableSource;
  // Keeps the completion instead of calling it, and does not move the fake. A second jump would
  // replace the first one's completion.
  void JumpToPosition(ZqTimestamp, CompletionFunction completion) override { pending = std::move(completion); }
  // Empty until a jump has reached the source, which the tests assert before they call it.
  CompletionFunction pending;
};

TEST(FileSessionResourceTest, AJumpOfARecordingThatWasReplacedChangesNothing) {
  const ZqTimestamp start(kStartNs);
  // The two ranges do not overlap, so the read position alone tells which recording the resource
  // is following.
  const auto first = std::make_shared<LateJumpingSource>(start, start + 10.0);
  const auto second = std::make_shared<FakeSeekableSource>(start + 100.0, start + 110.0);
  FileSessionResource file;
  // A plain int is enough: the test itself calls the completion, and the signal fires within that
  // call if at all.
  int jumps = 0;
  ZqScopedConnection jumped = ZqScopedConnection::Create(file.GetFilePositionChangedSignal().connect([&] { ++jumps; }));
  file.SetStreamDataSynchronizer(StreamDataSynchronizer::Create({first}));
  file.JumpToPosition(start + 5.0, true);
  ASSERT_TRUE(first->pending);
  file.SetStreamDataSynchronizer(StreamDataSynchronizer::Create({second}));
  // The late completion belongs to the first recording. Were it applied, the position would become
  // 5 s after start instead of staying at the second recording's beginning, 100 s after it.
  first->pending();
  EXPECT_EQ(jumps, 0);
  EXPECT_EQ(file.GetReadPosition(), start + 100.0);
  EXPECT_EQ(std::get<2>(file.GetStartStopCurrentTimestamp()), start + 100.0);
}

// A jump made while playing plays on where it lands, unless playback was stopped while it was
// under way: then it stays stopped there (unless it was started again meanwhile).
TEST(FileSessionResourceTest, AStopWhileAPlayingJumpIsUnderWayHolds) {
  const ZqTimestamp start(kStartNs);
  // The two flags say what is called between the jump and its completion, and state is what must
  // hold once it has completed.
  struct Case {
    bool stopped;
    bool startedAgain;
    const char* state;
  };
  for (const Case c :
       {Case{false, false, FileSessionResource::kPlaying}, Case{true, false, FileSessionResource::kNotPlaying},
        Case{true, true, FileSessionResource::kPlaying}}) {
    const auto source = std::make_shared<LateJumpingSource>(start, start + 10.0);
    FileSessionResource file;
    file.SetStreamDataSynchronizer(StreamDataSynchronizer::Create({source}));
    file.StartReading();
    ASSERT_EQ(file.GetPlaybackState(), FileSessionResource::kPlaying);
    file.JumpToPosition(start + 5.0, true);
    ASSERT_TRUE(source->pending);
    if (c.stopped) file.StopReading();
    if (c.startedAgain) file.StartReading();
    source->pending();
    // The jump lands at its target in all three cases; the calls made meanwhile decide just the
    // playback state.
    EXPECT_EQ(file.GetReadPosition(), start + 5.0) << c.stopped << c.startedAgain;
    EXPECT_EQ(file.GetPlaybackState(), c.state) << c.stopped << c.startedAgain;
  }
}

// A trigger's calls after the resource lock (here its played-time signal) run on the resource:
// its destruction waits until the trigger has made them.
TEST(FileSessionResourceTest, TheDestructionWaitsForATriggerThatRuns) {
  FilePlayback playback(300);
  // entered tells the test that a trigger is inside the slot, and release lets that trigger go on.
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> first{true};
  ZqScopedConnection played =
      ZqScopedConnection::Create(playback.file->GetAudioBlockTimeChangedSignal().connect([&](ZqTimestamp) {
        // Only the first call blocks. A later one must not reach set_value, since setting a
        // promise twice throws.
        if (!first.exchange(false)) return;
        entered.set_value();
        released.wait();
      }));
  playback.file->StartReading();
  entered.get_future().wait();
  // Disconnects while the slot is still blocked in its first call, so this has to return without
  // waiting for it: release is set further down.
  played = ZqScopedConnection();
  std::atomic<bool> destroyed{false};
  std::thread destroying([&] {
    // Runs on its own thread, because it is expected to block until the trigger is let go, and the
    // test thread must stay free to do that.
    playback.file.reset();
    destroyed = true;
  });
  // Here the wait is meant to run out: for 200 ms the destruction must not finish.
  EXPECT_FALSE(ZqWaitUntil([&] { return destroyed.load(); }, std::chrono::milliseconds(200)))
      << "destroyed while its trigger ran";
  // Must come before the join, which would otherwise wait forever for a destruction that waits for
  // the trigger.
  release.set_value();
  destroying.join();
  EXPECT_TRUE(destroyed.load());
}

TEST(FileSessionResourceTest, CommandsWithNothingOpen) {
  FileSessionResource file;
  std::vector<std::string> seen;
  ZqScopedConnection states = ZqScopedConnection::Create(
      file.GetPlaybackStateChangedSignal().connect([&](const std::string& state) { seen.push_back(state); }));
  struct Case {
    const char* command;
    std::vector<std::string> fired;
  };
  // Without a recording a start changes nothing and fires nothing, while a stop reports "Not
  // playing" even though that was the state already. The reply is the same for both.
  for (const Case& c : {Case{"StartReading", {}}, Case{"StopReading", {"Not playing"}}}) {
    seen.clear();
    EXPECT_EQ(file.HandleCommand(c.command, ZqKeyValueList()),
              (ZqKeyValueList{{"playbackstate", ZqValue("Not playing")}}))
        << c.command;
    EXPECT_EQ(seen, c.fired) << c.command;
  }
  EXPECT_EQ(file.GetReadPosition(), ZqTimestamp());
  // The error text is compared in full, so rewording the message in the resource means changing it
  // here too.
  EXPECT_EQ(
      file.HandleCommand("GetFileProgress", ZqKeyValueList()),
      (ZqKeyValueList{{"error", ZqValue("StartStopCurrentTimestamp FileSessionResource::GetStartStopCurrentTimestamp() "
                                        "No sources.")}}));
  EXPECT_EQ(file.HandleCommand("GetLooping", ZqKeyValueList()), (ZqKeyValueList{{"looping", ZqValue(false)}}));
}

}  // namespace

}  // namespace file_session_resource_test
