/*
 * Checks the summing kernels behind the quality statistics against a plain reference, for the
 * portable version and, where the processor has it, the AVX one. Variants lists the kernels that
 * can run here, and DocumentedSum gives the sum whose exact bits they must return. The kurtosis
 * built on them is compared within a tolerance, and the choice of kernel and the aligned
 * allocation have their own tests.
 */
#include "core/quality/internal/QualityKernels.h"

#include "support/ZqRandomFloats.h"

#include <zqf/geometry/ZqStatistics.h>
#include <zqf/numeric/ZqCpuFeatures.h>

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace quality_kernels_test {

namespace {

using ZqQualityKernels::Kernels;

std::vector<float> RandomFloats(size_t count, unsigned seed, float offset) {
  std::vector<float> values = ZqRandomFloats(count, seed);
  for (float& value : values) value += offset;
  return values;
}

// Stricter than ==, which takes 0.0 and -0.0 for equal.
bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The documented order written out: eight partial sums, added in pairs, then the rest in turn.
template <typename Term>
double DocumentedSum(const float* x, size_t n, float scale, Term term) {
  double p[8] = {};
  const size_t blocks = n - n % 8;
  // The product is formed in float and widened afterwards; multiplying in double would give other
  // bits. For n = 17, 16 values go to the partial sums and one is left for the last loop.
  for (size_t i = 0; i < blocks; ++i) p[i % 8] += term(static_cast<double>(x[i] * scale));
  // Floating-point addition depends on the order, so this pairing is part of the result: the upper
  // four sums are added to the lower four, then the even and the odd ones are joined.
  double total = ((p[0] + p[4]) + (p[2] + p[6])) + ((p[1] + p[5]) + (p[3] + p[7]));
  for (size_t i = blocks; i < n; ++i) total += term(static_cast<double>(x[i] * scale));
  return total;
}

struct Variant {
  const char* name;
  const Kernels* kernels;
};

std::vector<Variant> Variants() {
  std::vector<Variant> variants{{"portable", &ZqQualityKernels::PortableKernels()}};
  // AVX instructions fault on a processor without them, so that variant is left out there.
  if (DetectCpuFeatures().avx) variants.push_back({"avx", &ZqQualityKernels::AvxKernels()});
  return variants;
}

// The sums must have the bits of the documented order on every kernel, so that a pass judges a
// channel alike on every processor; lengths around the vector widths cover each loop and its rest.
TEST(QualityKernelsTest, EveryKernelSumsInTheDocumentedOrder) {
  for (const Variant& variant : Variants()) {
    for (size_t n : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 1001u, 47999u}) {
      for (float scale : {1.0f, 1.0f / 65536.0f, -0.37f}) {
        SCOPED_TRACE(::testing::Message() << variant.name << ", " << n << " values, scale " << scale);
        // At an odd float offset: the kernels must not rely on alignment.
        const std::vector<float> values = RandomFloats(n + 1, static_cast<unsigned>(n) + 3, 0.25f);
        // One value more than needed was made, so skipping the first still leaves n, also for n =
        // 0.
        const float* x = values.data() + 1;
        const double mean = 0.1875;
        EXPECT_TRUE(
            SameBits(variant.kernels->sum(x, n, scale), DocumentedSum(x, n, scale, [](double v) { return v; })));
        const auto square = [mean](double v) { return (v - mean) * (v - mean); };
        EXPECT_TRUE(
            SameBits(variant.kernels->squaredDeviations(x, n, scale, mean), DocumentedSum(x, n, scale, square)));
        // Sums of even powers are never negative, so -1 would show an output that was not written,
        // even for n = 0, where 0 is expected.
        double squares = -1.0;
        double fourthPowers = -1.0;
        variant.kernels->deviationPowers(x, n, scale, mean, &squares, &fourthPowers);
        EXPECT_TRUE(SameBits(squares, DocumentedSum(x, n, scale, square)));
        EXPECT_TRUE(SameBits(fourthPowers, DocumentedSum(x, n, scale, [mean](double v) {
                               const double d2 = (v - mean) * (v - mean);
                               return d2 * d2;
                             })));
      }
    }
  }
}

TEST(QualityKernelsTest, KurtosisAgreesWithTheStatistics) {
  for (const Variant& variant : Variants()) {
    for (size_t n : {5u, 64u, 4409u, 47999u}) {
      SCOPED_TRACE(::testing::Message() << variant.name << ", " << n << " values");
      std::vector<float> values = RandomFloats(n, 11, 0.5f);
      // A peak, as a correlation has at the lag where two channels match.
      values[n / 3] = 40.0f;
      const double expected = ZqMath::ZqStatistics::kurtosis(values);
      // A relative tolerance, as the two calculations need not round alike.
      EXPECT_NEAR(ZqQualityKernels::Kurtosis(*variant.kernels, values.data(), n, 1.0f), expected,
                  1e-12 * std::fabs(expected));
      // A power-of-two scale changes no value but its exponent.
      EXPECT_NEAR(ZqQualityKernels::Kurtosis(*variant.kernels, values.data(), n, 1.0f / 65536.0f), expected,
                  1e-12 * std::fabs(expected));
    }
    // Nine equal values have no variance, and dividing by it gives no finite number. The temporary
    // vector lives until the whole expression is done.
    EXPECT_FALSE(
        std::isfinite(ZqQualityKernels::Kurtosis(*variant.kernels, std::vector<float>(9, 2.0f).data(), 9, 1.0f)));
  }
}

TEST(QualityKernelsTest, TheSelectionFollowsTheProcessor) {
  for (const bool avx : {false, true}) {
    SCOPED_TRACE(avx);
    CpuFeatures features = DetectCpuFeatures();
    // Changes this one flag of the real features. The kernels are compared by address and not run,
    // so the AVX case also works on a processor without AVX.
    features.avx = avx;
    ZqScopedCpuFeaturesOverride override(features);
#if defined(__x86_64__) || defined(__i386__)
    EXPECT_EQ(&ZqQualityKernels::SelectKernels(),
              avx ? &ZqQualityKernels::AvxKernels() : &ZqQualityKernels::PortableKernels());
#else
    // On other processors the flag makes no difference.
    EXPECT_EQ(&ZqQualityKernels::SelectKernels(), &ZqQualityKernels::PortableKernels());
#endif
  }
}

TEST(QualityKernelsTest, AlignedArraysAreZeroedAndAligned) {
  for (const size_t count : {size_t{0}, size_t{1}, size_t{17}, size_t{65536}}) {
    const auto floats = ZqQualityKernels::AllocateAligned<float>(count);
    const auto bins = ZqQualityKernels::AllocateAligned<std::complex<float>>(count);
    // Checked for a count of 0 too: 64-byte alignment holds for the pointer even then.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(floats.get()) % 64, 0u) << count;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(bins.get()) % 64, 0u) << count;
    for (size_t i = 0; i < count; ++i) {
      // ASSERT stops at the first wrong value instead of reporting up to 65536 of them.
      ASSERT_EQ(floats[i], 0.0f) << i;
      ASSERT_EQ(bins[i], std::complex<float>()) << i;
    }
  }
}

}  // namespace

}  // namespace quality_kernels_test
