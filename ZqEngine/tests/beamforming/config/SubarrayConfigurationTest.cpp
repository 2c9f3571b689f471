/*
 * Checks how microphone positions become integer keys and how a subarray configuration turns such
 * a key into an element weight. Positions in metres pass through a transform and are rounded to an
 * id, and that id is what the weight maps are keyed by. The last test runs the whole path with a
 * group of two arrays, where a microphone's key depends on the group transform and on the mass
 * centre of all the microphones. Error texts are compared in full, so changing a signature or a
 * message in the tested code breaks these tests.
 */
#include "support/ZqErrorText.h"

#include <core/array/ArrayGroup.h>
#include <core/beamforming/config/SubarrayConfiguration.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <variant>

namespace subarray_configuration_test {

namespace {

using BeamformingConfig::MicrophonePositionId;

// Only the position and the enabled flag are set, as the lookups tested here need nothing else
// from a microphone.
ArrayDescription::MicrophoneElement Element(float x, float y, float z, bool enabled = true) {
  ArrayDescription::MicrophoneElement element;
  element.position = ZqPoint3<float>(x, y, z);
  element.enabled = enabled;
  return element;
}

ZqAffineTransform<float> Identity() { return ZqAffineTransform<float>(ZqAffineTransform<float>::Prepend); }

}  // namespace

// One unit is 0.00001 m, so coordinates are multiplied by 100000 and rounded: 0.0125 m gives 1250,
// and 0.000025 m gives 2.5, which becomes 3.
TEST(MicrophonePositionIdTest, QuantisesPositionsToTenMicrometres) {
  struct Case {
    ZqPoint3<float> position;
    const char* text;
  } cases[] = {
      {{0.0125f, -0.034f, 0.0f}, "p_1250_-3400_0"},
      {{0.000025f, -0.000025f, 0.0f}, "p_3_-3_0"},  // halves away from zero
      {{0.000024f, 0.0f, 1.0f}, "p_2_0_100000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MicrophonePositionId(Element(c.position.x, c.position.y, c.position.z), Identity()).ToString(), c.text);
  }
  // The transform is applied before rounding: x = 0.5 m moved by 1 m is 1.5 m, hence 150000.
  ZqAffineTransform<float> moved = Identity();
  moved.Translate(1.0f, 0.0f, 0.0f);
  EXPECT_EQ(MicrophonePositionId(Element(0.5f, 0.0f, 0.0f), moved).ToString(), "p_150000_0_0");
}

TEST(MicrophonePositionIdTest, ParsesItsTextForm) {
  const MicrophonePositionId id("p_12_-7_3");
  EXPECT_EQ(id.GetPosition().x, 12);
  EXPECT_EQ(id.GetPosition().y, -7);
  EXPECT_EQ(id.GetPosition().z, 3);
  EXPECT_EQ(id.ToString(), "p_12_-7_3");
  // An id parsed from text equals one computed from metres, as 0.00012 m is 12 units. Weights read
  // from a file could not be matched to microphones otherwise.
  EXPECT_EQ(id, MicrophonePositionId(Element(0.00012f, -0.00007f, 0.00003f), Identity()));
  // Ids order by x, then y, then z: in the second pair x ties and y decides, although z is larger
  // on the left. An id is not less than itself, which std::map requires of its keys.
  EXPECT_TRUE(MicrophonePositionId("p_1_9_9") < MicrophonePositionId("p_2_0_0"));
  EXPECT_TRUE(MicrophonePositionId("p_1_0_9") < MicrophonePositionId("p_1_1_0"));
  EXPECT_FALSE(MicrophonePositionId("p_1_1_0") < MicrophonePositionId("p_1_1_0"));

  // The thrown text is the constructor's signature with the message joined straight on, without a
  // separator.
  const std::string signature = "BeamformingConfig::MicrophonePositionId::MicrophonePositionId(const std::string &)";
  struct Case {
    const char* text;
    std::string expected;
  } cases[] = {
      {"p_1_2", signature + "Invalid microphone position id: p_1_2"},
      {"p__1_2_3", signature + "Invalid microphone position id: p__1_2_3"},
      {"q_1_2_3", signature + "Invalid microphone position id (marker): q_1_2_3"},
  };
  // The first text has too few parts, the second gains an empty one from its doubled underscore,
  // and the third has the right shape but the wrong marker.
  for (const auto& c : cases) {
    EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { MicrophonePositionId{c.text}; }), c.expected) << c.text;
  }
  // A well-formed id with a bad number fails with another exception type. Both types here derive
  // from std::logic_error, so a handler for std::runtime_error does not catch them.
  EXPECT_THROW(MicrophonePositionId("p_x_1_2"), std::invalid_argument);
  EXPECT_THROW(MicrophonePositionId("p_99999999999_1_2"), std::out_of_range);
}

