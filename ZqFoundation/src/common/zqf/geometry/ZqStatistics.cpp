/*
 * Computes mean, median, variance and kurtosis of float samples, and a combined summary that can
 * work in decibels. The vector and pointer overloads share the same helpers, which sum in double
 * and take the stride in floats, not bytes. Variance divides by the count, not by the count less
 * one. On an empty sequence median throws, while the other figures come out as NaN.
 */
#include <zqf/geometry/ZqStatistics.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace ZqMath {

namespace {

double Mean(const float* values, size_t count, size_t stride) {
  double sum = 0;
  for (size_t i = 0; i < count; ++i) sum += values[i * stride];
  return sum / double(count);
}

double Variance(const float* values, size_t count, double mean, size_t stride) {
  double sum = 0;
  for (size_t i = 0; i < count; ++i) {
    const double d = values[i * stride] - mean;
    sum += d * d;
  }
  return sum / double(count);
}

// Excess kurtosis: the 3 of a normal distribution is subtracted. For -1 and 1, s2 and s4 are both
// 2 and m2 is 1, so the result is 2 / 2 - 3 = -2. Equal samples give 0 / 0, a NaN.
double Kurtosis(const float* values, size_t count, size_t stride) {
  const double mean = Mean(values, count, stride);
  double s2 = 0;
  double s4 = 0;
  for (size_t i = 0; i < count; ++i) {
    const double d = values[i * stride] - mean;
    const double d2 = d * d;
    s2 += d2;
    s4 += d2 * d2;
  }
  const double n = double(count);
  const double m2 = s2 / n;
  return s4 / (m2 * m2 * n) - 3;
}

}  // namespace

double ZqStatistics::median(std::vector<float> values) {
  if (values.empty()) {
    throw std::runtime_error(
        "double ZqMath::ZqStatistics::median(std::vector<float>): sequence can not have zero length.");
  }
  // Sorts the by-value copy, so the caller's order is kept.
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  if (n % 2 == 1) {
    return values[n / 2];
  }
  // For 1, 2, 3, 4 the middle pair is values[2] and values[1], giving 5 * 0.5 = 2.5.
  const float sum = values[n / 2] + values[n / 2 - 1];
  return double(sum) * 0.5;
}

double ZqStatistics::mean(std::vector<float> values) { return Mean(values.data(), values.size(), 1); }

double ZqStatistics::mean(float* values, size_t count, size_t stride) { return Mean(values, count, stride); }

double ZqStatistics::variance(std::vector<float> values) {
  return Variance(values.data(), values.size(), Mean(values.data(), values.size(), 1), 1);
}

double ZqStatistics::variance(std::vector<float> values, double mean) {
  return Variance(values.data(), values.size(), mean, 1);
}

double ZqStatistics::variance(float* values, size_t count, double mean, size_t stride) {
  return Variance(values, count, mean, stride);
}

double ZqStatistics::variance(float* values, size_t count, size_t stride) {
  return Variance(values, count, Mean(values, count, stride), stride);
}

double ZqStatistics::kurtosis(std::vector<float> values) { return Kurtosis(values.data(), values.size(), 1); }

double ZqStatistics::kurtosis(float* values, size_t count, size_t stride) { return Kurtosis(values, count, stride); }

FloatDataStatistics ZqStatistics::CalculateStatisticsForFloatData(const float* data, int count, bool toDecibels,
                                                                  bool amplitude) {
  if (count < 1) {
    // Nothing to read: every figure is unknown, as for the other operations' empty sequences.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    return {nan, nan, nan, nan, nan, nan};
  }
  const float factor = amplitude ? 20.0f : 10.0f;
  // The floor keeps zero and negative samples out of the logarithm; they come out near -69 dB, or
  // near -138 dB for amplitudes.
  const auto convert = [&](float x) { return toDecibels ? factor * std::log10(std::max(x, 1.1920929e-7f)) : x; };

  const float first = convert(data[0]);
  float median = first;
  float sum = first;
  float max = first;
  float min = first;
  if (count > 1) {
    // The median here is a running estimate that needs no sorting and depends on sample order. It
    // moves one step towards each sample, and the step halves once a sample lies closer than a
    // step. For 4, 6, 5 the step starts at 2, the estimate goes to 6, the step drops to 1, and the
    // estimate ends at 5.
    float step = 0.5f * first > 1.0f ? 0.5f * first : 1.0f;
    for (int i = 1; i < count; ++i) {
      const float v = convert(data[i]);
      if (median < v) {
        median += step;
      } else if (median > v) {
        median -= step;
      }
      sum += v;
      max = std::max(max, v);
      min = std::min(min, v);
      if (std::abs(v - median) < step) {
        step *= 0.5f;
      }
    }
  }
  const float mean = sum / float(count);
  float variance = 0;
  // Needs the finished mean, hence a second pass that converts each sample again. A single sample
  // keeps variance 0.
  if (count >= 2) {
    for (int i = 0; i < count; ++i) {
      const float d = convert(data[i]) - mean;
      variance += d * d;
    }
    variance /= float(count);
  }
  return {sum, mean, median, variance, max, min};
}

}  // namespace ZqMath
