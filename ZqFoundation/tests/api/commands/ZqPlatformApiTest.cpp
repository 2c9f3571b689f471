#include <zqf/api/commands/NetworkConfigurationApi.h>
#include <zqf/api/commands/TimeSyncApi.h>
#include <zqf/api/commands/ZqPlatformApi.h>

#include <zqf/api/framework/ExternalApi.h>
#include <zqf/platform/ZqNetworkInterfaces.h>
#include <zqf/value/ZqValue.h>

#include <gtest/gtest.h>

#include "api/commands/UnitControlFakes.h"
#include "support/ZqTestTools.h"

#include <arpa/inet.h>

#include <string>
#include <vector>

namespace zq_platform_api_test {

namespace {

using Api::AccessLevel;
using apitest::FakeHandheldHardware;
using apitest::FakeNetworkController;
using apitest::FakeNetworkInterface;
using apitest::FakeRecoveryInterface;
using apitest::FakeTimeController;
using apitest::FakeUnitController;
using apitest::RecordingPlatform;
using apitest::UnitApi;
using Obj = ZqKeyValueList;

using apitest::Command;
using apitest::kUnitCategory;

Obj Enabled(const char* name, bool enabled) { return Obj{{"command", name}, {"enabled", enabled}}; }
Obj Init(const char* stream, const char* id) {
  return Obj{{"command", "InitStream"}, {"stream", stream}, {"streamId", id}};
}

UnitApi PlatformApi(AccessLevel level, RecordingPlatform& platform, std::string scheme = "http:") {
  return UnitApi(level, [&](Api::ExternalApi& api) {
    Api::ZqPlatformApi::RegisterCommands(kUnitCategory, api, &platform, scheme);
  });
}

ZqIpv4InterfaceAddress Address(const char* name, const char* text) {
  in_addr address{};
  inet_pton(AF_INET, text, &address);
  return ZqIpv4InterfaceAddress{name, address.s_addr, 0};
}

TEST(ZqPlatformApiTest, HostActionsReachThePlatformAtTheirLevels) {
  RecordingPlatform platform;
  UnitApi admin = PlatformApi(AccessLevel::Admin, platform);
  EXPECT_EQ(admin.Run(Command("Reboot")), R"({"ok":true,"command":"Reboot","data":{}})");
  EXPECT_EQ(admin.Run(Command("ResetToFactoryDefaults")),
            R"({"ok":true,"command":"ResetToFactoryDefaults","data":{}})");
  EXPECT_EQ(admin.Run(Command("ShutdownUnit")),
            R"({"ok":false,"command":"ShutdownUnit","error":"Too low access level to run the command: ShutdownUnit"})");
  EXPECT_EQ(platform.actions, (std::vector<std::string>{"reboot", "reset keeping the network"}));
  UnitApi readOnly = PlatformApi(AccessLevel::ReadOnly, platform);
  for (const char* name : {"Reboot", "ResetToFactoryDefaults", "ShutdownUnit", "GetUnitHostname"}) {
    EXPECT_EQ(readOnly.recorder.Run(Command(name)).Get("error").GetString(),
              std::string("Too low access level to run the command: ") + name);
  }
  UnitApi extended = PlatformApi(AccessLevel::Extended, platform);
  EXPECT_EQ(extended.Run(Command("ShutdownUnit")), R"({"ok":true,"command":"ShutdownUnit","data":{}})");
  EXPECT_EQ(extended.Run(Command("GetUnitHostname")),
            R"({"ok":true,"command":"GetUnitHostname","data":{"hostname":"unit-7"}})");
  EXPECT_EQ(platform.actions, (std::vector<std::string>{"reboot", "reset keeping the network", "shutdown"}));
  // A second registration on the same API fails at its first command.
  try {
    Api::ZqPlatformApi::RegisterCommands(kUnitCategory, extended.api, &platform, "http:");
    ADD_FAILURE() << "registered twice";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Command with identifier Reboot already exists");
  }
}

TEST(ZqPlatformApiTest, ShutdownCapabilityIsTheProcessWidePlatforms) {
  RecordingPlatform registered;
  UnitApi client = PlatformApi(AccessLevel::Extended, registered);
  EXPECT_EQ(client.Run(Command("GetShutdownCapability")),
            R"({"ok":true,"command":"GetShutdownCapability","data":{"shutdownCapability":false}})");
  RecordingPlatform processWide;
  const ZqScopedPlatformOverride override(processWide);
  EXPECT_EQ(client.Run(Command("GetShutdownCapability")),
            R"({"ok":true,"command":"GetShutdownCapability","data":{"shutdownCapability":true}})");
}

TEST(ZqPlatformApiTest, SystemConfigUrlNamesTheFirstInterfacesAddressOrTheHost) {
  const ZqScopedNetworkInterfacesOverride addresses([] {
    return std::vector<ZqIpv4InterfaceAddress>{Address("eth0", "192.168.1.5"), Address("wlan0", "0.0.0.0"),
                                               Address("wlan0", "10.1.2.3"), Address("wlan0", "10.1.2.4"),
                                               Address("wlan1", "10.5.0.1")};
  });
  auto make = [](const char* name) {
    return std::make_shared<FakeNetworkInterface>(name, ZqNetworkInterface::Settings{});
  };
  struct Case {
    const char* what;
    const char* wifi;
    const char* wifi5GHz;
    const char* ethernet;
    bool controller;
    const char* scheme;
    const char* url;
  };
  const Case cases[] = {
      {"no network controller", nullptr, nullptr, nullptr, false, "http:", "http://unit-7/preferences"},
      {"an empty scheme", nullptr, nullptr, nullptr, false, "", "//unit-7/preferences"},
      {"the wifi's first address", "wlan0", "wlan1", "eth0", true, "https:", "https://10.1.2.3/preferences"},
      {"wifi without an address", "wlan9", nullptr, "eth0", true, "http:", "http://unit-7/preferences"},
      {"the 5 GHz wifi before ethernet", nullptr, "wlan1", "eth0", true, "http:", "http://10.5.0.1/preferences"},
      {"ethernet alone", nullptr, nullptr, "eth0", true, "http:", "http://192.168.1.5/preferences"},
      {"no interface", nullptr, nullptr, nullptr, true, "http:", "http://unit-7/preferences"},
  };
  for (const Case& c : cases) {
    RecordingPlatform platform;
    if (c.controller) {
      auto network = std::make_shared<FakeNetworkController>();
      if (c.wifi) network->wifi = make(c.wifi);
      if (c.wifi5GHz) network->wifi5GHz = make(c.wifi5GHz);
      if (c.ethernet) network->ethernet = make(c.ethernet);
      platform.network = network;
    }
    UnitApi client = PlatformApi(AccessLevel::ReadOnly, platform, c.scheme);
    EXPECT_EQ(client.Run(Command("GetSystemConfigUrl")),
              std::string(R"({"ok":true,"command":"GetSystemConfigUrl","data":{"url":")") + c.url + "\"}}")
        << c.what;
  }
}

TEST(ZqPlatformApiTest, RecoveryInterfaceCommandsExistOnlyWhereItIsAvailable) {
  RecordingPlatform platform;
  UnitApi without = PlatformApi(AccessLevel::Admin, platform);
  EXPECT_EQ(without.Run(Command("GetRecoveryInterfaceEnabled")),
            R"({"ok":false,"command":"GetRecoveryInterfaceEnabled","error":"Unknown command"})");
  auto recovery = std::make_shared<FakeRecoveryInterface>();
  recovery->available = false;
  platform.recovery = recovery;
  UnitApi unavailable = PlatformApi(AccessLevel::Admin, platform);
  EXPECT_EQ(unavailable.recorder.Run(Enabled("SetRecoveryInterfaceEnabled", true)).Get("error").GetString(),
            "Unknown command");
  recovery->available = true;
  UnitApi client = PlatformApi(AccessLevel::Admin, platform);
  EXPECT_EQ(client.Run(Enabled("SetRecoveryInterfaceEnabled", true)),
            R"({"ok":true,"command":"SetRecoveryInterfaceEnabled","data":{"message":"Recovery interface enabled"}})");
  EXPECT_EQ(client.Run(Command("GetRecoveryInterfaceEnabled")),
            R"({"ok":true,"command":"GetRecoveryInterfaceEnabled","data":{"recoveryInterfaceEnabled":true}})");
  EXPECT_EQ(client.Run(Enabled("SetRecoveryInterfaceEnabled", false)),
            R"({"ok":true,"command":"SetRecoveryInterfaceEnabled","data":{"message":"Recovery interface disabled"}})");
  EXPECT_FALSE(recovery->enabled);
  recovery->available = false;
  EXPECT_EQ(client.Run(Command("GetRecoveryInterfaceEnabled")),
            R"({"ok":false,"command":"GetRecoveryInterfaceEnabled","error":"Error running command )"
            R"(GetRecoveryInterfaceEnabled: This system does not have a recovery interface."})");
  platform.recovery = nullptr;
  EXPECT_EQ(client.recorder.Run(Enabled("SetRecoveryInterfaceEnabled", true)).Get("error").GetString(),
            "Error running command SetRecoveryInterfaceEnabled: This system does not have a recovery interface.");
  EXPECT_EQ(client.recorder.Run(Command("SetRecoveryInterfaceEnabled")).Get("ok").GetBoolean(), false);
  EXPECT_EQ(client.Complaints(), std::vector<std::string>());
}

