/*
 * Writes small JSON documents to temporary files, reads them as BeamformingConfiguration objects
 * and compares the parsed content or the exact error text. Two builder functions supply a
 * delay-and-sum and a filter-and-sum configuration, which are serialised and read back directly
 * and through a file, while a legacy document is checked as it stands and also edited by string
 * replacement to make faulty ones. The fixture owns the temporary folder and redirects the
 * per-user folders, so saving and deleting custom configurations happens there. Further tests
 * cover enciphered files, the size limit and names that cannot be part of a file name.
 */
#include "beamforming/config/ConfigurationExpectations.h"
#include "support/ZqErrorText.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <core/beamforming/config/BeamformingConfiguration.h>
#include <core/beamforming/config/BeamformingConfigurationParser.h>
#include <core/dsp/filter/ZqFilter.h>

#include <zqf/crypto/ZqAES128CBCOutputStream.h>
#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/crypto/ZqCryptoValueHeapBuffer.h>
#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/io/ZqFileIoStream.h>
#include <zqf/json/ZqJsonParser.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace beamforming_configuration_file_test {

namespace {

using BeamformingConfig::MicrophonePositionId;
using Config = BeamformingConfiguration;

using ConfigurationExpectations::ExpectSameConfiguration;
using ConfigurationExpectations::Values;

std::shared_ptr<ZqFilter> Fir(std::initializer_list<float> b) { return ZqFilter::CreateFirFilter(b, 1); }

// Two rates given in descending order, delay-and-sum, omni and Capon-free subarrays, FIR and IIR
// band filters, unset and set bounds.
Config DelayAndSumConfiguration() {
  // 0.75 is exact in binary and 0.1 is not, so the round trip also shows that the written digits
  // are enough to restore a weight. The second id contains a minus sign, which has to survive as
  // well.
  DelayAndSumConfig weights{{MicrophonePositionId("p_100_-200_0"), 0.75}, {MicrophonePositionId("p_-3_4_5"), 0.1}};
  Config::SubarrayMap map;
  // A bound of -1 is unset. The first subarray has an unset lower bound and the second an unset
  // upper one, so both ways of leaving a bound out get written and read.
  map[44100.0] = {
      {SubarrayConfiguration({100.0, 1000.0}, {-1.0, 1000.0}, weights), {{-1.0, 1000.0}, Fir({0.5f, 0.25f, 0.125f})}},
      {SubarrayConfiguration(),
       {{1000.0, -1.0}, ZqFilter::CreateIirFilter({0.2f, 0.4f, 0.2f}, {1.0f, -0.3f, 0.1f}, 1)}},
  };
  map[33075.0] = {
      {SubarrayConfiguration::CreateSoloElementSubarray(MicrophonePositionId("p_0_0_0")), {{-1.0, -1.0}, Fir({1.0f})}},
  };
  return Config(Config::NarrowbandPlotting, {"Wide", "two bands"}, std::string(64, 'a'), Config::DelayAndSum, map);
}

// Fills the five filter-and-sum parameters with small, distinct values, so one that gets lost or
// swapped in the round trip shows up.
Config FilterAndSumConfiguration() {
  FilterAndSumConfig parameters;
  // The size of 256 stands beside an element weighting of two values; writing and reading carry
  // both as given.
  parameters.filterSize = 256;
  parameters.broadsideElementWeighting[MicrophonePositionId("p_1_2_3")] = {0.5f, 0.25f};
  parameters.staticallyDisabledChannels = {"m3"};
  parameters.ringParameters.push_back({0.04f, 0.1f, {{"m1", "x"}}});
  // The outer key is a wavenumber and the inner one an order, which may be negative. Both are
  // numbers here but become text keys in JSON and have to be turned back into numbers.
  parameters.phasemodeOrderMapping[2.5f] = {{-1, 0.5f}, {1, 0.5f}};
  Config::SubarrayMap map;
  // The range from 0 without an upper bound and the filter {1, 0} are the same values the reader
  // fills in for a legacy filter-and-sum document.
  map[44100.0] = {{SubarrayConfiguration::CreateFilterAndSumSubarray({0.0, -1.0}, {0.0, -1.0}, parameters),
                   {{0.0, -1.0}, Fir({1.0f, 0.0f})}}};
  // The description is empty on purpose, so the round trip also covers an empty text.
  return Config(Config::HighQualityAudio, {"FaS", ""}, "h", Config::FilterAndSum, map);
}

class BeamformingConfigurationFileTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& text, const std::string& name = "doc.json") {
    const auto path = mFolder / name;
    // The stream is a temporary and closes at the end of this statement, so the text is on disk
    // before the path is handed on. An existing file of the same name is overwritten.
    std::ofstream(path) << text;
    return path.string();
  }
  // Goes through a real file, so the test covers opening and reading as well as parsing. The false
  // means the file is not enciphered.
  Config Read(const std::string& json) { return Config(Write(json), false); }

  // Redirects the per-user folders, since SaveAsCustomConfig and DeleteCustomConfig take their
  // folder from there and not from an argument.
  ZqScopedXdgFolders mXdg;
  ZqTestTempFolder mFolder;
};

