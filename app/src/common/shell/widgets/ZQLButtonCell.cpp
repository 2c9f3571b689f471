/*
 * Paints a button's bezel as a rounded gradient shape over two offset shadows. The theme colours
 * are read once, at construction, and each draw picks the normal or pressed pair from the current
 * flags.
 */
#include <shell/widgets/ZQLButtonCell.h>

#include <shell/theme/ZQLAppTheme.h>
#include <shell/theme/ZQLThemeManager.h>
#include <shell/widgets/ZQLQtTheme.h>

#include <QPainter>

ZQLButtonCell::ZQLButtonCell() { loadTheme(); }

void ZQLButtonCell::loadTheme() {
  const ZQLAppTheme& theme = ZQLThemeManager::currentTheme();
  const ZQLGradient background = theme.segmentedControlBackgroundGradient();
  const ZQLGradient pressed = theme.segmentedControlPressedBackgroundGradient();
  mBackgroundTop = ZQLQtTheme::Color(background.start);
  mBackgroundBottom = ZQLQtTheme::Color(background.end);
  mPressedTop = ZQLQtTheme::Color(pressed.start);
  mPressedBottom = ZQLQtTheme::Color(pressed.end);
}

// The inset of 1 leaves room for the shadows, which are shifted by 1 up and down: bounds of 100 by
// 30 give a 98 by 28 shape at (1, 1).
QPainterPath ZQLButtonCell::bezelPath(const QRectF& controlBounds) {
  QPainterPath path;
  path.addRoundedRect(controlBounds.adjusted(1, 1, -1, -1), 4, 4);
  return path;
}

// A pop-up keeps its normal colours even while pressed. Otherwise mPressedColor, when set,
// replaces the theme's pressed gradient and fills both ends alike, giving a flat bezel.
std::pair<QColor, QColor> ZQLButtonCell::bezelColors() const {
  if (!mPopUp && mIsPressed) {
    if (mPressedColor) return {*mPressedColor, *mPressedColor};
    return {mPressedTop, mPressedBottom};
  }
  return {mBackgroundTop, mBackgroundBottom};
}

void ZQLButtonCell::drawBezel(QPainter& painter, const QRectF& controlBounds) const {
  const QPainterPath path = bezelPath(controlBounds);
  const auto [top, bottom] = bezelColors();
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // The two shadows of the bezel, a point above (dark) and below (light); blur 1.
  painter.fillPath(path.translated(0, -1), QColor::fromRgbF(0, 0, 0, 0.6f));
  painter.fillPath(path.translated(0, 1), QColor::fromRgbF(1, 1, 1, 0.4f));
  // The gradient at 90 degrees: its first colour at the top edge.
  QLinearGradient gradient(path.boundingRect().topLeft(), path.boundingRect().bottomLeft());
  gradient.setColorAt(0, top);
  gradient.setColorAt(1, bottom);
  painter.fillPath(path, gradient);
  painter.restore();
}
