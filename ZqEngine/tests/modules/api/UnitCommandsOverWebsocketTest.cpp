// The unit's commands with fake controllers, reached from outside over the External API server
// with python3-websockets: a slow network change answers later, from the pool, while the session
// goes on, and battery readings arrive as stream messages.
#include "modules/api/ApiServerFixture.h"

#include <zqf/api/commands/NetworkConfigurationApi.h>
#include <zqf/api/commands/ZqPlatformApi.h>

#include "api/commands/UnitControlFakes.h"
#include "support/ZqPrivateNetwork.h"
#include "support/ZqTestTempFolder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Api::AccessLevel;

TEST(UnitCommandsOverWebsocketTest, ASlowNetworkChangeAndBatteryReadingsReachTheClient) {
  ZQ_REQUIRE_PYTHON_MODULE("websockets");
  // In a network of its own: the port the server is given stays free until it takes it.
  const auto skipped = ZqRunInPrivateNetwork({}, [&](ZqPrivateNetwork&) {
    apitest::ApiServer server;
    const std::string token = server.CreateToken(AccessLevel::Extended);
    server.Start();
    auto network = std::make_shared<apitest::FakeNetworkController>();
    network->ethernet =
        std::make_shared<apitest::FakeNetworkInterface>("eth0", ZqNetworkInterface::EthernetSettingsDhcp{});
    auto hardware = std::make_shared<apitest::FakeHandheldHardware>();
    const ZqScopedConnection registration = server.module->AddCommandRegistration([&](Api::ExternalApi& api) {
      Api::NetworkConfigurationApi::RegisterCommands(apitest::kUnitCategory, api, network);
      Api::ZqPlatformApi::RegisterCommands(apitest::kUnitCategory, api, hardware);
    });
    network->ethernet->HoldApply(true);
    ZqTestTempFolder folder;
    apitest::ApiClient client(
        folder.Path() / "client.log", server.Url(),
        {"--quiet", "1", "t:{\"accessToken\":\"" + token + "\"}", "r:2",
         R"(t:{"command":"SetNetworkSettings","id":1,"interface":"Main ethernet port","configuration":"manual",)"
         R"("ipAddress":"10.0.0.5","networkMask":"255.255.255.0","gateway":"10.0.0.1"})",
         R"(t:{"command":"GetNetworkInterfaces","id":2})", "r:4",
         R"(t:{"command":"InitStream","id":3,"stream":"BatteryStatus","streamId":"battery"})", "r:6"});
    EXPECT_EQ(client.Next(), "OPEN");
    EXPECT_EQ(client.Next(), "TEXT {\"authorized\":\"Extended access\"}");
    EXPECT_EQ(client.Next(), "TEXT {\"ok\":true,\"stream\":\"Hello\",\"data\":{\"hello\":\"client\"}}");
    // The change waits in the interface; the next command is answered meanwhile.
    ASSERT_TRUE(network->ethernet->WaitForApplyCalls(1));
    EXPECT_EQ(
        client.Next(),
        R"(TEXT {"ok":true,"command":"GetNetworkInterfaces","id":2,"data":{"interfaces":["Main ethernet port"]}})");
    network->ethernet->HoldApply(false);
    EXPECT_EQ(
        client.Next(),
        R"(TEXT {"ok":true,"command":"SetNetworkSettings","id":1,"data":{"configuration":"manual",)"
        R"("ipAddress":"10.0.0.5","networkMask":"255.255.255.0","gateway":"10.0.0.1","interface":"Main ethernet port"}})");
    EXPECT_EQ(
        client.Next(),
        R"(TEXT {"ok":true,"command":"InitStream","id":3,"data":{"stream":"BatteryStatus","streamId":"battery"}})");
    BatteryStatus reading;
    reading.state = BatteryStatus::State::ConnectedToExternalPowerAndFullyCharged;
    reading.chargePercent = {100, 0, 100};
    hardware->Report(reading);
    EXPECT_EQ(client.Next(), R"(TEXT {"ok":true,"stream":"BatteryStatus","streamId":"battery","data":)"
                             R"({"State":"ConnectedToExternalPowerAndFullyCharged","ChargePercent":100}})");
    EXPECT_EQ(client.Next(), "QUIET");
    EXPECT_EQ(client.Next(), "CLOSED 1000");
    EXPECT_EQ(network->ethernet->ApplyCalls(), 1);
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

}  // namespace