// The legacy sub-array form with filters: two subarrays, one rate.
const char* kLegacyFilters = R"({"configName": "old", "configMainUse": "broadbandPlottingHighRes",
  "subarrays": [
    {"subarrayType": "omni", "optimalFrequencyRange": {"frequencyRange": {}},
     "usableFrequencyRange": {"frequencyRange": {"upperCutoffFrequency": 500}}},
    {"subarrayType": "delayandsum", "optimalFrequencyRange": {"frequencyRange": {}},
     "usableFrequencyRange": {"frequencyRange": {"lowerCutoffFrequency": 500}},
     "weightedElements": [{"elementPositionId": "p_1_1_1", "weight": 2}]}],
  "subarrayFilters": {
    "filterCutoffFrequencies": [
      {"subarrayIndex": 0, "frequencyRange": {"upperCutoffFrequency": 500}},
      {"subarrayIndex": 1, "frequencyRange": {"lowerCutoffFrequency": 500}}],
    "filterSampleRates": [48000],
    "filters": [[{"filterName": "x"}, {"parameters": [{"name": "subarrayIndex", "type": "float", "unit": ""}]},
                 {"order": 1},
                 {"coefficients": [{"subarrayIndex": 1, "b": [0.5, -0.5], "a": [2, 1]},
                                   {"subarrayIndex": 0, "b": [0.5, 0.5]}]}]]}})";

}  // namespace

