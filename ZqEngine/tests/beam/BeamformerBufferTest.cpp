/*
 * Feeds time-stamped blocks to a BeamformerBuffer through DataReady, moves one of them out of the
 * queue with TriggerData, and checks the current block and the number still queued. The queue and
 * the current block are separate state: arriving blocks only wait, and a trigger replaces the
 * current block, with nothing if no block fits. SampleTime picks by the block's timestamp, InOrder
 * by arrival alone. Blocks are told apart by their timestamps, which the helpers set and read
 * back. Further tests cover the queue limits, the warnings, delivery from a stream and use from
 * several threads.
 */
#include <core/beam/BeamformerBuffer.h>

#include "stream/StreamTestFakes.h"

#include <core/array/AudioConfiguration.h>

#include <gtest/gtest.h>

#include "support/ZqLogCapture.h"
#include "support/ZqThrownText.h"

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Timestamps are in nanoseconds, so 10 * kMs is a block at 10 ms.
constexpr long long kMs = 1'000'000;
const char* const kChoked =
    "BeamformerBuffer::AudioDataReceived FIFO choked (more than 200 blocks on queue), discarding data";

// An array audio block of two channels and one frame at the sample time.
std::shared_ptr<StreamDataBlock> ArrayBlock(long long timestampNs) {
  // Built on the first call and shared by all later ones. Initialising a local static is
  // thread-safe in C++, which matters because the producer thread of the last test calls this too.
  static const auto decoder = std::make_shared<FakeArrayDecoder>();
  static const auto configuration = MakeArrayConfiguration(2, 1);
  return MakeArrayBlock(decoder, configuration, {1, 2}, StreamIdentifier{}, timestampNs);
}

// Lets a test choose the stream type, which decides whether DataReady queues the block or ignores
// it.
std::shared_ptr<StreamDataBlock> BlockOfType(const std::string& type, long long timestampNs) {
  auto audio = std::make_shared<const AudioConfiguration>(
      AudioConfiguration{48000.0, 1, 2, BlockSourceFormat::Audio::InterleavedPcm16LE});
  return StreamDataBlock::Create(type, MakeStreamBlock(StreamIdentifier{}, timestampNs, {1, 2}), StreamEvent{}, nullptr,
                                 nullptr, nullptr, nullptr, false, ZqTimestamp(timestampNs), audio);
}

// Both ends belong to the range, so periods that must not share a block end one nanosecond before
// the next one starts, as in 30 * kMs - 1.
ZqTimeRange Range(long long startNs, long long endNs) { return ZqTimeRange(ZqTimestamp(startNs), ZqTimestamp(endNs)); }

// Gives -1 when there is no current block. The tests use timestamps from 0 upwards, so -1 cannot
// be mistaken for a block.
long long CurrentTime(const BeamformerBuffer& buffer) {
  auto block = buffer.GetCurrentDataBlock();
  return block ? block->GetSampleTimestamp().GetNanoSeconds() : -1;
}

// Hands the blocks over in list order without sorting them, which the test with 500, 0 and 7 ms
// relies on.
void Fill(BeamformerBuffer& buffer, const std::vector<long long>& timestamps) {
  for (long long timestamp : timestamps) {
    buffer.DataReady(ArrayBlock(timestamp));
  }
}

}  // namespace

TEST(BeamformerBufferTest, StartsEmptyAndIsNamedAsItsProcessingNode) {
  BeamformerBuffer buffer;
  EXPECT_EQ(buffer.GetNodeName(), "Beamformer buffer");
  EXPECT_EQ(buffer.GetQueuedBlockCount(), 0u);
  EXPECT_EQ(buffer.GetCurrentDataBlock(), nullptr);
}

TEST(BeamformerBufferTest, QueuesEachBlockInArrivalOrder) {
  BeamformerBuffer buffer;
  auto first = ArrayBlock(0);
  buffer.DataReady(first);
  buffer.DataReady(ArrayBlock(10 * kMs));
  EXPECT_EQ(buffer.GetQueuedBlockCount(), 2u);
  // The block becomes current only here and leaves the queue, so the count falls from 2 to 1.
  // InOrder does not look at the range, so 0 to 0 will do.
  buffer.TriggerData(Range(0, 0), BeamformerBuffer::InOrder);
  EXPECT_EQ(buffer.GetCurrentDataBlock(), first);  // the same shared block, not a copy
  EXPECT_EQ(buffer.GetQueuedBlockCount(), 1u);
}

