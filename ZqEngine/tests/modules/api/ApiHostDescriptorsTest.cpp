// The descriptors of the API host program as a recording server (its servers and announcement
// running), seen from outside in a private network while it records the demo simulation: every one it opened is closed
// on exec, and a program it starts meanwhile (the player of the microphone test signal) holds none of them, the
// recording's file and its lock least of all (after a kill, a surviving child kept the recording from being recovered).
#include "support/ZqProgramFftPlans.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqSpiral64Resources.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

namespace api_host_descriptors_test {

namespace {

const std::string kHost = ZQ_API_HOST_PATH;

}  // namespace

TEST(ApiHostDescriptorsTest, AProgramStartedWhileRecordingHoldsNoDescriptorOfTheHost) {
  ZQ_REQUIRE_NAMESPACES("-rn");
  ZQ_REQUIRE_PYTHON_MODULE("websockets");
  ZqScopedXdgFolders xdg;
  ZqTestTempFolder folder;
  ZQ_REQUIRE_PROVIDED(ZqSpiral64Resources::WriteStore(true), ZqSpiral64Resources::kNotWritten);
  const std::filesystem::path settings = xdg.Path() / "data" / "Brellix" / "zq-api-host";
  ZqProgramFftPlans::Seed(settings);
  const std::string token = zqtest::RunForOutput(kHost + " --create-token extended").output.substr(0, 64);
  const zqtest::CommandResult run =
      zqtest::Run("unshare -rn /usr/bin/python3 " + std::string(ZQ_TEST_DATA_DIR) + "/api/descriptors_session.py " +
                  kHost + " " + token + " " + zqtest::Quoted(folder.Path().string()) + " --recording-server");
  ZqProgramFftPlans::Keep(settings);
  const std::string& out = run.output;
  SCOPED_TRACE(out + "\nthe host's log:\n" + ZqTestTempFolder::ReadFile(folder / "host.log"));
  EXPECT_NE(out.find("HOST SERVING 8888 ws\n"), std::string::npos);
  EXPECT_EQ(out.find("FAIL"), std::string::npos);
  EXPECT_NE(out.find("\nRECORDING "), std::string::npos);
  EXPECT_NE(out.find("DONE\n"), std::string::npos);
  EXPECT_NE(out.find("HOST_EXIT 0"), std::string::npos);

  std::istringstream lines(out);
  size_t hostDescriptors = 0;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string kind;
    int number = -1;
    words >> kind >> number;
    if (kind == "CHILD_FD" && number > 2) {
      ADD_FAILURE() << "the started program holds the host's descriptor " << line;
    } else if (kind == "HOST_FD" && number > 2) {
      std::string flags;
      words >> flags;
      ++hostDescriptors;
      // O_CLOEXEC as /proc/<pid>/fdinfo shows it.
      EXPECT_NE(std::stoul(flags, nullptr, 8) & 02000000, 0u) << "not closed on exec: " << line;
    }
  }
  EXPECT_GT(hostDescriptors, 10u);
}

}  // namespace api_host_descriptors_test
