/*
 * Tests the firmware upgrade sheet against fake arrays, with a real upgrader whose discovery
 * returns the fixture's list of connections. Connect and DisconnectAll edit that list, and the
 * sheet sees the change at its next poll or when an upgrade starts. Upgrades run off the test
 * thread and report back through the main queue, so tests pump events with Settles. The poll
 * period doubles as the sign of progress: it is 0 while an upgrade runs and set again once the
 * outcome is shown.
 */
#include <shell/arrays/ZQLArrayFirmwareUpgradeController.h>

#include <shell/glue/ZQLCocoaDispatch.h>

#include "ArraysTestSupport.h"
#include "modules/arrayconnection/ConnectionTestEngine.h"
#include "modules/arrayconnection/FakeServicedArray.h"
#include "support/ZqWaitUntil.h"

#include <modules/arrayconnection/ArrayConnection.h>
#include <modules/arrayconnection/ArrayFirmwareUpgrader.h>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zqlarray_firmware_upgrade_controller_test {

namespace {

// Reports of an upgrade reach the widgets through this queue, which moves them to the
// application's thread; they show only once a test processes events.
struct QtQueue : ZQLCocoaDispatch::MainQueue {
  void Post(std::function<void()> task) override {
    QMetaObject::invokeMethod(QApplication::instance(), std::move(task), Qt::QueuedConnection);
  }
};

// Pumps events before each check, so that both the sheet's poll timer and the posted reports get
// their turn while waiting.
bool Settles(const std::function<bool()>& done) {
  return ZqWaitUntil([&] {
    QApplication::processEvents();
    return done();
  });
}

// The sheet over fake connected arrays that need an upgrade; the upgrader lists them as the
// engine's discovery lists its active connections.
class ZQLArrayFirmwareUpgradeControllerTest : public ::testing::Test {
 protected:
  ZQLArrayFirmwareUpgradeControllerTest() : scoped(queue) {
    arrays_test::Application();
    ArrayFirmwareUpgrader::Discovery discovery;
    // Returns a copy made under the lock, because the upgrader may ask from another thread while a
    // test connects or disconnects. The callback holds a bare pointer to the fixture, so the
    // upgrader must not be used after it.
    discovery.connections = [this] {
      std::lock_guard<std::mutex> lock(mutex);
      return connections;
    };
    upgrader = std::make_shared<ArrayFirmwareUpgrader>(std::move(discovery));
    sheet = std::make_unique<ZQLArrayFirmwareUpgradeController>();
  }

  // Serials follow the size of the arrays list: the first array is 1000, the next 1001. Clearing
  // that list starts the numbering again, which the table tests rely on for their expected texts.
  std::shared_ptr<FakeServicedArray> Connect(FakeServiceSettings service = {}) {
    FakeArraySettings settings;
    settings.identifier = "array-" + std::to_string(arrays.size() + 1);
    settings.serial = std::to_string(1000 + arrays.size());
    settings.firmwareUpgradeRequired = true;
    auto array = std::make_shared<FakeServicedArray>(settings, std::move(service));
    arrays.push_back(array);
    // Only the connections are shared with the upgrader; the arrays list is touched by the test
    // thread alone and needs no lock.
    std::lock_guard<std::mutex> lock(mutex);
    connections.push_back(std::make_shared<ArrayConnection>(array));
    return array;
  }
  // Empties only what discovery reports. The fakes stay in the arrays list, so their recorded
  // events can still be read afterwards.
  void DisconnectAll() {
    std::lock_guard<std::mutex> lock(mutex);
    connections.clear();
  }
  std::string Message() const { return sheet->messageField()->text().toStdString(); }

