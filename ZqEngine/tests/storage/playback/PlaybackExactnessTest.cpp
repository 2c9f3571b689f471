// Playback of generated recordings (5.1 files whose blocks carry their number): every block
// exactly once and in order, across jumps, loops, loop changes and the boundaries of a list of
// recordings, with selections read beside it.

#include <core/recording/format/CombinedInputStreams.h>
#include <core/recording/format/StartTruncationOperation.h>
#include <core/recording/format/StreamsStorageWriter_5_1.h>
#include <core/recording/format/ZqSourceFile.h>
#include <core/storage/playback/PlaybackStreamGroup.h>
#include <core/stream/block/BlockInputStream.h>
#include <core/stream/block/InputStreamGroup.h>
#include <core/stream/block/MultiplexedStreamBlock.h>
#include <core/stream/block/StreamDataBlock.h>

#include <zqf/io/ZqIoException.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"
#include "support/ZqSpiral64Resources.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqWaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace playback_exactness_test {

namespace {

constexpr long long kMs = 1'000'000;
// Block times are multiples of this, so in a recording of 1000 ms there are 100 block times with
// one block per stream at each.
constexpr long long kBlockPeriodMs = 10;
constexpr uint64_t kStreams = 3;  // array audio, video, sensor
// Recordings start here: a 5.1 file gives every block at time 0 a slice of its own.
constexpr long long kT0Ms = 1000;

ZqTimestamp Ms(long long ms) { return ZqTimestamp(ms * kMs); }

// One block as a stream published it or as the recording holds it: stream index, time (ns) and
// the number its payload carries.
struct Seen {
  uint64_t stream;
  long long ns;
  int64_t number;
  // Stream, time and number all take part, so two equal lists agree in order and payload too, and
  // a repeated or missing block makes them differ.
  bool operator==(const Seen&) const = default;
};

// Lets a failed comparison print readable blocks. The time is cut to whole milliseconds here, so
// two blocks may print alike and still differ.
std::ostream& operator<<(std::ostream& out, const Seen& s) {
  return out << "(" << s.stream << ", " << s.ns / kMs << " ms, #" << s.number << ")";
}

int64_t NumberOf(const ZqDataBlock& data);

int64_t FakeNumberOf(const std::shared_ptr<const MultiplexedStreamBlock>& block) { return NumberOf(*block->data); }

int64_t NumberOf(const ZqDataBlock& data) {
  // -1 marks a payload that is not eight bytes long. The recordings number their blocks from 0 up,
  // so it cannot be mistaken for a real number.
  int64_t number = -1;
  if (data.Size() == sizeof number) {
    // Copied byte by byte, since the payload's address need not be aligned for an int64_t.
    std::memcpy(&number, data.Data(), sizeof number);
  }
  return number;
}

// A 5.1 recording of one array group (array audio, video and sensor streams) with a block of
// each stream every 10 ms in [startMs, endMs); block n of the recording carries firstNumber + n.
// Returns its descriptor.
ZqSourceFile WriteRecording(const std::filesystem::path& path, const std::shared_ptr<const ZqDataBlock>& description,
                            long long startMs, long long endMs, int64_t firstNumber, bool otherLayout = false) {
  StreamsStorageWriter_5_1 writer;
  writer.Open(path.string());
  writer.SetSourceAttributes(ZqKeyValueList{{"Type", ZqValue("File")}});
  writer.SetStreamGroupCount(1);
  // The other layout leaves out the sensor stream, so its numbers advance by 2 per block time
  // instead of 3.
  const uint64_t streams = otherLayout ? 2 : kStreams;
  writer.SetStreamCount(0, streams);
  writer.SetGroupAttributes(0, ZqKeyValueList{{"Type", ZqValue("MicrophoneArray")},
                                              {"ArraySampleRate", ZqValue(44100.0)},
                                              {"ArraySerial", ZqValue("SIM-0001")},
                                              {"ArrayFirmwareVersion", ZqValue("1.2.0")},
                                              {"ArrayDeviceConfiguration", ZqValue(description)}});
  writer.SetStreamAttributes(
      {0, 0}, ZqKeyValueList{{"Type", ZqValue("ArrayAudio")}, {"ArrayAudioFormat", ZqValue("Int16Interleaved")}});
  writer.SetStreamAttributes({0, 1},
                             ZqKeyValueList{{"Type", ZqValue("VideoStream")}, {"VideoFormat", ZqValue("MotionJpeg")}});
  if (!otherLayout) {
    writer.SetStreamAttributes({0, 2}, ZqKeyValueList{{"Type", ZqValue("ArraySensor")}});
  }
  // Numbers run across the streams first and then on in time. With three streams and firstNumber
  // 0, the video block 100 ms after the start is 10 * 3 + 1 = 31. Model::Add counts in the same
  // way and must be changed together with this loop.
  int64_t number = firstNumber;
  for (long long t = startMs; t < endMs; t += kBlockPeriodMs) {
    for (uint64_t s = 0; s < streams; ++s) {
      const int64_t n = number++;
      writer.AppendBlock(std::make_shared<const MultiplexedStreamBlock>(MultiplexedStreamBlock{
          BlockIdentifier{StreamIdentifier{0, s}, Ms(t)}, ZqHeapDataBlock::CreateByCopyingData(&n, sizeof n)}));
    }
  }
  writer.Close();
  // The end is the time of the last block: a recording of [1000, 2000) ms gets the end 1990.
  return ZqSourceFile(ZqSourceType::ZqlArrayRecording, "host", path.string(), "SIM-0001", Ms(startMs),
                      Ms(endMs - kBlockPeriodMs), ZqTimestamp(1LL));
}

// What each stream of a group published, in the order published.
class Published {
 public:
  // Subscribes to the streams of all input groups under one name. The callback keeps a bare
  // `this`, so the object must stay where it is until the destructor has unsubscribed.
  explicit Published(const std::shared_ptr<PlaybackStreamGroup>& group) {
    for (const auto& input : group->GetInputStreamGroups()) {
      for (const auto& stream : input->GetBlockInputStreams()) {
        mStreams.push_back(stream);
        stream->Subscribe(
            "exactness",
            [this](std::shared_ptr<StreamDataBlock> block) {
              const auto stored = block->GetStreamBlock();
              std::lock_guard<std::mutex> lock(mMutex);
              mSeen.push_back({stored->blockIdentifier.streamIdentifier.streamIndex,
                               stored->blockIdentifier.sampleTimestamp.GetNanoSeconds(), NumberOf(*stored->data)});
            },
            BlockInputStream::Direct);
      }
    }
  }
  // The streams may live longer than this object, and a subscription left behind would write into
  // a destroyed list. Holding them in mStreams keeps them alive up to here.
  ~Published() {
    for (const auto& stream : mStreams) {
      stream->UnSubscribe("exactness");
    }
  }
  std::vector<Seen> Take() {
    std::lock_guard<std::mutex> lock(mMutex);
    // Leaves an empty list behind, so a call returns just what came since the previous one and a
    // test can look at one trigger at a time.
    return std::exchange(mSeen, {});
  }
  size_t StreamCount() const { return mStreams.size(); }

