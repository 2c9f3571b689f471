#pragma once

#include <QColor>
#include <QLinearGradient>
#include <QPainterPath>
#include <QRectF>

#include <optional>

class QPainter;

// The look of the application's buttons: a rounded bezel, the control's bounds inset by 1 with
// corner radius 4, filled with the theme's segmented-control gradient (its pressed gradient, or
// a flat pressed colour when one is set, while pressed), over a dark shadow above and a light
// one below. Setting a value does not redraw by itself.
class ZQLButtonCell {
 public:
  ZQLButtonCell();
  // Reads the gradients of the current theme.
  void loadTheme();

  bool isPressed() const { return mIsPressed; }
  void setIsPressed(bool pressed) { mIsPressed = pressed; }
  const std::optional<QColor>& pressedColor() const { return mPressedColor; }
  void setPressedColor(std::optional<QColor> color) { mPressedColor = std::move(color); }

  static QPainterPath bezelPath(const QRectF& controlBounds);
  // The colours the bezel is filled with (top to bottom).
  std::pair<QColor, QColor> bezelColors() const;
  void drawBezel(QPainter& painter, const QRectF& controlBounds) const;

 protected:
  QColor mBackgroundTop, mBackgroundBottom;
  QColor mPressedTop, mPressedBottom;
  bool mIsPressed = false;
  std::optional<QColor> mPressedColor;
  bool mPopUp = false;
};

// The same bezel for pop-up buttons, never pressed.
class ZQLPopUpButtonCell : public ZQLButtonCell {
 public:
  ZQLPopUpButtonCell() { mPopUp = true; }
};
