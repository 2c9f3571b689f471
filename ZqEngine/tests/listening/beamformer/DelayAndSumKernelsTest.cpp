#include "core/listening/beamformer/DelayAndSumKernels.h"

#include <zqf/numeric/ZqCpuFeatures.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace delay_and_sum_kernels_test {

namespace {

std::vector<float> RandomFloats(size_t count, unsigned seed) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<float> distribution(-1.0f, 1.0f);
  std::vector<float> values(count);
  for (auto& value : values) {
    value = distribution(generator);
  }
  return values;
}

// Every kernel must give the bits of one rounded product added per sample, so that a beam is the
// same on every processor; lengths around the vector widths cover each loop and its remainder.
TEST(DelayAndSumKernelsTest, EveryKernelGivesTheBitsOfThePlainScaleAndAdd) {
  const bool avx = DetectCpuFeatures().avx;
  const struct {
    const char* name;
    ZqDelayAndSumKernels::AddScaledKernel kernel;
  } kernels[] = {{"portable", &ZqDelayAndSumKernels::AddScaledPortable},
                 {"avx", avx ? &ZqDelayAndSumKernels::AddScaledAvx : nullptr}};
  for (const auto& k : kernels) {
    if (!k.kernel) {
      continue;
    }
    for (int count : {0, 1, 7, 8, 9, 15, 16, 17, 31, 33, 516, 1027}) {
      for (float weight : {0.00390625f, -0.3712f, 1.0e-30f}) {
        SCOPED_TRACE(::testing::Message() << k.name << ", " << count << " samples, weight " << weight);
        // Rows at an odd float offset: the kernels must not rely on alignment.
        const auto row = RandomFloats(static_cast<size_t>(count) + 1, 5);
        auto sum = RandomFloats(static_cast<size_t>(count) + 2, 7);
        auto expected = sum;
        for (int i = 0; i < count; ++i) {
          const float product = weight * row[static_cast<size_t>(i) + 1];
          expected[static_cast<size_t>(i) + 1] = expected[static_cast<size_t>(i) + 1] + product;
        }
        k.kernel(sum.data() + 1, row.data() + 1, weight, count);
        // Bits, not values: a fused multiply-add would pass a tolerance.
        EXPECT_EQ(std::memcmp(sum.data(), expected.data(), sum.size() * sizeof(float)), 0);
      }
    }
  }
}

// Several rows at once give the bits of one scale-and-add per row in the rows' order, for every
// row count and lengths around the vector width.
TEST(DelayAndSumKernelsTest, SeveralRowsAtOnceGiveTheBitsOfOneScaleAndAddPerRow) {
  const bool avx = DetectCpuFeatures().avx;
  const struct {
    const char* name;
    ZqDelayAndSumKernels::AddScaledRowsKernel kernel;
  } kernels[] = {{"portable", &ZqDelayAndSumKernels::AddScaledRowsPortable},
                 {"avx", avx ? &ZqDelayAndSumKernels::AddScaledRowsAvx : nullptr}};
  const float weights[] = {0.00390625f, -0.3712f, 1.0e-30f, 3.5f, -1.0f, 0.25f, 7.0e3f, -2.0e-3f};
  static_assert(sizeof(weights) / sizeof(weights[0]) == ZqDelayAndSumKernels::kMaxRows);
  for (const auto& k : kernels) {
    if (!k.kernel) {
      continue;
    }
    for (int rowCount = 1; rowCount <= ZqDelayAndSumKernels::kMaxRows; ++rowCount) {
      for (int count : {0, 1, 7, 8, 9, 17, 33, 516}) {
        SCOPED_TRACE(::testing::Message() << k.name << ", " << rowCount << " rows, " << count << " samples");
        std::vector<std::vector<float>> data;
        std::vector<const float*> rows;
        for (int r = 0; r < rowCount; ++r) {
          data.push_back(RandomFloats(static_cast<size_t>(count) + 1, 20 + static_cast<unsigned>(r)));
        }
        for (const auto& row : data) rows.push_back(row.data() + 1);
        auto sum = RandomFloats(static_cast<size_t>(count) + 2, 9);
        auto expected = sum;
        for (int r = 0; r < rowCount; ++r) {
          ZqDelayAndSumKernels::AddScaledPortable(expected.data() + 1, rows[static_cast<size_t>(r)], weights[r], count);
        }
        k.kernel(sum.data() + 1, rows.data(), weights, rowCount, count);
        EXPECT_EQ(std::memcmp(sum.data(), expected.data(), sum.size() * sizeof(float)), 0);
      }
    }
  }
}

