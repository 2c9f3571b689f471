/*
 * Checks three numeric helpers on their edge values: comparing floating-point numbers by units in
 * the last place, widening packed 24-bit samples, and replacing the detected CPU features for a
 * scope.
 */
#include <zqf/numeric/ZqCpuFeatures.h>
#include <zqf/numeric/ZqMathUtils.h>

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

TEST(ZqMathUtilsTest, FloatsByUnitsInTheLastPlace) {
  const float one = 1.0f;
  // nextafter gives the neighbouring float, so next is one unit from one, and twoSteps is just
  // over the limit of 1.
  const float next = std::nextafter(one, 2.0f);
  const float twoSteps = std::nextafter(next, 2.0f);
  EXPECT_TRUE(ZqMathUtils::FloatsAreAlmostEqual(one, next, 1));
  EXPECT_FALSE(ZqMathUtils::FloatsAreAlmostEqual(one, twoSteps, 1));
  // The zeros differ in their sign bit but must still count as equal.
  EXPECT_TRUE(ZqMathUtils::FloatsAreAlmostEqual(0.0f, -0.0f, 1));
  EXPECT_FALSE(ZqMathUtils::FloatsAreAlmostEqual(1.0f, -1.0f, 1000));
  try {
    ZqMathUtils::FloatsAreAlmostEqual(one, one, 0);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(),
                 "static bool ZqMathUtils::FloatsAreAlmostEqual(float, float, int) maxUpls must be larger than 0");
  }
  EXPECT_TRUE(ZqMathUtils::DoublesAreAlmostEqual(0.1 + 0.2, 0.3, 20));
  // Near 1.0 a difference of 1e-10 is about 450,000 units, far above 20.
  EXPECT_FALSE(ZqMathUtils::DoublesAreAlmostEqual(1.0, 1.0 + 1e-10, 20));
}

TEST(ZqMathUtilsTest, WidensPacked24BitSamples) {
  struct Case {
    uint8_t bytes[3];
    int32_t expected;
  };
  const Case cases[] = {
      {{0xFF, 0xFF, 0x7F}, 8388607},
      {{0x00, 0x00, 0x80}, -8388608},
      {{0xFF, 0xFF, 0xFF}, -1},
      {{0x01, 0x02, 0x03}, 0x030201},
  };
  // The lowest byte comes first and bit 23 is the sign: 00 00 80 is 0x800000, which widens to
  // -8388608.
  for (auto c : cases) {
    EXPECT_EQ(ZqMathUtils::ConvertThreeByteSignedIntegerToFourByteSignedInteger(c.bytes, 3), c.expected);
  }
  uint8_t two[2] = {1, 2};
  EXPECT_THROW(ZqMathUtils::ConvertThreeByteSignedIntegerToFourByteSignedInteger(two, 2), std::runtime_error);
}

TEST(ZqCpuFeaturesTest, OverrideReplacesAndRestoresTheAnswer) {
  const CpuFeatures detected = GetCpuFeatures();
  EXPECT_EQ(detected, DetectCpuFeatures());
  EXPECT_FALSE(detected.neon);
  EXPECT_TRUE(!detected.avx512bw || detected.avx512f) << "byte and word instructions without the 512-bit registers";
  {
    ZqScopedCpuFeaturesOverride none(CpuFeatures{});
    EXPECT_EQ(GetCpuFeatures(), CpuFeatures{});
    {
      ZqScopedCpuFeaturesOverride avx(CpuFeatures{true, true, false, false, false});
      EXPECT_TRUE(GetCpuFeatures().avx);
    }
    // Overrides nest: leaving the inner scope brings back the outer override, not the detected
    // features.
    EXPECT_FALSE(GetCpuFeatures().avx);
  }
  EXPECT_EQ(GetCpuFeatures(), detected);
}
