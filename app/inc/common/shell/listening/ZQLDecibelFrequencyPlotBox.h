#pragma once

#include <QPointF>
#include <QRectF>

class QPainter;

// The coordinate frame of a plot of decibels over frequency: frequency maps logarithmically (base
// 10) from the minimum frequency at the plot frame's left edge to the maximum at its right edge,
// the value linearly from the minimum at the bottom edge to the maximum at the top edge (widget
// coordinates, y down). It draws the frequency grid, the 0 dB line, the frame and the labels of
// the top and bottom values. Starts at 20 Hz to 20 kHz and -40 to +40 dB. Main thread.
class ZQLDecibelFrequencyPlotBox {
 public:
  void setFrame(const QRectF& frame);
  QRectF frame() const { return mFrame; }
  // The frame rounded to whole points.
  QRectF plotFrame() const { return mPlotFrame; }

  double minFrequencyInHz() const { return mMinFrequencyHz; }
  double maxFrequencyInHz() const { return mMaxFrequencyHz; }
  void setFrequencyRange(double minHz, double maxHz);
  double minValue() const { return mMinValue; }
  double maxValue() const { return mMaxValue; }
  void setMinValue(double value) { mMinValue = value; }
  void setMaxValue(double value) { mMaxValue = value; }

  // Below the range: the left edge minus 1; above it: the right edge plus 1. Throws ZqException
  // (InvalidInput) "xForFrequencyInHz maxFrequency equal minFrequency" for an empty range.
  double xForFrequencyInHz(double frequencyHz) const;
  // An x left or right of the plot frame gives the minimum or maximum frequency.
  double frequencyInHzForX(double x) const;
  double yForValue(double value) const;
  double valueForY(double y) const;
  QPointF pointForFrequency(double frequencyHz, double value) const;

  // The grid (lines at 1, 2, ... 9 times each power of ten inside the range, the powers of ten
  // brighter), the 0 dB line, the frame and the labels "+%.1f dB " and "%.1f dB".
  void draw(QPainter& painter) const;

 private:
  QRectF mFrame;
  QRectF mPlotFrame;
  double mMinFrequencyHz = 20.0;
  double mMaxFrequencyHz = 20000.0;
  double mMinValue = -40.0;
  double mMaxValue = 40.0;
};
