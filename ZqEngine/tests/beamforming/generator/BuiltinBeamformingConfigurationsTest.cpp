// The built-in configurations of the demo array: the tool make-beamforming-configs and
// scripts/make-beamforming-configs.py store them enciphered in the array-processing folder, where
// the built-in lookup lists and reads them.

#include "beamforming/config/ConfigurationExpectations.h"
#include "beamforming/config/Spiral64DemoArray.h"
#include "support/ZqScopedEnvironment.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqSpiral64Resources.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <core/beamforming/config/BeamformingConfiguration.h>
#include <core/beamforming/generator/BeamformerConfigGenerator.h>
#include <core/dsp/filter/ZqFilter.h>

#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/crypto/ZqVirtualFolder.h>
#include <zqf/platform/ZqPlatform.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace builtin_beamforming_configurations_test {

namespace {

using Config = BeamformingConfiguration;

// Ends in a slash because List appends the usage text directly, as in
// BeamformingConfigurations/simple-live-audio.
constexpr const char* kFolder = "BeamformingConfigurations/";

using ConfigurationExpectations::ExpectSameConfiguration;
using ConfigurationExpectations::Values;

// Gives each test a store folder and the helpers that fill and list it. mXdg is a member, so it
// exists before SetUp asks the platform for the directory and lasts until the test object is
// destroyed.
class BuiltinBeamformingConfigurationsTest : public ::testing::Test {
 protected:
  // create_directories also makes missing parents and accepts a folder that already exists, so the
  // script and the directory iteration get a real path.
  void SetUp() override {
    mStore = ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::ArrayProcessing);
    std::filesystem::create_directories(mStore);
  }

  // Runs the tool itself, without the script and the store. The arguments go into the command line
  // as they are, so a caller has to quote paths.
  static zqtest::CommandResult RunTool(const std::string& arguments) {
    return zqtest::Run(zqtest::Quoted(ZQ_BEAMFORMING_CONFIGS_TOOL) + " " + arguments);
  }

  // The script on the store with the resource key in its environment.
  zqtest::CommandResult RunScript(const std::string& arguments,
                                  const std::string& tool = ZQ_BEAMFORMING_CONFIGS_TOOL) const {
    // Must stay alive until the call below returns, because the child process takes its
    // environment from this one.
    const ZqScopedEnvironment key("ZQ_PROTECTED_RESOURCE_KEY", ZqCryptoUtils::GetCryptoString());
    return RunScriptWithoutKey(arguments, tool);
  }

  // Adds no key of its own, so the script sees whatever the environment holds at that moment. The
  // tool can be exchanged, which lets a test decide exactly which documents the script receives.
  zqtest::CommandResult RunScriptWithoutKey(const std::string& arguments,
                                            const std::string& tool = ZQ_BEAMFORMING_CONFIGS_TOOL) const {
    return zqtest::Run(std::string("/usr/bin/python3 ") + ZQ_SOURCE_DIR +
                       "/scripts/make-beamforming-configs.py --tool " + zqtest::Quoted(tool) + " --enciphered " +
                       zqtest::Quoted(mStore.string()) + " " + arguments);
  }

  // Maps the document name, without its folder, to the name of the file that holds it in the
  // store. A usage without documents gives an empty map, which the tests use to show that nothing
  // was stored.
  std::map<std::string, std::string> List(const std::string& usage) const {
    return ZqCryptoUtils::ListFilesInVirtualFolder(mStore.string() + "/", kFolder + usage);
  }

  ZqScopedXdgFolders mXdg;
  std::filesystem::path mStore;
};

