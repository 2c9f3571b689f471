#include "core/dsp/kernels/ZqScaleAndAddKernels.h"

#include "support/ZqRandomFloats.h"

#include <zqf/numeric/ZqCpuFeatures.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace scale_and_add_kernels_test {

namespace {

// Every kernel must give the bits of one rounded product added per sample, so that a beam is the
// same on every processor; lengths around the vector widths cover each loop and its remainder.
TEST(ZqScaleAndAddKernelsTest, EveryKernelGivesTheBitsOfThePlainScaleAndAdd) {
  const bool avx = DetectCpuFeatures().avx;
  const struct {
    const char* name;
    ZqScaleAndAddKernels::AddScaledKernel kernel;
  } kernels[] = {{"portable", &ZqScaleAndAddKernels::AddScaledPortable},
                 {"avx", avx ? &ZqScaleAndAddKernels::AddScaledAvx : nullptr}};
  for (const auto& k : kernels) {
    if (!k.kernel) {
      continue;
    }
    for (int count : {0, 1, 7, 8, 9, 15, 16, 17, 31, 33, 516, 1027}) {
      for (float weight : {0.00390625f, -0.3712f, 1.0e-30f}) {
        SCOPED_TRACE(::testing::Message() << k.name << ", " << count << " samples, weight " << weight);
        // Rows at an odd float offset: the kernels must not rely on alignment.
        const auto row = ZqRandomFloats(static_cast<size_t>(count) + 1, 5);
        auto sum = ZqRandomFloats(static_cast<size_t>(count) + 2, 7);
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
TEST(ZqScaleAndAddKernelsTest, SeveralRowsAtOnceGiveTheBitsOfOneScaleAndAddPerRow) {
  const bool avx = DetectCpuFeatures().avx;
  const struct {
    const char* name;
    ZqScaleAndAddKernels::AddScaledRowsKernel kernel;
  } kernels[] = {{"portable", &ZqScaleAndAddKernels::AddScaledRowsPortable},
                 {"avx", avx ? &ZqScaleAndAddKernels::AddScaledRowsAvx : nullptr}};
  const float weights[] = {0.00390625f, -0.3712f, 1.0e-30f, 3.5f, -1.0f, 0.25f, 7.0e3f, -2.0e-3f};
  static_assert(sizeof(weights) / sizeof(weights[0]) == ZqScaleAndAddKernels::kMaxRows);
  for (const auto& k : kernels) {
    if (!k.kernel) {
      continue;
    }
    for (int rowCount = 1; rowCount <= ZqScaleAndAddKernels::kMaxRows; ++rowCount) {
      for (int count : {0, 1, 7, 8, 9, 17, 33, 516}) {
        SCOPED_TRACE(::testing::Message() << k.name << ", " << rowCount << " rows, " << count << " samples");
        std::vector<std::vector<float>> data;
        std::vector<const float*> rows;
        for (int r = 0; r < rowCount; ++r) {
          data.push_back(ZqRandomFloats(static_cast<size_t>(count) + 1, 20 + static_cast<unsigned>(r)));
        }
        for (const auto& row : data) rows.push_back(row.data() + 1);
        auto sum = ZqRandomFloats(static_cast<size_t>(count) + 2, 9);
        auto expected = sum;
        for (int r = 0; r < rowCount; ++r) {
          ZqScaleAndAddKernels::AddScaledPortable(expected.data() + 1, rows[static_cast<size_t>(r)], weights[r], count);
        }
        k.kernel(sum.data() + 1, rows.data(), weights, rowCount, count);
        EXPECT_EQ(std::memcmp(sum.data(), expected.data(), sum.size() * sizeof(float)), 0);
      }
    }
  }
}

TEST(ZqScaleAndAddKernelsTest, TheSelectionFollowsTheProcessor) {
  const struct {
    bool avx;
    ZqScaleAndAddKernels::AddScaledKernel expected;
  } cases[] = {{false, &ZqScaleAndAddKernels::AddScaledPortable}, {true, &ZqScaleAndAddKernels::AddScaledAvx}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.avx);
    CpuFeatures features = DetectCpuFeatures();
    features.avx = c.avx;
    ZqScopedCpuFeaturesOverride override(features);
#if defined(__x86_64__) || defined(__i386__)
    EXPECT_EQ(ZqScaleAndAddKernels::SelectAddScaled(), c.expected);
#else
    EXPECT_EQ(ZqScaleAndAddKernels::SelectAddScaled(), &ZqScaleAndAddKernels::AddScaledPortable);
#endif
  }
}

}  // namespace

}  // namespace scale_and_add_kernels_test