TEST(ZqPlatformApiTest, RecordOnBootAndTheRestrictedInterfaceAreSwitchedReadBackAndStreamed) {
  auto unit = std::make_shared<FakeUnitController>(true, true);
  UnitApi client(AccessLevel::Extended,
                 [&](Api::ExternalApi& api) { Api::ZqPlatformApi::RegisterCommands(kUnitCategory, api, unit); });
  EXPECT_EQ(client.Run(Init("RecordOnBootChanged", "boot")),
            R"({"ok":true,"command":"InitStream","data":{"stream":"RecordOnBootChanged","streamId":"boot"}})");
  const std::size_t afterInit = client.recorder.Count();
  EXPECT_EQ(client.Run(Enabled("SetRecordOnBoot", true)),
            R"({"ok":true,"command":"SetRecordOnBoot","data":{"enabled":true}})");
  EXPECT_EQ(client.Run(Command("GetRecordOnBoot")),
            R"({"ok":true,"command":"GetRecordOnBoot","data":{"enabled":true}})");
  EXPECT_EQ(client.Run(Enabled("SetRestrictedUserInterface", true)),
            R"({"ok":true,"command":"SetRestrictedUserInterface","data":{"enabled":true}})");
  EXPECT_EQ(client.Run(Command("GetRestrictedUserInterface")),
            R"({"ok":true,"command":"GetRestrictedUserInterface","data":{"enabled":true}})");
  EXPECT_TRUE(unit->recordOnBootEnabled);
  EXPECT_TRUE(unit->restrictedEnabled);
  // One message per change, the one of a change by the API before that command's reply; a
  // change of the restricted interface sends the unchanged record-on-boot value too.
  const std::vector<std::string> texts = client.recorder.Texts();
  const std::vector<std::string> after(texts.begin() + static_cast<long>(afterInit), texts.end());
  const std::string message = R"({"ok":true,"stream":"RecordOnBootChanged","streamId":"boot","data":{"enabled":true}})";
  EXPECT_EQ(after, (std::vector<std::string>{
                       message, R"({"ok":true,"command":"SetRecordOnBoot","data":{"enabled":true}})",
                       R"({"ok":true,"command":"GetRecordOnBoot","data":{"enabled":true}})", message,
                       R"({"ok":true,"command":"SetRestrictedUserInterface","data":{"enabled":true}})",
                       R"({"ok":true,"command":"GetRestrictedUserInterface","data":{"enabled":true}})"}));
  // After StopStream nothing follows.
  client.Run(Obj{{"command", "StopStream"}, {"streamId", "boot"}});
  const std::size_t stopped = client.recorder.Count();
  unit->SetRecordOnBootEnabled(false);
  EXPECT_EQ(client.recorder.Count(), stopped);
  EXPECT_EQ(client.Complaints(), std::vector<std::string>());
}

