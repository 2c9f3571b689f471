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

 private:
  // Places the items in the rectangle; the height their rows take.
  int Arrange(const QRect& rect);

  QList<QLayoutItem*> mItems;
  int mHorizontalSpacing;
  int mVerticalSpacing;
  // The height of the rows at the width last given; none before the first.
  int mLaidOutHeight = -1;
};
