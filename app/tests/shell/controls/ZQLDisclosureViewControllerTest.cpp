// The disclosure panel: folding to its header and back with an animation, the new state
// reported once per completed change, and the views it installs.
#include <shell/controls/ZQLDisclosureViewController.h>

#include "ControlsTestApplication.h"

#include "support/ZqWaitUntil.h"

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <vector>

namespace zqldisclosure_view_controller_test {

namespace {

// A subclass that records its hook, as the equaliser's panel overrides it.
class RecordingPanel : public ZQLDisclosureViewController {
 public:
  // The states passed to the hook, in call order, to be compared with those the signal reports.
  std::vector<bool> hooked;

 protected:
  void disclosureStateChanged(bool closed) override { hooked.push_back(closed); }
};

// Shows an open panel with content 100 high and collects its reported states. The application base
// stands first because bases are constructed before members, and the panel member is a widget,
// which needs a QApplication to exist.
class ZQLDisclosureViewControllerTest : public controls_test::UsesApplication, public ::testing::Test {
 protected:
  void SetUp() override {
    controls_test::Application();
    content = new QWidget;
    content->setMinimumHeight(100);
    panel.setDisclosedView(content);
    panel.resize(200, ZQLDisclosureViewController::kHeaderHeight + 100);
    panel.show();
    QApplication::processEvents();
    // Connected only after the panel is shown and its events are handled, so the list starts empty
    // with the first toggle.
    QObject::connect(&panel, &ZQLDisclosureViewController::stateChanged,
                     [this](ZQLDisclosureViewController*, bool closed) { reported.push_back(closed); });
  }
  // Runs the event loop until the panel has reported `count` changes.
  void WaitForReports(size_t count) {
    // A failed assertion here leaves only this helper, not the calling test, whose own checks then
    // run and fail too.
    ASSERT_TRUE(ZqWaitUntil([&] {
      QApplication::processEvents();
      return reported.size() >= count;
    }));
    // One more round after the awaited report lets pending events finish, so a surplus report can
    // still arrive before the test compares the list.
    QApplication::processEvents();
  }

  RecordingPanel panel;
  // Handed to the panel in SetUp() and deleted by it when replaced, so this pointer must not be
  // used after another view is installed.
  QWidget* content = nullptr;
  std::vector<bool> reported;
};

TEST_F(ZQLDisclosureViewControllerTest, FoldsToItsHeaderAndReportsTheNewState) {
  EXPECT_FALSE(panel.disclosureIsClosed());
  EXPECT_TRUE(panel.disclosureButton()->isChecked());
  panel.toggleDisclosure();
  EXPECT_FALSE(panel.disclosureIsClosed()) << "the state changes when the animation ends";
  // The button switches at once, ahead of disclosureIsClosed(), which follows only with the
  // report.
  EXPECT_FALSE(panel.disclosureButton()->isChecked());
  WaitForReports(1);
  EXPECT_TRUE(panel.disclosureIsClosed());
  EXPECT_EQ(panel.height(), ZQLDisclosureViewController::kHeaderHeight) << "only the header is left";
  EXPECT_TRUE(content->isHidden());
  panel.disclosureButton()->click();  // the button's action
  WaitForReports(2);
  EXPECT_FALSE(panel.disclosureIsClosed());
  EXPECT_TRUE(panel.disclosureButton()->isChecked());
  EXPECT_FALSE(content->isHidden());
  EXPECT_GE(panel.height(), ZQLDisclosureViewController::kHeaderHeight + 100);
  EXPECT_EQ(reported, (std::vector<bool>{true, false}));
  EXPECT_EQ(panel.hooked, reported) << "the hook once per completed change";
}

TEST_F(ZQLDisclosureViewControllerTest, ASecondToggleDuringTheAnimationIsDecidedByTheOldState) {
  panel.toggleDisclosure();
  // The closed state is still false, so both toggles ask for closing. Had the second one reversed
  // the first, the report would be false; had each completed by itself, there would be two.
  panel.toggleDisclosure();  // still open: folds again
  WaitForReports(1);
  EXPECT_EQ(reported, std::vector<bool>{true});
  EXPECT_TRUE(panel.disclosureIsClosed());
}

TEST_F(ZQLDisclosureViewControllerTest, InstallsItsViewsOnceAndHidesNewContentWhileClosed) {
  const int items = panel.layout()->count();
  panel.setDisclosedView(content);
  EXPECT_EQ(panel.layout()->count(), items) << "the same view is not added twice";
  panel.toggleDisclosure();
  WaitForReports(1);
  // Taken before the replacement, since a QPointer turns null when its object is deleted while the
  // plain pointer would dangle.
  QPointer<QWidget> old(content);
  auto* replacement = new QWidget;
  panel.setDisclosedView(replacement);
  EXPECT_TRUE(replacement->isHidden()) << "closed: inserted hidden";
  EXPECT_EQ(panel.disclosedView(), replacement);
  // Deletion through deleteLater() waits for an event that processEvents() may leave queued, so it
  // is delivered here explicitly, for all receivers.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(old.isNull()) << "the previous content is let go";
  auto* extra = new QLabel("extra");
  panel.setDisclosureHeaderView(extra);
  EXPECT_EQ(extra->parentWidget(), panel.headerView());
  panel.setTitle("Beam type");
  EXPECT_EQ(panel.titleTextField()->text().toStdString(), "Beam type");
  EXPECT_EQ(panel.windowTitle().toStdString(), "Beam type");
}

}  // namespace

}  // namespace zqldisclosure_view_controller_test
