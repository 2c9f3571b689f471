#pragma once

#include <shell/theme/ZQLColor.h>

#include <QColor>
#include <QFont>
#include <QPointF>
#include <QRectF>

#include <string>
#include <utility>
#include <vector>

class QPainter;

// The axes and coordinate conversions of a plot over frequency, drawn into its host's painter in
// the host's coordinates (y down: the minimum value lies on the frame's bottom edge). Frequency
// maps logarithmically across the plot frame; the value axis belongs to the subclass. The base
// draws the frequency grid and the box outline; its value-axis operations throw
// ZQLDirectUseOfAbstractClassException. Main thread.
class ZQLFrequencyPlotBox {
 public:
  ZQLFrequencyPlotBox() = default;
  virtual ~ZQLFrequencyPlotBox() = default;

  double minFrequencyInHz() const { return mMinFrequencyInHz; }
  double maxFrequencyInHz() const { return mMaxFrequencyInHz; }
  // Refused (false, nothing changes) for a frequency of 0 or below or one equal to the other end.
  bool setMinFrequencyInHz(double frequencyHz);
  bool setMaxFrequencyInHz(double frequencyHz);
  // Both ends at once, refused as above.
  bool setFrequencyRange(double minHz, double maxHz);

  double minValue() const { return mMinValue; }
  double maxValue() const { return mMaxValue; }
  // Refused (false) for a value equal to the other end: the range would have no height.
  bool setMinValue(double value);
  bool setMaxValue(double value);
  bool setValueRange(double minValue, double maxValue);
  double dragMinValue() const { return mDragMinValue; }
  double dragMaxValue() const { return mDragMaxValue; }
  void setDragMinValue(double value) { mDragMinValue = value; }
  void setDragMaxValue(double value) { mDragMaxValue = value; }
  // The spacing of the value grid (a dB step or a Pa factor); 0 or less: no value grid.
  double valueLineSpacing() const { return mValueLineSpacing; }
  void setValueLineSpacing(double spacing) { mValueLineSpacing = spacing; }

  QColor boxStrokeColor = QColor::fromRgbF(1, 1, 1, 0);
  double boxStrokeWidth = 1.0;
  QColor frequencyDecadeLineStrokeColor = QColor::fromRgbF(1, 1, 1, 0.3);
  double frequencyDecadeLineStrokeWidth = 1.0;
  QColor frequencyLineStrokeColor = QColor::fromRgbF(1, 1, 1, 0.2);
  double frequencyLineStrokeWidth = 0.5;
  // The value labels' font and colour.
  QFont labelFont = DefaultLabelFont();
  QColor labelColor = Qt::white;

  void setFrame(const QRectF& frame);
  QRectF frame() const { return mFrame; }
  // The frame expanded to whole points.
  QRectF plotFrame() const { return mPlotFrame; }

  // Background then foreground.
  void draw(QPainter& painter) const;
  // Frequency lines, value lines, box.
  void drawBackground(QPainter& painter) const;
  // The value labels.
  void drawForground(QPainter& painter) const;
  void drawFrequencyLines(QPainter& painter) const;
  // The frequencies of the grid lines, each with whether it is drawn in the decade style.
  std::vector<std::pair<double, bool>> frequencyLines() const;
  void drawValueLines(QPainter& painter) const;
  void drawValueLabels(QPainter& painter) const;
  void drawBox(QPainter& painter) const;

  // The value grid: each line's value and whether it is drawn in the decade style.
  virtual std::vector<std::pair<double, bool>> valueLines() const { return {}; }
  // A value label: its text and the y of its top.
  struct Label {
    std::string text;
    double top = 0.0;
  };
  virtual std::vector<Label> valueLabels() const { return {}; }
  // The labels as drawn: each moved into the plot frame where its line's label would stand out
  // of it (the top and the bottom line), so that no control above or below the plot covers it.
  std::vector<Label> drawnValueLabels() const;

  // Below the range the left edge minus 1, above it the right edge plus 1. Throws ZqException
  // "xForFrequencyInHz maxFrequency equal minFrequency" for an empty range.
  double xForFrequencyInHz(double frequencyHz) const;
  // Left or right of the frame: the minimum or maximum frequency.
  double frequencyInHzForX(double x) const;
  virtual double yForValue(double value) const;
  virtual double valueForY(double y) const;
  QPointF pointForFrequency(double frequencyHz, double value) const;
  // Moves the value range by a vertical distance in points (positive: the picture moves down),
  // within the drag limits.
  virtual void applyDragDelta(double delta);

  // round(y - 0.5) + 0.5: a line on pixel centres.
  static double Snap(double y);
  static QFont DefaultLabelFont();
  // The height of a value label's line of text.
  double labelHeight() const;

 protected:
  double bottom() const { return mPlotFrame.top() + mPlotFrame.height(); }

 private:
  double mMinFrequencyInHzLog = 1.3010299956639813;
  double mMaxFrequencyInHzLog = 4.3010299956639813;
  double mMinFrequencyInHz = 20.0;
  double mMaxFrequencyInHz = 20000.0;
  double mMinValue = -40.0;
  double mMaxValue = 40.0;
  double mDragMinValue = -40.0;
  double mDragMaxValue = 40.0;
  double mValueLineSpacing = 0.0;
  QRectF mFrame;
  QRectF mPlotFrame;
};

// A logarithmic value axis in pascals with lines at the powers of the spacing factor.
class ZQLPascalFrequencyPlotBox : public ZQLFrequencyPlotBox {
 public:
  double yForValue(double value) const override;
  double valueForY(double y) const override;
  void applyDragDelta(double delta) override;
  std::vector<std::pair<double, bool>> valueLines() const override;
  std::vector<Label> valueLabels() const override;
};