TEST(BeamformerBufferTest, BySampleTimeDropsTheBlocksBeforeTheRangeAndTakesTheOneWithin) {
  BeamformerBuffer buffer;
  Fill(buffer, {0, 10 * kMs, 20 * kMs, 30 * kMs});
  // The blocks at 0 and 10 ms lie before the range and are dropped, 20 ms is taken, and 30 ms lies
  // one nanosecond past the end.
  buffer.TriggerData(Range(20 * kMs, 30 * kMs - 1), BeamformerBuffer::SampleTime);
  EXPECT_EQ(CurrentTime(buffer), 20 * kMs);
  EXPECT_EQ(buffer.GetQueuedBlockCount(), 1u);  // 30 ms stays for the next range
  buffer.TriggerData(Range(30 * kMs, 40 * kMs - 1), BeamformerBuffer::SampleTime);
  EXPECT_EQ(CurrentTime(buffer), 30 * kMs);
  EXPECT_EQ(buffer.GetQueuedBlockCount(), 0u);
}

TEST(BeamformerBufferTest, BySampleTimeTakesNothingWhenTheOldestBlockLiesAfterTheRange) {
  BeamformerBuffer buffer;
  Fill(buffer, {0});
  // Makes the block at 0 current first, so that the empty result of the next trigger shows the old
  // block being cleared.
  buffer.TriggerData(Range(0, 5 * kMs), BeamformerBuffer::SampleTime);
  ASSERT_EQ(CurrentTime(buffer), 0);
  Fill(buffer, {50 * kMs, 60 * kMs});
  // The oldest block, at 50 ms, lies after 20 ms, so neither queued block is touched and both wait
  // for a later range.
  buffer.TriggerData(Range(10 * kMs, 20 * kMs), BeamformerBuffer::SampleTime);
  EXPECT_EQ(buffer.GetCurrentDataBlock(), nullptr);  // the previous block is not pulled again
  EXPECT_EQ(buffer.GetQueuedBlockCount(), 2u);
  buffer.TriggerData(Range(50 * kMs, 55 * kMs), BeamformerBuffer::SampleTime);
  EXPECT_EQ(CurrentTime(buffer), 50 * kMs);
}

TEST(BeamformerBufferTest, BySampleTimeIncludesBothEndsOfTheRange) {
  BeamformerBuffer buffer;
  Fill(buffer, {10 * kMs, 20 * kMs});
  // The first block sits exactly on the start of its range and the second, below, exactly on the
  // end of its own.
  buffer.TriggerData(Range(10 * kMs, 15 * kMs), BeamformerBuffer::SampleTime);
  EXPECT_EQ(CurrentTime(buffer), 10 * kMs);
  buffer.TriggerData(Range(15 * kMs, 20 * kMs), BeamformerBuffer::SampleTime);
  EXPECT_EQ(CurrentTime(buffer), 20 * kMs);
}

TEST(BeamformerBufferTest, BySampleTimeTakesTheOldestOfSeveralBlocksWithinTheRange) {
  BeamformerBuffer buffer;
  Fill(buffer, {10 * kMs, 12 * kMs, 14 * kMs});
  // All three blocks fit, but one trigger takes one block; 12 and 14 ms stay queued.
  buffer.TriggerData(Range(0, 20 * kMs), BeamformerBuffer::SampleTime);
  EXPECT_EQ(CurrentTime(buffer), 10 * kMs);
  EXPECT_EQ(buffer.GetQueuedBlockCount(), 2u);
}

TEST(BeamformerBufferTest, BySampleTimeDropsEverythingBeforeALateRange) {
  BeamformerBuffer buffer;
  Fill(buffer, {0, 10 * kMs, 20 * kMs});
  // All three blocks are older than 100 ms, so they are dropped and none is left to take.
  buffer.TriggerData(Range(100 * kMs, 110 * kMs), BeamformerBuffer::SampleTime);
  EXPECT_EQ(buffer.GetCurrentDataBlock(), nullptr);
  EXPECT_EQ(buffer.GetQueuedBlockCount(), 0u);
}

TEST(BeamformerBufferTest, InOrderTakesTheOldestBlockWhateverItsTime) {
  BeamformerBuffer buffer;
  Fill(buffer, {500 * kMs, 0, 7 * kMs});
  // The block at 500 ms arrived first and is taken although it lies far outside the range. The
  // next trigger takes 0 for a range at 900 ms, which leaves 7 ms.
  buffer.TriggerData(Range(0, 1), BeamformerBuffer::InOrder);
  EXPECT_EQ(CurrentTime(buffer), 500 * kMs);
  buffer.TriggerData(Range(900 * kMs, 901 * kMs), BeamformerBuffer::InOrder);
  EXPECT_EQ(CurrentTime(buffer), 0);
  EXPECT_EQ(buffer.GetQueuedBlockCount(), 1u);
}

