/*
 * Feeds timestamped blocks without samples to a ZqBlockAligner and checks when AddBlock returns a
 * set with one block per expected stream. A set comes out when the streams' newest blocks lie
 * closer together than a tolerance that depends on the sample rate. The aligner keeps state
 * between calls, namely the blocks it holds and the first rate it saw, so the order of the
 * AddBlock calls in each test matters.
 */
#include <core/visualization/transform/ZqBlockAligner.h>

#include "TransformTestBlocks.h"
#include "support/ZqLogCapture.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

namespace {

// A and B are the expected pair in the two-stream tests; C is the stranger that gets refused.
const StreamIdentifier kA{0, 0};
const StreamIdentifier kB{0, 1};
const StreamIdentifier kC{1, 0};

using AlignedSet = std::map<StreamIdentifier, ArrayDataBlockPtr>;

TEST(ZqBlockAlignerTest, TolerancesAreTwoPointOneSamplePeriodsTruncated) {
  // 2.1 / 16537.5 Hz is 126984.13 ns and 2.1 / 44100 Hz is 47619.05 ns; the fraction is cut off.
  EXPECT_EQ(ZqBlockAligner::ToleranceAt16537Hz(), 126984);
  EXPECT_EQ(ZqBlockAligner::ToleranceOtherwise(), 47619);
}

TEST(ZqBlockAlignerTest, AlignsStreamsWithinTheToleranceOfTheirRate) {
  struct Case {
    double rateHz;  // 0: blocks without configuration
    long long differenceNs;
    bool aligned;
  };
  // The difference has to be strictly below the tolerance, in either direction: 47618 passes and
  // 47619 fails. Rates other than 16537.5 Hz, and blocks without a configuration, get the narrow
  // tolerance.
  const Case cases[] = {
      {48000.0, 47618, true},   {48000.0, 47619, false},  {48000.0, -47618, true}, {48000.0, -47619, false},
      {44100.0, 0, true},       {33075.0, 47619, false},  {22050.0, 47618, true},  {16537.5, 126983, true},
      {16537.5, 126984, false}, {16537.5, -126983, true}, {0.0, 47618, true},      {0.0, 126983, false},
  };
  for (const Case& c : cases) {
    auto configuration = c.rateHz == 0.0 ? nullptr : TestConfiguration(2, c.rateHz);
    ZqBlockAligner aligner({kA, kB});
    // A base of one second keeps the timestamps positive when the difference is negative.
    const long long base = 1'000'000'000;
    EXPECT_FALSE(aligner.AddBlock(TimedBlock(kA, base, configuration)));
    const auto set = aligner.AddBlock(TimedBlock(kB, base + c.differenceNs, configuration));
    EXPECT_EQ(set.has_value(), c.aligned) << "rate " << c.rateHz << " difference " << c.differenceNs;
    // The aligned state can still be queried after AddBlock has handed the set out.
    EXPECT_EQ(aligner.HasDataBlocksAligned(), c.aligned) << "rate " << c.rateHz << " difference " << c.differenceNs;
  }
}

TEST(ZqBlockAlignerTest, HandsOutEveryBlockOfASingleStreamAtOnce) {
  ZqBlockAligner aligner({kB});
  // The last time jumps backwards: with one stream there is no other block to compare with, so
  // order does not matter.
  for (long long time : {5LL, 1'000'000'000LL, 7LL}) {
    auto block = TimedBlock(kB, time, TestConfiguration(2, 48000.0));
    const auto set = aligner.AddBlock(block);
    ASSERT_TRUE(set.has_value());
    EXPECT_EQ(*set, (AlignedSet{{kB, block}}));
  }
}

TEST(ZqBlockAlignerTest, WaitsForALaggingStreamAndHandsOutTheNewestBlocks) {
  auto configuration = TestConfiguration(2, 48000.0);
  ZqBlockAligner aligner({kA, kB});
  // A's blocks are 10 ms apart, far beyond the 47619 ns tolerance, so B's block at 20 ms can pair
  // only with A's newest. The blocks at 0 and 10 ms are never handed out.
  EXPECT_FALSE(aligner.AddBlock(TimedBlock(kA, 0, configuration)));
  EXPECT_FALSE(aligner.AddBlock(TimedBlock(kA, 10'000'000, configuration)));
  auto a20 = TimedBlock(kA, 20'000'000, configuration);
  EXPECT_FALSE(aligner.AddBlock(a20));
  auto b20 = TimedBlock(kB, 20'000'000, configuration);
  const auto set = aligner.AddBlock(b20);
  ASSERT_TRUE(set.has_value());
  EXPECT_EQ(*set, (AlignedSet{{kA, a20}, {kB, b20}}));

  // A stream that runs ahead after a hand-out waits for the others' matching blocks.
  auto a30 = TimedBlock(kA, 30'000'000, configuration);
  EXPECT_FALSE(aligner.AddBlock(a30));
  auto b30 = TimedBlock(kB, 30'000'000, configuration);
  const auto next = aligner.AddBlock(b30);
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(*next, (AlignedSet{{kA, a30}, {kB, b30}}));
}

TEST(ZqBlockAlignerTest, RefusesBlocksOfUnexpectedStreamsWithAWarning) {
  ZqLogCapture log;
  auto configuration = TestConfiguration(2, 48000.0);
  ZqBlockAligner aligner({kA, kB});
  auto a = TimedBlock(kA, 0, configuration);
  EXPECT_FALSE(aligner.AddBlock(a));
  EXPECT_FALSE(aligner.DataBlockValidForIdentifiers(TimedBlock(kC, 0, configuration)));
  EXPECT_TRUE(aligner.DataBlockValidForIdentifiers(a));
  EXPECT_FALSE(aligner.AddBlock(TimedBlock(kC, 0, configuration)));
  // One warning for both calls: the query DataBlockValidForIdentifiers stays silent and AddBlock
  // logs.
  EXPECT_EQ(log.Count("invalid streamIdentifer of block, invalid block identifier = 1, 0"), 1u);
  // The refused block took no place: A's block still waits for B's.
  auto b = TimedBlock(kB, 0, configuration);
  const auto set = aligner.AddBlock(b);
  ASSERT_TRUE(set.has_value());
  EXPECT_EQ(*set, (AlignedSet{{kA, a}, {kB, b}}));

  // With no expected streams, "all streams are aligned" would hold trivially; the aligner must
  // still report false.
  ZqBlockAligner nothingExpected({});
  EXPECT_FALSE(nothingExpected.AddBlock(TimedBlock(kA, 0, configuration)));
  EXPECT_FALSE(nothingExpected.HasDataBlocksAligned());
  EXPECT_EQ(log.Count("invalid streamIdentifer of block, invalid block identifier = 0, 0"), 1u);
}

TEST(ZqBlockAlignerTest, KeepsTheFirstSampleRateAndLogsADifferentOne) {
  ZqLogCapture log;
  ZqBlockAligner aligner({kA, kB});
  // The rate of 16537.5 Hz fixed by the first block keeps the wide tolerance.
  EXPECT_FALSE(aligner.AddBlock(TimedBlock(kA, 0, TestConfiguration(2, 16537.5))));
  // 100000 ns lies between the two tolerances, so this set comes out only if the first block's
  // rate, not this one's, decides.
  EXPECT_TRUE(aligner.AddBlock(TimedBlock(kB, 100'000, TestConfiguration(2, 48000.0))));
  EXPECT_EQ(log.Count("Samplerate from blocks are not equal"), 1u);
  // A block without configuration neither fixes nor changes it.
  ZqBlockAligner unknownRate({kA, kB});
  EXPECT_FALSE(unknownRate.AddBlock(TimedBlock(kA, 0, nullptr)));
  EXPECT_FALSE(unknownRate.AddBlock(TimedBlock(kB, 100'000, nullptr)));
  // 40000 ns fits either tolerance. This block also fixes the rate, which is why the same 100000
  // ns refused above passes next, against A's block at 0 that is still held after the hand-out.
  EXPECT_TRUE(unknownRate.AddBlock(TimedBlock(kB, 40'000, TestConfiguration(2, 16537.5))));
  EXPECT_TRUE(unknownRate.AddBlock(TimedBlock(kB, 100'000, nullptr)));
}

}  // namespace