TEST(ZqPlatformApiTest, UnitCommandsExistOnlyForTheFeaturesTheUnitHas) {
  struct Case {
    std::shared_ptr<ZqUnitController> unit;
    std::vector<std::string> commands;
  };
  const Case cases[] = {
      {nullptr, {}},
      {std::make_shared<GenericUnitController>(), {}},
      {std::make_shared<FakeUnitController>(true, false), {"GetRecordOnBoot", "SetRecordOnBoot"}},
      {std::make_shared<FakeUnitController>(false, true), {"GetRestrictedUserInterface", "SetRestrictedUserInterface"}},
  };
  for (const Case& c : cases) {
    Api::ExternalApi api(AccessLevel::Extended, "Unit", "", "stream", 8);
    Api::ZqPlatformApi::RegisterCommands(kUnitCategory, api, c.unit);
    EXPECT_EQ(api.GetCommandList(), c.commands);
    EXPECT_EQ(api.GetStreamList().size(), c.commands.size() == 2 && c.commands[0] == "GetRecordOnBoot" ? 1u : 0u);
  }
}

TEST(ZqPlatformApiTest, BatteryStreamSendsEachReadingAsThePlatformSerialisesIt) {
  auto hardware = std::make_shared<FakeHandheldHardware>();
  UnitApi client(AccessLevel::Extended,
                 [&](Api::ExternalApi& api) { Api::ZqPlatformApi::RegisterCommands(kUnitCategory, api, hardware); });
  client.Run(Init("BatteryStatus", "early"));
  const std::size_t afterInit = client.recorder.Count();
  BatteryStatus charging;
  charging.state = BatteryStatus::State::ConnectedToExternalPowerAndCharging;
  charging.chargePercent = {55, 10, 100};
  charging.timeToFull = ZqTimeInterval::Seconds(1800.9);
  hardware->Report(charging);
  BatteryStatus draining;
  draining.state = BatteryStatus::State::Discharging;
  draining.chargePercent = {5, 10, 100};
  draining.timeToEmpty = ZqTimeInterval::Seconds(59.99);
  draining.timeToFull = ZqTimeInterval::Seconds(0);
  hardware->Report(draining);
  BatteryStatus odd;
  odd.state = static_cast<BatteryStatus::State>(9);
  odd.chargePercent = {100, 0, 100};
  hardware->Report(odd);
  const std::vector<std::string> texts = client.recorder.Texts();
  const std::string head = R"({"ok":true,"stream":"BatteryStatus","streamId":)";
  EXPECT_EQ(
      std::vector<std::string>(texts.begin() + static_cast<long>(afterInit), texts.end()),
      (std::vector<std::string>{
          head +
              R"("early","data":{"State":"ConnectedToExternalPowerAndCharging","ChargePercent":50,"TimeToFullSeconds":1800}})",
          head +
              R"("early","data":{"State":"Discharging","ChargePercent":1,"TimeToEmptySeconds":59,"TimeToFullSeconds":0}})",
          head + R"("early","data":{"State":"NotSupported","ChargePercent":100}})"}));
  // A subscription started after a reading gets it at once.
  const std::size_t before = client.recorder.Count();
  client.Run(Init("BatteryStatus", "late"));
  const std::vector<std::string> late = client.recorder.Texts();
  ASSERT_EQ(late.size(), before + 2);
  EXPECT_EQ(late[before], head + R"("late","data":{"State":"NotSupported","ChargePercent":100}})");
  // A reading whose scale is broken reaches the hardware's own code as an error, and fails a new
  // subscription.
  BatteryStatus broken;
  broken.chargePercent = {5, 100, 100};
  EXPECT_THROW(hardware->Report(broken), std::invalid_argument);
  EXPECT_EQ(client.recorder.Run(Init("BatteryStatus", "broken")).Get("error").GetString(),
            "Error running command InitStream: Error initializing stream BatteryStatus: Battery charge percent max "
            "value is less than max");
  EXPECT_EQ(client.Complaints(), std::vector<std::string>());
}

