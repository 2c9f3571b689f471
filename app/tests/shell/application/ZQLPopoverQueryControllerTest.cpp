// The popup that confirms one action.
#include <shell/application/ZQLPopoverQueryController.h>

#include "TestApplication.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPushButton>

#include <gtest/gtest.h>

namespace zqlpopover_query_controller_test {

namespace {

TEST(ZQLPopoverQueryControllerTest, ItsButtonClosesThePopupAndThenRunsTheAction) {
  const application_test::ScopedApplication application;
  QWidget view;
  view.resize(100, 40);
  ZQLPopoverQueryController popover("Delete", "Delete the recording?");
  EXPECT_EQ(popover.actionName(), "Delete");
  EXPECT_EQ(popover.description(), "Delete the recording?");
  // Starts true, so the last check fails unless the callback itself ran and saw the popup hidden.
  bool visibleWhenRun = true;
  int runs = 0;
  popover.setActionCallback([&] {
    // Visibility is read inside the action, because afterwards the popup is closed whichever came
    // first.
    visibleWhenRun = popover.isVisible();
    ++runs;
  });
  popover.showRelativeToRect(QRect(0, 0, 100, 40), view, Qt::BottomEdge);
  EXPECT_TRUE(popover.isVisible());
  // click() emits its signal before it returns, so the counts can be checked with no event loop.
  popover.findChild<QPushButton*>("actionButton")->click();
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(visibleWhenRun) << "closed first";
}

}  // namespace

}  // namespace zqlpopover_query_controller_test
