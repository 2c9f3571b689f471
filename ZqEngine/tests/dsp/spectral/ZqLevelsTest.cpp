// Decibel conversion and the articulation-index band weights.

#include <core/dsp/spectral/ZqLevels.h>

#include "support/ZqErrorText.h"

#include <gtest/gtest.h>

#include <limits>
#include <numeric>
#include <stdexcept>

namespace zq_levels_test {

namespace {

TEST(ZqLevelsTest, ConvertsToDecibels) {
  struct Case {
    float value;
    bool power;
    float expectedDb;
  };
  const Case cases[] = {
      {100, true, 20},       {100, false, 40},       {1, true, 0},
      {0, true, -379.2978f}, {0, false, -758.5956f}, {0.001f, false, -60},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(ZqDsp::db(c.value, c.power), c.expectedDb, 1e-3f) << c.value << (c.power ? " power" : " amplitude");
  }
}

TEST(ZqLevelsTest, RefusesNegativeAndNotANumber) {
  for (const float value : {-1.0f, -0.0001f, std::numeric_limits<float>::quiet_NaN()}) {
    EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { ZqDsp::db(value, true); }),
              "float ZqDsp::db(float, bool): negative value")
        << value;
  }
}

TEST(ZqLevelsTest, GivesArticulationIndexWeights) {
  const auto [centresHz, weights] = ZqDsp::GetAiFrequencyWeights();
  ASSERT_EQ(centresHz.size(), 19u);
  ASSERT_EQ(weights.size(), 19u);
  EXPECT_EQ(centresHz.front(), 160.0);
  EXPECT_EQ(centresHz[8], 1000.0);
  EXPECT_EQ(centresHz.back(), 10000.0);
  EXPECT_EQ(weights[8], 0.0818f);
  EXPECT_EQ(weights.back(), 0.0f);
  EXPECT_NEAR(std::accumulate(weights.begin(), weights.end(), 0.0), 1.0, 1e-6);
}

}  // namespace

}  // namespace zq_levels_test
