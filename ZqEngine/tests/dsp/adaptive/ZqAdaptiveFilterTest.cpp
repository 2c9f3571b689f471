/*
 * Feeds seeded noise through three adaptive filter algorithms and judges the error signal that
 * they return as output. Weights and histories carry over from call to call, so blocks must be fed
 * in order, and each case builds its own filter to start from nothing. The signal tests go through
 * AdaptiveFilter, which picks the algorithm by enum value; the test of the weights after a reset
 * builds the algorithm classes directly, because it reads the weights between samples. The last
 * tests cover refused algorithms and parameters.
 */
#include <core/dsp/adaptive/ZqAdaptiveFilter.h>
#include <core/dsp/adaptive/ZqAdaptiveFilterAlgorithms.h>

#include "support/ZqErrorText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

using ZqDsp::AdaptiveFilter;
using Algorithm = AdaptiveFilter::FilterUpdateAlgorithm;

// The tests that loop over all algorithms take them from here, so a new one must be added to this
// list and to Name().
const Algorithm kAlgorithms[] = {Algorithm::NLMS, Algorithm::AffineProjection, Algorithm::NLMS_OCF};

const char* Name(Algorithm algorithm) {
  switch (algorithm) {
    case Algorithm::NLMS:
      return "NLMS";
    case Algorithm::AffineProjection:
      return "AP";
    case Algorithm::NLMS_OCF:
      return "NLMS-OCF";
  }
  return "?";
}

// A fixed seed gives the same samples on each run, which the decibel limits below depend on. The
// generator's sequence is set by the C++ standard but the normal distribution's is not, so another
// standard library may yield other samples. Different seeds serve as unrelated signals.
std::vector<float> Noise(size_t count, unsigned seed, float deviation = 1.0f) {
  std::mt19937 random(seed);
  std::normal_distribution<float> noise(0.0f, deviation);
  std::vector<float> samples(count);
  for (float& sample : samples) sample = noise(random);
  return samples;
}

// Mean square over the half-open range from..to, which must not be empty because its length is the
// divisor.
double Power(const std::vector<float>& samples, size_t from, size_t to) {
  double sum = 0.0;
  for (size_t n = from; n < to; ++n) sum += static_cast<double>(samples[n]) * samples[n];
  return sum / static_cast<double>(to - from);
}

// Runs the filter over the whole signals in blocks; returns the errors.
std::vector<float> RunInBlocks(AdaptiveFilter& filter, const std::vector<float>& primary,
                               const std::vector<float>& reference, size_t blockSize) {
  std::vector<float> output(primary.size());
  for (size_t start = 0; start < primary.size(); start += blockSize) {
    // The last block may be shorter: 24000 samples make 93 blocks of 256 and one of 192.
    const size_t n = std::min(blockSize, primary.size() - start);
    filter.ProcessAndUpdateFilter(
        std::span<float>(output).subspan(start, n),
        {std::span<const float>(primary).subspan(start, n), std::span<const float>(reference).subspan(start, n)});
  }
  return output;
}

TEST(ZqAdaptiveFilterTest, DefaultParameters) {
  const AdaptiveFilter::Parameters parameters;
  EXPECT_EQ(parameters.filterOrder, 441);
  EXPECT_EQ(parameters.stepSize, 0.01f);
  EXPECT_EQ(parameters.projectionVectors, 10);
  EXPECT_EQ(parameters.projectionDelay, 5);
  EXPECT_EQ(parameters.regularizationParameter, 1e-10f);
}

// While the weights are zero the output is the primary signal delayed by (L + 1) / 2 samples.
TEST(ZqAdaptiveFilterTest, SilentReferenceOutputsTheDelayedPrimary) {
  const std::vector<float> primary = Noise(3 * 256, 1);
  const std::vector<float> silence(primary.size(), 0.0f);
  for (Algorithm algorithm : kAlgorithms) {
    AdaptiveFilter filter(algorithm, AdaptiveFilter::Parameters());
    const std::vector<float> output = RunInBlocks(filter, primary, silence, 256);
    for (size_t n = 0; n < output.size(); ++n) {
      // With the default order of 441 the delay is 442 / 2 = 221, and the samples before it come
      // from a history of zeros. Equality is exact because zero weights subtract nothing.
      ASSERT_EQ(output[n], n < 221 ? 0.0f : primary[n - 221]) << Name(algorithm) << " sample " << n;
    }
  }
}

