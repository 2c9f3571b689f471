/*
 * Checks the chain that raises the rate of a float audio block by a whole factor and filters the
 * result. The tests feed it blocks made by FloatBlock and judge the output by its block
 * properties, against a scipy calculation with the same filter sections, and by the level of a
 * tone and its images. The chain carries filter history from one block to the next, so the blocks
 * of a signal must go in in order and each signal needs a chain of its own.
 */
#include <core/listening/graph/UpsamplingChain.h>

#include <core/dsp/design/ZqFilterDesign.h>
#include <core/graph/node/AudioProcessingBlock.h>

#include <zqf/memory/ZqHeapDataBlock.h>

#include <gtest/gtest.h>

#include "support/ZqErrorText.h"
#include "support/ZqReferenceTool.h"
#include "support/ZqTestTempFolder.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

namespace upsampling_chain_test {

namespace {

// Makes a one-channel float block with the fixed timestamp 777, which a test later looks for on
// the chain's output.
std::shared_ptr<ProcessingBlock> FloatBlock(const std::vector<float>& samples, double rate,
                                            StreamEvent event = StreamEvent{}) {
  auto data = ZqHeapDataBlock::CreateByCopyingData(samples.data(), samples.size() * sizeof(float));
  return std::make_shared<AudioProcessingBlock>(ZqTimestamp(777), event, data,
                                                AudioProcessingBlock::kAudioDataTypeFloat, rate, 1, 0);
}

// The block size is in bytes, hence the division. The cast is unchecked, so the block must hold
// floats.
std::vector<float> Samples(const ProcessingBlock& block) {
  const auto* data = static_cast<const float*>(block.GetData()->Data());
  return std::vector<float>(data, data + block.GetData()->Size() / sizeof(float));
}

std::vector<float> Sine(int count, double frequencyHz, double rateHz, int start = 0) {
  std::vector<float> samples(static_cast<size_t>(count));
  for (int n = 0; n < count; ++n) {
    // The amplitude of 0.5 is the level that the tone test expects to find again after filtering.
    samples[static_cast<size_t>(n)] =
        static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * frequencyHz * (n + start) / rateHz));
  }
  return samples;
}

// Runs the input through the chain in blocks of the given size and joins the outputs.
std::vector<float> RunInBlocks(UpsamplingChain& chain, const std::vector<float>& input, size_t blockSize, double rate) {
  std::vector<float> output;
  for (size_t start = 0; start < input.size(); start += blockSize) {
    // The last block may be shorter: 300 samples in blocks of 64 give four full blocks and one of
    // 44. Without the min the end iterator would run past the input.
    const std::vector<float> part(input.begin() + static_cast<long>(start),
                                  input.begin() + static_cast<long>(std::min(input.size(), start + blockSize)));
    const auto block = chain.Process(FloatBlock(part, rate));
    const auto samples = Samples(*block);
    output.insert(output.end(), samples.begin(), samples.end());
  }
  return output;
}

// The amplitude of the frequency in the samples (a single-bin DFT).
double Amplitude(const std::vector<float>& samples, double frequencyHz, double rateHz) {
  double re = 0.0, im = 0.0;
  for (size_t n = 0; n < samples.size(); ++n) {
    const double phase = 2.0 * std::numbers::pi * frequencyHz * static_cast<double>(n) / rateHz;
    re += samples[n] * std::cos(phase);
    im -= samples[n] * std::sin(phase);
  }
  // The factor 2/N turns the sum back into the amplitude of a sine. It is exact when the samples
  // span whole periods, as with 1000 Hz over 4800 samples at 48000 Hz, which is 100 periods.
  return 2.0 * std::hypot(re, im) / static_cast<double>(samples.size());
}

// Zero-stuffs the input by the factor with gain L and runs it through the sections in order with
// scipy's lfilter in double precision, carrying the state over the whole signal.
constexpr const char* kReferenceScript = R"(
import sys
import numpy as np
from scipy import signal
lines = sys.stdin.read().strip().split('\n')
factor = int(lines[0])
sections = [(np.array([float(v) for v in lines[1 + 2 * k].split()]),
             np.array([float(v) for v in lines[2 + 2 * k].split()])) for k in range(5)]