 private:
  std::vector<std::shared_ptr<BlockInputStream>> mStreams;
  std::mutex mMutex;
  std::vector<Seen> mSeen;
};

// The blocks of recordings written by WriteRecording, in recording order.
struct Model {
  std::vector<Seen> blocks;

  // Appends a recording with kStreams streams, so it does not describe one written with
  // otherLayout.
  void Add(long long startMs, long long endMs, int64_t firstNumber) {
    int64_t number = firstNumber;
    for (long long t = startMs; t < endMs; t += kBlockPeriodMs) {
      for (uint64_t s = 0; s < kStreams; ++s) {
        blocks.push_back({s, t * kMs, number++});
      }
    }
  }
  // The blocks with times in [from, to], and before `before` when given.
  std::vector<Seen> Between(long long fromNs, long long toNs, std::optional<long long> beforeNs = {}) const {
    std::vector<Seen> found;
    for (const Seen& b : blocks) {
      if (fromNs <= b.ns && b.ns <= toNs && (!beforeNs || b.ns < *beforeNs)) {
        found.push_back(b);
      }
    }
    return found;
  }
};

// A playback clock over the group: consecutive ranges of `frameNs`, each waited for (so that
// the test does not depend on the disk's speed) and triggered, with the clock's own loop wrap.
class Clock {
 public:
  Clock(std::shared_ptr<PlaybackStreamGroup> group, long long frameNs) : mGroup(std::move(group)), mFrame(frameNs) {
    // Playback begins at the group's start, which for the recordings here is 1000 ms and not 0.
    mPosition = mGroup->GetStartPosition().GetNanoSeconds();
  }

