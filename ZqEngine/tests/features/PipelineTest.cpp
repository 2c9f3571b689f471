/*
 * Builds pipelines from lists of step names and parameters and checks their shape, timing, output
 * and errors. The steps are chained by the pipeline's constructor; after that a block given to
 * AddData runs through them, and the last step's result arrives at the pipeline's own signal.
 * Accumulating steps hold samples back between calls, so the number of outputs depends on how many
 * blocks were fed before. Inputs are mostly a rising ramp, which makes each output show which
 * samples it was made from.
 */
#include <core/features/Pipeline.h>

#include "ConfigurationFixtures.h"
#include "PreProcessingTestSupport.h"

#include "support/ZqErrorText.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace pipeline_test {

using namespace preprocessing_test;
using namespace configuration_fixtures;

namespace {

using A1 = ZqNDArray<float, 1>;
using A2 = ZqNDArray<float, 2>;

// The overlap counts along the first axis of the output: {8} with overlap 3 starts a new frame
// every 5 samples.
ZqPreProcessing::Config Accumulate(std::initializer_list<double> shape, int overlap = 0) {
  return {"Accumulate", ZqKeyValueList({{"outputShape", List(shape)}, {"overlap", ZqValue(overlap)}})};
}

// Summing over axis 0 removes that axis, so this step needs input one rank above its output.
ZqPreProcessing::Config ReducePlus() {
  return {"Reduce", ZqKeyValueList({{"outputShape", List({0})}, {"axis", ZqValue(0)}, {"method", ZqValue("Plus")}})};
}

// Feeds 0, 1, 2, ... in blocks of `block` samples.
template <typename Out>
void Feed(ZqPreProcessing::PreProcessor<A1, Out>& step, int blocks, size_t block) {
  // The ramp runs on from block to block within one call, but a new call starts again at 0 and at
  // timestamp 1000. Timestamps are 1000 ns apart, equal to the block interval that several of the
  // tests configure.
  float next = 0.0f;
  for (int b = 0; b < blocks; ++b) {
    step.AddData(A1::Range({block}, next, 1.0f), ZqTimestamp(1000LL * (b + 1)));
    next += static_cast<float>(block);
  }
}

}  // namespace

TEST(Pipeline, GoesUpARankAndBackDown) {
  // "Reduce" reads no value of its outputShape: the entry count only asks for rank 1.
  ZqPreProcessing::Pipeline<A1, A1> pipeline({3}, ZqTimeInterval(1000), {Accumulate({2, 3}), ReducePlus()});
  EXPECT_EQ(pipeline.GetOutputShape(), (A1::ShapeType{3}));
  // Two blocks of 1000 ns go into one output.
  EXPECT_EQ(pipeline.GetOutputLength(), ZqTimeInterval(2000));
  Outputs<A1, A1> outputs(pipeline);
  Feed(pipeline, 4, 3);
  ASSERT_EQ(outputs.Count(), 2u);
  // [0, 1, 2] + [3, 4, 5], then [6, 7, 8] + [9, 10, 11].
  EXPECT_EQ(outputs[0].values, (std::vector<float>{3, 5, 7}));
  EXPECT_EQ(outputs[1].values, (std::vector<float>{15, 17, 19}));
  // An output carries the timestamp of the first block in it, not of the block that completed it:
  // blocks 1 and 2 give 1000, blocks 3 and 4 give 3000.
  EXPECT_EQ(outputs[0].timestampNs, 1000);
  EXPECT_EQ(outputs[1].timestampNs, 3000);
}

// A chain of up to kMostPipelineSteps steps is built and runs; a longer one is refused before a
// step is built (thousands of steps overflowed the stack while the chain was built).
TEST(Pipeline, RefusesChainsOfMoreStepsThanItTakes) {
  // A gain of 0 dB multiplies by 1, so a chain of any length must hand the ramp through unchanged,
  // and a lost step or connection would show.
  const ZqPreProcessing::Config gain{"Gain", ZqKeyValueList({{"gainInDb", ZqValue(0)}})};
  std::vector<ZqPreProcessing::Config> steps(ZqPreProcessing::kMostPipelineSteps, gain);
  ZqPreProcessing::Pipeline<A1, A1> longest({3}, ZqTimeInterval(1000), steps);
  Outputs<A1, A1> outputs(longest);
  Feed(longest, 1, 3);
  ASSERT_EQ(outputs.Count(), 1u);
  EXPECT_EQ(outputs[0].values, (std::vector<float>{0, 1, 2}));
  // The first count lies just past the limit, the second far beyond it. Both must fail with the
  // same message, which names the requested number of steps.
  for (const size_t count : {ZqPreProcessing::kMostPipelineSteps + 1, size_t{20000}}) {
    steps.assign(count, gain);
    EXPECT_EQ(ZqThrownText([&] { ZqPreProcessing::Pipeline<A1, A1>({3}, ZqTimeInterval(1000), steps); }),
              "runtime_error: ZqPreProcessing::Pipeline<ZqNDArray<float, 1>, ZqNDArray<float, 1>>::Pipeline(typename "
              "InputType::ShapeType, ZqTimeInterval, const std::vector<Config> &) [InputType = ZqNDArray<float, 1>, "
              "OutputType = ZqNDArray<float, 1>]: Preprocessing pipeline of " +
                  std::to_string(count) + " steps; at most 64 are supported.");
  }
}

