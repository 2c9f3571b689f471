// The iSCSI commands on a fake controller: what each command reads, what it hands the controller
// and what it answers, and that a manager without a controller offers none of them.
#include <zqf/api/maintenance/ZqStorageApi.h>

#include <zqf/api/framework/ExternalApi.h>
#include <zqf/platform/ZqScsiController.h>
#include <zqf/platform/ZqStorageManager.h>

#include "api/framework/ApiMessageRecorder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Writes each call down as one line of text and gives fixed answers, so a test can compare both
// the arguments that reached the controller and the result that went back to the client.
class FakeScsiController final : public ZqScsiController {
 public:
  std::vector<ZqScsiTarget> DiscoverTargets(const std::string& host) override {
    calls.push_back("discover " + host);
    if (host == "empty.local") return {};
    // Both targets repeat the host that was asked for and differ in port and name, so a mix-up of
    // fields or order would show in the JSON.
    return {{host, 3260, "iqn.2026-01.local.disk:one"}, {host, 3261, "iqn.2026-01.local.disk:two"}};
  }
  bool Login(const ZqScsiTarget& target) override {
    calls.push_back("login " + target.host + ":" + std::to_string(target.port) + " " + target.iqn);
    // One name is refused, which lets a login that returns false be told apart from a command that
    // fails.
    return target.iqn != "iqn.refused";
  }
  bool Logout(const std::string& iqn) override {
    calls.push_back("logout " + iqn);
    return true;
  }
  bool LogoutAll() override {
    calls.push_back("logout all");
    // Returns false where Logout returns true, so the answer alone reveals which of the two a
    // ScsiDisconnect reached.
    return false;
  }
  std::vector<std::string> calls;
};

// Only the controller matters here. The drive and partition lists are empty and discovery does
// nothing.
class FakeStorageManager final : public ZqStorageManager {
 public:
  // Inside the initialiser's parentheses the name means the parameter, so the argument is moved
  // into the member of the same name.
  explicit FakeStorageManager(std::shared_ptr<ZqScsiController> controller) : controller(std::move(controller)) {}
  void StartDiscovering() override {}
  void StopDiscovering() override {}
  std::vector<std::shared_ptr<const StorageDrive>> ListStorageDrives(Query) const override { return {}; }
  std::vector<Partition> ListPartitions(Query) const override { return {}; }
  std::filesystem::path GetInternalDriveDirectory() const override { return "/nonexistent"; }
  void SetInternalDriveDirectory(std::filesystem::path) override {}
  // Hands out whatever the member holds at the time of the call, which is how resetting it later
  // becomes visible to commands already registered.
  std::shared_ptr<ZqScsiController> GetScsiController() const override { return controller; }
  std::shared_ptr<ZqScsiController> controller;
};

struct StorageClient {
  // The default level is Extended because all three commands demand it; a lower level is passed
  // only to test the refusal.
  explicit StorageClient(std::shared_ptr<ZqStorageManager> manager, Api::AccessLevel level = Api::AccessLevel::Extended)
      : api(level, "Test server", "The API of the tests", "stream", 8) {
    Api::ZqStorageApi::RegisterCommands(Api::CommandCategory("Storage"), api, std::move(manager));
  }
  // The answer's data as JSON, or "error: <text>".
  std::string Answer(const ZqKeyValueList& request) {
    const ZqKeyValueList answer = recorder.Run(request);
    if (!answer.Get("ok").GetBoolean()) return "error: " + answer.Get("error").GetString();
    return apitest::JsonText(answer.Get("data"));
  }
  // Must stay ahead of the recorder, whose initialiser binds to it.
  Api::ExternalApi api;
  apitest::ApiMessageRecorder recorder{api};
};

TEST(ZqStorageApiTest, AManagerWithoutAControllerOffersNoCommand) {
  // The missing controller is noticed at registration, so the request below meets an unknown
  // command and not a failing one.
  StorageClient client(std::make_shared<FakeStorageManager>(nullptr));
  EXPECT_TRUE(client.api.GetCommandList().empty());
  EXPECT_EQ(client.Answer({{"command", "ScsiDiscover"}, {"host", "portal.local"}}), "error: Unknown command");
}