x = np.array([float(v) for v in lines[11].split()])
y = np.zeros(len(x) * factor)
y[::factor] = factor * x
for b, a in sections:
    y = signal.lfilter(b, a, y)
print(' '.join('%.9g' % v for v in y))
)";

}  // namespace

// The timestamp, stream event and channel count must pass through unchanged, and the input block
// must keep its samples. With factor 3, three samples at 16000 Hz become nine at 48000 Hz.
TEST(UpsamplingChainTest, RaisesTheRateByTheFactorWithFiveSections) {
  for (int factor : {2, 3, 4, 6, 8}) {
    SCOPED_TRACE(factor);
    UpsamplingChain chain(factor);
    EXPECT_EQ(chain.GetFactor(), factor);
    EXPECT_EQ(chain.GetFilterSectionCount(), 5u);
    const auto input = FloatBlock({0.25f, -0.5f, 0.125f}, 16000.0, StreamEvent{StreamEvent::Jumped});
    const auto output = chain.Process(input);
    const auto audio = ProcessingBlock::As<AudioProcessingBlock>(output);
    EXPECT_EQ(audio->GetSampleRate(), 16000.0 * factor);
    EXPECT_EQ(audio->GetNumberOfChannels(), 1);
    EXPECT_EQ(audio->GetTimestamp(), ZqTimestamp(777));
    EXPECT_EQ(audio->GetStreamEvent().code, StreamEvent::Jumped);
    EXPECT_EQ(Samples(*output).size(), 3u * static_cast<size_t>(factor));
    EXPECT_EQ(Samples(*input), std::vector<float>({0.25f, -0.5f, 0.125f}));
  }
  UpsamplingChain chain(2);
  // A null block passes straight through as null, so a side with no data needs no check before the
  // chain.
  EXPECT_EQ(chain.Process(nullptr), nullptr);
}

// Factor 1 is refused as well, so a path between equal rates has to do without a chain.
TEST(UpsamplingChainTest, RefusesFactorsWithoutSections) {
  for (int factor : {0, 1, 5, 7, 9}) {
    SCOPED_TRACE(factor);
    // The chain must pass on the filter design's own error unchanged, so the text is taken from
    // there and not repeated here.
    EXPECT_EQ(ZqThrownText([&] { UpsamplingChain chain(factor); }),
              ZqThrownText([&] { ZqDsp::GenerateAntialiasingIirFilter(static_cast<size_t>(factor)); }));
    // The check above would also hold if neither call threw, so this one makes sure that there was
    // a refusal.
    EXPECT_NE(ZqThrownText([&] { UpsamplingChain chain(factor); }).find("Unsupported upsampling factor"),
              std::string::npos);
  }
}

