#pragma once

#include <shell/listening/ZQLDecibelFrequencyPlotBox.h>

#include <QColor>
#include <QPixmap>
#include <QPointer>
#include <QPolygonF>
#include <QRectF>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <set>
#include <vector>

class QPushButton;
class ZQLFilterProvider;
class ZQLParametricEqualizerHandle;

// The plot of the parametric equaliser editor: over 20 Hz to 20 kHz (logarithmic) and -80 to +40
// dB it draws the response curve its owner computed, the straight-line asymptote of the filters
// (while editable), a dashed read-out line with "%.1f Hz / %.1f dB" for the point under the mouse,
// and, when the mouse is near the asymptote, a round "+" marker whose popover adds a low shelf, a
// high shelf or a peak at that frequency through the filter provider. Its children are the
// filters' handles: it places them at their frequency and gain, sorts them by frequency, keeps
// which one is selected (at most one) and which are active (hovered or dragged), and asks them to
// draw their guides. Not editable at first: handles hidden, no asymptote, no marker, clicks
// ignored. Main thread.
class ZQLParametricEqualizerView : public QWidget {
  Q_OBJECT

 public:
  // Frequency in Hz and side (non-zero: the level approached from lower frequencies) to dB.
  using AsymptoticFunction = std::function<double(double, int64_t)>;

  static constexpr double kMinimumGainDb = -80.0;
  static constexpr double kMaximumGainDb = 40.0;
  // How near (points) the mouse counts as over a curve, and within how much of each other the
  // two distances make the asymptote win.
  static constexpr double kHoverDistance = 14.0;
  static constexpr double kHoverTieDistance = 1.5;
  static constexpr double kInsertionHandleSize = 12.0;

  explicit ZQLParametricEqualizerView(QWidget* parent = nullptr);
  ~ZQLParametricEqualizerView() override;

  // Copies both; draws them at the next redraw (the owner calls filtersWasUpdated).
  void setResponseCurve(std::vector<float> gainsDb, std::vector<float> frequenciesHz);
  const std::vector<float>& responseCurveValues() const { return mResponseCurveValues; }
  const std::vector<float>& responseCurveFrequencies() const { return mResponseCurveFrequencies; }
  void setAsymptoticResponseFunction(AsymptoticFunction function);
  // Not owned.
  void setFilterProvider(ZQLFilterProvider* provider) { mFilterProvider = provider; }
  ZQLDecibelFrequencyPlotBox& plotBox() { return mPlotBox; }

  // Sorts the handles by frequency and lays them out again; after any filter change.
  void filtersWasUpdated();
  void layoutHandles();
  // Adds a handle (shown while editable), or takes it out of the view's lists at once.
  void addHandle(ZQLParametricEqualizerHandle* handle);
  void removeHandle(ZQLParametricEqualizerHandle* handle);
  // The handles in drawing order (ascending frequency after filtersWasUpdated).
  const std::vector<QPointer<ZQLParametricEqualizerHandle>>& handles() const { return mHandles; }

  void markHandleAsActive(ZQLParametricEqualizerHandle* handle);
  void markHandleAsInactive(ZQLParametricEqualizerHandle* handle);
  bool hasActiveHandles() const { return !mActiveHandles.empty(); }
  // Deselects the old selection, selects the new one (again, also when it was selected).
  void selectHandle(ZQLParametricEqualizerHandle* handle);
  ZQLParametricEqualizerHandle* selectedHandle() const { return mSelectedHandle; }

  bool editable() const { return mEditable; }
  void setEditable(bool editable);

  // The response gain at a frequency: the first sample's below it, the last one's at or above
  // the last frequency, else interpolated linearly in Hz. Only while the curve holds samples.
  double responseCurveGainForFrequency(double frequencyHz) const;
  double responseCurveYForX(double x) const;
  // The asymptote's level approached from higher frequencies.
  double asymptoticCurveYForX(double x) const;
  double asymptoticGain(double frequencyHz, int64_t side) const;
  bool hasAsymptoticFunction() const { return static_cast<bool>(mAsymptoticFunction); }

  // The response curve and the asymptote through the handles, in view coordinates, as drawn
  // (empty below two samples; the asymptote empty without a function).
  QPolygonF responseCurvePolyline() const;
  QPolygonF asymptotePolyline() const;

  // The read-out: a dashed line from the point down to the bottom with the label in a gap.
  void drawFrequencyIndicationLine(QPainter& painter, double frequencyHz, double gainDb) const;
  static QString readoutText(double frequencyHz, double gainDb);

  // The add-filter popover at the rectangle (above it); made on first use.
  void showNewFilterPopover(const QRectF& rect);
  bool isPopoverShown() const;
  void closePopover();
  QWidget* filterInsertionPopover() const { return mFilterInsertionPopover; }
  void lowshelfButtonClicked();
  void highshelfButtonClicked();
  void peakButtonClicked();

  void setIsHoveringResponseCurve(bool hovering);
  void setIsHoveringAsymptoticCurve(bool hovering);
  bool isHoveringResponseCurve() const { return mIsHoveringResponseCurve; }
  bool isHoveringAsymptoticCurve() const { return mIsHoveringAsymptoticCurve; }
  double hoveringFrequency() const { return mHoveringFrequency; }
  QRectF filterInsertionHandleRect() const { return mFilterInsertionHandleRect; }

  // The hover tracking and the click, at a point of the view (the mouse handlers call these).
  void mouseMovedTo(const QPointF& point);
  void mouseDownAt(const QPointF& point);

  QColor responseColor() const { return mResponseColor; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void childEvent(QChildEvent* event) override;

 private:
  void drawAsymptotes(QPainter& painter) const;
  void drawFilterInsertionHandle(QPainter& painter) const;
  void forgetHandle(QObject* handle);

  QColor mResponseColor;
  QColor mInsertHandleColor;
  ZQLDecibelFrequencyPlotBox mPlotBox;
  std::vector<float> mResponseCurveValues;
  std::vector<float> mResponseCurveFrequencies;
  AsymptoticFunction mAsymptoticFunction;
  bool mIsHoveringResponseCurve = false;
  bool mIsHoveringAsymptoticCurve = false;
  double mHoveringFrequency = 1000.0;
  QRectF mFilterInsertionHandleRect;
  ZQLFilterProvider* mFilterProvider = nullptr;
  std::set<ZQLParametricEqualizerHandle*> mActiveHandles;
  ZQLParametricEqualizerHandle* mSelectedHandle = nullptr;
  std::vector<QPointer<ZQLParametricEqualizerHandle>> mHandles;
  bool mEditable = false;
  QPointer<QWidget> mFilterInsertionPopover;
  // The plot box's grid and labels, drawn again only when the size changes.
  QPixmap mBackground;
};