TEST_F(BuiltinBeamformingConfigurationsTest, StoresOneReadableDocumentPerRequestedUsage) {
  const auto demo = Spiral64DemoArray::Read();
  ZQ_REQUIRE_PROVIDED(demo, ZqSpiral64Resources::kNotWritten);
  // Computed here from the description reader's geometry, so the names in the store are checked
  // against a value that the tool did not supply.
  const std::string hash = Config::GetMicrophoneArrayGeometryHash(demo->group, demo->elementVectors);
  ZqTestTempFolder descriptions;
  // This is the resources helper's script, not the fixture's RunScript: it writes the description
  // files in plain form, which the second case then hands to the tool.
  ASSERT_TRUE(ZqSpiral64Resources::RunScript("--plain " + zqtest::Quoted(descriptions.Path().string())));

  struct Case {
    const char* name;
    std::string layout;
  };
  // The tool's built-in layout and the one it reads from the description folder give the same
  // geometry as the description reader's.
  const std::vector<Case> cases = {
      {"built-in layout", ""},
      {"description folder", "--description-store " + zqtest::Quoted(descriptions.Path().string())},
  };
  const std::vector<Config::ConfigMainUsage> usages = {Config::SimpleLiveAudio, Config::NarrowbandPlotting};
  const auto version = BeamformerConfigGenerator::GetLatestGeneratorVersion();
  // Both cases write to the same store. They produce the same document names, so the count of one
  // entry in the second pass also shows that a repeated run replaces its document instead of
  // adding another.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = RunScript("--usages simple-live-audio,narrowband-plotting " + c.layout);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    for (const auto usage : Config::ListConfigMainUsages()) {
      const std::string usageText = Config::GetConfigMainUsageString(usage);
      SCOPED_TRACE(usageText);
      const auto entries = List(usageText);
      // The loop covers the whole usage list, not just the requested pair, so a document written
      // for a usage nobody asked for is noticed.
      if (std::find(usages.begin(), usages.end(), usage) == usages.end()) {
        EXPECT_TRUE(entries.empty());
        continue;
      }
      ASSERT_EQ(entries.size(), 1u);
      const auto& [name, stored] = *entries.begin();
      EXPECT_EQ(name.substr(0, 64), hash);
      // Generated in this process as the reference. The narrowband limit of 64 equals the array's
      // 64 microphones, so no element has to be dropped on either side.
      const auto fresh =
          BeamformerConfigGenerator::Generate(version, usage, demo->elementVectors, demo->group, nullptr, {});
      ASSERT_TRUE(fresh);
      // The full name is the hash, the configuration name and the usage joined by underscores, for
      // example the hash followed by _BeamformerConfigGenerator_3.0_simple-live-audio.json.
      EXPECT_EQ(name, hash + "_" + fresh->GetConfigurationName() + "_" + usageText + ".json");
      ExpectSameConfiguration(Config((mStore / stored).string(), true), *fresh);
    }
  }
}

TEST_F(BuiltinBeamformingConfigurationsTest, KeepsOtherResourcesAndReplacesTheGeometrysEarlierDocuments) {
  // Fills the store with the array's description first, so there is something besides
  // configurations that the later runs could damage.
  ZQ_REQUIRE_PROVIDED(ZqSpiral64Resources::WriteStore(true), ZqSpiral64Resources::kNotWritten);
  auto run = RunScript("--usages simple-live-audio");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  ASSERT_EQ(List("simple-live-audio").size(), 1u);
  // Copied into a string because the map returned by List is a temporary that ends with this
  // statement.
  const std::string current = List("simple-live-audio").begin()->first;
  const std::string hash = current.substr(0, 64);

  // Earlier runs: a document of this geometry under another name, and one of another geometry.
  const std::string older = hash + "_Old_simple-live-audio.json";
  // Has the same length as a real hash, so it differs from the current geometry in value and not
  // in form.
  const std::string otherGeometry = std::string(64, 'f') + "_Other_simple-live-audio.json";
  ZqTestTempFolder tools;
  // Stands in for the tool and writes two documents of the form {}. It takes the output folder
  // from its second argument, so it works as long as the script passes --out and the folder first.
  const auto fakeTool = tools / "fake-tool";
  ZqTestTempFolder::WriteFile(fakeTool,
                              "#!/bin/sh\nmkdir -p \"$2/simple-live-audio\" || exit 1\n"
                              "echo '{}' > \"$2/simple-live-audio/" +
                                  older +
                                  "\"\n"
                                  "echo '{}' > \"$2/simple-live-audio/" +
                                  otherGeometry + "\"\n");
  // A newly written file lacks the execute permission that the script needs to start it.
  std::filesystem::permissions(fakeTool, std::filesystem::perms::owner_all);
  run = RunScript("--usages simple-live-audio", fakeTool.string());
  ASSERT_EQ(run.exitCode, 0) << run.output;
  // The first run's document shares its hash with the older name and has to go, while both fake
  // documents arrive: 1 - 1 + 2 = 2.
  ASSERT_EQ(List("simple-live-audio").size(), 2u);
  EXPECT_EQ(List("simple-live-audio").count(older), 1u);

  // The real tool writes the current name again. That displaces the older document with the same
  // hash, while the one of the other geometry stays although this run did not produce it.
  run = RunScript("--usages simple-live-audio");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const auto entries = List("simple-live-audio");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries.count(current), 1u);
  EXPECT_EQ(entries.count(otherGeometry), 1u);

  const auto arrays = ZqVirtualFolder(mStore).ListFolders("drivers/net/Array");
  EXPECT_NE(std::find(arrays.begin(), arrays.end(), "VRC-Spiral64"), arrays.end());
  // The index, the description files and the two documents: the dropped one's file is gone.
  size_t storedFiles = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(mStore)) ++storedFiles;
  ZqTestTempFolder plain;
  ASSERT_TRUE(ZqSpiral64Resources::RunScript("--plain " + zqtest::Quoted(plain.Path().string())));
  size_t descriptionFiles = 0;
  // The plain folder is nested, so it is walked recursively and directories are left out of the
  // count. The store is counted above at its top level.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(plain.Path())) {
    descriptionFiles += entry.is_regular_file() ? 1 : 0;
  }
  // A file left behind by a replaced document would raise the store's count above this sum, even
  // if the index no longer listed it.
  EXPECT_EQ(storedFiles, descriptionFiles + 3);
}