TEST_F(BeamformingConfigurationFileTest, ReadsCurrentAndLegacyDocuments) {
  // A document together with the checks on what it must yield; the function runs on the
  // configuration read from that text.
  struct Case {
    const char* name;
    std::string json;
    std::function<void(const Config&)> check;
  } cases[] = {
      {"name only", R"({"configName": "only"})",
       [](const Config& c) {
         EXPECT_EQ(c.GetConfigurationName(), "only");
         // What the document leaves out takes a default: delay-and-sum, an unknown main use and no
         // subarrays.
         EXPECT_EQ(c.GetBeamformerType(), Config::DelayAndSum);
         EXPECT_EQ(c.GetConfigMainUsage(), Config::Unknown);
         EXPECT_TRUE(c.GetSubarrayMap().empty());
       }},
      {"name in an unknown object", R"({"other": {"configName": "deep"}, "beamformerType": "Nonsense"})",
       [](const Config& c) {
         // The name is found even inside an object whose key the reader does not know. An unknown
         // beamformer type falls back to delay-and-sum, while an unknown main use is refused, as
         // the malformed documents further down show.
         EXPECT_EQ(c.GetConfigurationName(), "deep");
         EXPECT_EQ(c.GetBeamformerType(), Config::DelayAndSum);
       }},
      {"current form, unset filter range, empty rate",
       R"({"configMainUse": "audio", "beamformerParameters": {"44100.000000": [[
            {"subarrayType": "omni", "optimalFrequencyRange": {"frequencyRange": {}}, "usableFrequencyRange": {"frequencyRange": {}}},
            {"frequencyRange": {}, "filter": [{"filterName": "f"}, {"parameters": [{"name": "subarrayIndex"}]},
              {"order": 0}, {"coefficients": [{"b": [1], "subarrayIndex": 0}]}]}]], "33075": []}})",
       [](const Config& c) {
         EXPECT_EQ(c.GetConfigMainUsage(), Config::HighQualityAudio);
         // The rate 33075 has an empty list and leaves no entry in the map, so just 44100 is
         // counted.
         ASSERT_EQ(c.GetSubarrayMap().size(), 1u);
         // Bounds missing from a frequency range are read as -1.
         EXPECT_EQ(c.GetSubarrayFilter(44100.0, 0).frequencyRange, (BeamformingConfig::FrequencyRange{-1.0, -1.0}));
         // Type 0 is a filter without feedback coefficients; the legacy case below has a filter
         // with them and expects type 1.
         EXPECT_EQ(c.GetSubarrayFilter(44100.0, 0).filter->GetFilterType(), 0);
       }},
      {"legacy filter-and-sum",
       R"({"beamformerType": "FilterAndSum", "beamformerParameters": {"48000": {"filterSize": 8, "broadsideElementWeighting": {}}}})",
       [](const Config& c) {
         EXPECT_EQ(c.GetBeamformerType(), Config::FilterAndSum);
         // In this form the rate holds the parameters themselves instead of a list of pairs. The
         // reader wraps them into one subarray and supplies the range and the pass-through filter
         // checked below.
         ASSERT_EQ(c.GetNumberOfSubarrays(48000.0), 1u);
         const auto& subarray = c.GetSubarrayConfiguration(48000.0, 0);
         EXPECT_EQ(std::get<FilterAndSumConfig>(subarray.GetParameters()).filterSize, 8);
         EXPECT_EQ(subarray.GetUsableFrequencyRange(), (BeamformingConfig::FrequencyRange{0.0, -1.0}));
         EXPECT_EQ(c.GetSubarrayFilter(48000.0, 0).frequencyRange, (BeamformingConfig::FrequencyRange{0.0, -1.0}));
         EXPECT_EQ(Values(c.GetSubarrayFilter(48000.0, 0).filter->GetFeedforwardCoefficients()),
                   (std::vector<float>{1.0f, 0.0f}));
       }},
      {"type after the parameters",
       R"({"beamformerParameters": {"48000": [[
            {"subarrayType": "omni", "optimalFrequencyRange": {"frequencyRange": {}}, "usableFrequencyRange": {"frequencyRange": {}}},
            {"frequencyRange": {"lowerCutoffFrequency": 5}, "filter": {"parameters": [{"name": "subarrayIndex"}],
              "coefficients": [{"b": [1, 2], "subarrayIndex": 0}]}}]]}, "beamformerType": "FilterAndSum"})",
       [](const Config& c) {
         EXPECT_EQ(c.GetBeamformerType(), Config::FilterAndSum);
         // The type stands after the parameters here, so the entry is read by its own subarrayType
         // and stays omni although the configuration as a whole is filter-and-sum.
         EXPECT_TRUE(std::holds_alternative<OmniConfig>(c.GetSubarrayConfiguration(48000.0, 0).GetParameters()));
         EXPECT_EQ(c.GetSubarrayFilter(48000.0, 0).frequencyRange, (BeamformingConfig::FrequencyRange{5.0, -1.0}));
       }},
      {"legacy subarrays without filters",
       R"({"subarrays": [{"subarrayType": "omni", "optimalFrequencyRange": {"frequencyRange": {}},
            "usableFrequencyRange": {"frequencyRange": {"upperCutoffFrequency": 700}}},
          {"subarrayType": "omni", "optimalFrequencyRange": {"frequencyRange": {}},
            "usableFrequencyRange": {"frequencyRange": {"lowerCutoffFrequency": 700}}}]})",
       [](const Config& c) {
         // The document names no sample rate, so both subarrays are entered for 44100 and for
         // 33075 Hz.
         ASSERT_EQ(c.GetSubarrayMap().size(), 2u);
         for (const double rate : {44100.0, 33075.0}) {
           ASSERT_EQ(c.GetNumberOfSubarrays(rate), 2u);
           // Without filters in the document, the filter range is taken from the usable range: up
           // to 700 Hz for the first subarray and from 700 Hz for the second.
           EXPECT_EQ(c.GetSubarrayFilter(rate, 0).frequencyRange, (BeamformingConfig::FrequencyRange{-1.0, 700.0}));
           EXPECT_EQ(c.GetSubarrayFilter(rate, 1).frequencyRange, (BeamformingConfig::FrequencyRange{700.0, -1.0}));
           // The filter itself is the pass-through {1, 0}; no band limiting is derived from the
           // range.
           EXPECT_EQ(Values(c.GetSubarrayFilter(rate, 1).filter->GetFeedforwardCoefficients()),
                     (std::vector<float>{1.0f, 0.0f}));
         }
       }},
      {"legacy subarrays with filters", kLegacyFilters,
       [](const Config& c) {
         EXPECT_EQ(c.GetConfigMainUsage(), Config::BroadbandPlottingHighResolution);
         ASSERT_EQ(c.GetSubarrayMap().size(), 1u);
         ASSERT_EQ(c.GetNumberOfSubarrays(48000.0), 2u);
         EXPECT_EQ(c.GetSubarrayConfiguration(48000.0, 1).GetElementWeight(MicrophonePositionId("p_1_1_1")), 2.0f);
         // The document lists the coefficients of subarray 1 before those of subarray 0, so they
         // have to be matched by their subarrayIndex and not by position.
         const auto& fir = c.GetSubarrayFilter(48000.0, 0);
         EXPECT_EQ(fir.filter->GetFilterType(), 0);
         EXPECT_EQ(Values(fir.filter->GetFeedforwardCoefficients()), (std::vector<float>{0.5f, 0.5f}));
         const auto& iir = c.GetSubarrayFilter(48000.0, 1);
         EXPECT_EQ(iir.frequencyRange, (BeamformingConfig::FrequencyRange{500.0, -1.0}));
         EXPECT_EQ(iir.filter->GetFilterType(), 1);
         // The feedback coefficients are divided by the first of them: {2, 1} becomes {1, 0.5}.
         EXPECT_EQ(Values(iir.filter->GetFeedbackCoefficients()), (std::vector<float>{1.0f, 0.5f}));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case overwrites the same doc.json, which works because the file has been read
    // completely before the next one is written.
    c.check(Read(c.json));
  }
}

