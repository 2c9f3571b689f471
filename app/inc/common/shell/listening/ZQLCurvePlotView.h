#pragma once

#include <shell/listening/ZQLAxisView.h>

#include <zqf/time/ZqTimestamp.h>

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ZQLCurve;
class ZQLCurvePlotView;

// Who supplies a curve plot's evenly spaced magnitudes; stored for the owner, not asked.
class ZQLCurvePlotViewDataSource {
 public:
  virtual ~ZQLCurvePlotViewDataSource() = default;
  virtual std::vector<float> evenlySpacedMagnitudesInCurvePlotView(ZQLCurvePlotView& view) = 0;
};

// Curves over the point index, over the axis view's axes: the value range follows the values
// added (20 % beyond the extremes, never below 0 when drawn), the selected curve is red, a legend
// in the top-right corner lists the other labelled curves and a click on an entry's square
// removes that curve, lines mark the highest point overall (light red) and of the selected curve
// (dark grey), a crosshair with the value follows the mouse, and clicks set a lower and an upper
// limit line in turn. The curves export as rows of "%f," values, the view as a PNG picture.
// The view owns its curves. Main thread; the point additions ask for their redraw through the
// main queue.
class ZQLCurvePlotView : public ZQLAxisView {
  Q_OBJECT

 public:
  explicit ZQLCurvePlotView(QWidget* parent = nullptr);
  ~ZQLCurvePlotView() override;

  // A new empty curve of a random colour at the front (returns 0) or the end (returns its index),
  // selected.
  int newCurve();
  int newCurveLast();
  // Appends the curve (its colour stays), selected; returns its index.
  int addCurve(std::unique_ptr<ZQLCurve> curve);
  // Inactive ones included.
  int getCurveCount() const { return static_cast<int>(mCurves.size()); }
  ZQLCurve* curve(int index) const;
  // The curve count selects none.
  void setActiveCurve(int index);
  // -1 without a selection.
  int selectedCurve() const { return mSelected; }
  void setCurveLabel(const std::string& label, int index);
  std::string getCurveLabel(int index) const;
  void addPointToCurve(int index, float value);
  void addPairToCurve(int index, float xValue, float yValue);
  void addRefToCurve(int index, ZqTimestamp time);
  void clearCurve(int index);
  // Inactive, still listed.
  void deleteCurve(int index);
  // Releases every curve; none selected.
  void clearCurves();

  void setCurvePlotLabel(const QString& label) { mCurvePlotLabel = label; }
  const QString& getCurvePlotLabel() const { return mCurvePlotLabel; }

  // The limit lines at the first curve's index of the time (-1 when none), and the first curve's
  // time at them (0 when none).
  void SetLowerLimit(ZqTimestamp time);
  void SetUpperLimit(ZqTimestamp time);
  int64_t GetLowerLimit() const;
  int64_t GetUpperLimit() const;
  int lowerLimitIndex() const { return mLower; }
  int upperLimitIndex() const { return mUpper; }
  int mouseOverIndex() const { return mMouseOver; }

  // The active, unselected curves' rows into a file written under a temporary name and then
  // renamed; false (file untouched) when there is none or the writing fails.
  bool exportCSV(const std::string& path);
  // The view's picture as PNG, written atomically.
  bool saveToPng(const std::string& path);

  // The index under a view x.
  int CoordinateToIndex(float x) const;
  // The legend entry whose square (y growing upwards) contains the point, -1 when none.
  int legendHitTest(QPointF point) const;
  // The legend squares as last drawn, one per curve (empty until drawn).
  const std::vector<QRectF>& legendRects() const { return mRects; }
  void invalidateView();

  float xMin() const { return mXMin; }
  float xMax() const { return mXMax; }
  float yMin() const { return mYMin; }
  float yMax() const { return mYMax; }

  // Stored for the owner.
  ZQLCurvePlotViewDataSource* dataSource = nullptr;
  QColor color = Qt::green;
  bool downSampleGraphToFrame = true;
  int cpv_ix = 0;
  // The readouts' and labels' font (Helvetica, 10 points).
  QFont textFont;

 protected:
  void drawPlot(QPainter& painter) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;

 private:
  int Insert(size_t at, std::unique_ptr<ZQLCurve> curve);
  void AutoRange(const ZQLCurve& curve, float value);
  void RequestRedraw();
  float X(float index) const;
  float Y(float value) const;

  std::vector<std::unique_ptr<ZQLCurve>> mCurves;
  int mSelected = -1;
  std::vector<QRectF> mRects;
  QString mCurvePlotLabel;
  float mXMin = 0.0f;
  float mXMax;
  float mYMin;
  float mYMax;
  int mLower = -1;
  int mUpper = -1;
  int mMouseOver = -1;
};
