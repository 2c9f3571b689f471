/*
 * Runs the network commands through a client API that sits on fake interfaces and compares the
 * replies with exact JSON or error text. Small helpers build the requests, a unit with three
 * interfaces, and a client of a given access level around a controller. Test and client share that
 * controller, so a test can change the unit after registration, hold or fail an apply, and look at
 * what arrived. Tests that use a client end by requiring an empty list of complaints. The last one
 * needs no client and compares the schema, the address parser and Python on the same texts.
 */
#include <zqf/api/commands/NetworkConfigurationApi.h>
#include <zqf/api/commands/NetworkSettingsCommandConfig.h>

#include <zqf/api/framework/ExternalApi.h>
#include <zqf/jsonschema/Validator.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <gtest/gtest.h>

#include "api/commands/UnitControlFakes.h"
#include "support/ZqTestTools.h"

#include <future>
#include <string>
#include <vector>

namespace network_configuration_api_test {

namespace {

using Api::AccessLevel;
using apitest::FakeNetworkController;
using apitest::FakeNetworkInterface;
using apitest::JsonText;
using apitest::UnitApi;
using Obj = ZqKeyValueList;
using Settings = ZqNetworkInterface::Settings;

using apitest::Command;
using apitest::kUnitCategory;
// Requests carry these names in "interface" and they must match to the letter: "main ethernet
// port" is refused below. The expected replies spell them out again, so a renamed constant needs
// those literals changed too.
constexpr const char* kEthernet = "Main ethernet port";
constexpr const char* kWifi = "Main wifi interface";
constexpr const char* kWifi5GHz = "Main wifi 5GHz interface";
// Shares the fragment "Passw0rd" with the two passwords the unit starts with, so one search for
// that fragment finds a leak of the old or the new one.
constexpr const char* kSecret = "s3cretPassw0rd";

Obj GetSettings(const char* name) { return Obj{{"command", "GetNetworkSettings"}, {"interface", name}}; }
// Puts the command first and then copies the given pairs in their order. Extra keys pass through
// as well, which is how the slow-change test adds its "id".
Obj SetSettings(Obj settings) {
  Obj request("command", "SetNetworkSettings");
  for (const auto& pair : settings) request.Add(pair);
  return request;
}
// Holds the keys an access point request needs on the plain wifi interface. Requests for the 5GHz
// one append "frequency" with Add(); leaving out "hiddenSsid" is an error, as the refusal test
// shows.
Obj Wifi(const char* name, const char* ssid) {
  return Obj{{"interface", name},   {"configuration", "accessPoint"},
             {"enabled", true},     {"ssid", ssid},
             {"hiddenSsid", false}, {"password", kSecret}};
}

// The starting values differ from the ones the tests request ("Unit-AP" against "Field AP", DHCP
// against manual), so reading back the requested value proves that the change took place. The
// caller keeps the returned pointer to alter or inspect the unit while a client uses it.
std::shared_ptr<FakeNetworkController> FullUnit() {
  auto unit = std::make_shared<FakeNetworkController>();
  unit->ethernet = std::make_shared<FakeNetworkInterface>("eth0", ZqNetworkInterface::EthernetSettingsDhcp{});
  unit->wifi = std::make_shared<FakeNetworkInterface>(
      "wlan0", ZqNetworkInterface::WifiSettings{true, "Unit-AP", false, "firstPassw0rd"});
  unit->wifi5GHz = std::make_shared<FakeNetworkInterface>(
      "wlan1", ZqNetworkInterface::Wifi5GHzSettings{false, "Unit-5G", true, "otherPassw0rd",
                                                    ZqNetworkInterface::Frequency::Band5GHz});
  ZqNetworkInterface::EthernetSettingsManual defaults;
  defaults.network = {ZqIpv4Address::Parse("192.168.0.10"), 24};
  defaults.gateway = ZqIpv4Address::Parse("192.168.0.1");
  unit->ethernet->defaultStatic = defaults;
  return unit;
}

// The callback captures the shared pointer by value and so holds its own reference to the
// controller. A null controller is a legal argument: the commands are then registered without a
// unit behind them.
UnitApi NetworkApi(AccessLevel level, std::shared_ptr<ZqNetworkController> controller) {
  return UnitApi(level, [controller](Api::ExternalApi& api) {
    Api::NetworkConfigurationApi::RegisterCommands(kUnitCategory, api, controller);
  });
}

// Listing still succeeds with an empty array, while reading and writing settings fail with an
// error. The absence of a unit therefore shows up in the answers and not as a failure to build the
// API.
TEST(NetworkConfigurationApiTest, WithoutAControllerNothingIsConfigurable) {
  UnitApi client = NetworkApi(AccessLevel::Extended, nullptr);
  EXPECT_EQ(client.Run(Command("GetNetworkInterfaces")),
            R"({"ok":true,"command":"GetNetworkInterfaces","data":{"interfaces":[]}})");
  EXPECT_EQ(
      client.Run(GetSettings(kEthernet)),
      R"({"ok":false,"command":"GetNetworkSettings","error":"Error running command GetNetworkSettings: No configurable interfaces"})");
  EXPECT_EQ(client.recorder.Run(SetSettings(Obj{{"interface", kEthernet}, {"configuration", "dhcp"}}))
                .Get("error")
                .GetString(),
            "Error running command SetNetworkSettings: No configurable interfaces");
  EXPECT_EQ(client.recorder.Run(Command("GetDefaultStaticNetworkSettings")).Get("error").GetString(),
            "Error running command GetDefaultStaticNetworkSettings: No available ethernet interfaces");
  // There is no "Error running command" prefix here, unlike the errors above: the ping command was
  // not registered at all, whereas the others were found and failed while running.
  EXPECT_EQ(client.recorder.Run(Command("GetVPNServerPing")).Get("error").GetString(), "Unknown command");
  EXPECT_EQ(client.Complaints(), std::vector<std::string>());
}

TEST(NetworkConfigurationApiTest, ListsTheInterfacesInTheirOrderAndRefusesTheMissingOnes) {
  auto unit = FullUnit();
  // Removed before the client is built and from the middle of the three, so the list must close
  // the gap and keep ethernet ahead of 5GHz.
  unit->wifi = nullptr;
  UnitApi client = NetworkApi(AccessLevel::Admin, unit);
  EXPECT_EQ(
      client.Run(Command("GetNetworkInterfaces")),
      R"({"ok":true,"command":"GetNetworkInterfaces","data":{"interfaces":["Main ethernet port","Main wifi 5GHz interface"]}})");
  // The two commands word the same missing interface differently, so each text is pinned
  // separately.
  EXPECT_EQ(client.recorder.Run(GetSettings(kWifi)).Get("error").GetString(),
            "Error running command GetNetworkSettings: Not a valid interface.");
  EXPECT_EQ(client.recorder.Run(SetSettings(Wifi(kWifi, "AP"))).Get("error").GetString(),
            "Error running command SetNetworkSettings: Unknown network interface");
  // A name that belongs to no interface is quoted back in the error, while the known but absent
  // wifi name above is not.
  EXPECT_EQ(client.recorder.Run(GetSettings("main ethernet port")).Get("error").GetString(),
            "Error running command GetNetworkSettings: Unknown network interface: main ethernet port");
  EXPECT_EQ(client.Complaints(), std::vector<std::string>());
}

// Each case is written with SetNetworkSettings and read with GetNetworkSettings, and both replies
// must carry the same settings text. The comparison is on whole strings, so a changed key order
// fails as well as a changed value.
TEST(NetworkConfigurationApiTest, SettingsRoundTripWithTheirKeysInOrder) {
  auto unit = FullUnit();
  UnitApi client = NetworkApi(AccessLevel::Admin, unit);
  // Pairs a request with the exact "data" object expected from both commands.
  struct Case {
    Obj request;
    const char* settings;
  };
  const Case cases[] = {
      {Obj{{"interface", kEthernet},
           {"configuration", "manual"},
           {"ipAddress", "10.0.0.5"},
           {"networkMask", "255.255.255.0"},
           {"gateway", "10.0.0.1"},
           {"dnsServer", "10.0.0.2"}},
       R"({"configuration":"manual","ipAddress":"10.0.0.5","networkMask":"255.255.255.0","gateway":"10.0.0.1","dnsServer":"10.0.0.2","interface":"Main ethernet port"})"},
      {Obj{{"interface", kEthernet},
           {"configuration", "manual"},
           {"ipAddress", "10.0.0.6"},
           {"networkMask", "255.255.255.255"}},
       R"({"configuration":"manual","ipAddress":"10.0.0.6","networkMask":"255.255.255.255","interface":"Main ethernet port"})"},
      {Obj{{"interface", kEthernet},
           {"configuration", "manual"},
           {"ipAddress", "10.0.0.7"},
           {"networkMask", "0.0.0.0"},
           {"dnsServer", "10.0.0.2"}},
       R"({"configuration":"manual","ipAddress":"10.0.0.7","networkMask":"0.0.0.0","dnsServer":"10.0.0.2","interface":"Main ethernet port"})"},
      {Obj{{"interface", kEthernet}, {"configuration", "dhcp"}, {"ipAddress", "10.0.0.9"}},
       R"({"configuration":"dhcp","interface":"Main ethernet port"})"},
      {Obj{{"interface", kEthernet}, {"configuration", "linkLocal"}},
       R"({"configuration":"linkLocal","interface":"Main ethernet port"})"},
      {Wifi(kWifi, "Field AP"),
       R"({"interface":"Main wifi interface","configuration":"accessPoint","enabled":true,"ssid":"Field AP","hiddenSsid":false})"},
      {Wifi(kWifi5GHz, "Field 5G").Add({"frequency", "2.4 GHz"}),
       R"({"interface":"Main wifi 5GHz interface","configuration":"accessPoint","enabled":true,"ssid":"Field 5G","hiddenSsid":false,"frequency":"2.4 GHz"})"},
  };
  for (const Case& c : cases) {
    // Kept in a local string so that the pointer from c_str() stays valid during the call below.
    const std::string name = c.request.Get("interface").GetString();
    EXPECT_EQ(client.Run(SetSettings(c.request)),
              std::string(R"({"ok":true,"command":"SetNetworkSettings","data":)") + c.settings + "}")
        << c.settings;
    // A second, separate command shows that the settings stayed in the unit and were not just
    // repeated in the reply to the change.
    EXPECT_EQ(client.Run(GetSettings(name.c_str())),
              std::string(R"({"ok":true,"command":"GetNetworkSettings","data":)") + c.settings + "}")
        << c.settings;
  }
  // The password reached the access points and no message.
  EXPECT_EQ(std::get<ZqNetworkInterface::WifiSettings>(unit->wifi->GetSettings()).password, kSecret);
  EXPECT_EQ(std::get<ZqNetworkInterface::Wifi5GHzSettings>(unit->wifi5GHz->GetSettings()).password, kSecret);
  // Searches all the texts recorded so far, so the replies to the wifi changes in the loop are
  // covered along with the reads.
  for (const std::string& text : client.recorder.Texts()) EXPECT_EQ(text.find(kSecret), std::string::npos) << text;
  EXPECT_EQ(client.Run(GetSettings(kWifi5GHz)).find("Passw0rd"), std::string::npos);
  EXPECT_EQ(client.Complaints(), std::vector<std::string>());
}

// Refusals are checked on two paths: through the API, where the error comes as a reply, and on the
// config object itself, where it comes as an exception. Neither may reach an interface.
TEST(NetworkConfigurationApiTest, InvalidRequestsAreRefusedAtOnce) {
  auto unit = FullUnit();
  UnitApi client = NetworkApi(AccessLevel::Admin, unit);
  struct Case {
    Obj request;
    const char* error;
  };
  // The first request lacks "networkMask" and the second lacks "hiddenSsid". The second error is
  // the text of the failed key lookup itself, passed on behind the command's prefix.
  const Case cases[] = {
      {Obj{{"interface", kEthernet}, {"configuration", "manual"}, {"ipAddress", "10.0.0.5"}},
       "Error running command SetNetworkSettings: Manual network configuration requires IP address and network mask"},
      {Obj{{"interface", kWifi},
           {"configuration", "accessPoint"},
           {"enabled", true},
           {"ssid", "AP"},
           {"password", kSecret}},
       "Error running command SetNetworkSettings: ZqKeyValueList::Get() Invalid key: hiddenSsid"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(client.recorder.Run(SetSettings(c.request)).Get("error").GetString(), c.error);
  }
  // What the schema cannot tell, the conversion refuses before anything is queued.
  const NetworkSettingsCommandConfig config(unit);
  const std::pair<Obj, const char*> converted[] = {
      {Obj{{"interface", kEthernet},
           {"configuration", "manual"},
           {"ipAddress", "10.0.0.5"},
           {"networkMask", "255.0.255.0"}},
       "non-contiguous netmask"},
      {Obj{{"interface", kEthernet}, {"configuration", "static"}}, "Unknown ethernet configuration: static"},
      {Wifi(kWifi5GHz, "AP").Add({"frequency", "5GHz"}),
       "ZqKeyValueList::GetEnumValue() could not resolve string value '5GHz' to any enum value."},
      {Obj{{"interface", kEthernet},
           {"configuration", "manual"},
           {"ipAddress", "010.0.0.5"},
           {"networkMask", "255.0.0.0"}},
       "Invalid IPv4 address: 010.0.0.5"},
  };
  for (const auto& [request, error] : converted) {
    try {
      // Both callbacks fail the test when called: a refusal has to leave as an exception and must
      // not also produce an answer.
      config.Set(
          request, [](ZqKeyValueList) { ADD_FAILURE() << "replied"; }, [](const std::string&) { ADD_FAILURE(); });
      // Reached only when Set() returned without throwing; the expected text tells which case it
      // was.
      ADD_FAILURE() << error;
    } catch (const std::exception& failure) {
      EXPECT_STREQ(failure.what(), error);
    }
  }
  // Counts cannot be negative, so a sum of zero means that none of the three interfaces was
  // touched, by the API requests or by the direct calls.
  EXPECT_EQ(unit->ethernet->ApplyCalls() + unit->wifi->ApplyCalls() + unit->wifi5GHz->ApplyCalls(), 0);
  EXPECT_EQ(client.Complaints(), std::vector<std::string>());
}

// Follows one change that is held inside the interface while other commands run, then released. It
// must give no answer while held, and one answer afterwards with the settings as the unit kept
// them.
TEST(NetworkConfigurationApiTest, ASlowChangeAnswersOnceFromThePoolWithWhatWasReadBack) {
  auto unit = FullUnit();
  UnitApi client = NetworkApi(AccessLevel::Admin, unit);
  // Must come before the request is sent, or the change could finish and answer before the test
  // looks.
  unit->ethernet->HoldApply(true);
  // The unit keeps its own DNS server whatever was asked.
  unit->ethernet->Adjust([](const Settings& settings) {
    // The settings are a variant within a variant: first ethernet, then manual. std::get throws
    // when another alternative is held, so this adjustment fits only manual ethernet requests like
    // the one below.
    auto manual =
        std::get<ZqNetworkInterface::EthernetSettingsManual>(std::get<ZqNetworkInterface::EthernetSettings>(settings));
    manual.dnsServer = ZqIpv4Address::Parse("10.0.0.53");
    return Settings(ZqNetworkInterface::EthernetSettings(manual));
  });
  const Obj request = SetSettings(Obj{{"id", 1},
                                      {"interface", kEthernet},
                                      {"configuration", "manual"},
                                      {"ipAddress", "10.0.0.5"},
                                      {"networkMask", "255.255.0.0"}});
  // Taken before the request, so that all later message counts are relative to this point.
  const std::size_t before = client.recorder.Count();
  client.api.RunCommand(request);
  // Waits until the change is inside the interface. Without this, the unchanged count below could
  // simply mean that the work had not begun.
  ASSERT_TRUE(unit->ethernet->WaitForApplyCalls(1));
  EXPECT_EQ(client.recorder.Count(), before);
  // Other commands are answered meanwhile.
  EXPECT_EQ(client.Run(Command("GetNetworkInterfaces")).find("\"ok\":true"), 1u);
  unit->ethernet->HoldApply(false);
  // The access level refuses this command for an admin client, and the refusal still carries the
  // request's own id 2.
  EXPECT_EQ(
      JsonText(client.recorder.Run(Obj{{"command", "GetDefaultStaticNetworkSettings"}, {"id", 2}})),
      R"({"ok":false,"command":"GetDefaultStaticNetworkSettings","id":2,"error":"Too low access level to run the command: GetDefaultStaticNetworkSettings"})");
  // Three messages are due: the interface list, the refused command and the held change. The
  // change finishes on its own after the release, so the test has to wait for it.
  ASSERT_TRUE(client.recorder.WaitForCount(before + 3));
  std::vector<std::string> answers;
  // Picks the answers by command name because the released change may land before or after the
  // refusal. Comparing the whole vector also catches a duplicate answer.
  for (const std::string& text : client.recorder.Texts()) {
    if (text.find(R"("command":"SetNetworkSettings")") != std::string::npos) answers.push_back(text);
  }
  EXPECT_EQ(
      answers,
      (std::vector<std::string>{
          R"({"ok":true,"command":"SetNetworkSettings","id":1,"data":{"configuration":"manual","ipAddress":"10.0.0.5","networkMask":"255.255.0.0","dnsServer":"10.0.0.53","interface":"Main ethernet port"}})"}));
  // A failure while applying is the one answer.
  unit->wifi->FailWith("the radio is off");
  EXPECT_EQ(
      client.Run(SetSettings(Wifi(kWifi, "AP"))),
      R"({"ok":false,"command":"SetNetworkSettings","error":"Error running command SetNetworkSettings: the radio is off"})");
  unit->wifi->FailWith("");
  EXPECT_EQ(client.Complaints(), std::vector<std::string>());
}

// Access is checked from three sides: an extended client may run the commands, an admin client is
// refused the defaults and the ping, and a read-only client may not change settings. All of them
// share one unit.
TEST(NetworkConfigurationApiTest, DefaultStaticSettingsAndTheVpnPingAreForExtendedClients) {
  auto unit = FullUnit();
  UnitApi client = NetworkApi(AccessLevel::Extended, unit);
  EXPECT_EQ(
      client.Run(Command("GetDefaultStaticNetworkSettings")),
      R"({"ok":true,"command":"GetDefaultStaticNetworkSettings","data":{"configuration":"manual","ipAddress":"192.168.0.10","networkMask":"255.255.255.0","gateway":"192.168.0.1","interface":"Main ethernet port"}})");
  EXPECT_EQ(client.Run(Command("GetVPNServerPing")),
            R"({"ok":true,"command":"GetVPNServerPing","data":{"enabled":false,"address":"10.8.0.1"}})");
  EXPECT_EQ(client.Run(Obj{{"command", "SetVPNServerPing"}, {"enabled", true}, {"address", "10.8.0.9"}}),
            R"({"ok":true,"command":"SetVPNServerPing","data":{"enabled":true,"address":"10.8.0.9"}})");
  // The reply is what the unit kept, not the request.
  EXPECT_EQ(client.Run(Obj{{"command", "SetVPNServerPing"}, {"enabled", true}, {"address", "10.8.0.9; reboot"}}),
            R"({"ok":true,"command":"SetVPNServerPing","data":{"enabled":false,"address":"10.8.0.9"}})");
  // The defaults are looked up when the command runs, so clearing them after registration turns
  // the earlier success into an error. Its text is the what() of std::bad_optional_access, whose
  // wording belongs to the standard library.
  unit->ethernet->defaultStatic.reset();
  EXPECT_EQ(client.recorder.Run(Command("GetDefaultStaticNetworkSettings")).Get("error").GetString(),
            "Error running command GetDefaultStaticNetworkSettings: bad optional access");
  UnitApi admin = NetworkApi(AccessLevel::Admin, unit);
  for (const char* name : {"GetDefaultStaticNetworkSettings", "GetVPNServerPing"}) {
    // A refusal by level names the command and has no "Error running command" prefix. It also
    // differs from "Unknown command", so a client can tell forbidden from absent.
    EXPECT_EQ(admin.recorder.Run(Command(name)).Get("error").GetString(),
              std::string("Too low access level to run the command: ") + name);
  }
  UnitApi readOnly = NetworkApi(AccessLevel::ReadOnly, unit);
  EXPECT_EQ(readOnly.recorder.Run(SetSettings(Obj{{"interface", kEthernet}, {"configuration", "dhcp"}}))
                .Get("error")
                .GetString(),
            "Too low access level to run the command: SetNetworkSettings");
  // Without the ping at registration the two commands do not exist, even if it comes later.
  unit->supportsPing = false;
  UnitApi noPing = NetworkApi(AccessLevel::Extended, unit);
  // Switched back on before the query, so the failure can come only from what registration saw.
  unit->supportsPing = true;
  EXPECT_EQ(noPing.recorder.Run(Command("GetVPNServerPing")).Get("error").GetString(), "Unknown command");
  EXPECT_EQ(client.Complaints(), std::vector<std::string>());
}

// Puts each text to three judges: the published schema, Parse() and Python's ipaddress. Schema and
// parser are compared address by address, then the schema's verdicts with Python's as one block of
// text.
TEST(NetworkConfigurationApiTest, Ipv4FormatAgreesWithPythonsIpaddress) {
  ZQ_REQUIRE_TOOL("/usr/bin/python3");
  const std::vector<std::string> addresses = {"10.0.0.5",  " 10.0.0.5",       "10.0.0.5 ",   "010.0.0.5", "10.0.0.256",
                                              "0.0.0.0",   "255.255.255.255", "1.2.3",       "1.2.3.4.5", "1.2.3.-4",
                                              "0x1.2.3.4", "1.2.3.04",        "192.168.1.1", "",          "1..2.3"};
  const ZqKeyValueList schema = NetworkSettingsCommandConfig::GetResponseSchema();
  std::string script = "import ipaddress\nfor text in [";
  // Each address goes between single quotes without escaping, so a new entry must not contain a
  // quote or a backslash.
  for (const std::string& address : addresses) script += "'" + address + "',";
  script +=
      "]:\n    try:\n        ipaddress.IPv4Address(text)\n        print('ok')\n    except ValueError:\n"
      "        print('refused')\n";
  const zqtest::CommandResult python = zqtest::Run("/usr/bin/python3 -c " + zqtest::Quoted(script));
  // Refused addresses are caught inside the script as ValueError, so a nonzero exit means that the
  // script itself did not run through.
  ASSERT_EQ(python.exitCode, 0) << python.output;
  std::string ours;
  for (const std::string& address : addresses) {
    // The other values are valid and fixed, which leaves the address alone to decide the schema's
    // verdict.
    const Obj settings{
        {"interface", kEthernet}, {"configuration", "manual"}, {"ipAddress", address}, {"networkMask", "255.0.0.0"}};
    const bool valid = Json::Schema::Validate(settings, schema).Passed();
    bool parsed = true;
    try {
      // Only std::invalid_argument counts as a refusal; another exception type would fail the
      // test.
      ZqIpv4Address::Parse(address);
    } catch (const std::invalid_argument&) {
      parsed = false;
    }
    EXPECT_EQ(valid, parsed) << "'" << address << "'";
    // Builds the same lines that Python prints, newline included and in the same order, so the two
    // outputs can be compared directly.
    ours += valid ? "ok\n" : "refused\n";
  }
  EXPECT_EQ(ours, python.output);
}

}  // namespace

}  // namespace network_configuration_api_test