TEST_F(BeamformingConfigurationFileTest, WrittenConfigurationsReadBackUnchanged) {
  // The default-constructed configuration joins the two filled ones, so an empty name and an empty
  // subarray map have to survive too.
  for (const Config& original : {DelayAndSumConfiguration(), FilterAndSumConfiguration(), Config()}) {
    SCOPED_TRACE(original.GetConfigurationName());
    const ZqKeyValueList list = original.Serialize();
    // First the key-value list is read directly, then its JSON text from a file. A failure of just
    // the second points to the text form and not to the serialisation.
    ExpectSameConfiguration(Config(list), original);
    // Through the JSON text of a file.
    ExpectSameConfiguration(Read(ZqValue(list).ToJson(true)), original);
  }
}

TEST_F(BeamformingConfigurationFileTest, WritesTheDocumentedLayout) {
  const ZqKeyValueList list = DelayAndSumConfiguration().Serialize();
  std::vector<std::string> keys;
  for (const auto& pair : list) keys.push_back(pair.Key());
  // The keys are compared as an ordered list, so moving one within the document fails this test.
  EXPECT_EQ(keys, (std::vector<std::string>{"configName", "configDescription", "arrayGeometryHash", "configMainUse",
                                            "beamformerType", "beamformerParameters"}));
  EXPECT_EQ(list.Get("configMainUse").GetString(), "narrowband-plotting");
  EXPECT_EQ(list.Get("beamformerType").GetString(), "DelayAndSum");
  const ZqKeyValueList& parameters = list.Get("beamformerParameters").GetKeyValueList();
  ASSERT_EQ(parameters.Size(), 2u);
  EXPECT_EQ(parameters.Begin()->Key(), "33075.000000");  // the lower rate first
  const ZqValueList& entries = parameters.Get("44100.000000").GetValueList();
  // A rate holds one pair per subarray: element 0 describes the subarray and element 1 its
  // frequency range and filter.
  const ZqKeyValueList& first = entries[0].GetValueList()[1].GetKeyValueList();
  // The unset lower bound is left out and not written as -1, which fits the reader turning a
  // missing bound into -1.
  EXPECT_EQ(ZqValue(first.Get("frequencyRange")).ToJson(false), R"({"upperCutoffFrequency":1000.0})");
  // The three coefficients give an order of 3 - 1 = 2. The filter name is made of the rate and the
  // subarray's position, and whole numbers are written with a decimal point.
  EXPECT_EQ(ZqValue(first.Get("filter")).ToJson(false),
            R"([{"filterName":"subarray-filter-44100.000000-0"},)"
            R"({"parameters":[{"name":"subarrayIndex","type":"float","unit":""}]},{"order":2.0},)"
            R"({"coefficients":[{"b":[0.5,0.25,0.125],"subarrayIndex":0.0}]}])");
  const ZqKeyValueList& second = entries[1].GetValueList()[1].GetKeyValueList();
  // The filter is a list of four parts, name, parameters, order and coefficients, so the
  // coefficients are at index 3.
  const ZqValueList& sets = second.Get("filter").GetValueList()[3].GetKeyValueList().Get("coefficients").GetValueList();
  EXPECT_EQ(sets[0].GetKeyValueList().Get("subarrayIndex").GetInt(), 1);
  // This subarray has the filter with feedback, so its set has an "a" list; the exact text above
  // shows that a filter without feedback is written without one.
  EXPECT_TRUE(sets[0].GetKeyValueList().HasKey("a"));
  const ZqValueList& slow = parameters.Get("33075.000000").GetValueList();
  // The position in the filter name starts again at 0 for the other rate.
  EXPECT_EQ(slow[0]
                .GetValueList()[1]
                .GetKeyValueList()
                .Get("filter")
                .GetValueList()[0]
                .GetKeyValueList()
                .Get("filterName")
                .GetString(),
            "subarray-filter-33075.000000-0");
}

