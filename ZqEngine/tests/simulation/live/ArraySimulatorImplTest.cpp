#include <core/simulation/live/ArraySimulatorImpl.h>

#include "SimulatedRecordings.h"
#include "recording/format/FakeRecordingReader.h"
#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqWaitUntil.h"

#include <core/audio/endpoint/AudioEndpoint.h>
#include <core/storage/sync/StreamsStorageSynchronizer.h>
#include <core/stream/block/ArrayInputStreamGroup.h>
#include <core/stream/block/BlockInputStream.h>
#include <core/stream/block/StreamDataBlock.h>

#include <zqf/memory/ZqDataBlock.h>
#include <zqf/time/ZqWallClock.h>
#include <zqf/value/ZqValue.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace array_simulator_impl_test {

namespace {

using SimulatedRecordings::kBlockMs;
using SimulatedRecordings::kMs;
using SimulatedRecordings::kStartNs;

// Live time of the tests: 5000 s.
constexpr long long kLiveNs = 5'000'000 * kMs;

struct Published {
  uint64_t group;
  long long timestampNs;
  int32_t event;
  int16_t firstSample;  // the block's index in the recording

  bool operator==(const Published&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Published& p) {
  return out << "{group " << p.group << ", " << p.timestampNs << " ns, event " << p.event << ", block " << p.firstSample
             << "}";
}

// Records every block the connections' first streams publish.
class PublishedBlocks {
 public:
  explicit PublishedBlocks(const std::vector<std::shared_ptr<ArrayInputStreamGroup>>& connections) {
    for (const auto& connection : connections) {
      auto stream = connection->GetBlockInputStreams().at(0);
      const uint64_t group = connection->GetGroupIndex();
      stream->Subscribe(
          "test",
          [this, group](std::shared_ptr<StreamDataBlock> block) {
            const auto* samples = static_cast<const int16_t*>(block->GetDataBlock()->Data());
            std::lock_guard<std::mutex> lock(mMutex);
            mBlocks.push_back(Published{group, block->GetSampleTimestamp().GetNanoSeconds(),
                                        block->GetStreamEvent().code, samples[0]});
          },
          BlockInputStream::Direct);
      mStreams.push_back(stream);
    }
  }
  ~PublishedBlocks() {
    for (const auto& stream : mStreams) {
      stream->UnSubscribe("test");
    }
  }
  std::vector<Published> Take() {
    std::lock_guard<std::mutex> lock(mMutex);
    return std::exchange(mBlocks, {});
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mBlocks.size();
  }

 private:
  std::mutex mMutex;
  std::vector<Published> mBlocks;
  std::vector<std::shared_ptr<BlockInputStream>> mStreams;
};

MultiplexedInputStreams::PasswordOrDecryptionKey NoPassword() {
  return MultiplexedInputStreams::PasswordCallback(
      [](std::string) -> std::variant<std::string, MultiplexedInputStreams::PasswordCallbackCancellation> {
        return MultiplexedInputStreams::PasswordCallbackCancellation{};
      });
}

class ArraySimulatorImplTest : public ::testing::Test {
 protected:
  // A started simulator over the recording, through a synchroniser the test can wait on.
  std::unique_ptr<ArraySimulatorImpl> StartSimulator(const std::filesystem::path& path) {
    mSynchronizer = StreamsStorageSynchronizer::Create(path.string(), {}, NoPassword(), {});
    auto simulator = std::make_unique<ArraySimulatorImpl>(&mEndpoint, "a1b2c3", path, mSynchronizer);
    simulator->Start();
    return simulator;
  }

  // Fires one range of the rate, once the blocks it reads are buffered.
  void Fire(long long startNs, long long lengthMs,
            StreamGroupSource::EndpointProcessingRate rate = StreamGroupSource::ArrayRate) {
    if (mSynchronizer) {
      ASSERT_TRUE(mSynchronizer->AwaitData(0.03, true));
    }
    mEndpoint.FireTrigger(rate, ZqTimeRange(ZqTimestamp(startNs), ZqTimeInterval(lengthMs * kMs)));
  }

