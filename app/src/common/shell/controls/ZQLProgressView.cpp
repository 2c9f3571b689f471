/*
 * Draws a bordered bar whose fill glides to the latest progress. setProgress() stores the value
 * and queues layoutSubviews(), which restarts the animation, and the animation moves the fill
 * width that paintEvent() reads.
 */
#include <shell/controls/ZQLProgressView.h>

#include <shell/theme/ZQLAppTheme.h>
#include <shell/theme/ZQLThemeManager.h>
#include <shell/widgets/ZQLQtTheme.h>

#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>

#include <algorithm>

namespace {

// The platform's default animation lasts a quarter of a second at speed 1.
constexpr double kBaseDurationMs = 250.0;

}  // namespace

ZQLProgressView::ZQLProgressView(QWidget* parent)
    : QWidget(parent),
      mTheme(ZQLThemeManager::currentTheme()),
      mAnimation(new QPropertyAnimation(this, "fillWidth", this)) {
  setAttribute(Qt::WA_TranslucentBackground);
}

// The animation is a child and is deleted only by the base class destructor. Stopped here, it
// cannot write to a widget that is already partly destroyed.
ZQLProgressView::~ZQLProgressView() { mAnimation->stop(); }

void ZQLProgressView::setProgress(double progress, bool animated) {
  mProgress = progress;
  // At speed 1.2 the animation lasts 208 ms, and at 10 it lasts 25 ms, so a change without
  // animation is still a very short one.
  mSpeed = animated ? 1.2 : 10.0;
  QMetaObject::invokeMethod(this, &ZQLProgressView::layoutSubviews, Qt::QueuedConnection);
}

double ZQLProgressView::progress() const { return mProgress; }

QRectF ZQLProgressView::borderRect() const { return QRectF(0, 0, width(), height()); }

double ZQLProgressView::targetFillWidth() const {
  // The fill lies 2 inside the border: a width of 104 leaves 100, so progress 0.5 gives 50. At
  // least 1 remains, so a sliver shows at zero.
  return std::max(mProgress.load() * borderRect().adjusted(2, 2, -2, -2).width(), 1.0);
}

QRectF ZQLProgressView::fillRect() const {
  QRectF fill = borderRect().adjusted(2, 2, -2, -2);
  fill.setWidth(mFillWidth);
  return fill;
}

void ZQLProgressView::setFillWidth(double width) {
  mFillWidth = width;
  update();
}

void ZQLProgressView::layoutSubviews() {
  mAnimation->stop();
  mAnimation->setDuration(static_cast<int>(kBaseDurationMs / mSpeed));
  // Starting from the width now shown avoids a jump when new progress arrives in the middle of an
  // animation.
  mAnimation->setStartValue(mFillWidth);
  mAnimation->setEndValue(targetFillWidth());
  mAnimation->start();
}

void ZQLProgressView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath fill;
  fill.addRoundedRect(fillRect(), 1, 1);
  painter.fillPath(fill, ZQLQtTheme::Color(mTheme.progressViewColor()));
  painter.setPen(QPen(ZQLQtTheme::Color(mTheme.progressBorderColor()), 1));
  painter.setBrush(Qt::NoBrush);
  // Half a unit inwards, the line of width 1 covers whole pixels.
  painter.drawRoundedRect(borderRect().adjusted(0.5, 0.5, -0.5, -0.5), 1, 1);
}