  long long Position() const { return mPosition; }
  void Trigger() {
    // Ranges include their last nanosecond, hence the -1: a 7 ms frame at 1000 ms ends one
    // nanosecond before 1007 ms, where the next begins. Without it a block exactly on the border
    // would belong to two frames.
    const ZqTimeRange range(ZqTimestamp(mPosition), ZqTimestamp(mPosition + mFrame - 1));
    mGroup->AwaitData(range, false);
    mGroup->TriggerNextAudioFrame(range);
    mPosition += mFrame;
    // The wrap goes to the loop's start itself and drops the overshoot. With a loop of 1405 to
    // 1612 ms and 7 ms frames, the 30th frame ends at 1615, and the next starts at 1405, not at
    // 1408.
    if (mLoop && mPosition >= mLoop->second) {
      mPosition = mLoop->first;
    }
  }
  void Jump(long long ns) {
    std::promise<void> done;
    mGroup->JumpToPosition(ZqTimestamp(ns), [&done] { done.set_value(); });
    // Waits for the jump's completion before the clock moves, so the next trigger does not ask for
    // the new position while the group is still on its way there.
    done.get_future().wait();
    mPosition = ns;
  }
  // Sets or clears the loop and waits until reading follows it.
  void SetLoop(std::optional<std::pair<long long, long long>> loop) {
    if (loop) {
      mGroup->SetLoop(ZqTimestamp(loop->first), ZqTimestamp(loop->second));
    } else {
      mGroup->ClearLoop();
    }
    // The range reaches from 0 to 1000 s, far past the recordings used here, so the wait is not
    // tied to the clock's position.
    mGroup->AwaitData(ZqTimeRange(ZqTimestamp(0LL), ZqTimestamp(1'000'000 * kMs)), false);
    mLoop = loop;
  }
  const std::optional<std::pair<long long, long long>>& Loop() const { return mLoop; }