TEST(BeamformerBufferTest, InOrderKeepsAtMostAHundredBlocksAfterTheOneTaken) {
  BeamformerBuffer buffer;
  // 150 blocks stay below the arrival limit of 200, so any loss seen here comes from the trigger.
  for (long long i = 0; i < 150; ++i) {
    Fill(buffer, {i * kMs});
  }
  // Taking block 0 leaves 149; the oldest 49 of them are then dropped to get down to 100, so the
  // queue starts at block 50.
  buffer.TriggerData(Range(0, 0), BeamformerBuffer::InOrder);
  EXPECT_EQ(CurrentTime(buffer), 0);
  EXPECT_EQ(buffer.GetQueuedBlockCount(), 100u);
  buffer.TriggerData(Range(0, 0), BeamformerBuffer::InOrder);
  EXPECT_EQ(CurrentTime(buffer), 50 * kMs);  // blocks 1 to 49 were dropped
  EXPECT_EQ(buffer.GetQueuedBlockCount(), 99u);
}

TEST(BeamformerBufferTest, AnEmptyFifoGivesNoBlockForAnyTiming) {
  BeamformerBuffer buffer;
  Fill(buffer, {0});
  // Sets a current block, so that the null after the next trigger is a change and not the initial
  // state.
  buffer.TriggerData(Range(0, 10), BeamformerBuffer::SampleTime);
  ASSERT_NE(buffer.GetCurrentDataBlock(), nullptr);
  buffer.TriggerData(Range(10, 20), BeamformerBuffer::InOrder);
  EXPECT_EQ(buffer.GetCurrentDataBlock(), nullptr);
  // Not even an unknown timing fails while nothing is queued.
  EXPECT_EQ(ZqThrownText([&] { buffer.TriggerData(Range(20, 30), static_cast<BeamformerBuffer::TimingType>(7)); }),
            "(nothing thrown)");
  EXPECT_EQ(buffer.GetCurrentDataBlock(), nullptr);
}

TEST(BeamformerBufferTest, AnUnknownTimingWithBlocksQueuedThrowsAndChangesNothing) {
  BeamformerBuffer buffer;
  Fill(buffer, {0, 10 * kMs, 20 * kMs});
  // Takes block 0 and leaves two queued. Both facts must still hold after the two failed triggers,
  // so the timing is rejected before the queue or the current block is altered.
  buffer.TriggerData(Range(0, 5 * kMs), BeamformerBuffer::SampleTime);
  EXPECT_EQ(ZqThrownText(
                [&] { buffer.TriggerData(Range(10 * kMs, 15 * kMs), static_cast<BeamformerBuffer::TimingType>(2)); }),
            "invalid_argument: void BeamformerBuffer::LoadNextAudioDataBlock(ZqTimeRange, TimingType): "
            "Unknown timing type (2)");
  EXPECT_EQ(ZqThrownText(
                [&] { buffer.TriggerData(Range(10 * kMs, 15 * kMs), static_cast<BeamformerBuffer::TimingType>(-1)); }),
            "invalid_argument: void BeamformerBuffer::LoadNextAudioDataBlock(ZqTimeRange, TimingType): "
            "Unknown timing type (-1)");
  EXPECT_EQ(CurrentTime(buffer), 0);
  EXPECT_EQ(buffer.GetQueuedBlockCount(), 2u);
}

TEST(BeamformerBufferTest, DiscardsTheOldestBeyondTwoHundredBlocksAndWarnsOnce) {
  ZqLogCapture log;
  BeamformerBuffer buffer;
  // Exactly 200 blocks still fit without a warning; the limit is crossed by the next one.
  for (long long i = 0; i < 200; ++i) {
    Fill(buffer, {i * kMs});
  }
  EXPECT_EQ(buffer.GetQueuedBlockCount(), 200u);
  EXPECT_EQ(log.Count(kChoked), 0u);
  // Each of these 250 blocks pushes out the oldest, so 0 to 249 are lost, yet the log gets a
  // single line for all of them.
  for (long long i = 200; i < 450; ++i) {
    Fill(buffer, {i * kMs});
  }
  EXPECT_EQ(buffer.GetQueuedBlockCount(), 200u);
  EXPECT_EQ(log.Count(kChoked), 1u);
  buffer.TriggerData(Range(0, 0), BeamformerBuffer::InOrder);
  EXPECT_EQ(CurrentTime(buffer), 250 * kMs);  // the newest 200 were kept
}

