// The order in which the root controller hands the session to its window controllers.
#include <shell/glue/ZQLApplicationHost.h>
#include <shell/glue/ZQLProductController.h>
#include <shell/glue/ZQLSubController.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// Completes the session type the controllers are declared with.
class Session {};

namespace zqlproduct_controller_test {

namespace {

using Log = std::vector<std::string>;

// Several controllers write into one log, so the order of calls across controllers can be compared
// as a single list. The log is held by reference and must outlive them.
class RecordingController : public ZQLSubController {
 public:
  RecordingController(std::string name, Log& log) : mName(std::move(name)), mLog(log) {}
  void setSession(std::shared_ptr<Session> session, ZqEngine* engine) override {
    mLog.push_back(mName + ".setSession");
    lastSession = std::move(session);
    lastEngine = engine;
  }
  // Only logs; lastSession keeps its value, so it cannot tell a test whether the session was
  // cleared.
  void clearSession() override { mLog.push_back(mName + ".clearSession"); }
  void willClearSession() override { mLog.push_back(mName + ".willClearSession"); }
  void configureForProductController(ZQLProductController&) override { mLog.push_back(mName + ".configure"); }
  void controllerSetupComplete() override { mLog.push_back(mName + ".setupComplete"); }

  std::shared_ptr<Session> lastSession;
  ZqEngine* lastEngine = nullptr;

 private:
  std::string mName;
  Log& mLog;
};

// Only the two required operations.
class PlainController : public ZQLSubController {
 public:
  explicit PlainController(Log& log) : mLog(log) {}
  void setSession(std::shared_ptr<Session>, ZqEngine*) override { mLog.push_back("plain.setSession"); }
  void clearSession() override { mLog.push_back("plain.clearSession"); }

 private:
  Log& mLog;
};

// Logs the blocking request alone, which places it in the same sequence as the controllers' calls.
// The other requests are ignored.
class BlockingHost : public ZQLApplicationHost {
 public:
  explicit BlockingHost(Log& log) : mLog(log) {}
  void setZqEngine(ZqEngine*) override {}
  std::shared_ptr<ZQLProductController> productController() override { return nullptr; }
  void setFileOpenHandler(FileOpenHandler*) override {}
  void showMessage(MessageReturnHandler*, const std::string&, const std::string&, const std::string&,
                   const std::string&, const std::string&) override {}
  void showOpenPanel(const std::string&, const std::string&, const std::string&, bool, bool) override {}
  void showAlertSheet(const std::string&, const std::string&, const std::string&) override {}
  void blockUiUntilOtherProcessesAreQuit() override { mLog.push_back("blockUi"); }
  void setMainWindowTitle(const std::string&) override {}
  void clearMainWindowTitle() override {}

 private:
  Log& mLog;
};

// The log names differ from the field names: "main" is cocoaController, "bar" is mainController
// and "browser" is sourceController. The timeline slot holds a PlainController, which overrides no
// optional step and therefore shows up only for setSession and clearSession.
class ZQLProductControllerTest : public ::testing::Test {
 protected:
  ZQLProductControllerTest() {
    controller.cocoaController = std::make_shared<RecordingController>("main", log);
    controller.mainController = std::make_shared<RecordingController>("bar", log);
    controller.sourceController = std::make_shared<RecordingController>("browser", log);
    controller.timelineController = std::make_shared<PlainController>(log);
  }

  Log log;
  // Members are built in this order: the host binds to the log, and scopedHost to the host.
  // Destruction runs the other way, so the scope ends while its host still exists.
  BlockingHost host{log};
  ZQLApplicationHost::Scoped scopedHost{host};
  ZQLProductController controller;
  std::shared_ptr<Session> session = std::make_shared<Session>();
  // A made-up address that is only stored and compared; nothing in these tests may dereference it.
  ZqEngine* engine = reinterpret_cast<ZqEngine*>(0x1234);
};

// Each step is finished for every controller before the next begins, so by the time one gets the
// session, all have been configured. The plain controller appears only in the middle pass.
TEST_F(ZQLProductControllerTest, EveryControllerIsConfiguredBoundAndCompletedInRegistrationOrder) {
  controller.initiateControllersWithSession(session, engine);
  EXPECT_EQ(log, (Log{"blockUi", "main.configure", "bar.configure", "browser.configure", "main.setSession",
                      "bar.setSession", "browser.setSession", "plain.setSession", "main.setupComplete",
                      "bar.setupComplete", "browser.setupComplete"}));
  EXPECT_EQ(controller.session(), session);
  EXPECT_EQ(controller.zqEngine(), engine);
  // The downcast needs no check because the fixture put a RecordingController in this slot.
  const auto main = std::static_pointer_cast<RecordingController>(controller.cocoaController);
  EXPECT_EQ(main->lastSession, session);
  EXPECT_EQ(main->lastEngine, engine);
}

TEST_F(ZQLProductControllerTest, AControllerAddedBeforeTheSessionIsOnlyConfiguredUntilThen) {
  auto early = std::make_shared<RecordingController>("early", log);
  controller.addSubController(early);
  EXPECT_EQ(log, (Log{"early.configure"}));
  log.clear();
  controller.initiateControllersWithSession(session, engine);
  // Entry 0 is blockUi and entries 1 to 3 configure main, bar and browser, so entry 4 is the first
  // setSession. Had early been configured a second time, another call would stand here.
  EXPECT_EQ(log.at(4), "early.setSession") << "first in the list";
}

// clearSession tells the controllers but does not drop the session held by the root, so a
// latecomer still goes through all three steps inside addSubController.
TEST_F(ZQLProductControllerTest, AControllerAddedLaterGetsTheHeldSessionAtOnceAlsoAfterClearSession) {
  controller.initiateControllersWithSession(session, engine);
  controller.clearSession();
  EXPECT_EQ(controller.subControllers().size(), 4u) << "clearSession keeps every controller registered";
  log.clear();
  auto late = std::make_shared<RecordingController>("late", log);
  controller.addSubController(late);
  EXPECT_EQ(log, (Log{"late.configure", "late.setSession", "late.setupComplete"}));
  EXPECT_EQ(late->lastSession, session);
}

// Two full passes: all warnings go out first, so a controller can still rely on the others being
// bound while it prepares. The plain controller joins only the second pass.
TEST_F(ZQLProductControllerTest, ClearSessionWarnsEveryControllerBeforeClearingAny) {
  controller.initiateControllersWithSession(session, engine);
  log.clear();
  controller.clearSession();
  EXPECT_EQ(log, (Log{"main.willClearSession", "bar.willClearSession", "browser.willClearSession", "main.clearSession",
                      "bar.clearSession", "browser.clearSession", "plain.clearSession"}));
}

// Only the removed controller hears of it, with the warning still before the clearing; the other
// three stay registered and get no call.
TEST_F(ZQLProductControllerTest, ClearSubControllerTakesItOutAndClearsIt) {
  controller.initiateControllersWithSession(session, engine);
  log.clear();
  controller.clearSubController(controller.mainController);
  EXPECT_EQ(log, (Log{"bar.willClearSession", "bar.clearSession"}));
  EXPECT_EQ(controller.subControllers().size(), 3u);
}

}  // namespace

}  // namespace zqlproduct_controller_test