  QtQueue queue;
  ZQLCocoaDispatch::ScopedMainQueue scoped;
  ConnectionTestEngine engine;
  std::mutex mutex;
  std::vector<std::shared_ptr<FakeServicedArray>> arrays;
  std::vector<std::shared_ptr<InputStreamGroup>> connections;
  std::shared_ptr<ArrayFirmwareUpgrader> upgrader;
  std::unique_ptr<ZQLArrayFirmwareUpgradeController> sheet;
};

TEST_F(ZQLArrayFirmwareUpgradeControllerTest, NamesTheArraysThatNeedTheUpgrade) {
  // Compared exactly, including the leading space: with no array the name is empty and two spaces
  // follow the colon.
  const std::string rest =
      " needs firmware upgrade. Please do not disconnect or turn off the array during firmware upgrade. ";
  struct Case {
    size_t arrays;
    std::string description;
  };
  // None and one array give the singular, three the plural with a comma-separated list. One sheet
  // serves all rows, so each call of setFirmwareUpgrade must rebuild the whole text.
  for (const Case& c : std::vector<Case>{{0, "The array: " + rest},
                                         {1, "The array: '1000'" + rest},
                                         {3, "The arrays: '1000', '1001', '1002'" + rest}}) {
    arrays.clear();
    DisconnectAll();
    for (size_t i = 0; i < c.arrays; ++i) Connect();
    sheet->setFirmwareUpgrade(upgrader);
    EXPECT_EQ(sheet->headerTextField()->text(), "Firmware upgrade required");
    EXPECT_EQ(sheet->descriptionField()->text().toStdString(), c.description);
    EXPECT_EQ(Message(), "");
  }
  // The sheet was never opened here, so it is setFirmwareUpgrade that starts the poll.
  EXPECT_EQ(sheet->pollPeriodMs(), 500);
  EXPECT_TRUE(sheet->progressIndicator()->isHidden());
}

// Discovery reports nothing, so the sheet opens normally and the timer, not open itself, closes
// it.
TEST_F(ZQLArrayFirmwareUpgradeControllerTest, ClosesAtTheFirstPollWhenNoArrayNeedsTheUpgrade) {
  sheet->setFirmwareUpgrade(upgrader);
  sheet->open();
  ASSERT_TRUE(sheet->isVisible());
  ASSERT_TRUE(Settles([&] { return !sheet->isVisible(); })) << "the 0.5 s poll";
  EXPECT_EQ(sheet->pollPeriodMs(), 0);
}

TEST_F(ZQLArrayFirmwareUpgradeControllerTest, UpgradesTwoArraysInSequenceShowingProgress) {
  const std::shared_ptr<FakeServicedArray> first = Connect();
  const std::shared_ptr<FakeServicedArray> second = Connect();
  std::promise<void> progressSeen;
  // The hook must be copyable to be stored as a function object; a shared future is, a plain one
  // is not.
  std::shared_future<void> seen = progressSeen.get_future().share();
  // The first upgrade waits, after its report of 0.5, until the window has shown it.
  first->duringUpgrade = [seen] { seen.wait(); };
  sheet->setFirmwareUpgrade(upgrader);
  sheet->open();
  sheet->upgradeButton()->click();
  EXPECT_FALSE(sheet->upgradeButton()->isEnabled());
  EXPECT_FALSE(sheet->cancelButton()->isEnabled());
  EXPECT_EQ(sheet->pollPeriodMs(), 0) << "no polling while upgrading";
  // EXPECT rather than ASSERT, so that the test goes on to release the waiting upgrade even if the
  // message never shows.
  EXPECT_TRUE(Settles([&] { return Message() == "Status 1000: Writing"; })) << Message();
  // The reported fraction 0.5 appears as 50 on the bar.
  EXPECT_EQ(sheet->progressIndicator()->value(), 50);
  progressSeen.set_value();
  // Polling stopped at the click and resumes only with the outcome, so a period other than 0 means
  // that both upgrades are over.
  ASSERT_TRUE(Settles([&] { return sheet->pollPeriodMs() != 0; }));
  // One entry for each array: both were upgraded, and neither twice.
  EXPECT_EQ(first->events, (std::vector<std::string>{"upgrade -1.-1.-1"}));
  EXPECT_EQ(second->events, (std::vector<std::string>{"upgrade -1.-1.-1"}));
  EXPECT_EQ(Message(), "Please reboot (turn off and on) the array to close this dialog.");
  EXPECT_EQ(sheet->pollPeriodMs(), 500);
  EXPECT_FALSE(sheet->cancelButton()->isEnabled());
  EXPECT_TRUE(sheet->isVisible()) << "the arrays still need the upgrade";
  // Stands for the user turning the arrays off; the next poll finds none and closes the sheet.
  DisconnectAll();
  EXPECT_TRUE(Settles([&] { return !sheet->isVisible(); }));
}

TEST_F(ZQLArrayFirmwareUpgradeControllerTest, OutcomesSetThePollAndTheWayOut) {
  struct Case {
    const char* what;
    FakeServiceSettings service;
    std::string message;
    int poll;
    bool cancel;
  };
  FakeServiceSettings rebooting;
  rebooting.fullReboot = true;
  FakeServiceSettings failing;
  failing.upgradeError = "flash write failed";
  const std::vector<Case> cases = {
      {"reboots itself", rebooting, "Array firmware upgrade was successful and the array will reboot itself.", 100,
       false},
      {"fails", failing, "ERROR: Firmware upload failed, please reboot (turn off and on) the array and try again.", 500,
       true},
  };
  for (const Case& c : cases) {
    arrays.clear();
    DisconnectAll();
    Connect(c.service);
    // A new sheet for each case, since the previous run leaves its buttons disabled and its
    // message set.
    sheet = std::make_unique<ZQLArrayFirmwareUpgradeController>();
    sheet->setFirmwareUpgrade(upgrader);
    sheet->runUpdate();
    // Setting the upgrader has already started the poll, so this wait works only because runUpdate
    // stops it before returning; otherwise it would end at once on the old period.
    ASSERT_TRUE(Settles([&] { return sheet->pollPeriodMs() != 0; })) << c.what;
    EXPECT_EQ(Message(), c.message) << c.what;
    EXPECT_EQ(sheet->pollPeriodMs(), c.poll) << c.what;
    // Cancel opens up only after the failure; while an array reboots itself, the faster poll is
    // what closes the sheet.
    EXPECT_EQ(sheet->cancelButton()->isEnabled(), c.cancel) << c.what;
    EXPECT_FALSE(sheet->upgradeButton()->isEnabled()) << c.what;
  }
}

TEST_F(ZQLArrayFirmwareUpgradeControllerTest, RefusesSeveralArraysWhenOneMustBeUpgradedAlone) {
  FakeServiceSettings alone;
  alone.singleArrayUpgrade = true;
  const std::shared_ptr<FakeServicedArray> first = Connect();
  // Only the second array asks to be upgraded alone, yet the whole run is refused: the first one
  // must not be touched either.
  Connect(alone);
  sheet->setFirmwareUpgrade(upgrader);
  sheet->runUpdate();
  EXPECT_EQ(Message(),
            "Error: one or more arrays requires single connection for firmware upgrade. Please connect one array at a "
            "time for firmware upgrade.");
  // The refusal comes before anything starts, so it is visible without pumping events, and both
  // buttons stay usable for another try.
  EXPECT_EQ(sheet->pollPeriodMs(), 0);
  EXPECT_TRUE(sheet->upgradeButton()->isEnabled());
  EXPECT_TRUE(sheet->cancelButton()->isEnabled());
  EXPECT_TRUE(first->events.empty());
  // Gone before the start: said, and the sheet closes.
  DisconnectAll();
  sheet->open();
  sheet->runUpdate();
  EXPECT_EQ(Message(), "Error: the array was disconnected");
  EXPECT_FALSE(sheet->isVisible());
}

}  // namespace

}  // namespace zqlarray_firmware_upgrade_controller_test
