/*
 * Checks how a filter-and-sum configuration is turned into a key-value list and read back, both
 * directly and by way of JSON text. Most inputs are written as JSON and parsed by one helper, then
 * handed to Deserialize, whose result or thrown text is compared. The accepted cases fix how
 * missing, duplicate and loosely written entries are treated. The refused cases fix both the
 * exception type and the message, which ZqThrownText joins into one string.
 */
#include "support/ZqErrorText.h"

#include <core/beamforming/config/FilterAndSumConfig.h>

#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/json/ZqJsonParser.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <gtest/gtest.h>

#include <string>

namespace filter_and_sum_config_test {

namespace {

using BeamformingConfig::MicrophonePositionId;

// Returns the list by value, so it does not depend on the parsed value, which is gone when the
// function ends.
ZqKeyValueList ListFromJson(const std::string& json) {
  return ZqJsonParser::ParseAsZqValue(ZqBufferIoStream::Open(json), -1)->GetKeyValueList();
}

// Fills each field the round trip has to carry, including awkward values: negative coordinates and
// orders, and map keys whose value is empty, which must survive as keys. The weight 3.0e-7 would
// become zero if it were written with six fixed decimals.
FilterAndSumConfig FullConfig() {
  FilterAndSumConfig config;
  config.filterSize = 512;
  config.broadsideElementWeighting[MicrophonePositionId("p_1_-2_3")] = {0.25f, -1.5f, 3.0e-7f};
  config.broadsideElementWeighting[MicrophonePositionId("p_-40_0_0")] = {};
  config.staticallyDisabledChannels = {"mic 7", "Mic 2"};
  config.ringParameters.push_back({0.05f, 0.3f, {{"m1", "a"}, {"m2", "b"}}});
  config.ringParameters.push_back({0.1f, -0.7f, {}});
  config.phasemodeOrderMapping[1000.0f] = {{-2, 0.5f}, {0, 1.0f}, {3, -0.125f}};
  config.phasemodeOrderMapping[12.5f] = {};
  return config;
}

}  // namespace

TEST(FilterAndSumConfigTest, SerializeThenDeserializeGivesTheSameConfiguration) {
  const FilterAndSumConfig config = FullConfig();
  const ZqKeyValueList list = config.Serialize();
  std::vector<std::string> keys;
  for (const auto& pair : list) keys.push_back(pair.Key());
  // The order of the keys is part of the expectation, not just their presence.
  EXPECT_EQ(keys, (std::vector<std::string>{"filterSize", "broadsideElementWeighting", "staticallyDisabledChannels",
                                            "ringParameters", "phasemodeOrderMapping"}));
  // Map keys become text: the wavenumber 1000 is written with six decimals and the order -2 as a
  // plain integer. Lookups in the list use exactly these spellings.
  EXPECT_TRUE(list.Get("phasemodeOrderMapping").GetKeyValueList().HasKey("1000.000000"));
  EXPECT_TRUE(list.Get("phasemodeOrderMapping").GetKeyValueList().Get("1000.000000").GetKeyValueList().HasKey("-2"));
  // Byte-wise order of the names.
  EXPECT_EQ(list.Get("staticallyDisabledChannels").GetValueList()[0].GetString(), "Mic 2");
  EXPECT_EQ(FilterAndSumConfig::Deserialize(list), config);
  // Through JSON text as well.
  EXPECT_EQ(FilterAndSumConfig::Deserialize(ListFromJson(ZqValue(list).ToJson(false))), config);
}

TEST(FilterAndSumConfigTest, ReadsTheKeyValueForm) {
  // These two keys are the required ones; the other three fields stay empty when absent. The size
  // is rounded to nearest, so 511.6 gives 512 where truncation would give 511.
  const FilterAndSumConfig least =
      FilterAndSumConfig::Deserialize(ListFromJson(R"({"filterSize": 511.6, "broadsideElementWeighting": {}})"));
  EXPECT_EQ(least.filterSize, 512);
  EXPECT_TRUE(least.broadsideElementWeighting.empty());
  EXPECT_TRUE(least.staticallyDisabledChannels.empty());
  EXPECT_TRUE(least.ringParameters.empty());
  EXPECT_TRUE(least.phasemodeOrderMapping.empty());

  // Different key texts here stand for the same key once parsed, which shows what happens to
  // duplicates at each level.
  const FilterAndSumConfig read = FilterAndSumConfig::Deserialize(ListFromJson(R"({
      "filterSize": 64,
      "broadsideElementWeighting": {"p_1_2_3": [1, 2], "p_01_2_3": [5]},
      "staticallyDisabledChannels": ["b", "a", "b"],
      "ringParameters": [{"start_offset": 0.5, "radius": 2, "elements": [["x", "y", "ignored"]]}],
      "phasemodeOrderMapping": {"1000": {"1": 1, " 1": 2, "2abc": 3, "-0": 4},
                                "1000.0": {"5": 5}, " 0e3 rad/m": {"-1": 6}}})"));
  // "p_01_2_3" names the same position as "p_1_2_3". The later weights replace the earlier ones,
  // leaving {5} and not {1, 2, 5}.
  EXPECT_EQ(read.broadsideElementWeighting.at(MicrophonePositionId("p_1_2_3")), std::vector<float>{5.0f});
  EXPECT_EQ(read.staticallyDisabledChannels, (std::set<std::string>{"a", "b"}));
  ASSERT_EQ(read.ringParameters.size(), 1u);
  // The aggregate takes radius before start offset, the reverse of the JSON above. Only the first
  // two texts of an element are kept.
  EXPECT_EQ(read.ringParameters[0], (FilterAndSumConfig::RingParameters{2.0f, 0.5f, {{"x", "y"}}}));
  // "1000" and "1000.0" are the same float, and the later entry replaces the whole inner map, so
  // orders 1, 2 and 0 are gone and only 5 remains. " 0e3 rad/m" reads as 0: leading space and
  // trailing text are tolerated.
  const std::map<float, std::map<int32_t, float>> phasemodes{{1000.0f, {{5, 5.0f}}}, {0.0f, {{-1, 6.0f}}}};
  EXPECT_EQ(read.phasemodeOrderMapping, phasemodes);
}

// Uses a single wavenumber, because in the test above the inner map with repeated orders is
// replaced before it can be seen. "1" and " 1" both mean order 1, so the value 2 wins over 1,
// while "2x" reads as 2 and "+0" as 0.
TEST(FilterAndSumConfigTest, SameOrderInOneInnerListKeepsTheLaterValue) {
  const auto read = FilterAndSumConfig::Deserialize(ListFromJson(
      R"({"filterSize": 1, "broadsideElementWeighting": {}, "phasemodeOrderMapping": {"2": {"1": 1, " 1": 2, "2x": 3, "+0": 4}}})"));
  EXPECT_EQ(read.phasemodeOrderMapping.at(2.0f), (std::map<int32_t, float>{{0, 4.0f}, {1, 2.0f}, {2, 3.0f}}));
}

// A phase-mode key that writes no decimal number, or one outside the range of its kind, is refused
// with its text and the range: none stands for a number it does not write (a "nan" wavenumber
// broke the order of the mapping, "0x10" read as 16).
TEST(FilterAndSumConfigTest, RefusesPhasemodeKeysThatAreNoNumbersInTheirRange) {
  // The upper limit is the largest finite float printed with six significant digits.
  const std::string wavenumberRange = "\" is no decimal number from 0 to 3.40282e+38 rad/m";
  const std::string orderRange = "\" is no whole number from -1024 to 1024";
  // Each refused row has one bad key: a bad wavenumber goes with order "1", a bad order with
  // wavenumber "10". Both ends of the order range are tried, with -1024 and 1024 read and -1025
  // and 1025 refused. 1e39 fits a double but not a float, 1e400 fits neither. 2147483648 is one
  // above the largest int32_t, and the twenty nines exceed 64 bits.
  struct Case {
    const char* wavenumber;
    const char* order;
    std::string refusal;  // empty: read
  } cases[] = {
      {"-1", "1", "the phasemodeOrderMapping wavenumber \"-1" + wavenumberRange},
      {"-0.001", "1", "the phasemodeOrderMapping wavenumber \"-0.001" + wavenumberRange},
      {"0", "0", ""},
      {"0.0", "-1024", ""},
      {"1e30", "1024", ""},
      {"1e39", "1", "the phasemodeOrderMapping wavenumber \"1e39" + wavenumberRange},
      {"1e400", "1", "the phasemodeOrderMapping wavenumber \"1e400" + wavenumberRange},
      {"nan", "1", "the phasemodeOrderMapping wavenumber \"nan" + wavenumberRange},
      {"NaN", "1", "the phasemodeOrderMapping wavenumber \"NaN" + wavenumberRange},
      {"inf", "1", "the phasemodeOrderMapping wavenumber \"inf" + wavenumberRange},
      {"-Infinity", "1", "the phasemodeOrderMapping wavenumber \"-Infinity" + wavenumberRange},
      {"0x10", "1", "the phasemodeOrderMapping wavenumber \"0x10" + wavenumberRange},
      {" 0X1p3", "1", "the phasemodeOrderMapping wavenumber \" 0X1p3" + wavenumberRange},
      {"wavenumber", "1", "the phasemodeOrderMapping wavenumber \"wavenumber" + wavenumberRange},
      {"", "1", "the phasemodeOrderMapping wavenumber \"" + wavenumberRange},
      {".", "1", "the phasemodeOrderMapping wavenumber \"." + wavenumberRange},
      {"10", "-1025", "the phasemodeOrderMapping order \"-1025" + orderRange},
      {"10", "1025", "the phasemodeOrderMapping order \"1025" + orderRange},
      {"10", "99999999999999999999", "the phasemodeOrderMapping order \"99999999999999999999" + orderRange},
      {"10", "2147483648", "the phasemodeOrderMapping order \"2147483648" + orderRange},
      {"10", "nan", "the phasemodeOrderMapping order \"nan" + orderRange},
      {"10", "inf", "the phasemodeOrderMapping order \"inf" + orderRange},
      {"10", "0x2", "the phasemodeOrderMapping order \"0x2" + orderRange},
      {"10", ".5", "the phasemodeOrderMapping order \".5" + orderRange},
      {"10", "order", "the phasemodeOrderMapping order \"order" + orderRange},
  };
  for (const Case& c : cases) {
    // The key texts are pasted into the JSON without escaping, so a row must not contain quotes or
    // backslashes. The two required fields are present, which leaves the phase-mode key as the
    // reason for a refusal.
    const ZqKeyValueList list = ListFromJson(std::string(R"({"filterSize": 4, "broadsideElementWeighting": {},
        "phasemodeOrderMapping": {")") + c.wavenumber +
                                             R"(": {")" + c.order + R"(": 0.5}}})");
    if (c.refusal.empty()) {
      const FilterAndSumConfig read = FilterAndSumConfig::Deserialize(list);
      // Only the number of wavenumbers is checked, so these rows show that the limits are
      // accepted, not which values they give.
      EXPECT_EQ(read.phasemodeOrderMapping.size(), 1u) << c.wavenumber << " " << c.order;
      continue;
    }
    EXPECT_EQ(ZqThrownText([&] { FilterAndSumConfig::Deserialize(list); }),
              "invalid_argument: FilterAndSumConfig: " + c.refusal)
        << c.wavenumber << " " << c.order;
  }
}

