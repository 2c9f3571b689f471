// The stored profiles of known sources, written by scripts/make-source-profiles.py as protected
// resource files with their index and read back through the protected-resource reader.

#include <core/spatialscanner/RuvodezuSourceCharacteristics.h>

#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/io/ZqContainerDataBlock.h>

#include <gtest/gtest.h>

#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"
#include "support/ZqReferenceTool.h"
#include "support/ZqScopedEnvironment.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace ruvodezu_source_characteristics_test {

namespace {

// Checks how stored source profiles are parsed, refused and brought to a distance of one metre.
// Single documents go straight into the profile reader as text, while whole folders are first
// enciphered by the Python script and then loaded from the result. Since damaged profiles are left
// out of the returned list, the folder tests also look at the captured log, where each loaded or
// refused profile leaves its line. The last test leaves the reader out and checks the committed
// JSON files with jq.
const std::string kCommittedSources = std::string(ZQ_SOURCE_DIR) + "/ZqEngine/resources/source-profiles";
// Holds good and deliberately damaged profiles. The letter at the front of each file name fixes
// the order in which the tests expect the good ones.
const std::string kFixtureSources = std::string(ZQ_TEST_DATA_DIR) + "/spatialscanner/profiles";

// Writes the profiles of a sources folder enciphered into a new folder; empty when the script
// failed.
std::filesystem::path WriteProfiles(const ZqTestTempFolder& folder, const std::string& sources) {
  const std::filesystem::path target = folder / "array-processing" / "source-profiles";
  // The script runs as a child process and inherits the environment, so the variable has to be set
  // before the command starts.
  const ZqScopedEnvironment key("ZQ_PROTECTED_RESOURCE_KEY", ZqCryptoUtils::GetCryptoString());
  const zqtest::CommandResult result = zqtest::RunForOutput(
      std::string("/usr/bin/python3 ") + ZQ_SOURCE_DIR + "/scripts/make-source-profiles.py --sources " +
      zqtest::Quoted(sources) + " --enciphered " + zqtest::Quoted(target.string()));
  // Callers must check for the empty path before loading. They do so with a fatal assertion, as
  // there is nothing to load when Python or its cryptography module is missing.
  return result.exitCode == 0 ? target : std::filesystem::path();
}

// The name "doc.json" becomes the profile's name and appears in the error texts, where the refusal
// test looks for it. Exceptions from the reader pass through to the caller.
RuvodezuSourceCharacteristics Read(const std::string& document) {
  return RuvodezuSourceCharacteristics::ReadProfile(
      "doc.json", std::make_shared<ZqBufferIoStream>(std::shared_ptr<const ZqDataBlock>(
                      std::make_shared<ZqContainerDataBlock<std::string>>(std::string(document)))));
}

// The air conditions must be the ones the loader assumes; with others the expected pressures of
// the converted profiles would be off by more than the tolerance.
double Factor(double frequency, double path) { return AirAbsorptionPressureFactor(293.15, 60.0, frequency, path); }

TEST(RuvodezuSourceCharacteristicsTest, ReadsTheBandsOfAProfile) {
  const RuvodezuSourceCharacteristics read = Read(
      R"({"target-name": "t", "profile": {"distance": 1.0, "frequencies": [100.0, 125.0, 160.0],
          "dbValues": [60.0, 63.0, 66.0], "db-value-type": "dB_rms_spl"}, "comment": [1, 2]})");
  EXPECT_EQ(read.name, "doc.json");
  EXPECT_EQ(read.targetName, "t");
  EXPECT_EQ(read.distance, 1.0);
  // Three frequencies bound two bands, 100 to 125 and 125 to 160. A band takes the level given at
  // its lower frequency, so the last level, 66, is part of no band.
  ASSERT_EQ(read.profile.Size(), 2u);
  // Levels become pressures relative to 2e-5 Pa: 60 dB gives 2e-5 * 10^(60/20) = 0.02 Pa, and 63
  // dB gives 0.02825 Pa.
  EXPECT_EQ(read.profile[0], (SplFrequencyBand{100.0, 125.0, 2e-5 * std::pow(10.0, 3.0)}));
  EXPECT_NEAR(read.profile[1].pressure, 0.02825, 1e-5);
  EXPECT_EQ(read.profile[1].upperFrequency, 160.0);
}