// A list of one step may go through a pipeline too and must not differ from the bare step. With 20
// samples, frames of 8 and a hop of 4, there are (20 - 8) / 4 + 1 = 4 outputs.
TEST(Pipeline, OneStepWorksLikeThatStep) {
  ZqPreProcessing::Pipeline<A1, A1> pipeline({4}, ZqTimeInterval(1000), {Accumulate({8}, 4)});
  const auto step =
      CreateResampleOrSpectrumPreProcessor("Accumulate", Accumulate({8}, 4).parameters, {4}, ZqTimeInterval(1000));
  Outputs<A1, A1> viaPipeline(pipeline);
  Outputs<A1, A1> viaStep(*step);
  Feed(pipeline, 5, 4);
  Feed(*step, 5, 4);
  ASSERT_EQ(viaPipeline.Count(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(viaPipeline[i].values, viaStep[i].values);
    EXPECT_EQ(viaPipeline[i].timestampNs, viaStep[i].timestampNs);
  }
  EXPECT_EQ(pipeline.GetOutputLength(), step->GetOutputLength());
}

TEST(Pipeline, EndsInTheRankOfItsLastStep) {
  ZqPreProcessing::Pipeline<A1, A2> pipeline(
      {4}, ZqTimeInterval(1000),
      {{"Gain", ZqKeyValueList({{"gainInDb", ZqValue(0)}})}, Accumulate({3, 4}, 1), {"Transpose", {}}});
  // Accumulate stacks three blocks as the rows of a {3, 4} array and Transpose turns it into {4,
  // 3}, so each block ends up as a column: 0, 4, 8 is the first row.
  EXPECT_EQ(pipeline.GetOutputShape(), (A2::ShapeType{4, 3}));
  EXPECT_EQ(pipeline.GetOutputLength(), ZqTimeInterval(3000));
  Outputs<A1, A2> outputs(pipeline);
  Feed(pipeline, 3, 4);
  ASSERT_EQ(outputs.Count(), 1u);
  EXPECT_EQ(outputs[0].shape, (std::vector<size_t>{4, 3}));
  EXPECT_EQ(outputs[0].values, (std::vector<float>{0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11}));
  EXPECT_FALSE(outputs.Last().Contiguous()) << "the pipeline passes arrays on as they come";
}

TEST(Pipeline, DestroyingItDisconnectsItsListeners) {
  auto pipeline = std::make_unique<ZqPreProcessing::Pipeline<A1, A1>>(
      A1::ShapeType{2}, ZqTimeInterval(1), std::vector<ZqPreProcessing::Config>{Accumulate({4}), {"Transpose", {}}});
  int calls = 0;
  // A plain connection does not disconnect by itself, unlike the scoped one in Outputs. When it
  // reports false below, the cause is the destruction of the pipeline and its signal.
  ZqConnection connection = pipeline->GetDataReadySignal().connect([&](const A1&, ZqTimestamp) { ++calls; });
  Feed(*pipeline, 2, 2);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(connection.Connected());
  pipeline.reset();
  EXPECT_FALSE(connection.Connected());
}

TEST(Pipeline, ACopySharesNoState) {
  ZqPreProcessing::Pipeline<A1, A1> pipeline({2}, ZqTimeInterval(1), {Accumulate({4}), {"Transpose", {}}});
  Outputs<A1, A1> original(pipeline);
  Feed(pipeline, 1, 2);  // half an output waits in the original
  const auto copy = pipeline.Copy();
  Outputs<A1, A1> copied(*copy);
  // Had the copy taken over the two waiting samples, these two would complete the frame of 4 and
  // an output would appear here.
  Feed(*copy, 1, 2);
  EXPECT_EQ(copied.Count(), 0u) << "the copy starts empty";
  EXPECT_EQ(original.Count(), 0u);
  // The copy has now received 2 + 4 = 6 samples: one frame of 4, with two left waiting.
  Feed(*copy, 2, 2);
  EXPECT_EQ(copied.Count(), 1u);
  EXPECT_EQ(original.Count(), 0u) << "data added to the copy never reaches the original's listeners";
  EXPECT_EQ(copy->GetOutputShape(), pipeline.GetOutputShape());
}

// Errors while a chain is built get a prefix for the pipeline stage, but errors while data runs
// through it reach the caller with the step's own text. Gain passes the 7 values on, and Spectrum,
// built for 8, throws.
TEST(Pipeline, ErrorsOfAddDataComeUnwrapped) {
  ZqPreProcessing::Pipeline<A1, A1> pipeline({8}, ZqTimeInterval(1),
                                             {{"Gain", ZqKeyValueList({{"gainInDb", ZqValue(0)}})},
                                              {"Spectrum", ZqKeyValueList({{"fftLength", ZqValue(8)}})}});
  EXPECT_EQ(ZqThrownText([&] { pipeline.AddData(A1::Ones({7}), ZqTimestamp(1LL)); }),
            "runtime_error: Spectrum::AddData: input data does not match");
}

TEST(Pipeline, BuildsTheTypicalClassifierChain) {
  const ZqKeyValueList fixture = ReadFixture("classifier_chain.json");
  const auto preProcessing = ReadConfigs(fixture.Get("preProcessing").GetValueList());
  const auto postProcessing = ReadConfigs(fixture.Get("postProcessing").GetValueList());
  const auto blockSize = static_cast<size_t>(fixture.Get("blockSize").GetInt());
  const double rate = fixture.Get("sampleRate").GetDouble();
  // The interval of a block follows from its sample count and the rate; the expected total below
  // corresponds to 32 ms for each of 96 rows.
  const ZqTimeInterval block = ZqTimeInterval::Seconds(static_cast<double>(blockSize) / rate);
  ZqPreProcessing::Pipeline<A1, A2> pre({blockSize}, block, preProcessing);
  EXPECT_EQ(pre.GetOutputShape(), (A2::ShapeType{96, 257}));
  EXPECT_EQ(pre.GetOutputLength(), ZqTimeInterval::Seconds(96 * 0.032));
  Outputs<A1, A2> outputs(pre);
  // The first output needs 96 blocks, and the second comes 48 blocks later, so consecutive outputs
  // share half of their rows.
  for (int b = 0; b < 144; ++b) {
    pre.AddData(A1::Ones({blockSize}) *= 0.01f, ZqTimestamp(1'000'000LL * (b + 1)));
  }
  EXPECT_EQ(outputs.Count(), 2u) << "after 96 blocks and 48 more";

  ZqPreProcessing::Pipeline<A1, A1> post({3}, ZqTimeInterval(1000), postProcessing);
  Outputs<A1, A1> scores(post);
  // Five score vectors give two outputs: the column maxima of vectors 1 to 4, then of 2 to 5. In
  // the second column that is 1 - 0.125 = 0.875 first and 1 - 0 = 1 afterwards. The scores are
  // sums of powers of two, so exact comparison works.
  for (float s : {0.125f, 0.5f, 0.25f, 0.375f, 0.0f}) post.AddData(A1({3}, {s, 1 - s, 0.5f}), ZqTimestamp(5LL));
  ASSERT_EQ(scores.Count(), 2u);
  EXPECT_EQ(scores[0].values, (std::vector<float>{0.5f, 0.875f, 0.5f}));
  EXPECT_EQ(scores[1].values, (std::vector<float>{0.5f, 1.0f, 0.5f}));
}

TEST(Pipeline, AccumulatingStepsChainTheirFrames) {
  // Frames of 8 every 5 samples complete inside blocks: after samples 8, 13 and 18.
  const auto step =
      CreateResampleOrSpectrumPreProcessor("Accumulate", Accumulate({8}, 3).parameters, {4}, ZqTimeInterval(1000));
  Outputs<A1, A1> frames(*step);
  // 20 samples are fed; the frame starting at 15 would need 23 and stays incomplete.
  Feed(*step, 5, 4);
  ASSERT_EQ(frames.Count(), 3u);
  EXPECT_EQ(frames[0].values, (std::vector<float>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(frames[1].values, (std::vector<float>{5, 6, 7, 8, 9, 10, 11, 12}));
  EXPECT_EQ(frames[2].values, (std::vector<float>{10, 11, 12, 13, 14, 15, 16, 17}));

  // The first step passes every block of 4 on as a full frame; the second joins neighbouring ones,
  // so outputs follow blocks 2, 3 and 4, and the last holds samples 8 to 15.
  ZqPreProcessing::Pipeline<A1, A1> pipeline({4}, ZqTimeInterval(1000), {Accumulate({4}), Accumulate({8}, 4)});
  Outputs<A1, A1> chained(pipeline);
  Feed(pipeline, 4, 4);
  ASSERT_EQ(chained.Count(), 3u);
  EXPECT_EQ(chained[2].values, (std::vector<float>{8, 9, 10, 11, 12, 13, 14, 15}));
}

}  // namespace pipeline_test