// The fixture: reference noise reaches the primary microphone through an unknown FIR path and
// covers a weak tone. The filter learns the path and leaves the tone: the error power falls by
// at least the stated number of decibels.
TEST(ZqAdaptiveFilterTest, CancelsReferenceNoiseBehindAnUnknownPath) {
  // The squares of these taps add up to about 1.045, which is the primary's noise power for a
  // reference of power 1. The delay of (L + 1) / 2 shifts the path to later taps: for order 31 it
  // occupies taps 16 to 21 of 32, so it fits in the filter.
  const std::vector<float> path = {0.9f, -0.4f, 0.25f, 0.1f, -0.05f, 0.02f};
  const size_t count = 24000;
  const std::vector<float> reference = Noise(count, 7);
  std::vector<float> primary(count);
  for (size_t n = 0; n < count; ++n) {
    float sample = 0.01f * static_cast<float>(std::sin(0.05 * static_cast<double>(n)));
    // k <= n keeps the unsigned index n - k from wrapping below 0 at the start of the signal.
    for (size_t k = 0; k < path.size() && k <= n; ++k) sample += path[k] * reference[n - k];
    primary[n] = sample;
  }
  struct Case {
    Algorithm algorithm;
    AdaptiveFilter::Parameters parameters;
    double fallDb;
  };
  const Case cases[] = {
      {Algorithm::NLMS, AdaptiveFilter::Parameters(31, 0.5f, 1, 1, 1e-6f), 35.0},
      {Algorithm::NLMS, AdaptiveFilter::Parameters(63, 0.1f, 1, 1, 1e-10f), 35.0},
      {Algorithm::AffineProjection, AdaptiveFilter::Parameters(31, 0.3f, 4, 1, 1e-6f), 35.0},
      {Algorithm::NLMS_OCF, AdaptiveFilter::Parameters(31, 0.3f, 4, 3, 1e-6f), 35.0},
  };
  for (const Case& c : cases) {
    AdaptiveFilter filter(c.algorithm, c.parameters);
    const std::vector<float> output = RunInBlocks(filter, primary, reference, 256);
    // Without cancelling, the output would carry the primary signal's power.
    const double before = Power(primary, 0, count);
    // Measured over the last 2048 samples, so that the learning phase does not count.
    const double after = Power(output, count - 2048, count);
    EXPECT_GT(10.0 * std::log10(before / after), c.fallDb)
        << Name(c.algorithm) << " order " << c.parameters.filterOrder << ": " << before << " -> " << after;
    // What is left is the tone (power 5e-5), not the noise.
    EXPECT_LT(after, 2e-4) << Name(c.algorithm);
  }
}

TEST(ZqAdaptiveFilterTest, CancelsAReferenceEqualToThePrimary) {
  const std::vector<float> signal = Noise(16 * 256, 3, 0.5f);
  // Order 15 delays the primary by 8 samples, so the ideal filter is a single weight of 1 at lag
  // 8, inside its 16 taps. With no tone in the signal, the error can shrink towards 0.
  AdaptiveFilter filter(Algorithm::NLMS, AdaptiveFilter::Parameters(15, 0.2f, 10, 5, 1e-10f));
  const std::vector<float> output = RunInBlocks(filter, signal, signal, 256);
  // Starts with the second block, as the first contains the start-up delay.
  double previous = Power(output, 256, 512);
  const double first = previous;
  for (size_t block = 2; block < 16; ++block) {
    const double power = Power(output, block * 256, (block + 1) * 256);
    // Neighbouring blocks may rise by up to half from chance in the noise; a larger jump means
    // that the filter diverges for a while, which the final check alone could miss.
    EXPECT_LT(power, previous * 1.5) << "block " << block;
    previous = power;
  }
  EXPECT_LT(previous, first * 1e-6);
}

