/*
 * A splitter whose handles take their width and colour from the theme. QSplitter calls
 * createHandle() when it needs a handle, and each Divider fills itself with the colour it was
 * given at that moment.
 */
#include <shell/widgets/ZQLSplitView.h>

#include <shell/theme/ZQLAppTheme.h>
#include <shell/theme/ZQLThemeManager.h>
#include <shell/widgets/ZQLQtTheme.h>

#include <QPainter>

#include <cmath>

namespace {

class Divider : public QSplitterHandle {
 public:
  Divider(Qt::Orientation orientation, QSplitter* parent, QColor color)
      : QSplitterHandle(orientation, parent), mColor(color) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), mColor);
  }

 private:
  QColor mColor;
};

}  // namespace

ZQLSplitView::ZQLSplitView(Qt::Orientation orientation, QWidget* parent)
    : QSplitter(orientation, parent), mTheme(ZQLThemeManager::currentTheme()) {
  // Handles are whole pixels wide, so the thickness is rounded: 1.5 gives 2, 0.4 gives 0.
  setHandleWidth(static_cast<int>(std::lround(dividerThickness())));
}

QColor ZQLSplitView::dividerColor() const { return ZQLQtTheme::Color(mTheme.splitViewDividerColor()); }

double ZQLSplitView::dividerThickness() const { return mTheme.splitViewDividerThickness(); }

QSplitterHandle* ZQLSplitView::createHandle() { return new Divider(orientation(), this, dividerColor()); }