 private:
  std::shared_ptr<PlaybackStreamGroup> mGroup;
  long long mFrame;
  long long mPosition = 0;
  std::optional<std::pair<long long, long long>> mLoop;
};

class PlaybackExactnessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mDescription = ZqSpiral64Resources::MakeBinaryForm();
    ZQ_REQUIRE_PROVIDED(mDescription, ZqSpiral64Resources::kNotWritten);
  }

  // Recordings of 1 s each from 0 on, numbered on.
  std::vector<ZqSourceFile> WriteRecordings(int count, long long lengthMs = 1000, long long gapMs = 0) {
    std::vector<ZqSourceFile> files;
    for (int i = 0; i < count; ++i) {
      const long long start = kT0Ms + i * (lengthMs + gapMs);
      // The model's size is the next free number, so numbers run on over the list: recordings of 1
      // s start at 0, 300 and 600. This needs the model extended after each file is written.
      const int64_t first = static_cast<int64_t>(mModel.blocks.size());
      files.push_back(
          WriteRecording(mFolder / ("r" + std::to_string(i) + ".vel"), mDescription, start, start + lengthMs, first));
      mModel.Add(start, start + lengthMs, first);
    }
    return files;
  }

  static MultiplexedInputStreams::PasswordOrDecryptionKey NoKey() { return std::shared_ptr<ZqCryptoValue>(); }

  std::shared_ptr<PlaybackStreamGroup> OpenList(std::vector<ZqSourceFile> files) {
    return PlaybackStreamGroup::Open(
        std::move(files), NoKey(), nullptr,
        [this](const std::string& error) {
          std::lock_guard<std::mutex> lock(mErrorsMutex);
          mErrors.push_back(error);
        },
        std::nullopt);
  }

  std::vector<std::string> Errors() {
    std::lock_guard<std::mutex> lock(mErrorsMutex);
    return mErrors;
  }

  // Plays from the clock's position to the end of the data and checks what came.
  void PlayToEndAndCheck(Clock& clock, Published& published, long long endNs) {
    while (clock.Position() <= endNs) {
      // Noted before the trigger, which moves the clock on.
      const long long from = clock.Position();
      clock.Trigger();
      ASSERT_EQ(published.Take(), mModel.Between(from, from + kFrameNs - 1)) << "range from " << from / kMs << " ms";
    }
  }

  // Chosen against the 10 ms between blocks, 7 ms makes the blocks fall at changing places in the
  // frames, and some frames hold none: from 1000 ms the first three contain the blocks at 1000,
  // 1010 and 1020, the fourth, 1021 to 1028, is empty.
  static constexpr long long kFrameNs = 7 * kMs;
  ZqTestTempFolder mFolder;
  std::shared_ptr<const ZqDataBlock> mDescription;
  Model mModel;
  std::mutex mErrorsMutex;
  std::vector<std::string> mErrors;
};

TEST_F(PlaybackExactnessTest, ConsecutiveTriggersHandEveryBlockOnceInOrder) {
  const auto files = WriteRecordings(1, 3000);
  const auto group = PlaybackStreamGroup::Open(files[0].filePath, NoKey(), {}, {}, std::nullopt);
  Published published(group);
  ASSERT_EQ(published.StreamCount(), kStreams);
  group->Start();
  Clock clock(group, kFrameNs);
  std::vector<Seen> all;
  // `<=` because the end position is the time of the last block, which still has to be played.
  while (clock.Position() <= group->GetEndPosition().GetNanoSeconds()) {
    clock.Trigger();
    const auto got = published.Take();
    all.insert(all.end(), got.begin(), got.end());
  }
  // One comparison over the whole run: 300 block times with 3 streams, 900 blocks in recording
  // order.
  EXPECT_EQ(all, mModel.blocks);
}

TEST_F(PlaybackExactnessTest, AJumpHandsOutTheFirstBlockAtOrAfterItsTargetAndNothingBefore) {
  const auto files = WriteRecordings(1, 2000);
  const auto group = OpenList(files);
  Published published(group);
  group->Start();
  Clock clock(group, kFrameNs);
  for (int i = 0; i < 20; ++i) {
    clock.Trigger();
  }
  // Throws away what the first 20 frames, 140 ms, handed out, so that the checks below see blocks
  // from after a jump alone.
  published.Take();
  // The targets are a time between two blocks (5 ns past 2234 ms, so the block at 2240 comes
  // first), an exact block time, the last block, and a place near the start, which means going
  // back. Each has a block time within one frame, so an empty result is a failure.
  for (long long target : {(kT0Ms + 1234) * kMs + 5, (kT0Ms + 300) * kMs, (kT0Ms + 1990) * kMs, (kT0Ms + 10) * kMs}) {
    SCOPED_TRACE(target);
    clock.Jump(target);
    const long long from = clock.Position();
    clock.Trigger();
    const auto got = published.Take();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got, mModel.Between(from, from + kFrameNs - 1));
    EXPECT_GE(got.front().ns, target);
  }
  EXPECT_TRUE(Errors().empty());
}

