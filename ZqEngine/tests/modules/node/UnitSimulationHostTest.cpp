// The simulated handheld unit of the API host program (--unit-simulation), driven through its
// control pipe and by a websocket client (python3-websockets) in a private network: the main
// screen against its golden with the unit's clock set and the recordings on a disk of fixed size,
// one press that starts a recording, recordings named with the unit's clock, the 5 GHz Wi-Fi
// through the API and the settings menu, the battery warning raised and cleared, the
// capabilities, a card with a wrong battery profile refused although the hardware development
// marker is present, the battery metrics, and the shutdown's clean end ("ShutdownUnit", the
// power button held, the battery too hot) with the recording closed. A QA run that reboots the
// unit and resumes after the host has been started again. And ./run, which runs the unit's host.
#include "ZqNodeScreenTestSupport.h"
#include "ZqUnitHostTestSupport.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqSmallDisk.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace {

// The recordings go to a disk of 8 GiB, whose free space the main screen shows (more than the 15
// minutes below which it warns).
TEST(UnitSimulationHostTest, TheSimulatedUnitRecordsOnItsClockFollowsItsWifiAndShutsDown) {
  ZQ_REQUIRE_TOOL("compare");
  ZQ_REQUIRE_TOOL("pngcheck");
  ZQ_REQUIRE_PYTHON_MODULE("websockets");
  ZQ_REQUIRE_PYTHON_MODULE("PIL");
  const std::string mismatch = GoldenFontMismatch();
  ASSERT_TRUE(mismatch.empty()) << mismatch;
  const auto skipped = ZqRunOnSmallDisk(8ULL << 30, [](const std::filesystem::path& disk) {
    ZqScopedXdgFolders xdg;
    ZqTestTempFolder::WriteFile(std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "user-dirs.dirs",
                                "XDG_DESKTOP_DIR=\"" + (disk / "desktop").string() + "\"\n");
    ZqTestTempFolder folder;
    const ZqSharedUnitHostFftPlans plans;
    ZQ_REQUIRE_NAMESPACES("-rnm");
    // The demo array and the unit's pictures, as ./run installs them.
    ZqInstallUnitHostResources();
    if (::testing::Test::HasFailure()) return;
    const std::string host = ZQ_API_HOST_PATH;
    const std::string token = zqtest::RunForOutput(host + " --create-token extended").output.substr(0, 64);
    const std::filesystem::path recordings = disk / "desktop" / "Recordings";
    // In a mount namespace of its own too, where the development marker lies under /opt.
    const auto session = zqtest::RunForOutput(
        "unshare -rnm /usr/bin/python3 " + ZqUnitHostSession("unit_simulation_session.py") + " " + host + " " + token +
        " " + zqtest::Quoted(folder.Path().string()) + " " + zqtest::Quoted(recordings.string()));
    const std::string& out = session.output;
    const std::string log = ZqTestTempFolder::ReadFile(folder / "host.log");
    EXPECT_EQ(out.find("FAIL"), std::string::npos) << out << log;
    for (const char* expected : {
             "HOST SERVING 8888 ws\n",
             "GOLDEN main screen\n",
             "RECORDED 2031-06-01T10.20.",
             "LISTED 2031-06-01T10.20.",
             "GOLDEN clock 11:20\n",
             "GOLDEN Wi-Fi icon on\n",
             "GOLDEN Wi-Fi icon off\n",
             "RECORDED 2031-06-01T11.20.",
             "GOLDEN settings Wi-Fi off\n",
             "MENU Wi-Fi on\n",
             "MENU Wi-Fi off\n",
             "MACHINE CLOCK KEPT\n",
             "HOST_EXIT 0\n",
             "DONE\n",
         }) {
      EXPECT_NE(out.find(expected), std::string::npos) << expected << "\n" << out;
    }
    const std::filesystem::path sim = folder / "sim";
    EXPECT_FALSE(std::filesystem::exists(sim / "control")) << "the pipe goes with the unit";
    EXPECT_TRUE(std::filesystem::exists(sim / "frames") && !std::filesystem::is_empty(sim / "frames"));
    EXPECT_EQ(zqtest::Run("pngcheck -q " + zqtest::Quoted((sim / "screen.png").string())).exitCode, 0);
    EXPECT_NE(log.find("Simulated unit: 5 GHz Wi-Fi now on, SSID \"unit-net\""), std::string::npos);
    EXPECT_EQ(log.find("secret123"), std::string::npos) << "the pass phrase is never logged";
    // The battery statuses reached the metrics log.
    bool metrics = false;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(xdg.Path())) {
      metrics = metrics || entry.path().filename() == "InternalBatteryMonitor.lmdb";
    }
    EXPECT_TRUE(metrics);
    EXPECT_NE(log.find("time "), std::string::npos);
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

// Stored Wi-Fi settings whose SSID the pattern refuses need configuration until they are changed;
// the held power button and a battery too hot each shut the unit down during a recording, which
// is closed whole, and ./run ends with the host. ./run --unit on a machine without the unit's
// controller card runs the unit's host, which answers the API and ends with ./run on SIGTERM. The
// recordings go to a disk of 8 GiB.
TEST(UnitSimulationHostTest, TheUnitShutsDownOnItsPowerButtonAndOnAHotBatteryAndRunEndsWithTheHost) {
  ZQ_REQUIRE_TOOL("compare");
  ZQ_REQUIRE_PYTHON_MODULE("websockets");
  ZQ_REQUIRE_PYTHON_MODULE("PIL");
  const std::string mismatch = GoldenFontMismatch();
  ASSERT_TRUE(mismatch.empty()) << mismatch;
  const auto skipped = ZqRunOnSmallDisk(8ULL << 30, [](const std::filesystem::path& disk) {
    ZqScopedXdgFolders xdg;
    ZqTestTempFolder::WriteFile(std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "user-dirs.dirs",
                                "XDG_DESKTOP_DIR=\"" + (disk / "desktop").string() + "\"\n");
    ZqTestTempFolder folder;
    const ZqSharedUnitHostFftPlans plans;
    ZQ_REQUIRE_NAMESPACES("-rnm");
    // The demo array and the unit's pictures, as ./run installs them.
    ZqInstallUnitHostResources();
    if (::testing::Test::HasFailure()) return;
    const std::string host = ZQ_API_HOST_PATH;
    const std::string token = zqtest::RunForOutput(host + " --create-token extended").output.substr(0, 64);
    const std::filesystem::path settings =
        std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "Brellix" / "zq-api-host" / "ZqKeyValueAtomicStore";
    std::filesystem::create_directories(settings);
    ZqTestTempFolder::WriteFile(settings / "SimulatedUnitWifi5GHz",
                                R"({"enabled": true, "ssid": "#unit-net", "hiddenSsid": false, "password": "secret123",
                                    "frequency": "5 GHz"})");
    const std::filesystem::path build = std::filesystem::path(ZQ_API_HOST_PATH).parent_path().parent_path();
    const auto session = zqtest::RunForOutput(
        "ZQ_BUILD_DIR=" + zqtest::Quoted(build.string()) + " unshare -rn /usr/bin/python3 " +
        ZqUnitHostSession("unit_shutdown_session.py") + " " + host + " " + token + " " +
        zqtest::Quoted(folder.Path().string()) + " " + zqtest::Quoted((disk / "desktop" / "Recordings").string()));
    const std::string& out = session.output;
    std::string logs;
    for (const char* name : {"host.log", "run.log", "unit.log"}) {
      if (std::filesystem::exists(folder / name)) logs += ZqTestTempFolder::ReadFile(folder / name) + "\n";
    }
    EXPECT_EQ(out.find("FAIL"), std::string::npos) << out << logs;
    for (const char* expected : {
             "HOST SERVING 8888 ws\n",
             "GOLDEN needs configuration\n",
             "GOLDEN no Wi-Fi icon\n",
             "GOLDEN Wi-Fi icon on\n",
             "HOLD_EXIT 0\n",
             "CLOSED the held power button\n",
             "RUN SERVING 8888 ws\n",
             "GOLDEN Wi-Fi icon on at the start\n",
             "RUN_EXIT 0\n",
             "CLOSED the hot battery\n",
             "UNIT SERVING 8888 ws\n",
             "CAPABILITIES True False\n",
             "UNIT_EXIT 0\n",
             "PORT CLOSED\n",
             "DONE\n",
         }) {
      EXPECT_NE(out.find(expected), std::string::npos) << expected << "\n" << out;
    }
    EXPECT_NE(logs.find("FendralHardwareController: battery.internal.temperature.shutdown at 50 degrees Celsius"),
              std::string::npos);
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

// The unit as "uWDU": the mechanical test answered on the buttons, the clock synchronisation
// writes the backup (0600, JSON without a trailing newline, no temporary file left) and ends the
// host with the reboot's exit code; started again, the host stages the backup and the next run
// resumes at the synchronisation with the earlier results and records (and removes) its test
// recording; the cleanup erases a backup left behind and no recording of the user's; the "Reboot"
// command ends the host with the same exit code.
TEST(UnitSimulationHostTest, AQARunRebootsTheUnitAndResumesAfterTheRestart) {
  ZQ_REQUIRE_PYTHON_MODULE("websockets");
  ZQ_REQUIRE_PYTHON_MODULE("PIL");
  ZqScopedXdgFolders xdg;
  ZqTestTempFolder folder;
  const ZqSharedUnitHostFftPlans plans;
  ZQ_REQUIRE_NAMESPACES("-rnm");
  // The demo array and the unit's pictures, as ./run installs them.
  ZqInstallUnitHostResources();
  if (HasFailure()) return;
  const std::string host = ZQ_API_HOST_PATH;
  const std::filesystem::path settings =
      std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "Brellix" / "zq-api-host";
  std::filesystem::create_directories(settings);
  ZqTestTempFolder::WriteFile(
      settings / "platform_tests.json",
      R"({"check_image":"passed","format_sdcard":"passed","check_wifi_ap":"feedback","check_battery":"failed"})");
  const std::string token = zqtest::RunForOutput(host + " --create-token extended").output.substr(0, 64);
  // The temporary folder that the backup is staged into is this test's own.
  const std::filesystem::path runtime = folder / "runtime";
  std::filesystem::create_directories(runtime);
  const auto session =
      zqtest::RunForOutput("XDG_RUNTIME_DIR=" + zqtest::Quoted(runtime.string()) + " unshare -rn /usr/bin/python3 " +
                           std::string(ZQ_SOURCE_DIR) + "/ZqEngine/tests/data/api/unit_qa_reboot_session.py " + host +
                           " " + token + " " + zqtest::Quoted(folder.Path().string()));
  const std::string& out = session.output;
  const std::string logs =
      ZqTestTempFolder::ReadFile(folder / "boot1.log") + "\n" +
      (std::filesystem::exists(folder / "boot2.log") ? ZqTestTempFolder::ReadFile(folder / "boot2.log")
                                                     : std::string());
  EXPECT_EQ(out.find("FAIL"), std::string::npos) << out << logs;
  for (const char* expected : {
           "BOOT1 SERVING 8888 ws\n",
           "BEFORE REBOOT uWDU tests: Check the display image=Passed, Perform mechanical test on device=Passed, "
           "Format the SD card=Passed, Synchronize clock with client=WillReboot, Verify factory data=Pending, "
           "Check the wifi access point=Pending, Check recording from the array=Pending, Check the battery=Pending\n",
           "REBOOT EXIT 75\n",
           "BACKUP mode 600, json.tool 0, trailing newline False, files ['qa_interruption'], interrupted "
           "time_sync_with_reboot, phases 8, mechanical Passed\n",
           "BOOT2 SERVING 8888 ws\n",
           "STAGED\n",
           "RESUMED uWDU tests: Check the display image=Passed, Perform mechanical test on device=Passed, Format the "
           "SD "
           "card=Passed, Synchronize clock with client=Passed, Verify factory data=",
           ", Check the wifi access point=HumanFeedbackRequired, Check recording from the array=Passed, Check the "
           "battery=Failed\n",
           "SYNC 1500000000ns\n",
           "ATTACHED recording_diagnostics.txt\n",
           "QA RECORDINGS 1, left 0\n",
           "CLEANUP {}\n",
           "BACKUP GONE\n",
           "RECORDINGS AFTER CLEANUP []\n",
           "USER RECORDING KEPT\n",
           "DONE\n",
           // The "Reboot" command at the end.
           "HOST_EXIT 75\n",
       }) {
    EXPECT_NE(out.find(expected), std::string::npos) << expected << "\n" << out << logs;
  }
  EXPECT_NE(logs.find("Staged QA interrupt backup for use on this boot"), std::string::npos) << logs;
}

}  // namespace