TEST(UpsamplingChainTest, MatchesAScipyReferenceAcrossBlocks) {
  ZQ_REQUIRE_PYTHON_MODULE("scipy");
  ZqTestTempFolder folder;
  const auto script = folder / "upsampling_reference.py";
  ZqTestTempFolder::WriteFile(script, kReferenceScript);
  struct Case {
    int factor;
    size_t blockSize;
  };
  // The reference filters the whole signal in one go, so history lost at a block border would show
  // as a difference. Blocks of 64, 37 and 128 do not divide the 300 samples evenly and end in a
  // short one.
  for (const Case& c : {Case{2, 64}, Case{3, 50}, Case{4, 37}, Case{8, 128}}) {
    SCOPED_TRACE(c.factor);
    std::vector<float> input = Sine(300, 1000.0, 16000.0);
    const auto burst = Sine(300, 5100.0, 16000.0);
    // Every seventh sample takes the second tone at full strength and the others at 0.3. This
    // uneven weighting spreads the input over more frequencies than the two tones alone.
    for (size_t n = 0; n < input.size(); ++n) input[n] += burst[n] * (n % 7 == 0 ? 1.0f : 0.3f);
    UpsamplingChain chain(c.factor);
    const auto output = RunInBlocks(chain, input, c.blockSize, 16000.0);

    std::ostringstream text;
    // Nine significant digits are enough to carry any float through text without loss.
    text.precision(9);
    text << c.factor << "\n";
    for (const auto& [b, a] : ZqDsp::GenerateAntialiasingIirFilter(static_cast<size_t>(c.factor))) {
      for (int k = 0; k < b.Size(); ++k) text << b[k] << " ";
      text << "\n";
      for (int k = 0; k < a.Size(); ++k) text << a[k] << " ";
      text << "\n";
    }
    for (float v : input) text << v << " ";
    text << "\n";
    const auto answer = ZqRunReferenceTool("/usr/bin/python3 " + script.string(), text.str());
    ASSERT_TRUE(answer) << "the reference script failed";
    std::istringstream words(*answer);
    std::vector<double> expected;
    for (double v; words >> v;) expected.push_back(v);
    // Stops the test on a difference in length, so the loop below cannot index past the end of
    // expected.
    ASSERT_EQ(expected.size(), output.size());
    for (size_t n = 0; n < output.size(); ++n) {
      // The tolerance leaves room for rounding, as the reference works in double precision and the
      // chain gives floats.
      ASSERT_NEAR(output[n], expected[n], 1e-3) << "sample " << n;
    }
  }
}

// Each case ends at an output rate of 48000 Hz. Stuffing zeros between samples leaves copies of
// the tone around the stream rate: at 16000 Hz with factor 3 they lie at 15000 and 17000 Hz, and
// the filter has to take them out.
TEST(UpsamplingChainTest, KeepsTheToneAndRemovesItsImages) {
  struct Case {
    int factor;
    double streamRate;
  };
  for (const Case& c : {Case{2, 24000.0}, Case{3, 16000.0}, Case{4, 12000.0}}) {
    SCOPED_TRACE(c.factor);
    const double tone = 1000.0;
    const double outputRate = c.streamRate * c.factor;
    UpsamplingChain chain(c.factor);
    auto output = RunInBlocks(chain, Sine(4800, tone, c.streamRate), 480, c.streamRate);
    // Past the filter's settling time.
    output.erase(output.begin(), output.begin() + static_cast<long>(output.size() / 2));
    // One decibel is a factor of about 1.122, so 0.13 leaves a little room above it.
    EXPECT_NEAR(Amplitude(output, tone, outputRate), 0.5, 0.5 * 0.13);  // within the 1 dB ripple
    // The first image of the tone lies at the stream rate minus the tone.
    EXPECT_LT(Amplitude(output, c.streamRate - tone, outputRate), 0.5 * 1e-3);
    // The limit is a thousandth of the input amplitude, which is 60 dB down.
    EXPECT_LT(Amplitude(output, c.streamRate + tone, outputRate), 0.5 * 1e-3);
  }
}

TEST(UpsamplingChainTest, SidesKeepTheirOwnHistory) {
  // Two chains fed the same signal agree however the other is used in between.
  UpsamplingChain a(2), b(2), other(2);
  const auto input = Sine(256, 3000.0, 24000.0);
  const auto first = RunInBlocks(a, input, 64, 24000.0);
  // If chains shared their history, this 700 Hz signal would leak into the start of the next run.
  RunInBlocks(other, Sine(256, 700.0, 24000.0), 64, 24000.0);
  // Blocks of 128 against 64 in the first run, so the check also shows that the block size does
  // not change the result.
  const auto second = RunInBlocks(b, input, 128, 24000.0);
  ASSERT_EQ(first.size(), second.size());
  for (size_t n = 0; n < first.size(); ++n) {
    ASSERT_NEAR(first[n], second[n], 1e-6) << n;
  }
}

}  // namespace upsampling_chain_test
