/*
 * Checks how weights and band filter magnitudes are read out of a beamforming configuration. The
 * TwoArrays fixture supplies an array group, matching element vectors and a delay-and-sum
 * configuration, and its weights encode their own subarray, array and microphone, so a misplaced
 * value shows up as a recognisable wrong number. The tests compare flattened weight rows, single
 * lookups and filter magnitudes with values worked out from that formula. They then turn to
 * filter-and-sum configurations, sample rates the configuration does not hold, and indices out of
 * range.
 */
#include "BeampatternTestFakes.h"
#include "support/ZqErrorText.h"

#include <core/beamforming/beampattern/ZqSubarrayWeights.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <variant>

namespace {

// Two arrays of 64 and 32 microphones, the second 1 m to the right; three subarrays at 48 kHz
// whose weight of microphone m of array a is 1000 s + 100 a + m + 1 (none is 0).
struct TwoArrays {
  // The group comes from its member initializer and so exists before this body runs. The element
  // vectors have to be filled before WeightsFor, which takes both, and the configuration is built
  // last from the finished subarrays.
  TwoArrays() {
    vectors = {MakeMicrophones(GridPositions(8, 0.05f)), MakeMicrophones(LinePositions(32, 0.02f))};
    std::vector<DelayAndSumConfig> subarrays;
    for (int s = 0; s < 3; ++s) {
      // For s = 2, a = 1, m = 5 the formula gives 2000 + 100 + 5 + 1 = 2106. Within a subarray the
      // first array covers offsets 1 to 64 and the second 101 to 132, so no two microphones share
      // a weight.
      subarrays.push_back(
          WeightsFor(*group, vectors, [s](size_t a, size_t m) { return 1000.0 * s + 100.0 * a + m + 1; }));
    }
    // The three factors are the filter magnitudes that the response test expects back in subarray
    // order.
    configuration = MakeDelayAndSum(48000.0, subarrays, {1.0f, 0.5f, 0.25f});
  }

  std::shared_ptr<const ArrayGroup> group = MakeGroup({{0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}});
  std::vector<ArrayDescription::MicrophoneElementVector> vectors;
  std::shared_ptr<const BeamformingConfiguration> configuration;
};

}  // namespace

TEST(ZqSubarrayWeightsTest, PlacesEveryMicrophoneOfTheGroupInEachSubarray) {
  TwoArrays fixture;
  const auto weights = ZqDsp::ExtractElementWeights(*fixture.configuration, *fixture.group, 48000.0, fixture.vectors);
  // This has to be an ASSERT, because the lines below index up to weights[2].
  ASSERT_EQ(weights.size(), 3u);
  for (const auto& subarray : weights) {
    // A row is flat, with the 64 microphones of the first array before the 32 of the second.
    // Microphone m of the second array therefore sits at 64 + m, which makes index 69 its
    // microphone 5.
    EXPECT_EQ(subarray.size(), 96u);
  }
  // Microphone 5 of the second array, subarray 2.
  EXPECT_FLOAT_EQ(weights[2][69], 2106.0f);
  EXPECT_FLOAT_EQ(weights[0][0], 1.0f);
  // Index 63 is the last microphone of the first array, just before the seam: 1000 + 0 + 63 + 1 =
  // 1064.
  EXPECT_FLOAT_EQ(weights[1][63], 1064.0f);
  // The two numbers are the array index and then the subarray index, so this lookup must agree
  // with weights[2][69].
  EXPECT_FLOAT_EQ(ZqDsp::GetElementWeight(*fixture.configuration, *fixture.group, 48000.0, fixture.vectors, 1, 2,
                                          fixture.vectors[1][5]),
                  2106.0f);
  EXPECT_EQ(ZqDsp::GetNumberOfSubarrays(*fixture.configuration, 48000.0), 3u);
}

