/*
 * Exercises a streaming sample-rate converter that turns each input block into an output block of
 * fixed length. Sine makes blocks that join without a phase jump, and ResampledSine feeds them in
 * order and joins the outputs, so that tests can compare whole streams. The step carries history
 * from block to block, which is why the order of blocks and the moment of use matter. The last
 * test has a numpy reference locate the spectral peak.
 */
#include <core/features/Resample.h>

#include "FeaturesReference.h"
#include "PreProcessingTestSupport.h"

#include "support/ZqErrorText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace resample_test {

using namespace preprocessing_test;

namespace {

using A1 = ZqNDArray<float, 1>;

// `offset` is the index of the first sample in the whole stream; passing b * blockLength lets
// block b continue the phase of the block before it.
std::vector<float> Sine(size_t count, double frequencyHz, double rateHz, size_t offset) {
  std::vector<float> samples(count);
  for (size_t i = 0; i < count; ++i) {
    samples[i] = static_cast<float>(
        0.5 * std::sin(2.0 * std::numbers::pi * frequencyHz * static_cast<double>(i + offset) / rateHz));
  }
  return samples;
}

// The outputs of `blocks` consecutive blocks of a 1 kHz sine at the input rate.
std::vector<float> ResampledSine(ZqPreProcessing::PreProcessor<A1, A1>& step, size_t blockLength, double rateHz,
                                 int blocks) {
  // The collector lives for one call, so each call returns the outputs of its own blocks, while
  // the step keeps its history between calls.
  Outputs<A1, A1> outputs(step);
  for (int b = 0; b < blocks; ++b) {
    step.AddData(A1({blockLength}, Sine(blockLength, 1000.0, rateHz, b * blockLength).data()), ZqTimestamp(b + 1LL));
  }
  std::vector<float> all;
  for (const auto& output : outputs.All()) all.insert(all.end(), output.values.begin(), output.values.end());
  return all;
}

}  // namespace

TEST(Resample, EveryBlockGivesTheRatioOfSamples) {
  struct Case {
    double in, out;
    size_t length, expected;
  };
  // The expected length is length x out / in: 4800 x 16000 / 48000 = 1600. For 1024 samples at
  // 44100 Hz the quotient is about 371.5 and 372 come out, so the fraction is not cut off.
  const std::vector<Case> cases = {{48000, 16000, 4800, 1600}, {44100, 16000, 1024, 372}, {16000, 48000, 100, 300}};
  for (const Case& c : cases) {
    ZqPreProcessing::Resample step({c.length}, ZqTimeInterval(100), c.in, c.out, ZqResampler::SincFastest);
    EXPECT_EQ(step.GetOutputShape(), (A1::ShapeType{c.expected}));
    EXPECT_EQ(step.GetOutputLength(), ZqTimeInterval(100));
    Outputs<A1, A1> outputs(step);
    for (int b = 0; b < 3; ++b) step.AddData(A1::Ones({c.length}), ZqTimestamp(10LL + b));
    ASSERT_EQ(outputs.Count(), 3u);
    for (const auto& output : outputs.All()) EXPECT_EQ(output.values.size(), c.expected) << c.in << " to " << c.out;
    EXPECT_EQ(outputs[2].timestampNs, 12);
  }
}

TEST(Resample, ACopyStartsAFreshStream) {
  ZqPreProcessing::Resample step({480}, ZqTimeInterval(10), 48000, 16000, ZqResampler::SincMediumQuality);
  const auto twin = step.Copy();
  const std::vector<float> first = ResampledSine(step, 480, 48000, 4);
  // The samples are compared exactly, so equal input must take the same arithmetic path in both
  // steps.
  EXPECT_EQ(ResampledSine(*twin, 480, 48000, 4), first) << "two fresh steps fed alike give alike";
  const auto late = step.Copy();
  const auto fresh = step.Copy();
  EXPECT_EQ(ResampledSine(*late, 480, 48000, 2), ResampledSine(*fresh, 480, 48000, 2))
      << "a copy made after some blocks does not continue them";
  // Four blocks hold 40 whole periods, so this call feeds the same samples as the very first
  // block. Its 160 outputs can differ only through the history kept in the step.
  EXPECT_NE(ResampledSine(step, 480, 48000, 1), std::vector<float>(first.begin(), first.begin() + 160))
      << "the original goes on with its own history";
}

TEST(Resample, RefusesAnOutputBeyondTheLimit) {
  // 1 << 20 samples at a ratio of 100 would give 104857600 values, above the limit. An input rate
  // of 0 is refused with the same message about size.
  EXPECT_EQ(
      ZqThrownText([] { ZqPreProcessing::Resample({1 << 20}, ZqTimeInterval(1), 1.0, 100.0, ZqResampler::Linear); }),
      "runtime_error: ZqPreProcessing: Shape holds more than 67108864 values.");
  EXPECT_EQ(ZqThrownText([] { ZqPreProcessing::Resample({16}, ZqTimeInterval(1), 0.0, 100.0, ZqResampler::Linear); }),
            "runtime_error: ZqPreProcessing: Shape holds more than 67108864 values.");
  EXPECT_EQ(ZqThrownText([] {
              ZqPreProcessing::Resample({16}, ZqTimeInterval(1), 48000, 16000, static_cast<ZqResampler::Type>(5));
            }),
            "invalid_argument: ZqResampler: Unknown resampler type");
}

TEST(Resample, ASineKeepsItsFrequencyThroughEveryConverter) {
  ZQ_REQUIRE_PYTHON_MODULE("numpy");
  const std::vector<ZqResampler::Type> types = {ZqResampler::SincBestQuality, ZqResampler::SincMediumQuality,
                                                ZqResampler::SincFastest, ZqResampler::ZeroOrderHold,
                                                ZqResampler::Linear};
  std::vector<std::string> requests;
  for (const ZqResampler::Type type : types) {
    ZqPreProcessing::Resample step({4800}, ZqTimeInterval(100'000'000), 48000, 16000, type);
    const std::vector<float> output = ResampledSine(step, 4800, 48000, 5);
    // Also guards the iterator arithmetic below, which skips the first 1600 of 8000 samples.
    ASSERT_EQ(output.size(), 5u * 1600);
    // The converter's start-up delay is left out.
    requests.push_back("peak 16000" +
                       features_reference::Numbers(std::vector<float>(output.begin() + 1600, output.end())));
  }
  // All requests go out in one call, and answer i belongs to converter i.
  const auto answers = features_reference::Ask(requests);
  ASSERT_TRUE(answers) << "the numpy reference failed";
  for (size_t i = 0; i < types.size(); ++i) {
    const double peakHz = (*answers)[i][0];
    const double binHz = (*answers)[i][1];
    // The spectrum is only known per bin, so the peak may lie up to one bin width, as reported by
    // the reference, from 1000 Hz.
    EXPECT_LE(std::abs(peakHz - 1000.0), binHz) << "converter " << types[i] << " peak at " << peakHz;
  }
}

}  // namespace resample_test
