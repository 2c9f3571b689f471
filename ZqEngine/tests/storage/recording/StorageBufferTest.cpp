/*
 * Covers the buffer that holds recent blocks, and then the helper that passes blocks from it to a
 * file writer. The buffer tests add blocks of chosen time and size and compare the held times and
 * the byte total after a change. The helper tests send blocks through DataReady to a synchronizer
 * whose factory makes fake writers, and check which blocks reached those writers or when a hold
 * ends. Block times there are offsets from a common base, which is subtracted again before written
 * blocks are compared.
 */
#include <core/storage/recording/StorageBuffer.h>
#include <core/storage/recording/StorageHelper.h>

#include <gtest/gtest.h>

#include "storage/writer/WriterTestSupport.h"
#include "stream/block/StreamTestFakes.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace storage_buffer_test {

namespace {

constexpr long long kSecond = 1'000'000'000;

// The payload is made of 16-bit samples, hence bytes / 2: 10 bytes become 5 samples. Sizes must be
// even, or the block is one byte smaller than the byte totals in the tests assume. The decoder and
// configuration are created once and shared by the blocks.
std::shared_ptr<StreamDataBlock> SizedBlock(StreamIdentifier stream, long long timestampNs, size_t bytes) {
  static const auto decoder = std::make_shared<FakeArrayDecoder>();
  static const auto configuration = MakeArrayConfiguration(2, 1);
  return MakeArrayBlock(decoder, configuration, std::vector<int16_t>(bytes / 2, 7), stream, timestampNs);
}

// The times come in the buffer's own iteration order, so the comparisons also check that blocks
// are sorted by time across streams.
std::vector<long long> HeldTimes(const StorageBuffer& buffer) {
  std::vector<long long> times;
  for (const auto& [identifier, block] : buffer.GetBuffer()) {
    times.push_back(identifier.sampleTimestamp.GetNanoSeconds());
  }
  return times;
}

TEST(StorageBufferTest, KeepsTheSpanOfItsLengthOverAllStreams) {
  struct Step {
    StreamIdentifier stream;
    long long timestampNs;
    std::vector<long long> held;
  };
  // The window ends at the newest block, whichever stream it is from. At 5.5 s it begins at 0.5 s,
  // so the block at 0 s goes. At 7.5 s it begins at 2.5 s, so the one at 2 s goes too.
  const std::vector<Step> steps = {
      {{0, 0}, 0, {0}},
      {{0, 1}, 2 * kSecond, {0, 2 * kSecond}},
      {{0, 0}, 5 * kSecond, {0, 2 * kSecond, 5 * kSecond}},  // exactly 5 s: all kept
      {{1, 0}, 5500'000'000, {2 * kSecond, 5 * kSecond, 5500'000'000}},
      {{0, 1}, 7500'000'000, {5 * kSecond, 5500'000'000, 7500'000'000}},
  };
  // The largest possible byte limit leaves the time span as the only reason to drop a block.
  StorageBuffer buffer(ZqTimeInterval::Seconds(5.0), UINT64_MAX);
  for (const auto& step : steps) {
    buffer.AddBlock(SizedBlock(step.stream, step.timestampNs, 10));
    EXPECT_EQ(HeldTimes(buffer), step.held) << step.timestampNs;
    EXPECT_EQ(buffer.GetBufferedBytes(), 10u * step.held.size());
  }
}

TEST(StorageBufferTest, BoundsTheBytesHeld) {
  struct Case {
    long long lengthNs;
    uint64_t maxBytes;
    size_t blockBytes;
    size_t held;
  };
  // With a limit of 1000, two blocks of 400 fit (800) and a third would make 1200. A block of 1200
  // is too large alone, so nothing is held. A byte limit of zero, or a length that is zero or
  // negative, keeps the buffer empty.
  for (const Case& row : std::vector<Case>{{10 * kSecond, 0, 400, 0},
                                           {10 * kSecond, 1000, 400, 2},
                                           {10 * kSecond, 1000, 1200, 0},
                                           {0, 1000, 10, 0},
                                           {-kSecond, 1000, 10, 0}}) {
    StorageBuffer buffer(ZqTimeInterval(row.lengthNs), row.maxBytes);
    for (int i = 0; i < 5; ++i) {
      // The five blocks span 0.4 s, far less than the 10 s length, so in those rows only the byte
      // limit can drop any.
      buffer.AddBlock(SizedBlock({0, 0}, i * 100'000'000LL, row.blockBytes));
    }
    EXPECT_EQ(buffer.GetBuffer().size(), row.held) << row.maxBytes << " " << row.blockBytes;
    EXPECT_EQ(buffer.GetBufferedBytes(), row.held * row.blockBytes);
  }
}

TEST(StorageBufferTest, ABlockOfAHeldIdentifierReplacesIt) {
  StorageBuffer buffer(ZqTimeInterval::Seconds(1.0), UINT64_MAX);
  buffer.AddBlock(SizedBlock({0, 0}, 0, 100));
  auto second = SizedBlock({0, 0}, 0, 40);
  // The address is taken before the move, because afterwards it is the only way to tell the second
  // block from the first.
  const StreamDataBlock* expected = second.get();
  buffer.AddBlock(std::move(second));
  ASSERT_EQ(buffer.GetBuffer().size(), 1u);
  EXPECT_EQ(buffer.GetBuffer().begin()->second.get(), expected);
  // The replaced block's 100 bytes must be taken off the total, otherwise it would be 140.
  EXPECT_EQ(buffer.GetBufferedBytes(), 40u);
}

TEST(StorageBufferTest, ChangingTheLengthPrunesOrClears) {
  StorageBuffer buffer(ZqTimeInterval::Seconds(10.0), UINT64_MAX);
  // Eleven blocks from 0 s to 10 s span exactly the length, so none is dropped yet.
  for (int i = 0; i <= 10; ++i) buffer.AddBlock(SizedBlock({0, 0}, i * kSecond, 10));
  buffer.SetPreBufferLength(ZqTimeInterval::Seconds(20.0));
  EXPECT_EQ(buffer.GetBuffer().size(), 11u);
  buffer.SetPreBufferLength(ZqTimeInterval::Seconds(3.0));
  // Shortening prunes at once, without waiting for a new block: 10 s minus 3 s is 7 s, and the
  // block exactly on that edge stays.
  EXPECT_EQ(HeldTimes(buffer), (std::vector<long long>{7 * kSecond, 8 * kSecond, 9 * kSecond, 10 * kSecond}));
  buffer.SetPreBufferLength(ZqTimeInterval());
  EXPECT_TRUE(buffer.GetBuffer().empty());
  EXPECT_EQ(buffer.GetBufferedBytes(), 0u);
}

class StorageHelperTest : public ::testing::Test {
 protected:
  // Feeds three blocks before writing starts and one after, then returns the identifiers that
  // reached the file, with times relative to the base. The writer lives in an inner scope, so it
  // is gone before the result is read.
  std::vector<BlockIdentifier> Written(bool includeBuffer) {
    writertest::FakeWriters writers;
    const long long base = writertest::Base();
    {
      StreamsWriterSynchronizer writer((mFolder / "file").string(), {}, {}, 0, writers.Factory());
      writertest::Describe(writer);
      // Declared after the writer and so destroyed before it: the helper never outlives the writer
      // it was given.
      StorageHelper helper(ZqTimeInterval::Seconds(10.0), UINT64_MAX);
      // The latest block arrives first and stream {0, 1} before {0, 0}, so the expected order can
      // only come from sorting by time and then by stream.
      helper.DataReady(writertest::Block({1, 0}, base + kSecond));
      helper.DataReady(writertest::Block({0, 1}, base));
      helper.DataReady(writertest::Block({0, 0}, base));
      helper.StartWriting(writer, includeBuffer);
      // Starting empties the buffer in both modes, whether the held blocks go to the file or are
      // dropped.
      EXPECT_TRUE(helper.GetBufferedBlocks().empty());
      helper.DataReady(writertest::Block({0, 0}, base + 2 * kSecond));
    }
    std::vector<BlockIdentifier> written;
    for (const auto& block : writers.At(0)->Blocks()) {
      written.push_back(block->blockIdentifier);
      written.back().sampleTimestamp = ZqTimestamp(block->blockIdentifier.sampleTimestamp.GetNanoSeconds() - base);
    }
    return written;
  }
  writertest::EngineWithEvents mEngine;
  ZqTestTempFolder mFolder;
};

TEST_F(StorageHelperTest, HandsTheHeldBlocksOverOldestFirstThenEveryNewOne) {
  EXPECT_EQ(Written(true), (std::vector<BlockIdentifier>{{{0, 0}, ZqTimestamp(0LL)},
                                                         {{0, 1}, ZqTimestamp(0LL)},
                                                         {{1, 0}, ZqTimestamp(kSecond)},
                                                         {{0, 0}, ZqTimestamp(2 * kSecond)}}));
}

TEST_F(StorageHelperTest, WithoutThePreBufferTheFileBeginsWithTheNextBlock) {
  EXPECT_EQ(Written(false), (std::vector<BlockIdentifier>{{{0, 0}, ZqTimestamp(2 * kSecond)}}));
}

// A hold of 1 s set while the newest block is at 0 s: each stream writes up to its first block at
// or past 1 s and nothing later; the hold is reached, and calls back once, when both streams
// have. Released before its end, a hold lifts; once reached, it stays. The file holds the blocks
// in time order.
TEST_F(StorageHelperTest, AHoldEndsEveryStreamWithItsFirstBlockAtTheHoldsEnd) {
  struct Case {
    const char* name;
    bool releaseBeforeTheEnd;
    std::vector<long long> writtenTenths;  // stream 0 even, stream 1 odd: time * 10 * 2 + stream
    int calls;
  };
  // Stream 1 at 1.2 s is 12 * 2 + 1 = 25, the last block of the held row. The released row goes on
  // with 27 (stream 1 at 1.3 s) and 30 (stream 0 at 1.5 s).
  const std::vector<Case> cases = {
      {"held", false, {0, 10, 19, 20, 25}, 1},
      {"released", true, {0, 10, 19, 20, 25, 27, 30}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writertest::FakeWriters writers;
    const long long base = writertest::Base();
    const auto at = [&](uint64_t stream, long long tenths) {
      return writertest::Block({stream, 0}, base + kSecond * tenths / 10);
    };
    int calls = 0;
    {
      StreamsWriterSynchronizer writer((mFolder / c.name).string(), {}, {}, 0, writers.Factory());
      writertest::Describe(writer);
      StorageHelper helper(ZqTimeInterval::Seconds(10.0), UINT64_MAX);
      helper.StartWriting(writer, false);
      helper.DataReady(at(0, 0));
      helper.Hold(ZqTimeInterval::Seconds(1.0), [&] { ++calls; });
      // Has to be ignored while the first hold runs. Adding 100 makes a call of this one stand out
      // in the count.
      helper.Hold(ZqTimeInterval::Seconds(5.0), [&] { calls += 100; });  // one hold at a time
      EXPECT_TRUE(helper.IsHolding());
      helper.DataReady(at(0, 5));
      helper.DataReady(at(1, 9));
      if (c.releaseBeforeTheEnd) helper.ReleaseHold();
      helper.DataReady(at(0, 10));
      helper.DataReady(at(0, 15));
      // Stream 0 has passed the end at 1 s, but stream 1 has only come to 0.9 s.
      EXPECT_FALSE(helper.HoldReached()) << "the other stream is not there yet";
      helper.DataReady(at(1, 12));
      EXPECT_EQ(helper.HoldReached(), !c.releaseBeforeTheEnd);
      helper.ReleaseHold();
      EXPECT_EQ(helper.HoldReached(), !c.releaseBeforeTheEnd) << "a reached hold stays";
      EXPECT_FALSE(helper.IsHolding());
      helper.DataReady(at(1, 13));
    }
    std::vector<long long> written;
    for (const auto& block : writers.At(0)->Blocks()) {
      const long long tenths = (block->blockIdentifier.sampleTimestamp.GetNanoSeconds() - base) * 10 / kSecond;
      // The lambda above puts the stream number in the first field of the identifier, so it is
      // read back from groupIndex.
      written.push_back(tenths * 2 + static_cast<long long>(block->blockIdentifier.streamIdentifier.groupIndex));
    }
    EXPECT_EQ(written, c.writtenTenths);
    EXPECT_EQ(calls, c.calls);
  }
}

// A stream that stops before the end holds the recording only until another is a second past it.
TEST_F(StorageHelperTest, AStreamThatStopsHoldsTheEndOneSecondOfTheOthersTime) {
  writertest::FakeWriters writers;
  const long long base = writertest::Base();
  StreamsWriterSynchronizer writer((mFolder / "file").string(), {}, {}, 0, writers.Factory());
  writertest::Describe(writer);
  StorageHelper helper(ZqTimeInterval::Seconds(10.0), UINT64_MAX);
  helper.StartWriting(writer, false);
  int calls = 0;
  // Set before any block has arrived, so the end is counted from the first blocks: 1 s after the
  // base.
  helper.Hold(ZqTimeInterval::Seconds(1.0), [&] { ++calls; });
  helper.DataReady(writertest::Block({1, 0}, base));
  helper.DataReady(writertest::Block({0, 0}, base));
  helper.DataReady(writertest::Block({0, 0}, base + kSecond));
  helper.DataReady(writertest::Block({0, 0}, base + kSecond * 19 / 10));
  EXPECT_EQ(calls, 0);
  // Stream 1 never gets to the end at 1 s. At 1.9 s stream 0 is only 0.9 s past it and the hold
  // still waits; at 2 s a full second has gone by and the hold ends without stream 1.
  helper.DataReady(writertest::Block({0, 0}, base + 2 * kSecond));
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(helper.HoldReached());
}

// A length limit of 1 s counts from the first block written, here the pre-buffer's at 0 s, not
// from when it is set: each stream writes up to its first block at or past 1 s and nothing later,
// however many blocks come after, and a second limit changes nothing.
TEST_F(StorageHelperTest, ALengthLimitEndsEveryStreamWithItsFirstBlockAtTheLimitFromTheFirstBlock) {
  writertest::FakeWriters writers;
  const long long base = writertest::Base();
  const auto at = [&](uint64_t stream, long long tenths) {
    return writertest::Block({stream, 0}, base + kSecond * tenths / 10);
  };
  {
    StreamsWriterSynchronizer writer((mFolder / "file").string(), {}, {}, 0, writers.Factory());
    writertest::Describe(writer);
    StorageHelper helper(ZqTimeInterval::Seconds(10.0), UINT64_MAX);
    helper.DataReady(at(0, 0));
    helper.StartWriting(writer, true);
    helper.DataReady(at(0, 5));
    helper.DataReady(at(1, 6));
    // The newest block is at 0.6 s by now. Counted from there the end would be 1.6 s, and stream 0
    // would also write its block at 1.1 s.
    helper.LimitLength(ZqTimeInterval::Seconds(1.0));
    helper.LimitLength(ZqTimeInterval::Seconds(5.0));
    // Stream 0 comes to 2 s, a full second past the limit, before stream 1 goes on. Stream 1 must
    // still get its closing block at 1.2 s into the file.
    for (long long tenths : {9, 10, 11, 20}) helper.DataReady(at(0, tenths));
    for (long long tenths : {12, 13}) helper.DataReady(at(1, tenths));
  }
  std::vector<long long> written;
  for (const auto& block : writers.At(0)->Blocks()) {
    const long long tenths = (block->blockIdentifier.sampleTimestamp.GetNanoSeconds() - base) * 10 / kSecond;
    written.push_back(tenths * 2 + static_cast<long long>(block->blockIdentifier.streamIdentifier.groupIndex));
  }
  EXPECT_EQ(written, (std::vector<long long>{0, 10, 13, 18, 20, 25}));
}

}  // namespace

}  // namespace storage_buffer_test