// Every set on one client with every feature, as a unit's host would register them.
TEST(ZqPlatformApiTest, PythonJsonschemaAcceptsEveryPublishedSchemaAndMessage) {
  ZQ_REQUIRE_TOOL("jq");
  ZQ_REQUIRE_PYTHON_MODULE("jsonschema");
  RecordingPlatform platform;
  platform.recovery = std::make_shared<FakeRecoveryInterface>();
  auto network = std::make_shared<FakeNetworkController>();
  network->ethernet = std::make_shared<FakeNetworkInterface>("eth0", ZqNetworkInterface::EthernetSettingsDhcp{});
  network->wifi5GHz = std::make_shared<FakeNetworkInterface>(
      "wlan1", ZqNetworkInterface::Wifi5GHzSettings{true, "Unit-5G", false, "hiddenPassw0rd",
                                                    ZqNetworkInterface::Frequency::Band5GHz});
  platform.network = network;
  auto unit = std::make_shared<FakeUnitController>(true, true);
  auto hardware = std::make_shared<FakeHandheldHardware>();
  auto time = std::make_shared<FakeTimeController>();
  UnitApi client(AccessLevel::Extended, [&](Api::ExternalApi& api) {
    Api::ZqPlatformApi::RegisterCommands(kUnitCategory, api, &platform, "http:");
    Api::ZqPlatformApi::RegisterCommands(kUnitCategory, api, unit);
    Api::ZqPlatformApi::RegisterCommands(kUnitCategory, api, hardware);
    Api::TimeSyncApi::RegisterCommands(kUnitCategory, api, time);
    Api::NetworkConfigurationApi::RegisterCommands(kUnitCategory, api, network);
  });
  for (const char* stream : {"RecordOnBootChanged", "BatteryStatus", "OnTimeSyncSettings"})
    client.Run(Init(stream, stream));
  BatteryStatus status;
  status.timeToEmpty = ZqTimeInterval::Seconds(600);
  hardware->Report(status);
  const Obj requests[] = {Command("Reboot"),
                          Command("ShutdownUnit"),
                          Command("GetSystemConfigUrl"),
                          Command("GetUnitHostname"),
                          Command("GetShutdownCapability"),
                          Command("GetRecoveryInterfaceEnabled"),
                          Enabled("SetRecoveryInterfaceEnabled", true),
                          Enabled("SetRecordOnBoot", true),
                          Command("GetRecordOnBoot"),
                          Enabled("SetRestrictedUserInterface", true),
                          Command("GetRestrictedUserInterface"),
                          Command("GetTimeSyncSettings"),
                          Obj{{"command", "SetTimeSyncSettings"}, {"strategy", "ntp"}, {"ntpServer", "pool.ntp.org"}},
                          Obj{{"command", "SetTimeSyncSettings"}, {"strategy", "ntp"}},
                          Command("GetTimeSyncStatus"),
                          Command("GetCurrentTime"),
                          Command("GetNetworkInterfaces"),
                          Obj{{"command", "GetNetworkSettings"}, {"interface", "Main ethernet port"}},
                          Obj{{"command", "GetNetworkSettings"}, {"interface", "Main wifi 5GHz interface"}},
                          Obj{{"command", "GetNetworkSettings"}, {"interface", "Main wifi interface"}},
                          Obj{{"command", "SetNetworkSettings"},
                              {"interface", "Main ethernet port"},
                              {"configuration", "manual"},
                              {"ipAddress", "10.0.0.5"},
                              {"networkMask", "255.255.255.0"},
                              {"gateway", "10.0.0.1"}},
                          Obj{{"command", "SetNetworkSettings"},
                              {"interface", "Main wifi 5GHz interface"},
                              {"configuration", "accessPoint"},
                              {"enabled", true},
                              {"ssid", "Field"},
                              {"hiddenSsid", true},
                              {"password", "newPassw0rd9"},
                              {"frequency", "2.4 GHz"}},
                          Command("GetDefaultStaticNetworkSettings"),
                          Command("GetVPNServerPing"),
                          Obj{{"command", "SetVPNServerPing"}, {"enabled", true}, {"address", "10.8.0.2"}}};
  for (const Obj& request : requests) client.recorder.Run(request);
  apitest::Published published = client.Judged();
  ASSERT_GT(published.messages.size(), 30u);
  EXPECT_EQ(apitest::JudgeWithJsonschema(published), std::vector<std::string>());
  const zqtest::CommandResult jq = apitest::JudgeWithJq(published);
  EXPECT_EQ(jq.output, "true\n");
  for (const std::string& text : client.recorder.Texts()) {
    EXPECT_EQ(text.find("Passw0rd"), std::string::npos) << text;
  }
  EXPECT_EQ(platform.actions, (std::vector<std::string>{"reboot", "shutdown"}));
}

}  // namespace

}  // namespace zq_platform_api_test
