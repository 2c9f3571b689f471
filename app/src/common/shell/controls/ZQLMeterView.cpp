/*
 * Shows a level as a bar in three coloured zones with a line at the recent peak. setFloatValue()
 * stores the level and the peak, then asks for a repaint only if the picture would differ in
 * device pixels. meterLayout() is the one source of the geometry: paintEvent() fills its
 * rectangles, and drawnPixels() reduces them to numbers that can be compared with those of the
 * last paint.
 */
#include <shell/controls/ZQLMeterView.h>

#include <shell/theme/ZQLAppTheme.h>
#include <shell/theme/ZQLThemeManager.h>
#include <shell/widgets/ZQLQtTheme.h>

#include <QPainter>
#include <QWindow>

#include <algorithm>
#include <cmath>

ZQLMeterView::ZQLMeterView(QWidget* parent)
    : QWidget(parent),
      mTheme(ZQLThemeManager::currentTheme()),
      mClock([] { return std::chrono::steady_clock::now(); }) {
  mLastTopValue = mClock();
  mLastViewUpdate = mLastTopValue;
}

// Both time stamps restart from the new clock, so that no interval is taken between times of two
// different clocks.
void ZQLMeterView::setClock(Clock clock) {
  mClock = std::move(clock);
  mLastTopValue = mClock();
  mLastViewUpdate = mLastTopValue;
}

void ZQLMeterView::setFloatValue(double level) {
  const auto now = mClock();
  // This looks at the level of the previous call, before the new one is stored. The peak rises at
  // once with a higher level, and after more than a second without a new peak it falls to the
  // level at hand.
  if (mValue > mTopValue || now - mLastTopValue > std::chrono::seconds(1)) {
    mTopValue = mValue;
    mLastTopValue = now;
  }
  // Levels are stored 14 higher than given, so -20 becomes -6. Rounding to float lets differences
  // below its precision count as no change.
  const double shown = static_cast<float>(level + 14.0);
  if (shown == mValue) {
    return;
  }
  mValue = shown;
  // Infinite or undefined levels would spoil the layout arithmetic, so the level and the peak both
  // become -200.
  if (!std::isfinite(shown)) {
    mValue = -200;
    mTopValue = -200;
  }
  const QWindow* window = this->window()->windowHandle();
  // The cheap checks come first, as drawnPixels() computes a whole layout. At most 30 repaints a
  // second are requested. A change held back here is not queued; it shows with a later call or
  // paint.
  if (isVisible() && window != nullptr && window->isExposed() &&
      now - mLastViewUpdate >= std::chrono::duration<double>(1.0 / 30.0) && drawnPixels() != mPaintedPixels) {
    update();
    mLastViewUpdate = now;
  }
}

ZQLMeterView::Layout ZQLMeterView::meterLayout() const {
  Layout layout;
  const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
  // A square widget counts as horizontal.
  layout.vertical = r.height() > r.width();
  const double extent = layout.vertical ? r.height() : r.width();
  const double range = maxValue() - minValue();
  auto fraction = [&](double value) { return (value - minValue()) / range; };
  const double fv = fraction(std::clamp(mValue, minValue(), maxValue()));
  const double fw = fraction(warningValue());
  const double fc = fraction(criticalValue());
  const double ft = fraction(mTopValue);
  // A strip from a to b along the axis (positions from the origin), across the whole rectangle.
  auto strip = [&](double a, double b) {
    if (layout.vertical) {
      return QRectF(r.x(), r.bottom() - b, r.width(), b - a);
    }
    return QRectF(r.x() + a, r.y(), b - a, r.height());
  };
  layout.criticalZone = strip(fc * extent, extent);
  layout.warningZone = strip(fw * extent, fc * extent);
  layout.normalZone = strip(0, fw * extent);
  layout.normalBar = strip(0, std::max(0.0, std::min(fv, fw)) * extent);
  const double warningLength = static_cast<float>(std::max(fv - fw, 0.0) * extent);
  const double criticalLength = static_cast<float>(std::max(fv - fc, 0.0) * extent);
  // The warning bar runs up to the level even past the critical limit. With limits at 0.8 and 0.9
  // and a level of 0.95, it covers 0.8 to 0.95 and the critical bar 0.9 to 0.95, so paintEvent()
  // must fill the critical bar later.
  layout.warningBar = strip(fw * extent, fw * extent + warningLength);
  layout.criticalBar = strip(fc * extent, fc * extent + criticalLength);
  // The peak line: one point at its position, held inside the bounds.
  const double boundsExtent = layout.vertical ? height() : width();
  const double origin = layout.vertical ? 1.0 : r.x();
  // Only the upper end is limited. A peak far enough below minValue() puts the line outside the
  // widget, where it is not seen.
  const double peak = std::min(origin + ft * extent, boundsExtent - 1);
  layout.peakLine =
      layout.vertical ? QRectF(r.x(), height() - peak - 1, r.width(), 1) : QRectF(peak, r.y(), 1, r.height());
  return layout;
}

std::vector<int> ZQLMeterView::drawnPixels() const {
  const Layout layout = meterLayout();
  const double scale = devicePixelRatioF();
  std::vector<int> pixels;
  // Seven rectangles with four edges of three roundings each, and one entry for the peak's colour.
  pixels.reserve(7 * 12 + 1);
  // Each edge in device pixels, rounded down, to the nearest and up: equal for two layouts
  // whose every edge lies on the same side of the same pixel centre, however the fill rounds.
  for (const QRectF& r : {layout.normalZone, layout.warningZone, layout.criticalZone, layout.normalBar,
                          layout.warningBar, layout.criticalBar, layout.peakLine}) {
    for (const double edge : {r.left(), r.top(), r.right(), r.bottom()}) {
      const double device = edge * scale;
      pixels.push_back(static_cast<int>(std::floor(device)));
      pixels.push_back(static_cast<int>(std::lround(device)));
      pixels.push_back(static_cast<int>(std::ceil(device)));
    }
  }
  // The peak line can change its colour without moving by a pixel, so the colour needs its own
  // entry. The limits must match those in paintEvent().
  pixels.push_back(mTopValue > criticalValue() ? 2 : mTopValue > warningValue() ? 1 : 0);
  return pixels;
}

void ZQLMeterView::paintEvent(QPaintEvent*) {
  // Recorded at each paint, including those Qt asks for itself, so that setFloatValue() compares
  // with what is really on the screen. A new drawn element must be added to drawnPixels() too, or
  // its changes go unnoticed.
  mPaintedPixels = drawnPixels();
  const Layout layout = meterLayout();
  QPainter painter(this);
  const QColor normal = ZQLQtTheme::Color(mTheme.meterViewNormalColor());
  const QColor warning = ZQLQtTheme::Color(mTheme.meterViewWarningColor());
  const QColor critical = ZQLQtTheme::Color(mTheme.meterViewCriticalColor());
  auto faint = [](QColor color) {
    color.setAlphaF(0.2f);
    return color;
  };
  painter.fillRect(layout.criticalZone, faint(critical));
  painter.fillRect(layout.warningZone, faint(warning));
  painter.fillRect(layout.normalZone, faint(normal));
  painter.fillRect(layout.normalBar, normal);
  painter.fillRect(layout.warningBar, warning);
  painter.fillRect(layout.criticalBar, critical);
  const QColor peak = mTopValue > criticalValue()  ? critical
                      : mTopValue > warningValue() ? warning
                                                   : ZQLQtTheme::Color(mTheme.meterViewNormalHoldColor());
  painter.fillRect(layout.peakLine, peak);
}
