#pragma once

#include <QWidget>

#include <cstdint>

class QEvent;
class QPainter;
class ZQLAppTheme;

// A value control drawn as a radial knob (style 0: a 290-degree arc track, a value arc from the
// neutral value and a pointer) or a linear slider (style 1: a thin track with a round knob).
// Dragging is relative and horizontal only: a drag over the sum of width and height moves 30 % of
// the range. Alt-click returns to the neutral value; while dragging, a value within 1/60 of the
// range of the neutral value snaps to it. A wheel notch steps 1/60 of the range, a trackpad moves
// it by 0.0025 per pixel; scrolling never snaps. The action is sent only when the value changed.
// Colours come from the theme current when the view is made. Main thread.
class ZQLKnobView : public QWidget {
  Q_OBJECT

 public:
  explicit ZQLKnobView(QWidget* parent = nullptr);

  // Plain properties: the setters store and do not redraw.
  double knobRadiusInset() const { return mKnobRadiusInset; }
  void setKnobRadiusInset(double inset) { mKnobRadiusInset = inset; }
  double strokeWidth() const { return mStrokeWidth; }
  void setStrokeWidth(double width) { mStrokeWidth = width; }
  double minValue() const { return mMinValue; }
  void setMinValue(double value) { mMinValue = value; }
  double maxValue() const { return mMaxValue; }
  void setMaxValue(double value) { mMaxValue = value; }
  double neutralValue() const { return mNeutralValue; }
  void setNeutralValue(double value) { mNeutralValue = value; }
  double currentValue() const { return mCurrentValue; }
  void setCurrentValue(double value) { mCurrentValue = value; }
  // 0 radial, 1 linear.
  uint64_t style() const { return mStyle; }
  void setStyle(uint64_t style) { mStyle = style; }

  // Degrees counter-clockwise from the positive x axis: the minimum at 235, the maximum at -55.
  double angleForValue(double value) const;

  double doubleValue() const { return mCurrentValue; }
  float floatValue() const { return static_cast<float>(mCurrentValue); }
  // Stores the value as given (no clamping), sends no action, redraws.
  void setDoubleValue(double value);
  void setFloatValue(float value);

  // Clamps and stores the value; when it changed, snaps to the neutral value if `event` is a
  // drag with the left button and the value lies within 1/60 of the range of it, then sends the
  // action and redraws.
  void setValueClamped(double value, const QEvent* event);
  // Set while a drag has snapped the value to the neutral value.
  bool snappedToNeutralValue() const { return mSnappedToNeutralValue; }

  // Draws the view into its bounds. Throws ZqException "Unknown style" for a style other than
  // 0 or 1.
  void drawKnob(QPainter& painter) const;

 signals:
  void action(ZQLKnobView* sender);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  const ZQLAppTheme& mTheme;
  QPointF mMouseDownPoint;
  double mMouseDownValue = 0;
  bool mSnappedToNeutralValue = false;
  double mKnobRadiusInset = 6;
  double mStrokeWidth = 2;
  double mMinValue = -1;
  double mMaxValue = 1;
  double mNeutralValue = 0;
  double mCurrentValue = 0.5;
  uint64_t mStyle = 1;
};
