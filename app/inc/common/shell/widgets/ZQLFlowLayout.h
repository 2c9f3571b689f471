#pragma once

#include <QLayout>
#include <QList>

class QLayoutItem;
class QWidget;

// Lays its items out in rows, left to right at their preferred widths, and starts a new row where
// the next item no longer fits: a bar of controls that wraps instead of asking its window for
// more width than the window has. Its smallest width is that of its widest item; its height is
// that of the rows at the width it was last given (one row before that), so that a bar of fixed
// vertical policy takes as many rows as it needs once its window has laid it out.
class ZQLFlowLayout : public QLayout {
 public:
  explicit ZQLFlowLayout(QWidget* parent = nullptr, int horizontalSpacing = 6, int verticalSpacing = 2);
  ~ZQLFlowLayout() override;

  void addItem(QLayoutItem* item) override;
  int count() const override;
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override;
  QSize minimumSize() const override;
  // All items in one row, as high as the rows of the last width.
  QSize sizeHint() const override;
  void setGeometry(const QRect& rect) override;

  // Lays a window out until no flow layout in it changes its number of rows, which otherwise
  // takes its window another layout pass from the event loop: called once the window is shown,
  // before it draws, so that its first frame has the rows' final heights.
  static void settleRows(QWidget& window);

 private:
  // Places the items in the rectangle; the height their rows take.
  int Arrange(const QRect& rect);
  // Lays the bar out again at its new height, if that is still pending; whether it was.
  bool RelayOutBar();

  QList<QLayoutItem*> mItems;
  int mHorizontalSpacing;
  int mVerticalSpacing;
  // The height of the rows at the width last given; none before the first.
  int mLaidOutHeight = -1;
  // The rows changed and the bar is not yet laid out at their height.
  bool mRelayoutPending = false;
};
