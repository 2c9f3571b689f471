#pragma once

#include <cstddef>
#include <vector>

namespace ZqMath {

// Summary of a run of float values; median is an estimate (see
// ZqStatistics::CalculateStatisticsForFloatData).
struct FloatDataStatistics {
  float sum;
  float mean;
  float median;
  float variance;
  float max;
  float min;
};

// Stateless statistics over float sequences, given as a vector (copied; the caller's vector is
// never changed) or as a pointer, a count and a stride in elements (value i at i * stride).
// Sums are accumulated in double. Variances are population variances (divided by the count).
// Empty sequences give NaN, except median, which throws.
class ZqStatistics {
 public:
  // Throws std::runtime_error for an empty sequence.
  static double median(std::vector<float> values);

  static double mean(std::vector<float> values);
  static double mean(float* values, size_t count, size_t stride);

  // About the sequence's own mean, or about the given mean.
  static double variance(std::vector<float> values);
  static double variance(std::vector<float> values, double mean);
  static double variance(float* values, size_t count, double mean, size_t stride);
  static double variance(float* values, size_t count, size_t stride);

  // Excess kurtosis: 0 for a normal distribution; not finite when all values are equal.
  static double kurtosis(std::vector<float> values);
  static double kurtosis(float* values, size_t count, size_t stride);

  // Sum, mean, extremes and variance of count values in single precision, plus a median
  // estimate found without sorting. With toDecibels each value x is first turned into
  // 20 log10(x) (amplitude) or 10 log10(x) (power), x floored at 2^-23. A count below 1 reads
  // nothing and gives NaN throughout. Allocates nothing.
  static FloatDataStatistics CalculateStatisticsForFloatData(const float* data, int count, bool toDecibels,
                                                             bool amplitude);
};

}  // namespace ZqMath