TEST(SubarrayConfigurationTest, MakesEachKindWithItsRanges) {
  // The variant index tells the kinds apart: 0 for omni, 1 for delay-and-sum, 2 for
  // filter-and-sum. Reordering the alternatives would break these checks. A bound of -1.0 stands
  // for one that is not set.
  const SubarrayConfiguration omni;
  EXPECT_EQ(omni.GetParameters().index(), 0u);
  EXPECT_EQ(omni.GetOptimalFrequencyRange(), (BeamformingConfig::FrequencyRange{-1.0, -1.0}));
  EXPECT_EQ(omni.GetUsableFrequencyRange(), (BeamformingConfig::FrequencyRange{-1.0, -1.0}));
  EXPECT_EQ(SubarrayConfiguration::CreateAutomaticSoloElementSubarray().GetParameters().index(), 0u);

  // Ranges are kept as given, including an upper bound of -1.0 beside a real lower one.
  const auto delayAndSum =
      SubarrayConfiguration::CreateDelayAndSumSubarray({100.0, 200.0}, {50.0, -1.0}, DelayAndSumConfig{});
  EXPECT_EQ(delayAndSum.GetParameters().index(), 1u);
  EXPECT_EQ(delayAndSum.GetOptimalFrequencyRange(), (BeamformingConfig::FrequencyRange{100.0, 200.0}));
  EXPECT_EQ(delayAndSum.GetUsableFrequencyRange(), (BeamformingConfig::FrequencyRange{50.0, -1.0}));

  FilterAndSumConfig parameters;
  parameters.filterSize = 128;
  const auto filterAndSum = SubarrayConfiguration::CreateFilterAndSumSubarray({1.0, 2.0}, {3.0, 4.0}, parameters);
  EXPECT_EQ(filterAndSum.GetParameters().index(), 2u);
  EXPECT_EQ(std::get<FilterAndSumConfig>(filterAndSum.GetParameters()).filterSize, 128);

  // A solo element is a weight map with one entry of 1. A position only 10 micrometres away in z
  // is already a different key and weighs 0.
  const MicrophonePositionId id("p_5_6_7");
  const auto solo = SubarrayConfiguration::CreateSoloElementSubarray(id);
  EXPECT_EQ(solo.GetOptimalFrequencyRange(), (BeamformingConfig::FrequencyRange{1.0, -1.0}));
  EXPECT_EQ(solo.GetUsableFrequencyRange(), (BeamformingConfig::FrequencyRange{-1.0, -1.0}));
  EXPECT_EQ(solo.GetElementWeight(id), 1.0f);
  EXPECT_EQ(solo.GetElementWeight(MicrophonePositionId("p_5_6_8")), 0.0f);
}

