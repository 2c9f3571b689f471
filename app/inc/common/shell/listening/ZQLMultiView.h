#pragma once

#include <shell/listening/ZQLAxisView.h>

#include <zqf/time/ZqTimestamp.h>

#include <QColor>
#include <QRect>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ZQLAppTheme;
class ZQLCurvePlotView;
class ZQLLinePlotView;

// Pages of curve plots shown one at a time in the content area (10 points in from the sides, 20
// from the top and bottom), with a row of tabs labelled with the pages' labels in the lower
// margin; a click on a tab shows its page. Curve operations go to a page chosen by index. The
// pages are child views. Main thread; the operations that end in a redraw may be called from
// other threads and post the redraw to the main queue.
class ZQLMultiView : public QWidget {
  Q_OBJECT

 public:
  explicit ZQLMultiView(QWidget* parent = nullptr);

  int newCurvePlot();
  int addCurvePlot(ZQLCurvePlotView* page);
  void setActiveCurvePlot(int index);
  void setActiveCurvePlot(int index, int curve);
  ZQLCurvePlotView* getCurvePlot(int index) const;
  int curvePlotCount() const { return static_cast<int>(mCurvePlots.size()); }
  // -1 without pages.
  int activeCurvePlot() const;
  void setCurvePlotLabel(const QString& label, int index);
  // Ignored for a page out of range.
  void setCurveLabel(const std::string& label, int index, int curve);
  int newCurveInCurvePlot(int index);
  int newCurveLastInCurvePlot(int index);
  int curveCountInPlot(int index) const;
  void addToCurvePlot(int index, int curve, float value);
  void addPairToCurvePlot(int index, int curve, float xValue, float yValue);
  void refToCurvePlot(int index, int curve, ZqTimestamp time);
  void clearCurvePlot(int index);
  void clearCurvePlot(int index, int curve);
  void clearLastCurveInCurvePlot(int index);
  // On page 0.
  void SetLowerLimit(ZqTimestamp time);
  void SetUpperLimit(ZqTimestamp time);
  int64_t GetLowerLimit() const;
  int64_t GetUpperLimit() const;
  // The second page's curves; false (nothing written, logged) with fewer than two pages.
  bool exportCSV(const std::string& path);
  // The active page's picture; false without one.
  bool saveToPng(const std::string& path);
  // Forgets the pages (they stay child views).
  void cleanup();
  // The page whose tab (as last drawn, in view coordinates) contains the point, -1 when none.
  int selectorHitTest(QPoint point) const;
  const std::vector<QRect>& tabRects() const { return mRects; }
  QRect contentRect() const;
  void invalidateView();

  bool drawBackground = true;
  bool drawBorder = false;
  int mBorderWidth = 10;
  int mBorderHeight = 20;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Show(int index);
  void RequestRedraw();

  const ZQLAppTheme& mTheme;
  std::vector<ZQLCurvePlotView*> mCurvePlots;
  std::vector<QRect> mRects;
  ZQLCurvePlotView* mActive = nullptr;
};

// Who supplies a line plot's evenly spaced magnitudes.
class ZQLLinePlotViewDataSource {
 public:
  virtual ~ZQLLinePlotViewDataSource() = default;
  virtual std::vector<float> evenlySpacedMagnitudesInLinePlotView(ZQLLinePlotView& view) = 0;
};

// One line through the data source's evenly spaced magnitudes over the axis view's axes, y from
// yMinValue at the bottom to yMaxValue at the top; resampled to one value per point of width
// while downSampleGraphToFrame is set. Main thread.
class ZQLLinePlotView : public ZQLAxisView {
  Q_OBJECT

 public:
  explicit ZQLLinePlotView(QWidget* parent = nullptr);

  void invalidateView() { update(); }
  // The points of the last drawing.
  const std::vector<QPointF>& drawnPoints() const { return mDrawn; }

  bool downSampleGraphToFrame = true;
  std::shared_ptr<ZQLLinePlotViewDataSource> dataSource;
  QColor color = Qt::green;

 protected:
  void drawPlot(QPainter& painter) override;

 private:
  std::vector<QPointF> mDrawn;
};
