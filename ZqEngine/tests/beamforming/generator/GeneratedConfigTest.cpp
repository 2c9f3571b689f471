/*
 * Checks how a GeneratedConfig turns microphone geometry, per-subarray weights and per-rate
 * filters into weight maps, and how it becomes a BeamformingConfiguration. Each test builds
 * element vectors and an array group, hands both to the constructor, and adds subarrays before it
 * asks for maps or converts. Weights are matched by position to the used microphones of all arrays
 * in turn, while the resulting maps are keyed by mass-centred position ids. The last test covers
 * the geometry hash, which rests on the same ids and which the conversion stores in its result.
 */
#include "GeneratorTestArrays.h"
#include "support/ZqErrorText.h"

#include <core/beamforming/generator/GeneratedConfig.h>
#include <core/dsp/filter/ZqFilter.h>

#include <zqf/geometry/ZqAngle.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace generated_config_test {

namespace {

using GeneratorTestArrays::Element;
using Id = BeamformingConfig::MicrophonePositionId;
using Vectors = std::vector<ArrayDescription::MicrophoneElementVector>;
using Disabled = std::vector<std::set<ArrayDescription::MicrophoneName>>;

// A two-tap FIR filter of the given gain. Tests compare the returned pointers and not the
// coefficients, so a filter that is expected again later has to be kept in a variable.
std::shared_ptr<ZqFilter> Filter(float gain) { return ZqFilter::CreateFirFilter(ZqVector<float>{gain, 0.0f}, 1); }

// The append transform is left as the identity, so x and y are the final coordinates in metres,
// with the mass centre already taken off. The element name "id" plays no part in the comparison:
// these ids equal those of elements named a, e or f.
Id IdOf(float x, float y) {
  return Id(Element("id", x, y), ZqAffineTransform<float>(ZqAffineTransform<float>::Append));
}

}  // namespace

// Weights belong to used microphones and not to list slots, so b and c must not consume one, and
// counting must carry on from array 0 into array 1.
TEST(GeneratedConfigTest, WeightMapFollowsUsedMicrophonesAcrossArrays) {
  // Array 0: a, b (no position), c (disabled), d on a's position; array 1: e, f.
  const Vectors vectors{{Element("a", 0.0f, 0.0f), Element("b", 0.1f, 0.0f, 0.0f, false), Element("c", 0.2f, 0.0f),
                         Element("d", 0.0f, 0.0f)},
                        {Element("e", 0.3f, 0.0f), Element("f", 0.4f, 0.0f)}};
  // The arrays lie side by side; the mass centre of all six elements is x = 0.2 (array 1 moved by 0.1).
  const auto group = GeneratorTestArrays::Group({GeneratorTestArrays::Offset(0.0f), GeneratorTestArrays::Offset(0.1f)});
  // The disabled list has one set per array, in array order; the empty second set leaves array 1
  // complete.
  GeneratedConfig config(BeamformingConfiguration::HighQualityAudio, BeamformingConfiguration::Generator_1_0, {44100.0},
                         vectors, group, Disabled{{ArrayDescription::MicrophoneName("c")}, {}});
  // Used: a, d, e, f.
  config.AddSubarray({-1.0, 500.0}, ZqVector<float>{1.0f, 2.0f, 3.0f, 4.0f}, {{44100.0, Filter(1.0f)}});
  // The four weights go to a, d, e and f in that order. Since a and d share the id at x = -0.2,
  // the first entry stays: the key holds 1.0 and d's 2.0 is dropped, although it is still
  // consumed, so e gets 3.0 and f gets 4.0.
  const auto map = config.GetElementWeightMap(0);
  // Group x: a 0, d 0, e 0.4, f 0.5, b 0.1, c 0.2 -> centre 0.2.
  const std::map<Id, double> expected{{IdOf(-0.2f, 0.0f), 1.0}, {IdOf(0.2f, 0.0f), 3.0}, {IdOf(0.3f, 0.0f), 4.0}};
  EXPECT_EQ(map, expected);
  EXPECT_EQ(config.GetNumberOfSubarrays(), 1);

  // Too few weights for the used microphones.
  config.AddSubarray({500.0, -1.0}, ZqVector<float>{1.0f, 2.0f, 3.0f}, {{44100.0, Filter(1.0f)}});
  // AddSubarray accepted the three weights without complaint; the shortage shows when the map is
  // built and f finds no fourth weight.
  EXPECT_THROW(config.GetElementWeightMap(1), std::out_of_range);
  // Two subarrays exist, so index 2 is one past the end.
  EXPECT_THROW(config.GetElementWeightMap(2), std::out_of_range);
  EXPECT_THROW(config.GetElementWeightMap(-1), std::out_of_range);
}