TEST(FilterAndSumConfigTest, RefusesMalformedLists) {
  // The exception type depends on the kind of mistake: a missing key gives invalid_argument, a
  // value of the wrong kind runtime_error, and an element with one text instead of two
  // out_of_range. ringParameters may be left out, but an entry that is given needs its
  // start_offset.
  struct Case {
    const char* json;
    const char* thrown;
  } cases[] = {
      {R"({"broadsideElementWeighting": {}})", "invalid_argument: ZqKeyValueList::Get() Invalid key: filterSize"},
      {R"({"filterSize": 4})", "invalid_argument: ZqKeyValueList::Get() Invalid key: broadsideElementWeighting"},
      {R"({"filterSize": "4", "broadsideElementWeighting": {}})",
       "runtime_error: ZqValue trying to get String as Number"},
      {R"({"filterSize": 4, "broadsideElementWeighting": {"p_1_2_3": ["x"]}})",
       "runtime_error: ZqValue trying to get String as Number"},
      {R"({"filterSize": 4, "broadsideElementWeighting": {"q_1_2_3": []}})",
       "runtime_error: BeamformingConfig::MicrophonePositionId::MicrophonePositionId(const std::string &)Invalid "
       "microphone position id (marker): q_1_2_3"},
      {R"({"filterSize": 4, "broadsideElementWeighting": {}, "ringParameters": [{"radius": 1, "elements": []}]})",
       "invalid_argument: ZqKeyValueList::Get() Invalid key: start_offset"},
      {R"({"filterSize": 4, "broadsideElementWeighting": {}, "ringParameters": [{"radius": 1, "start_offset": 0, "elements": [["x"]]}]})",
       "out_of_range: vector"},
      {R"({"filterSize": 4, "broadsideElementWeighting": {}, "ringParameters": [{"radius": 1, "start_offset": 0, "elements": ["x"]}]})",
       "runtime_error: ZqValue trying to get String as ValueList"},
  };
  for (const auto& c : cases) {
    // Parsing happens outside the checked lambda, so an exception from the parser cannot pass for
    // a refusal by Deserialize.
    const ZqKeyValueList list = ListFromJson(c.json);
    EXPECT_EQ(ZqThrownText([&] { FilterAndSumConfig::Deserialize(list); }), c.thrown) << c.json;
  }
}

}  // namespace filter_and_sum_config_test
