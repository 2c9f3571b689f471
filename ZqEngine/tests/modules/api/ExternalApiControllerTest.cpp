// The API server's settings and access tokens as they are stored and read back, checked with jq
// and stat.
#include <modules/api/ExternalApiController.h>
#include <modules/api/ExternalApiModule.h>

#include <core/store/keyvalue/ZqKeyValueAtomicStore.h>

#include "support/ZqErrorText.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqTestTools.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

using Api::AccessLevel;
using Api::ExternalApiController;

class ExternalApiControllerTest : public ::testing::Test {
 protected:
  std::filesystem::path File() const {
    return ZqKeyValueAtomicStore().GetFolder() + std::string(ExternalApiController::kSettingsKey);
  }
  void Store(const std::string& json) {
    std::filesystem::create_directories(File().parent_path());
    std::ofstream(File()) << json;
  }
  ZqScopedXdgFolders mXdg;
  Api::ExternalApiModule mModule;
};

TEST_F(ExternalApiControllerTest, StartsWithAuthenticationOnAndWritesNothingUntilAChange) {
  ZQ_REQUIRE_TOOL("jq");
  ExternalApiController controller(mModule);
  EXPECT_EQ(controller.GetApiPort(), 8888);
  EXPECT_EQ(static_cast<int>(controller.GetDefaultApiAccessLevel()), 0);
  EXPECT_FALSE(controller.RequireSecureWebsocket());
  EXPECT_TRUE(controller.ListAvailableTokens(true).empty());
  EXPECT_FALSE(std::filesystem::exists(File()));
  controller.SetApiPort(9000);
  ASSERT_TRUE(std::filesystem::exists(File()));
  EXPECT_EQ(zqtest::Run("stat -c %a " + File().string()).output, "600\n");
  EXPECT_EQ(zqtest::Run("jq -c 'keys_unsorted' " + File().string()).output,
            "[\"port\",\"defaultAccessLevel\",\"tokens\",\"requireSecureWebsocket\"]\n");
  EXPECT_EQ(zqtest::Run("jq -r '.defaultAccessLevel' " + File().string()).output, "Not authorized\n");
}

TEST_F(ExternalApiControllerTest, ReadsStoredRecordsWithTheirMissingKeysDefaulted) {
  ZQ_REQUIRE_TOOL("jq");
  struct Case {
    const char* name;
    std::string stored;
    int port;
    int level;
    bool secure;
    size_t tokens;
  };
  const Case cases[] = {
      {"port only", R"({"port": 9001})", 9001, 0, false, 0},
      {"stored level kept", R"({"defaultAccessLevel": "Admin access"})", 8888, 20, false, 0},
      {"unknown level", R"({"defaultAccessLevel": "Everything"})", 8888, 0, false, 0},
      {"full", R"({"port": 1, "defaultAccessLevel": "Read-Only access", "requireSecureWebsocket": true,
                   "tokens": [{"accessLevel": "Extended access", "token": "abcde", "type": "Other"}]})",
       1, 10, true, 1},
  };
  for (const Case& c : cases) {
    Store(c.stored);
    ExternalApiController controller(mModule);
    EXPECT_EQ(controller.GetApiPort(), c.port) << c.name;
    EXPECT_EQ(static_cast<int>(controller.GetDefaultApiAccessLevel()), c.level) << c.name;
    EXPECT_EQ(controller.RequireSecureWebsocket(), c.secure) << c.name;
    EXPECT_EQ(controller.ListAvailableTokens(true).size(), c.tokens) << c.name;
  }
  // The short stored token is listed whole and its type written back unchanged.
  ExternalApiController controller(mModule);
  EXPECT_EQ(controller.ListAvailableTokens(true).at(AccessLevel::Extended), std::vector<std::string>{"abcde"});
  EXPECT_EQ(static_cast<int>(controller.ValidateToken("abcde")), 100);
  controller.SetApiPort(2);
  EXPECT_EQ(zqtest::Run("jq -r '.tokens[0].type' " + File().string()).output, "Other\n");
  // A record that is no JSON fails the construction.
  Store("{not json");
  EXPECT_NE(ZqThrownText([&] { ExternalApiController broken(mModule); }), kZqNothingThrown);
}