TEST_F(PlaybackExactnessTest, ALoopRepeatsItsBlocksOncePerTurn) {
  const auto files = WriteRecordings(1, 2000);
  const auto group = OpenList(files);
  Published published(group);
  group->Start();
  Clock clock(group, kFrameNs);
  const long long loopStart = (kT0Ms + 405) * kMs;
  const long long loopEnd = (kT0Ms + 612) * kMs;
  clock.SetLoop(std::make_pair(loopStart, loopEnd));
  clock.Jump(loopStart);
  std::vector<Seen> turn;
  for (int turns = 0; turns < 3; ++turns) {
    std::vector<Seen> got;
    // The position already equals the loop's start when a turn begins, so the condition can be
    // tested only after the first trigger.
    do {
      clock.Trigger();
      const auto some = published.Take();
      got.insert(got.end(), some.begin(), some.end());
    } while (clock.Position() != loopStart);
    // A turn holds the blocks from 1410 to 1610 ms, 21 block times with 3 streams, so 63 blocks.
    // The last frame reaches past the loop's end at 1612 and must neither add blocks from there
    // nor begin the next turn.
    EXPECT_EQ(got, mModel.Between(loopStart, loopEnd, loopEnd)) << "turn " << turns;
  }
}

// A random script of triggers, jumps, loops, loop changes and loop clears against the model.
void RunScript(const std::shared_ptr<PlaybackStreamGroup>& group, Published& published, const Model& model,
               uint32_t seed, long long frameNs) {
  // The seed fixes the sequence of random numbers, and failure messages carry it with the step, so
  // that a failing script can be run again.
  std::mt19937 random(seed);
  const long long start = group->GetStartPosition().GetNanoSeconds();
  const long long end = group->GetEndPosition().GetNanoSeconds();
  const auto uniform = [&](long long from, long long to) {
    return std::uniform_int_distribution<long long>(from, to)(random);
  };
  Clock clock(group, frameNs);
  group->Start();
  for (int step = 0; step < 40; ++step) {
    const int what = static_cast<int>(uniform(0, 99));
    const auto& loop = clock.Loop();
    // Past the end and without a loop there is nothing to trigger. Such a draw falls through to
    // the next branch and becomes a jump, which brings the clock back into the recording.
    if (what < 65 && (loop || clock.Position() <= end)) {
      const long long from = clock.Position();
      // With a loop set, a frame that crosses its end must hand out nothing from the end on, so
      // the model is cut there.
      const std::optional<long long> before = loop ? std::optional<long long>(loop->second) : std::nullopt;
      clock.Trigger();
      ASSERT_EQ(published.Take(), model.Between(from, from + frameNs - 1, before))
          << "seed " << seed << " step " << step << " trigger from " << from;
    } else if (what < 78) {
      // The loop's end is exclusive, hence the -1: a target in a loop stays inside it.
      const long long target = loop ? uniform(loop->first, loop->second - 1) : uniform(start, end);
      clock.Jump(target);
    } else if (what < 90) {
      // A new loop with a jump into it.
      const long long loopStart = uniform(start, end - 100 * kMs);
      const long long loopEnd = loopStart + uniform(30 * kMs, 400 * kMs);
      // The start lies at least 100 ms before `end` and the length is at least 30 ms, so the loop
      // keeps 30 ms or more after being cut to `end`.
      clock.SetLoop(std::make_pair(loopStart, std::min(loopEnd, end)));
      clock.Jump(uniform(loopStart, std::min(loopEnd, end) - 1));
    } else if (what < 95 && loop && clock.Position() + 2 * frameNs < loop->second) {
      // A loop change around the position: reading goes on from where playback stands.
      const long long loopStart = std::max(start, clock.Position() - uniform(0, 200 * kMs));
      const long long loopEnd = std::min(end, clock.Position() + uniform(2 * frameNs, 300 * kMs));
      clock.SetLoop(std::make_pair(loopStart, loopEnd));
    } else if (loop) {
      clock.SetLoop(std::nullopt);
    }
  }
}

TEST_F(PlaybackExactnessTest, RandomScriptsOfJumpsAndLoopsPlayExactly) {
  const auto files = WriteRecordings(1, 2000);
  for (uint32_t seed = 1; seed <= 100; ++seed) {
    // A new group per seed, so a script starts from the beginning with no loop or position left
    // over from the one before.
    const auto group = OpenList(files);
    Published published(group);
    RunScript(group, published, mModel, seed, kFrameNs);
    // An ASSERT in RunScript returns from RunScript alone, so the failure has to be passed on
    // here.
    if (HasFatalFailure()) {
      return;
    }
  }
  EXPECT_TRUE(Errors().empty());
}

