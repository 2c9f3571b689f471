#include <core/visualization/spectrum/SplTextGenerator.h>

#include <gtest/gtest.h>

namespace {

TEST(SplTextGeneratorTest, WritesTheLevelInItsWeightingAndNothingWithoutOne) {
  SplTextGenerator generator;
  EXPECT_EQ(generator.GenerateText(), "") << "no value yet";
  struct Case {
    ZqWeightings::SoundWeighting weighting;
    float value;
    const char* expected;
  };
  const Case cases[] = {
      {ZqWeightings::AWeighting, 62.43f, "62.4 dB(A)"},
      {ZqWeightings::CWeighting, 70.0f, "70.0 dB(C)"},
      {ZqWeightings::NoWeighting, 55.06f, "55.1 dB"},
      {ZqWeightings::NoWeightingPa, 0.0314f, "0.0314 Pa"},
      {ZqWeightings::AWeighting, SplTextGenerator::kNoValue, ""},
  };
  for (const Case& c : cases) {
    generator.SetWeighting(c.weighting);
    generator.SetOmniValue(c.value);
    EXPECT_EQ(generator.GenerateText(), c.expected) << c.value;
  }
}

}  // namespace