TEST(RuvodezuSourceCharacteristicsTest, RefusesProfilesThatMissEntriesOrDoNotFit) {
  const std::string good = R"("frequencies": [100.0, 125.0, 160.0], "dbValues": [60.0, 63.0, 66.0])";
  struct Case {
    const char* name;
    std::string document;
    const char* text;
  };
  // Each document departs from a valid one in the way its name says, so that the message can be
  // tied to a cause. Where both distance and levels are absent, the missing levels are what gets
  // reported.
  const Case cases[] = {
      {"no target name", R"({"profile": {"distance": 1.0, )" + good + R"(, "db-value-type": "dB_rms_spl"}})",
       "Missing 'target-name' entry."},
      {"neither distance nor levels",
       R"({"target-name": "t", "profile": {"frequencies": [100.0, 125.0, 160.0], "db-value-type": "dB_rms_spl"}})",
       "Missing 'dbValues' entry."},
      {"another level kind",
       R"({"target-name": "t", "profile": {"distance": 1.0, )" + good + R"(, "db-value-type": "dB_peak"}})",
       "Expected 'db-value-type' to be 'dB_rms_spl'"},
      {"a numeric level kind",
       R"({"target-name": "t", "profile": {"distance": 1.0, )" + good + R"(, "db-value-type": 3}})",
       "Expected 'db-value-type' to be 'dB_rms_spl'"},
      {"two frequencies",
       R"({"target-name": "t", "profile": {"distance": 1.0, "frequencies": [100.0, 125.0], "dbValues": [1.0, 2.0],
           "db-value-type": "dB_rms_spl"}})",
       "Invalid number of frequency and SPL values."},
      {"four levels for three frequencies",
       R"({"target-name": "t", "profile": {"distance": 1.0, "frequencies": [100.0, 125.0, 160.0],
           "dbValues": [1.0, 2.0, 3.0, 4.0], "db-value-type": "dB_rms_spl"}})",
       "Invalid number of frequency and SPL values."},
      {"descending frequencies",
       R"({"target-name": "t", "profile": {"distance": 1.0, "frequencies": [160.0, 125.0, 100.0],
           "dbValues": [1.0, 2.0, 3.0], "db-value-type": "dB_rms_spl"}})",
       "does not ascend"},
  };
  for (const Case& c : cases) {
    const std::string text = ZqThrownText([&] { Read(c.document); });
    // Searching backwards from position 0 finds the text only at the very start, so the exception
    // type and the profile's name have to lead the message.
    EXPECT_EQ(text.rfind("runtime_error: Error in profile from doc.json: ", 0), 0u) << c.name << ": " << text;
    EXPECT_NE(text.find(c.text), std::string::npos) << c.name << ": " << text;
  }
}

TEST(RuvodezuSourceCharacteristicsTest, LoadsEveryGoodProfileAtOneMetreAndSkipsDamagedOnes) {
  ZqTestTempFolder folder;
  const std::filesystem::path profiles = WriteProfiles(folder, kFixtureSources);
  ASSERT_FALSE(profiles.empty()) << "python3 with python3-cryptography is needed to write the profiles";
  // Opened before loading, since the messages checked below are written during the load.
  ZqLogCapture log;
  const std::vector<RuvodezuSourceCharacteristics> loaded = RuvodezuSourceCharacteristics::LoadStoredProfiles(profiles);
  std::vector<std::string> names;
  for (const auto& profile : loaded) names.push_back(profile.name);
  // The five damaged files f to j are absent but do not stop the load, and the good ones come in
  // the order of their names.
  EXPECT_EQ(names, (std::vector<std::string>{"a-one-metre.json", "b-two-metres.json", "c-half-metre.json",
                                             "d-near-one-metre.json", "e-whole-numbers.json"}));
  ASSERT_EQ(loaded.size(), 5u);
  const double p0 = 0.02;
  const double p1 = 2e-5 * std::pow(10.0, 63.0 / 20.0);
  struct Expected {
    double distance;
    double first, second;
  };
  // Pressure falls with distance, so going from 2 m in to 1 m doubles it and multiplies by the
  // absorption factor of the metre of air saved. Going from 0.5 m out to 1 m halves it and divides
  // by the factor of the half metre added. The factor is taken at the middle of each band: 112.5
  // for 100 to 125 and 142.5 for 125 to 160.
  const std::map<std::string, Expected> expected = {
      {"a-one-metre.json", {1.0, p0, p1}},
      {"b-two-metres.json", {1.0, 2.0 * p0 * Factor(112.5, 1.0), 2.0 * p1 * Factor(142.5, 1.0)}},
      {"c-half-metre.json", {1.0, 0.5 * p0 / Factor(112.5, 0.5), 0.5 * p1 / Factor(142.5, 0.5)}},
      {"d-near-one-metre.json", {1.004, p0, p1}},
      // "distance": 2 and whole levels are read as the numbers they are.
      {"e-whole-numbers.json", {1.0, 2.0 * p0 * Factor(112.5, 1.0), 2.0 * p1 * Factor(142.5, 1.0)}},
  };
  for (const auto& profile : loaded) {
    const Expected& e = expected.at(profile.name);
    EXPECT_EQ(profile.distance, e.distance) << profile.name;
    ASSERT_EQ(profile.profile.Size(), 2u) << profile.name;
    EXPECT_NEAR(profile.profile[0].pressure, e.first, 1e-12) << profile.name;
    EXPECT_NEAR(profile.profile[1].pressure, e.second, 1e-12) << profile.name;
  }
  // The level is the sum of the band powers: 10^6.0 + 10^6.3 is 2.995 * 10^6, or 64.76 dB. For the
  // profiles measured at 2 m just the measured part is compared, because the level at one metre is
  // higher. The distance 1.004 is logged with one decimal, as 1.0m.
  EXPECT_EQ(log.CountAt(3, "SPL 64.76dB (measured 64.76dB at 1.0m) for profile one metre"), 1u);
  EXPECT_EQ(log.CountAt(3, "dB (measured 64.76dB at 2.0m) for profile two metres"), 1u);
  EXPECT_EQ(log.CountAt(3, "dB (measured 64.76dB at 2.0m) for profile whole numbers"), 1u);
  EXPECT_EQ(log.CountAt(3, "SPL 64.76dB (measured 64.76dB at 1.0m) for profile near one metre"), 1u);
  for (const char* error : {"Error in profile from f-no-target-name.json: Missing 'target-name' entry.",
                            "Error in profile from g-peak-levels.json: Expected 'db-value-type' to be 'dB_rms_spl'",
                            "Error in profile from h-two-frequencies.json: Invalid number of frequency and SPL values.",
                            "Error in profile from i-descending.json: SplFrequencyProfile: band 0",
                            "Error in profile from j-broken-syntax.json"}) {
    EXPECT_EQ(log.CountAt(1, error), 1u) << error;
  }
}