TEST_F(PlaybackExactnessTest, AListOfThreeRecordingsPlaysAsOneAcrossItsBoundaries) {
  const auto files = WriteRecordings(3);
  const auto group = OpenList(files);
  EXPECT_EQ(group->GetStartPosition(), Ms(kT0Ms));
  EXPECT_EQ(group->GetEndPosition(), Ms(kT0Ms + 2990));
  Published published(group);
  group->Start();
  Clock clock(group, kFrameNs);
  PlayToEndAndCheck(clock, published, group->GetEndPosition().GetNanoSeconds());
  for (uint32_t seed = 1; seed <= 20 && !HasFatalFailure(); ++seed) {
    const auto scripted = OpenList(files);
    Published scriptedPublished(scripted);
    RunScript(scripted, scriptedPublished, mModel, seed, kFrameNs);
  }
  EXPECT_TRUE(Errors().empty());
}

TEST_F(PlaybackExactnessTest, ARecordingAddedWhilePlayingFollowsTheLastOne) {
  const auto files = WriteRecordings(3);
  const auto group = OpenList({files[0], files[1]});
  EXPECT_EQ(group->GetEndPosition(), Ms(kT0Ms + 1990));
  Published published(group);
  group->Start();
  Clock clock(group, kFrameNs);
  std::vector<Seen> all;
  // Stops in the middle of the second recording, 500 ms before its end, so the third is added
  // while the group is still playing what it already had.
  while (clock.Position() < (kT0Ms + 1500) * kMs) {
    clock.Trigger();
    const auto got = published.Take();
    all.insert(all.end(), got.begin(), got.end());
  }
  group->AddSourceFile(files[2]);
  EXPECT_EQ(group->GetEndPosition(), Ms(kT0Ms + 2990));
  while (clock.Position() <= (kT0Ms + 2990) * kMs) {
    clock.Trigger();
    const auto got = published.Take();
    all.insert(all.end(), got.begin(), got.end());
  }
  EXPECT_EQ(all, mModel.blocks);
  EXPECT_TRUE(Errors().empty());
}

TEST_F(PlaybackExactnessTest, APositionInAGapGoesToTheNextRecordingsStart) {
  const auto files = WriteRecordings(2, 500, 300);  // [0, 500) and [800, 1300) after the first second
  CombinedInputStreams reader(files, nullptr, NoKey());
  // The recordings cover [1000, 1500) and [1800, 2300) ms, so 1650 lies in the gap and reading
  // goes on at 1800.
  reader.SetReadPosition(Ms(kT0Ms + 650));
  EXPECT_EQ(reader.GetIdentifierForNextBlock().sampleTimestamp, Ms(kT0Ms + 800));
  reader.SetReadPosition(Ms(kT0Ms + 490));
  EXPECT_EQ(reader.GetIdentifierForNextBlock().sampleTimestamp, Ms(kT0Ms + 490));
  // Reading runs across the gap.
  for (int i = 0; i < 3; ++i) {
    reader.SkipNextBlock();
  }
  EXPECT_EQ(reader.GetIdentifierForNextBlock().sampleTimestamp, Ms(kT0Ms + 800));
  // Setting a position after the last block is accepted; the end of the stream shows when a block
  // is read.
  reader.SetReadPosition(Ms(kT0Ms + 5000));
  EXPECT_THROW(reader.ReadNextBlock(), ZqEndOfStreamException);
}