TEST_F(BeamformingConfigurationFileTest, SubarrayWithoutFilterIsRefusedWhenWritten) {
  Config::SubarrayMap map;
  // A default SubarrayFilter holds a null filter. Building the configuration with it works; the
  // refusal comes when it is written, and its text names the subarray and the rate.
  map[44100.0] = {{SubarrayConfiguration(), Config::SubarrayFilter{}}};
  const Config config(Config::NarrowbandPlotting, {"n", ""}, "h", Config::DelayAndSum, map);
  EXPECT_EQ(
      ZqThrownText([&] { config.Serialize(); }),
      "invalid_argument: ZqKeyValueList BeamformingConfiguration::Serialize() const Subarray 0 at 44100.000000 Hz "
      "has no filter");
}

TEST_F(BeamformingConfigurationFileTest, RefusesMalformedDocuments) {
  const std::string omni =
      R"({"subarrayType": "omni", "optimalFrequencyRange": {"frequencyRange": {}}, "usableFrequencyRange": {"frequencyRange": {}}})";
  std::string threeSubarrays = kLegacyFilters;
  // The 14 characters replaced are the key and its opening bracket, so an omni entry goes in
  // front: three subarrays now face two filters.
  threeSubarrays.replace(threeSubarrays.find("\"subarrays\": ["), 14, "\"subarrays\": [" + omni + ",");
  std::string wrongIndex = kLegacyFilters;
  // The search text is longer than the 19 characters replaced, because the same index also occurs
  // among the coefficients and the following key tells the two apart. The second cutoff entry then
  // claims index 2 at position 1.
  wrongIndex.replace(wrongIndex.find("{\"subarrayIndex\": 1, \"frequencyRange\""), 19, "{\"subarrayIndex\": 2");
  std::string missingSet = kLegacyFilters;
  // The coefficient set of subarray 1 is renamed to 7, so the filter for index 1 finds no set.
  missingSet.replace(missingSet.find("{\"subarrayIndex\": 1, \"b\""), 19, "{\"subarrayIndex\": 7");
  std::string noRates = kLegacyFilters;
  // Leaves one list of filters without a sample rate to belong to.
  noRates.replace(noRates.find("[48000]"), 7, "[]");
  // Broken, empty and unfinished JSON share this one text, whatever the syntax error was.
  const std::string parseError =
      "runtime_error: BeamformingConfigurationParser::ParseError error parsing beamforming configuration.";
  // The rows go from broken JSON through unusable values to documents that parse but contradict
  // themselves. A subarray without its filter partner ends in the out_of_range of a vector, a
  // filter that needs a parameter other than subarrayIndex is refused by that parameter's name,
  // and an empty coefficient list is refused by the filter itself.
  struct Case {
    std::string json;
    std::string thrown;
  } cases[] = {
      {R"({"configName": "x",)", parseError},
      {"", parseError},
      {"[1, 2", parseError},
      {R"({"configMainUse": "Unknown"})",
       "invalid_argument: static BeamformingConfiguration::ConfigMainUsage "
       "BeamformingConfiguration::GetConfigMainUsageFromString(std::string) Invalid beamformer config main usage "
       "Unknown"},
      {R"({"beamformerParameters": {"rate": []}})",
       "invalid_argument: BeamformingConfigurationParser: the beamformerParameters sample rate \"rate\" is no number "
       "above 0 and up to 1000000 Hz"},
      {R"({"beamformerParameters": {"48000": [[)" + omni + "]]}}", "out_of_range: vector"},
      {R"({"beamformerParameters": {"48000": [[)" + omni + R"(, {"filter": []}]]}})",
       "invalid_argument: ZqKeyValueList::Get() Invalid key: frequencyRange"},
      {R"({"beamformerParameters": {"48000": [[)" + omni +
           R"(, {"frequencyRange": {}, "filter": {"parameters": [{"name": "subarrayIndex"}], "coefficients": [{"b": [1], "subarrayIndex": 3}]}}]]}})",
       "runtime_error: std::shared_ptr<ZqFilter> FilterDescription::CreateFilter(const std::map<std::string, float> &) "
       "const: No filter coefficients available for subarrayIndex 0.000000"},
      {R"({"beamformerParameters": {"48000": [[)" + omni +
           R"(, {"frequencyRange": {}, "filter": {"parameters": [{"name": "gain"}], "coefficients": [{"b": [1], "gain": 0}]}}]]}})",
       "runtime_error: std::shared_ptr<ZqFilter> FilterDescription::CreateFilter(const std::map<std::string, float> &) "
       "const: Parameter gain not found in input parameter map."},
      {R"({"beamformerParameters": {"48000": [[)" + omni +
           R"(, {"frequencyRange": {}, "filter": {"parameters": [], "coefficients": [{"b": []}]}}]]}})",
       "invalid_argument: ZqFilterCommon::ZqFilterCommon(ZqVector<float>, int): mCoeffsB.Size() > 0"},
      {R"({"beamformerParameters": {"48000": [[{"subarrayType": "beam"}, {}]]}})",
       "invalid_argument: Unknown subarray configuration type: beam"},
      {R"({"beamformerType": "FilterAndSum", "beamformerParameters": {"48000": {"filterSize": 8}}})",
       "invalid_argument: ZqKeyValueList::Get() Invalid key: broadsideElementWeighting"},
      {R"({"subarrays": [{"subarrayType": "omni"}]})",
       "invalid_argument: ZqKeyValueList::Get() Invalid key: optimalFrequencyRange"},
      {threeSubarrays, "runtime_error: Number of filters does not match number of subarrays"},
      {wrongIndex,
       "runtime_error: void BeamformingConfigurationParser::ReadLegacyFilters(const ZqValue &) subarrayIndex 2 at "
       "position 1"},
      {missingSet,
       "runtime_error: std::shared_ptr<ZqFilter> FilterDescription::CreateFilter(const std::map<std::string, float> &) "
       "const: No filter coefficients available for subarrayIndex 1.000000"},
      {noRates,
       "runtime_error: void BeamformingConfigurationParser::ReadLegacyFilters(const ZqValue &) fewer "
       "filterSampleRates than filters"},
      {R"({"subarrayFilters": {"filterSampleRates": [], "filters": []}})",
       "invalid_argument: ZqKeyValueList::Get() Invalid key: filterCutoffFrequencies"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ZqThrownText([&] { Read(c.json); }), c.thrown) << c.json;
  }
  // Just part of the text is compared, so whatever else the message says about the missing file
  // does not matter here.
  EXPECT_NE(ZqThrownText([&] { Config((mFolder / "absent.json").string(), false); }).find("Failed to open file: "),
            std::string::npos);
}

