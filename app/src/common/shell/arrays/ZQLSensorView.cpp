#include <shell/arrays/ZQLSensorView.h>

#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {

// The arc runs over 240 degrees, from lower left to lower right.
constexpr double kStartDegrees = 210.0;
constexpr double kSpanDegrees = 240.0;
constexpr double kPi = 3.14159265358979323846;

}  // namespace

ZQLSensorView::ZQLSensorView(QWidget* parent) : QWidget(parent) { setMinimumSize(90, 90); }

void ZQLSensorView::setSensorType(int type) {
  mSensorType = type;
  mSensorMin = 0.0;
  mSensorMax = 1.0;
  mLowerLimit = -1000000.0;
  mUpperLimit = 10000000.0;
  update();
}

void ZQLSensorView::setSensorMax(double maximum) {
  mSensorMax = std::clamp(maximum, mLowerLimit, mUpperLimit);
  update();
}

void ZQLSensorView::setSensorValue(double value) {
  if (value == mSensorValue) return;
  mSensorValue = value;
  ++mValueRedraws;
  update();
}

void ZQLSensorView::setEnabled(bool enabled) {
  mEnabled = enabled;
  update();
}

void ZQLSensorView::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const double side = std::min(width(), height() - 24);
  const QRectF dial((width() - side) / 2.0 + 6, 6, side - 12, side - 12);
  const QColor ink = mEnabled ? QColor(230, 230, 230) : QColor(110, 110, 110);
  painter.setPen(QPen(ink.darker(160), 6, Qt::SolidLine, Qt::RoundCap));
  painter.drawArc(dial, static_cast<int>(kStartDegrees * 16), static_cast<int>(-kSpanDegrees * 16));
  const double span = mSensorMax - mSensorMin;
  const double fraction = span > 0.0 ? std::clamp((mSensorValue - mSensorMin) / span, 0.0, 1.0) : 0.0;
  painter.setPen(QPen(mEnabled ? QColor(60, 170, 230) : ink, 6, Qt::SolidLine, Qt::RoundCap));
  painter.drawArc(dial, static_cast<int>(kStartDegrees * 16), static_cast<int>(-kSpanDegrees * fraction * 16));
  const double angle = (kStartDegrees - kSpanDegrees * fraction) * kPi / 180.0;
  const QPointF centre = dial.center();
  const double radius = dial.width() / 2.0 - 8;
  painter.setPen(QPen(ink, 2));
  painter.drawLine(centre, centre + QPointF(std::cos(angle) * radius, -std::sin(angle) * radius));
  painter.drawText(QRectF(0, height() - 24, width(), 12), Qt::AlignCenter, QString::number(mSensorValue, 'g', 4));
  painter.drawText(QRectF(0, height() - 12, width(), 12), Qt::AlignCenter,
                   mUnitLine1.isEmpty() ? mUnitLine2 : mUnitLine1 + " " + mUnitLine2);
}