// After a reset the projections wait until their vectors are stored again: the affine
// projection for M - 1 samples, NLMS-OCF for (M - 1) x D samples; NLMS adapts at once.
TEST(ZqAdaptiveFilterTest, ResetHoldsTheProjectionWeightsUntilTheVectorsAreStored) {
  // With M = 4 and D = 3 the affine projection waits 4 - 1 = 3 samples and NLMS-OCF waits 3 x 3 =
  // 9. These are the zero-based samples after the reset at which the weights first move again.
  const AdaptiveFilter::Parameters parameters(15, 0.2f, 4, 3, 1e-6f);
  struct Case {
    std::unique_ptr<ZqDsp::AdaptiveFilterBase> filter;
    size_t firstChangingSample;
  };
  Case cases[3];
  cases[0] = {std::make_unique<ZqDsp::AdaptiveFilterNLMS>(parameters), 0};
  cases[1] = {std::make_unique<ZqDsp::AdaptiveFilterAP>(parameters), 3};
  cases[2] = {std::make_unique<ZqDsp::AdaptiveFilterNLMS_OCF>(parameters), 9};
  const std::vector<float> reference = Noise(600, 11);
  const std::vector<float> primary = Noise(600, 12);
  for (Case& c : cases) {
    // One sample per call, so that the weights can be compared around each single update.
    std::vector<float> output(1);
    size_t n = 0;
    for (; n < 500; ++n) {
      c.filter->ProcessAndUpdateFilter(
          output, {std::span<const float>(primary).subspan(n, 1), std::span<const float>(reference).subspan(n, 1)});
    }
    c.filter->ResetFilter();
    // Runs up to and including the first changing sample, so for NLMS there is one pass and it
    // must change the weights. n carries on from the warm-up and stays at 509 or below, within the
    // 600 samples.
    for (size_t i = 0; i <= c.firstChangingSample; ++i, ++n) {
      // Copied into a vector before the next call updates the weights.
      const std::vector<float> before(c.filter->GetWeights().begin(), c.filter->GetWeights().end());
      c.filter->ProcessAndUpdateFilter(
          output, {std::span<const float>(primary).subspan(n, 1), std::span<const float>(reference).subspan(n, 1)});
      const std::vector<float> after(c.filter->GetWeights().begin(), c.filter->GetWeights().end());
      ASSERT_EQ(after.size(), 16u);
      if (i < c.firstChangingSample) {
        ASSERT_EQ(after, before) << "algorithm with first change " << c.firstChangingSample << ", sample " << i;
      } else {
        ASSERT_NE(after, before) << "algorithm with first change " << c.firstChangingSample << ", sample " << i;
      }
    }
  }
}

TEST(ZqAdaptiveFilterTest, ResetKeepsWeightsAndHistories) {
  const std::vector<float> reference = Noise(1024 + 64, 21);
  const std::vector<float> primary = Noise(1024 + 64, 22);
  for (Algorithm algorithm : kAlgorithms) {
    const AdaptiveFilter::Parameters parameters(31, 0.2f, 4, 2, 1e-6f);
    AdaptiveFilter kept(algorithm, parameters);
    AdaptiveFilter reset(algorithm, parameters);
    std::vector<float> warmUp(1024);
    const AdaptiveFilter::Input first{std::span<const float>(primary).first(1024),
                                      std::span<const float>(reference).first(1024)};
    kept.ProcessAndUpdateFilter(warmUp, first);
    reset.ProcessAndUpdateFilter(warmUp, first);
    reset.ResetFilter();
    std::vector<float> a(64), b(64);
    const AdaptiveFilter::Input next{std::span<const float>(primary).subspan(1024),
                                     std::span<const float>(reference).subspan(1024)};
    kept.ProcessAndUpdateFilter(a, next);
    reset.ProcessAndUpdateFilter(b, next);
    // The first output after the reset still uses the old weights and, with a delay of 16, the
    // primary sample at 1008 from the warm-up. Clearing either would change it. Later samples are
    // not compared, because the held weights may then differ.
    EXPECT_EQ(a[0], b[0]) << Name(algorithm);
    // Rules out a match made of two zeros.
    EXPECT_NE(a[0], 0.0f) << Name(algorithm);
  }
}