TEST(ZqSubarrayWeightsTest, EvaluatesEachFilterOnACleanCopyAtTheNyquistFraction) {
  TwoArrays fixture;
  // The filter is asked at a fraction of the Nyquist frequency: 12000 / (48000 / 2) = 0.5.
  const auto responses = ZqDsp::CalculateSubarrayFiltersResponsAtFrequency(*fixture.configuration, 12000.0f, 48000.0);
  EXPECT_EQ(responses, (std::vector<float>{1.0f, 0.5f, 0.25f}));
  for (size_t s = 0; s < 3; ++s) {
    // The downcast is unchecked and relies on the fixture's configuration holding FakeBandFilter
    // objects.
    const auto& shared =
        static_cast<const FakeBandFilter&>(*fixture.configuration->GetSubarrayFilter(48000.0, s).filter);
    EXPECT_FLOAT_EQ(shared.LastFrequency(), 0.5f) << "subarray " << s;
    // The shared object knows the frequency, yet its own call count stays 0; the two together show
    // that the evaluation ran on a copy.
    EXPECT_EQ(shared.spectrumCalls, 0) << "the shared filter was used itself";
  }
}

TEST(ZqSubarrayWeightsTest, RaisesTheMagnitudeToTheCascadingFactor) {
  BeamformingConfiguration::SubarrayMap map;
  // A magnitude of 0.5 with a cascading factor of 3 gives 0.5 * 0.5 * 0.5 = 0.125. The 30000 Hz
  // asked for below lies above the Nyquist frequency of 22050 Hz and still gets an answer.
  map[44100.0].emplace_back(SubarrayConfiguration(), BeamformingConfiguration::SubarrayFilter{
                                                         {-1.0, -1.0}, std::make_shared<FakeBandFilter>(0.5f, 3)});
  const BeamformingConfiguration configuration(BeamformingConfiguration::Unknown, {}, "",
                                               BeamformingConfiguration::DelayAndSum, map);
  EXPECT_EQ(ZqDsp::CalculateSubarrayFiltersResponsAtFrequency(configuration, 30000.0f, 44100.0),
            std::vector<float>{0.125f});
}

TEST(ZqSubarrayWeightsTest, PresentsFilterAndSumAsOnePassThroughSubarray) {
  TwoArrays fixture;
  const auto configuration = MakeFilterAndSum(48000.0);
  EXPECT_EQ(ZqDsp::GetNumberOfSubarrays(*configuration, 48000.0), 1u);
  // One subarray even at a rate the configuration does not hold.
  EXPECT_EQ(ZqDsp::GetNumberOfSubarrays(*configuration, 44100.0), 1u);
  const auto weights = ZqDsp::ExtractElementWeights(*configuration, *fixture.group, 48000.0, fixture.vectors);
  ASSERT_EQ(weights.size(), 1u);
  // The row keeps the full length of 64 + 32 entries, all 0, so it can be indexed like a
  // delay-and-sum row.
  EXPECT_EQ(weights[0], std::vector<float>(96, 0.0f));
  // The frequencies include 0, a value just below the Nyquist frequency of 24000 Hz and one far
  // above it; the magnitude stays 1 throughout.
  for (const float frequency : {0.0f, 1000.0f, 23999.0f, 60000.0f}) {
    EXPECT_EQ(ZqDsp::CalculateSubarrayFiltersResponsAtFrequency(*configuration, frequency, 48000.0),
              std::vector<float>{1.0f})
        << frequency << " Hz";
  }
  const auto filter = ZqDsp::GetSubarrayFilter(*configuration, 48000.0, 0);
  // A bound of -1 means unset, so the range runs from 0 Hz without an upper limit.
  EXPECT_EQ(filter.frequencyRange, (BeamformingConfig::FrequencyRange{0.0, -1.0}));
  ASSERT_NE(filter.filter, nullptr);
  EXPECT_EQ(filter.filter->GetCascadingFactor(), 1);
  EXPECT_EQ(filter.filter->GetFeedforwardCoefficients().Size(), 2);
  // Filter-and-sum yields an empty map here, whereas an omni subarray in a delay-and-sum
  // configuration makes the same call throw.
  EXPECT_TRUE(ZqDsp::GetElementWeightMap(*configuration, 48000.0, 0).empty());
  EXPECT_EQ(
      ZqDsp::GetElementWeight(*configuration, *fixture.group, 48000.0, fixture.vectors, 0, 0, fixture.vectors[0][0]),
      0.0f);
}

