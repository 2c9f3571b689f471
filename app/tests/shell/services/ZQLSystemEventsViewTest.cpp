/*
 * Checks the list of system events: its rows, its collapsed and open position, and the upgrade
 * action on firmware events. Events come in directly through systemErrorAdded or from the engine's
 * main module once a session is set. The tests read the result through numberOfRows and
 * cellForRow, as a table would. The view must be told before the session goes, because that is
 * when it stops listening.
 */
#include <shell/services/ZQLSystemEventsView.h>

#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>

#include "ServicesTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace zqlsystem_events_view_test {

namespace {

using SystemError = SystemEventHandler::SystemError;

SystemError Event(SystemEventSeverity severity, const std::string& key, const std::string& title,
                  const std::string& message) {
  SystemError event;
  event.severity = severity;
  event.key = key;
  // Copies at most one character fewer than the array holds, so a long title is cut and does not
  // run past the field.
  std::strncpy(event.title, title.c_str(), sizeof event.title - 1);
  event.message = message;
  return event;
}

const SystemError kFirmware =
    Event(SystemEventSeverity::Error, "com.brellix.arrayconnection.RequireFirmwareUpgrade.Spiral 7",
          "Firmware upgrade required", "The firmware in Spiral 7 needs to be updated.");
const SystemError kDisk =
    Event(SystemEventSeverity::Warning, "com.brellix.storage.LowDisk", "Disk almost full", "Less than 1 GB is left.");

class ZQLSystemEventsViewTest : public ::testing::Test {
 protected:
  std::vector<std::string> Titles() {
    std::vector<std::string> titles;
    const int n = view->numberOfRows();
    for (int row = 0; row < n; ++row) {
      // The caller owns the cell it gets, so each one is held by a unique_ptr and freed after its
      // title is read.
      std::unique_ptr<ZQLSystemEvent> cell(view->cellForRow(row));
      titles.push_back(cell->titleText());
    }
    return titles;
  }

  // Declared before the view, because Qt needs an application object before the first widget is
  // created.
  QApplication& application = services_test::Application();
  std::shared_ptr<ZQLSystemEventsView> view = std::make_shared<ZQLSystemEventsView>();
};

}  // namespace

TEST_F(ZQLSystemEventsViewTest, CollapsesWithoutRowsOrWhenHidden) {
  EXPECT_EQ(view->numberOfRows(), 0);
  // Collapsed means moved up by its own height; a top constant of 0 means fully shown.
  EXPECT_EQ(view->topConstant(), -view->heightConstant());
  EXPECT_GE(view->heightConstant(), 49.0);
  view->systemErrorAdded(kDisk);
  EXPECT_EQ(view->numberOfRows(), 1);
  EXPECT_EQ(view->topConstant(), 0);
  view->setHidden(true);
  // The count is thrown away: the call gives the view its chance to work out the constants that
  // are read next.
  view->numberOfRows();
  EXPECT_EQ(view->topConstant(), -view->heightConstant());
  // Makes eleven equal rows. Equal events are not merged, and the height stops at 122.5 instead of
  // growing with them.
  for (int i = 0; i < 10; ++i) view->systemErrorAdded(kDisk);
  view->numberOfRows();
  EXPECT_LE(view->heightConstant(), 122.5);
}

TEST_F(ZQLSystemEventsViewTest, RowsFollowTheMainModulesEvents) {
  // Local to the test, so the engine goes before the fixture's view. The view is detached from the
  // session further down, while the engine still exists.
  ZqEngine engine(nullptr, false);
  ProductMainModule& main = ZqEngine::GetMainModule();
  // Added before the view is bound, to show that binding also brings in events that already exist.
  main.AddSystemError(kDisk);
  view->setSession(nullptr, &engine);
  EXPECT_EQ(Titles(), std::vector<std::string>{"Disk almost full"});
  main.AddSystemError(kFirmware);
  EXPECT_EQ(Titles(), (std::vector<std::string>{"Disk almost full", "Firmware upgrade required"}));
  // Delivered twice (a second binding appends the current events again): two rows, one cleared.
  view->systemErrorAdded(kDisk);
  // The rows are disk, firmware, disk at this point. Clearing removes the first match alone, which
  // leaves firmware, then disk.
  main.ClearSystemError(kDisk.key);
  EXPECT_EQ(Titles(), (std::vector<std::string>{"Firmware upgrade required", "Disk almost full"}));
  // A cleared event without an equal row changes nothing.
  view->systemErrorCleared(Event(SystemEventSeverity::Warning, "com.brellix.other", "Other", "Other"));
  EXPECT_EQ(Titles().size(), 2u);

  view->willClearSession();
  // Raised between the two steps of clearing: willClearSession has already ended the listening, so
  // this event adds no row.
  main.AddSystemError(Event(SystemEventSeverity::Warning, "com.brellix.late", "Late", "After the session"));
  EXPECT_EQ(Titles().size(), 2u) << "no longer listening";
  view->clearSession();
  EXPECT_EQ(Titles().size(), 2u) << "the rows stay";
}

TEST_F(ZQLSystemEventsViewTest, FirmwareEventsCarryTheUpgradeAction) {
  view->systemErrorAdded(kFirmware);
  view->systemErrorAdded(kDisk);
  // This key stops before "Upgrade", so it shares just the start of the firmware prefix. It must
  // be treated as an ordinary event.
  view->systemErrorAdded(Event(SystemEventSeverity::Warning, "com.brellix.arrayconnection.RequireFirmware", "Short",
                               "A key shorter than the prefix"));
  int opened = 0;
  // The opener is replaced by a counter, so pressing the action opens no real window.
  view->setFirmwareUpgradeOpener([&opened](ZqEngine*) { ++opened; });
  ASSERT_EQ(view->numberOfRows(), 3);
  std::unique_ptr<ZQLSystemEvent> firmware(view->cellForRow(0));
  std::unique_ptr<ZQLSystemEvent> disk(view->cellForRow(1));
  std::unique_ptr<ZQLSystemEvent> shorter(view->cellForRow(2));
  // Row 3 is one past the last of three. The view answers with an empty cell, not a null pointer,
  // so the title can be read below.
  std::unique_ptr<ZQLSystemEvent> past(view->cellForRow(3));
  EXPECT_TRUE(firmware->actionButtonActive());
  // The wider edge of 50 goes with the visible action button; rows without one use 8.
  EXPECT_EQ(firmware->edgeConstant(), 50);
  EXPECT_EQ(firmware->iconName(), "error");
  EXPECT_EQ(firmware->descriptionText(), "The firmware in Spiral 7 needs to be updated.");
  EXPECT_FALSE(disk->actionButtonActive());
  EXPECT_EQ(disk->edgeConstant(), 8);
  EXPECT_EQ(disk->iconName(), "warning");
  EXPECT_FALSE(shorter->actionButtonActive());
  EXPECT_EQ(past->titleText(), "");

  firmware->actionPerformed();
  EXPECT_EQ(opened, 1);
  EXPECT_TRUE(view->firmwareUpgradeOpen());
  // Ending the session also closes an open firmware upgrade, so it does not stay open past the
  // session.
  view->willClearSession();
  EXPECT_FALSE(view->firmwareUpgradeOpen());
}

}  // namespace zqlsystem_events_view_test
