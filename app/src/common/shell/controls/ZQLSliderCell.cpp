#include <shell/controls/ZQLSliderCell.h>

#include <shell/theme/ZQLAppTheme.h>
#include <shell/theme/ZQLThemeManager.h>
#include <shell/widgets/ZQLQtTheme.h>

#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionSlider>

ZQLSliderCell::ZQLSliderCell(Qt::Orientation orientation, QWidget* parent) : QSlider(orientation, parent) {}

const ZQLAppTheme& ZQLSliderCell::theme() const {
  if (mTheme == nullptr) {
    mTheme = &ZQLThemeManager::currentTheme();
  }
  return *mTheme;
}

ZQLSliderCell::Bar ZQLSliderCell::barInside(const QRectF& r, bool flipped) const {
  const double range = maximum() - minimum();
  const double f = range > 0 ? (value() - minimum()) / range : 0.0;
  if (orientation() == Qt::Horizontal) {
    const double y = r.y() + r.height() / 2.0 - 1.5;
    return Bar{QRectF(r.x(), y, r.width(), 3), QRectF(r.x(), y, r.width() * f, 3)};
  }
  const double x = r.x() + r.width() / 2.0 - 1.5;
  const double height = r.height() * f;
  return Bar{QRectF(x, r.y(), 3, r.height()), QRectF(x, flipped ? r.y() + (1 - f) * r.height() : r.y(), 3, height)};
}

void ZQLSliderCell::drawBarInside(QPainter& painter, const QRectF& rect, bool flipped) const {
  const Bar bar = barInside(rect, flipped);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath track;
  track.addRoundedRect(bar.track, 1, 1);
  painter.fillPath(track, ZQLQtTheme::Color(theme().sliderTrackColor()));
  if (!bar.filled.isEmpty()) {
    QPainterPath filled;
    filled.addRoundedRect(bar.filled, 1, 1);
    painter.fillPath(filled, ZQLQtTheme::Color(theme().sliderTrackFillColor()));
  }
}

void ZQLSliderCell::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QStyleOptionSlider option;
  initStyleOption(&option);
  const QRect groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
  drawBarInside(painter, QRectF(groove), true);
  // The style draws the handle only, over the bar.
  option.subControls = QStyle::SC_SliderHandle;
  style()->drawComplexControl(QStyle::CC_Slider, &option, &painter, this);
}
