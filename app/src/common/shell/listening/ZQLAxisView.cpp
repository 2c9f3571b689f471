/*
 * Paints the background that a plot is drawn on: optional x and y axes, optional tick marks, then
 * the plot itself through drawPlot. The zero positions come from the configured value ranges, and
 * an axis or its ticks appear only when zero lies above the bottom or right of the left edge.
 */
#include <shell/listening/ZQLAxisView.h>

#include <shell/theme/ZQLThemeManager.h>

#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

ZQLPlotView::ZQLPlotView(QWidget* parent) : QWidget(parent), mTheme(ZQLThemeManager::currentTheme()) {}

ZQLAxisView::ZQLAxisView(QWidget* parent) : ZQLView(parent) {}

// Maps value 0 to a height above the bottom edge: a range of -1 to 1 at height 200 gives 100, and
// a minimum of 0 gives 0, which paintEvent treats as no axis.
double ZQLAxisView::zeroY(double height) const { return yMinValue * height / (yMinValue - yMaxValue); }

double ZQLAxisView::zeroX(double width) const { return xMinValue * width / (xMinValue - xMaxValue); }

QPen ZQLAxisView::DefaultPen(const QColor& color) {
  return QPen(color, 1.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
}

void ZQLAxisView::paintEvent(QPaintEvent* event) {
  ZQLView::paintEvent(event);
  QPainter painter(this);
  const double w = width();
  const double h = height();
  // Points with y growing upwards, as the plots' geometry is defined.
  painter.translate(0.0, h);
  painter.scale(1.0, -1.0);
  const double y0 = zeroY(h);
  if (drawXAxis && y0 > 0) {
    painter.setPen(DefaultPen(xAxisColor));
    painter.drawLine(QPointF(0, y0), QPointF(w, y0));
  }
  if (drawXTickMarks && y0 > 0 && w > 15) {
    QPainterPath ticks;
    for (double x = 0; x < w; x += 15) {
      ticks.moveTo(x, y0 + 5);
      ticks.lineTo(x, y0 - 5);
    }
    painter.strokePath(ticks, DefaultPen(xTickMarksColor));
  }
  const double x0 = zeroX(w);
  if (drawYAxis && x0 > 0) {
    painter.setPen(DefaultPen(yAxisColor));
    painter.drawLine(QPointF(x0, 0), QPointF(x0, h));
  }
  if (drawYTickMarks && x0 > 0 && h > 15) {
    QPainterPath ticks;
    for (double y = 0; y < h; y += 15) {
      ticks.moveTo(x0 + 5, y);
      ticks.lineTo(x0 - 5, y);
    }
    painter.strokePath(ticks, DefaultPen(yTickMarksColor));
  }
  // The painter still carries the flipped transform, so drawPlot works with y upwards and paints
  // over the axes.
  drawPlot(painter);
}

void ZQLAxisView::drawPlot(QPainter& /*painter*/) {}
