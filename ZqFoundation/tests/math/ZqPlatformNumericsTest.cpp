/*
 * Checks that the reported thread count is 1 before and after configuration, and that StridedSum
 * gives exact sums in double and float.
 */
#include <zqf/math/ZqPlatformNumerics.h>

#include <gtest/gtest.h>

#include <vector>

TEST(ZqPlatformNumericsTest, BlasRunsOnTheCallingThreadOnly) {
  EXPECT_EQ(GetPlatformNumericsThreadCount(), 1);
  ConfigurePlatformNumerics();
  EXPECT_EQ(GetPlatformNumericsThreadCount(), 1);
}

TEST(ZqPlatformNumericsTest, StridedSumAddsEveryStrideThElement) {
  std::vector<double> values(40);
  for (size_t i = 0; i < values.size(); ++i) {
    // The values are 1 to 40, so stride 3 and count 9 add 1, 4, ... 25, which is 117.
    values[i] = static_cast<double>(i + 1);
  }
  struct Case {
    long stride;
    unsigned long count;
    double expected;
  };
  const Case cases[] = {
      {1, 0, 0.0}, {1, 1, 1.0}, {1, 3, 6.0}, {1, 5, 15.0}, {1, 40, 820.0},
      {2, 3, 1.0 + 3.0 + 5.0}, {3, 9, 117.0}, {7, 5, 1.0 + 8.0 + 15.0 + 22.0 + 29.0},
  };
  for (const Case& c : cases) {
    // Starting from -1 shows that the sum is overwritten, even for a count of 0.
    double sum = -1.0;
    StridedSum(values.data(), c.stride, &sum, c.count);
    EXPECT_EQ(sum, c.expected) << "stride " << c.stride << " count " << c.count;
    std::vector<float> floats(values.begin(), values.end());
    float floatSum = -1.0f;
    StridedSum(floats.data(), c.stride, &floatSum, c.count);
    EXPECT_EQ(floatSum, static_cast<float>(c.expected)) << "stride " << c.stride;
  }
}
