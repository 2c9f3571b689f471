/*
 * Computes sums, squared deviations and fourth powers of scaled samples in plain C++, and builds
 * the kurtosis from them. SelectKernels picks this set or the AVX set at run time; both add in the
 * same order, so a change to the arithmetic here has to be made there as well.
 */
#include "core/quality/internal/QualityKernels.h"

#include <zqf/numeric/ZqCpuFeatures.h>

namespace ZqQualityKernels {
namespace {

constexpr size_t kLanes = 8;

// Adds lanes 4-7 to 0-3 first, as the AVX version does with its two vectors of four doubles.
double Combine(const double (&p)[kLanes]) { return ((p[0] + p[4]) + (p[2] + p[6])) + ((p[1] + p[5]) + (p[3] + p[7])); }

double SumPortable(const float* x, size_t n, float scale) {
  double p[kLanes] = {};
  // For n = 19 the blocks cover 16 values and the tail loop the last 3.
  const size_t blocks = n - n % kLanes;
  for (size_t i = 0; i < blocks; i += kLanes) {
    // The product is rounded to float before it is widened; multiplying in double would change the
    // result bits.
    for (size_t j = 0; j < kLanes; ++j) p[j] += static_cast<double>(x[i + j] * scale);
  }
  double total = Combine(p);
  for (size_t i = blocks; i < n; ++i) total += static_cast<double>(x[i] * scale);
  return total;
}

double SquaredDeviationsPortable(const float* x, size_t n, float scale, double mean) {
  double p[kLanes] = {};
  const size_t blocks = n - n % kLanes;
  for (size_t i = 0; i < blocks; i += kLanes) {
    for (size_t j = 0; j < kLanes; ++j) {
      const double d = static_cast<double>(x[i + j] * scale) - mean;
      p[j] += d * d;
    }
  }
  double total = Combine(p);
  for (size_t i = blocks; i < n; ++i) {
    const double d = static_cast<double>(x[i] * scale) - mean;
    total += d * d;
  }
  return total;
}

void DeviationPowersPortable(const float* x, size_t n, float scale, double mean, double* squares,
                             double* fourthPowers) {
  double p2[kLanes] = {};
  double p4[kLanes] = {};
  const size_t blocks = n - n % kLanes;
  for (size_t i = 0; i < blocks; i += kLanes) {
    for (size_t j = 0; j < kLanes; ++j) {
      const double d = static_cast<double>(x[i + j] * scale) - mean;
      const double d2 = d * d;
      p2[j] += d2;
      p4[j] += d2 * d2;
    }
  }
  double s2 = Combine(p2);
  double s4 = Combine(p4);
  for (size_t i = blocks; i < n; ++i) {
    const double d = static_cast<double>(x[i] * scale) - mean;
    const double d2 = d * d;
    s2 += d2;
    s4 += d2 * d2;
  }
  *squares = s2;
  *fourthPowers = s4;
}

}  // namespace

const Kernels& PortableKernels() {
  static constexpr Kernels kernels{&SumPortable, &SquaredDeviationsPortable, &DeviationPowersPortable};
  return kernels;
}

const Kernels& SelectKernels() { return GetCpuFeatures().avx ? AvxKernels() : PortableKernels(); }

// Needs two passes, since the deviations require the mean first. Values 1, -1, 1, -1 at scale 1
// give s2 = s4 = 4 and m2 = 1, so 4 / 4 - 3 = -2. With n = 0, or when all values are zero, the
// division is 0 / 0 and the result is NaN.
double Kurtosis(const Kernels& kernels, const float* x, size_t n, float scale) {
  const double count = static_cast<double>(n);
  const double mean = kernels.sum(x, n, scale) / count;
  double s2 = 0.0;
  double s4 = 0.0;
  kernels.deviationPowers(x, n, scale, mean, &s2, &s4);
  const double m2 = s2 / count;
  return s4 / (m2 * m2 * count) - 3;
}

}  // namespace ZqQualityKernels
