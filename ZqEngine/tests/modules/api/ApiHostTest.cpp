// The API host program: its token commands, and sessions with it in a private network on the
// default port 8888, whose replies python3-jsonschema checks against the schemas the API
// publishes about itself: the whole API, and the unit's commands at each level; and software
// updates uploaded to it as a unit's host.
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqTestTools.h"
#include "support/ZqUpdateArchives.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace {

const std::string kHost = ZQ_API_HOST_PATH;

TEST(ApiHostTest, CreatesTokensOnceAndListsThemByTheirBeginning) {
  ZQ_REQUIRE_TOOL("jq");
  ZqScopedXdgFolders xdg;
  const auto created = zqtest::RunForOutput(kHost + " --create-token 'Extended access'");
  ASSERT_EQ(created.exitCode, 0);
  const std::string token = created.output.substr(0, created.output.find('\n'));
  EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{64}"))) << created.output;
  const std::string readOnly = zqtest::RunForOutput(kHost + " --create-token read-only").output.substr(0, 64);
  EXPECT_EQ(zqtest::RunForOutput(kHost + " --list-tokens").output,
            "Read-Only access " + readOnly.substr(0, 8) + "\nExtended access " + token.substr(0, 8) + "\n");
  EXPECT_EQ(zqtest::RunForOutput(kHost + " --create-token everything").exitCode, 2);
  EXPECT_EQ(zqtest::RunForOutput(kHost + " --revoke-token " + readOnly.substr(0, 8)).output, "Revoked\n");
  EXPECT_EQ(zqtest::RunForOutput(kHost + " --revoke-token " + readOnly.substr(0, 8)).exitCode, 1);
  EXPECT_EQ(zqtest::RunForOutput(kHost + " --list-tokens").output, "Extended access " + token.substr(0, 8) + "\n");
  const std::string settings = std::string(std::getenv("XDG_DATA_HOME")) +
                               "/Brellix/zq-api-host/ZqKeyValueAtomicStore/ExternalApiModuleSettings";
  EXPECT_EQ(zqtest::Run("stat -c %a " + settings).output, "600\n");
  EXPECT_EQ(zqtest::Run("jq -c 'keys_unsorted' " + settings).output,
            "[\"port\",\"defaultAccessLevel\",\"tokens\",\"requireSecureWebsocket\"]\n");
}

TEST(ApiHostTest, ServesAuthenticatedClientsWhatItsSchemasDescribe) {
  if (zqtest::Run("unshare -rn true").exitCode != 0) GTEST_SKIP() << "no private network namespace here";
  if (zqtest::Run("/usr/bin/python3 -c 'import websockets, jsonschema'").exitCode != 0) {
    GTEST_SKIP() << "python3-websockets or python3-jsonschema is not installed";
  }
  ZqScopedXdgFolders xdg;
  const std::string token = zqtest::RunForOutput(kHost + " --create-token extended").output.substr(0, 64);
  const auto session = zqtest::RunForOutput("unshare -rn /usr/bin/python3 " + std::string(ZQ_TEST_DATA_DIR) +
                                            "/api/host_session.py " + kHost + " " + token);
  EXPECT_NE(session.output.find("HOST SERVING 8888 ws\n"), std::string::npos) << session.output;
  EXPECT_NE(session.output.find("REFUSED {\"error\":\"Not authorized\"}\n"), std::string::npos) << session.output;
  EXPECT_NE(session.output.find("AUTHORIZED {\"authorized\":\"Extended access\"}\n"), std::string::npos)
      << session.output;
  EXPECT_EQ(session.output.find("INVALID"), std::string::npos) << session.output;
  std::smatch valid;
  ASSERT_TRUE(std::regex_search(session.output, valid, std::regex("VALID ([0-9]+)"))) << session.output;
  EXPECT_GE(std::stoi(valid[1]), 8) << session.output;
  EXPECT_NE(session.output.find("HOST_EXIT 0"), std::string::npos) << session.output;
}

