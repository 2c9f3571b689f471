/*
 * Checks the statistics helpers first on sequences small enough to work out by hand, then on
 * strided and empty input, then through the one-call summary of float data. The last test prints
 * its sequences as text, passes them to a SciPy script and compares the four figures returned for
 * each with the library's own. The tests share no state, so they can run in any order.
 */
#include <zqf/geometry/ZqStatistics.h>

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/ZqReferenceTool.h"

namespace zq_statistics_test {

using ZqMath::ZqStatistics;

TEST(ZqStatisticsTest, MedianMeanVarianceKurtosis) {
  EXPECT_EQ(ZqStatistics::median({3, 1, 2}), 2);
  EXPECT_EQ(ZqStatistics::median({4, 1, 3, 2}), 2.5);
  EXPECT_EQ(ZqStatistics::median({5}), 5);
  EXPECT_EQ(ZqStatistics::mean({1, 2, 3, 4}), 2.5);
  // The divisor is the count, not the count less one: the squared deviations 2.25 + 0.25 + 0.25 +
  // 2.25 give 5, and 5 / 4 = 1.25.
  EXPECT_EQ(ZqStatistics::variance({1, 2, 3, 4}), 1.25);
  // The second argument replaces the mean as the centre: (1 + 4 + 9 + 16) / 4 = 7.5.
  EXPECT_EQ(ZqStatistics::variance({1, 2, 3, 4}, 0), 7.5);
  // This is excess kurtosis: the fourth moment 2.5625 over the squared variance 1.5625 is 1.64,
  // less 3 gives -1.36.
  EXPECT_NEAR(ZqStatistics::kurtosis({1, 2, 3, 4}), -1.36, 1e-12);
  std::vector<float> values = {4, 1, 3, 2};
  // Finding a median reorders its working data, so this pins that the caller's vector keeps its
  // order.
  ZqStatistics::median(values);
  EXPECT_EQ(values, std::vector<float>({4, 1, 3, 2}));
}

TEST(ZqStatisticsTest, StridedValues) {
  // With a stride of 2 the count is the number of values picked, not the array length: 3 picks 1,
  // 2, 3 and skips the 9s.
  float values[] = {1, 9, 2, 9, 3, 9};
  EXPECT_EQ(ZqStatistics::mean(values, 3, 2), 2);
  EXPECT_DOUBLE_EQ(ZqStatistics::variance(values, 3, 2), 2.0 / 3);
  // Here 1.0 is the centre and 2 the stride: (0 + 1 + 4) / 3 = 5 / 3.
  EXPECT_DOUBLE_EQ(ZqStatistics::variance(values, 3, 1.0, 2), 5.0 / 3);
  EXPECT_DOUBLE_EQ(ZqStatistics::kurtosis(values, 3, 2), -1.5);
  // Starting one element later picks indices 1, 3 and 5, the last still inside the array.
  EXPECT_EQ(ZqStatistics::mean(values + 1, 3, 2), 9);
}

TEST(ZqStatisticsTest, EmptySequences) {
  // Caught by hand because the message is compared too. An empty median throws, while the mean,
  // variance and kurtosis below give NaN.
  try {
    ZqStatistics::median({});
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(),
                 "double ZqMath::ZqStatistics::median(std::vector<float>): sequence can not have zero length.");
  }
  EXPECT_TRUE(std::isnan(ZqStatistics::mean({})));
  EXPECT_TRUE(std::isnan(ZqStatistics::variance({})));
  EXPECT_TRUE(std::isnan(ZqStatistics::kurtosis(nullptr, 0, 1)));
  EXPECT_EQ(ZqStatistics::variance({2, 2, 2}), 0);
  // Equal values have zero variance, which kurtosis divides by, so no finite result exists.
  EXPECT_FALSE(std::isfinite(ZqStatistics::kurtosis({2, 2, 2})));
  const auto none = ZqStatistics::CalculateStatisticsForFloatData(nullptr, 0, false, false);
  EXPECT_TRUE(std::isnan(none.sum) && std::isnan(none.median) && std::isnan(none.max));
}