  // A started simulator over a fake recording of one omni stream whose reader stops before block
  // 1. The reader is released before the simulator goes, whatever the test found: a held reader
  // would keep the synchroniser's thread.
  struct HeldRecording {
    std::shared_ptr<FakeRecordingReader> reader;
    std::unique_ptr<ArraySimulatorImpl> simulator;
    explicit HeldRecording(std::shared_ptr<FakeRecordingReader> r) : reader(std::move(r)) {}
    HeldRecording(HeldRecording&&) = default;
    ~HeldRecording() {
      if (reader) reader->Release();
    }
  };
  HeldRecording StartOverHeldReader(const std::string& folder, ZqTimeInterval period, int blocks) {
    const std::vector<FakeRecordingReader::Group> groups{
        {ZqKeyValueList{{"Type", "OmniAudio"}, {"SerialNumber", "rec-0"}},
         {SimulatedRecordings::AudioStreamAttributes()}}};
    HeldRecording held(std::make_shared<FakeRecordingReader>(groups, ZqTimestamp(kStartNs), period, blocks));
    held.reader->HoldAt(1);
    mSynchronizer = StreamsStorageSynchronizer::Create(held.reader, {});
    held.simulator = std::make_unique<ArraySimulatorImpl>(&mEndpoint, "a1b2c3", mFolder / folder, mSynchronizer);
    held.simulator->Start();
    return held;
  }

