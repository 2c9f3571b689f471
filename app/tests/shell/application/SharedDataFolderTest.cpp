// Programs that share one user's data folders: the window (the program itself, under Xvfb) and
// zq-api-host as a recording server record at once into the same recordings folder while the
// unit's host starts on the server's folders again and again, each writing the stores it shares
// with the others; all stay up, the server answers throughout, and every store and recording
// reads back afterwards. Driven by tests/data/api/shared_folder_session.py in a private network.
#include <core/recording/format/MultiplexedInputStreams.h>
#include <core/recording/format/ZqlFileUtils.h>

#include <zqf/version/ZqBuildInfo.h>
#include <zqf/version/ZqVersion.h>

#include "support/ZqProgramFftPlans.h"
#include "support/ZqScopedEnvironment.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqSpiral64Resources.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"
#include "support/ZqXvfbDisplay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>

namespace shared_data_folder_test {

namespace {

namespace fs = std::filesystem;

constexpr int kSeconds = 20;
constexpr int kStarts = 20;

std::string Lines(const std::string& output, const std::string& prefix) {
  std::istringstream in(output);
  std::string lines;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(prefix, 0) == 0) lines += line + "\n";
  }
  return lines;
}

TEST(SharedDataFolderTest, TheWindowAndTwoHostsShareTheFoldersAndEveryStoreReadsBack) {
  ZQ_REQUIRE_NAMESPACES("-rn");
  ZQ_REQUIRE_PYTHON_MODULE("websockets");
  ZQ_REQUIRE_PYTHON_MODULE("lmdb");
  const ZqXvfbDisplay display;
  ASSERT_TRUE(display.Started()) << display.Reason();
  const ZqScopedEnvironment shown("DISPLAY", display.Display());
  ZqScopedXdgFolders xdg;
  // The lock that tells the programs of this user apart, theirs alone.
  const fs::path runtime = xdg.Path() / "runtime";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  const ZqScopedEnvironment lock("XDG_RUNTIME_DIR", runtime.string());
  ZQ_REQUIRE_PROVIDED(ZqSpiral64Resources::WriteStore(true), ZqSpiral64Resources::kNotWritten);
  ASSERT_EQ(zqtest::Run(std::string(ZQ_SOURCE_DIR) + "/scripts/install-unit-sprites.sh >/dev/null").exitCode, 0);
  const fs::path data = std::getenv("XDG_DATA_HOME");
  const fs::path hostSettings = data / "Brellix" / fs::path(ZQ_API_HOST_PATH).filename();
  const fs::path windowSettings = data / "Brellix" / fs::path(ZQ_PROGRAM_PATH).filename();
  ZqProgramFftPlans::Seed(hostSettings);
  ZqProgramFftPlans::Seed(windowSettings);
  fs::create_directories(xdg.Path() / "desktop" / "Recordings");
  const fs::path unit = xdg.Path() / "unit";
  const fs::path logs = xdg.Path() / "logs";
  fs::create_directories(unit);
  fs::create_directories(logs);
  const std::string host = ZQ_API_HOST_PATH;
  const std::string token = zqtest::RunForOutput(host + " --create-token extended").output.substr(0, 64);

  const zqtest::CommandResult session = zqtest::RunForOutput(
      "cd " + zqtest::Quoted(std::string(ZQ_SOURCE_DIR) + "/ZqEngine/tests/data/api") +
      " && unshare -rn /usr/bin/python3 shared_folder_session.py " + zqtest::Quoted(host) + " " +
      zqtest::Quoted(ZQ_PROGRAM_PATH) + " " + token + " " + zqtest::Quoted(unit.string()) + " " +
      std::to_string(kSeconds) + " " + std::to_string(kStarts) + " " + zqtest::Quoted(logs.string()));
  const std::string& output = session.output;
  ZqProgramFftPlans::Keep(hostSettings);
  EXPECT_EQ(output.find("FAIL"), std::string::npos) << output;
  ASSERT_NE(output.find("DONE\n"), std::string::npos) << output;
  // Every start of the unit's host began and ended well beside the two.
  std::string starts;
  for (int n = 1; n <= kStarts; ++n) starts += "START " + std::to_string(n) + " EXIT 0\n";
  EXPECT_EQ(Lines(output, "START "), starts) << output;
  std::smatch answers;
  ASSERT_TRUE(std::regex_search(output, answers, std::regex("ANSWERS (\\d+) SLOWEST (\\d+)"))) << output;
  EXPECT_GT(std::stoi(answers[1]), kSeconds) << "the server answered rarely";
  EXPECT_LT(std::stoi(answers[2]), 2000) << "the server was slow to answer";
  EXPECT_NE(output.find("WINDOW_EXIT 0\n"), std::string::npos) << output;
  EXPECT_NE(output.find("SERVER_EXIT 0\n"), std::string::npos) << output;
  EXPECT_NE(output.find("CHECKER_EXIT 0\n"), std::string::npos) << output;
  // The metrics of the server and of the unit's host in one environment; the window's own.
  for (const std::string store : {"Brellix/zq-api-host/MetricsLog/ProductMainModule.lmdb",
                                  "Brellix/Velmark-Ruvodezu-Camera/MetricsLog/ProductMainModule.lmdb"}) {
    EXPECT_NE(output.find("ENVIRONMENT " + store + " "), std::string::npos) << store << "\n" << output;
  }
  // One array recording of each program, each a file of its own, both begun in the same moment.
  const std::string recordings = Lines(output, "RECORDING ");
  EXPECT_EQ(std::count(recordings.begin(), recordings.end(), '\n'), 2) << output;
  const std::regex array("RECORDING \\S+\\.vel arrayRecording \\d+");
  EXPECT_EQ(std::distance(std::sregex_iterator(recordings.begin(), recordings.end(), array), std::sregex_iterator()), 2)
      << output;

  // Each program lists the other's new recording within 5 s; each recording is named as its
  // product's configuration says (the window's without the source's identifier, the host's with
  // it) and carries its product's identity.
  std::smatch server, window;
  ASSERT_TRUE(
      std::regex_search(output, server, std::regex("MADE recording-server (\\S+UTC_to_\\S+UTC_[0-9a-f]{8}\\.vel)\n")))
      << output;
  ASSERT_TRUE(std::regex_search(output, window, std::regex("MADE window (\\S+UTC_to_\\S+UTC\\.vel)\n"))) << output;
  EXPECT_NE(output.find("recording-server LISTS " + window[1].str() + " "), std::string::npos) << output;
  EXPECT_NE(output.find("window LISTS " + server[1].str() + " "), std::string::npos) << output;
  const std::string version = zqf::GetVersion().ToString(ZqVersion::Full);
  for (const auto& [name, product] : {std::pair<std::string, std::string>{server[1].str(), "NX"},
                                      std::pair<std::string, std::string>{window[1].str(), "PV"}}) {
    const auto reader = ZqlFileUtils::GetCorrectInputStreamForFile(
        (xdg.Path() / "desktop" / "Recordings" / name).string(), ZqPasswordOrDecryptionKey(), {});
    const ZqKeyValueList attributes = reader->GetSourceAttributes();
    EXPECT_EQ(attributes.GetDefault("ProductID", ZqValue("")).GetString(), product) << name;
    EXPECT_EQ(attributes.GetDefault("ProductVersion", ZqValue("")).GetString(), version) << name;
  }
}

}  // namespace

}  // namespace shared_data_folder_test
