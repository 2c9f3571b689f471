/*
 * Lets the user choose a range with two thumbs on one track, on a linear or logarithmic scale.
 * Positions are worked out on the scaled axis (the logarithm or the value itself), while the
 * bounds are stored as plain values. A press picks the nearer thumb and moves it, moves drag it
 * on, and the release lets it go; setValueClamped() applies the changes and emits action().
 */
#include <shell/controls/ZQLRangedSlider.h>

#include <shell/theme/ZQLAppTheme.h>
#include <shell/theme/ZQLThemeManager.h>
#include <shell/widgets/ZQLQtTheme.h>

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

ZQLRangedSlider::ZQLRangedSlider(QWidget* parent) : QWidget(parent), mTheme(ZQLThemeManager::currentTheme()) {
  setAttribute(Qt::WA_TranslucentBackground);
}

void ZQLRangedSlider::setMinValue(double value) {
  mMinValue = value;
  update();
}

void ZQLRangedSlider::setMaxValue(double value) {
  mMaxValue = value;
  update();
}

void ZQLRangedSlider::setLogarithmic(bool logarithmic) {
  mLogarithmic = logarithmic;
  update();
}

// The setters store the value as given and emit nothing; limits apply only to changes by mouse.
void ZQLRangedSlider::setLowerBoundValue(double value) {
  mLowerBoundValue = value;
  update();
}

void ZQLRangedSlider::setUpperBoundValue(double value) {
  mUpperBoundValue = value;
  update();
}

// On the logarithmic scale both ends and both bounds must be above zero. With a range of 10 to
// 1000 the scaled axis runs from 1 to 3, so 100 lies in the middle.
double ZQLRangedSlider::calculateValue(double value) const { return mLogarithmic ? std::log10(value) : value; }

double ZQLRangedSlider::inverseCalculateValue(double scaled) const {
  return mLogarithmic ? std::pow(10.0, scaled) : scaled;
}

double ZQLRangedSlider::calculateRange() const { return calculateValue(mMaxValue) - calculateValue(mMinValue); }

double ZQLRangedSlider::calculateValueNormalized(double value) const {
  return (calculateValue(value) - calculateValue(mMinValue)) / calculateRange();
}

// Takes a position on the scaled axis and changes the thumb that mDragMode names; without a drag
// it does nothing.
void ZQLRangedSlider::setValueClamped(double scaled, const QEvent*) {
  double* bound = nullptr;
  double value = inverseCalculateValue(scaled);
  if (mDragMode == kDragUpper) {
    bound = &mUpperBoundValue;
    // The other thumb is the inner limit, so the two can meet but not cross: with an upper bound
    // of 80, dragging the lower one to 90 leaves it at 80.
    value = std::max(std::min(value, mMaxValue), mLowerBoundValue);
  } else if (mDragMode == kDragLower) {
    bound = &mLowerBoundValue;
    value = std::min(std::max(value, mMinValue), mUpperBoundValue);
  } else {
    return;
  }
  if (value == *bound) {
    return;
  }
  *bound = value;
  emit action(this);
  update();
}

// Leaves room for both thumbs. Their radius is 2.5 * s and their centres stay 2.5 * s apart at
// equal values. With a width of 230 and s = 4 this gives 200: the lower centre starts at 10 and
// the upper one ends at 220, each a radius from the edge.
double ZQLRangedSlider::usableWidth() const { return width() - 7.5 * mStrokeWidth; }

double ZQLRangedSlider::lowerThumbCenterX() const {
  return usableWidth() * calculateValueNormalized(mLowerBoundValue) + 2.5 * mStrokeWidth;
}

double ZQLRangedSlider::upperThumbCenterX() const {
  return usableWidth() * calculateValueNormalized(mUpperBoundValue) + 5 * mStrokeWidth;
}

void ZQLRangedSlider::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF bounds(rect());
  const double s = mStrokeWidth;
  const double w = usableWidth();
  // Rounded so that the track's upper edge falls on a whole coordinate.
  const double y0 = std::round(static_cast<float>(bounds.y() + (bounds.height() - s) / 2.0));
  const double xl = w * calculateValueNormalized(mLowerBoundValue);
  const double xu = w * calculateValueNormalized(mUpperBoundValue);
  const double yc = bounds.y() + bounds.height() / 2.0;
  const QColor track = ZQLQtTheme::Color(mTheme.rangedSliderTrackColor());
  QPainterPath trackPath;
  trackPath.addRoundedRect(QRectF(bounds.x() + 3.75 * s, y0, w, s), s / 2.0, s / 2.0);
  painter.fillPath(trackPath, track);
  // The selected part starts 3.75 * s in, where the flat side of the lower thumb lies: its centre
  // at 2.5 * s plus 2.5 * s * cos(60) = 1.25 * s.
  painter.fillRect(QRectF(3.75 * s + xl, y0, xu - xl, s),
                   isEnabled() ? ZQLQtTheme::Color(mTheme.rangedSliderTrackColorSelected()) : track);
  // Each thumb is a circle cut by a chord; the flat side lies on the end of the selected range.
  auto cap = [&](QPointF center, double from, double sweep) {
    const double radius = 2.5 * s;
    const QRectF circle(center.x() - radius, center.y() - radius, 2 * radius, 2 * radius);
    QPainterPath path;
    path.arcMoveTo(circle, from);
    path.arcTo(circle, from, sweep);
    path.closeSubpath();
    painter.fillPath(path, ZQLQtTheme::Color(mTheme.rangedSliderKnobColor()));
  };
  // From 60 degrees through 180 to 300, this thumb is round on the left and flat on the right. The
  // upper one below mirrors it.
  cap(QPointF(xl + 2.5 * s, yc), 60, 240);
  cap(QPointF(xu + 5 * s, yc), -120, 240);
}

void ZQLRangedSlider::mousePressEvent(QMouseEvent* event) {
  if (!isEnabled()) {
    return;
  }
  mMouseDownPoint = event->scenePosition();
  const double s = mStrokeWidth;
  // The pointer's place on the scaled axis. It may lie outside the range near the edges;
  // setValueClamped() limits it.
  const double v = calculateValue(mMinValue) + calculateRange() * (event->position().x() - 2.5 * s) / (width() - 5 * s);
  double lower = mLowerBoundValue;
  double upper = mUpperBoundValue;
  // Coinciding thumbs: one of them is taken as 1 away, so that the other one is the nearer.
  if (lower == upper) {
    if (lower > mMinValue) {
      lower -= 1;
    } else {
      upper += 1;
    }
  }
  mDragMode = std::abs(v - calculateValue(lower)) <= std::abs(v - calculateValue(upper)) ? kDragLower : kDragUpper;
  setValueClamped(v, event);
  // The unclamped scaled position is kept, so a drag that began outside the range first has to
  // come back to it before the thumb moves.
  mMouseDownValue = v;
}

void ZQLRangedSlider::mouseMoveEvent(QMouseEvent* event) {
  if (!isEnabled() || mDragMode == kDragNone) {
    return;
  }
  const double x = event->scenePosition().x();
  setValueClamped(mMouseDownValue + calculateRange() * (x - mMouseDownPoint.x()) / usableWidth(), event);
}

void ZQLRangedSlider::mouseReleaseEvent(QMouseEvent*) {
  if (!isEnabled()) {
    return;
  }
  mDragMode = kDragNone;
  update();
}
