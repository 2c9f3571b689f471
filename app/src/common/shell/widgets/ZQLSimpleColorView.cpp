#include <shell/widgets/ZQLSimpleColorView.h>

#include <shell/theme/ZQLAppTheme.h>
#include <shell/theme/ZQLThemeManager.h>
#include <shell/widgets/ZQLQtTheme.h>

#include <QMouseEvent>
#include <QPainter>

ZQLSimpleColorView::ZQLSimpleColorView(QWidget* parent)
    : QWidget(parent), mColor(ZQLQtTheme::Color(ZQLThemeManager::currentTheme().toolFrameBackgroundColor())) {
  setAttribute(Qt::WA_OpaquePaintEvent, mColor.alpha() == 255);
}

void ZQLSimpleColorView::setBackgroundColor(const QColor& color) {
  // The same colour again draws the same pixels: a caller that sets it on every level report
  // would otherwise repaint the view and everything on it each time.
  if (color == mColor) {
    return;
  }
  mColor = color;
  // Only an opaque colour covers what lies under the view; a translucent one needs the parent
  // drawn under it first, or old pixels stay there.
  setAttribute(Qt::WA_OpaquePaintEvent, mColor.alpha() == 255);
  update();
}

void ZQLSimpleColorView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), mColor);
}

void ZQLSimpleColorView::mousePressEvent(QMouseEvent* event) {
  if (mBlock) {
    mBlock(*this, *event);
  }
  event->accept();
}