// The sample rates of a document, keys of "beamformerParameters" (their leading decimal number) or
// numbers of "filterSampleRates", and the wavenumbers and orders of its filter-and-sum parameters:
// what is no number of its range is refused with the text and the range, so that no "nan" or
// hexadecimal key stands in a map of numbers.
TEST_F(BeamformingConfigurationFileTest, RefusesSampleRatesAndPhasemodeKeysOutsideTheirRanges) {
  const std::string rateRange = " is no number above 0 and up to 1000000 Hz";
  // Builds the smallest legacy filter-and-sum document around two text keys, the sample rate and a
  // wavenumber, so a row can spoil one of them and leave the rest valid.
  const auto filterAndSum = [](const std::string& rate, const std::string& wavenumber) {
    return R"({"beamformerType": "FilterAndSum", "beamformerParameters": {")" + rate +
           R"(": {"filterSize": 4, "broadsideElementWeighting": {}, "phasemodeOrderMapping": {")" + wavenumber +
           R"(": {"1": 1}}}}})";
  };
  const auto legacyRate = [](const std::string& rate) {
    std::string document = kLegacyFilters;
    // The lambda's return type is deduced as a string by value, so the result is copied before the
    // local document goes out of scope.
    return document.replace(document.find("[48000]"), 7, "[" + rate + "]");
  };
  const std::string rateKey = "invalid_argument: BeamformingConfigurationParser: the beamformerParameters sample rate ";
  const std::string rateNumber = "invalid_argument: BeamformingConfigurationParser: the filterSampleRates rate ";
  const std::string wavenumber = "invalid_argument: FilterAndSumConfig: the phasemodeOrderMapping wavenumber ";
  // The rows probe the edges: 1000000 is still read and 1000001 is not; a rate of 0 is refused
  // while a wavenumber of 0 is allowed. "48000 Hz" passes because its leading number counts, but
  // "0xBB80", which is 48000 in hexadecimal, does not. A refused key is quoted as written, whereas
  // a refused number is formatted anew, so 1e300 appears as 1e+300.
  struct Case {
    std::string json;
    std::string thrown;  // empty: read
  } cases[] = {
      {filterAndSum("48000", "2.5"), ""},
      {filterAndSum("48000 Hz", "2.5"), ""},
      {filterAndSum("1000000", "0"), ""},
      {filterAndSum("-48000", "2.5"), rateKey + "\"-48000\"" + rateRange},
      {filterAndSum("0", "2.5"), rateKey + "\"0\"" + rateRange},
      {filterAndSum("1000001", "2.5"), rateKey + "\"1000001\"" + rateRange},
      {filterAndSum("1e400", "2.5"), rateKey + "\"1e400\"" + rateRange},
      {filterAndSum("nan", "2.5"), rateKey + "\"nan\"" + rateRange},
      {filterAndSum("inf", "2.5"), rateKey + "\"inf\"" + rateRange},
      {filterAndSum("0xBB80", "2.5"), rateKey + "\"0xBB80\"" + rateRange},
      {filterAndSum("rate", "2.5"), rateKey + "\"rate\"" + rateRange},
      {filterAndSum("48000", "nan"), wavenumber + "\"nan\" is no decimal number from 0 to 3.40282e+38 rad/m"},
      {filterAndSum("48000", "-2.5"), wavenumber + "\"-2.5\" is no decimal number from 0 to 3.40282e+38 rad/m"},
      {legacyRate("44100"), ""},
      {legacyRate("-44100"), rateNumber + "-44100" + rateRange},
      {legacyRate("0"), rateNumber + "0" + rateRange},
      {legacyRate("1e300"), rateNumber + "1e+300" + rateRange},
  };
  for (const Case& c : cases) {
    // An empty expectation stands for a document that must be read without an exception.
    EXPECT_EQ(ZqThrownText([&] { Read(c.json); }), c.thrown.empty() ? kZqNothingThrown : c.thrown) << c.json;
  }
}

