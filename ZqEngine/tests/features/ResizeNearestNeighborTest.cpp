/*
 * Exercises a resize step that fills each output position from one input element, without
 * interpolating. A step is built for a fixed input and output shape, which the constructor checks,
 * and AddData then emits one resized array to the attached collector. Failures take two routes: an
 * input of the wrong shape is logged and dropped, while an unsupported number of dimensions throws
 * to the caller of AddData.
 */
#include <core/features/ResizeNearestNeighbor.h>
#include <core/features/Transpose.h>

#include "PreProcessingTestSupport.h"

#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace resize_nearest_neighbor_test {

using namespace preprocessing_test;

namespace {
using A1 = ZqNDArray<float, 1>;
using A2 = ZqNDArray<float, 2>;
using A3 = ZqNDArray<float, 3>;
using A4 = ZqNDArray<float, 4>;
}  // namespace

// Output i takes the input at i x inputLength / length, rounded down. From 4 to 3 the positions
// are 0, 1.33 and 2.67, so elements 0, 1 and 2 are taken; rounding to nearest would pick element 3
// last.
TEST(ResizeNearestNeighbor, TakesTruncatedSourceIndices) {
  struct Case {
    std::vector<float> input;
    size_t length;
    std::vector<float> expected;
  };
  const std::vector<Case> cases = {
      {{10, 11, 12}, 6, {10, 10, 11, 11, 12, 12}},          {{0, 1, 2, 3}, 3, {0, 1, 2}}, {{0, 1, 2, 3}, 1, {0}},
      {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 5, {0, 2, 4, 6, 8}}, {{0, 1, 2}, 4, {0, 0, 1, 2}},
  };
  for (const Case& c : cases) {
    ZqPreProcessing::ResizeNearestNeighbor<A1> step({c.input.size()}, {c.length}, ZqTimeInterval(3));
    EXPECT_EQ(step.GetOutputShape(), (A1::ShapeType{c.length}));
    EXPECT_EQ(step.GetOutputLength(), ZqTimeInterval(3));
    Outputs<A1, A1> outputs(step);
    step.AddData(A1({c.input.size()}, c.input.data()), ZqTimestamp(8LL));
    ASSERT_EQ(outputs.Count(), 1u);
    EXPECT_EQ(outputs[0].values, c.expected) << c.input.size() << " to " << c.length;
    EXPECT_EQ(outputs[0].timestampNs, 8);
  }
}

TEST(ResizeNearestNeighbor, TwoDimensionsByLogicalIndex) {
  ZqPreProcessing::ResizeNearestNeighbor<A2> step({2, 2}, {4, 1}, ZqTimeInterval(1));
  Outputs<A2, A2> outputs(step);
  step.AddData(A2({2, 2}, {1, 2, 3, 4}), ZqTimestamp(1LL));
  ASSERT_EQ(outputs.Count(), 1u);
  // The rows are doubled and the second column is dropped: source rows 0, 0, 1, 1 at column 0 of
  // [1, 2], [3, 4].
  EXPECT_EQ(outputs[0].values, (std::vector<float>{1, 1, 3, 3}));
  // A transposed input is read by its logical indices.
  A2 transposed({2, 2}, {1, 2, 3, 4});
  transposed.Transpose();
  step.AddData(transposed, ZqTimestamp(1LL));
  // The logical rows are now [1, 3] and [2, 4]. Reading the values in their original order would
  // give 1, 1, 3, 3 again.
  EXPECT_EQ(outputs[1].values, (std::vector<float>{1, 1, 2, 2}));
}

TEST(ResizeNearestNeighbor, RefusesLengthsOfZeroAxisByAxis) {
  struct Case {
    const char* name;
    std::function<void()> construct;
    std::string expected;
  };
  // The lowest axis with a zero decides the message: input {2, 0} with output {0, 1} reports
  // output axis 0, not input axis 1. The last case asks for 2^14 x 2^13 = 2^27 values, twice the
  // limit.
  const std::vector<Case> cases = {
      {"output axis 1",
       [] {
         ZqPreProcessing::ResizeNearestNeighbor<A2>({2, 2}, {4, 0}, ZqTimeInterval(1));
       },
       "invalid_argument: ResizeNearestNeighbor: Output shape dimension 1 has length 0."},
      {"input (0, 0)",
       [] {
         ZqPreProcessing::ResizeNearestNeighbor<A2>({0, 0}, {1, 1}, ZqTimeInterval(1));
       },
       "invalid_argument: ResizeNearestNeighbor: Input shape dimension 0 has length 0."},
      {"output axis 0 before input axis 1",
       [] {
         ZqPreProcessing::ResizeNearestNeighbor<A2>({2, 0}, {0, 1}, ZqTimeInterval(1));
       },
       "invalid_argument: ResizeNearestNeighbor: Output shape dimension 0 has length 0."},
      {"more than 64 Mi values",
       [] {
         ZqPreProcessing::ResizeNearestNeighbor<A2>({2, 2}, {1 << 14, 1 << 13}, ZqTimeInterval(1));
       },
       "runtime_error: ZqPreProcessing: Shape holds more than 67108864 values."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZqThrownText(c.construct), c.expected) << c.name;
  }
}

TEST(ResizeNearestNeighbor, DropsAnInputOfAnotherShape) {
  // Capturing has to start before AddData, as the log is the sole sign of the error here.
  ZqLogCapture log;
  ZqPreProcessing::ResizeNearestNeighbor<A1> step({3}, {6}, ZqTimeInterval(1));
  Outputs<A1, A1> outputs(step);
  EXPECT_NO_THROW(step.AddData(A1::Ones({4}), ZqTimestamp(1LL)));
  EXPECT_EQ(outputs.Count(), 0u);
  EXPECT_EQ(log.Count("Terminating due to error: Data shape does not match expected shape."), 1u);
}

// Three and four dimensions pass construction, so shapes can be queried and steps copied; the
// error first appears when data arrives.
TEST(ResizeNearestNeighbor, HigherRanksAreBuiltButCannotProcess) {
  ZqPreProcessing::ResizeNearestNeighbor<A3> three({1, 2, 2}, {1, 4, 4}, ZqTimeInterval(1));
  EXPECT_EQ(three.GetOutputShape(), (A3::ShapeType{1, 4, 4}));
  EXPECT_EQ(ZqThrownText([&] {
              // The input has exactly the configured shape, so the exception comes from the number
              // of dimensions and not from a mismatch.
              three.AddData(A3::Ones({1, 2, 2}), ZqTimestamp(1LL));
            }),
            "runtime_error: ResizeNearestNeighbor: Not implemented for N=3");
  ZqPreProcessing::ResizeNearestNeighbor<A4> four({1, 1, 2, 2}, {1, 1, 4, 4}, ZqTimeInterval(1));
  EXPECT_EQ(ZqThrownText([&] {
              four.AddData(A4::Ones({1, 1, 2, 2}), ZqTimestamp(1LL));
            }),
            "runtime_error: ResizeNearestNeighbor: Not implemented for N=4");
  const auto copy = four.Copy();
  EXPECT_EQ(copy->GetOutputShape(), (A4::ShapeType{1, 1, 4, 4}));
}

}  // namespace resize_nearest_neighbor_test