// The algorithm is checked on construction, with a runtime_error, while bad parameters raise
// invalid_argument.
TEST(ZqAdaptiveFilterTest, RefusesUnknownAlgorithms) {
  EXPECT_EQ(
      ZqErrorText<std::runtime_error>([] { AdaptiveFilter(static_cast<Algorithm>(3), AdaptiveFilter::Parameters()); }),
      "Not implemented");
}

TEST(ZqAdaptiveFilterTest, RefusesParametersOutsideTheirLimits) {
  struct Case {
    int32_t order;
    float step;
    int32_t vectors;
    int32_t delay;
    float regularization;
    const char* message;  // empty: accepted
  };
  // Accepted are orders 1 to 16384, steps 0 to 1 with both ends, 1 to 32 vectors, delays 1 to 32
  // and a regularization of 0 or more. NaN needs care: it fails every ordered comparison, so a
  // test for step < 0 or step > 1 would let it through. The largest int32 order must be refused
  // before anything adds 1 to it.
  const Case cases[] = {
      {1, 0.0f, 1, 1, 0.0f, ""},
      {441, 1.0f, 10, 5, 1e-10f, ""},
      {0, 0.01f, 10, 5, 1e-10f, "filterOrder must be greater than 0"},
      {-3, 0.01f, 10, 5, 1e-10f, "filterOrder must be greater than 0"},
      {441, -0.01f, 10, 5, 1e-10f, "stepSize must be from 0.0 to 1.0"},
      {441, 1.01f, 10, 5, 1e-10f, "stepSize must be from 0.0 to 1.0"},
      {441, NAN, 10, 5, 1e-10f, "stepSize must be from 0.0 to 1.0"},
      {441, 0.01f, 0, 5, 1e-10f, "projectionVectors must be greater than 0"},
      {441, 0.01f, 10, 0, 1e-10f, "projectionDelay must be greater than 0"},
      {441, 0.01f, 10, 5, -1e-10f, "regularizationParameter must be at least 0"},
      {16384, 0.01f, 32, 32, 1e-10f, ""},
      {16385, 0.01f, 10, 5, 1e-10f, "filterOrder must be at most 16384"},
      {2147483647, 0.01f, 10, 5, 1e-10f, "filterOrder must be at most 16384"},
      {441, 0.01f, 33, 5, 1e-10f, "projectionVectors must be at most 32"},
      {441, 0.01f, 10, 33, 1e-10f, "projectionDelay must be at most 32"},
  };
  for (const Case& c : cases) {
    const std::string text = ZqErrorText<std::invalid_argument>(
        [&] { AdaptiveFilter::Parameters(c.order, c.step, c.vectors, c.delay, c.regularization); });
    if (*c.message == '\0') {
      EXPECT_EQ(text, "<no exception>") << c.order << " " << c.step;
    } else {
      EXPECT_EQ(text, std::string("AdaptiveFilter::Parameters: ") + c.message) << c.order << " " << c.step;
    }
  }
  // Fields changed one by one are checked when the filter is built.
  AdaptiveFilter::Parameters zeroVectors;
  // Assigning a field bypasses the checking constructor, so the filter has to repeat the check,
  // with the same message.
  zeroVectors.projectionVectors = 0;
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([&] { AdaptiveFilter(Algorithm::AffineProjection, zeroVectors); }),
            "AdaptiveFilter::Parameters: projectionVectors must be greater than 0");
}

}  // namespace
