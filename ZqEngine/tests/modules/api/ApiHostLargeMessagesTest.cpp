// The API host program against clients that send it large frames at once, in a private network,
// driven by the python3-websockets clients of tests/data/api/large_messages_session.py: sixteen
// read-only clients with a frame of 29 MB each while an Extended client asks every 20 ms, then
// sixty clients refused on the recording server's port 8081 while still sending theirs.
#include <modules/api/LargeMessageBudget.h>

#include "support/ZqScopedXdgFolders.h"
#include "support/ZqTestTools.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>

namespace {

const std::string kLargeMessagesHost = ZQ_API_HOST_PATH;

std::smatch LargeMessagesLine(const std::string& output, const std::string& pattern) {
  std::smatch match;
  std::regex_search(output, match, std::regex("(^|\n)" + pattern + "\n"));
  return match;
}

// The host holds its large messages within its budget: a frame of arrays nested 500 levels deep
// leaves nothing behind (it left 647 MB for minutes); sixteen frames of 29 MB at once keep it
// under 2 GB at its peak (parsed at once they took 5.4 GB), each frame answered or refused with
// the reason and the Extended client answered at once meanwhile, and 25 s after the last answer
// it is back within 100 MB of its start. Clients refused on port 8081 while still sending each
// read the close code 1009. A client whose frame arrives slowly is not taken for a silent one.
TEST(ApiHostLargeMessagesTest, AnswersOrRefusesLargeFramesWithinItsBudgetAndGivesTheMemoryBack) {
  ZQ_REQUIRE_NAMESPACES("-rn");
  ZQ_REQUIRE_PYTHON_MODULE("websockets");
  ZqScopedXdgFolders xdg;
  const std::string readOnly =
      zqtest::RunForOutput(kLargeMessagesHost + " --create-token read-only").output.substr(0, 64);
  const std::string extended =
      zqtest::RunForOutput(kLargeMessagesHost + " --create-token extended").output.substr(0, 64);
  const auto session =
      zqtest::RunForOutput("unshare -rn /usr/bin/python3 " + std::string(ZQ_TEST_DATA_DIR) +
                           "/api/large_messages_session.py " + kLargeMessagesHost + " " + readOnly + " " + extended);
  const std::string& out = session.output;
  EXPECT_EQ(out.find("BAD"), std::string::npos) << out;

  const std::smatch start = LargeMessagesLine(out, "START ([0-9]+)");
  ASSERT_FALSE(start.empty()) << out;
  // No list of the deeply nested arrays is large: their memory goes back by the message's size.
  const std::smatch alone = LargeMessagesLine(out, "ALONE ([0-9]+) AFTER ([0-9.]+)");
  ASSERT_FALSE(alone.empty()) << out;
  EXPECT_LE(std::stod(alone[2]), std::stod(start[2]) + 100) << out;
  EXPECT_LT(std::stod(alone[3]), 5) << out;
  const std::string refusal = "Error receiving string data: " + Api::LargeMessageBudget().RefusalText(29000000);
  const std::regex answer("ANSWER ([0-9]+) ([a-z]+) (.*)");
  int answered = 0;
  int refused = 0;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (!std::regex_match(line, match, answer)) continue;
    if (match[3] == "ok") {
      ++answered;
    } else {
      // The refusal names the frame's bytes, a few less than 29 MB by its kind.
      EXPECT_EQ(std::regex_replace(match[3].str(), std::regex("of [0-9]+ bytes"), "of 29000000 bytes"), refusal)
          << line;
      ++refused;
    }
  }
  EXPECT_EQ(answered + refused, 16) << out;
  EXPECT_GE(answered, 5) << "every kind had its turn, one frame at least\n" << out;

  const std::smatch peak = LargeMessagesLine(out, "PEAK ([0-9]+)");
  ASSERT_FALSE(peak.empty()) << out;
  EXPECT_LT(std::stod(peak[2]), 2000) << out;
  const std::smatch extendedTimes = LargeMessagesLine(out, "EXTENDED MEDIAN ([0-9.]+) MAX ([0-9.]+) ANSWERS ([0-9]+)");
  ASSERT_FALSE(extendedTimes.empty()) << out;
  EXPECT_LT(std::stod(extendedTimes[2]), 100) << out;

  const std::smatch settled = LargeMessagesLine(out, "SETTLED ([0-9]+) AFTER ([0-9.]+)");
  ASSERT_FALSE(settled.empty()) << out;
  EXPECT_LE(std::stod(settled[2]), std::stod(start[2]) + 100) << out;
  EXPECT_LT(std::stod(settled[3]), 25) << out;

  EXPECT_NE(out.find("\nRELAY PORT 1009 60\n"), std::string::npos) << out;
  // A frame that takes longer than the read time-out and the ping's wait together, still
  // arriving all the while, is read to its end.
  EXPECT_NE(out.find("\nSLOW ok\n"), std::string::npos) << out;
  EXPECT_NE(out.find("HOST_EXIT 0"), std::string::npos) << out;
}

}  // namespace