// The record of having warned belongs to the buffer and not to the process: each one overflows by
// 10 blocks and logs once, which makes two lines.
TEST(BeamformerBufferTest, EachBufferThatChokesWarnsOnce) {
  ZqLogCapture log;
  BeamformerBuffer first, second;
  for (long long i = 0; i < 210; ++i) {
    Fill(first, {i * kMs});
  }
  for (long long i = 0; i < 210; ++i) {
    Fill(second, {i * kMs});
  }
  EXPECT_EQ(log.Count(kChoked), 2u);
}

TEST(BeamformerBufferTest, QueuesAudioBlocksAndIgnoresOtherKindsWithOneWarning) {
  ZqLogCapture log;
  BeamformerBuffer buffer;
  buffer.DataReady(BlockOfType("Audio", 0));
  buffer.DataReady(BlockOfType("ArraySensor", 1));
  buffer.DataReady(BlockOfType("ArraySensor", 2));
  // A null block is skipped without an exception and does not count as queued.
  buffer.DataReady(nullptr);
  EXPECT_EQ(buffer.GetQueuedBlockCount(), 1u);
  EXPECT_EQ(log.Count("ignoring blocks of stream type 'ArraySensor'"), 1u);
  buffer.TriggerData(Range(0, 0), BeamformerBuffer::SampleTime);
  ASSERT_NE(buffer.GetCurrentDataBlock(), nullptr);
  EXPECT_EQ(buffer.GetCurrentDataBlock()->GetStreamType(), "Audio");
}

TEST(BeamformerBufferTest, ReceivesEveryBlockOfAStreamAsADirectConsumerOnThePublishersThread) {
  BeamformerBuffer buffer;
  FakeBlockSource stream(StreamIdentifier{0, 0});
  // A direct consumer is called inside PublishBlock, so the count can be checked right after each
  // publication without waiting.
  stream.AddConsumer(buffer, BlockInputStream::Direct);
  for (long long i = 0; i < 5; ++i) {
    stream.PublishBlock(ArrayBlock(i * kMs));
    EXPECT_EQ(buffer.GetQueuedBlockCount(), static_cast<size_t>(i + 1));  // before PublishBlock returned
  }
  stream.RemoveConsumer(buffer);
  // Published after the buffer was removed as a consumer, so the count stays at 5.
  stream.PublishBlock(ArrayBlock(9 * kMs));
  EXPECT_EQ(buffer.GetQueuedBlockCount(), 5u);
}

// A producer fills the buffer while a trigger thread takes blocks in order and beamformers read
// the current block: every block is taken at most once, in publication order.
TEST(BeamformerBufferTest, IsFilledTriggeredAndReadFromSeveralThreadsAtOnce) {
  // More than either queue limit, so blocks may be discarded when the trigger loop falls behind.
  // The test therefore checks the order of what was taken and not that all 2000 came through. The
  // timestamps 0 to 1999 serve as sequence numbers.
  constexpr long long kBlocks = 2000;
  BeamformerBuffer buffer;
  std::atomic<bool> produced{false};
  std::thread producer([&] {
    for (long long i = 0; i < kBlocks; ++i) {
      buffer.DataReady(ArrayBlock(i));
      if (i % 64 == 0) {
        std::this_thread::yield();
      }
    }
    // Set only after the last DataReady, so a true value means that no further block will arrive.
    produced = true;
  });
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop) {
      auto block = buffer.GetCurrentDataBlock();
      // The current block is null before the first trigger and after a trigger that found the
      // queue empty.
      if (block) {
        EXPECT_GE(block->GetSampleTimestamp().GetNanoSeconds(), 0);
      }
      (void)buffer.GetQueuedBlockCount();
    }
  });
  std::vector<long long> taken;
  // The flag is read before the count. In the other order, the queue could look empty, the
  // producer could then add its last blocks and set the flag, and the loop would end with blocks
  // left over.
  while (!produced || buffer.GetQueuedBlockCount() > 0) {
    buffer.TriggerData(Range(0, 0), BeamformerBuffer::InOrder);
    // A trigger on an empty queue clears the current block, so the previous one is not recorded a
    // second time.
    if (auto block = buffer.GetCurrentDataBlock()) {
      taken.push_back(block->GetSampleTimestamp().GetNanoSeconds());
    }
  }
  producer.join();
  // The reader loops until this is set, so it must come before the join.
  stop = true;
  reader.join();
  ASSERT_FALSE(taken.empty());
  for (size_t i = 1; i < taken.size(); ++i) {
    // The strict comparison fails on a block taken twice as well as on one out of order.
    ASSERT_LT(taken[i - 1], taken[i]);
  }
}
