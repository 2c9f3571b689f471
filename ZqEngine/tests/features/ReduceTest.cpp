/*
 * Exercises a reduction step that folds the first axis of a 2D or 3D float array by maximum,
 * minimum or sum. ReduceStep builds the step through the factory, an Outputs collector is attached
 * to it, and AddData then pushes an array whose result the collector holds as soon as the call
 * returns. The collector has to be attached before data is added. Later tests feed the step from a
 * transpose through a signal, and run a copy of it.
 */
#include <core/features/PreProcessorFactories.h>
#include <core/features/Reduce.h>
#include <core/features/Transpose.h>

#include "PreProcessingTestSupport.h"

#include "support/ZqLogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace reduce_test {

using namespace preprocessing_test;

namespace {

using A1 = ZqNDArray<float, 1>;
using A2 = ZqNDArray<float, 2>;
using A3 = ZqNDArray<float, 3>;

// Out has one dimension less than In because axis 0 disappears: shape [3, 2] gives [2].
template <typename In, typename Out>
std::unique_ptr<ZqPreProcessing::PreProcessor<In, Out>> ReduceStep(const std::string& method,
                                                                   const typename In::ShapeType& shape,
                                                                   std::optional<double> init = std::nullopt) {
  ZqKeyValueList parameters;
  parameters.Add({"axis", ZqValue(0)});
  parameters.Add({"method", ZqValue(method)});
  // Leaving the key out differs from passing 0: for the column -1, -3, -4 an init of 0.0 makes Max
  // give 0, a value that is not in the input.
  if (init) parameters.Add({"init", ZqValue(*init)});
  return ZqPreProcessing::details::CreateUnequalInputOutputType<In, Out>("Reduce", parameters, shape,
                                                                         ZqTimeInterval(5));
}

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

}  // namespace

// Inputs are laid out row by row, so {1, 5, 3, 2, 4, 4} has the columns 1, 3, 4 and 5, 2, 4. Plus
// therefore gives 8 and 11.
TEST(Reduce, CombinesTheRowsValueByValue) {
  struct Case {
    const char* method;
    std::vector<float> input;  // shape [3, 2]
    std::optional<double> init;
    std::vector<float> expected;
  };
  // The most negative finite float. Minus infinity lies below it, so a column of infinities leaves
  // Max at its start value.
  const float lowest = std::numeric_limits<float>::lowest();
  // Max and Min pass over a NaN: the columns 1, NaN, 4 and NaN, 2, 4 still give the maxima 4, 4
  // and the minima 1, 2.
  const std::vector<Case> cases = {
      {"Max", {1, 5, 3, 2, 4, 4}, {}, {4, 5}},
      {"Min", {1, 5, 3, 2, 4, 4}, {}, {1, 2}},
      {"Plus", {1, 5, 3, 2, 4, 4}, {}, {8, 11}},
      {"Max", {-kInf, -kInf, -kInf, -kInf, -kInf, -kInf}, {}, {lowest, lowest}},
      {"Max", {-1, -5, -3, -2, -4, -4}, 0.0, {0, 0}},
      {"Max", {1, kNaN, kNaN, 2, 4, 4}, {}, {4, 4}},
      {"Min", {1, kNaN, kNaN, 2, 4, 4}, {}, {1, 2}},
  };
  for (const Case& c : cases) {
    auto step = ReduceStep<A2, A1>(c.method, {3, 2}, c.init);
    EXPECT_EQ(step->GetOutputShape(), (A1::ShapeType{2}));
    EXPECT_EQ(step->GetOutputLength(), ZqTimeInterval(5));
    Outputs<A2, A1> outputs(*step);
    step->AddData(A2({3, 2}, c.input.data()), ZqTimestamp(77LL));
    ASSERT_EQ(outputs.Count(), 1u) << c.method;
    EXPECT_EQ(outputs[0].values, c.expected) << c.method;
    EXPECT_EQ(outputs[0].timestampNs, 77);
  }
  // With Plus a NaN shows.
  auto plus = ReduceStep<A2, A1>("Plus", {3, 2});
  Outputs<A2, A1> outputs(*plus);
  plus->AddData(A2({3, 2}, {1, kNaN, 3, 2, 4, 4}), ZqTimestamp(1LL));
  // NaN equals nothing, itself included, so comparing whole vectors could not check this result.
  EXPECT_TRUE(std::isnan(outputs[0].values[1]));
  EXPECT_EQ(outputs[0].values[0], 8.0f);
}