  ZqTestTempFolder mFolder;
  AudioEndpoint mEndpoint;
  std::shared_ptr<StreamsStorageSynchronizer> mSynchronizer;
};

Published Block(int index, long long liveNs, int32_t event = StreamEvent::Continuing, uint64_t group = 0) {
  return Published{group, liveNs, event, static_cast<int16_t>(index)};
}

}  // namespace

TEST_F(ArraySimulatorImplTest, TriggersPublishTheirWindowShiftedToLiveTime) {
  auto simulator = StartSimulator(SimulatedRecordings::Write(mFolder.Path(), "rec", 1, 50));
  EXPECT_EQ(simulator->GetCurrentTimeOffset(), ZqTimeInterval());
  PublishedBlocks published(simulator->GetConnections());

  struct Case {
    long long rangeStartNs;
    std::vector<int> blocks;  // published by this range, by index in the recording
    long long offsetNs;
  };
  const long long offset = kLiveNs - kStartNs;
  // The first 10 ms range reads [S, S + 10.1 ms]: the blocks at S and S + 10 ms.
  const Case cases[] = {
      {kLiveNs, {0, 1}, offset},
      {kLiveNs + 10 * kMs, {2}, offset},
      {kLiveNs + 20 * kMs, {3}, offset},
      // A late range: the recording goes on where it was, at a new offset.
      {kLiveNs + 500 * kMs, {4}, offset + 470 * kMs},
  };
  for (const Case& c : cases) {
    Fire(c.rangeStartNs, kBlockMs);
    EXPECT_EQ(simulator->GetCurrentTimeOffset().GetNanoSeconds(), c.offsetNs);
    const auto blocks = published.Take();
    ASSERT_EQ(blocks.size(), c.blocks.size()) << c.rangeStartNs;
    for (size_t i = 0; i < blocks.size(); ++i) {
      const long long recordedNs = kStartNs + c.blocks[i] * kBlockMs * kMs;
      EXPECT_EQ(blocks[i].firstSample, c.blocks[i]);
      EXPECT_EQ(blocks[i].timestampNs, recordedNs + c.offsetNs);
    }
  }
}

TEST_F(ArraySimulatorImplTest, PacedContiguouslyALateRangePublishesTheBlocksItsClockSkipped) {
  const ArraySimulatorImpl::ScopedContiguousPacing contiguous;
  auto simulator = StartSimulator(SimulatedRecordings::Write(mFolder.Path(), "rec", 1, 100));
  PublishedBlocks published(simulator->GetConnections());
  const long long offset = kLiveNs - kStartNs;
  struct Case {
    long long rangeStartNs;
    int firstBlock;
    int lastBlock;
  };
  // The late range reads on from the position to its own end: the 470 ms its clock skipped and
  // its own 10 ms, every block at the first offset.
  const Case cases[] = {
      {kLiveNs, 0, 1},
      {kLiveNs + 10 * kMs, 2, 2},
      {kLiveNs + 20 * kMs, 3, 3},
      {kLiveNs + 500 * kMs, 4, 51},
      {kLiveNs + 510 * kMs, 52, 52},
  };
  for (const Case& c : cases) {
    // Everything the late range reads is buffered before it comes.
    ASSERT_TRUE(mSynchronizer->AwaitData(0.6, true));
    Fire(c.rangeStartNs, kBlockMs);
    EXPECT_EQ(simulator->GetCurrentTimeOffset().GetNanoSeconds(), offset);
    std::vector<std::pair<int, long long>> expected;
    for (int index = c.firstBlock; index <= c.lastBlock; ++index) {
      expected.emplace_back(index, kStartNs + index * kBlockMs * kMs + offset);
    }
    std::vector<std::pair<int, long long>> blocks;
    for (const Published& block : published.Take()) blocks.emplace_back(block.firstSample, block.timestampNs);
    EXPECT_EQ(blocks, expected) << c.rangeStartNs;
  }
}

// A wall clock set ahead by less than an array buffers is a jump all the same, told from a late
// range by the clock's distance from the steady clock; so is a range an hour ahead.
TEST_F(ArraySimulatorImplTest, PacedContiguouslyASetClockAndALongerSkipAreJumps) {
  const ArraySimulatorImpl::ScopedContiguousPacing contiguous;
  ZqScopedWallClockOffset wallClock;
  auto simulator = StartSimulator(SimulatedRecordings::Write(mFolder.Path(), "rec", 1, 100));
  PublishedBlocks published(simulator->GetConnections());
  const long long offset = kLiveNs - kStartNs;
  struct Case {
    const char* name = "";
    long long rangeStartNs = 0;
    long long setClockByMs = 0;  // before the range
    int firstBlock = 0;
    int lastBlock = 0;
    long long offsetNs = 0;
  };
  const Case cases[] = {
      {.name = "first", .rangeStartNs = kLiveNs, .firstBlock = 0, .lastBlock = 1, .offsetNs = offset},
      {.name = "on", .rangeStartNs = kLiveNs + 10 * kMs, .firstBlock = 2, .lastBlock = 2, .offsetNs = offset},
      {.name = "set ahead, the range still on the old clock",
       .rangeStartNs = kLiveNs + 20 * kMs,
       .setClockByMs = 990,
       .firstBlock = 3,
       .lastBlock = 3,
       .offsetNs = offset},
      {.name = "on the set clock",
       .rangeStartNs = kLiveNs + 1020 * kMs,
       .firstBlock = 4,
       .lastBlock = 4,
       .offsetNs = offset + 990 * kMs},
      // Reads on over the 470 ms skipped and its own 10 ms.
      {.name = "late",
       .rangeStartNs = kLiveNs + 1500 * kMs,
       .firstBlock = 5,
       .lastBlock = 52,
       .offsetNs = offset + 990 * kMs},
      {.name = "an hour ahead",
       .rangeStartNs = kLiveNs + 3'601'500 * kMs,
       .firstBlock = 53,
       .lastBlock = 53,
       .offsetNs = offset + 3'601'500 * kMs - 520 * kMs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.setClockByMs != 0) wallClock.SetOffset(wallClock.GetOffset() + c.setClockByMs * 1000);
    ASSERT_TRUE(mSynchronizer->AwaitData(0.6, true));
    Fire(c.rangeStartNs, kBlockMs);
    EXPECT_EQ(simulator->GetCurrentTimeOffset().GetNanoSeconds(), c.offsetNs);
    std::vector<std::pair<int, long long>> expected;
    for (int index = c.firstBlock; index <= c.lastBlock; ++index) {
      expected.emplace_back(index, kStartNs + index * kBlockMs * kMs + c.offsetNs);
    }
    std::vector<std::pair<int, long long>> blocks;
    for (const Published& block : published.Take()) blocks.emplace_back(block.firstSample, block.timestampNs);
    EXPECT_EQ(blocks, expected);
  }
}

TEST_F(ArraySimulatorImplTest, WrapsAtTheEndWithANewOffset) {
  // Blocks 0 to 10: the recording runs from S to S + 100 ms, so the tenth 10 ms range reaches
  // its end and the eleventh starts it again.
  auto simulator = StartSimulator(SimulatedRecordings::Write(mFolder.Path(), "rec", 1, 11));
  PublishedBlocks published(simulator->GetConnections());
  std::vector<int> indices;
  std::vector<long long> liveMs;
  for (int trigger = 0; trigger < 13; ++trigger) {
    Fire(kLiveNs + trigger * kBlockMs * kMs, kBlockMs);
    for (const Published& block : published.Take()) {
      indices.push_back(block.firstSample);
      liveMs.push_back((block.timestampNs - kLiveNs) / kMs);
    }
  }
  // Every block is played once per pass; the second pass starts at the eleventh range's start,
  // so the last block and the first share that time.
  EXPECT_EQ(indices, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 1, 2, 3}));
  EXPECT_EQ(liveMs, (std::vector<long long>{0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 100, 110, 120, 130}));
  EXPECT_EQ(simulator->GetCurrentTimeOffset().GetNanoSeconds(), kLiveNs + 100 * kMs - kStartNs);
}

