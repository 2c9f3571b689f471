/*
 * Drives pre-processing steps with a running count of samples and checks which frames come out.
 * Accumulate builds the configuration of one step, a factory or a Pipeline makes the step from it,
 * and Frames feeds it and collects what its signal delivers. As each sample's value is its
 * position in the stream, the content of a frame shows directly where it was cut.
 */
#include <core/features/ZqPreProcessing.h>

#include "support/ZqErrorText.h"

#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The frame length is passed as a list with one entry, the overlap as a plain number. Consecutive
// frames start frame - overlap samples apart, so 8 and 3 give a hop of 5.
ZqPreProcessing::Config Accumulate(int frame, int overlap) {
  ZqKeyValueList parameters;
  parameters.Add({"outputShape", ZqValue(ZqValueList().Add(ZqValue(frame)))});
  parameters.Add({"overlap", ZqValue(overlap)});
  return {"Accumulate", parameters};
}

// Feeds 0, 1, 2, ... in blocks of `block` and collects the frames delivered after each block.
std::vector<std::vector<float>> Frames(ZqPreProcessing::PreProcessor& step, int blocks, int block) {
  std::vector<std::vector<float>> frames;
  auto connection = ZqScopedConnection::Create(
      step.GetDataReadySignal().connect([&](const ZqPreProcessing::Array& frame, ZqTimestamp) {
        // The values are copied out during the callback, so the result does not depend on how long
        // the delivered array lives.
        frames.emplace_back(frame.Flat().begin(), frame.Flat().end());
      }));
  float next = 0.0f;
  for (int b = 0; b < blocks; ++b) {
    std::vector<float> samples(static_cast<size_t>(block));
    for (float& sample : samples) {
      // The count goes on across blocks; starting again at 0 in each block would make frames from
      // different places look alike.
      sample = next++;
    }
    step.AddData(ZqPreProcessing::Array({samples.size()}, samples.data()), ZqTimestamp(static_cast<long long>(b)));
  }
  return frames;
}

}  // namespace

TEST(ZqPreProcessingTest, AccumulateDeliversTheNewestFrameEveryHop) {
  const auto step = CreateResampleOrSpectrumPreProcessor(Accumulate(8, 3), 4, ZqTimeInterval(1000));
  // Frames after 8 samples, then every 5: after samples 8, 13, 18 (blocks end at 4, 8, ..., 20).
  const auto frames = Frames(*step, 5, 4);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0], (std::vector<float>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(frames[1], (std::vector<float>{5, 6, 7, 8, 9, 10, 11, 12}));
  // Twenty samples were fed. 18 and 19 belong to a frame that is not complete, so they appear in
  // no result.
  EXPECT_EQ(frames[2], (std::vector<float>{10, 11, 12, 13, 14, 15, 16, 17}));
}

TEST(ZqPreProcessingTest, APipelineChainsItsSteps) {
  // The first step passes each block of 4 on as a frame. The second needs 8 samples and then moves
  // by 4, so it delivers after 8, 12 and 16 samples, and its third frame starts at sample 8.
  ZqPreProcessing::Pipeline pipeline({4}, ZqTimeInterval(1000), {Accumulate(4, 0), Accumulate(8, 4)});
  const auto frames = Frames(pipeline, 4, 4);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[2], (std::vector<float>{8, 9, 10, 11, 12, 13, 14, 15}));
}

TEST(ZqPreProcessingTest, RefusesUnknownStepsAndWrongSizes) {
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([] {
              CreateResampleOrSpectrumPreProcessor({"Spectrum", {}}, 4, ZqTimeInterval(1000));
            }),
            "Unknown pre-processing step: Spectrum");
  // An overlap as long as the frame would leave a hop of 0, so the highest overlap accepted for a
  // frame of 4 is 3.
  EXPECT_EQ(ZqErrorText<std::invalid_argument>(
                [] { CreateResampleOrSpectrumPreProcessor(Accumulate(4, 4), 4, ZqTimeInterval(1000)); }),
            "Accumulate: overlap must be at least 0 and below the frame length");
  // An overlap of 0 is not below a length of 0 either, yet the text is about the shape: the length
  // is checked before the overlap.
  EXPECT_EQ(ZqErrorText<std::invalid_argument>(
                [] { CreateResampleOrSpectrumPreProcessor(Accumulate(0, 0), 4, ZqTimeInterval(1000)); }),
            "Accumulate: outputShape must hold one length above 0");
}
