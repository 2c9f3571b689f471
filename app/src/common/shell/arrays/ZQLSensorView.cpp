/*
 * Paints one round sensor gauge and reports left clicks on it. The sensor type selects the default
 * scale end, the limits for the maximum and the unit text; type, maximum and value are stored and
 * a repaint is requested. At paint time scale() turns them into dial numbers, and ZQLDrawingUtils
 * draws the parts in a coordinate system whose y axis points up. Set the type before the maximum,
 * because a change of type resets the maximum.
 */
#include <shell/arrays/ZQLSensorView.h>

#include <shell/theme/ZQLAppTheme.h>
#include <shell/theme/ZQLThemeManager.h>
#include <shell/widgets/ZQLDrawingUtils.h>
#include <shell/widgets/ZQLQtTheme.h>

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace {

// The scale's dial angles: 240 degrees from lower left over the top to lower right.
constexpr double kStartAngle = 60.0;
constexpr double kEndAngle = 300.0;
// Keeps products such as 5000 x 1.2 from rounding up past a whole number.
constexpr double kWhole = 1e-9;

// The scale end a type starts with, and the range setSensorMax() keeps later values in.
struct TypeRow {
  double defaultEnd;
  double lowerLimit;
  double upperLimit;
};

TypeRow RowOf(int type) {
  switch (type) {
    case 1:
      return {6500.0, 1.0, 10000000.0};
    case 2:
      return {150.0, 1.0, 250.0};
    case 3:
      return {240.0, 1.0, 400.0};
    case 4:
      return {1.0, -1000000.0, 10000000.0};
    default:
      return {7.0, 1.0, 100.0};
  }
}

}  // namespace

ZQLSensorView::ZQLSensorView(QWidget* parent) : QWidget(parent) { setMinimumSize(90, 90); }

// Counts as a click when the left button is released inside the widget, so dragging off the dial
// cancels it.
void ZQLSensorView::mouseReleaseEvent(QMouseEvent* event) {
  QWidget::mouseReleaseEvent(event);
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit clicked();
}

void ZQLSensorView::setSensorType(int type) {
  // Setting the same type again must not fall through, or it would throw away a maximum set since.
  if (type == mSensorType) return;
  mSensorType = type;
  const TypeRow row = RowOf(type);
  mSensorMin = 0.0;
  mSensorMax = row.defaultEnd;
  mLowerLimit = row.lowerLimit;
  mUpperLimit = row.upperLimit;
  update();
}

void ZQLSensorView::setSensorMax(double maximum) {
  if (maximum == mSensorMax) return;
  // Limited to the range of the current type: for type 3, 500 becomes 400 and 0.5 becomes 1.
  mSensorMax = maximum > mUpperLimit ? mUpperLimit : std::max(maximum, mLowerLimit);
  update();
}

void ZQLSensorView::setSensorValue(double value) {
  if (value == mSensorValue) return;
  mSensorValue = value;
  // Counts changed values, not paints; Qt may merge several updates into one paint.
  ++mValueRedraws;
  update();
}

// Sets a flag of this class only and leaves QWidget's own enabled state alone. A dial disabled
// this way loses its scale, text and needle but still receives clicks.
void ZQLSensorView::setEnabled(bool enabled) {
  mEnabled = enabled;
  update();
}

QString ZQLSensorView::unitLine1() const {
  switch (mSensorType) {
    case 1:
      // The limits must match the divisors in scale(), or the printed factor would not fit the
      // numbers on the dial.
      return mSensorMax > 100000.0 ? "x100000" : mSensorMax > 10000.0 ? "x10000" : "x1000";
    case 4:
      return mUnitLine1;
    default:
      return {};
  }
}

QString ZQLSensorView::unitLine2() const {
  switch (mSensorType) {
    case 1:
      return "r/min";
    case 2:
      return "mph";
    case 3:
      return "Km/h";
    case 4:
      return mUnitLine2;
    default:
      return "---";
  }
}