TEST_F(ArraySimulatorImplTest, ABlockReadWhileARangeIsHandedOutMovesThePositionOn) {
  // Blocks of 10 ms over ranges of 10 ms. When the first range comes only block 0 is read; block
  // 1, which the range's window takes as well, is read while block 0 is handed out. The range
  // then reached its read target after all: the next range reads on from there, and the
  // published times follow one another without a range left empty.
  const HeldRecording recording = StartOverHeldReader("late", ZqTimeInterval(kBlockMs * kMs), 8);
  FakeRecordingReader* const reader = recording.reader.get();
  ArraySimulatorImpl* const simulator = recording.simulator.get();
  PublishedBlocks published(simulator->GetConnections());
  mSynchronizer->AddFifoFillCommand();
  ASSERT_TRUE(ZqWaitUntil([&] { return reader->heldCalls.load() >= 1; }));

  // Block 1 is read while block 0 goes out, on the trigger's thread.
  const std::shared_ptr<BlockInputStream> stream = simulator->GetConnections().at(0)->GetBlockInputStreams().at(0);
  std::atomic<bool> readDuringFirst{false};
  stream->Subscribe(
      "read-more",
      [&](std::shared_ptr<StreamDataBlock>) {
        if (readDuringFirst.exchange(true)) return;
        reader->HoldAt(2);
        ZqWaitUntil([&] { return reader->heldCalls.load() >= 2; });
      },
      BlockInputStream::Direct);
  std::vector<std::pair<int, long long>> blocks;
  const auto take = [&] {
    for (const Published& block : published.Take()) blocks.emplace_back(block.firstSample, block.timestampNs);
  };
  mEndpoint.FireTrigger(StreamGroupSource::ArrayRate,
                        ZqTimeRange(ZqTimestamp(kLiveNs), ZqTimeInterval(kBlockMs * kMs)));
  take();
  stream->UnSubscribe("read-more");
  ASSERT_TRUE(readDuringFirst.load());
  reader->Release();
  for (int range = 1; range < 4; ++range) {
    Fire(kLiveNs + range * kBlockMs * kMs, kBlockMs);
    take();
  }
  const std::vector<std::pair<int, long long>> expected{{0, kLiveNs},
                                                        {1, kLiveNs + kBlockMs * kMs},
                                                        {2, kLiveNs + 2 * kBlockMs * kMs},
                                                        {3, kLiveNs + 3 * kBlockMs * kMs},
                                                        {4, kLiveNs + 4 * kBlockMs * kMs}};
  EXPECT_EQ(blocks, expected);
  simulator->Stop();
}

