/*
 * Tests the parts of ApplicationUiModule that do not depend on a platform, through a small
 * subclass that records user messages instead of showing them. The tests cover the roles the
 * module fills once an engine has loaded it, the way a system error becomes a message, the two
 * session termination signals and the refusal of a file open handler.
 */
#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>
#include <core/ui/ApplicationUiModule.h>

#include "support/ZqErrorText.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <vector>

namespace {

constexpr const char* kSecondUiId = "com.brellix.test.SecondUi";

class TestUiModule : public ApplicationUiModule {
 public:
  // An empty id means the module answers with the id of the base class. A second instance with its
  // own id can then be registered in the same engine.
  explicit TestUiModule(std::string id = "") : mId(std::move(id)) {}
  void OnModuleInstall(ZqEngine&) override {}
  void OnModuleRemove() override {}
  std::string GetModuleId() override { return mId.empty() ? ApplicationUiModule::GetModuleId() : mId; }
  std::string GetModuleName() override { return "Test UI"; }
  void ShowUserMessage(int kind, const std::string& title, const std::string& text, const std::string& first,
                       const std::string& second, const std::string& third) override {
    // Joins all arguments into one line, so a single comparison covers them all; a button without
    // text shows up as nothing between two bars.
    messages.push_back(std::to_string(kind) + "|" + title + "|" + text + "|" + first + "|" + second + "|" + third);
  }
  void StartSession() override {}
  void ShowOpenPanel(const std::string&, const std::string&, const std::string&, const std::string&, bool,
                     bool) override {}
  std::shared_ptr<Session> GetSession() override { return nullptr; }
  std::map<std::string, std::shared_ptr<Session>> GetSessions() override { return {}; }

  std::vector<std::string> messages;

 private:
  std::string mId;
};

TEST(ApplicationUiModuleTest, FillsTheUserErrorHandlerAndSessionProviderRoles) {
  TestUiModule module;
  EXPECT_EQ(module.GetModuleId(), ApplicationUiModule::kModuleId);
  EXPECT_EQ(module.GetModuleRoles(), (std::list<std::string>{UserErrorHandler::kRoleId, SessionProvider::kRoleId}));
  EXPECT_TRUE(module.GetModuleDependencies().empty());
  EXPECT_EQ(module.GetCommandHandler(), nullptr);

  ZqEngine engine(nullptr, false);
  auto ui = std::make_unique<TestUiModule>();
  // Taken before the move, because the engine owns the module afterwards and the role lookups are
  // compared with this pointer.
  TestUiModule* raw = ui.get();
  engine.RegisterModule(std::move(ui));
  engine.RegisterModule(std::make_unique<TestUiModule>(kSecondUiId));
  // Registering a module does not fill its roles; only loading it does.
  EXPECT_EQ(FindRole<UserErrorHandler>(engine), nullptr) << "not loaded";
  engine.LoadModule(ApplicationUiModule::kModuleId);
  EXPECT_EQ(FindRole<UserErrorHandler>(engine), raw);
  EXPECT_EQ(FindRole<SessionProvider>(engine), raw);
  // The second module has the same roles under another id, so loading it is refused. The message
  // names the user error handler, the first role in the list.
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { engine.LoadModule(kSecondUiId); }),
            std::string("void ZqEngine::LoadModule(std::string) There is already registrered a module with role '") +
                UserErrorHandler::kRoleId + "'");
}

TEST(ApplicationUiModuleTest, ReportsASystemErrorWithItsTitleAndOneButton) {
  TestUiModule module;
  SystemEventHandler::SystemError error;
  error.severity = SystemEventSeverity::Warning;
  error.key = "com.brellix.test.Key";
  // With the terminating zero this takes 30 bytes of the title.
  std::strcpy(error.title, "Array connected with USB2 (29");  // 29 characters
  error.message = "Connect the array to a USB3 port.";
  module.ReportUserError(error);
  // The severity Warning arrives as kind 0, the only button is "Ok", and the key of the error is
  // not part of the message.
  EXPECT_EQ(module.messages,
            std::vector<std::string>{"0|Array connected with USB2 (29|Connect the array to a USB3 port.|Ok||"});
}

TEST(ApplicationUiModuleTest, SessionSignalsFireOnlyTheirOwnSlots) {
  TestUiModule module;
  std::vector<std::string> calls;
  auto willTerminate = module.GetSessionWillTerminateSignal().connect(
      [&](std::shared_ptr<Session>) { calls.push_back("will-terminate"); });
  auto didTerminate = module.GetSessionDidTerminateSignal().connect(
      [&](std::shared_ptr<Session>) { calls.push_back("did-terminate"); });
  // A null session is enough here, since the slots never look at their argument.
  module.GetSessionWillTerminateSignal()(nullptr);
  EXPECT_EQ(calls, std::vector<std::string>{"will-terminate"});
  module.GetSessionDidTerminateSignal()(nullptr);
  EXPECT_EQ(calls, (std::vector<std::string>{"will-terminate", "did-terminate"}));
}

TEST(ApplicationUiModuleTest, BaseRefusesAFileOpenHandler) {
  TestUiModule module;
  // The base class throws, so a subclass that wants file open events has to override the method.
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { module.SetFileOpenHandler(nullptr); }),
            "ApplicationUiModule::SetFileOpenHandler Not overridden by platform-specific subclass");
}

}  // namespace