TEST_F(PlaybackExactnessTest, ARecordingOfAnotherLayoutIsRefusedWhenReached) {
  auto files = WriteRecordings(1);
  files.push_back(WriteRecording(mFolder / "other.vel", mDescription, kT0Ms + 1000, kT0Ms + 2000, 0, true));
  // Building the reader over both files is expected to succeed. The layouts differ from the fourth
  // read's point of view, once the three blocks at 1990 ms are used up and the second file is
  // reached.
  CombinedInputStreams reader(files, nullptr, NoKey());
  reader.SetReadPosition(Ms(kT0Ms + 990));
  for (uint64_t s = 0; s < kStreams; ++s) {
    reader.ReadNextBlock();
  }
  EXPECT_EQ(
      ZqErrorText([&] { reader.ReadNextBlock(); }),
      "CombinedInputStreams: '" + files[1].filePath + "' has another stream layout than '" + files[0].filePath + "'");
}

TEST_F(PlaybackExactnessTest, SelectionsReturnTheirRangeBesidePlaybackWithoutMovingIt) {
  const auto files = WriteRecordings(3);
  const auto group = OpenList(files);
  Published published(group);
  group->Start();
  Clock clock(group, kFrameNs);
  std::vector<Seen> played;
  const auto play = [&](long long untilNs) {
    while (clock.Position() < untilNs) {
      clock.Trigger();
      const auto got = published.Take();
      played.insert(played.end(), got.begin(), got.end());
    }
  };
  play((kT0Ms + 500) * kMs);
  struct Case {
    long long fromMs;
    long long toMs;
    std::set<StreamIdentifier> streams;
  };
  // One stream within a recording, two streams across both boundaries of the list, a single
  // instant that yields one block, and one stream over the whole list.
  const Case cases[] = {
      {300, 600, {{0, 1}}}, {950, 2100, {{0, 0}, {0, 2}}}, {2000, 2000, {{0, 0}}}, {0, 2990, {{0, 2}}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fromMs);
    const auto selection = group->NewSelection(c.streams, Ms(kT0Ms + c.fromMs), Ms(kT0Ms + c.toMs));
    std::vector<Seen> got;
    std::vector<int32_t> events;
    // Collected without a lock and read right after the call, so ProcessBlocks must have handed
    // over its blocks by the time it returns.
    selection->ProcessBlocks([&](StreamDataBlockPtr block) {
      const auto stored = block->GetStreamBlock();
      got.push_back({stored->blockIdentifier.streamIdentifier.streamIndex,
                     stored->blockIdentifier.sampleTimestamp.GetNanoSeconds(), NumberOf(*stored->data)});
      events.push_back(block->GetStreamEvent().code);
    });
    std::vector<Seen> expected;
    for (const Seen& b : mModel.Between((kT0Ms + c.fromMs) * kMs, (kT0Ms + c.toMs) * kMs)) {
      if (c.streams.count(StreamIdentifier{0, b.stream}) != 0) {
        expected.push_back(b);
      }
    }
    EXPECT_EQ(got, expected);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), StreamEvent::SelectionLast);
    // A selection of one block has one event, and that is SelectionLast; a separate first event
    // exists from two blocks on.
    if (events.size() > 1) {
      EXPECT_EQ(events.front(), StreamEvent::SelectionFirst);
    }
    // Playback goes on for 150 ms between selections, so a selection that moved the read position
    // would leave a hole or a repeat in `played`.
    play(clock.Position() + 150 * kMs);
  }
  // `play` stops before its bound, so the +1 takes in the blocks exactly at the end position.
  play(group->GetEndPosition().GetNanoSeconds() + 1);
  EXPECT_EQ(played, mModel.blocks);
  EXPECT_TRUE(Errors().empty());
}