TEST_F(ArraySimulatorImplTest, AReaderSlowerThanTheTriggersHoldsTheRecordingBackWithoutSkippingABlock) {
  // 24 blocks of 10 ms (the recording ends at S + 240 ms) over ranges of 20 ms. The reader stops
  // before a given block, as a disk slower than the audio clock would: at the start, in the
  // middle of a window, and before the next pass.
  constexpr long long kPeriodNs = 10 * kMs;
  constexpr long long kRangeMs = 20;
  const HeldRecording recording = StartOverHeldReader("slow", ZqTimeInterval(kPeriodNs), 24);
  FakeRecordingReader* const reader = recording.reader.get();
  ArraySimulatorImpl* const simulator = recording.simulator.get();
  PublishedBlocks published(simulator->GetConnections());

  int held = 0;
  // Moves the reader's stop and waits until it stands there, its blocks up to it buffered.
  const auto readUpTo = [&](size_t stop) {
    reader->HoldAt(stop);
    ++held;
    return ZqWaitUntil([&] { return reader->heldCalls.load() >= held; });
  };
  const auto rangeStart = [](int range) { return kLiveNs + range * kRangeMs * kMs; };
  struct Range {
    int index;
    std::vector<Published> expected;
  };
  const auto play = [&](const std::vector<Range>& ranges, bool awaitData) {
    for (const Range& range : ranges) {
      if (awaitData) {
        Fire(rangeStart(range.index), kRangeMs);
      } else {
        mEndpoint.FireTrigger(StreamGroupSource::ArrayRate,
                              ZqTimeRange(ZqTimestamp(rangeStart(range.index)), ZqTimeInterval(kRangeMs * kMs)));
      }
      EXPECT_EQ(published.Take(), range.expected) << "range " << range.index;
    }
  };
  const long long r3 = rangeStart(3);
  const long long r9 = rangeStart(9);
  const long long r19 = rangeStart(19);

  // Only block 0 is read when the first ranges come: it plays at the first, and the ranges after
  // it wait at the recording's start.
  mSynchronizer->AddFifoFillCommand();
  ++held;
  ASSERT_TRUE(ZqWaitUntil([&] { return reader->heldCalls.load() >= held; }));
  play({{0, {Block(0, rangeStart(0), StreamEvent::PlaybackStarted)}}, {1, {}}, {2, {}}}, false);
  // Read up to block 10: the recording goes on with block 1, and stops again in the middle of the
  // window that block 10 would complete.
  ASSERT_TRUE(readUpTo(10));
  play({{3, {Block(1, r3 + 10 * kMs), Block(2, r3 + 20 * kMs)}},
        {4, {Block(3, r3 + 30 * kMs), Block(4, r3 + 40 * kMs)}},
        {5, {Block(5, r3 + 50 * kMs), Block(6, r3 + 60 * kMs)}},
        {6, {Block(7, r3 + 70 * kMs), Block(8, r3 + 80 * kMs)}},
        {7, {Block(9, r3 + 90 * kMs)}},
        {8, {}}},
       false);
  // Read to the end of the pass: block 10 follows, and the recording waits at its last block
  // instead of wrapping before the next pass is read.
  ASSERT_TRUE(readUpTo(0));
  play({{9, {Block(10, r9 + 20 * kMs)}},
        {10, {Block(11, r9 + 30 * kMs), Block(12, r9 + 40 * kMs)}},
        {11, {Block(13, r9 + 50 * kMs), Block(14, r9 + 60 * kMs)}},
        {12, {Block(15, r9 + 70 * kMs), Block(16, r9 + 80 * kMs)}},
        {13, {Block(17, r9 + 90 * kMs), Block(18, r9 + 100 * kMs)}},
        {14, {Block(19, r9 + 110 * kMs), Block(20, r9 + 120 * kMs)}},
        {15, {Block(21, r9 + 130 * kMs), Block(22, r9 + 140 * kMs)}},
        {16, {Block(23, rangeStart(16) + 10 * kMs)}},
        {17, {}}},
       false);
  // Once the next pass is read the recording wraps and starts it at the range after.
  reader->Release();
  play({{18, {}},
        {19,
         {Block(0, r19, StreamEvent::PlaybackStarted), Block(1, r19 + 10 * kMs, StreamEvent::PlaybackStarted),
          Block(2, r19 + 20 * kMs, StreamEvent::PlaybackStarted)}},
        {20, {Block(3, r19 + 30 * kMs), Block(4, r19 + 40 * kMs)}}},
       true);
  simulator->Stop();
}

