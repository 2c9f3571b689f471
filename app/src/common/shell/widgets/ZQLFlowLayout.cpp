#include <shell/widgets/ZQLFlowLayout.h>

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>

#include <algorithm>

ZQLFlowLayout::ZQLFlowLayout(QWidget* parent, int horizontalSpacing, int verticalSpacing)
    : QLayout(parent), mHorizontalSpacing(horizontalSpacing), mVerticalSpacing(verticalSpacing) {}

ZQLFlowLayout::~ZQLFlowLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void ZQLFlowLayout::addItem(QLayoutItem* item) { mItems.append(item); }

int ZQLFlowLayout::count() const { return static_cast<int>(mItems.size()); }

QLayoutItem* ZQLFlowLayout::itemAt(int index) const {
  return index >= 0 && index < mItems.size() ? mItems.at(index) : nullptr;
}

QLayoutItem* ZQLFlowLayout::takeAt(int index) {
  return index >= 0 && index < mItems.size() ? mItems.takeAt(index) : nullptr;
}

Qt::Orientations ZQLFlowLayout::expandingDirections() const { return {}; }

QSize ZQLFlowLayout::minimumSize() const {
  QSize size;
  for (const QLayoutItem* item : mItems) {
    if (!item->isEmpty()) size = size.expandedTo(item->minimumSize());
  }
  const QMargins margins = contentsMargins();
  size += QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
  if (mLaidOutHeight >= 0) size.setHeight(mLaidOutHeight);
  return size;
}

QSize ZQLFlowLayout::sizeHint() const {
  int width = 0;
  int height = 0;
  bool first = true;
  for (const QLayoutItem* item : mItems) {
    if (item->isEmpty()) continue;
    const QSize hint = item->sizeHint();
    width += hint.width() + (first ? 0 : mHorizontalSpacing);
    height = std::max(height, hint.height());
    first = false;
  }
  const QMargins margins = contentsMargins();
  const int oneRow = height + margins.top() + margins.bottom();
  return QSize(width + margins.left() + margins.right(), mLaidOutHeight >= 0 ? mLaidOutHeight : oneRow);
}

void ZQLFlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  const int height = Arrange(rect);
  if (height == mLaidOutHeight) return;
  // Another number of rows: the window lays the bar out again at its new height, at the same
  // width, which gives the same rows. Asked from the event loop: an invalidation from within the
  // window's layout pass would be lost as that pass ends.
  mLaidOutHeight = height;
  if (mRelayoutPending || parentWidget() == nullptr) return;
  mRelayoutPending = true;
  QMetaObject::invokeMethod(
      parentWidget(),
      [flow = QPointer<ZQLFlowLayout>(this)] {
        if (flow) flow->RelayOutBar();
      },
      Qt::QueuedConnection);
}

bool ZQLFlowLayout::RelayOutBar() {
  if (!mRelayoutPending) return false;
  mRelayoutPending = false;
  invalidate();
  if (QWidget* bar = parentWidget()) bar->updateGeometry();
  return true;
}

void ZQLFlowLayout::settleRows(QWidget& window) {
  // Each pass gives the bars whose rows changed their new heights; a bar's height does not
  // change its width, so the second pass finds the same rows.
  for (int pass = 0; pass < 4; ++pass) {
    bool relaidOut = false;
    for (QLayout* layout : window.findChildren<QLayout*>()) {
      if (auto* flow = dynamic_cast<ZQLFlowLayout*>(layout)) relaidOut = flow->RelayOutBar() || relaidOut;
    }
    if (!relaidOut) return;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  }
}

int ZQLFlowLayout::Arrange(const QRect& rect) {
  const QMargins margins = contentsMargins();
  const QRect area = rect.marginsRemoved(margins);
  int x = area.x();
  int y = area.y();
  int rowHeight = 0;
  bool rowEmpty = true;
  for (QLayoutItem* item : mItems) {
    if (item->isEmpty()) continue;
    const QSize hint = item->sizeHint().expandedTo(item->minimumSize());
    if (!rowEmpty && x + hint.width() > area.right() + 1) {
      x = area.x();
      y += rowHeight + mVerticalSpacing;
      rowHeight = 0;
    }
    // No wider than the area: an item wider than the row takes the row.
    const int width = std::min(hint.width(), std::max(item->minimumSize().width(), area.width()));
    item->setGeometry(QRect(QPoint(x, y), QSize(width, hint.height())));
    x += hint.width() + mHorizontalSpacing;
    rowHeight = std::max(rowHeight, hint.height());
    rowEmpty = false;
  }
  return y + rowHeight - rect.y() + margins.bottom();
}
