/*
 * Checks when the Arrays menu offers its diagnostics, firmware and time synchronisation entries
 * and which windows they open, first without a session and then over a headless demo. The fixture
 * gives the menu its session and engine through the sub controller; the tests refresh the entries
 * with updateMenuItems, trigger them as a click would and look at the controller the menu then
 * holds. Closed windows are deleted by a queued event, so the tests deliver those deletions
 * themselves before they check that a window is gone.
 */
#include <shell/application/ZQLArraysMenu.h>

#include <shell/arrays/ZQLArrayDiagnosticsController.h>
#include <shell/arrays/ZQLArrayTimeSyncDebugController.h>

#include "TestApplication.h"
#include "session/HeadlessDemoSession.h"

#include <modules/arrayconnection/ArrayDebugModule.h>
#include <modules/arrayconnection/ArrayFirmwareUpgraderModule.h>

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zqlarrays_menu_test {

namespace {

// A test body runs outside an event loop, and processEvents leaves deferred deletions queued, so
// they have to be asked for by type.
void DeleteClosed() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

TEST(ZQLArraysMenuTest, WithoutASessionEveryEntryIsDisabledAndOpensNothing) {
  const application_test::ScopedApplication application;
  QWidget main;
  ZQLArraysMenu menu("Arrays", &main);
  EXPECT_FALSE(menu.diagnosticsMenuItem()->isEnabled());
  EXPECT_FALSE(menu.firmwareUpgradeMenuItem()->isEnabled());
  EXPECT_FALSE(menu.timeSyncMenuItem()->isEnabled());
  // These calls go past the disabled entries, so the methods themselves have to cope with having
  // no session.
  menu.runArrayDiagnostics();
  menu.showFirmwareUpgrade();
  menu.showArrayTimeSyncDebugWindow();
  EXPECT_EQ(menu.diagnosticsController(), nullptr);
  EXPECT_EQ(menu.firmwareUpgradeController(), nullptr);
  EXPECT_EQ(menu.liveUtils().timeSyncDebug(), nullptr);
}

// The menu over the demo's simulated array, with the upgrader and the debug module loaded.
class ZQLArraysMenuDemoTest : public ::testing::Test {
 protected:
  // The hook is set before Open, and the ids it returns name the modules it registers.
  void SetUp() override {
    demo.addModules = [](ZqEngine& engine) {
      engine.RegisterModule(std::make_unique<ArrayDebugModule>());
      engine.RegisterModule(std::make_unique<ArrayFirmwareUpgraderModule>());
      return std::vector<std::string>{ArrayDebugModule::kModuleId, ArrayFirmwareUpgraderModule::kModuleId};
    };
    ZQ_REQUIRE_SET_UP(demo.Open());
    main = std::make_unique<QWidget>();
    main->resize(800, 600);
    main->show();
    menu = std::make_unique<ZQLArraysMenu>("Arrays", main.get());
    // The inner shared_ptr is empty, so this one points at the session without owning it: the
    // session stays a member of demo, and dropping the pointer deletes nothing.
    menu->subController()->setSession(std::shared_ptr<Session>(std::shared_ptr<Session>(), &demo.session),
                                      demo.engine.get());
  }
  // GoogleTest also runs this after a set-up that stopped early, hence the checks for null. The
  // menu and its closed windows go while both modules are still loaded; the modules follow in
  // reverse order of registration.
  void TearDown() override {
    if (menu) menu->subController()->clearSession();
    menu.reset();
    DeleteClosed();
    if (demo.engine) {
      demo.engine->UnloadModule(ArrayFirmwareUpgraderModule::kModuleId);
      demo.engine->UnloadModule(ArrayDebugModule::kModuleId);
    }
  }

  // Declared first, so destroyed last: widgets need a living QApplication.
  const application_test::ScopedApplication application;
  session_test::HeadlessDemoSession demo;
  std::unique_ptr<QWidget> main;
  std::unique_ptr<ZQLArraysMenu> menu;
};

TEST_F(ZQLArraysMenuDemoTest, HealthCheckOpensOneSheetForTheShownLiveSource) {
  // Nothing shown yet: no health check.
  menu->updateMenuItems();
  EXPECT_FALSE(menu->diagnosticsMenuItem()->isEnabled());
  menu->diagnosticsMenuItem()->trigger();
  EXPECT_EQ(menu->diagnosticsController(), nullptr);

  demo.SelectArray();
  menu->updateMenuItems();
  ASSERT_TRUE(menu->diagnosticsMenuItem()->isEnabled());
  menu->diagnosticsMenuItem()->trigger();
  // A QPointer turns null when its object is deleted, where a plain pointer would dangle.
  const QPointer<ZQLArrayDiagnosticsController> first = menu->diagnosticsController();
  ASSERT_FALSE(first.isNull());
  EXPECT_EQ(first->parentWidget(), main.get());
  EXPECT_TRUE(first->isVisible());
  EXPECT_EQ(first->windowModality(), Qt::WindowModal);
  EXPECT_EQ(first->arraySelector()->count(), 1);
  // A second click while it is open does nothing.
  menu->diagnosticsMenuItem()->trigger();
  EXPECT_EQ(menu->diagnosticsController(), first.data());

  // The sheet's end lets it go; the next click opens a new one.
  first->closeWindow();
  DeleteClosed();
  EXPECT_TRUE(first.isNull());
  EXPECT_EQ(menu->diagnosticsController(), nullptr);
  menu->diagnosticsMenuItem()->trigger();
  EXPECT_NE(menu->diagnosticsController(), nullptr);
}

TEST_F(ZQLArraysMenuDemoTest, FirmwareUpgradeIsOfferedOnlyWhileAnArrayNeedsIt) {
  // The simulated array runs current firmware.
  menu->updateMenuItems();
  EXPECT_FALSE(menu->firmwareUpgradeMenuItem()->isEnabled());
  // No updateMenuItems follows, so clearing the session must itself leave the entry disabled.
  menu->subController()->clearSession();
  EXPECT_FALSE(menu->firmwareUpgradeMenuItem()->isEnabled());
}

TEST_F(ZQLArraysMenuDemoTest, TimeSyncWindowOpensOverTheDebugModuleAndReplacesTheLastOne) {
  menu->updateMenuItems();
  ASSERT_TRUE(menu->timeSyncMenuItem()->isEnabled());
  menu->timeSyncMenuItem()->trigger();
  const QPointer<ZQLArrayTimeSyncDebugController> first = menu->liveUtils().timeSyncDebug();
  ASSERT_FALSE(first.isNull());
  EXPECT_TRUE(first->isVisible());
  // Unlike the diagnostics sheet, a second trigger replaces the window. The QPointer proves the
  // first one deleted; comparing addresses would not, as the new window may reuse the memory.
  menu->timeSyncMenuItem()->trigger();
  DeleteClosed();
  EXPECT_TRUE(first.isNull());
  ASSERT_NE(menu->liveUtils().timeSyncDebug(), nullptr);
  EXPECT_TRUE(menu->liveUtils().timeSyncDebug()->isVisible());
  // Without the engine the entry goes off.
  menu->subController()->clearSession();
  EXPECT_FALSE(menu->timeSyncMenuItem()->isEnabled());
}

}  // namespace

}  // namespace zqlarrays_menu_test
