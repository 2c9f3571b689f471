#include <shell/arrays/ZQLSensorView.h>

#include <shell/theme/ZQLAppTheme.h>
#include <shell/theme/ZQLThemeManager.h>
#include <shell/widgets/ZQLQtTheme.h>

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>

namespace {

// The scale runs clockwise over 240 degrees, from lower left to lower right.
constexpr double kStartDegrees = 210.0;
constexpr double kSpanDegrees = 240.0;
constexpr double kPi = 3.14159265358979323846;
// Keeps products such as 5000 x 1.2 from rounding up past a whole number.
constexpr double kWhole = 1e-9;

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

// Qt's angle (degrees counter-clockwise from 3 o'clock) of a fraction of the scale.
double AngleOf(double fraction) { return kStartDegrees - kSpanDegrees * std::clamp(fraction, 0.0, 1.0); }

QPointF OnCircle(QPointF centre, double radius, double degrees) {
  const double radians = degrees * kPi / 180.0;
  return centre + QPointF(std::cos(radians) * radius, -std::sin(radians) * radius);
}

}  // namespace

ZQLSensorView::ZQLSensorView(QWidget* parent) : QWidget(parent) { setMinimumSize(90, 90); }

void ZQLSensorView::mouseReleaseEvent(QMouseEvent* event) {
  QWidget::mouseReleaseEvent(event);
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit clicked();
}

void ZQLSensorView::setSensorType(int type) {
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
  mSensorMax = maximum > mUpperLimit ? mUpperLimit : std::max(maximum, mLowerLimit);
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

QString ZQLSensorView::unitLine1() const {
  switch (mSensorType) {
    case 1:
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
    const double top = std::ceil(m * 1.2 / divisor - kWhole);
    scale.stride = top > 100 ? 10 : top > 50 ? 5 : top > 20 ? 3 : 1;
    scale.end = std::ceil((top - scale.start) / scale.stride - kWhole) * scale.stride + scale.start;
    scale.redLine = m / divisor;
    scale.needle = mSensorValue / divisor;
  } else if (mSensorType == 2 || mSensorType == 3) {
    scale.start = s;
    scale.stride = m >= 300 ? 50 : m > 200 ? 40 : m > 140 ? 30 : m > 100 ? 20 : 10;
    scale.end = std::ceil((m - s) / scale.stride - kWhole) * scale.stride + s;
    scale.redLine = scale.end;
    scale.needle = mSensorValue;
  } else {
    scale.start = s;
    scale.stride = (m - s) * 0.1;
    scale.end = m;
    scale.redLine = m;
    scale.needle = mSensorValue;
  }
  return scale;
}

void ZQLSensorView::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const ZQLAppTheme& theme = ZQLThemeManager::currentTheme();
  const double side = std::max(0, std::min(width(), height()) - 4);
  const QRectF dial((width() - side) / 2.0, (height() - side) / 2.0, side, side);
  const QPointF centre = dial.center();
  const double radius = side / 2.0;

  // The face in the theme's tint, darker towards its rim.
  const QColor tint = ZQLQtTheme::Color(theme.sensorViewTintColor());
  QRadialGradient face(centre, radius);
  face.setColorAt(0.0, tint.darker(250));
  face.setColorAt(1.0, tint.darker(500));
  painter.setPen(QPen(tint.darker(180), 1.5));
  painter.setBrush(face);
  painter.drawEllipse(dial);

  const bool valid = mSensorType >= 1 && mSensorType <= 4;
  if (mEnabled && radius > 8) {
    const Scale s = scale();
    const double span = s.end - s.start;
    const auto fraction = [&](double value) { return span != 0.0 ? (value - s.start) / span : 0.0; };
    QColor ink(255, 255, 255, valid ? 178 : 51);
    QColor red(255, 0, 0, valid ? 178 : 51);
    const QRectF arc = dial.adjusted(radius * 0.1, radius * 0.1, -radius * 0.1, -radius * 0.1);
    if (s.redLine < s.end && span > 0.0) {
      painter.setPen(QPen(red, std::max(2.0, radius * 0.06), Qt::SolidLine, Qt::FlatCap));
      painter.setBrush(Qt::NoBrush);
      const double from = AngleOf(fraction(s.redLine));
      painter.drawArc(arc, static_cast<int>(from * 16), static_cast<int>((AngleOf(1.0) - from) * 16));
    }
    QFont labels = font();
    labels.setPointSizeF(std::max(5.0, radius * 0.16));
    painter.setFont(labels);
    const QFontMetricsF metrics(labels);
    if (s.stride > 0.0 && span > 0.0) {
      const int count = static_cast<int>(std::floor(span / s.stride + kWhole));
      for (int i = 0; i <= std::min(count, 50); ++i) {
        const double value = s.start + i * s.stride;
        const double angle = AngleOf(fraction(value));
        painter.setPen(QPen(value > s.redLine + kWhole ? red : ink, 1.5));
        painter.drawLine(OnCircle(centre, radius * 0.8, angle), OnCircle(centre, radius * 0.95, angle));
        const QString text = QString::number(value, 'g', 4);
        const QPointF at = OnCircle(centre, radius * 0.62, angle);
        const QSizeF size(metrics.horizontalAdvance(text), metrics.height());
        painter.setPen(ink);
        painter.drawText(QRectF(at - QPointF(size.width() / 2, size.height() / 2), size), Qt::AlignCenter, text);
      }
    }
    // The unit under the centre, in two lines.
    QFont unit = font();
    unit.setPointSizeF(std::sqrt(2.0 * radius) * 0.75);
    painter.setFont(unit);
    painter.setPen(ZQLQtTheme::Color(theme.sensorViewTextColor()));
    const double textHeight = QFontMetricsF(unit).height();
    const QString lines[2] = {unitLine1(), unitLine2()};
    for (int line = 0; line < 2; ++line) {
      const QRectF box(centre.x() - radius, centre.y() + (0.3 + line) * textHeight, 2 * radius, textHeight);
      painter.drawText(box, Qt::AlignHCenter | Qt::AlignTop, lines[line]);
    }
    // The custom unit has no caption of its own beside it: the value goes under the unit.
    if (mSensorType == 4) {
      const QRectF box(centre.x() - radius, centre.y() + 2.3 * textHeight, 2 * radius, textHeight);
      painter.drawText(box, Qt::AlignHCenter | Qt::AlignTop, QString::number(mSensorValue, 'g', 4));
    }
    painter.setPen(
        QPen(QColor(255, 255, 255, valid ? 255 : 128), std::max(1.5, radius * 0.04), Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(centre, OnCircle(centre, radius * 0.85, AngleOf(fraction(s.needle))));
    painter.setBrush(QColor(255, 255, 255, valid ? 255 : 128));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(centre, radius * 0.06, radius * 0.06);
  }

  // The glass over the upper half.
  QPainterPath glass;
  glass.addEllipse(dial.adjusted(radius * 0.12, radius * 0.04, -radius * 0.12, -radius * 0.9));
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(255, 255, 255, 28));
  painter.drawPath(glass);
}