TEST_F(ArraySimulatorImplTest, ARecordingWhoseLastRangesHoldNoBlockLoops) {
  // Blocks 0 to 7 every 10 ms, and the recording ends 30 ms after the last: the last two ranges
  // of each pass find nothing to publish, and the passes follow one another all the same.
  const std::vector<FakeRecordingReader::Group> groups{
      {ZqKeyValueList{{"Type", "OmniAudio"}, {"SerialNumber", "rec-0"}},
       {SimulatedRecordings::AudioStreamAttributes()}}};
  std::vector<BlockIdentifier> blocks;
  for (int i = 0; i < 8; ++i) {
    blocks.push_back(BlockIdentifier{StreamIdentifier{0, 0}, ZqTimestamp(kStartNs + i * kBlockMs * kMs)});
  }
  auto reader =
      std::make_shared<FakeRecordingReader>(groups, blocks, ZqTimestamp(kStartNs), ZqTimestamp(kStartNs + 100 * kMs));
  mSynchronizer = StreamsStorageSynchronizer::Create(reader, {});
  auto simulator = std::make_unique<ArraySimulatorImpl>(&mEndpoint, "a1b2c3", mFolder / "gap", mSynchronizer);
  simulator->Start();
  PublishedBlocks published(simulator->GetConnections());
  std::vector<int> indices;
  std::vector<long long> liveMs;
  for (int trigger = 0; trigger < 33; ++trigger) {
    Fire(kLiveNs + trigger * kBlockMs * kMs, kBlockMs);
    for (const Published& block : published.Take()) {
      indices.push_back(block.firstSample);
      liveMs.push_back((block.timestampNs - kLiveNs) / kMs);
    }
  }
  // Each pass takes the ten ranges of the recording's 100 ms.
  std::vector<int> expectedIndices;
  std::vector<long long> expectedMs;
  for (int pass = 0; pass < 4; ++pass) {
    for (int i = 0; i < (pass < 3 ? 8 : 4); ++i) {
      expectedIndices.push_back(i);
      expectedMs.push_back(pass * 100 + i * kBlockMs);
    }
  }
  EXPECT_EQ(indices, expectedIndices);
  EXPECT_EQ(liveMs, expectedMs);
  simulator->Stop();
}

TEST_F(ArraySimulatorImplTest, EachStreamGroupIsOneConnectionInGroupOrder) {
  auto simulator = StartSimulator(SimulatedRecordings::Write(mFolder.Path(), "rec", 2, 20));
  const auto connections = simulator->GetConnections();
  ASSERT_EQ(connections.size(), 2u);
  for (uint64_t group = 0; group < connections.size(); ++group) {
    EXPECT_EQ(connections[group]->GetGroupIndex(), group);
    EXPECT_EQ(connections[group]->GetInputStreamGroupAttributes().Get("SerialNumber").GetString(),
              "rec-" + std::to_string(group));
  }
  PublishedBlocks published(connections);
  Fire(kLiveNs, kBlockMs);
  const long long offset = kLiveNs - kStartNs;
  std::vector<Published> blocks = published.Take();
  std::sort(blocks.begin(), blocks.end(), [](const Published& a, const Published& b) {
    return std::tie(a.group, a.timestampNs) < std::tie(b.group, b.timestampNs);
  });
  ASSERT_EQ(blocks.size(), 4u);
  for (const Published& block : blocks) {
    EXPECT_EQ(block.timestampNs, kStartNs + block.firstSample * kBlockMs * kMs + offset) << block;
  }
  EXPECT_EQ(blocks[0].group, 0u);
  EXPECT_EQ(blocks[3].group, 1u);
}

TEST_F(ArraySimulatorImplTest, AStreamWithoutReceiverIsLoggedAndTheOthersPlay) {
  ZqLogCapture log;
  auto simulator = StartSimulator(SimulatedRecordings::Write(mFolder.Path(), "rec", 2, 20, {1}));
  EXPECT_EQ(log.Count("void ArraySimulatorImpl::Start(): Failed to add file receiver"), 2u);
  const auto connections = simulator->GetConnections();
  ASSERT_EQ(connections.size(), 2u);
  for (const auto& connection : connections) {
    EXPECT_EQ(connection->GetBlockInputStreams().size(), 1u);
  }
  PublishedBlocks published(connections);
  Fire(kLiveNs, kBlockMs);
  EXPECT_EQ(published.Count(), 4u);
}

TEST_F(ArraySimulatorImplTest, OnlyTheArrayRateTriggerPacesTheSimulator) {
  auto simulator = StartSimulator(SimulatedRecordings::Write(mFolder.Path(), "rec", 1, 20));
  PublishedBlocks published(simulator->GetConnections());
  for (int i = 0; i < 3; ++i) {
    Fire(kLiveNs + i * kBlockMs * kMs, kBlockMs, StreamGroupSource::OmniAudioRate);
  }
  EXPECT_EQ(published.Count(), 0u);
  EXPECT_EQ(simulator->GetCurrentTimeOffset(), ZqTimeInterval());
  Fire(kLiveNs, kBlockMs, StreamGroupSource::ArrayRate);
  EXPECT_EQ(published.Take(), (std::vector<Published>{Block(0, kLiveNs, StreamEvent::PlaybackStarted),
                                                      Block(1, kLiveNs + 10 * kMs, StreamEvent::PlaybackStarted)}));
}