TEST_F(BeamformingConfigurationFileTest, ReadsEncipheredDocuments) {
  std::string plain = ZqValue(DelayAndSumConfiguration().Serialize()).ToJson(false);
  // Length-header layout: the plaintext length in a 16-byte header, padded to whole blocks.
  std::string header = std::to_string(plain.size());
  // The decimal digits of the length come first, and the rest of the 16 bytes is filled with zero
  // bytes.
  header.resize(16, '\0');
  std::string text = header + plain;
  // Adding 15 before the integer division rounds up: 116 bytes give 131 / 16 = 8 blocks, or 128
  // bytes, with 12 spaces added. The header keeps the length without these spaces.
  text.resize((text.size() + 15) / 16 * 16, ' ');
  const auto path = mFolder / "builtin.bin";
  {
    // The block ends the lifetime of both streams, so the file is complete and closed before it is
    // read.
    auto file = ZqFileIoStream::Open(path, ZqStream::Mode::WriteTruncate);
    ZqAES128CBCOutputStream stream(file, ZqCryptoValueHeapBuffer::FromHex(ZqCryptoUtils::GetCryptoString()), nullptr,
                                   ZqCipherStreamLengthEncodingMode::UsePKCS7PaddingScheme);
    stream.Write(text.data(), static_cast<int64_t>(text.size()));
    stream.Close();
  }
  ExpectSameConfiguration(Config(path.string(), true), DelayAndSumConfiguration());
  // Read as a plain document, the same file has to fail; which error it gives is left open.
  EXPECT_NE(ZqThrownText([&] { Config(path.string(), false); }), "(nothing thrown)");
}

// A parsed document takes some fifty times its size in memory: a file above the limit is
// refused before it is read, a document of exactly the limit is read.
TEST_F(BeamformingConfigurationFileTest, RefusesFilesAboveTheSizeLimitBeforeReadingThem) {
  // Taken from the parser, so the test follows when the limit changes.
  const int64_t limit = BeamformingConfigurationParser::kMaxFileBytes;
  // Brings a valid document to an exact size with trailing spaces, which JSON allows, so that size
  // alone decides between reading and refusal.
  const auto padded = [&](int64_t size) {
    std::string text = R"({"configName": "big"})";
    text.resize(static_cast<size_t>(size), ' ');
    return Write(text, "padded.json");
  };
  EXPECT_EQ(Config(padded(limit), false).GetConfigurationName(), "big");
  // The file holds plain text both times. With the enciphered flag set, the same message shows
  // that the size is checked before anything is deciphered.
  for (const bool enciphered : {false, true}) {
    SCOPED_TRACE(enciphered);
    const std::string path = padded(limit + 1);
    EXPECT_EQ(ZqThrownText([&] { Config(path, enciphered); }),
              "runtime_error: BeamformingConfigurationParser::ParseConfig: the file '" + path + "' holds " +
                  std::to_string(limit + 1) + " bytes, more than a beamforming configuration may have (" +
                  std::to_string(limit) + ")");
    // The refusal also has to carry the error kind for bad input, apart from its text.
    EXPECT_EQ(ZqErrorKindText([&] { Config(path, enciphered); }), "InvalidInput");
  }
}

