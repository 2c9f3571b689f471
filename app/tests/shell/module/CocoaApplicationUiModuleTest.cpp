// The user-interface module: the session's start and end on its signals, messages, panels and
// the file-open handler passed to the application object.
#include <shell/module/CocoaApplicationUiModule.h>

#include "shell/glue/FakeApplicationHost.h"

#include <shell/session/CocoaSession.h>

#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>
#include <core/ui/FileOpenHandler.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace cocoa_application_ui_module_test {

namespace {

// Tests compare its address and do not open a file through it.
class Opener : public FileOpenHandler {
 public:
  void OpenFile(const std::string&) override {}
};

// The order of the members matters: the module is destroyed first, then the host is taken out of
// its place as the application object, and the host itself goes last.
class CocoaApplicationUiModuleTest : public ::testing::Test {
 protected:
  FakeApplicationHost host;
  ZQLApplicationHost::Scoped installed{host};
  CocoaApplicationUiModule module;
};

TEST_F(CocoaApplicationUiModuleTest, FillsTheUserErrorRoleBeforeTheSessionProviderRole) {
  // Comparing lists checks the order too, so swapping the two roles fails the test even though
  // both are still there.
  EXPECT_EQ(module.GetModuleRoles(),
            (std::list<std::string>{"com.brellix.ui.UserErrorHandler", "com.brellix.session.SessionProvider"}));
  EXPECT_EQ(module.GetModuleId(), "com.brellix.modules.ui.ApplicationUiModule");
  EXPECT_EQ(module.GetModuleName(), "Cocoa Application Module");
  EXPECT_TRUE(module.GetModuleDependencies().empty());
  EXPECT_EQ(module.GetCommandHandler(), nullptr);
}

// The handlers are connected before StartSession, and one list collects the steps of the four
// signals, which shows their order as well as their number. The start time is still the default
// value at the set-up signal and is set by the time of the will-start signal.
TEST_F(CocoaApplicationUiModuleTest, StartsAndStopsTheSessionOnItsSignalsInOrder) {
  ZqEngine engine(nullptr, false);
  module.OnModuleInstall(engine);
  EXPECT_EQ(host.engine, &engine) << "the application object gets the engine";
  EXPECT_TRUE(module.GetSessions().empty()) << "before the first start";
  std::vector<std::string> steps;
  std::shared_ptr<Session> seen;
  auto setup = module.GetSessionSetupSignal().connect([&](std::shared_ptr<Session> session) {
    steps.push_back("setup");
    seen = session;
    EXPECT_EQ(session->GetStartTime(), ZqTimestamp()) << "not started yet";
  });
  auto willStart = module.GetSessionWillStartSignal().connect([&](std::shared_ptr<Session> session) {
    steps.push_back("will-start");
    EXPECT_NE(session->GetStartTime(), ZqTimestamp());
  });
  auto willTerminate = module.GetSessionWillTerminateSignal().connect(
      [&](std::shared_ptr<Session>) { steps.push_back("will-terminate"); });
  auto didTerminate = module.GetSessionDidTerminateSignal().connect(
      [&](std::shared_ptr<Session>) { steps.push_back("did-terminate"); });
  module.StartSession();
  // The checks below use the session that the set-up handler stored, so the test stops here if
  // that signal did not come.
  ASSERT_TRUE(seen);
  EXPECT_EQ(module.GetSession(), seen);
  const auto sessions = module.GetSessions();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions.begin()->first, "com.brellix.session.CocoaSession");
  EXPECT_EQ(std::dynamic_pointer_cast<CocoaSession>(seen)->GetEngine(), &engine);
  module.StopSession();
  module.StopSession();  // no session: nothing
  // Compared after both calls of StopSession, so a second pair of terminate steps would show up
  // here.
  EXPECT_EQ(steps, (std::vector<std::string>{"setup", "will-start", "will-terminate", "did-terminate"}));
  EXPECT_EQ(module.GetSession(), nullptr);
  module.OnModuleRemove();
}

TEST_F(CocoaApplicationUiModuleTest, ASystemErrorShowsItsTitleAndMessageWithTheOneButtonOk) {
  SystemEventHandler::SystemError error;
  error.severity = SystemEventSeverity::Error;
  error.key = "com.brellix.test";
  // The title is copied with strcpy, so the field needs room for its 25 characters and the closing
  // zero.
  std::strcpy(error.title, "Firmware upgrade required");
  error.message = "The firmware in Array needs to be updated.";
  module.ReportUserError(error);
  // The second button's text is empty and the third's is not. The third must keep its place, which
  // gives the empty field in "Ok||Third".
  module.ShowUserMessage(0, "Title", "Text", "Ok", "", "Third");
  // The host joins title, text and the three button texts with bars. The system error has one
  // button, so its entry ends in two empty fields: "Ok||". Its severity and key do not appear.
  EXPECT_EQ(host.messages,
            (std::vector<std::string>{"Firmware upgrade required|The firmware in Array needs to be updated.|Ok||",
                                      "Title|Text|Ok||Third"}));
}

TEST_F(CocoaApplicationUiModuleTest, HandsTheFileOpenHandlerAndOpenPanelsToTheApplication) {
  Opener opener;
  module.SetFileOpenHandler(&opener);
  EXPECT_EQ(host.fileOpenHandler, &opener);
  // Null takes the handler away again. The application holds a plain pointer, so this has to
  // happen before the handler is destroyed.
  module.SetFileOpenHandler(nullptr);
  EXPECT_EQ(host.fileOpenHandler, nullptr);
  module.ShowOpenPanel("Open preset", "file:///tmp", ".velpreset", "not shown", false, true);
  // The entry ends with the two flags as digits, false and true giving "01". The fourth argument
  // is not part of the entry.
  EXPECT_EQ(host.panels, std::vector<std::string>{"Open preset|file:///tmp|.velpreset|01"});
}

}  // namespace

}  // namespace cocoa_application_ui_module_test