TEST(Reduce, AnInputWithoutRowsGivesTheInitialValue) {
  // A configured first length of 0 is not checked.
  auto step = ReduceStep<A2, A1>("Min", {0, 3});
  Outputs<A2, A1> outputs(*step);
  // No row is there to combine, yet one output is still emitted, with a start value for each of
  // the three columns.
  step->AddData(A2({0, 3}), ZqTimestamp(1LL));
  ASSERT_EQ(outputs.Count(), 1u);
  const float largest = std::numeric_limits<float>::max();
  EXPECT_EQ(outputs[0].values, (std::vector<float>{largest, largest, largest}));
}

TEST(Reduce, ThreeDimensionsLoseTheirFirstAxis) {
  auto step = ReduceStep<A3, A2>("Plus", {2, 2, 3});
  EXPECT_EQ(step->GetOutputShape(), (A2::ShapeType{2, 3}));
  Outputs<A3, A2> outputs(*step);
  const A3 input = A3::Range({2, 2, 3}, 0.0f, 1.0f);
  step->AddData(input, ZqTimestamp(1LL));
  ASSERT_EQ(outputs.Count(), 1u);
  EXPECT_EQ(outputs[0].shape, (std::vector<size_t>{2, 3}));
  // Position (1, 2) combines input (0, 1, 2) and (1, 1, 2).
  EXPECT_EQ(outputs[0].values[1 * 3 + 2], (input[{0, 1, 2}] + input[{1, 1, 2}]));
}

TEST(Reduce, ReportsAnInputOfAnotherShapeAndDropsIt) {
  ZqLogCapture log;
  auto step = ReduceStep<A2, A1>("Max", {3, 2});
  Outputs<A2, A1> outputs(*step);
  EXPECT_NO_THROW(step->AddData(A2::Ones({4, 2}), ZqTimestamp(1LL)));
  EXPECT_EQ(outputs.Count(), 0u);
  // The message names the lengths of the first axis that differs. The next input agrees on axis 0
  // and is reported for axis 1.
  EXPECT_EQ(log.Count("Terminating due to error: Data shape does not match expected shape. Shape is 4, expected 3."),
            1u);
  step->AddData(A2::Ones({3, 3}), ZqTimestamp(1LL));
  EXPECT_EQ(log.Count("Shape is 3, expected 2."), 1u);
  EXPECT_EQ(outputs.Count(), 0u);
}

TEST(Reduce, TransposeThenMaxGivesTheMaximaAlongTheRightAxis) {
  // Rows [1, 9, 2] and [7, 3, 8]: transposed the rows are the columns, so the maxima over the
  // transposed first axis are the row maxima of the original.
  ZqPreProcessing::Transpose<A2> transpose({2, 3}, ZqTimeInterval(5));
  auto reduce = ReduceStep<A2, A1>("Max", {3, 2});
  Outputs<A2, A1> outputs(*reduce);
  // Declared after the reduce step, so the connection is cut before the step that its lambda
  // refers to is destroyed.
  auto connection = ZqScopedConnection::Create(transpose.GetDataReadySignal().connect(
      [&](const A2& data, ZqTimestamp timestamp) { reduce->AddData(data, timestamp); }));
  transpose.AddData(A2({2, 3}, {1, 9, 2, 7, 3, 8}), ZqTimestamp(3LL));
  ASSERT_EQ(outputs.Count(), 1u);
  EXPECT_EQ(outputs[0].values, (std::vector<float>{9, 8}));

  // The same as on a contiguous copy of the transposed array.
  A2 transposed({2, 3}, {1, 9, 2, 7, 3, 8});
  transposed.Transpose();
  reduce->AddData(A2::AsContiguous(transposed), ZqTimestamp(3LL));
  ASSERT_EQ(outputs.Count(), 2u);
  EXPECT_EQ(outputs[1].values, outputs[0].values);
}

TEST(Reduce, ACopyKeepsTheFunctionAndTheInitialValue) {
  auto step = ReduceStep<A2, A1>("Max", {2, 2}, -100.0);
  const auto copy = step->Copy();
  Outputs<A2, A1> original(*step);
  Outputs<A2, A1> copied(*copy);
  copy->AddData(A2({2, 2}, {-200, 1, -300, 0}), ZqTimestamp(1LL));
  ASSERT_EQ(copied.Count(), 1u);
  // The first column, -200 and -300, lies wholly below the initial value, so -100 shows that the
  // copy kept it.
  EXPECT_EQ(copied[0].values, (std::vector<float>{-100, 1}));
  EXPECT_EQ(original.Count(), 0u);
}

}  // namespace reduce_test
