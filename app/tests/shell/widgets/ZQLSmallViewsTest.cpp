// The themed view, the tool frame, the table that deselects, the colour view, the placeholder.
#include <shell/widgets/ZQLPlaceholderView.h>
#include <shell/widgets/ZQLSimpleColorView.h>
#include <shell/widgets/ZQLTableView.h>
#include <shell/widgets/ZQLToolFrame.h>
#include <shell/widgets/ZQLView.h>

#include "OffscreenApplication.h"
#include "support/ZqWaitUntil.h"

#include <shell/theme/ZQLAppTheme.h>
#include <shell/theme/ZQLThemeManager.h>
#include <shell/widgets/ZQLQtTheme.h>

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QItemSelectionModel>
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>
#include <QStandardItemModel>
#include <QWindow>

#include <gtest/gtest.h>

#include <vector>

namespace zqlsmall_views_test {

namespace {

// Qt needs an application object before the first widget is made, so the fixture asks for it ahead
// of each test body.
class ZQLSmallViewsTest : public ::testing::Test {
 protected:
  void SetUp() override { widget_test::Application(); }
};

TEST_F(ZQLSmallViewsTest, AThemedViewDrawsItsRoundedRectangleOverThePartRedrawn) {
  ZQLView view;
  view.resize(100, 100);
  QImage image(100, 100, QImage::Format_ARGB32);
  // A new QImage holds undefined pixels; without this fill the alpha checks below would mean
  // nothing.
  image.fill(Qt::transparent);
  // The part at (40, 40) lands at the image's origin.
  view.render(&image, QPoint(), QRegion(40, 40, 10, 10), QWidget::DrawChildren);
  const QColor background = ZQLQtTheme::Color(ZQLThemeManager::currentTheme().zqlViewBackgroundColor());
  EXPECT_NEAR(QColor(image.pixel(5, 5)).red(), background.red(), 2);
  // This pixel is the view's (40, 40), far from the view's own corners. That it is not opaque
  // shows the rounded rectangle follows the redrawn part and not the whole view.
  EXPECT_LT(qAlpha(image.pixel(0, 0)), 255) << "a corner inside the view";
  // Image pixel (20, 20) stands for (60, 60) in the view, past the part's last pixel at 49.
  EXPECT_EQ(qAlpha(image.pixel(20, 20)), 0) << "outside the part";
}

TEST_F(ZQLSmallViewsTest, AToolFramesHighlightRunsAlongItsTop) {
  ZQLToolFrame frame;
  frame.resize(200, 50);
  // The expected width of 794 does not follow from the frame's 200, so a change that ties the
  // highlight to the frame's width fails here.
  EXPECT_EQ(frame.highlightBounds(), QRectF(3, 1, 794, 1));
  // The shadow's rectangle reaches half a point beyond the frame on every side, hence 200 + 1 by
  // 50 + 1.
  EXPECT_EQ(frame.shadowRect(), QRectF(-0.5, -0.5, 201, 51));
  EXPECT_DOUBLE_EQ(frame.shadowRadius(), 3.5);
}

TEST_F(ZQLSmallViewsTest, AClickOnASelectedRowDeselectsItAndDisabledEventsDoNothing) {
  QStandardItemModel model(3, 1);
  ZQLTableView table;
  table.setModel(&model);
  table.setSelectionBehavior(QAbstractItemView::SelectRows);
  table.resize(200, 200);
  const QPoint row1 = table.visualRect(model.index(1, 0)).center();
  // Press and release go straight to the viewport and are handled before the call returns, so the
  // selection can be checked right after each click.
  auto click = [&] {
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(row1), QPointF(row1), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(table.viewport(), &press);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(row1), QPointF(row1), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(table.viewport(), &release);
  };
  // The view's own handling receives the viewport's mouse events through its event filter.
  table.viewport()->installEventFilter(&table);
  click();
  EXPECT_TRUE(table.selectionModel()->isRowSelected(1, QModelIndex())) << "selected as usual";
  click();
  EXPECT_FALSE(table.selectionModel()->isRowSelected(1, QModelIndex())) << "deselected";
  // The row is unselected at this point, so a click that still got through would select it and be
  // noticed.
  table.setDisableEvents(true);
  click();
  EXPECT_FALSE(table.selectionModel()->isRowSelected(1, QModelIndex())) << "disabled";
}

TEST_F(ZQLSmallViewsTest, AColourViewReportsClicksOnlyToItsHandler) {
  ZQLSimpleColorView view;
  EXPECT_EQ(view.backgroundColor(), ZQLQtTheme::Color(ZQLThemeManager::currentTheme().toolFrameBackgroundColor()));
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QCoreApplication::sendEvent(&view, &press);  // no handler: nothing
  int clicks = 0;
  // The comparison adds 1 only when the sender is this very view, so a count of 1 proves both one
  // call and the right sender.
  view.setViewClickedBlock([&](ZQLSimpleColorView& sender, QMouseEvent&) { clicks += &sender == &view; });
  QCoreApplication::sendEvent(&view, &press);
  EXPECT_EQ(clicks, 1);
}

TEST_F(ZQLSmallViewsTest, APlaceholderGivesItsPlaceToItsViewAndTakesItBack) {
  QWidget host;
  auto* layout = new QHBoxLayout(&host);
  auto* placeholder = new ZQLPlaceholderView;
  layout->addWidget(placeholder);
  // The child lives on the stack and is declared after the host, so it is destroyed first and the
  // host never deletes it as one of its own children.
  QWidget child;
  placeholder->setView(&child);
  EXPECT_EQ(layout->indexOf(&child), 0) << "in the placeholder's place";
  EXPECT_EQ(layout->indexOf(placeholder), -1);
  placeholder->setView(&child);
  EXPECT_EQ(layout->indexOf(&child), 0) << "the same view changes nothing";
  placeholder->setView(nullptr);
  EXPECT_EQ(layout->indexOf(placeholder), 0) << "back";
  EXPECT_EQ(layout->indexOf(&child), -1);

  ZQLPlaceholderView embedding;
  embedding.setEmbedViewInsteadOfReplaceView(true);
  // Embedding makes the placeholder the parent, which then deletes this widget; that is why it is
  // made with new and not deleted here.
  auto* embedded = new QWidget;
  embedding.setView(embedded);
  EXPECT_EQ(embedded->parentWidget(), &embedding);
  EXPECT_EQ(embedding.view(), embedded);
}

// A view of a translucent colour lets its parent's drawing show through: when the parent draws
// anew, the pixels under the view are the parent's new ones, not what was there before.
TEST_F(ZQLSmallViewsTest, ATranslucentColourViewShowsItsParentsNewDrawing) {
  ZQLSimpleColorView parent;
  parent.setBackgroundColor(Qt::blue);
  auto* view = new ZQLSimpleColorView(&parent);
  view->setBackgroundColor(Qt::transparent);
  // The view covers 10 to 29 both ways, so pixel (20, 20) lies under it and (40, 40) beside it.
  view->setGeometry(10, 10, 20, 20);
  parent.resize(50, 50);
  parent.show();
  // The grab below reads the pixels on the screen, so the window must be exposed first.
  ASSERT_TRUE(ZqWaitUntil([&] {
    QCoreApplication::processEvents();
    return parent.windowHandle() != nullptr && parent.windowHandle()->isExposed();
  }));
  QCoreApplication::processEvents();
  parent.setBackgroundColor(Qt::green);
  // Unlike update(), repaint() draws before it returns, so the grab needs no further turn of the
  // event loop.
  parent.repaint();
  const QImage shown = parent.screen()->grabWindow(parent.winId()).toImage();
  ASSERT_FALSE(shown.isNull());
  EXPECT_EQ(QColor(shown.pixel(40, 40)), QColor(Qt::green)) << "beside the view";
  EXPECT_EQ(QColor(shown.pixel(20, 20)), QColor(Qt::green)) << "under the view";
  view->setBackgroundColor(Qt::red);
  view->repaint();
  EXPECT_EQ(QColor(parent.screen()->grabWindow(parent.winId()).toImage().pixel(20, 20)), QColor(Qt::red))
      << "an opaque colour covers the parent";
}

// A colour set again draws the same pixels: the view is not drawn again, a new colour is.
TEST_F(ZQLSmallViewsTest, AColourViewDrawsOnlyANewColour) {
  // Counts the paint events sent to the view. Returning false passes each event on, so the view
  // still draws as usual.
  struct Paints : QObject {
    int count = 0;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint) ++count;
      return false;
    }
  } paints;
  ZQLSimpleColorView view;
  view.installEventFilter(&paints);
  // Set before the window is shown, so that the first step below repeats a colour the view already
  // has.
  view.setBackgroundColor(Qt::transparent);
  view.resize(20, 20);
  view.show();
  // The first showing causes paints of its own; waiting for one keeps it out of the first step's
  // count.
  ASSERT_TRUE(ZqWaitUntil([&] {
    QCoreApplication::processEvents();
    return paints.count > 0;
  }));
  struct Step {
    QColor colour;
    int paints;  // more than before
  };
  // Each step builds on the colour the step before left, so their order matters: only the changes
  // to red and back to transparent cost a paint.
  const std::vector<Step> steps = {{Qt::transparent, 0}, {Qt::red, 1}, {Qt::red, 0}, {Qt::transparent, 1}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.colour.name(QColor::HexArgb).toStdString());
    const int before = paints.count;
    view.setBackgroundColor(step.colour);
    // Delivers any paint still waiting in the queue before the count is compared.
    QCoreApplication::processEvents();
    EXPECT_EQ(paints.count - before, step.paints);
    EXPECT_EQ(view.backgroundColor(), step.colour);
  }
}

}  // namespace

}  // namespace zqlsmall_views_test
