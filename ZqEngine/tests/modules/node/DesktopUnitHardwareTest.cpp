// The desktop answers no unit hardware, though a main controller card is on its USB bus: in this
// program, which links the unit's hardware layer as zq-api-host does, the desktop platform answers
// none; and zq-api-host without --unit, on a bus this test serves it (--usb-bus) with the card,
// offers no battery status on its External API (python3-websockets client in a private network).
#include <zqf/platform/ZqPlatform.h>
#include <zqf/quillback/FendralHardwareController.h>
#include <zqf/usb/access/ZqUsbBus.h>
#include <zqf/usb/zqhal/simulated/ZqSimulatedControllerCard.h>
#include <zqf/usb/zqhal/simulated/ZqSimulatedControllerCardBus.h>
#include <zqf/usb/zqhal/simulated/ZqSimulatedControllerCardUsbDevice.h>

#include "ZqUnitHostTestSupport.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"
#include "usb/remote/ZqUsbBusServer.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace {

TEST(DesktopUnitHardwareTest, AMainCardOnTheBusGivesTheDesktopNoUnitHardwareNorBatteryStatus) {
  ZQ_REQUIRE_TOOL("unshare");
  ZQ_REQUIRE_TOOL("ip");
  ZQ_REQUIRE_PYTHON_MODULE("websockets");
  ZQ_REQUIRE_NAMESPACES("-rn");
  ZqSimulatedControllerCard card;
  ZqSimulatedControllerCardBus bus;
  bus.Attach(std::make_shared<ZqSimulatedControllerCardUsbDevice>(card));
  {
    const ZqScopedUsbBusOverride override(bus);
    ASSERT_TRUE(ZqMainControllerCardPresent());
    EXPECT_TRUE(std::holds_alternative<std::monostate>(ZqPlatform::GetInstance()->GetUnitHardwareController()));
  }

  ZqScopedXdgFolders xdg;
  ZqTestTempFolder folder;
  const ZqSharedUnitHostFftPlans plans;
  const std::string host = ZqUnitHostProgram();
  const std::string token = zqtest::RunForOutput(host + " --create-token extended").output.substr(0, 64);
  std::optional<ZqUsbBusServer> server;
  server.emplace(bus, folder / "usb");
  const auto session = zqtest::RunForOutput("unshare -rn /usr/bin/python3 " + std::string(ZQ_SOURCE_DIR) +
                                            "/ZqEngine/tests/data/api/desktop_card_session.py " + host + " " +
                                            zqtest::Quoted(server->Path().string()) + " " + token);
  const std::string& out = session.output;
  EXPECT_GE(server->Connections(), 1) << "the host followed the bus";
  server.reset();
  for (const char* expected : {"HOST SERVING 8888 ws\n", "BATTERY STATUS none\n", "HOST_EXIT 0\n"}) {
    EXPECT_NE(out.find(expected), std::string::npos) << expected << "\n" << out;
  }
  EXPECT_NE(out.find("\nCOMMANDS "), std::string::npos) << out;
  EXPECT_TRUE(card.Requests().empty()) << "the desktop spoke to the card";
}

}  // namespace