// A disabled name that matches no element must have no effect: if "gone" used up a weight or a
// slot, b in the next array would receive the wrong value.
TEST(GeneratedConfigTest, DisabledNamesOutsideTheListDoNotShiftLaterArrays) {
  const Vectors vectors{{Element("a", 0.0f, 0.0f)}, {Element("b", 0.0f, 0.1f)}};
  const auto group = GeneratorTestArrays::Group(2);
  GeneratedConfig config(BeamformingConfiguration::SimpleLiveAudio, BeamformingConfiguration::Generator_1_0, {},
                         vectors, group, Disabled{{ArrayDescription::MicrophoneName("gone")}, {}});
  config.AddSubarray({-1.0, -1.0}, ZqVector<float>{0.25f, 0.75f}, {});
  const auto map = config.GetElementWeightMap(0);
  // The mass centre is y = (0 + 0.1) / 2 = 0.05, which puts a at -0.05 with the first weight and b
  // at 0.05 with the second.
  EXPECT_EQ(map, (std::map<Id, double>{{IdOf(0.0f, -0.05f), 0.25}, {IdOf(0.0f, 0.05f), 0.75}}));
}

TEST(GeneratedConfigTest, WeightMapKeysUseTheMassCentredTransform) {
  ZqAffineTransform<float> rotated(ZqAffineTransform<float>::Append);
  // A quarter turn about Z takes (0.1, 0) to (0, 0.1). With an unrotated array the order of
  // centring and rotating would make no difference, so this test needs the turn.
  rotated.Rotate(ZqAngle<float>::Deg(90.0f), ZqFixedMatrix::Z);
  const auto group = GeneratorTestArrays::Group({rotated});
  const Vectors vectors{{Element("a", 0.1f, 0.0f), Element("b", 0.3f, 0.0f)}};
  GeneratedConfig config(BeamformingConfiguration::SimpleLiveAudio, BeamformingConfiguration::Generator_1_0, {},
                         vectors, group, Disabled{{}});
  config.AddSubarray({-1.0, -1.0}, ZqVector<float>{0.5f, 0.5f}, {});
  // Group positions (0, 0.1) and (0, 0.3), centre (0, 0.2): the centre is removed before the
  // rotation, so a's id is R(0.1 - 0, 0 - 0.2) = (0.2, 0.1), not (0, -0.1), and b's (0.2, 0.3).
  const auto map = config.GetElementWeightMap(0);
  // The map must hold entries before begin and rbegin are dereferenced below.
  ASSERT_EQ(map.size(), 2u);
  // The id text counts in hundred-thousandths of a metre, so 0.2 becomes 20000. Both ids share x,
  // so the smaller y puts a's id first in the map.
  EXPECT_EQ(map.begin()->first.ToString(), "p_20000_10000_0");
  EXPECT_EQ(map.rbegin()->first.ToString(), "p_20000_30000_0");
}

TEST(GeneratedConfigTest, ConversionGivesDelayAndSumSubarraysWithTheirBands) {
  const Vectors vectors{{Element("a", 0.0f, 0.0f), Element("b", 0.1f, 0.0f)}};
  const auto group = GeneratorTestArrays::Group(1);
  GeneratedConfig config(BeamformingConfiguration::HighQualityAudio, BeamformingConfiguration::Generator_1_0,
                         {44100.0, 33075.0}, vectors, group, Disabled{{}});
  const auto low = Filter(1.0f);
  const auto high = Filter(2.0f);
  config.AddSubarray({-1.0, 650.0}, ZqVector<float>{0.5f, 0.5f}, {{44100.0, low}, {33075.0, low}});
  config.AddSubarray({650.0, -1.0}, ZqVector<float>{0.25f, 0.75f}, {{44100.0, high}, {33075.0, high}});
  // Filters come back in the order in which the subarrays were added, as the same objects.
  EXPECT_EQ(config.GetSubarrayFilters(33075.0), (std::vector<std::shared_ptr<ZqFilter>>{low, high}));
  EXPECT_THROW(config.GetSubarrayFilters(48000.0), std::out_of_range);

  const auto converted = GeneratedConfig::ConvertToBeamformingConfiguration(config);
  EXPECT_EQ(converted->GetConfigurationName(), "BeamformerConfigGenerator_1.0");
  EXPECT_EQ(converted->GetConfigurationDescription(), "Auto generated beamformer config");
  EXPECT_EQ(converted->GetConfigMainUsage(), BeamformingConfiguration::HighQualityAudio);
  EXPECT_EQ(converted->GetBeamformerType(), BeamformingConfiguration::DelayAndSum);
  EXPECT_EQ(converted->GetArrayGeometryHash(),
            BeamformingConfiguration::GetMicrophoneArrayGeometryHash(group, vectors));
  for (double rate : {44100.0, 33075.0}) {
    // An assertion, because the loop below indexes both subarrays.
    ASSERT_EQ(converted->GetNumberOfSubarrays(rate), 2u);
    for (size_t i = 0; i < 2; ++i) {
      const auto& subarray = converted->GetSubarrayConfiguration(rate, i);
      const auto& filter = converted->GetSubarrayFilter(rate, i);
      // The single range given to AddSubarray has to arrive in three places: the optimal range,
      // the usable range and the range stored beside the filter.
      EXPECT_EQ(subarray.GetOptimalFrequencyRange(), config.GetFrequencyRanges()[i]);
      EXPECT_EQ(subarray.GetUsableFrequencyRange(), config.GetFrequencyRanges()[i]);
      EXPECT_EQ(filter.frequencyRange, config.GetFrequencyRanges()[i]);
      EXPECT_EQ(filter.filter, i == 0 ? low : high);
    }
    // The centre lies at x = 0.05, so the id at 0.05 is b's, and subarray 1 gave b its second
    // weight, 0.75.
    EXPECT_FLOAT_EQ(converted->GetSubarrayConfiguration(rate, 1).GetElementWeight(IdOf(0.05f, 0.0f)), 0.75f);
  }
}