TEST_F(ArraySimulatorImplTest, StopEndsPublishingOnceAndKeepsHeldConnections) {
  ZqLogCapture log;
  auto simulator = StartSimulator(SimulatedRecordings::Write(mFolder.Path(), "rec", 1, 20));
  const auto held = simulator->GetConnections();
  PublishedBlocks published(held);
  Fire(kLiveNs, kBlockMs);
  EXPECT_EQ(published.Take().size(), 2u);
  EXPECT_NE(simulator->GetCurrentTimeOffset(), ZqTimeInterval());

  simulator->Stop();
  EXPECT_TRUE(simulator->GetConnections().empty());
  EXPECT_EQ(simulator->GetCurrentTimeOffset(), ZqTimeInterval());
  mSynchronizer.reset();  // the connections still hold it
  for (int i = 1; i < 4; ++i) {
    Fire(kLiveNs + i * kBlockMs * kMs, kBlockMs);
  }
  EXPECT_TRUE(published.Take().empty());
  EXPECT_EQ(held.at(0)->GetBlockInputStreams().size(), 1u);

  simulator->Stop();
  simulator.reset();
  EXPECT_EQ(log.Count("ArraySimulatorImpl::Stop"), 1u);
  EXPECT_EQ(log.Count("ArraySimulatorImpl::Start"), 1u);
}

TEST_F(ArraySimulatorImplTest, StopWhileTheTriggerFiresOnAnotherThread) {
  auto simulator = StartSimulator(SimulatedRecordings::Write(mFolder.Path(), "rec", 1, 30));
  PublishedBlocks published(simulator->GetConnections());
  std::atomic<bool> done{false};
  std::thread audio([&] {
    for (long long i = 0; !done; ++i) {
      mEndpoint.FireTrigger(StreamGroupSource::ArrayRate,
                            ZqTimeRange(ZqTimestamp(kLiveNs + i * kMs), ZqTimeInterval(kMs)));
      (void)simulator->GetCurrentTimeOffset();
    }
  });
  EXPECT_TRUE(ZqWaitUntil([&] { return published.Count() >= 3; }));
  simulator->Stop();
  mSynchronizer.reset();
  done = true;
  audio.join();
  // The slot is gone: later triggers publish nothing.
  const size_t afterStop = published.Count();
  Fire(kLiveNs + 1000 * kMs, kBlockMs);
  EXPECT_EQ(published.Count(), afterStop);
}

TEST_F(ArraySimulatorImplTest, RefusesWhatItCannotPlay) {
  const auto recording = SimulatedRecordings::Write(mFolder.Path(), "rec", 1, 5);
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([&] { ArraySimulatorImpl(nullptr, "id", recording); }),
            "ArraySimulatorImpl::ArraySimulatorImpl: No audio endpoint");
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([&] {
              ArraySimulatorImpl(&mEndpoint, "id", recording, std::shared_ptr<StreamsStorageSynchronizer>());
            }),
            "ArraySimulatorImpl::ArraySimulatorImpl: No synchronizer");
  EXPECT_THROW(ArraySimulatorImpl(&mEndpoint, "id", mFolder / "missing.zqlint16"), std::exception);

  ArraySimulatorImpl simulator(&mEndpoint, "0f0f0f", recording);
  EXPECT_EQ(simulator.GetIdentifier(), "0f0f0f");
  EXPECT_EQ(simulator.GetFilepath(), recording);
  EXPECT_TRUE(simulator.GetConnections().empty());
  simulator.Start();
  EXPECT_EQ(simulator.GetConnections().size(), 1u);
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { simulator.Start(); }),
            "void ArraySimulatorImpl::Start(): The simulator has started already");
  simulator.Stop();
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { simulator.Start(); }),
            "void ArraySimulatorImpl::Start(): The simulator has stopped");
}

}  // namespace array_simulator_impl_test