// The interpolation from the phase rows gives the bits of the plain loops: outputs from 0, each
// tap's products added over all outputs in tap order, then the gain.
TEST(DelayAndSumKernelsTest, TheInterpolationFromThePhasesGivesTheBitsOfThePlainLoops) {
  const bool avx = DetectCpuFeatures().avx;
  const struct {
    const char* name;
    ZqDelayAndSumKernels::InterpolatePhasesKernel kernel;
  } kernels[] = {{"portable", &ZqDelayAndSumKernels::InterpolatePhasesPortable},
                 {"avx", avx ? &ZqDelayAndSumKernels::InterpolatePhasesAvx : nullptr}};
  for (const auto& k : kernels) {
    if (!k.kernel) {
      continue;
    }
    for (int padFactor : {2, 4, 8}) {
      const int taps = 5 * (padFactor - 1) + 1;
      const auto kernel = RandomFloats(static_cast<size_t>(taps), 31);
      for (int count : {0, 1, 7, 8, 9, 16, 17, 25, 515}) {
        SCOPED_TRACE(::testing::Message() << k.name << ", factor " << padFactor << ", " << count << " outputs");
        const long long stride = count + taps / padFactor + 1;
        const auto phases = RandomFloats(static_cast<size_t>(stride * padFactor), 33);
        std::vector<float> expected(static_cast<size_t>(count) + 1, 5.0f);
        for (int i = 0; i < count; ++i) expected[static_cast<size_t>(i)] = 0.0f;
        for (int j = 0; j < taps; ++j) {
          for (int i = 0; i < count; ++i) {
            const float product = phases[static_cast<size_t>((j % padFactor) * stride + j / padFactor + i)] *
                                  kernel[static_cast<size_t>(j)];
            expected[static_cast<size_t>(i)] = expected[static_cast<size_t>(i)] + product;
          }
        }
        for (int i = 0; i < count; ++i) expected[static_cast<size_t>(i)] = expected[static_cast<size_t>(i)] * 4.0f;
        std::vector<float> out(static_cast<size_t>(count) + 1, 5.0f);
        k.kernel(out.data(), phases.data(), stride, padFactor, kernel.data(), taps, 4.0f, count);
        EXPECT_EQ(std::memcmp(out.data(), expected.data(), out.size() * sizeof(float)), 0);
      }
    }
  }
}

TEST(DelayAndSumKernelsTest, TheSelectionFollowsTheProcessor) {
  const struct {
    bool avx;
    ZqDelayAndSumKernels::AddScaledKernel expected;
  } cases[] = {{false, &ZqDelayAndSumKernels::AddScaledPortable}, {true, &ZqDelayAndSumKernels::AddScaledAvx}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.avx);
    CpuFeatures features = DetectCpuFeatures();
    features.avx = c.avx;
    ZqScopedCpuFeaturesOverride override(features);
#if defined(__x86_64__) || defined(__i386__)
    EXPECT_EQ(ZqDelayAndSumKernels::SelectAddScaled(), c.expected);
#else
    EXPECT_EQ(ZqDelayAndSumKernels::SelectAddScaled(), &ZqDelayAndSumKernels::AddScaledPortable);
#endif
  }
}

}  // namespace

}  // namespace delay_and_sum_kernels_test
