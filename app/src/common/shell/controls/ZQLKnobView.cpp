/*
 * Shows a value as a radial knob (style 0) or a horizontal slider (style 1) and lets the mouse and
 * wheel change it. The handlers turn pointer movement into a value and hand it to
 * setValueClamped(), which limits it, may snap it to the neutral value, emits action() and
 * schedules a repaint. drawKnob() then derives the picture from the current value alone, apart
 * from the flag that marks a snap. The formulas divide by mMaxValue - mMinValue, so the two must
 * differ.
 */
#include <shell/controls/ZQLKnobView.h>

#include <shell/theme/ZQLAppTheme.h>
#include <shell/theme/ZQLThemeManager.h>
#include <shell/widgets/ZQLQtTheme.h>

#include <zqf/error/ZqException.h>
#include <zqf/log/ZqLog.h>

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <numbers>

ZQLKnobView::ZQLKnobView(QWidget* parent) : QWidget(parent), mTheme(ZQLThemeManager::currentTheme()) {
  setAttribute(Qt::WA_TranslucentBackground);
}

// Maps the range onto a 290 degree sweep, counted counter-clockwise from the right. The minimum
// lies at 235 degrees (lower left), the maximum at 235 - 290 = -55 (lower right), and the middle
// value at 235 - 145 = 90, straight up.
double ZQLKnobView::angleForValue(double value) const {
  return 235.0 + (mMinValue - value) * 290.0 / (mMaxValue - mMinValue);
}

// Takes the value as given: it is neither clamped nor snapped, and action() is not emitted, so
// code that sets the knob from a listener does not call itself again.
void ZQLKnobView::setDoubleValue(double value) {
  mCurrentValue = value;
  update();
}

void ZQLKnobView::setFloatValue(float value) { setDoubleValue(value); }

void ZQLKnobView::setValueClamped(double value, const QEvent* event) {
  const double previous = mCurrentValue;
  mCurrentValue = std::clamp(value, mMinValue, mMaxValue);
  if (mCurrentValue == previous) {
    return;
  }
  // Only a drag with the left button snaps. A wheel event gives a null pointer here and a press
  // has another type, so both can set values close to the neutral one.
  const auto* mouse = dynamic_cast<const QMouseEvent*>(event);
  const bool leftDrag = mouse != nullptr && mouse->type() == QEvent::MouseMove && (mouse->buttons() & Qt::LeftButton);
  // The snap zone reaches a sixtieth of the range to either side. With a range of 0 to 1 and a
  // neutral value of 0.5, a drag to 0.51 gives 0.5, while one to 0.52 stays.
  if (leftDrag && std::abs(mCurrentValue - mNeutralValue) < std::abs((mMaxValue - mMinValue) / 60.0)) {
    mCurrentValue = mNeutralValue;
    mSnappedToNeutralValue = true;
  } else {
    mSnappedToNeutralValue = false;
  }
  emit action(this);
  update();
}

void ZQLKnobView::mousePressEvent(QMouseEvent* event) {
  if (!isEnabled()) {
    return;
  }
  if (event->modifiers() & Qt::AltModifier) {
    setValueClamped(mNeutralValue, event);
    return;
  }
  mMouseDownPoint = event->scenePosition();
  // The slider jumps to the pointer at once. Its knob is 3 * s wide, so its centre travels from
  // 1.5 * s to width - 1.5 * s: with a width of 100 and s = 4, x = 6 gives the minimum and x = 94
  // the maximum.
  if (mStyle == 1) {
    const QRectF bounds(rect());
    const double s = mStrokeWidth;
    setValueClamped(
        mMinValue + (mMaxValue - mMinValue) * (event->position().x() - 1.5 * s - bounds.x()) / (bounds.width() - 3 * s),
        event);
  }
  // Read after the jump, so that a drag continues from the clamped value under the pointer.
  mMouseDownValue = mCurrentValue;
}

void ZQLKnobView::mouseMoveEvent(QMouseEvent* event) {
  if (!isEnabled() || !(event->buttons() & Qt::LeftButton)) {
    return;
  }
  const double x = event->scenePosition().x();
  // The value follows the distance from the press point, not from the last event, so a snap does
  // not hold the drag back. Only horizontal movement counts: on a 40 by 40 widget, 80 pixels
  // change the value by 0.3 of the range.
  setValueClamped(mMouseDownValue + (x - mMouseDownPoint.x()) * 0.3 * (mMaxValue - mMinValue) / (width() + height()),
                  event);
}

