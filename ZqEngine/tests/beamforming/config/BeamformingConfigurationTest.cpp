/*
 * Checks how a beamforming configuration hands back what it was built with, refuses bad lookups,
 * picks a subarray for a frequency and converts usage values to and from text. The tests that need
 * subarrays build them through one helper, which turns a list of usable ranges into subarrays at a
 * single sample rate, so a range's place in the list is the index the getters take. Failing calls
 * run as callables passed to ZqErrorText, and the result is compared with the whole expected
 * message, so the wording of the errors is pinned too. The tests share no mutable state and can
 * run in any order.
 */
#include "support/ZqErrorText.h"

#include <core/array/ArrayGroup.h>
#include <core/beamforming/config/BeamformingConfiguration.h>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace beamforming_configuration_test {

namespace {

// Only the second range varies between tests. An upper bound of -1 leaves it open upwards: the
// selection test expects {500, -1} to hold 1e9.
SubarrayConfiguration WithUsableRange(double lower, double upper) {
  return SubarrayConfiguration({-1.0, -1.0}, {lower, upper}, DelayAndSumConfig{});
}

// A configuration at 44.1 kHz holding subarrays with the given usable ranges.
BeamformingConfiguration WithRanges(const std::vector<BeamformingConfig::FrequencyRange>& ranges) {
  BeamformingConfiguration::SubarrayMap map;
  auto& list = map[44100.0];
  for (const auto& [lower, upper] : ranges) {
    // Appending keeps the caller's order, on which both the index getters and the first-match
    // selection depend. The filter stays default-made because no test here looks inside one.
    list.emplace_back(WithUsableRange(lower, upper), BeamformingConfiguration::SubarrayFilter{});
  }
  return BeamformingConfiguration(BeamformingConfiguration::NarrowbandPlotting, {"name", "text"}, "hash",
                                  BeamformingConfiguration::DelayAndSum, map);
}

// Holds the signature of the method as well as the reason, so a change to its name or parameter
// types has to be repeated here.
constexpr const char* kNoSubarrayFor =
    "size_t BeamformingConfiguration::GetSubarrayIndexForFrequency(double, float) const could not determine which "
    "subarray to choose for given frequency. When having multiple subarrays, and using this api, a continous usable "
    "frequency range is required";

}  // namespace

TEST(BeamformingConfigurationTest, ADefaultConfigurationIsAnEmptyDelayAndSum) {
  const BeamformingConfiguration configuration;
  EXPECT_EQ(configuration.GetBeamformerType(), BeamformingConfiguration::DelayAndSum);
  EXPECT_EQ(configuration.GetConfigMainUsage(), BeamformingConfiguration::Unknown);
  EXPECT_TRUE(configuration.GetSubarrayMap().empty());
  EXPECT_TRUE(configuration.GetConfigurationName().empty());
  // A rate that is not in the map counts as zero subarrays; the getters that take an index throw
  // for it instead.
  EXPECT_EQ(configuration.GetNumberOfSubarrays(44100.0), 0u);
}

TEST(BeamformingConfigurationTest, KeepsWhatItWasMadeWith) {
  const auto configuration = WithRanges({{-1.0, 8000.0}, {8000.0, -1.0}});
  EXPECT_EQ(configuration.GetConfigurationName(), "name");
  EXPECT_EQ(configuration.GetConfigurationDescription(), "text");
  EXPECT_EQ(configuration.GetArrayGeometryHash(), "hash");
  EXPECT_EQ(configuration.GetConfigMainUsage(), BeamformingConfiguration::NarrowbandPlotting);
  EXPECT_EQ(configuration.GetNumberOfSubarrays(44100.0), 2u);
  EXPECT_EQ(configuration.GetSubarrayConfiguration(44100.0, 1).GetUsableFrequencyRange(),
            (BeamformingConfig::FrequencyRange{8000.0, -1.0}));
  EXPECT_EQ(BeamformingConfiguration::BeamformerTypeString().at(BeamformingConfiguration::DelayAndSum), "DelayAndSum");
  EXPECT_EQ(BeamformingConfiguration::BeamformerTypeString().at(BeamformingConfiguration::FilterAndSum),
            "FilterAndSum");
}

TEST(BeamformingConfigurationTest, RefusesUnknownSampleRatesAndIndices) {
  // With one subarray, index 1 is the first that must fail. The rate key is a double, so
  // 44100.000001 differs from 44100.0, although both would round to the same float.
  const auto configuration = WithRanges({{-1.0, -1.0}});
  // Rates are matched exactly.
  EXPECT_EQ(configuration.GetNumberOfSubarrays(44100.000001), 0u);
  // The "map::at" and "vector" texts are the wording of libc++ for a failed at(), so another
  // standard library would need other expectations. A bad configuration index is instead reported
  // with a message that names the index.
  struct Case {
    const char* name;
    std::function<void()> call;
    std::string expected;
  } cases[] = {
      {"configuration, unknown rate", [&] { configuration.GetSubarrayConfiguration(48000.0, 0); },
       "map::at:  key not found"},
      {"configuration, index", [&] { configuration.GetSubarrayConfiguration(44100.0, 1); },
       "const SubarrayConfiguration &BeamformingConfiguration::GetSubarrayConfiguration(double, size_t) const No "
       "subarray configuration exists for index 1"},
      {"filter, unknown rate", [&] { configuration.GetSubarrayFilter(48000.0, 0); }, "map::at:  key not found"},
      {"filter, index", [&] { configuration.GetSubarrayFilter(44100.0, 1); }, "vector"},
      {"index for frequency, unknown rate", [&] { configuration.GetSubarrayIndexForFrequency(48000.0, 100.0f); },
       "map::at:  key not found"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ZqErrorText<std::out_of_range>(c.call), c.expected) << c.name;
  }
}