ZQLSensorView::Scale ZQLSensorView::scale() const {
  const double s = mSensorMin;
  const double m = mSensorMax;
  Scale scale;
  if (mSensorType == 1) {
    // Thousands, ten-thousands or hundred-thousands of rev/min, 20 % beyond the red line.
    const double divisor = m > 100000.0 ? 100000.0 : m > 10000.0 ? 10000.0 : 1000.0;
    scale.start = s / divisor;
    // The top covers 20 % more than the maximum, rounded up to a whole unit. For 6500 the divisor
    // is 1000, so 7.8 becomes 8 and the red line sits at 6.5.
    const double top = std::ceil(m * 1.2 / divisor - kWhole);
    scale.stride = top > 100 ? 10 : top > 50 ? 5 : top > 20 ? 3 : 1;
    // Rounds up again so that the end falls on a stride. For 3100000 the top is 37.2, so 38; with
    // stride 3 that gives 13 strides and an end of 39.
    scale.end = std::ceil((top - scale.start) / scale.stride - kWhole) * scale.stride + scale.start;
    scale.redLine = m / divisor;
    scale.needle = mSensorValue / divisor;
  } else if (mSensorType == 2 || mSensorType == 3) {
    scale.start = s;
    scale.stride = m >= 300 ? 50 : m > 200 ? 40 : m > 140 ? 30 : m > 100 ? 20 : 10;
    // Speeds are extended to the next full stride: 250 has stride 40, and 6.25 strides become 7,
    // so the scale ends at 280. The red line is put at that end, which leaves no red range.
    scale.end = std::ceil((m - s) / scale.stride - kWhole) * scale.stride + s;
    scale.redLine = scale.end;
    scale.needle = mSensorValue;
  } else {
    scale.start = s;
    // Ten equal strides from start to maximum, without rounding the end.
    scale.stride = (m - s) * 0.1;
    scale.end = m;
    scale.redLine = m;
    scale.needle = mSensorValue;
  }
  return scale;
}

void ZQLSensorView::drawUnitString(QPainter& painter, double radius, QPointF center) {
  const ZQLAppTheme& theme = ZQLThemeManager::currentTheme();
  QFont unit("LucidaGrande");
  // Grows with the square root of the dial's size, so text on small dials stays comparatively
  // large: a radius of 50 gives 7.5 points.
  unit.setPointSizeF(std::sqrt(2.0 * radius) * 0.75);
  painter.setFont(unit);
  painter.setPen(ZQLQtTheme::Color(theme.sensorViewTextColor()));
  const QFontMetricsF metrics(unit);
  const double textHeight = metrics.height();
  // Types 2 and 3 have an empty first line that still takes its place, so the unit sits at the
  // same height for every type.
  QStringList lines = {unitLine1(), unitLine2()};
  // The custom unit has no caption of its own beside it: the value goes under the unit.
  if (mSensorType == 4) lines.append(QString::number(mSensorValue, 'g', 4));
  for (int line = 0; line < lines.size(); ++line) {
    // The line's origin (its lower left) 1.3, 2.3 ... text heights under the centre; upright
    // text although y grows upwards here.
    const QPointF origin(center.x() - metrics.horizontalAdvance(lines[line]) / 2.0,
                         center.y() - (1.3 + line) * textHeight);
    painter.save();
    painter.translate(origin);
    // Undoes the flip made in paintEvent(), without which the text would be mirrored. From here y
    // grows downwards, so the negative descent below lifts the baseline and puts the bottom of the
    // text on the origin.
    painter.scale(1.0, -1.0);
    painter.drawText(QPointF(0.0, -metrics.descent()), lines[line]);
    painter.restore();
  }
}

void ZQLSensorView::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The dial's geometry grows upwards.
  painter.translate(0.0, height());
  painter.scale(1.0, -1.0);
  const ZQLAppTheme& theme = ZQLThemeManager::currentTheme();
  const ZQLDrawingUtils::Dial dial = ZQLDrawingUtils::drawDialBackground(
      painter, ZQLQtTheme::Color(theme.sensorViewTintColor()), QRectF(rect()), kStartAngle, kEndAngle);
  if (mEnabled && dial.radius > 0.0) {
    // Types outside 1 to 4 have no sensor behind them; their scale and needle are drawn fainter.
    const bool none = mSensorType < 1 || mSensorType > 4;
    const Scale s = scale();
    ZQLDrawingUtils::drawDialScale(painter, QColor::fromRgbF(1, 1, 1, none ? 0.2f : 0.7f),
                                   QColor::fromRgbF(1, 0, 0, none ? 0.2f : 0.7f), kStartAngle, kEndAngle, dial.radius,
                                   dial.center, s.start, s.end, s.redLine, s.stride);
    drawUnitString(painter, dial.radius, dial.center);
    // Drawn after the unit text, so the needle passes over it.
    ZQLDrawingUtils::drawDialNeedle(painter, QColor::fromRgbF(1, 1, 1, none ? 0.5f : 1.0f), kStartAngle, kEndAngle,
                                    dial.radius, dial.center, s.start, s.end, s.needle);
  }
  ZQLDrawingUtils::drawDialHiglight(painter, dial.radius, dial.center);
}