void ZQLKnobView::mouseReleaseEvent(QMouseEvent*) {
  if (!isEnabled()) {
    return;
  }
  mSnappedToNeutralValue = false;
  update();
}

void ZQLKnobView::wheelEvent(QWheelEvent* event) {
  if (event->phase() == Qt::ScrollMomentum) {
    return;
  }
  const QPoint pixels = event->pixelDelta();
  if (!pixels.isNull()) {
    // The axis with the larger movement wins, with x reversed. This step is 0.0025 of a value unit
    // per pixel and does not scale with the range, unlike the wheel notch below.
    const double d = std::abs(pixels.x()) > std::abs(pixels.y()) ? -pixels.x() : pixels.y();
    setValueClamped(mCurrentValue + 0.0025 * d, event);
  } else {
    const double step = (mMaxValue - mMinValue) / 60.0;
    setValueClamped(event->angleDelta().y() > 0 ? mCurrentValue + step : mCurrentValue - step, event);
  }
  event->accept();
}

namespace {

// The point at `radius` from the centre in the direction of `degrees` (counter-clockwise on the
// screen, whose y grows downwards).
QPointF OnCircle(QPointF center, double radius, double degrees) {
  const double radians = degrees * std::numbers::pi / 180.0;
  return center + QPointF(radius * std::cos(radians), -radius * std::sin(radians));
}

}  // namespace

void ZQLKnobView::drawKnob(QPainter& painter) const {
  const QRectF bounds(rect());
  const double s = mStrokeWidth;
  painter.setRenderHint(QPainter::Antialiasing);
  if (mStyle == 0) {
    const double radius = std::round(std::min(bounds.width(), bounds.height()) / 2.0 - mKnobRadiusInset);
    const QPointF center = bounds.center();
    const QRectF circle(center.x() - radius, center.y() - radius, 2 * radius, 2 * radius);
    auto arc = [&](double from, double to, const QColor& color, Qt::PenCapStyle cap) {
      QPainterPath path;
      // Moving to the start of the arc first keeps the path from beginning with a line from the
      // origin.
      path.arcMoveTo(circle, from);
      path.arcTo(circle, from, to - from);
      painter.strokePath(path, QPen(color, s, Qt::SolidLine, cap));
    };
    arc(angleForValue(mMaxValue), angleForValue(mMinValue), ZQLQtTheme::Color(mTheme.knobViewRadialTrackColor()),
        Qt::SquareCap);
    const double a = angleForValue(mCurrentValue);
    const double n = angleForValue(mNeutralValue);
    // Ordering the two angles keeps the sweep positive on both sides of the neutral value.
    arc(std::min(a, n), std::max(a, n), ZQLQtTheme::Color(mTheme.knobViewRadialValueLineColor()), Qt::FlatCap);
    painter.setPen(QPen(ZQLQtTheme::Color(mTheme.knobViewRadialMarkColor()), s, Qt::SolidLine, Qt::SquareCap));
    painter.drawLine(OnCircle(center, std::round(0.2 * radius), a), OnCircle(center, radius, a));
  } else if (mStyle == 1) {
    const double f = (mCurrentValue - mMinValue) / (mMaxValue - mMinValue);
    QPainterPath track;
    track.addRoundedRect(QRectF(bounds.x(), bounds.y() + (bounds.height() - s) / 2.0, bounds.width(), s), s / 2.0,
                         s / 2.0);
    painter.fillPath(track, ZQLQtTheme::Color(mTheme.knobViewLinearTrackColor()));
    painter.setPen(Qt::NoPen);
    painter.setBrush(ZQLQtTheme::Color(mTheme.knobViewLinearKnobColor()));
    painter.drawEllipse(
        QRectF((bounds.width() - 3 * s) * f, bounds.y() + bounds.height() / 2.0 - 1.5 * s, 3 * s, 3 * s));
    if (mSnappedToNeutralValue) {
      painter.setBrush(ZQLQtTheme::Color(mTheme.knobViewLinearKnobColor().Darken(0.5)));
      painter.drawEllipse(QRectF((bounds.width() - 2 * s) * f, bounds.y() + bounds.height() / 2.0 - s, 2 * s, 2 * s));
    }
  } else {
    // Caught in paintEvent(), so an unknown style leaves the widget unpainted and logs a line at
    // each paint.
    throw ZqException(ZqErrorKind::InvalidInput, "Unknown style");
  }
}

void ZQLKnobView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  try {
    drawKnob(painter);
  } catch (const std::exception& e) {
    // An exception must not leave a Qt event handler.
    ZqPrintError("ZQLKnobViewException: %s", e.what());
  }
}
