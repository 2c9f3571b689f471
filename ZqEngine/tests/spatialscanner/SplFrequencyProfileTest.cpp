/*
 * Checks the band profile against hand-worked sums, refusals, air absorption, propagation and
 * level conversion. Most cases start from a small profile of three adjoining bands and compute the
 * expected pressure from the bands' powers, that is, from squared pressures. The propagation test
 * builds its expectation from the absorption function, so that function's own test, with fixed
 * values and a Python reference, is what anchors both.
 */
#include <core/spatialscanner/SplFrequencyProfile.h>

#include <gtest/gtest.h>

#include "support/ZqErrorText.h"
#include "support/ZqReferenceTool.h"

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace spl_frequency_profile_test {

namespace {

// Each band starts at exactly the frequency where the one before it ends, because the constructor
// refuses gaps and overlaps. A fresh profile is returned by each call, so a test may change its
// own.
SplFrequencyProfile ThirdOctaves() {
  return SplFrequencyProfile({{100.0, 125.0, 0.02}, {125.0, 160.0, 0.03}, {160.0, 200.0, 0.01}});
}

TEST(SplFrequencyProfileTest, SumsThePowerOfTheBandsARangeCovers) {
  const SplFrequencyProfile profile = ThirdOctaves();
  struct Case {
    const char* name;
    double lower, upper;
    double pressure;
  };
  // Pressures add as squares, and a partly covered band counts by its share of the width in Hz.
  // From 110 to 120 Hz the range covers 10 of the 25 Hz of the first band, so the power is 0.0004
  // * 0.4 = 0.00016 and the pressure about 0.01265.
  const Case cases[] = {
      {"the whole profile", 100.0, 200.0, std::sqrt(0.02 * 0.02 + 0.03 * 0.03 + 0.01 * 0.01)},
      {"inside one band", 110.0, 120.0, 0.02 * std::sqrt(10.0 / 25.0)},
      {"one whole band", 125.0, 160.0, 0.03},
      {"two whole bands", 100.0, 160.0, std::sqrt(0.02 * 0.02 + 0.03 * 0.03)},
      // A band the range covers on one side counts with the share it covers.
      {"half of the first band and the second", 112.5, 160.0, std::sqrt(0.5 * 0.02 * 0.02 + 0.03 * 0.03)},
      {"beyond both ends", 50.0, 500.0, std::sqrt(0.02 * 0.02 + 0.03 * 0.03 + 0.01 * 0.01)},
  };
  for (const Case& c : cases) {
    const SplFrequencyBand sum = profile.Sum(c.lower, c.upper);
    // The result carries the limits that were asked for, even where the bands end earlier: 50 to
    // 500 Hz stays 50 to 500 Hz.
    EXPECT_DOUBLE_EQ(sum.lowerFrequency, c.lower) << c.name;
    EXPECT_DOUBLE_EQ(sum.upperFrequency, c.upper) << c.name;
    EXPECT_NEAR(sum.pressure, c.pressure, 1e-12) << c.name;
  }
}

TEST(SplFrequencyProfileTest, RefusesRangesOutsideTheBandsAndEmptyProfiles) {
  const std::string outside =
      "runtime_error: SplFrequencyProfile::Sum requested range is outside all frequency bands in this profile.";
  // This range and the next only touch the profile, at 200 Hz and at 100 Hz. A shared edge has no
  // width and so counts as outside.
  EXPECT_EQ(ZqThrownText([] { ThirdOctaves().Sum(200.0, 300.0); }), outside);
  EXPECT_EQ(ZqThrownText([] { ThirdOctaves().Sum(50.0, 100.0); }), outside);
  EXPECT_EQ(ZqThrownText([] { SplFrequencyProfile().Sum(100.0, 200.0); }),
            "runtime_error: SplFrequencyProfile has no frequency band entries");
}

TEST(SplFrequencyProfileTest, RefusesBandsThatAreNotContiguousAndAscending) {
  // Every ordered comparison with NaN is false, so a check for lower >= upper would let this band
  // pass. The refusal has to come from lower < upper not being true.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<SplFrequencyBand> bands;
    const char* text;
  };
  const Case cases[] = {
      {"a gap", {{100, 125, 1}, {130, 160, 1}}, "does not begin where the band before it ends"},
      {"an overlap", {{100, 125, 1}, {120, 160, 1}}, "does not begin where the band before it ends"},
      {"descending bands", {{125, 160, 1}, {100, 125, 1}}, "does not begin where the band before it ends"},
      {"a band upside down", {{125, 100, 1}}, "does not ascend"},
      {"an empty band", {{100, 100, 1}}, "does not ascend"},
      {"not a number", {{100, nan, 1}}, "does not ascend"},
  };
  for (const Case& c : cases) {
    const std::string text = ZqThrownText([&] { SplFrequencyProfile profile(c.bands); });
    EXPECT_EQ(text.rfind("invalid_argument: SplFrequencyProfile: band ", 0), 0u) << c.name << ": " << text;
    EXPECT_NE(text.find(c.text), std::string::npos) << c.name << ": " << text;
    // Append must keep the same rule as the constructor. For the upside-down, empty and NaN cases
    // the first band alone is refused, for the others the second.
    SplFrequencyProfile appended;
    EXPECT_THROW(
        {
          for (const SplFrequencyBand& band : c.bands) appended.Append(band);
        },
        std::invalid_argument)
        << c.name;
  }
}

TEST(SplFrequencyProfileTest, AbsorbsByISO9613) {
  // 293.15 K, 60 %, 1 m.
  EXPECT_NEAR(AirAbsorptionPressureFactor(293.15, 60.0, 1000.0, 1.0), 1.000553, 1e-6);
  EXPECT_NEAR(AirAbsorptionPressureFactor(293.15, 60.0, 4000.0, 1.0), 1.002956, 1e-6);
  // A path of no length absorbs nothing, so the factor is exactly 1. The fixed values up to here
  // are checked before Python is needed.
  EXPECT_DOUBLE_EQ(AirAbsorptionPressureFactor(293.15, 60.0, 4000.0, 0.0), 1.0);

  ZQ_REQUIRE_PYTHON_MODULE("numpy");
  struct Case {
    double kelvin, humidity, frequency, path;
  };
  const std::vector<Case> cases = {{293.15, 60.0, 1000.0, 1.0},
                                   {293.15, 60.0, 4000.0, 1.0},
                                   {283.15, 30.0, 8000.0, 10.0},
                                   {303.15, 90.0, 125.0, 50.0}};
  std::ostringstream input;
  input.precision(12);
  for (const Case& c : cases) input << c.kelvin << " " << c.humidity << " " << c.frequency << " " << c.path << "\n";
  const auto output = ZqRunReferenceTool(
      std::string("/usr/bin/python3 ") + ZQ_TEST_DATA_DIR + "/spatialscanner/average_reference.py absorption",
      input.str());
  ASSERT_TRUE(output.has_value());
  std::istringstream answers(*output);
  // The tool gives one number per input line in the same order, so answers are paired with cases
  // by position alone.
  for (const Case& c : cases) {
    double expected = 0.0;
    ASSERT_TRUE(answers >> expected);
    // The tolerance scales with the expected value, because the factor grows with the path and the
    // frequency.
    EXPECT_NEAR(AirAbsorptionPressureFactor(c.kelvin, c.humidity, c.frequency, c.path), expected, 1e-9 * expected)
        << c.frequency << " Hz over " << c.path << " m";
  }
}

TEST(SplFrequencyProfileTest, PropagatesWithSpreadingAndAbsorption) {
  struct Case {
    const char* name;
    double from, to;
    double spreading;
    double path;
    bool closer;
  };
  // Pressure goes as one over distance: from 2 m to 1 m it doubles, from 0.5 m to 1 m it halves.
  // Moving closer gives back the loss over the path, so the absorption factor multiplies, and
  // moving away divides by it.
  for (const Case& c :
       {Case{"2 m to 1 m", 2.0, 1.0, 2.0, 1.0, true}, Case{"0.5 m to 1 m", 0.5, 1.0, 0.5, 0.5, false}}) {
    SplFrequencyProfile profile = ThirdOctaves();
    // PropagateProfile changes the profile in place, so the starting pressures must be copied
    // first.
    const SplFrequencyProfile before = profile;
    PropagateProfile(293.15, 60.0, c.from, c.to, profile);
    for (size_t i = 0; i < profile.Size(); ++i) {
      // Absorption is taken at the arithmetic centre of the band, 112.5 Hz for the first one. The
      // geometric centre, about 111.8 Hz, would miss the tight tolerance below.
      const double centre = 0.5 * (before[i].lowerFrequency + before[i].upperFrequency);
      const double e = AirAbsorptionPressureFactor(293.15, 60.0, centre, c.path);
      const double expected = before[i].pressure * c.spreading * (c.closer ? e : 1.0 / e);
      EXPECT_NEAR(profile[i].pressure, expected, 1e-15) << c.name << ", band " << i;
      EXPECT_EQ(profile[i].lowerFrequency, before[i].lowerFrequency);
    }
  }
}

TEST(SplFrequencyProfileTest, ConvertsBetweenLevelsAndPressures) {
  // Levels refer to 20 micropascal: 20 Pa is a million times that, and 20 * log10(1e6) = 120 dB.
  EXPECT_NEAR(SplFrequencyProfile::LevelDb(20.0), 120.0, 1e-9);
  EXPECT_NEAR(SplFrequencyProfile::LevelDb(2e-5), 0.0, 1e-9);
  EXPECT_NEAR(SplFrequencyProfile::PressureOf(60.0), 0.02, 1e-12);
}

}  // namespace

}  // namespace spl_frequency_profile_test