TEST(ZqSubarrayWeightsTest, AnUnknownSampleRateHasNoSubarrays) {
  TwoArrays fixture;
  // Calls that cover all subarrays answer an unknown rate with 0 or an empty result; the calls for
  // one particular subarray further down throw instead.
  EXPECT_EQ(ZqDsp::GetNumberOfSubarrays(*fixture.configuration, 44100.0), 0u);
  EXPECT_TRUE(ZqDsp::ExtractElementWeights(*fixture.configuration, *fixture.group, 44100.0, fixture.vectors).empty());
  EXPECT_TRUE(ZqDsp::CalculateSubarrayFiltersResponsAtFrequency(*fixture.configuration, 1000.0f, 44100.0).empty());
  // The expected texts are those of the standard library's at() functions, whose wording differs
  // between library implementations.
  EXPECT_EQ(ZqErrorText<std::out_of_range>([&] { ZqDsp::GetSubarrayFilter(*fixture.configuration, 44100.0, 0); }),
            "map::at:  key not found");
  // The rate exists here and holds subarrays 0 to 2, so index 3 fails in the vector and not in the
  // map.
  EXPECT_EQ(ZqErrorText<std::out_of_range>([&] { ZqDsp::GetSubarrayFilter(*fixture.configuration, 48000.0, 3); }),
            "vector");
  EXPECT_EQ(ZqErrorText<std::out_of_range>([&] { ZqDsp::GetElementWeightMap(*fixture.configuration, 44100.0, 0); }),
            "map::at:  key not found");
}

TEST(ZqSubarrayWeightsTest, HandsOutTheWeightMapOfDelayAndSumSubarraysOnly) {
  TwoArrays fixture;
  const DelayAndSumConfig map = ZqDsp::GetElementWeightMap(*fixture.configuration, 48000.0, 1);
  EXPECT_EQ(map.size(), 96u);
  EXPECT_EQ(map,
            std::get<DelayAndSumConfig>(fixture.configuration->GetSubarrayConfiguration(48000.0, 1).GetParameters()));

  BeamformingConfiguration::SubarrayMap omni;
  // A default SubarrayConfiguration holds no delay-and-sum weights and a default SubarrayFilter
  // holds no filter, so this one entry serves both refusals below.
  omni[48000.0].emplace_back(SubarrayConfiguration(), BeamformingConfiguration::SubarrayFilter{});
  const BeamformingConfiguration configuration(BeamformingConfiguration::Unknown, {}, "",
                                               BeamformingConfiguration::DelayAndSum, omni);
  EXPECT_THROW(ZqDsp::GetElementWeightMap(configuration, 48000.0, 0), std::bad_variant_access);
  // A subarray without band filter is refused, not dereferenced.
  EXPECT_THROW(ZqDsp::CalculateSubarrayFiltersResponsAtFrequency(configuration, 1000.0f, 48000.0),
               std::invalid_argument);
}

TEST(ZqSubarrayWeightsTest, RefusesAnArrayIndexBeyondTheGroup) {
  TwoArrays fixture;
  // The group has two elements, so 2 is the first index refused. The expected text contains the
  // signature of the throwing method, and changing its parameters changes this test as well.
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] {
              ZqDsp::GetElementWeight(*fixture.configuration, *fixture.group, 48000.0, fixture.vectors, 2, 0,
                                      fixture.vectors[0][0]);
            }),
            "float SubarrayConfiguration::GetElementWeight(size_t, const ArrayDescription::MicrophoneElement &, const "
            "ArrayGroup &, const std::vector<ArrayDescription::MicrophoneElementVector> &) const: arrayGroupIndex out "
            "of bounds (2 >= 2)");
  // More element vectors than group elements.
  auto vectors = fixture.vectors;
  // Three element vectors now face a group of two. The test asks for no particular exception type
  // or text here.
  vectors.push_back(MakeMicrophones({{0.0f, 0.0f, 0.0f}}));
  EXPECT_THROW(ZqDsp::ExtractElementWeights(*fixture.configuration, *fixture.group, 48000.0, vectors), std::exception);
}