TEST(GeneratedConfigTest, ConversionNeedsAFilterPerRateAndSubarray) {
  const Vectors vectors{{Element("a", 0.0f, 0.0f)}};
  const auto group = GeneratorTestArrays::Group(1);
  GeneratedConfig none(BeamformingConfiguration::SimpleLiveAudio, BeamformingConfiguration::Generator_1_0, {}, vectors,
                       group, Disabled{{}});
  // With no sample rates listed there is nothing to look up, so the conversion succeeds with an
  // empty map.
  EXPECT_TRUE(GeneratedConfig::ConvertToBeamformingConfiguration(none)->GetSubarrayMap().empty());

  GeneratedConfig listed(BeamformingConfiguration::SimpleLiveAudio, BeamformingConfiguration::Generator_1_0, {44100.0},
                         vectors, group, Disabled{{}});
  // A listed rate without any subarray already fails.
  EXPECT_THROW(GeneratedConfig::ConvertToBeamformingConfiguration(listed), std::out_of_range);
  // The filter is for 33075 while the configuration lists 44100, so the lookup still fails
  // although a subarray now exists.
  listed.AddSubarray({-1.0, -1.0}, ZqVector<float>{1.0f}, {{33075.0, Filter(1.0f)}});
  EXPECT_THROW(GeneratedConfig::ConvertToBeamformingConfiguration(listed), std::out_of_range);
}

TEST(GeneratedConfigTest, GeometryHashDependsOnEnabledPositionsOnly) {
  const auto group = GeneratorTestArrays::Group(1);
  const Vectors vectors{{Element("a", 0.0f, 0.0f), Element("b", 0.02f, 0.0f)}};
  // Ids (-1000, 0, 0) and (1000, 0, 0).
  const std::string hash = BeamformingConfiguration::GetMicrophoneArrayGeometryHash(group, vectors);
  // Pins the exact digest. A change in how ids are scaled, ordered or hashed shows here even when
  // the comparisons below still agree with each other.
  EXPECT_EQ(hash, "b93f679fdc43e1f8221e04b971613820f908d84dfdb80b94f228c2c358802909");
  // The centre is now 0.51, so the ids are again 0.01 either side of it; names, order and offset
  // all differ from the first list.
  const Vectors renamedAndMoved{{Element("y", 0.52f, 0.0f), Element("x", 0.5f, 0.0f)}};
  EXPECT_EQ(BeamformingConfiguration::GetMicrophoneArrayGeometryHash(GeneratorTestArrays::Group(1), renamedAndMoved),
            hash);
  // An element without a position still counts in the mass centre, which moves every id.
  const Vectors withUnplaced{
      {Element("a", 0.0f, 0.0f), Element("b", 0.02f, 0.0f), Element("c", 0.0f, 0.0f, 0.0f, false)}};
  // The third element pulls the centre from 0.01 to about 0.0067, so a and b get new ids although
  // neither has moved.
  EXPECT_NE(BeamformingConfiguration::GetMicrophoneArrayGeometryHash(GeneratorTestArrays::Group(1), withUnplaced),
            hash);

  const std::string signature =
      "static BeamformingConfig::ArrayGeometryHash BeamformingConfiguration::GetMicrophoneArrayGeometryHash("
      "std::shared_ptr<const ArrayGroup>, const std::vector<ArrayDescription::MicrophoneElementVector> &)";
  EXPECT_EQ(
      ZqErrorText<std::runtime_error>([&] { BeamformingConfiguration::GetMicrophoneArrayGeometryHash(group, {}); }),
      signature + ": Need at least one element in group and one array configuration.");
  EXPECT_EQ(ZqErrorText<std::runtime_error>(
                [&] { BeamformingConfiguration::GetMicrophoneArrayGeometryHash(nullptr, vectors); }),
            signature + ": Need at least one element in group and one array configuration.");
  // The message ends with both counts, the group's first: two arrays against one element vector.
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] {
              BeamformingConfiguration::GetMicrophoneArrayGeometryHash(GeneratorTestArrays::Group(2), vectors);
            }),
            signature + ": arrayGroup->GetNumberOfArrayGroupElements() != microphoneElementVectors.size() (2,1)");
}

}  // namespace generated_config_test
