// The API host program: its token commands, and a session with it in a private network on the
// default port 8888, whose replies python3-jsonschema checks against the schemas the API
// publishes about itself.
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqTestTools.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace {

const std::string kHost = ZQ_API_HOST_PATH;

TEST(ApiHostTest, CreatesTokensOnceAndListsThemByTheirBeginning) {
  ZqScopedXdgFolders xdg;
  const auto created = zqtest::RunForOutput(kHost + " --create-token 'Extended access'");
  ASSERT_EQ(created.exitCode, 0);
  const std::string token = created.output.substr(0, created.output.find('\n'));
  EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{64}"))) << created.output;
  const std::string readOnly = zqtest::RunForOutput(kHost + " --create-token read-only").output.substr(0, 64);
  EXPECT_EQ(zqtest::RunForOutput(kHost + " --list-tokens").output,
            "Read-Only access " + readOnly.substr(0, 8) + "\nExtended access " + token.substr(0, 8) + "\n");
  EXPECT_EQ(zqtest::RunForOutput(kHost + " --create-token everything").exitCode, 2);
  EXPECT_EQ(zqtest::RunForOutput(kHost + " --revoke-token " + readOnly.substr(0, 8)).output, "Revoked\n");
  EXPECT_EQ(zqtest::RunForOutput(kHost + " --revoke-token " + readOnly.substr(0, 8)).exitCode, 1);
  EXPECT_EQ(zqtest::RunForOutput(kHost + " --list-tokens").output, "Extended access " + token.substr(0, 8) + "\n");
  const std::string settings = std::string(std::getenv("XDG_DATA_HOME")) +
                               "/Brellix/zq-api-host/ZqKeyValueAtomicStore/ExternalApiModuleSettings";
  EXPECT_EQ(zqtest::Run("stat -c %a " + settings).output, "600\n");
  if (zqtest::HasTool("jq")) {
    EXPECT_EQ(zqtest::Run("jq -c 'keys_unsorted' " + settings).output,
              "[\"port\",\"defaultAccessLevel\",\"tokens\",\"requireSecureWebsocket\"]\n");
  }
}

TEST(ApiHostTest, ServesAuthenticatedClientsWhatItsSchemasDescribe) {
  if (zqtest::Run("unshare -rn true").exitCode != 0) GTEST_SKIP() << "no private network namespace here";
  if (zqtest::Run("/usr/bin/python3 -c 'import websockets, jsonschema'").exitCode != 0) {
    GTEST_SKIP() << "python3-websockets or python3-jsonschema is not installed";
  }
  ZqScopedXdgFolders xdg;
  const std::string token = zqtest::RunForOutput(kHost + " --create-token extended").output.substr(0, 64);
  const auto session = zqtest::RunForOutput("unshare -rn /usr/bin/python3 " + std::string(ZQ_TEST_DATA_DIR) +
                                            "/api/host_session.py " + kHost + " " + token);
  EXPECT_NE(session.output.find("HOST SERVING 8888 ws\n"), std::string::npos) << session.output;
  EXPECT_NE(session.output.find("REFUSED {\"error\":\"Not authorized\"}\n"), std::string::npos) << session.output;
  EXPECT_NE(session.output.find("AUTHORIZED {\"authorized\":\"Extended access\"}\n"), std::string::npos)
      << session.output;
  EXPECT_EQ(session.output.find("INVALID"), std::string::npos) << session.output;
  std::smatch valid;
  ASSERT_TRUE(std::regex_search(session.output, valid, std::regex("VALID ([0-9]+)"))) << session.output;
  EXPECT_GE(std::stoi(valid[1]), 8) << session.output;
  EXPECT_NE(session.output.find("HOST_EXIT 0"), std::string::npos) << session.output;
}

}  // namespace
