// The API host program against clients that never log in, in a private network, driven by the
// python3-websockets clients of tests/data/api/unauthenticated_session.py: a first frame larger
// than a token message, twenty first frames of 29 MB, and 640 websockets that open and say
// nothing, while a client with a token and a relay client on port 8081 are served.
#include <zqf/network/server/AsioHttpConnectionHandler.h>

#include "support/ZqProgramFftPlans.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqSpiral64Resources.h"
#include "support/ZqTestTools.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

namespace {

const std::string kHostProgram = ZQ_API_HOST_PATH;

// The line of the session's output that begins with `prefix`, with the numbers after it.
std::smatch SessionLine(const std::string& output, const std::string& pattern) {
  std::smatch match;
  std::regex_search(output, match, std::regex("(^|\n)" + pattern + "\n"));
  return match;
}

TEST(ApiHostUnauthenticatedClientsTest, ServesItsClientsWhileOthersNeverLogIn) {
  ZQ_REQUIRE_NAMESPACES("-rn");
  ZQ_REQUIRE_PYTHON_MODULE("websockets");
  ZqScopedXdgFolders xdg;
  ZQ_REQUIRE_PROVIDED(ZqSpiral64Resources::WriteStore(true), ZqSpiral64Resources::kNotWritten);
  const std::filesystem::path settings =
      xdg.Path() / "data" / "Brellix" / std::filesystem::path(kHostProgram).filename();
  ZqProgramFftPlans::Seed(settings);
  const AsioHttpConnectionHandlerOptions bounds;
  const std::string token = zqtest::RunForOutput(kHostProgram + " --create-token read-only").output.substr(0, 64);
  const auto session = zqtest::RunForOutput("unshare -rn /usr/bin/python3 " + std::string(ZQ_TEST_DATA_DIR) +
                                            "/api/unauthenticated_session.py " + kHostProgram + " " + token + " " +
                                            std::to_string(bounds.maxUnauthenticatedConnections));
  ZqProgramFftPlans::Keep(settings);
  const std::string& out = session.output;
  EXPECT_EQ(out.find("BAD"), std::string::npos) << out;

  // A first frame beyond what a token message can be is closed as it arrives.
  const std::smatch first = SessionLine(out, "FIRST FRAME ([0-9]+) ([0-9.]+)");
  ASSERT_FALSE(first.empty()) << out;
  EXPECT_EQ(first[2], "1009") << out;
  EXPECT_LT(std::stod(first[3]), 5) << out;

  // Twenty clients sending first frames of 29 MB, five each, are closed as the frames begin and
  // leave the logged-in client served: its slowest round trip is well below a stall (the bound
  // is generous for a loaded machine).
  const std::smatch hostile = SessionLine(out, "HOSTILE ([0-9]+)/100 CLOSED 1009 WITHIN ([0-9.]+) s");
  ASSERT_FALSE(hostile.empty()) << out;
  EXPECT_EQ(hostile[2], "100") << out;
  EXPECT_LT(std::stod(hostile[3]), 5) << out;
  const std::smatch trips = SessionLine(out, "ROUND TRIPS ([0-9]+) MEDIAN ([0-9.]+) MAX ([0-9.]+)");
  ASSERT_FALSE(trips.empty()) << out;
  EXPECT_GE(std::stoi(trips[2]), 1) << out;
  EXPECT_LT(std::stod(trips[4]), 2000) << out;

  // Of 640 idle websockets the host keeps the newest within its bounds, and closes the others
  // to make room (1013); a new client with a token and a relay client are served meanwhile.
  const auto perPort = static_cast<long>(bounds.maxUnauthenticatedConnections);
  const auto perPeer = static_cast<long>(bounds.maxUnauthenticatedConnectionsPerPeer);
  EXPECT_NE(out.find("\nIDLE " + std::to_string(perPort) + " OPEN\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\nSTILL OPEN " + std::to_string(perPeer) + " FROM 127.0.0.22\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\nCLOSED 1013 " + std::to_string(640 - perPort) + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\nAUTHORIZED {\"authorized\":\"Read-Only access\"}\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\nSERVED ok\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\nRELAYED 10 BLOCKS\n"), std::string::npos) << out;

  // The rest (but the one the new client replaced) are closed once their 10 s are up.
  const std::smatch timedOut = SessionLine(out, "CLOSED 1008 ([0-9]+) AFTER ([0-9.]+)\\.\\.([0-9.]+) s");
  ASSERT_FALSE(timedOut.empty()) << out;
  EXPECT_EQ(std::stol(timedOut[2]), perPort - 1) << out;
  EXPECT_GE(std::stod(timedOut[3]), 9.5) << out;
  EXPECT_LT(std::stod(timedOut[4]), 30) << out;
  EXPECT_NE(out.find("\nDONE\n"), std::string::npos) << out;
  EXPECT_NE(out.find("HOST_EXIT 0"), std::string::npos) << out;
}

}  // namespace
