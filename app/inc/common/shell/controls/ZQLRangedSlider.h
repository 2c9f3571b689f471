#pragma once

#include <QWidget>

#include <cstdint>

class QEvent;
class ZQLAppTheme;

// Selects a range [lower bound, upper bound] inside [minimum, maximum] with two thumbs on one
// horizontal track, on a linear or a base-10 logarithmic scale; positions are linear in scale
// units (log10 of the value when logarithmic). A press takes the nearer thumb (the lower one on
// a tie) and moves it under the pointer; dragging moves it by the horizontal distance only. A
// thumb stops at the other one, so lower never passes upper through the mouse. The action is
// sent whenever a bound changed. Colours come from the theme current when the slider is made.
// Main thread.
class ZQLRangedSlider : public QWidget {
  Q_OBJECT

 public:
  // 0 none, 1 the upper bound, 2 the lower bound.
  enum DragMode : int64_t { kDragNone = 0, kDragUpper = 1, kDragLower = 2 };

  explicit ZQLRangedSlider(QWidget* parent = nullptr);

  // The setters store without clamping and redraw; setStrokeWidth only stores.
  double minValue() const { return mMinValue; }
  void setMinValue(double value);
  double maxValue() const { return mMaxValue; }
  void setMaxValue(double value);
  bool logarithmic() const { return mLogarithmic; }
  void setLogarithmic(bool logarithmic);
  double strokeWidth() const { return mStrokeWidth; }
  void setStrokeWidth(double width) { mStrokeWidth = width; }
  double lowerBoundValue() const { return mLowerBoundValue; }
  void setLowerBoundValue(double value);
  double upperBoundValue() const { return mUpperBoundValue; }
  void setUpperBoundValue(double value);
  int64_t dragMode() const { return mDragMode; }

  // The scale mapping and its inverse.
  double calculateValue(double value) const;
  double inverseCalculateValue(double scaled) const;
  double calculateRange() const;
  // The fraction 0..1 of the track at the value.
  double calculateValueNormalized(double value) const;

  // Moves the bound of the drag mode to the value given in scale units, kept inside the range
  // and on its side of the other bound; sends the action and redraws when the bound changed.
  void setValueClamped(double scaled, const QEvent* event);

  // The thumbs' centres along x: lower at W·fraction + 2.5·s, upper at W·fraction + 5·s, with
  // W = width − 7.5·s.
  double lowerThumbCenterX() const;
  double upperThumbCenterX() const;

 signals:
  void action(ZQLRangedSlider* sender);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  double usableWidth() const;

  const ZQLAppTheme& mTheme;
  QPointF mMouseDownPoint;
  double mMouseDownValue = 0;
  int64_t mDragMode = kDragNone;
  bool mLogarithmic = false;
  double mMinValue = 0;
  double mMaxValue = 1;
  double mStrokeWidth = 5;
  double mLowerBoundValue = 0.2;
  double mUpperBoundValue = 0.5;
};