TEST(SubarrayConfigurationTest, WeighsOnlyPositionsItHolds) {
  const MicrophonePositionId id("p_1_2_3");
  DelayAndSumConfig weights{{id, 0.25}};
  FilterAndSumConfig parameters;
  // The id is present in the broadside weighting on purpose: those weights belong to the filter
  // design and must not show up as an element weight, so the filter-and-sum case expects 0.
  parameters.broadsideElementWeighting[id] = {1.0f};
  struct Case {
    const char* name;
    SubarrayConfiguration subarray;
    float expected;
  } cases[] = {
      {"delay-and-sum", SubarrayConfiguration({-1, -1}, {-1, -1}, weights), 0.25f},
      {"omni", SubarrayConfiguration(), 0.0f},
      {"filter-and-sum", SubarrayConfiguration({-1, -1}, {-1, -1}, parameters), 0.0f},
  };
  // The second lookup uses an id that no case holds; a missing key must give 0 and not throw.
  for (const auto& c : cases) {
    EXPECT_EQ(c.subarray.GetElementWeight(id), c.expected) << c.name;
    EXPECT_EQ(c.subarray.GetElementWeight(MicrophonePositionId("p_0_0_0")), 0.0f) << c.name;
  }
}

TEST(SubarrayConfigurationTest, KeysGroupMicrophonesByTheirMassCentredPosition) {
  // Two arrays, the second 0.2 m to the right: microphones at x = 0, 0.1 (first) and 0.2, 0.3
  // (second) in the group frame, mass centre x = 0.15.
  std::vector<ArrayGroup::ArrayGroupElement> elements;
  // The size is read before the new element is added, so the two arrays get the indices 0 and 1.
  for (const float offset : {0.0f, 0.2f}) {
    ZqAffineTransform<float> transform = Identity();
    transform.Translate(offset, 0.0f, 0.0f);
    elements.emplace_back(static_cast<int>(elements.size()), "", transform, ArrayDescription::ArrayOutline());
  }
  const ArrayGroup group("Test", elements, {});
  // The last microphone is disabled but still counts towards the mass centre. Without it the
  // centre would lie at x = 0.1 and the keys below would not match.
  const std::vector<ArrayDescription::MicrophoneElementVector> vectors{
      {Element(0.0f, 0, 0), Element(0.1f, 0, 0)}, {Element(0.0f, 0, 0), Element(0.1f, 0, 0, false)}};
  // Keys are group positions minus the mass centre: 0 - 0.15 = -0.15 m gives -15000, and 0.2 -
  // 0.15 = 0.05 m gives 5000. The microphone at 0.1 would be -5000, which is left out here. The
  // one at 0.3 has the key 15000 but is disabled.
  const SubarrayConfiguration subarray({-1, -1}, {-1, -1},
                                       DelayAndSumConfig{{MicrophonePositionId("p_-15000_0_0"), 1.0},
                                                         {MicrophonePositionId("p_5000_0_0"), 2.0},
                                                         {MicrophonePositionId("p_15000_0_0"), 3.0}});
  EXPECT_EQ(subarray.GetElementWeight(0, vectors[0][0], group, vectors), 1.0f);
  EXPECT_EQ(subarray.GetElementWeight(0, vectors[0][1], group, vectors), 0.0f);  // no weight
  // This microphone has the same local position as the first one of array 0; only the array index,
  // through its transform, leads to the other weight.
  EXPECT_EQ(subarray.GetElementWeight(1, vectors[1][0], group, vectors), 2.0f);
  // In the map, but its position was never set.
  EXPECT_EQ(subarray.GetElementWeight(1, vectors[1][1], group, vectors), 0.0f);
  // The array index is checked before the flag.
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { subarray.GetElementWeight(2, vectors[1][1], group, vectors); }),
            "float SubarrayConfiguration::GetElementWeight(size_t, const ArrayDescription::MicrophoneElement &, const "
            "ArrayGroup &, const std::vector<ArrayDescription::MicrophoneElementVector> &) const: arrayGroupIndex out "
            "of bounds (2 >= 2)");
}

}  // namespace subarray_configuration_test
