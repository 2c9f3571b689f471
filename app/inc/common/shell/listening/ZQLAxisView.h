#pragma once

#include <shell/widgets/ZQLView.h>

#include <QColor>
#include <QWidget>

#include <atomic>

class QPainter;
class ZQLAppTheme;

// A view that carries the theme and an x and y value range for the views built on it; it draws
// nothing of its own. The ranges may be read and written from any thread.
class ZQLPlotView : public QWidget {
  Q_OBJECT

 public:
  explicit ZQLPlotView(QWidget* parent = nullptr);

  const ZQLAppTheme& theme() const { return mTheme; }
  double yMaxValue() const { return mYMax.load(); }
  void setYMaxValue(double value) { mYMax = value; }
  double yMinValue() const { return mYMin.load(); }
  void setYMinValue(double value) { mYMin = value; }
  double xMaxValue() const { return mXMax.load(); }
  void setXMaxValue(double value) { mXMax = value; }
  double xMinValue() const { return mXMin.load(); }
  void setXMinValue(double value) { mXMin = value; }

 private:
  const ZQLAppTheme& mTheme;
  std::atomic<double> mYMax{0.0};
  std::atomic<double> mYMin{0.0};
  std::atomic<double> mXMax{0.0};
  std::atomic<double> mXMin{0.0};
};

// A themed view with the x axis and the y axis through the value 0 of its ranges (x from
// xMinValue at the left to xMaxValue at the right, y from yMinValue at the bottom to yMaxValue at
// the top), optionally with ticks every 15 points. An axis whose 0 lies on or beyond the bottom
// (left) edge is not drawn. Plots built on it draw their data over the axes in drawPlot.
class ZQLAxisView : public ZQLView {
  Q_OBJECT

 public:
  explicit ZQLAxisView(QWidget* parent = nullptr);

  bool drawXAxis = true;
  bool drawYAxis = true;
  bool drawXTickMarks = false;
  bool drawYTickMarks = false;
  QColor xAxisColor = Qt::blue;
  QColor yAxisColor = Qt::blue;
  QColor xTickMarksColor = Qt::blue;
  QColor yTickMarksColor = Qt::blue;
  double xMaxValue = 1.0;
  double xMinValue = static_cast<double>(0.01f);
  double yMaxValue = 1.0;
  double yMinValue = static_cast<double>(-0.1f);

  // The height of the value 0 above the bottom edge and the position of the value 0 from the
  // left edge, for a view of that size.
  double zeroY(double height) const;
  double zeroX(double width) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  // Draws over the axes in the view's points with y growing upwards.
  virtual void drawPlot(QPainter& painter);
  // A pen of the drawing defaults: width 1, square caps, bevel joins.
  static QPen DefaultPen(const QColor& color);
};
