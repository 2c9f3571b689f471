// The API host's recording-server face announced through a real avahi-daemon, in network, mount
// and UTS namespaces of the test's own (avahi-round-trip.sh) whose host name is "zq-recorder":
// avahi-browse sees the record with this machine's description in its TXT entry, python3's json
// reads that entry, the host's own discovery leaves the record out while it lists a copy of it
// under another name, and the record goes with the host (announcement_session.py).
#include <zqf/platform/ZqPlatform.h>
#include <zqf/version/ZqBuildInfo.h>

#include <support/ZqScopedXdgFolders.h>
#include <support/ZqTestTempFolder.h>
#include <support/ZqTestTools.h>

#include <gtest/gtest.h>

#include <string>

namespace recording_server_announcement_test {

TEST(RecordingServerAnnouncementTest, AvahiBrowseSeesTheHostUntilItEndsAndItsDiscoveriesLeaveItOut) {
  ZQ_REQUIRE_TOOL("avahi-daemon");
  ZQ_REQUIRE_TOOL("avahi-browse");
  ZQ_REQUIRE_TOOL("avahi-publish");
  ZQ_REQUIRE_TOOL("dbus-daemon");
  ZQ_REQUIRE_TOOL("hostname");
  ZQ_REQUIRE_TOOL("ip");
  ZQ_REQUIRE_TOOL("unshare");
  ZQ_REQUIRE_PYTHON_MODULE("websockets");
  if (zqtest::Run("unshare -nmu true").exitCode != 0) {
    GTEST_SKIP() << "no network, mount and UTS namespaces here (unshare -nmu needs root): avahi-daemon is not run";
  }
  const std::string host = ZQ_API_HOST_PATH;
  ZqScopedXdgFolders xdg;
  ZqTestTempFolder folder;
  const std::string token = zqtest::RunForOutput(host + " --create-token extended").output.substr(0, 64);
  const std::string session = "hostname zq-recorder && exec sh " + std::string(ZQ_SOURCE_DIR) +
                              "/ZqFoundation/tests/data/network/dnssd/avahi-round-trip.sh /usr/bin/python3 " +
                              std::string(ZQ_TEST_DATA_DIR) + "/passthrough/announcement_session.py " + host + " " +
                              token + " " + zqtest::Quoted(folder.Path().string());
  const std::string out = zqtest::RunForOutput("unshare -nmu sh -c " + zqtest::Quoted(session)).output;
  const std::string log = ZqTestTempFolder::ReadFile(folder / "host.log");
  ASSERT_EQ(out.find("SKIP:"), std::string::npos) << "the DNS-SD daemons did not start:\n" << out;

  const std::string devdesc =
      "{\"Devicename\":\"zq-api-host\",\"DeviceDescription\":\"zq-api-host\",\"DeviceType\":"
      "\"com.brellix.device.Server\",\"ServerVersion\":\"" +
      zqf::GetVersion().ToString(ZqVersion::Full) + "\",\"ServerHardware\":\"" +
      ZqPlatform::GetInstance()->GetHardwareName() + "\"}";
  // avahi-browse prints a TXT entry in quotes, with the quotes inside escaped.
  std::string printed = "\"devdesc=";
  for (const char c : devdesc) printed += c == '"' ? std::string("\\\"") : std::string(1, c);
  printed += "\"";
  const std::string record = "zq-recorder;_zqstorage._tcp;local;zq-recorder.local;192.168.77.1;8080\n";
  for (const std::string& expected : {
           std::string("HOST RECORDING SERVER 8081\n"),
           "BROWSED " + record,
           "RECORD " + record,
           "TXT " + printed + "\n",
           "DEVDESC " + devdesc + "\n",
           // The copy is reached at the host's own face, where the host's record would be too.
           std::string("DISCOVERY zq-recorder twin 192.168.77.1\n"),
           std::string("HOST_EXIT 0\n"),
           std::string("WITHDRAWN\n"),
           std::string("GONE\n"),
       }) {
    EXPECT_NE(out.find(expected), std::string::npos) << expected << "\n" << out << "\n" << log;
  }
  EXPECT_EQ(out.find("OWN NOT LISTED 0\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("Traceback"), std::string::npos) << out;
}

}  // namespace recording_server_announcement_test
