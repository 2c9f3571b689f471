// The simulated unit's card as the program runs it: the power events of the control pipe against
// the battery reads the card logs, with the unit's battery stream on the External API
// (zq-api-host --unit-simulation and a python3-websockets client in a private network).
#include "ZqUnitHostTestSupport.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

std::string Session(const char* script) { return std::string(ZQ_SOURCE_DIR) + "/ZqEngine/tests/data/api/" + script; }

TEST(UnitSimulationCardTest, PowerEventsOneToFourReadNoBatteryAndFiveToNineOneEach) {
  ZQ_REQUIRE_TOOL("unshare");
  ZQ_REQUIRE_TOOL("ip");
  ZQ_REQUIRE_PYTHON_MODULE("websockets");
  if (zqtest::Run("unshare -rn true").exitCode != 0) GTEST_SKIP() << "no private network namespace here";
  ZqScopedXdgFolders xdg;
  ZqTestTempFolder folder;
  const ZqSharedUnitHostFftPlans plans;
  ZqInstallUnitHostResources();
  if (HasFailure()) return;
  const std::string host = ZqUnitHostProgram();
  const std::string token = zqtest::RunForOutput(host + " --create-token extended").output.substr(0, 64);
  const auto session =
      zqtest::RunForOutput("unshare -rn /usr/bin/python3 " + Session("unit_simulation_power_session.py") + " " + host +
                           " " + token + " " + zqtest::Quoted(folder.Path().string()));
  const std::string& out = session.output;
  const std::string log = ZqTestTempFolder::ReadFile(folder / "host.log");
  EXPECT_EQ(out.find("FAIL"), std::string::npos) << out << log;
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

}  // namespace
