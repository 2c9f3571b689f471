/*
 * Tracks a pushed look from mouse presses and releases, and paints it through mCell with the text
 * on top.
 */
#include <shell/widgets/ZQLButton.h>

#include <QMouseEvent>
#include <QPainter>

ZQLButton::ZQLButton(QWidget* parent) : QPushButton(parent) {}

void ZQLButton::setPushedState(bool pushed) {
  // Repeated calls with the same state stop here, so mPushBlock runs once per change.
  if (pushed == mIsPushed) {
    return;
  }
  mIsPushed = pushed;
  mCell.setIsPressed(pushed);
  update();
  if (mPushBlock) {
    mPushBlock(pushed);
  }
}

void ZQLButton::mousePressEvent(QMouseEvent* event) {
  if (isEnabled()) {
    setPushedState(true);
  }
  // The base handler is not called, so mouse clicks do not emit clicked().
  event->accept();
}

void ZQLButton::mouseReleaseEvent(QMouseEvent* event) {
  if (isEnabled() && mIsPushed) {
    setPushedState(false);
  }
  event->accept();
}

void ZQLButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  mCell.drawBezel(painter, rect());
  painter.setPen(palette().buttonText().color());
  painter.drawText(rect(), Qt::AlignCenter, text());
}
