/*
 * Checks that a Transpose step reverses the order of the axes, by comparing elements at mirrored
 * indices, and that this shows in the shape and in the Contiguous flag of the delivered array.
 * Listeners are attached before data is sent; their entries hold shapes, values and timestamps,
 * while Last gives the array itself.
 */
#include <core/features/Transpose.h>

#include "PreProcessingTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace transpose_test {

using namespace preprocessing_test;

namespace {
using A1 = ZqNDArray<float, 1>;
using A2 = ZqNDArray<float, 2>;
using A3 = ZqNDArray<float, 3>;
}  // namespace

TEST(Transpose, ReversesTheAxesWithoutMovingValues) {
  ZqPreProcessing::Transpose<A2> step({2, 3}, ZqTimeInterval(9));
  EXPECT_EQ(step.GetOutputShape(), (A2::ShapeType{3, 2}));
  EXPECT_EQ(step.GetOutputLength(), ZqTimeInterval(9));
  Outputs<A2, A2> outputs(step);
  const A2 input({2, 3}, {1, 2, 3, 4, 5, 6});
  step.AddData(input, ZqTimestamp(5LL));
  ASSERT_EQ(outputs.Count(), 1u);
  const A2& output = outputs.Last();
  EXPECT_EQ(output.Shape(), (A2::ShapeType{3, 2}));
  // The value at row 1, column 2 of the input has to appear at row 2, column 1. As the result is
  // not contiguous, it is read by index here and not through Data.
  EXPECT_FALSE(output.Contiguous());
  for (size_t i = 0; i < 2; ++i) {
    for (size_t j = 0; j < 3; ++j) {
      EXPECT_EQ((output[{j, i}]), (input[{i, j}]));
    }
  }
  EXPECT_EQ(outputs[0].timestampNs, 5);
  EXPECT_EQ(std::vector<float>(input.Data(), input.Data() + 6), (std::vector<float>{1, 2, 3, 4, 5, 6}))
      << "the input is left as it was";
}

TEST(Transpose, ThreeAxesReverseAndOneAxisStays) {
  ZqPreProcessing::Transpose<A3> three({2, 3, 4}, ZqTimeInterval(1));
  EXPECT_EQ(three.GetOutputShape(), (A3::ShapeType{4, 3, 2}));
  Outputs<A3, A3> outputs(three);
  const A3 input = A3::Range({2, 3, 4}, 0.0f, 1.0f);
  three.AddData(input, ZqTimestamp(1LL));
  EXPECT_EQ(outputs[0].shape, (std::vector<size_t>{4, 3, 2}));
  // Reversing three axes turns index {0, 1, 3} into {3, 1, 0}; swapping just the last two would
  // give the shape {2, 4, 3}.
  EXPECT_EQ((outputs.Last()[{3, 1, 0}]), (input[{0, 1, 3}]));

  ZqPreProcessing::Transpose<A1> one({3}, ZqTimeInterval(1));
  Outputs<A1, A1> single(one);
  one.AddData(A1({3}, {1, 2, 3}), ZqTimestamp(1LL));
  EXPECT_EQ(single[0].values, (std::vector<float>{1, 2, 3}));
  EXPECT_TRUE(single.Last().Contiguous());
}

TEST(Transpose, TwoStepsRestoreTheOrderAndTheLayout) {
  ZqPreProcessing::Transpose<A2> first({2, 3}, ZqTimeInterval(1));
  ZqPreProcessing::Transpose<A2> second({3, 2}, ZqTimeInterval(1));
  Outputs<A2, A2> outputs(second);
  // The connection is declared after both steps and the listener, so it is destroyed before them
  // and the lambda cannot outlive the step it refers to.
  auto connection = ZqScopedConnection::Create(first.GetDataReadySignal().connect(
      [&](const A2& data, ZqTimestamp timestamp) { second.AddData(data, timestamp); }));
  first.AddData(A2({2, 3}, {1, 2, 3, 4, 5, 6}), ZqTimestamp(1LL));
  ASSERT_EQ(outputs.Count(), 1u);
  // The second step receives an array that is not contiguous. Reversing it again must give a
  // packed layout, which reading six values in a row through Data relies on.
  EXPECT_TRUE(outputs.Last().Contiguous());
  EXPECT_EQ(outputs[0].shape, (std::vector<size_t>{2, 3}));
  EXPECT_EQ(std::vector<float>(outputs.Last().Data(), outputs.Last().Data() + 6),
            (std::vector<float>{1, 2, 3, 4, 5, 6}));
}

}  // namespace transpose_test
