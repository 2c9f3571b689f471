/*
 * Checks the key-value form of subarray configurations, both as a round trip through JSON text and
 * as the exact text written. Reading picks the kind from "subarrayType" first and then needs both
 * frequency ranges and the kind's own key. Unset bounds are omitted on writing and come back as
 * -1.0. The weight list has its own test, since the kinds with element weights depend on its order
 * and its handling of repeated positions.
 */
#include "support/ZqErrorText.h"

#include <core/beamforming/config/SubarrayConfiguration.h>

#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/json/ZqJsonParser.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace subarray_key_value_form_test {

namespace {

using BeamformingConfig::MicrophonePositionId;

// Returns the list by value, so it outlives the parsed value it was taken from.
ZqKeyValueList ListFromJson(const std::string& json) {
  return ZqJsonParser::ParseAsZqValue(ZqBufferIoStream::Open(json), -1)->GetKeyValueList();
}

// Built from its list form, so each use also runs the reading code. Each range names just one
// bound, which leaves the other at -1.0.
SubarrayConfiguration Capon() {
  return SubarrayConfiguration(ListFromJson(R"({"subarrayType": "capon",
      "optimalFrequencyRange": {"frequencyRange": {"lowerCutoffFrequency": 100}},
      "usableFrequencyRange": {"frequencyRange": {"upperCutoffFrequency": 900.5}},
      "weightedElements": [{"elementPositionId": "p_1_2_3", "weight": 0.5}]})"));
}

// The two weights do not fit the 17 bins of a filter of length 32. That does not matter here, as
// the values are only stored and read back and no filters are designed.
FilterAndSumConfig SomeFilterAndSum() {
  FilterAndSumConfig config;
  config.filterSize = 32;
  config.broadsideElementWeighting[MicrophonePositionId("p_0_0_0")] = {1.0f, 0.5f};
  config.ringParameters.push_back({0.02f, 0.0f, {{"m0", ""}}});
  return config;
}

}  // namespace

// The trip goes through text and not just through the list, so number formatting and parsing are
// covered too.
TEST(SubarrayKeyValueFormTest, EveryKindReadsBackAsWritten) {
  DelayAndSumConfig weights{{MicrophonePositionId("p_-5_0_7"), 0.125}, {MicrophonePositionId("p_9_9_9"), -2.0}};
  // The cases mix set, unset and zero bounds with negative coordinates and a negative weight. A
  // lower bound of 0.0 is a real bound and must survive, unlike a negative one.
  const SubarrayConfiguration subarrays[] = {
      SubarrayConfiguration(),
      SubarrayConfiguration({200.0, 4000.0}, {-1.0, 8000.0}, weights),
      SubarrayConfiguration({0.0, -1.0}, {-3.0, -1.0}, SomeFilterAndSum()),
      SubarrayConfiguration::CreateSoloElementSubarray(MicrophonePositionId("p_1_1_1")),
      Capon(),
  };
  for (const auto& subarray : subarrays) {
    const ZqKeyValueList list = subarray.AsList();
    const SubarrayConfiguration read(ListFromJson(ZqValue(list).ToJson(false)));
    // A negative bound other than -1.0 is left out and reads as -1.0.
    auto expected = subarray.GetUsableFrequencyRange();
    // Takes effect for the filter-and-sum case, whose usable range starts at -3.0.
    if (expected.first < 0.0) expected.first = -1.0;
    EXPECT_EQ(read.GetUsableFrequencyRange(), expected) << ZqValue(list).ToJson(false);
    EXPECT_EQ(read.GetParameters(), subarray.GetParameters()) << ZqValue(list).ToJson(false);
    EXPECT_EQ(read.GetOptimalFrequencyRange(), subarray.GetOptimalFrequencyRange());
  }
  // The loop compares a configuration only with its own copy, so a capon list read as another kind
  // would pass there. This line pins the kind.
  EXPECT_TRUE(std::holds_alternative<CaponConfig>(Capon().GetParameters()));
  EXPECT_EQ(Capon().GetOptimalFrequencyRange(), (BeamformingConfig::FrequencyRange{100.0, -1.0}));
}

