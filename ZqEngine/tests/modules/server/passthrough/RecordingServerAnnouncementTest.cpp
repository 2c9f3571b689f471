// The API host's recording-server face announced through a real avahi-daemon, in network, mount
// and UTS namespaces of the test's own (avahi-round-trip.sh) whose host name is "zq-recorder":
// avahi-browse sees the record with this machine's description in its TXT entry, python3's json
// reads that entry, the host's own discovery leaves the record out while it lists a copy of it
// under another name, and the record goes with the host (announcement_session.py). The record
// found on IPv4 may resolve to the host's IPv4 or to its IPv6 link-local address: avahi resolves the
// host name to either; the session takes both as the host's own.
#include <zqf/platform/ZqPlatform.h>
#include <zqf/version/ZqBuildInfo.h>

#include <support/ZqScopedXdgFolders.h>
#include <support/ZqTestTempFolder.h>
#include <support/ZqTestTools.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace recording_server_announcement_test {

// The session's reading of avahi-browse's parsable lines, without avahi: which line is the host's
// record and whether its address is one of the host's.
TEST(RecordingServerAnnouncementTest, TheSessionTakesTheHostsRecordAtEachOfItsAddressesAndNoOther) {
  ZQ_REQUIRE_TOOL("/usr/bin/python3");
  const std::string zqdns0 = "fe80::1c5f:c4ff:fe41:219b";
  const std::string zqdns1 = "fe80::b485:94ff:feea:606c";
  const auto resolved = [](const std::string& where, const std::string& name, const std::string& address) {
    return "=;" + where + ";" + name + ";_zqstorage._tcp;local;zq-recorder.local;" + address + ";8080;\"a=b\"\n";
  };
  const std::string own = "RECORD zq-recorder;_zqstorage._tcp;local;zq-recorder.local;own;8080\nTXT \"a=b\"\n";
  struct Case {
    const char* name;
    std::string lines;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {.name = "found on IPv4, resolved to the IPv4",
       .lines = resolved("zqdns0;IPv4", "zq-recorder", "192.168.77.1"),
       .expected = own},
      {.name = "found on IPv4, resolved to the link-local address of its end",
       .lines = resolved("zqdns0;IPv4", "zq-recorder", zqdns0),
       .expected = own},
      {.name = "found on IPv4, resolved to the link-local address of the other end",
       .lines = resolved("zqdns0;IPv4", "zq-recorder", zqdns1),
       .expected = own},
      {.name = "the same address written out in full",
       .lines = resolved("zqdns0;IPv4", "zq-recorder", "fe80:0:0:0:1c5f:c4ff:fe41:219b"),
       .expected = own},
      {.name = "resolved to another machine's IPv4",
       .lines = resolved("zqdns0;IPv4", "zq-recorder", "192.168.77.2"),
       .expected = "RECORD zq-recorder;_zqstorage._tcp;local;zq-recorder.local;192.168.77.2;8080\nTXT \"a=b\"\n"},
      {.name = "resolved to another machine's link-local address",
       .lines = resolved("zqdns0;IPv4", "zq-recorder", "fe80::99"),
       .expected = "RECORD zq-recorder;_zqstorage._tcp;local;zq-recorder.local;fe80::99;8080\nTXT \"a=b\"\n"},
      {.name = "the record on IPv4 on zqdns0 among the other interfaces' and protocols'",
       .lines = resolved("zqdns1;IPv6", "zq-recorder", zqdns1) + resolved("lo;IPv4", "zq-recorder", "127.0.0.1") +
                resolved("zqdns0;IPv6", "zq-recorder", zqdns0) + resolved("zqdns0;IPv4", "zq-recorder", zqdns0),
       .expected = own},
      {.name = "only other interfaces and protocols",
       .lines = resolved("zqdns1;IPv6", "zq-recorder", zqdns1) + resolved("lo;IPv4", "zq-recorder", "127.0.0.1"),
       .expected = "NO RECORD\n"},
      {.name = "only the copy under another name, and the record not yet resolved",
       .lines = resolved("zqdns0;IPv4", "zq-recorder twin", "192.168.77.1") +
                "+;zqdns0;IPv4;zq-recorder;_zqstorage._tcp;local\n",
       .expected = "NO RECORD\n"},
  };
  ZqTestTempFolder folder;
  for (const Case& c : cases) {
    ZqTestTempFolder::WriteFile(folder / "lines", c.lines);
    const auto result = zqtest::RunForOutput("/usr/bin/python3 " + std::string(ZQ_TEST_DATA_DIR) +
                                             "/passthrough/announcement_session.py --record 192.168.77.1 " + zqdns0 +
                                             " " + zqdns1 + " < " + zqtest::Quoted((folder / "lines").string()));
    EXPECT_EQ(result.exitCode, 0) << c.name;
    EXPECT_EQ(result.output, c.expected) << c.name;
  }
}

TEST(RecordingServerAnnouncementTest, AvahiBrowseSeesTheHostUntilItEndsAndItsDiscoveriesLeaveItOut) {
  ZQ_REQUIRE_TOOL("avahi-daemon");
  ZQ_REQUIRE_TOOL("avahi-browse");
  ZQ_REQUIRE_TOOL("avahi-publish");
  ZQ_REQUIRE_TOOL("dbus-daemon");
  ZQ_REQUIRE_TOOL("hostname");
  ZQ_REQUIRE_TOOL("ip");
  ZQ_REQUIRE_TOOL("unshare");
  ZQ_REQUIRE_PYTHON_MODULE("websockets");
  ZQ_REQUIRE_NAMESPACES("-rnmu");
  const std::string host = ZQ_API_HOST_PATH;
  ZqScopedXdgFolders xdg;
  ZqTestTempFolder folder;
  const std::string token = zqtest::RunForOutput(host + " --create-token extended").output.substr(0, 64);
  const std::string session = "hostname zq-recorder && exec sh " + std::string(ZQ_SOURCE_DIR) +
                              "/ZqFoundation/tests/data/network/dnssd/avahi-round-trip.sh /usr/bin/python3 " +
                              std::string(ZQ_TEST_DATA_DIR) + "/passthrough/announcement_session.py " + host + " " +
                              token + " " + zqtest::Quoted(folder.Path().string());
  const std::string out = zqtest::RunForOutput("unshare -rnmu sh -c " + zqtest::Quoted(session)).output;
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
  // "own": the host's IPv4 or the IPv6 link-local address of the veth pair, whichever avahi resolved.
  const std::string record = "zq-recorder;_zqstorage._tcp;local;zq-recorder.local;own;8080\n";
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
