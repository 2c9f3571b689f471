// The simulated unit's card and window as the program runs them: the power events of the control
// pipe against the battery reads the card logs, with the unit's battery stream on the External
// API (zq-api-host --unit-simulation and a python3-websockets client in a private network); and
// the window of ./run's loop under Xvfb, which keeps to one window across a reboot, presses the
// restarted unit's record button and goes with the loop. The factory setup of the unit's API,
// which writes the card's settings to the simulated card and shows the operator its instructions.
#include "ZqNodeScreenTestSupport.h"
#include "ZqUnitHostTestSupport.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqSmallDisk.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"
#include "support/ZqXvfbDisplay.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

namespace {

// Runs the session script (HOST TOKEN FOLDER) in a private network against the simulated unit's
// host, with the demo array and the unit's pictures installed as ./run installs them; its output
// and the host's log (FOLDER/host.log), each fault also a failure of the test. Under
// ZqScopedXdgFolders.
std::pair<std::string, std::string> RunUnitSession(const char* script, const ZqTestTempFolder& folder) {
  const ZqSharedUnitHostFftPlans plans;
  ZqInstallUnitHostResources();
  if (::testing::Test::HasFailure()) return {};
  const std::string host = ZqUnitHostProgram();
  const std::string token = zqtest::RunForOutput(host + " --create-token extended").output.substr(0, 64);
  const std::string out = zqtest::RunForOutput("unshare -rn /usr/bin/python3 " + ZqUnitHostSession(script) + " " +
                                               host + " " + token + " " + zqtest::Quoted(folder.Path().string()))
                              .output;
  const std::string log = ZqTestTempFolder::ReadFile(folder / "host.log");
  EXPECT_EQ(out.find("FAIL"), std::string::npos) << out << log;
  return {out, log};
}

TEST(UnitSimulationCardTest, PowerEventsOneToFourReadNoBatteryAndFiveToNineOneEach) {
  ZQ_REQUIRE_TOOL("unshare");
  ZQ_REQUIRE_TOOL("ip");
  ZQ_REQUIRE_PYTHON_MODULE("websockets");
  ZQ_REQUIRE_NAMESPACES("-rn");
  ZqScopedXdgFolders xdg;
  ZqTestTempFolder folder;
  const auto [out, log] = RunUnitSession("unit_simulation_power_session.py", folder);
  if (HasFailure()) return;
  for (const char* expected : {
           "HOST SERVING 8888 ws\n",
           "CONNECTED 1\n",  // the connection's own first reading
           "AFTER power 1+power 2+power 3+power 4+power 5 1\n",
           "AFTER power 6 1\n",
           "AFTER power 7 1\n",
           "AFTER power 8 1\n",
           "AFTER power 9 1\n",
           "REFUSED power 0\n",
           "REFUSED power 10\n",
           "REFUSED power x\n",
           "AFTER power 5 1\n",
           "UNKNOWN EVENTS 0\n",
           "STREAMS BatteryStatus\n",  // the unit's platform answers the card
           "DONE\n",
           "HOST_EXIT 0\n",
       }) {
    EXPECT_NE(out.find(expected), std::string::npos) << expected << "\n" << out << log;
  }
  for (int event = 1; event <= 9; ++event) {
    const std::string line = "Simulated unit: power event " + std::to_string(event) + "\n";
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
}

// "TrunnelWriteFactory" on the simulated unit writes the card's settings through the card's
// factory operations: every phase passes, the card shows "Factory data setup done" as its golden,
// "TrunnelReadFactory" reads the Plumet card's factory data back from the card beside the serial
// kept in the file, and "TrunnelVerifyFactory" passes for what was written and names the
// difference for other data.
TEST(UnitSimulationCardTest, TheFactorySetupWritesTheCardsSettingsToTheCardAndShowsTheInstructions) {
  ZQ_REQUIRE_TOOL("unshare");
  ZQ_REQUIRE_TOOL("ip");
  ZQ_REQUIRE_TOOL("compare");
  ZQ_REQUIRE_PYTHON_MODULE("websockets");
  ZQ_REQUIRE_PYTHON_MODULE("PIL");
  const std::string mismatch = GoldenFontMismatch();
  ASSERT_TRUE(mismatch.empty()) << mismatch;
  if (zqtest::Run("unshare -rn true").exitCode != 0) GTEST_SKIP() << "no private network namespace here";
  ZqScopedXdgFolders xdg;
  ZqTestTempFolder folder;
  const auto [out, log] = RunUnitSession("unit_factory_session.py", folder);
  if (HasFailure()) return;
  // 32 bytes counting up from 0, in Base64.
  const std::string data = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
  for (const std::string& expected : {
           std::string("HOST SERVING 8888 ws\n"),
           std::string(
               "PHASES Read pellow factory data=Passed, show_setup_in_progress=Passed, write_default_data=Passed, "
               "write_factory_data=Passed, "
               "write_minimum_firmware_version=Passed, write_production_release_flag=Passed, "
               "write_factory_settings=Passed, show_setup_done=Passed\n"),
           std::string("SCREEN setup done\n"),
           "READ serial=FN-0042 plumet=1.3 " + data + "\n",
           std::string("VERIFY ok\n"),
           "VERIFY Error running command TrunnelVerifyFactory: Factory setting 'factoryData' differs: expected "
           "[{\"cardId\":2510054,\"version\":\"1.4\",\"data\":\"" +
               data + "\"}] on the card, found [",
           std::string("DONE\n"),
           std::string("HOST_EXIT 0\n"),
       }) {
    EXPECT_NE(out.find(expected), std::string::npos) << expected << "\n" << out << log;
  }
  EXPECT_NE(log.find("Writing factory data for card ID (2510054)"), std::string::npos) << log;
}

TEST(UnitSimulationWindowTest, OneWindowOutlivesARebootPressesTheRestartedUnitAndGoesWithTheRun) {
  ZQ_REQUIRE_TOOL("Xvfb");
  ZQ_REQUIRE_TOOL("xdotool");
  ZQ_REQUIRE_TOOL("unshare");
  ZQ_REQUIRE_TOOL("ip");
  ZQ_REQUIRE_PYTHON_MODULE("tkinter");
  ZQ_REQUIRE_PYTHON_MODULE("websockets");
  ZQ_REQUIRE_PYTHON_MODULE("PIL");
  ZQ_REQUIRE_NAMESPACES("-rn");
  // The display comes first, in the machine's network (an X server started in a network of its own
  // may take another one's display number); the process that makes the disk starts one unused.
  ZqXvfbDisplay display(1280, 1024);
  ASSERT_TRUE(display.Started()) << display.Reason();
  // The unit records on a disk of its own, above the free space a recording needs to start, and
  // its host's fixed port is its own: the machine's free space and programs change nothing.
  const auto skipped = ZqRunWithFilesOnDisk(
      kZqAmpleDiskBytes,
      [&display] {
        ZqScopedXdgFolders xdg;
        ZqTestTempFolder folder;
        const ZqSharedUnitHostFftPlans plans;
        ZqInstallUnitHostResources();
        if (::testing::Test::HasFailure()) return;
        const std::string host = ZqUnitHostProgram();
        const std::string token = zqtest::RunForOutput(host + " --create-token admin").output.substr(0, 64);
        const auto session = zqtest::RunForOutput("DISPLAY=" + display.Display() + " unshare -rn /usr/bin/python3 " +
                                                  ZqUnitHostSession("unit_simulation_window_session.py") + " " +
                                                  std::string(ZQ_SOURCE_DIR) + "/scripts/run-unit-simulation.sh " +
                                                  host + " " + token + " " + zqtest::Quoted(folder.Path().string()));
        const std::string& out = session.output;
        const std::string log = ZqTestTempFolder::ReadFile(folder / "run.log");
        EXPECT_EQ(out.find("FAIL"), std::string::npos) << out << log;
        size_t at = 0;
        for (const char* expected :
             {"HOST SERVING 8888 ws\n", "WINDOW\n", "HOST SERVING 8888 ws\n", "REBOOTED\n", "SAME WINDOW\n", "READY\n",
              "RECORDING STARTED\n", "DONE\n", "RUN_EXIT 0\n", "WINDOW GONE\n"}) {
          const size_t found = out.find(expected, at);
          ASSERT_NE(found, std::string::npos) << "in order: " << expected << "\n" << out << log;
          at = found + 1;
        }
        EXPECT_EQ(ZqTestTempFolder::ReadFile(folder / "run.log").find("Traceback"), std::string::npos) << log;
      },
      ZqSmallDiskNetwork::Private);
  if (skipped) GTEST_SKIP() << *skipped;
}

// The window alone, with no unit reading its pipe (as during a reboot) and then without a pipe.
TEST(UnitSimulationWindowTest, WithoutAUnitTheWindowKeepsShowingTheScreenAndDropsItsKeys) {
  ZQ_REQUIRE_TOOL("Xvfb");
  ZQ_REQUIRE_TOOL("xdotool");
  ZQ_REQUIRE_TOOL("import");
  ZQ_REQUIRE_PYTHON_MODULE("tkinter");
  ZQ_REQUIRE_PYTHON_MODULE("PIL");
  ZqXvfbDisplay display(1280, 1024);
  ASSERT_TRUE(display.Started()) << display.Reason();
  ZqTestTempFolder folder;
  const auto session = zqtest::Run("DISPLAY=" + display.Display() + " /usr/bin/python3 " +
                                   ZqUnitHostSession("unit_window_session.py") + " " + std::string(ZQ_SOURCE_DIR) +
                                   "/scripts/unit-simulation-window.py " + zqtest::Quoted(folder.Path().string()));
  EXPECT_EQ(session.output.find("FAIL"), std::string::npos) << session.output;
  EXPECT_NE(session.output.find("SHOWS red\nSHOWS blue\nSHOWS green\nNO FILE\nGONE\n"), std::string::npos)
      << session.output;
}

}  // namespace