TEST_F(BuiltinBeamformingConfigurationsTest, ScriptRefusesToWriteWithoutTheKey) {
  // Declared before the run so that a key set outside the test does not reach the script.
  const ZqScopedEnvironment noKey("ZQ_PROTECTED_RESOURCE_KEY", std::nullopt);
  const auto result = RunScriptWithoutKey("--usages simple-live-audio");
  EXPECT_NE(result.exitCode, 0);
  // The failure has to name the variable, so that a user knows what to set, but must not print the
  // key's value.
  EXPECT_NE(result.output.find("ZQ_PROTECTED_RESOURCE_KEY"), std::string::npos) << result.output;
  EXPECT_TRUE(List("simple-live-audio").empty());
  EXPECT_EQ(result.output.find(ZqCryptoUtils::GetCryptoString()), std::string::npos);
}

// Runs the tool directly. Exit code 2 stands for wrong arguments and 1 for a description that
// cannot be used, while help ends with 0 even when an output folder is given.
TEST_F(BuiltinBeamformingConfigurationsTest, ToolExplainsItselfAndRefusesWrongArgumentsAndMissingDescriptions) {
  ZqTestTempFolder out;
  ZqTestTempFolder emptyStore;
  // Begins with a space so that it can be appended to other arguments. The cases about a missing
  // --out or a missing value leave it off.
  const std::string to = " --out " + zqtest::Quoted(out.Path().string());
  struct Case {
    const char* name;
    std::string arguments;
    int exitCode;
    const char* message;
  };
  // In the case with loud, the first usage is valid, so the refusal has to come before a document
  // is written for it. The usage text unknown is refused as well, although the enumeration has
  // such a value.
  const std::vector<Case> cases = {
      {"help", "--help" + to, 0, "usage: make-beamforming-configs --out DIR"},
      {"no output folder", "--usages simple-live-audio", 2, "--out is required"},
      {"unknown usage", "--usages simple-live-audio,loud" + to, 2, "unknown usage: loud"},
      {"the unknown usage", "--usages unknown" + to, 2, "unknown usage: unknown"},
      {"option without value", "--out", 2, "--out needs a value"},
      {"type that is not built in", "--array S2" + to, 2, "only VRC-Spiral64 is built in"},
      {"store without the description", "--description-store " + zqtest::Quoted(emptyStore.Path().string()) + to, 1,
       "no usable description of VRC-Spiral64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = RunTool(c.arguments);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
    EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
  }
  // The cases share one output folder, so a single check at the end covers them together, help
  // included.
  EXPECT_TRUE(std::filesystem::is_empty(out.Path()));
}

}  // namespace

}  // namespace builtin_beamforming_configurations_test