TEST_F(ExternalApiControllerTest, CreatesValidatesListsAndRevokesTokens) {
  ZQ_REQUIRE_TOOL("jq");
  ExternalApiController controller(mModule);
  const std::string extended = controller.CreateNewToken(AccessLevel::Extended);
  const std::string admin = controller.CreateNewToken(AccessLevel::Admin);
  EXPECT_TRUE(std::regex_match(extended, std::regex("[0-9a-f]{64}"))) << extended;
  EXPECT_NE(extended, admin);
  EXPECT_EQ(controller.ValidateToken(extended), AccessLevel::Extended);
  EXPECT_EQ(controller.ValidateToken(admin), AccessLevel::Admin);
  for (const std::string& wrong : {extended.substr(0, 8), extended + "0", std::string(), std::string(64, 'A')}) {
    EXPECT_EQ(static_cast<int>(controller.ValidateToken(wrong)), 0) << wrong;
  }
  std::string upper = extended;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(static_cast<int>(controller.ValidateToken(upper)), 0);
  EXPECT_EQ(controller.ListAvailableTokens(false),
            (std::map<AccessLevel, std::vector<std::string>>{{AccessLevel::Admin, {admin.substr(0, 8)}}}));
  EXPECT_EQ(controller.ListAvailableTokens(true).at(AccessLevel::Extended),
            std::vector<std::string>{extended.substr(0, 8)});
  // Read back by a new controller, in creation order, each "PSK".
  ExternalApiController reread(mModule);
  EXPECT_EQ(reread.ValidateToken(admin), AccessLevel::Admin);
  EXPECT_EQ(zqtest::Run("jq -c '[.tokens[] | [.accessLevel, .type]]' " + File().string()).output,
            "[[\"Extended access\",\"PSK\"],[\"Admin access\",\"PSK\"]]\n");
  // Revoking by the listed beginning; an empty text is refused rather than taken as the first token.
  EXPECT_EQ(ZqThrownText([&] { controller.RevokeToken(""); }), "runtime_error: Cannot revoke a token by an empty text");
  const auto before = std::filesystem::last_write_time(File());
  EXPECT_FALSE(controller.RevokeToken("nothing-begins-so"));
  EXPECT_FALSE(controller.RevokeToken(admin + "longer"));
  EXPECT_EQ(std::filesystem::last_write_time(File()), before);
  EXPECT_TRUE(controller.RevokeToken(admin.substr(0, 8)));
  EXPECT_EQ(static_cast<int>(controller.ValidateToken(admin)), 0);
  EXPECT_EQ(controller.ValidateToken(extended), AccessLevel::Extended);
  // Only named levels.
  EXPECT_NE(ZqThrownText([&] { controller.CreateNewToken(static_cast<AccessLevel>(0)); }), kZqNothingThrown);
  EXPECT_NE(ZqThrownText([&] { controller.CreateNewToken(static_cast<AccessLevel>(50)); }), kZqNothingThrown);
}

TEST_F(ExternalApiControllerTest, AcceptsOnlyTheNamedDefaultLevelsAndSignalsFlagChanges) {
  ExternalApiController controller(mModule);
  for (int level : {15, -1, 101}) {
    EXPECT_EQ(ZqThrownText([&] { controller.SetDefaultApiAccessLevel(static_cast<AccessLevel>(level)); }),
              "runtime_error: Invalid default access level: " + std::to_string(level) + " (0, 10, 20 or 100)");
  }
  EXPECT_FALSE(std::filesystem::exists(File()));
  for (int level : {0, 10, 20, 100}) {
    controller.SetDefaultApiAccessLevel(static_cast<AccessLevel>(level));
    EXPECT_EQ(static_cast<int>(ExternalApiController(mModule).GetDefaultApiAccessLevel()), level);
  }
  std::vector<bool> signalled;
  const ZqScopedConnection connection(
      ZqConnection(controller.GetEnabledDisabledSignal().connect([&](bool secure) { signalled.push_back(secure); })));
  controller.SetRequiresSecureWebSocket(false);
  controller.SetRequiresSecureWebSocket(true);
  controller.SetRequiresSecureWebSocket(true);
  controller.SetRequiresSecureWebSocket(false);
  EXPECT_EQ(signalled, (std::vector<bool>{true, false}));
  EXPECT_FALSE(ExternalApiController(mModule).RequireSecureWebsocket());
}

}  // namespace
