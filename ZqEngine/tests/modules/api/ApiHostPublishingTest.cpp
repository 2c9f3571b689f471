// What the API host publishes to outside systems, read by a websocket client in a private
// network: Cursor-on-Target events on "/cot" and TCUT replies and reports on "/tcut".
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqTestTools.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace {

// Commands below put this path unquoted into a shell line, so it must hold no spaces or shell
// characters.
const std::string kPublishingHost = ZQ_API_HOST_PATH;

// The token is made before the session starts: both host runs share the scoped XDG folders, so the
// second one knows it. Taking 64 characters drops the line's end.
TEST(ApiHostPublishingTest, SendsStampedEventsAndAnswersAddressedTcutCommands) {
  ZQ_REQUIRE_NAMESPACES("-rn");
  ZQ_REQUIRE_PYTHON_MODULE("websockets");
  ZqScopedXdgFolders xdg;
  const std::string token = zqtest::RunForOutput(kPublishingHost + " --create-token read-only").output.substr(0, 64);
  const std::string out = zqtest::RunForOutput("unshare -rn /usr/bin/python3 " + std::string(ZQ_TEST_DATA_DIR) +
                                               "/api/host_publishing.py " + kPublishingHost + " " + token)
                              .output;
  // Matches a quoted UTC time with exactly six decimals, such as "2031-05-04T10:20:30.123456Z".
  const std::string iso = "\"20[0-9]{2}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6}Z\"";
  // The attributes must come in this order and without spaces; what follows "point" is left open.
  EXPECT_TRUE(std::regex_search(out, std::regex("COT \\{\"event\":\\{\"@how\":\"m-g\",\"@stale\":" + iso +
                                                ",\"@start\":" + iso + ",\"@time\":" + iso +
                                                ",\"@type\":\"a-f-G-E-S\",\"@uid\":\"zq-api-host\\.[^\"]+\","
                                                "\"@version\":\"2.0\",\"point\":")))
      << out;
  // Unlike the event above, this line has a space after each colon and comma, and its numbers and
  // booleans are strings.
  EXPECT_TRUE(std::regex_search(
      out, std::regex("TCUT_REPLY \\{\"CommandMessage\": \\{\"@command_id\": \"2\", \"@destination_system\": \"Peer\", "
                      "\"@revision\": \"3.0\", \"@source_system\": \"[^\"]+\", \"@time\": \"[0-9]+\", "
                      "\"@time_is_valid\": \"false\", \"Response\": \\{\"@success\": \"true\", \"Status\": ")))
      << out;
  EXPECT_TRUE(std::regex_search(out, std::regex("TCUT_REPORT \\{\"StatusMessage\": \\{\"@msg_count\": \"0\", "
                                                "\"@revision\": \"3.0\"")))
      << out;
  // Silence would satisfy this check too; the matches above show that the client did receive
  // messages.
  EXPECT_EQ(out.find("TCUT_EXTRA"), std::string::npos) << out;
  EXPECT_NE(out.find("HOST_EXIT 0"), std::string::npos) << out;
}

}  // namespace