TEST_F(PlaybackExactnessTest, ChangesOfTheListLeaveTheReadPositionWhereItIs) {
  const auto files = WriteRecordings(3);
  // The middle recording is left out at first, so adding it later puts it after the one being read
  // and before the last.
  CombinedInputStreams reader({files[0], files[2]}, nullptr, NoKey());
  reader.SetReadPosition(Ms(kT0Ms + 500));
  const BlockIdentifier before = reader.GetIdentifierForNextBlock();
  reader.AddSourceFile(files[1]);
  EXPECT_EQ(reader.GetIdentifierForNextBlock(), before);
  ZqSourceFile longer = files[2];
  longer.end = Ms(kT0Ms + 5000);
  reader.UpdateSourceFile(longer);
  EXPECT_EQ(reader.GetEndTimestamp(), Ms(kT0Ms + 5000));
  EXPECT_EQ(reader.GetIdentifierForNextBlock(), before);
  // The recording after this one follows it.
  reader.SetReadPosition(Ms(kT0Ms + 990));
  for (uint64_t s = 0; s < kStreams; ++s) {
    reader.SkipNextBlock();
  }
  EXPECT_EQ(reader.GetIdentifierForNextBlock().sampleTimestamp, Ms(kT0Ms + 1000));
  // The first recording holds 100 block times with 3 streams, numbers 0 to 299, so 300 is the
  // first block of the inserted one. Reading it also places the reader inside that recording for
  // the removal below.
  EXPECT_EQ(FakeNumberOf(reader.ReadNextBlock()), 300);
  // Removing the recording being read goes on at the next one.
  reader.RemoveSourceFile(files[1]);
  EXPECT_EQ(reader.GetIdentifierForNextBlock().sampleTimestamp, Ms(kT0Ms + 2000));
  EXPECT_EQ(reader.GetSourceFiles().size(), 2u);
}

TEST_F(PlaybackExactnessTest, AStartTruncationCutsWholeRecordingsAndRestrictsTheStart) {
  const auto files = WriteRecordings(3);
  CombinedInputStreams reader(files, nullptr, NoKey());
  EXPECT_TRUE(reader.IsTruncateable());
  // The cut at 2500 ms lies after the first recording, which is removed whole, and inside the
  // second, which stays in the list with its early part out of reach.
  const auto cut = reader.CreateStartTruncationOperation(Ms(kT0Ms + 1500));
  EXPECT_EQ(cut->GetNewStart(), Ms(kT0Ms + 1500));
  ASSERT_EQ(cut->GetRemovedSourceFiles().size(), 1u);
  EXPECT_EQ(cut->GetRemovedSourceFiles()[0].filePath, files[0].filePath);
  // Nothing changes before Execute.
  EXPECT_EQ(reader.GetStartTimestamp(), Ms(kT0Ms));
  cut->Execute();
  EXPECT_EQ(reader.GetStartTimestamp(), Ms(kT0Ms + 1500));
  EXPECT_EQ(reader.GetSourceFiles().size(), 2u);
  // A position before the new start is moved up to it, so the blocks from 2000 to 2490 ms cannot
  // be reached although their file remains.
  reader.SetReadPosition(Ms(kT0Ms));
  EXPECT_EQ(reader.GetIdentifierForNextBlock().sampleTimestamp, Ms(kT0Ms + 1500));
}

TEST_F(PlaybackExactnessTest, TheLastReferenceToAGroupMayGoOnItsReadingThread) {
  const auto files = WriteRecordings(1);
  auto group = OpenList(files);
  ZqLogCapture log;
  // The completion holds the last reference once the caller, whose call must hold one of its
  // own, has let go of it.
  std::shared_ptr<PlaybackStreamGroup> last = group;
  std::promise<void> callerDone;
  // Shared, because a plain future cannot be copied and would make the lambda that captures it
  // uncopyable, which a std::function does not accept.
  std::shared_future<void> callerDoneFuture = callerDone.get_future().share();
  std::promise<void> done;
  group->JumpToPosition(Ms(kT0Ms + 100), [&last, callerDoneFuture, &done] {
    callerDoneFuture.wait();
    last.reset();
    done.set_value();
  });
  // Let go before callerDone is set, so that `last.reset()` in the completion drops the last
  // reference the test holds.
  group.reset();
  callerDone.set_value();
  // Limited in time, so that a group which deadlocks on its own thread fails the test instead of
  // hanging it.
  ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // Polled, because `done` is set inside the completion and the group may be destroyed shortly
  // after that.
  EXPECT_TRUE(
      ZqWaitUntil([&] { return log.Count("~StreamsStorageSynchronizer() called from I/O thread itself") == 1; }));
}

}  // namespace

}  // namespace playback_exactness_test