TEST_F(BeamformingConfigurationFileTest, SavesCustomConfigurationsAsValidJson) {
  ZQ_REQUIRE_TOOL("jq");
  const Config original = DelayAndSumConfiguration();
  original.SaveAsCustomConfig("My set");
  // The file name joins the geometry hash, the name given to SaveAsCustomConfig and the text of
  // the main use with underscores.
  const auto path = Config::GetCustomConfigFolder() / (std::string(64, 'a') + "_My set_narrowband-plotting.json");
  ASSERT_TRUE(std::filesystem::is_regular_file(path));
  EXPECT_EQ(Config::GetCustomConfigFolder().filename(), "additional_configs");
  // rfind with a start of 0 can match at the very beginning only, so a result of 0 means that the
  // path starts with the redirected data folder.
  EXPECT_EQ(Config::GetCustomConfigFolder().string().rfind((mXdg.Path() / "data").string(), 0), 0u);
  const Config read(path.string(), false);
  EXPECT_EQ(read.GetConfigurationName(), "My set");
  // The name passed to SaveAsCustomConfig replaces "Wide" in the stored document, while the
  // description and all other parts stay as they were.
  ExpectSameConfiguration(
      read, Config(original.GetConfigMainUsage(), {"My set", "two bands"}, original.GetArrayGeometryHash(),
                   original.GetBeamformerType(), original.GetSubarrayMap()));
  // jq judges the file independently of the parser under test. The path is quoted because the name
  // contains a space.
  const std::string command = "jq -e . '" + path.string() + "' > /dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  // Saving again replaces the file.
  original.SaveAsCustomConfig("My set");
  EXPECT_EQ(std::system(command.c_str()), 0);

  EXPECT_TRUE(Config::DeleteCustomConfig("My set", std::string(64, 'a'), Config::NarrowbandPlotting));
  EXPECT_FALSE(std::filesystem::exists(path));
  // The second deletion finds no file and reports that with false, not with an exception.
  EXPECT_FALSE(Config::DeleteCustomConfig("My set", std::string(64, 'a'), Config::NarrowbandPlotting));
}

TEST_F(BeamformingConfigurationFileTest, DeletingReportsAFailedDeletion) {
  const Config config = DelayAndSumConfiguration();
  config.SaveAsCustomConfig("kept");
  const auto folder = Config::GetCustomConfigFolder();
  const auto file = folder / (config.GetArrayGeometryHash() + "_kept_narrowband-plotting.json");
  // A folder that refuses changes: immutable for root, read-only for anybody else.
  const bool root = ::geteuid() == 0;
  bool locked = true;
  if (root) {
    // Not every file system supports the attribute; in that case chattr fails and the test is
    // skipped below.
    locked = std::system(("chattr +i '" + folder.string() + "' 2>/dev/null").c_str()) == 0;
  } else {
    // Deleting a file changes its folder, so the write permission has to be taken from the folder
    // and not from the file.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_write, std::filesystem::perm_options::remove);
  }
  if (!locked) GTEST_SKIP() << "chattr cannot make a folder immutable here";
  // The outcome is kept in variables and checked after the folder has been unlocked, so a failed
  // expectation cannot leave a folder behind that the clean-up is unable to remove.
  const bool deleted = Config::DeleteCustomConfig("kept", config.GetArrayGeometryHash(), config.GetConfigMainUsage());
  const bool stillThere = std::filesystem::exists(file);
  if (root) {
    EXPECT_EQ(std::system(("chattr -i '" + folder.string() + "'").c_str()), 0);
  } else {
    std::filesystem::permissions(folder, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
  }
  EXPECT_TRUE(stillThere);
  EXPECT_FALSE(deleted);
}

TEST_F(BeamformingConfigurationFileTest, RefusesNamesThatAreNoFileNames) {
  const Config config = DelayAndSumConfiguration();
  // Besides separators, a ".." is refused anywhere, even within "x..y". The last name needs its
  // length of 5 given explicitly, because the literal would otherwise end at the zero byte.
  for (const std::string& name : {std::string(), std::string("a/b"), std::string(".."), std::string("x..y"),
                                  std::string("../up"), std::string("nul\0l", 5)}) {
    std::string shown = name;
    // The message shows a zero byte as a backslash and a 0, so the expected text needs the same
    // replacement.
    if (const size_t nul = shown.find('\0'); nul != std::string::npos) shown.replace(nul, 1, "\\0");
    const std::string expected = "invalid_argument: Invalid custom configuration name: \"" + shown + "\"";
    EXPECT_EQ(ZqThrownText([&] { config.SaveAsCustomConfig(name); }), expected);
    // Deleting applies the same rule with the same text as saving, since both turn the name into a
    // path.
    EXPECT_EQ(ZqThrownText([&] { Config::DeleteCustomConfig(name, "h", Config::HighQualityAudio); }), expected);
  }
  // The geometry hash is part of the file name too and could lead out of the folder just as well,
  // so it is checked with a text of its own.
  EXPECT_EQ(ZqThrownText([&] { Config::DeleteCustomConfig("n", "../h", Config::HighQualityAudio); }),
            "invalid_argument: Invalid custom configuration array geometry hash: \"../h\"");
  // No refused call may have created the folder, which means that the names are checked before
  // anything is written.
  EXPECT_FALSE(std::filesystem::exists(Config::GetCustomConfigFolder()));
}

}  // namespace beamforming_configuration_file_test