// As on the desktop the host offers no update, iSCSI or profiler command; as a unit with a
// staging folder it takes archives as binary frames, refuses the bad ones with the updater's
// texts, unpacks the valid one and has its update service told "start upgrade" on 8082.
TEST(ApiHostTest, TakesSoftwareUpdatesOnlyAsAUnit) {
  if (zqtest::Run("unshare -rn true").exitCode != 0) GTEST_SKIP() << "no private network namespace here";
  if (zqtest::Run("/usr/bin/python3 -c 'import websockets'").exitCode != 0) {
    GTEST_SKIP() << "python3-websockets is not installed";
  }
  ZqScopedXdgFolders xdg;
  ZqTestTempFolder folder;
  const std::string token = zqtest::RunForOutput(kHost + " --create-token admin").output.substr(0, 64);
  const std::string script = std::string(ZQ_TEST_DATA_DIR) + "/api/update_session.py";
  const std::string service = std::string(ZQ_TEST_DATA_DIR) + "/update/software-update.py";

  const auto desktop =
      zqtest::RunForOutput("unshare -rn /usr/bin/python3 " + script + " " + kHost + " " + token + " -");
  EXPECT_NE(desktop.output.find("COMMANDS "), std::string::npos) << desktop.output;
  for (const char* command :
       {"UploadUpgradeStart", "GetSoftwareVersion", "StartUpgrade", "ScsiDiscover", "GetProfilerGraph"}) {
    EXPECT_EQ(desktop.output.find(command), std::string::npos) << command << " on the desktop: " << desktop.output;
  }

  std::vector<ZqUpdateArchiveCase> cases = {
      {"wrong-product", ZqUpdateDescription("another-product", "999.0.0")},
      {"older", ZqUpdateDescription("zq-api-host", "0.0.1")},
      {"bad-zip", ZqUpdateDescription("zq-api-host", "999.0.0")},
      {"valid", ZqUpdateDescription("zq-api-host", "999.0.0")},
  };
  cases[2].rawBytes = "PK\3\4 no zip archive";
  std::string archives;
  for (const ZqUpdateArchiveCase& c : cases) {
    const std::filesystem::path archive = ZqMakeUpdateArchive(c, folder / "archives", service);
    ASSERT_FALSE(archive.empty()) << c.name;
    archives += " " + archive.string();
  }
  const std::filesystem::path staging = folder / "staging";
  const auto unit = zqtest::RunForOutput("unshare -rn /usr/bin/python3 " + script + " " + kHost + " " + token + " " +
                                         staging.string() + archives);
  const std::string& out = unit.output;
  for (const char* command : {"GetSoftwareVersion", "StartUpgrade", "UploadUpgradeStart", "UploadUpgradeStop"}) {
    EXPECT_NE(out.find(command), std::string::npos) << command << ": " << out;
  }
  EXPECT_TRUE(std::regex_search(out, std::regex("VERSION .*\"data\":\\{\"version\":\"[0-9]+\\.[0-9]+\\.[0-9]+")))
      << out;
  EXPECT_NE(out.find("STOP_FIRST {\"command\":\"UploadUpgradeStop\",\"error\":\"Error running command "
                     "UploadUpgradeStop: Invalid state on binary push reset. No state set.\""),
            std::string::npos)
      << out;
  const std::string stopError = "\"error\":\"Error running command UploadUpgradeStop: ";
  EXPECT_NE(out.find("UPLOAD wrong-product.zqupdatez 1/1 {\"command\":\"UploadUpgradeStop\"," + stopError +
                     "Upload check failed. This update is not for this product.\""),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("UPLOAD older.zqupdatez 1/1 {\"command\":\"UploadUpgradeStop\"," + stopError +
                     "Upload check failed. Invalid software version. Only Upgrade of current software version is "
                     "supported\""),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("UPLOAD bad-zip.zqupdatez 1/1 {\"command\":\"UploadUpgradeStop\"," + stopError +
                     "Upload check failed. Failed to unzip upgrade file. Did something go wrong during upload to "
                     "server?\""),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("UPLOAD valid.zqupdatez 1/1 {\"command\":\"UploadUpgradeStop\",\"data\":{},\"id\":41,"
                     "\"ok\":true}"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("START {\"command\":\"StartUpgrade\",\"data\":{\"message\":\"Upgrade initiated\"},\"id\":50,"
                     "\"kill\":\"Closing connection to API while upgrade is in progress.\",\"ok\":true}\nCLOSED\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("SERVICE OK start upgrade /\n"), std::string::npos) << out;
  EXPECT_NE(out.find("HOST_EXIT 0"), std::string::npos) << out;
  EXPECT_TRUE(std::filesystem::exists(staging / "echoloom-update" / "software-update.py"));
  for (const auto& entry : std::filesystem::directory_iterator(staging / "temp_staging")) {
    EXPECT_NE(entry.path().extension(), ".zqupdatez") << "left: " << entry.path();
  }
}

TEST(ApiHostTest, ServesTheUnitsCommandsAsTheDesktopPlatformOffersThem) {
  if (zqtest::Run("unshare -rn true").exitCode != 0) GTEST_SKIP() << "no private network namespace here";
  if (zqtest::Run("/usr/bin/python3 -c 'import websockets, jsonschema'").exitCode != 0) {
    GTEST_SKIP() << "python3-websockets or python3-jsonschema is not installed";
  }
  ZqScopedXdgFolders xdg;
  std::string tokens;
  for (const char* level : {"read-only", "admin", "extended"}) {
    tokens += " " + zqtest::RunForOutput(kHost + " --create-token " + level).output.substr(0, 64);
  }
  const auto session = zqtest::RunForOutput("unshare -rn /usr/bin/python3 " + std::string(ZQ_TEST_DATA_DIR) +
                                            "/api/unit_session.py " + kHost + tokens);
  const std::string& out = session.output;
  EXPECT_NE(out.find("HOST SERVING 8888 ws\n"), std::string::npos) << out;
  const char* expected[] = {
      R"(REPLY read-only {"ok":false,"command":"Reboot","error":"Too low access level to run the command: Reboot"})",
      R"(REPLY read-only {"ok":false,"command":"ResetToFactoryDefaults","error":"Too low access level to run the command: ResetToFactoryDefaults"})",
      R"(REPLY read-only {"ok":false,"command":"SetNetworkSettings","error":"Too low access level to run the command: SetNetworkSettings"})",
      R"(REPLY read-only {"ok":true,"command":"GetNetworkInterfaces","data":{"interfaces":[]}})",
      R"(REPLY read-only {"ok":false,"command":"GetTimeSyncSettings","error":"Error running command GetTimeSyncSettings: Time synchronization not available on current system"})",
      R"(REPLY read-only {"ok":false,"command":"GetNetworkSettings","error":"Error running command GetNetworkSettings: No configurable interfaces"})",
      "URL host name",
      "HOSTNAME same",
      "TIME ok ",
      R"(REPLY extended {"ok":true,"command":"GetShutdownCapability","data":{"shutdownCapability":false}})",
      R"(REPLY extended {"ok":false,"command":"GetTimeSyncStatus","error":"Error running command GetTimeSyncStatus: Time synchronization not available on current system"})",
      R"(REPLY extended {"ok":false,"command":"GetDefaultStaticNetworkSettings","error":"Error running command GetDefaultStaticNetworkSettings: No available ethernet interfaces"})",
      R"(REPLY extended {"ok":false,"command":"GetVPNServerPing","error":"Unknown command"})",
      R"(REPLY extended {"ok":false,"command":"GetRecordOnBoot","error":"Unknown command"})",
      R"(REPLY extended {"ok":false,"command":"SetNetworkSettings","error":"Error running command SetNetworkSettings: No configurable interfaces"})",
      "LISTED Reboot,ResetToFactoryDefaults,ShutdownUnit,GetSystemConfigUrl,GetUnitHostname,GetShutdownCapability,"
      "GetTimeSyncSettings,SetTimeSyncSettings,GetTimeSyncStatus,GetCurrentTime,GetNetworkInterfaces,"
      "GetNetworkSettings,SetNetworkSettings,GetDefaultStaticNetworkSettings",
      "SCHEMAS 42",
      R"(REPLY admin {"ok":false,"command":"ShutdownUnit","error":"Too low access level to run the command: ShutdownUnit"})",
      R"(REPLY admin {"ok":true,"command":"Reboot","data":{}})",
      R"(REPLY admin {"ok":true,"command":"ResetToFactoryDefaults","data":{}})",
      "HOST HOST ACTION Reboot",
      "HOST HOST ACTION ResetToFactoryDefaults keeping the network settings",
      "HOST_EXIT 0",
  };
  std::size_t at = 0;
  for (const char* line : expected) {
    const std::size_t found = out.find(std::string(line) + "\n", at);
    EXPECT_NE(found, std::string::npos) << line << "\nin\n" << out;
    if (found != std::string::npos) at = found;
  }
  // Without a time controller no strategy is offered, so every change is refused by the schema.
  EXPECT_NE(
      out.find(R"(REPLY extended {"ok":false,"command":"SetTimeSyncSettings","error":"Json schema validation failed)"),
      std::string::npos)
      << out;
  EXPECT_EQ(out.find("INVALID"), std::string::npos) << out;
  EXPECT_EQ(out.find("HOST ACTION ShutdownUnit"), std::string::npos) << out;
}

// As the handheld unit without a main controller card the host starts, says that no card is
// present, serves, and ends cleanly on SIGTERM.
TEST(ApiHostTest, RunsAsTheUnitWithoutAControllerCardAndEndsOnSigterm) {
  if (zqtest::Run("unshare -rn true").exitCode != 0) GTEST_SKIP() << "no private network namespace here";
  ZqScopedXdgFolders xdg;
  const auto run = zqtest::RunForOutput("unshare -rn /usr/bin/python3 " + std::string(ZQ_TEST_DATA_DIR) +
                                        "/api/unit_host.py " + kHost);
  const std::string& out = run.output;
  EXPECT_NE(out.find("FIRST SERVING 8888 ws\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" : Unit: no controller card present\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" : zq-api-host: ending on signal 15\n"), std::string::npos) << out;
  EXPECT_NE(out.find("SystemShutdown: Stopped zq-api-host"), std::string::npos) << out;
  EXPECT_EQ(out.find("AMC device added"), std::string::npos) << "no card, no connection: " << out;
  EXPECT_NE(out.find("\nEXIT 0\n"), std::string::npos) << out;
}

}  // namespace
