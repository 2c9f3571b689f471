/*
 * Checks a streaming sample-rate converter, from its sample-count arithmetic up to the signal it
 * delivers. One call form writes into the caller's buffer and returns what was consumed and
 * produced; the other returns a vector of just the produced samples. The converter carries state
 * between calls, so the stream tests feed one object in blocks, join the outputs in order and
 * compare them with one call on a second object. A shared table of types and rates drives the
 * block tests. Tone quality is measured by a least-squares sine fit, which needs no knowledge of
 * the converter's delay.
 */
#include <core/dsp/resample/ZqResampler.h>

#include "support/ZqErrorText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

// The phase is computed afresh from n in double, not accumulated, so rounding errors do not grow
// along the signal; only the finished sine is narrowed to float.
std::vector<float> Sine(double frequencyHz, double sampleRateHz, float amplitude, size_t count) {
  std::vector<float> samples(count);
  for (size_t n = 0; n < count; ++n) {
    samples[n] =
        amplitude * static_cast<float>(std::sin(2.0 * kPi * frequencyHz * static_cast<double>(n) / sampleRateHz));
  }
  return samples;
}

TEST(ZqResamplerTest, CountsRoundOutputUpAndInputDown) {
  struct Case {
    double inputHz;
    double outputHz;
    size_t inputSamples;
    size_t outputCount;
    size_t outputSamples;
    size_t inputCount;
  };
  // The first row divides exactly, 480 / 3 = 160, so rounding up must not turn it into 161.
  // Opposite rounding means that converting a count there and back never falls below it: at 3 to
  // 1, 481 samples give 161, and 161 give 483.
  const Case cases[] = {
      {48000, 16000, 480, 160, 160, 480},
      {44100, 48000, 100, 109, 109, 100},  // 108.84 up, 100.15 down
      {16000, 44100, 1, 3, 3, 1},          // 2.76 up, 1.09 down
      {33075, 44100, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const ZqResampler resampler(c.inputHz, c.outputHz, ZqResampler::SincFastest);
    EXPECT_EQ(resampler.GetOutputSampleCount(c.inputSamples), c.outputCount) << c.inputHz << " -> " << c.outputHz;
    EXPECT_EQ(resampler.GetInputSampleCount(c.outputSamples), c.inputCount) << c.inputHz << " -> " << c.outputHz;
    EXPECT_EQ(resampler.GetInputSampleRate(), c.inputHz);
    EXPECT_EQ(resampler.GetOutputSampleRate(), c.outputHz);
  }
}

TEST(ZqResamplerTest, RefusesUnknownTypes) {
  // The cast carries values outside the named types into the constructor, which has to throw,
  // since there is no object to ask for an error afterwards.
  for (int type : {5, 6, -1}) {
    EXPECT_EQ(
        ZqErrorText<std::invalid_argument>([&] { ZqResampler(48000, 16000, static_cast<ZqResampler::Type>(type)); }),
        "ZqResampler: Unknown resampler type")
        << type;
  }
}

TEST(ZqResamplerTest, FirstCallProducesLessAndZeroesTheRestOfTheOutput) {
  ZqResampler resampler(48000, 44100, ZqResampler::SincBestQuality);
  const std::vector<float> in(480, 0.5f);
  // Room for 480 * 44100 / 48000 = 441 samples, prefilled with a value the converter would not
  // write, so a remainder left untouched fails the zero check.
  std::vector<float> out(resampler.GetOutputSampleCount(in.size()), -7.0f);
  const auto [consumed, produced] = resampler.Resample(in, out);
  EXPECT_EQ(consumed, in.size());
  // Must stop the test here: with a full output the loop below would compare nothing and pass.
  ASSERT_LT(produced, out.size());
  for (size_t n = produced; n < out.size(); ++n) {
    ASSERT_EQ(out[n], 0.0f) << "sample " << n;
  }
}

TEST(ZqResamplerTest, ReportsWhatAFullOutputLeavesUnconsumed) {
  ZqResampler resampler(16000, 48000, ZqResampler::Linear);
  const std::vector<float> in(1000, 0.25f);
  // At 1 to 3, 300 output samples use up about 100 of the 1000 inputs. The caller has to offer the
  // rest again, so the consumed count must be right; the margin of 2 allows for input read ahead
  // to interpolate.
  std::vector<float> out(300);
  const auto [consumed, produced] = resampler.Resample(in, out);
  EXPECT_EQ(produced, out.size());
  EXPECT_LT(consumed, in.size());
  EXPECT_NEAR(static_cast<double>(consumed), 100.0, 2.0);
}

struct StreamCase {
  ZqResampler::Type type;
  double inputHz;
  double outputHz;
};

const StreamCase kStreamCases[] = {
    {ZqResampler::SincBestQuality, 16000, 44100}, {ZqResampler::SincMediumQuality, 48000, 44100},
    {ZqResampler::SincFastest, 44100, 33075},     {ZqResampler::SincFastest, 48000, 16537.5},
    {ZqResampler::ZeroOrderHold, 22050, 48000},   {ZqResampler::Linear, 44100, 16000},
};

// A stream converted in blocks of random sizes is the stream converted whole: each call hands out
// exactly what the converter produced, with nothing padded in between, and the flush completes it.
TEST(ZqResamplerTest, BlockwiseConversionEqualsWholeConversion) {
  // The fixed seed makes runs repeatable. The same generator later draws the block sizes, so the
  // splits differ from case to case.
  std::mt19937 random(12345);
  std::normal_distribution<float> noise(0.0f, 0.3f);
  std::vector<float> input(20000);
  for (float& sample : input) sample = noise(random);

  for (const StreamCase& c : kStreamCases) {
    ZqResampler whole(c.inputHz, c.outputHz, c.type);
    std::vector<float> expected = whole.Resample(input);
    // Flush comes after the last input and releases the samples still held back for want of
    // following input; without it both streams would end short.
    const std::vector<float> tail = whole.Flush();
    expected.insert(expected.end(), tail.begin(), tail.end());

    ZqResampler blockwise(c.inputHz, c.outputHz, c.type);
    std::vector<float> actual;
    // Zero is a wanted size: an empty block must neither disturb the state nor add output. The
    // loop then simply draws again, because start moves by the count actually fed.
    std::uniform_int_distribution<size_t> blockSize(0, 700);
    for (size_t start = 0; start < input.size();) {
      const size_t count = std::min(blockSize(random), input.size() - start);
      const std::vector<float> block = blockwise.Resample(std::span<const float>(input).subspan(start, count));
      actual.insert(actual.end(), block.begin(), block.end());
      start += count;
    }
    const std::vector<float> blockTail = blockwise.Flush();
    actual.insert(actual.end(), blockTail.begin(), blockTail.end());

    const double ratio = c.outputHz / c.inputHz;
    // For 16000 to 44100 the ideal length is 20000 * 2.75625 = 55125; a missing flush or padding
    // between blocks would break the margin of one sample.
    EXPECT_NEAR(static_cast<double>(expected.size()), static_cast<double>(input.size()) * ratio, 1.0)
        << c.inputHz << " -> " << c.outputHz;
    ASSERT_EQ(actual.size(), expected.size()) << c.inputHz << " -> " << c.outputHz;
    for (size_t n = 0; n < actual.size(); ++n) {
      // Exact equality is intended: splitting the input must not change the arithmetic at all.
      ASSERT_EQ(actual[n], expected[n]) << c.inputHz << " -> " << c.outputHz << " sample " << n;
    }
  }
}

TEST(ZqResamplerTest, SmallBlocksOfAConstantStreamHoldNoZeros) {
  for (const StreamCase& c : kStreamCases) {
    ZqResampler resampler(c.inputHz, c.outputHz, c.type);
    // 37 samples give a fractional output count, about 12.75 for 48000 to 16537.5, so the calls
    // return varying numbers of samples. That ratio is the lowest in the table and still yields
    // about 2549 samples over 200 blocks, above the 2000 asserted below.
    const std::vector<float> block(37, 0.5f);
    std::vector<float> output;
    for (int i = 0; i < 200; ++i) {
      const std::vector<float> produced = resampler.Resample(block);
      output.insert(output.end(), produced.begin(), produced.end());
    }
    // Past the converter's start-up every sample of a constant stream is that constant.
    ASSERT_GT(output.size(), 2000u);
    for (size_t n = output.size() / 2; n < output.size(); ++n) {
      ASSERT_NEAR(output[n], 0.5f, 0.01f) << c.inputHz << " -> " << c.outputHz << " sample " << n;
    }
  }
}

// Fits a sin + b cos at the frequency to the samples; returns the amplitude and the rms residual.
std::pair<double, double> FitSine(const std::vector<float>& samples, size_t from, double frequencyHz,
                                  double sampleRateHz) {
  // Sums of the normal equations for y = a sin + b cos: ss * a + sc * b = ys and sc * a + cc * b =
  // yc.
  double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
  for (size_t n = from; n < samples.size(); ++n) {
    const double phase = 2.0 * kPi * frequencyHz * static_cast<double>(n) / sampleRateHz;
    const double s = std::sin(phase), c = std::cos(phase);
    ss += s * s, sc += s * c, cc += c * c, ys += samples[n] * s, yc += samples[n] * c;
  }
  // Cramer's rule. The determinant must not be zero, so the range needs several samples and a
  // frequency strictly between 0 and half the sample rate.
  const double det = ss * cc - sc * sc;
  const double a = (ys * cc - yc * sc) / det;
  const double b = (yc * ss - ys * sc) / det;
  double residual = 0;
  for (size_t n = from; n < samples.size(); ++n) {
    const double phase = 2.0 * kPi * frequencyHz * static_cast<double>(n) / sampleRateHz;
    const double e = samples[n] - a * std::sin(phase) - b * std::cos(phase);
    residual += e * e;
  }
  // The amplitude does not depend on the phase: a = 0.48 and b = 0.64 give 0.8. The division
  // requires from to be below the sample count.
  return {std::hypot(a, b), std::sqrt(residual / static_cast<double>(samples.size() - from))};
}

TEST(ZqResamplerTest, KeepsASinesFrequencyAndAmplitude) {
  struct Case {
    ZqResampler::Type type;
    double inputHz;
    double outputHz;
    double toneHz;
    double tolerance;  // of the amplitude and of the residual, relative to the amplitude
  };
  // Each tone lies below half the lower of its two rates, such as 5000 Hz against 16537.5 Hz, so
  // the conversion has to preserve it.
  const Case cases[] = {
      {ZqResampler::SincBestQuality, 48000, 44100, 1000, 1e-4},
      {ZqResampler::SincBestQuality, 16000, 44100, 3000, 1e-4},
      {ZqResampler::SincFastest, 44100, 33075, 5000, 1e-3},
      {ZqResampler::SincMediumQuality, 48000, 16537.5, 440, 1e-3},
  };
  for (const Case& c : cases) {
    ZqResampler resampler(c.inputHz, c.outputHz, c.type);
    // Half a second of tone: 24000 samples at 48000 Hz, fed below as 46 blocks of 512 and one of
    // 448.
    const std::vector<float> input = Sine(c.toneHz, c.inputHz, 0.8f, static_cast<size_t>(c.inputHz / 2));
    std::vector<float> output;
    for (size_t start = 0; start < input.size(); start += 512) {
      const std::vector<float> block =
          resampler.Resample(std::span<const float>(input).subspan(start, std::min<size_t>(512, input.size() - start)));
      output.insert(output.end(), block.begin(), block.end());
    }
    // The converter's delay shifts the phase only; leave out its start-up and compare the tone.
    const auto [amplitude, residual] = FitSine(output, output.size() / 4, c.toneHz, c.outputHz);
    EXPECT_NEAR(amplitude, 0.8, 0.8 * c.tolerance) << c.inputHz << " -> " << c.outputHz;
    // The residual catches what the amplitude can miss, such as aliases, noise or a dropped sample
    // that shifts the phase midway.
    EXPECT_LT(residual, 0.8 * c.tolerance) << c.inputHz << " -> " << c.outputHz;
  }
}

TEST(ZqResamplerTest, MovedResamplerContinuesTheStream) {
  const std::vector<float> input = Sine(500, 16000, 0.5f, 4000);
  ZqResampler reference(16000, 48000, ZqResampler::SincFastest);
  std::vector<float> expected = reference.Resample(input);

  ZqResampler first(16000, 48000, ZqResampler::SincFastest);
  std::vector<float> actual = first.Resample(std::span<const float>(input).first(1000));
  // The new object must take over the filter history as well as the rates; a fresh start here
  // would change the samples after the join. From here on only the new object is used.
  ZqResampler moved(std::move(first));
  const std::vector<float> rest = moved.Resample(std::span<const float>(input).subspan(1000));
  actual.insert(actual.end(), rest.begin(), rest.end());
  // Neither stream is flushed, so both hold back the same tail and can be compared whole.
  EXPECT_EQ(actual, expected);
  EXPECT_EQ(moved.GetOutputSampleRate(), 48000.0);
}

}  // namespace