TEST(ZqStorageApiTest, AnswersWhatTheControllerSays) {
  // The test keeps its own pointer to the controller to read and clear the recorded calls.
  auto controller = std::make_shared<FakeScsiController>();
  StorageClient client(std::make_shared<FakeStorageManager>(controller));
  EXPECT_EQ(client.api.GetCommandList(), (std::vector<std::string>{"ScsiConnect", "ScsiDisconnect", "ScsiDiscover"}));
  struct Case {
    ZqKeyValueList request;
    std::string answer;
    std::string call;  // what the controller was asked; empty when it must not be asked
  };
  // A fractional port loses its fraction, 3260.4 becoming 3260. 65535 is the highest port that
  // passes; 65536 and -1 fail in the conversion before the controller is asked. An empty host is
  // refused by ScsiDiscover but handed on by ScsiConnect. For ScsiDisconnect an empty iqn still
  // counts as given and reaches Logout with an empty name, whereas leaving the field out logs out
  // of everything.
  const std::vector<Case> cases = {
      {{{"command", "ScsiDiscover"}, {"host", "portal.local"}},
       "{\"targets\":[{\"host\":\"portal.local\",\"port\":3260,\"iqn\":\"iqn.2026-01.local.disk:one\"},"
       "{\"host\":\"portal.local\",\"port\":3261,\"iqn\":\"iqn.2026-01.local.disk:two\"}]}",
       "discover portal.local"},
      {{{"command", "ScsiDiscover"}, {"host", "empty.local"}}, "{\"targets\":[]}", "discover empty.local"},
      {{{"command", "ScsiDiscover"}, {"host", ""}},
       "error: Error running command ScsiDiscover: ScsiDiscover: field 'host' cannot be empty",
       ""},
      {{{"command", "ScsiConnect"}, {"host", "portal.local"}, {"port", 3260.4}, {"iqn", "iqn.a"}},
       "{\"login\":true}",
       "login portal.local:3260 iqn.a"},
      {{{"command", "ScsiConnect"}, {"host", ""}, {"port", 65535}, {"iqn", "iqn.refused"}},
       "{\"login\":false}",
       "login :65535 iqn.refused"},
      {{{"command", "ScsiConnect"}, {"host", "h"}, {"port", 65536}, {"iqn", "iqn.a"}},
       "error: Error running command ScsiConnect: bad numeric conversion: positive overflow",
       ""},
      {{{"command", "ScsiConnect"}, {"host", "h"}, {"port", -1}, {"iqn", "iqn.a"}},
       "error: Error running command ScsiConnect: bad numeric conversion: negative overflow",
       ""},
      {{{"command", "ScsiDisconnect"}, {"iqn", "iqn.a"}}, "{\"logout\":true}", "logout iqn.a"},
      {{{"command", "ScsiDisconnect"}, {"iqn", ""}}, "{\"logout\":true}", "logout "},
      {{{"command", "ScsiDisconnect"}}, "{\"logout\":false}", "logout all"},
  };
  for (const Case& c : cases) {
    // Cleared for each row, so that the comparison below sees this request's calls alone.
    controller->calls.clear();
    EXPECT_EQ(client.Answer(c.request), c.answer) << apitest::JsonText(c.request);
    // An empty call text stands for an empty list, not for a list with one empty string. Comparing
    // whole lists also catches a surplus call.
    EXPECT_EQ(controller->calls, c.call.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.call})
        << apitest::JsonText(c.request);
  }
  // Only the error prefix is checked, leaving the wording of the schema message open.
  EXPECT_NE(client.Answer({{"command", "ScsiConnect"}, {"host", "h"}, {"iqn", "iqn.a"}}).find("error: "),
            std::string::npos)
      << "the schema requires the port";
}

TEST(ZqStorageApiTest, PublishesItsSchemasAndLevels) {
  StorageClient client(std::make_shared<FakeStorageManager>(std::make_shared<FakeScsiController>()));
  const Api::CommandDocumentation discover = client.api.GetCommandDocumentation("ScsiDiscover");
  EXPECT_EQ(discover.description, "Discover iSCSI targets on a host");
  // The schema is compared as text, so the order of its keys counts as well as their content.
  EXPECT_EQ(apitest::JsonText(discover.responseSchema.Get("properties").GetKeyValueList().Get("data")),
            "{\"properties\":{\"targets\":{\"items\":{\"properties\":{\"host\":{\"description\":\"The target "
            "hostname or IP\",\"type\":\"string\"},\"iqn\":{\"description\":\"The iSCSI Qualified Name (IQN) for the "
            "target\",\"type\":\"string\"},\"port\":{\"description\":\"The port being used (typically "
            "3260)\",\"type\":\"number\"}},\"required\":[\"host\",\"iqn\",\"port\"],\"type\":\"object\"},\"type\":"
            "\"array\"}},\"required\":[\"targets\"],\"type\":\"object\"}");
  for (const char* name : {"ScsiDiscover", "ScsiConnect", "ScsiDisconnect"}) {
    EXPECT_EQ(client.api.GetCommandAccessLevel(name), Api::AccessLevel::Extended) << name;
  }
  // Admin is not enough for these commands, even for one that needs no arguments.
  StorageClient admin(std::make_shared<FakeStorageManager>(std::make_shared<FakeScsiController>()),
                      Api::AccessLevel::Admin);
  EXPECT_EQ(admin.Answer({{"command", "ScsiDisconnect"}}),
            "error: Too low access level to run the command: ScsiDisconnect");
}

TEST(ZqStorageApiTest, FailsOnceTheManagerHasLetGoOfItsController) {
  auto manager = std::make_shared<FakeStorageManager>(std::make_shared<FakeScsiController>());
  StorageClient client(manager);
  // The commands were registered while the controller existed and remain on offer. They ask the
  // manager again on each run and now get null.
  manager->controller.reset();
  // The empty host here and the port 70000 below would be errors of their own. That the
  // controller's error is reported shows that it is looked up before the arguments are checked.
  EXPECT_EQ(client.Answer({{"command", "ScsiDiscover"}, {"host", ""}}),
            "error: Error running command ScsiDiscover: Failed to access SCSI controller");
  EXPECT_EQ(client.Answer({{"command", "ScsiConnect"}, {"host", "h"}, {"port", 70000}, {"iqn", "i"}}),
            "error: Error running command ScsiConnect: Failed to access SCSI controller");
  EXPECT_EQ(client.Answer({{"command", "ScsiDisconnect"}}),
            "error: Error running command ScsiDisconnect: Failed to access SCSI controller");
}

}  // namespace
