#include <shell/widgets/ZQLFlowLayout.h>

#include "OffscreenApplication.h"

#include <QApplication>
#include <QRect>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Case {
  int width;
  std::vector<QPoint> places;  // of the three items
  int height;
};

// A bar of three items 100 x 20 with 10 points between them, in a flow with the margin.
struct Bar {
  explicit Bar(int margin) : flow(new ZQLFlowLayout(&bar, 10, 4)) {
    flow->setContentsMargins(margin, margin, margin, margin);
    for (int i = 0; i < 3; ++i) {
      auto* item = new QWidget(&bar);
      item->setFixedSize(100, 20);
      flow->addWidget(item);
      items.push_back(item);
    }
  }
  QWidget bar;
  ZQLFlowLayout* flow;
  std::vector<QWidget*> items;
};

// Three items 100 x 20 with 10 points between them and a margin of 5: as many in a row as the
// width holds, the bar as high as its rows; hidden, an item takes no room unless it keeps it.
TEST(ZQLFlowLayoutTest, ItemsWrapIntoTheRowsTheWidthNeeds) {
  widget_test::Application();
  const Case cases[] = {
      {.width = 400, .places = {{5, 5}, {115, 5}, {225, 5}}, .height = 30},
      {.width = 300, .places = {{5, 5}, {115, 5}, {5, 29}}, .height = 54},
      {.width = 150, .places = {{5, 5}, {5, 29}, {5, 53}}, .height = 78},
  };
  for (const Case& c : cases) {
    Bar made(5);
    ZQLFlowLayout* flow = made.flow;
    const std::vector<QWidget*>& items = made.items;
    EXPECT_EQ(flow->minimumSize().width(), 110) << "the widest item and the margins";
    made.bar.resize(c.width, 10);
    flow->setGeometry(QRect(0, 0, c.width, 10));
    for (size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i]->pos(), c.places[i]) << c.width << " item " << i;
    EXPECT_EQ(flow->sizeHint().height(), c.height) << c.width;
    EXPECT_EQ(flow->sizeHint().width(), 330) << "all in one row";
  }
  // The middle item hidden: the last takes its place, unless the middle one keeps its room.
  Bar made(0);
  ZQLFlowLayout* flow = made.flow;
  const std::vector<QWidget*>& items = made.items;
  made.bar.show();
  items[1]->hide();
  flow->setGeometry(QRect(0, 0, 400, 20));
  EXPECT_EQ(items[2]->pos(), QPoint(110, 0));
  QSizePolicy keeps = items[1]->sizePolicy();
  keeps.setRetainSizeWhenHidden(true);
  items[1]->setSizePolicy(keeps);
  flow->setGeometry(QRect(0, 0, 400, 20));
  EXPECT_EQ(items[2]->pos(), QPoint(220, 0));
}

// A bar above a stretching area in a window of 150 points: once the window is shown, settling its
// rows gives the bar the height of its three rows and the area the rest, before the event loop
// runs again.
TEST(ZQLFlowLayoutTest, AShownWindowSettlesItsBarsRowsAtOnce) {
  widget_test::Application();
  QWidget window;
  auto* column = new QVBoxLayout(&window);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // Made after the window, so gone before it.
  Bar made(5);
  made.bar.setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  column->addWidget(&made.bar);
  auto* area = new QWidget(&window);
  column->addWidget(area, 1);
  window.resize(150, 300);
  window.show();
  ZQLFlowLayout::settleRows(window);
  EXPECT_EQ(made.bar.height(), 78) << "three rows";
  EXPECT_EQ(area->geometry(), QRect(0, 78, 150, 222));
  // The event loop finds nothing left to lay out.
  QApplication::processEvents();
  EXPECT_EQ(made.bar.height(), 78);
}

}  // namespace