TEST(SubarrayKeyValueFormTest, WritesTheDocumentedShape) {
  const SubarrayConfiguration omni;
  // The whole text is compared, so the order of the keys is fixed as well. Both range objects are
  // written even when they are empty, because reading fails without them.
  EXPECT_EQ(ZqValue(omni.AsList()).ToJson(false),
            R"({"subarrayType":"omni","optimalFrequencyRange":{"frequencyRange":{}},)"
            R"("usableFrequencyRange":{"frequencyRange":{}}})");
  // A solo element has no type name of its own: it is written as delay-and-sum with a single
  // weight, and its lower bound of 1.0 is kept.
  const auto solo = SubarrayConfiguration::CreateSoloElementSubarray(MicrophonePositionId("p_1_-2_3")).AsList();
  EXPECT_EQ(ZqValue(solo).ToJson(false),
            R"({"subarrayType":"delayandsum","optimalFrequencyRange":{"frequencyRange":{"lowerCutoffFrequency":1.0}},)"
            R"("usableFrequencyRange":{"frequencyRange":{}},)"
            R"("weightedElements":[{"elementPositionId":"p_1_-2_3","weight":1.0}]})");
  EXPECT_TRUE(SubarrayConfiguration({}, {}, SomeFilterAndSum()).AsList().HasKey("subarrayConfig"));
}

TEST(SubarrayKeyValueFormTest, RefusesMalformedLists) {
  // Complete ranges for the cases about other keys, so that the key under test is the one reported
  // missing.
  const std::string ranges =
      R"("optimalFrequencyRange": {"frequencyRange": {}}, "usableFrequencyRange": {"frequencyRange": {}})";
  // Type names are matched exactly, including case and separators. The cases with a wrong type and
  // no ranges still report the type, which shows that it is checked before the ranges are read.
  struct Case {
    std::string json;
    std::string thrown;
  } cases[] = {
      {R"({"subarrayType": "Omni", )" + ranges + "}", "invalid_argument: Unknown subarray configuration type: Omni"},
      {R"({"subarrayType": "delay-and-sum"})", "invalid_argument: Unknown subarray configuration type: delay-and-sum"},
      {R"({"subarrayType": "filter and sum"})",
       "invalid_argument: Unknown subarray configuration type: filter and sum"},
      {R"({"subarrayType": "delayandsum", )" + ranges + "}",
       "invalid_argument: ZqKeyValueList::Get() Invalid key: weightedElements"},
      {R"({"subarrayType": "capon", )" + ranges + "}",
       "invalid_argument: ZqKeyValueList::Get() Invalid key: weightedElements"},
      {R"({"subarrayType": "filterandsum", )" + ranges + "}",
       "invalid_argument: ZqKeyValueList::Get() Invalid key: subarrayConfig"},
      {R"({"subarrayType": "omni", "usableFrequencyRange": {"frequencyRange": {}}})",
       "invalid_argument: ZqKeyValueList::Get() Invalid key: optimalFrequencyRange"},
      {R"({"subarrayType": "omni", "optimalFrequencyRange": {}, "usableFrequencyRange": {"frequencyRange": {}}})",
       "invalid_argument: ZqKeyValueList::Get() Invalid key: frequencyRange"},
      {R"({"subarrayType": 3})", "runtime_error: ZqValue trying to get Number as String"},
      {R"({"subarrayType": "delayandsum", "weightedElements": [{"elementPositionId": "p_1_2_3"}], )" + ranges + "}",
       "invalid_argument: ZqKeyValueList::Get() Invalid key: weight"},
  };
  for (const auto& c : cases) {
    const ZqKeyValueList list = ListFromJson(c.json);
    // The compared text starts with the exception type, so a case fails if the message is right
    // but the type is not.
    EXPECT_EQ(ZqThrownText([&] { SubarrayConfiguration{list}; }), c.thrown) << c.json;
  }
}

TEST(ElementWeightListTest, KeepsTheLastWeightOfARepeatedPosition) {
  EXPECT_EQ(BeamformingConfig::SerializeElementWeights({}).Size(), 0u);
  // The keys of an entry may come in either order, and whole numbers are accepted as weights. The
  // first and last entries share a position, so 3 replaces 1 and two entries remain.
  const ZqKeyValueList list = ListFromJson(R"({"w": [{"elementPositionId": "p_1_2_3", "weight": 1},
      {"weight": 2.5, "elementPositionId": "p_-1_0_0"}, {"elementPositionId": "p_1_2_3", "weight": 3}]})");
  const auto weights = BeamformingConfig::DeserializeElementWeights(list.Get("w").GetValueList());
  const std::map<MicrophonePositionId, double> expected{{MicrophonePositionId("p_1_2_3"), 3.0},
                                                        {MicrophonePositionId("p_-1_0_0"), 2.5}};
  EXPECT_EQ(weights, expected);
  const ZqValueList written = BeamformingConfig::SerializeElementWeights(weights);
  // Entries are written in id order and not in the order they were read: x = -1 sorts before x = 1
  // although it came second.
  EXPECT_EQ(written[0].GetKeyValueList().Get("elementPositionId").GetString(), "p_-1_0_0");
  EXPECT_EQ(BeamformingConfig::DeserializeElementWeights(written), expected);
}

}  // namespace subarray_key_value_form_test
