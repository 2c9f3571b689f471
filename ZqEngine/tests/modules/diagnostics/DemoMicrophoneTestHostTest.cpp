// The microphone test of the demo's simulated array, run from outside the host: the API host
// serves in a private network as a recording server, and a client on the other side of the
// network (python3-websockets, microphone_test_session.py) reads the array's identifier from the
// live resource's "GetConnectedSources", then runs the test commands over the API.
#include <zqf/platform/ZqPlatform.h>

#include "modules/diagnostics/DiagnosticsTestChirp.h"
#include "support/ZqPrivateNetwork.h"
#include "support/ZqProgramFftPlans.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqSmallDisk.h"
#include "support/ZqSpiral64Resources.h"
#include "support/ZqTestHttpsServers.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

namespace demo_microphone_test_host_test {

// Its files, the recordings included, lie on a disk of its own.
TEST(DemoMicrophoneTestHostTest, AClientOutsideTheHostsNetworkTestsTheDemoArraysMicrophones) {
  const auto onDisk = ZqRunWithFilesOnDisk(kZqAmpleDiskBytes, [] {
    ZQ_REQUIRE_PYTHON_MODULE("websockets");
    ZQ_REQUIRE_PYTHON_MODULE("jsonschema");
    ZQ_REQUIRE_TOOL("sox");
    const auto skipped = ZqRunInPrivateNetwork({}, [](ZqPrivateNetwork& network) {
      const ZqScopedXdgFolders folders;
      ZQ_REQUIRE_PROVIDED(ZqSpiral64Resources::WriteStore(true), ZqSpiral64Resources::kNotWritten);
      // "external" records for the chirp's length: a short one keeps the test short.
      ASSERT_TRUE(MakeTestChirp(ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Resources), 1));
      const std::filesystem::path settings =
          ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Settings);
      ZqProgramFftPlans::Seed(settings);
      const std::string program = ZQ_API_HOST_PATH;
      const std::string token = zqtest::RunForOutput(program + " --create-token extended").output.substr(0, 64);
      const ZqTestTempFolder folder;
      zqtest::TestProcess host({program, "--recording-server"}, folder / "host.log", true);
      std::string line;
      do {
        line = host.ReadLine(std::chrono::seconds(120));
      } while (!line.empty() && line.rfind("RECORDING SERVER ", 0) != 0);
      ASSERT_EQ(line, "RECORDING SERVER 8081") << ZqTestTempFolder::ReadFile(folder / "host.log");

      // The client speaks from the array side of the network, to the host's address there.
      std::string out;
      std::thread client([&] {
        network.EnterArraySide();
        out = zqtest::Run("/usr/bin/python3 " + std::string(ZQ_TEST_DATA_DIR) + "/api/microphone_test_session.py " +
                          network.Options().hostAddress + " " + token)
                  .output;
      });
      client.join();
      host.Stop();
      ZqProgramFftPlans::Keep(settings);

      for (const std::string expected : {
               "SOURCES 1 ARRAYS 1\n",
               "INFO {\"criteriaTitle\":\"PerfectCriteria: Unknown array\",\"criteriaDescription\":\"All mics must "
               "be classified as OK\",\"criteriaVersion\":1,\"microphoneCount\":64,\"supportsAudioPlayback\":true}\n",
               // What the demo's sources make of each microphone varies with the moment recorded.
               "TEST off: 64 microphones as described, each classified (",
               "TEST external: 64 microphones as described, each classified (",
               // The request schema names the three texts; the test refuses any other with its text.
               "UNKNOWN \"Error running command RunMicrophoneTest: Unknown audio playback mode 'LOCAL'\"\n",
               "DONE\n",
           }) {
        EXPECT_NE(out.find(expected), std::string::npos) << expected << "\n" << out;
      }
      // Each verdict as the criteria give it for the classifications, and no other line.
      size_t verdicts = 0;
      for (size_t at = out.find(" as the criteria say\n"); at != std::string::npos;
           at = out.find(" as the criteria say\n", at + 1)) {
        ++verdicts;
      }
      EXPECT_EQ(verdicts, 2u) << out;
      EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 6) << out;
      EXPECT_EQ(out.find("BAD"), std::string::npos) << out;
      EXPECT_EQ(out.find("Traceback"), std::string::npos) << out;
      if (::testing::Test::HasFailure()) std::printf("%s", ZqTestTempFolder::ReadFile(folder / "host.log").c_str());
    });
    if (skipped) GTEST_SKIP() << *skipped;
  });
  if (onDisk) GTEST_SKIP() << *onDisk;
}

}  // namespace demo_microphone_test_host_test