TEST(RuvodezuSourceCharacteristicsTest, LoadsTheCommittedProfiles) {
  ZqTestTempFolder folder;
  const std::filesystem::path profiles = WriteProfiles(folder, kCommittedSources);
  ASSERT_FALSE(profiles.empty()) << "python3 with python3-cryptography is needed to write the profiles";
  ZqLogCapture log;
  const auto loaded = RuvodezuSourceCharacteristics::LoadStoredProfiles(profiles);
  size_t files = 0;
  // Counted in the source folder, so a newly added profile is covered without a change here. The
  // comparison adds 1 for each .json file and 0 for others.
  for (const auto& entry : std::filesystem::directory_iterator(kCommittedSources))
    files += entry.path().extension() == ".json";
  ASSERT_EQ(loaded.size(), files);
  ASSERT_GE(files, 1u);
  for (const auto& profile : loaded) {
    // Exact on purpose: a committed profile measured at 1.004 m would keep that distance and fail
    // here.
    EXPECT_EQ(profile.distance, 1.0) << profile.name;
    EXPECT_FALSE(profile.targetName.empty()) << profile.name;
    // Requires target names that differ, and none that is the beginning of another, since a log
    // line matching two profiles would be counted twice.
    EXPECT_EQ(log.CountAt(3, "for profile " + profile.targetName), 1u) << profile.name;
  }
  EXPECT_EQ(log.CountAt(1, "Error in profile"), 0u);

  // An empty folder, and a folder without index, hold no profiles.
  ZqTestTempFolder empty;
  EXPECT_TRUE(RuvodezuSourceCharacteristics::LoadStoredProfiles(empty.Path()).empty());
}

TEST(RuvodezuSourceCharacteristicsTest, TheCommittedSourcesHoldTheFieldsTheReaderTakes) {
  ZQ_REQUIRE_TOOL("jq");
  // Besides the types, this demands at least three frequencies, as many levels as frequencies, and
  // each frequency greater than the one before, which are the conditions whose breach the reader
  // refuses in the tests above.
  const std::string check =
      R"((.["target-name"] | type == "string" and length > 0) and (.profile.distance | type == "number" and . > 0))"
      R"( and (.profile["db-value-type"] == "dB_rms_spl") and (.profile.frequencies | type == "array" and length >= 3)"
      R"( and all(type == "number")) and (.profile.dbValues | type == "array" and all(type == "number")))"
      R"( and (.profile.dbValues | length) == (.profile.frequencies | length))"
      R"( and ([.profile.frequencies | . as $f | range(1; length) | $f[.] > $f[. - 1]] | all))";
  size_t checked = 0;
  for (const auto& entry : std::filesystem::directory_iterator(kCommittedSources)) {
    if (entry.path().extension() != ".json") continue;
    // With -e, jq's exit code follows the result: it is 0 for true and not 0 for false, null or an
    // error.
    const zqtest::CommandResult result =
        zqtest::RunForOutput("jq -e " + zqtest::Quoted(check) + " " + zqtest::Quoted(entry.path().string()));
    EXPECT_EQ(result.exitCode, 0) << entry.path() << ": " << result.output;
    ++checked;
  }
  // Without this the test would pass on a folder that holds no profile at all.
  EXPECT_GE(checked, 1u);
}

}  // namespace

}  // namespace ruvodezu_source_characteristics_test
