/*
 * Checks that the logger collects start and end times, hands them out in complete groups and holds
 * an unfinished group back, also when several threads add at once. ComputeBeamformingFlops turns
 * such timings into a rate, given the group size and the operations of one group. The remaining
 * tests cover the scanner's static helpers for the number of work blocks and the FFT length.
 */
#include <core/spatialscanner/SpatialAudioScanner.h>
#include <core/spatialscanner/SpatialAudioScannerBeamformingFlopLogger.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace spatial_audio_scanner_beamforming_flop_logger_test {

namespace {

using Timing = SpatialAudioScannerBeamformingFlopLogger::Timing;
using TimePoint = SpatialAudioScannerBeamformingFlopLogger::TimePoint;

Timing At(long long startNs, long long endNs) {
  return {TimePoint(std::chrono::nanoseconds(startNs)), TimePoint(std::chrono::nanoseconds(endNs))};
}

TEST(SpatialAudioScannerBeamformingFlopLoggerTest, PopsWholeGroupsAndKeepsTheRestInOrder) {
  struct Case {
    size_t stored;
    size_t popped;
  };
  for (const Case& c : {Case{20, 16}, Case{7, 0}, Case{8, 8}, Case{0, 0}}) {
    SpatialAudioScannerBeamformingFlopLogger logger(361, 8);
    // The start time doubles as a sequence number, so the order can be checked after the pop.
    for (size_t i = 0; i < c.stored; ++i) logger.AddTiming(At(static_cast<long long>(i), 0));
    const std::vector<Timing> popped = logger.PopTimings();
    ASSERT_EQ(popped.size(), c.popped) << c.stored << " stored";
    for (size_t i = 0; i < popped.size(); ++i) {
      EXPECT_EQ(popped[i].first.time_since_epoch().count(), static_cast<long long>(i));
    }
    // The rest stays at the front, in order, for the next complete group.
    for (size_t i = c.stored; i < c.stored + 8; ++i) logger.AddTiming(At(static_cast<long long>(i), 0));
    const std::vector<Timing> next = logger.PopTimings();
    // With 20 stored, 16 were popped and 4 stayed; 8 more make 12, so one group of 8 comes out,
    // beginning with number 16.
    ASSERT_EQ(next.size(), ((c.stored - c.popped + 8) / 8) * 8);
    EXPECT_EQ(next.front().first.time_since_epoch().count(), static_cast<long long>(c.popped));
    EXPECT_EQ(logger.GetNumberOfGridPoints(), 361u);
  }
}

TEST(SpatialAudioScannerBeamformingFlopLoggerTest, TakesTimingsFromManyThreads) {
  SpatialAudioScannerBeamformingFlopLogger logger(10, 4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&logger] {
      for (int i = 0; i < 250; ++i) logger.AddTiming(At(0, 1));
    });
  }
  for (auto& thread : threads) thread.join();
  // 1000 timings are 250 full groups of 4, so none is held back; a single lost one would leave 999
  // and pop 996.
  EXPECT_EQ(logger.PopTimings().size(), 1000u);
  EXPECT_TRUE(logger.PopTimings().empty());
}

TEST(SpatialAudioScannerBeamformingFlopLoggerTest, AveragesTheRateOfEachGroupOverItsWholeSpan) {
  struct Case {
    const char* name;
    std::vector<Timing> timings;
    unsigned long perGroup;
    double operations;
    double rate;
  };
  // A group's rate is its operations over the time from its earliest start to its latest end, and
  // the result is the mean of these rates. Groups of 0.5 s and 1 s give 2e9 and 1e9, hence 1.5e9,
  // not 2e9 operations over 1.5 s.
  const Case cases[] = {
      {"one group over 0.5 s", {At(0, 200000000), At(100000000, 500000000)}, 2, 1e9, 2e9},
      {"the span runs from the earliest start to the latest end",
       {At(300000000, 400000000), At(0, 100000000), At(100000000, 1000000000)},
       3,
       1e9,
       1e9},
      {"two groups, their rates averaged", {At(0, 500000000), At(0, 1000000000)}, 1, 1e9, 1.5e9},
      {"an incomplete group at the end is ignored", {At(0, 500000000), At(0, 500000000), At(0, 10)}, 2, 1e9, 2e9},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(ComputeBeamformingFlops(c.timings, c.perGroup, c.operations), c.rate) << c.name;
  }
}

TEST(SpatialAudioScannerBeamformingFlopLoggerTest, WorksWithAtLeastOneWorkBlock) {
  EXPECT_EQ(SpatialAudioScanner::WorkBlocksFor(0), 1u);
  EXPECT_EQ(SpatialAudioScanner::WorkBlocksFor(1), 1u);
  EXPECT_EQ(SpatialAudioScanner::WorkBlocksFor(12), 12u);
  EXPECT_GE(SpatialAudioScanner::GetNumberOfWorkBlocks(), 1u);
  // A group of no timings per group still counts one.
  SpatialAudioScannerBeamformingFlopLogger logger(1, 0);
  EXPECT_EQ(logger.GetTimingsPerGroup(), 1u);
}

TEST(SpatialAudioScannerBeamformingFlopLoggerTest, SizesTheSpectrumToThePowerOfTwoThatHoldsTheSegment) {
  struct Case {
    int64_t segment;
    uint64_t length;
  };
  // The result is the smallest power of two not below the segment: 4096 stays, 4097 goes up to
  // 8192, and 0 gives 1.
  for (const Case& c : {Case{0, 1}, Case{1, 1}, Case{2, 2}, Case{3, 4}, Case{4096, 4096}, Case{4097, 8192},
                        Case{4410, 8192}, Case{4800, 8192}, Case{2205, 4096}}) {
    EXPECT_EQ(SpatialAudioScanner::FftLengthForSegment(c.segment), c.length) << "L = " << c.segment;
  }
}

}  // namespace

}  // namespace spatial_audio_scanner_beamforming_flop_logger_test