TEST(BeamformingConfigurationTest, ChoosesTheFirstSubarrayWhoseUsableRangeHoldsTheFrequency) {
  // Ranges are tried in list order and the upper bound belongs to the range: 8000 lies on the
  // border of {-1, 8000} and {8000, -1} and gives 0, while 8000.5 gives 1. The list need not be
  // sorted, since 499 misses {500, -1} and is then found in {0, 500} at index 1.
  struct Case {
    std::vector<BeamformingConfig::FrequencyRange> ranges;
    float frequency;
    long expected;  // -1: refused
  } cases[] = {
      {{{500.0, 600.0}}, 20000.0f, 0},  // one subarray: never looked at
      {{{-1.0, 8000.0}, {8000.0, -1.0}}, 0.0f, 0},
      {{{-1.0, 8000.0}, {8000.0, -1.0}}, 8000.0f, 0},
      {{{-1.0, 8000.0}, {8000.0, -1.0}}, 8000.5f, 1},
      {{{0.0, 1000.0}, {1000.0, -1.0}}, 1000.0f, 0},
      {{{500.0, -1.0}, {0.0, 500.0}}, 499.0f, 1},
      {{{500.0, -1.0}, {0.0, 500.0}}, 1e9f, 0},
      {{{0.0, 1000.0}, {2000.0, -1.0}}, 1500.0f, -1},  // a gap
      {{{-1.0, -1.0}, {0.0, -1.0}}, 100.0f, -1},       // a range without bounds
      {{{0.0, 100.0}, {-1.0, -1.0}}, 50.0f, 0},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto configuration = WithRanges(cases[i].ranges);
    // Reaching a {-1, -1} range ends in a refusal, even though the {0, -1} behind it would hold
    // 100. Placed after a matching range it has no effect: 50 is found in {0, 100} first.
    if (cases[i].expected < 0) {
      EXPECT_EQ(ZqErrorText<std::runtime_error>(
                    [&] { configuration.GetSubarrayIndexForFrequency(44100.0, cases[i].frequency); }),
                kNoSubarrayFor)
          << "case " << i;
    } else {
      EXPECT_EQ(configuration.GetSubarrayIndexForFrequency(44100.0, cases[i].frequency), size_t(cases[i].expected))
          << "case " << i;
    }
  }
}

TEST(BeamformingConfigurationTest, ReadsAndWritesUsageTexts) {
  struct Case {
    const char* text;
    BeamformingConfiguration::ConfigMainUsage usage;
    // Marks the one spelling that is produced for a usage; the others are only accepted on
    // reading. Three texts read as HighQualityAudio, for example, but it is written as
    // "high-quality-audio".
    bool written;
  } cases[] = {
      {"unknown", BeamformingConfiguration::Unknown, true},
      {"high-quality-audio", BeamformingConfiguration::HighQualityAudio, true},
      {"highQualityAudio", BeamformingConfiguration::HighQualityAudio, false},
      {"audio", BeamformingConfiguration::HighQualityAudio, false},
      {"broadband-plotting-low-resolution", BeamformingConfiguration::BroadbandPlottingLowResolution, true},
      {"broadbandPlottingLowRes", BeamformingConfiguration::BroadbandPlottingLowResolution, false},
      {"broadband-plotting-high-resolution", BeamformingConfiguration::BroadbandPlottingHighResolution, true},
      {"broadbandPlottingHighRes", BeamformingConfiguration::BroadbandPlottingHighResolution, false},
      {"narrowband-plotting", BeamformingConfiguration::NarrowbandPlotting, true},
      {"narrowbandPlotting", BeamformingConfiguration::NarrowbandPlotting, false},
      {"simple-live-audio", BeamformingConfiguration::SimpleLiveAudio, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BeamformingConfiguration::GetConfigMainUsageFromString(c.text), c.usage) << c.text;
    if (c.written) {
      EXPECT_EQ(BeamformingConfiguration::GetConfigMainUsageString(c.usage), c.text);
    }
  }
  // Matching is case-sensitive: "unknown" is accepted above, "Unknown" is refused.
  EXPECT_EQ(
      ZqErrorText<std::invalid_argument>([] { BeamformingConfiguration::GetConfigMainUsageFromString("Unknown"); }),
      "static BeamformingConfiguration::ConfigMainUsage "
      "BeamformingConfiguration::GetConfigMainUsageFromString(std::string) Invalid beamformer config main usage "
      "Unknown");
  // The cast makes a value that has no text, and the message reports it as its number.
  EXPECT_EQ(
      ZqErrorText<std::invalid_argument>([] {
        BeamformingConfiguration::GetConfigMainUsageString(static_cast<BeamformingConfiguration::ConfigMainUsage>(6));
      }),
      "static std::string BeamformingConfiguration::GetConfigMainUsageString(ConfigMainUsage) Invalid beamformer "
      "config main usage type 6");
  // Unknown can be read and written but is left out of this list. The vectors are compared element
  // by element, so the order counts as well.
  EXPECT_EQ(BeamformingConfiguration::ListConfigMainUsages(),
            (std::vector<BeamformingConfiguration::ConfigMainUsage>{
                BeamformingConfiguration::HighQualityAudio, BeamformingConfiguration::BroadbandPlottingLowResolution,
                BeamformingConfiguration::BroadbandPlottingHighResolution, BeamformingConfiguration::NarrowbandPlotting,
                BeamformingConfiguration::SimpleLiveAudio}));
}

}  // namespace beamforming_configuration_test
