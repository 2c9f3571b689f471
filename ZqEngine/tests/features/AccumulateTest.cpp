/*
 * Feeds small arrays to ZqPreProcessing::Accumulate, which joins successive inputs along the first
 * dimension into larger, possibly overlapping outputs. A step is built from input shape, output
 * shape, duration of one input, overlap in rows, padding option and the flag for newest first. The
 * tests attach an Outputs collector before the first AddData, then compare the values, shapes and
 * timestamps it gathered. A step keeps rows and its time base between calls, so the order of the
 * inputs decides each result. Values that count upwards make it visible which input each output
 * place came from.
 */
#include <core/features/Accumulate.h>

#include "PreProcessingTestSupport.h"

#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <string>
#include <vector>

namespace accumulate_test {

using namespace preprocessing_test;

namespace {

using A1 = ZqNDArray<float, 1>;
using A2 = ZqNDArray<float, 2>;
using A3 = ZqNDArray<float, 3>;
using Opts = SampleDataProcessorOptions;

// Nanoseconds in a millisecond, the unit in which the intervals and timestamps here are given.
constexpr long long kMs = 1'000'000;

// count values k, k + 1, ... in an array of the shape.
template <typename Array>
Array Counting(typename Array::ShapeType shape, float first) {
  return Array::Range(shape, first, 1.0f);
}

}  // namespace

TEST(Accumulate, SameRankJoinsInputsWithOverlap) {
  // Four samples last 4 ms, so eight last 8 ms. With 4 of the 8 kept for the next output, 4 are
  // new each time, which gives the period of 4 ms.
  ZqPreProcessing::Accumulate<A1, A1> step({4}, {8}, ZqTimeInterval(4 * kMs), 4, Opts::None, false);
  EXPECT_EQ(step.GetOutputLength(), ZqTimeInterval(8 * kMs));
  EXPECT_EQ(step.GetOutputPeriod(), ZqTimeInterval(4 * kMs));
  EXPECT_EQ(step.GetOutputShape(), (A1::ShapeType{8}));
  Outputs<A1, A1> outputs(step);
  const long long t0 = 1000 * kMs;
  for (int i = 0; i < 4; ++i) {
    // Inputs after the first carry 7 ns too much. The outputs' times must not show it.
    step.AddData(Counting<A1>({4}, static_cast<float>(4 * i)), ZqTimestamp(t0 + 4 * kMs * i + (i ? 7 : 0)));
    // Two inputs fill the first output. After that the overlap supplies one half, so each further
    // input completes another: 0, 1, 2, 3.
    EXPECT_EQ(outputs.Count(), static_cast<size_t>(i == 0 ? 0 : i)) << "after input " << i;
  }
  ASSERT_EQ(outputs.Count(), 3u);
  EXPECT_EQ(outputs[0].values, (std::vector<float>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(outputs[1].values, (std::vector<float>{4, 5, 6, 7, 8, 9, 10, 11}));
  EXPECT_EQ(outputs[2].values, (std::vector<float>{8, 9, 10, 11, 12, 13, 14, 15}));
  // The first input's timestamp, then one period after the other, whatever the inputs carry.
  EXPECT_EQ(outputs[0].timestampNs, t0);
  // Taken from the input, this would be 7 ns more.
  EXPECT_EQ(outputs[1].timestampNs, t0 + 4 * kMs);
  EXPECT_EQ(outputs[2].timestampNs, t0 + 8 * kMs);
}

TEST(Accumulate, OneRankUpStacksSpectraAndOverlapsRows) {
  for (const bool inverse : {false, true}) {
    // Each input is one row of 20 ms. Ten rows make 200 ms, and 10 - 5 new rows make a period of
    // 100 ms.
    ZqPreProcessing::Accumulate<A1, A2> step({257}, {10, 257}, ZqTimeInterval(20 * kMs), 5, Opts::None, inverse);
    EXPECT_EQ(step.GetOutputLength(), ZqTimeInterval(200 * kMs));
    EXPECT_EQ(step.GetOutputPeriod(), ZqTimeInterval(100 * kMs));
    Outputs<A1, A2> outputs(step);
    // Collects how many inputs had been given when an output came: 10 for the first, then 5 more
    // for each.
    std::vector<size_t> outputAfter;
    for (int i = 0; i < 20; ++i) {
      const size_t before = outputs.Count();
      // Every value of a spectrum is its input's number, so one value is enough to tell which
      // input a row came from.
      step.AddData(A1::Ones({257}) *= static_cast<float>(i), ZqTimestamp(20 * kMs * i + kMs));
      if (outputs.Count() != before) outputAfter.push_back(static_cast<size_t>(i + 1));
    }
    EXPECT_EQ(outputAfter, (std::vector<size_t>{10, 15, 20})) << "inverse " << inverse;
    ASSERT_EQ(outputs.Count(), 3u);
    EXPECT_EQ(outputs[1].shape, (std::vector<size_t>{10, 257}));
    // Row r of the second output: input 5 + r (oldest first), or 14 - r (newest first).
    for (size_t r = 0; r < 10; ++r) {
      const float expected = static_cast<float>(inverse ? 14 - r : 5 + r);
      EXPECT_EQ(outputs[1].values[r * 257], expected) << "row " << r << " inverse " << inverse;
      // First and last column are both checked, to see that a row is one whole spectrum and not
      // shifted into its neighbour.
      EXPECT_EQ(outputs[1].values[r * 257 + 256], expected) << "row " << r << " inverse " << inverse;
    }
    // The first input is stamped 1 ms, and the second output follows one period of 100 ms later.
    // The order of the rows has no effect on it.
    EXPECT_EQ(outputs[1].timestampNs, kMs + 100 * kMs);
  }
}

TEST(Accumulate, RowsOfAnInputMayStraddleOutputs) {
  // The interval belongs to a whole input of two rows, so a row lasts 1 ms and the five rows of an
  // output 5 ms.
  ZqPreProcessing::Accumulate<A2, A2> step({2, 3}, {5, 3}, ZqTimeInterval(2 * kMs), 0, Opts::None, false);
  EXPECT_EQ(step.GetOutputLength(), ZqTimeInterval(5 * kMs));
  Outputs<A2, A2> outputs(step);
  for (int i = 0; i < 5; ++i) {
    // Five inputs of two rows fill exactly two outputs. The third input holds 12 to 17: its row
    // 12, 13, 14 ends the first output, and 15, 16, 17 begins the second.
    step.AddData(Counting<A2>({2, 3}, static_cast<float>(6 * i)), ZqTimestamp(2 * kMs * i + 1));
  }
  ASSERT_EQ(outputs.Count(), 2u);
  // Inputs 1 and 2 and the first row of input 3, then the second row of input 3 onwards.
  std::vector<float> first(15), second(15);
  std::iota(first.begin(), first.end(), 0.0f);
  std::iota(second.begin(), second.end(), 15.0f);
  EXPECT_EQ(outputs[0].values, first);
  EXPECT_EQ(outputs[1].values, second);
}

TEST(Accumulate, InverseOrderPutsTheNewestRowFirst) {
  ZqPreProcessing::Accumulate<A1, A2> step({2}, {3, 2}, ZqTimeInterval(kMs), 0, Opts::None, true);
  Outputs<A1, A2> outputs(step);
  step.AddData(A1({2}, {1, 2}), ZqTimestamp(1LL));
  step.AddData(A1({2}, {3, 4}), ZqTimestamp(2LL));
  step.AddData(A1({2}, {5, 6}), ZqTimestamp(3LL));
  ASSERT_EQ(outputs.Count(), 1u);
  // Just the rows change places. Within a row the values keep their order, 5, 6 and not 6, 5.
  EXPECT_EQ(outputs[0].values, (std::vector<float>{5, 6, 3, 4, 1, 2}));
}

TEST(Accumulate, ZeroPaddingDeliversFromTheFirstInput) {
  // An overlap of 3 in 4 advances by one row per output, which padding requires. The three rows
  // still lacking at the first input are taken as zeros, so the output need not wait for the
  // fourth.
  ZqPreProcessing::Accumulate<A1, A1> step({1}, {4}, ZqTimeInterval(kMs), 3, Opts::Zeros, false);
  Outputs<A1, A1> outputs(step);
  step.AddData(A1({1}, {7}), ZqTimestamp(1LL));
  step.AddData(A1({1}, {8}), ZqTimestamp(2LL));
  ASSERT_EQ(outputs.Count(), 2u);
  EXPECT_EQ(outputs[0].values, (std::vector<float>{0, 0, 0, 7}));
  EXPECT_EQ(outputs[1].values, (std::vector<float>{0, 0, 7, 8}));
}

TEST(Accumulate, RefusesShapesItCannotFill) {
  struct Case {
    const char* name;
    // Held back as a function, so that the exception is thrown inside ZqThrownText, one case at a
    // time.
    std::function<void()> construct;
    // The kind of exception, a colon and its message. The kind tells the refusals of Accumulate
    // itself from those of SampleDataProcessor.
    std::string expected;
  };
  const ZqTimeInterval ms(kMs);
  const std::vector<Case> cases = {
      {"trailing lengths differ",
       [&] {
         ZqPreProcessing::Accumulate<A1, A2>({257}, {10, 256}, ms, 0, Opts::None, false);
       },
       "runtime_error: Accumulate: Output shape must match input shape except for the first dimension."},
      {"same rank, trailing lengths differ",
       [&] {
         // 6 values fit into 8, so the size is no obstacle and the differing lengths 3 and 2 are
         // what is refused.
         ZqPreProcessing::Accumulate<A2, A2>({2, 3}, {4, 2}, ms, 0, Opts::None, false);
       },
       "runtime_error: Accumulate: Output shape must match input shape except for the first dimension."},
      {"more input than output", [&] { ZqPreProcessing::Accumulate<A1, A1>({8}, {4}, ms, 0, Opts::None, false); },
       "runtime_error: Can't accumulate with more input (8) than output (4) samples"},
      {"rank down",
       [&] {
         // 32 values would fit into 100, which lets this case get as far as the check of the
         // ranks.
         ZqPreProcessing::Accumulate<A2, A1>({4, 8}, {100}, ms, 0, Opts::None, false);
       },
       "runtime_error: Accumulate: Output dimensions must be equal to or one higher than input dimensions."},
      {"rank down, more input",
       [&] {
         // The same ranks as before, but 32 values do not fit into 16. The message shows that the
         // sizes are compared before the ranks.
         ZqPreProcessing::Accumulate<A2, A1>({4, 8}, {16}, ms, 0, Opts::None, false);
       },
       "runtime_error: Can't accumulate with more input (32) than output (16) samples"},
      {"two ranks up",
       [&] {
         // The sizes and the last length agree, leaving the step of two ranks as the reason.
         ZqPreProcessing::Accumulate<A1, A3>({4}, {2, 2, 4}, ms, 0, Opts::None, false);
       },
       "runtime_error: Accumulate: Output dimensions must be equal to or one higher than input dimensions."},
      {"overlap equal to the first length",
       [&] {
         // Keeping all 10 rows would leave no new row between outputs. An overlap equal to the
         // length passes the check in Accumulate and is refused by SampleDataProcessor.
         ZqPreProcessing::Accumulate<A1, A2>({4}, {10, 4}, ms, 10, Opts::None, false);
       },
       "invalid_argument: SampleDataProcessor numberOfSamplesToOverlap cannot be larger or equal than "
       "numberOfSamplesToAccumulate"},
      {"overlap above the first length",
       [&] {
         ZqPreProcessing::Accumulate<A1, A2>({4}, {10, 4}, ms, 11, Opts::None, false);
       },
       "runtime_error: Accumulate: Overlap cannot be greater than length of the first output dimension."},
      {"negative overlap",
       [&] {
         // A negative overlap is not greater than the first length either, so it too is refused by
         // SampleDataProcessor, with the same text as an equal one.
         ZqPreProcessing::Accumulate<A1, A2>({4}, {10, 4}, ms, -1, Opts::None, false);
       },
       "invalid_argument: SampleDataProcessor numberOfSamplesToOverlap cannot be larger or equal than "
       "numberOfSamplesToAccumulate"},
      {"padding advancing by more than one row",
       [&] { ZqPreProcessing::Accumulate<A1, A1>({1}, {4}, ms, 2, Opts::Copy, false); },
       "invalid_argument: SampleDataProcessor numberOfSamplesToAccumulate - numberOfSamplesToOverlap cannot be larger "
       "than 1 when padding is enabled"},
      {"input length of 0 (same rank)",
       [&] { ZqPreProcessing::Accumulate<A1, A1>({0}, {4}, ms, 0, Opts::None, false); },
       "runtime_error: Accumulate: Input shape dimension 0 has length 0."},
      {"input length of 0 (rank up)",
       [&] {
         // Input and output agree in their trailing lengths, 2 and 0, so the refusal is for the
         // empty dimension, named by its index in the input.
         ZqPreProcessing::Accumulate<A2, A3>({2, 0}, {3, 2, 0}, ms, 0, Opts::None, false);
       },
       "runtime_error: Accumulate: Input shape dimension 1 has length 0."},
      {"output of more than 64 Mi values",
       [&] {
         // One row above the limit: 65536 * 1024 is 67108864, and 65537 * 1024 is 67109888.
         ZqPreProcessing::Accumulate<A1, A2>({1024}, {65537, 1024}, ms, 0, Opts::None, false);
       },
       "runtime_error: ZqPreProcessing: Shape holds more than 67108864 values."},
      {"output whose product wraps",
       [&] {
         // 2^33 * 2^31 is 2^64, which is 0 in 64 bits. A plain product compared with the limit
         // would let this shape through, so the check has to notice the size before it wraps.
         ZqPreProcessing::Accumulate<A2, A3>({1ULL << 33, 1ULL << 31}, {2, 1ULL << 33, 1ULL << 31}, ms, 0, Opts::None,
                                             false);
       },
       "runtime_error: ZqPreProcessing: Shape holds more than 67108864 values."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZqThrownText(c.construct), c.expected) << c.name;
  }
}

TEST(Accumulate, DropsAnInputOfAnotherShape) {
  // Created before the step, so that what the step logs is captured.
  ZqLogCapture log;
  ZqPreProcessing::Accumulate<A1, A1> step({4}, {4}, ZqTimeInterval(kMs), 0, Opts::None, false);
  Outputs<A1, A1> outputs(step);
  // A wrong shape is logged and not thrown to the caller, and the step stays usable for the input
  // after it.
  EXPECT_NO_THROW(step.AddData(A1::Ones({5}), ZqTimestamp(1LL)));
  EXPECT_EQ(outputs.Count(), 0u);
  EXPECT_EQ(log.Count("Terminating due to error: Data shape does not match expected shape."), 1u);
  step.AddData(A1::Ones({4}), ZqTimestamp(9LL));
  ASSERT_EQ(outputs.Count(), 1u);
  EXPECT_EQ(outputs[0].timestampNs, 9) << "the dropped input set no time";
}

TEST(Accumulate, ACopyStartsWithoutDataOrTime) {
  ZqPreProcessing::Accumulate<A1, A1> step({2}, {4}, ZqTimeInterval(kMs), 0, Opts::None, false);
  Outputs<A1, A1> outputs(step);
  step.AddData(A1({2}, {1, 2}), ZqTimestamp(10LL));
  step.AddData(A1({2}, {3, 4}), ZqTimestamp(11LL));
  // Leaves half a frame, 5 and 6, waiting in the step when it is copied. Had the copy taken it
  // over, its first input would complete 5, 6, 7, 8.
  step.AddData(A1({2}, {5, 6}), ZqTimestamp(12LL));
  ASSERT_EQ(outputs.Count(), 1u);
  const auto copy = step.Copy();
  // The copy needs a collector of its own, since the listeners of the original are not carried
  // over.
  Outputs<A1, A1> copied(*copy);
  copy->AddData(A1({2}, {7, 8}), ZqTimestamp(50LL));
  EXPECT_EQ(copied.Count(), 0u) << "a copy holds no half frame";
  copy->AddData(A1({2}, {9, 10}), ZqTimestamp(51LL));
  ASSERT_EQ(copied.Count(), 1u);
  EXPECT_EQ(copied[0].values, (std::vector<float>{7, 8, 9, 10}));
  // The copy starts its time at its own first input and does not continue from the original's 10.
  EXPECT_EQ(copied[0].timestampNs, 50);
  EXPECT_EQ(outputs.Count(), 1u) << "the copy's outputs reach only its own listeners";
}

TEST(Accumulate, AFirstInputAtTimeZeroLeavesTheTimeUnset) {
  ZqPreProcessing::Accumulate<A1, A1> step({1}, {2}, ZqTimeInterval(kMs), 0, Opts::None, false);
  Outputs<A1, A1> outputs(step);
  // The step reads a time of 0 as not yet set, though the sample itself is kept. The next input
  // therefore sets the time, and the output is stamped 5 ms.
  step.AddData(A1({1}, {1}), ZqTimestamp(0LL));
  step.AddData(A1({1}, {2}), ZqTimestamp(5 * kMs));
  ASSERT_EQ(outputs.Count(), 1u);
  EXPECT_EQ(outputs[0].timestampNs, 5 * kMs);
}

TEST(Accumulate, ATransposedInputIsTakenInLogicalOrder) {
  ZqPreProcessing::Accumulate<A2, A2> step({3, 2}, {3, 2}, ZqTimeInterval(kMs), 0, Opts::None, false);
  Outputs<A2, A2> outputs(step);
  A2 input({2, 3}, {1, 2, 3, 4, 5, 6});
  // The shape becomes {3, 2} with the rows 1, 4 and 2, 5 and 3, 6. Taking the values in the order
  // they were given above would yield 1 to 6 instead.
  input.Transpose();
  step.AddData(input, ZqTimestamp(1LL));
  ASSERT_EQ(outputs.Count(), 1u);
  EXPECT_EQ(outputs[0].values, (std::vector<float>{1, 4, 2, 5, 3, 6}));
}

}  // namespace accumulate_test