TEST(ZqStatisticsTest, FloatDataSummaryWithMedianEstimate) {
  struct Case {
    std::vector<float> data;
    bool toDecibels, amplitude;
    // The values stand in the order sum, mean, median, variance, max, min.
    ZqMath::FloatDataStatistics expected;
  };
  // The median here is a running estimate that depends on the order of the data: 10, 20, 30 climbs
  // 10, 15, 20, while 30, 10, 20 ends at 22.5 although the true median is 20. With amplitude set
  // the decibel values double, to 0, 20, 40.
  const std::vector<Case> cases = {
      {{5}, false, false, {5, 5, 5, 0, 5, 5}},
      {{10, 20, 30}, false, false, {60, 20, 20, 200.0f / 3, 30, 10}},
      // 0, 10, 20 in decibels; the estimate starts at 0 with a step of 1.
      {{1, 10, 100}, true, false, {30, 10, 2, 200.0f / 3, 20, 0}},
      {{1, 10, 100}, true, true, {60, 20, 2, 800.0f / 3, 40, 0}},
      // Step 15: down to 15 (step halves to 7.5), up to 22.5.
      {{30, 10, 20}, false, false, {60, 20, 22.5f, 200.0f / 3, 30, 10}},
  };
  for (const auto& c : cases) {
    const auto s =
        ZqStatistics::CalculateStatisticsForFloatData(c.data.data(), int(c.data.size()), c.toDecibels, c.amplitude);
    EXPECT_FLOAT_EQ(s.sum, c.expected.sum);
    EXPECT_FLOAT_EQ(s.mean, c.expected.mean);
    EXPECT_FLOAT_EQ(s.median, c.expected.median);
    EXPECT_FLOAT_EQ(s.variance, c.expected.variance);
    EXPECT_FLOAT_EQ(s.max, c.expected.max);
    EXPECT_FLOAT_EQ(s.min, c.expected.min);
  }
  // The logarithm of zero is minus infinity, so a zero sample has to come out as a finite floor.
  const float zero = 0;
  const auto floor = ZqStatistics::CalculateStatisticsForFloatData(&zero, 1, true, false);
  EXPECT_NEAR(floor.min, -69.23, 0.01);
  EXPECT_EQ(floor.variance, 0);
}

TEST(ZqStatisticsTest, MatchesScipyStats) {
  // The fixed seed makes the generator produce the same numbers on each run.
  std::mt19937 random(7);
  // These cover even and odd counts, a mean of zero, and values nine orders of magnitude apart.
  std::vector<std::vector<float>> sequences = {{1, 2, 3, 4}, {3, 1, 2}, {-5, 5}, {1e-3f, 2e-3f, 1e6f}};
  for (int length : {2, 3, 10, 101, 1000}) {
    std::normal_distribution<float> normal(3, 2);
    std::exponential_distribution<float> skewed(0.5f);
    std::vector<float> a, b;
    for (int i = 0; i < length; ++i) {
      a.push_back(normal(random));
      b.push_back(skewed(random));
    }
    sequences.push_back(a);
    sequences.push_back(b);
  }
  std::ostringstream input;
  // Nine significant digits are enough for a float to survive the trip through text unchanged, so
  // both sides compute from the same values.
  input.precision(9);
  for (const auto& s : sequences) {
    for (float v : s) input << v << " ";
    input << "\n";
  }
  ZQ_REQUIRE_PYTHON_MODULE("scipy");
  const auto output = ZqScipyReference("stats", input.str());
  ASSERT_TRUE(output) << "scipy_reference.py failed";
  const auto words = ZqWords(*output);
  // The script answers with four words per sequence, in the order median, mean, variance,
  // kurtosis; a different total would shift the indices below.
  ASSERT_EQ(words.size(), 4 * sequences.size());
  for (size_t i = 0; i < sequences.size(); ++i) {
    const auto& s = sequences[i];
    const double median = std::stod(words[4 * i]);
    const double mean = std::stod(words[4 * i + 1]);
    const double variance = std::stod(words[4 * i + 2]);
    const double kurtosis = std::stod(words[4 * i + 3]);
    // Relative for large results, but never tighter than 1e-12, so an expected value near zero
    // does not demand an impossible match.
    const auto relative = [](double expected) { return 1e-12 * std::max(1.0, std::abs(expected)); };
    // An even count's median is summed in single precision.
    EXPECT_NEAR(ZqStatistics::median(s), median, 1e-6 * std::max(1.0, std::abs(median))) << "sequence " << i;
    EXPECT_NEAR(ZqStatistics::mean(s), mean, relative(mean)) << "sequence " << i;
    EXPECT_NEAR(ZqStatistics::variance(s), variance, relative(variance) * 1e3) << "sequence " << i;
    EXPECT_NEAR(ZqStatistics::kurtosis(s), kurtosis, 1e-9 * std::max(1.0, std::abs(kurtosis))) << "sequence " << i;
  }
}

}  // namespace zq_statistics_test
