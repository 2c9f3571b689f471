/*
 * A switch drawn as a rounded track with a round knob, which flips on a mouse press while it is
 * enabled. Painting derives the knob's side and all colours from the current state, so the setters
 * only store a value and ask for a repaint. A colour given to setSelectedColor() replaces the
 * theme's track colour in the on state alone.
 */
#include <shell/widgets/ZQLToggleButton.h>

#include <shell/theme/ZQLAppTheme.h>
#include <shell/theme/ZQLThemeManager.h>
#include <shell/widgets/ZQLQtTheme.h>

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr double kBorderWidth = 1.0;

}  // namespace

ZQLToggleButton::ZQLToggleButton(QWidget* parent) : QWidget(parent), mTheme(ZQLThemeManager::currentTheme()) {
  setAttribute(Qt::WA_TranslucentBackground);
  resize(sizeHint());
}

QSize ZQLToggleButton::sizeHint() const { return QSize(26, 16); }

void ZQLToggleButton::setSelected(bool selected) {
  // Neither the block nor the signal runs from here: only a mouse press reports a change, so code
  // can set the state without being called back.
  mSelected = selected;
  update();
}

void ZQLToggleButton::setSelectedColor(std::optional<QColor> color) {
  mSelectedColor = std::move(color);
  update();
}

namespace {

// The colour's own alpha at full strength while enabled, at 0.3 of it while disabled, so that the
// transparent off track stays transparent.
QColor WithEnabledAlpha(QColor color, bool enabled) {
  color.setAlphaF(color.alphaF() * (enabled ? 1.0f : 0.3f));
  return color;
}

}  // namespace

QColor ZQLToggleButton::borderColor() const {
  return WithEnabledAlpha(
      ZQLQtTheme::Color(mSelected ? mTheme.toggleButtonBorderOnColor() : mTheme.toggleButtonBorderOffColor()),
      isEnabled());
}

QColor ZQLToggleButton::bgColor() const {
  QColor color;
  if (mSelectedColor) {
    color = mSelected ? *mSelectedColor : ZQLQtTheme::Color(mTheme.toggleButtonOffColor());
  } else {
    color = ZQLQtTheme::Color(mSelected ? mTheme.toggleButtonOnColor() : mTheme.toggleButtonOffColor());
  }
  return WithEnabledAlpha(color, isEnabled());
}

QColor ZQLToggleButton::knobColor() const {
  return WithEnabledAlpha(
      ZQLQtTheme::Color(mSelected ? mTheme.toggleButtonKnobOnColor() : mTheme.toggleButtonKnobOffColor()), isEnabled());
}

ZQLToggleButton::Frames ZQLToggleButton::layoutFrames() const {
  // The border's stroke is centred on the track's edge and reaches half a pixel beyond it; the
  // free pixel on each side keeps it from being cut off.
  const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
  const double diameter = track.height() - 4 * kBorderWidth;
  const double y = track.y() + 2 * kBorderWidth;
  // The knob keeps 2 pixels from the track's edge. At 26 x 16 the track is 24 x 14 at (1, 1) and
  // the knob is 10 wide at y 3, with x 3 when off and 1 + 24 - 2 - 10 = 13 when on.
  const double x = mSelected ? track.x() + track.width() - 2 * kBorderWidth - diameter : track.x() + 2 * kBorderWidth;
  return Frames{track, QRectF(x, y, diameter, diameter)};
}

void ZQLToggleButton::paintEvent(QPaintEvent*) {
  const Frames frames = layoutFrames();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const double radius = frames.track.height() / 2.0;
  QPainterPath track;
  track.addRoundedRect(frames.track, radius, radius);
  painter.fillPath(track, bgColor());
  painter.setPen(QPen(borderColor(), kBorderWidth));
  painter.drawPath(track);
  painter.setPen(Qt::NoPen);
  painter.setBrush(knobColor());
  painter.drawEllipse(frames.knob);
}

void ZQLToggleButton::mousePressEvent(QMouseEvent* event) {
  if (!isEnabled()) {
    // An ignored press goes on to the parent widget.
    event->ignore();
    return;
  }
  // The state changes first, so that the block, and after it the signal's receivers, already see
  // the new one.
  setSelected(!mSelected);
  if (mToggleChangedBlock) {
    mToggleChangedBlock(*this);
  }
  emit toggled(this);
}

void ZQLToggleButton::changeEvent(QEvent* event) {
  if (event->type() == QEvent::EnabledChange) {
    update();
  }
  QWidget::changeEvent(event);
}
