#pragma once

#include <QColor>
#include <QPointF>
#include <QWidget>

#include <functional>
#include <memory>

class EqCutoffFilter;
class EqGainFilter;
class ZQLDecibelFrequencyPlotBox;
class ZQLParametricEqualizerView;

// The round knob of one equaliser filter, 13 x 13 points, a child of the equaliser view, which
// centres it on (frequencyPositionInHz, gainPositionInDb). It reports drags (start once with the
// press point, every move, end at release; all in window coordinates) and selection changes to
// its filter controller through closures, and its hover and drag state to the view; a press and
// release without movement toggles its selection in the view. Subclasses draw the guides of
// their filter family. The cursor stays as it is over a handle. Main thread.
class ZQLParametricEqualizerHandle : public QWidget {
  Q_OBJECT

 public:
  using PointCallback = std::function<void(QPointF)>;
  static constexpr int kSize = 13;

  // The parent is the equaliser view; the plot box is the view's.
  ZQLParametricEqualizerHandle(const QRect& frame, ZQLDecibelFrequencyPlotBox& plotBox,
                               ZQLParametricEqualizerView* view);
  ~ZQLParametricEqualizerHandle() override;

  void setDragStartCallbackBlock(PointCallback block) { mHandleDragStartBlock = std::move(block); }
  void setDraggedCallbackBlock(PointCallback block) { mHandleDraggedBlock = std::move(block); }
  void setDragEndCallbackBlock(PointCallback block) { mHandleDragEndBlock = std::move(block); }
  void setHandleSelectionChangeCallback(std::function<void(bool)> block) {
    mHandleSelectionChangeCallback = std::move(block);
  }

  bool isEnabledFilter() const { return mFilterEnabled; }
  // Stores and redraws on a change. (The widget stays enabled for the mouse.)
  void setFilterEnabled(bool enabled);
  bool selected() const { return mSelected; }
  // Stores, tells the selection closure every time, redraws.
  void setSelected(bool selected);
  // Moves the frame's centre to the point, unrounded.
  void setFrameCenter(const QPointF& center);
  double frequencyPositionInHz() const { return mFrequencyPositionInHz; }
  void setFrequencyPositionInHz(double frequencyHz) { mFrequencyPositionInHz = frequencyHz; }
  double gainPositionInDb() const { return mGainPositionInDb; }
  void setGainPositionInDb(double gainDb) { mGainPositionInDb = gainDb; }

  bool hoverIsActive() const { return mHoverIsActive; }
  void setHoverActive(bool active);
  bool isBeingDragged() const { return mBeingDragged; }
  void setBeingDragged(bool dragged);
  bool isActive() const { return mHandleIsActive; }
  void setIsActive(bool active);

  // Checks whether the mouse is already over the handle (on creation and when shown).
  void createTrackingArea();

  // The guides of the filter, drawn by the view while it is editable; none here.
  virtual void drawIndicators(QPainter& painter, ZQLDecibelFrequencyPlotBox& plotBox);

  // The gestures, with points in window coordinates (the mouse handlers call these).
  void pressAt(const QPointF& windowPoint);
  void dragTo(const QPointF& windowPoint);
  void releaseAt(const QPointF& windowPoint);

 protected:
  ZQLParametricEqualizerView* equalizerView() const { return mView; }
  ZQLDecibelFrequencyPlotBox& handlePlotBox() const { return mPlotBox; }
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  ZQLParametricEqualizerView* mView;
  ZQLDecibelFrequencyPlotBox& mPlotBox;
  bool mHoverIsActive = false;
  bool mBeingDragged = false;
  bool mHandleIsActive = false;
  bool mPressed = false;
  QPointF mMouseDownPoint;
  PointCallback mHandleDragStartBlock;
  PointCallback mHandleDragEndBlock;
  PointCallback mHandleDraggedBlock;
  std::function<void(bool)> mHandleSelectionChangeCallback;
  QColor mSelectedColor;
  bool mSelected = false;
  bool mFilterEnabled = true;
  double mFrequencyPositionInHz = 1000.0;
  double mGainPositionInDb = 0.0;
};

// A high-pass or low-pass handle: while hovered or dragged, a dashed line from the handle to the
// response curve at the filter's cut-off frequency and the read-out there.
class ZQLEqCutoffFilterHandle : public ZQLParametricEqualizerHandle {
  Q_OBJECT
 public:
  ZQLEqCutoffFilterHandle(const QRect& frame, ZQLDecibelFrequencyPlotBox& plotBox, ZQLParametricEqualizerView* view,
                          std::shared_ptr<EqCutoffFilter> filter);
  void drawIndicators(QPainter& painter, ZQLDecibelFrequencyPlotBox& plotBox) override;

 private:
  std::shared_ptr<EqCutoffFilter> mFilter;
};

// A peak handle: always the stem from the top of the peak to the asymptote beneath it, and the
// read-out while hovered or dragged.
class ZQLEqPeakFilterHandle : public ZQLParametricEqualizerHandle {
  Q_OBJECT
 public:
  ZQLEqPeakFilterHandle(const QRect& frame, ZQLDecibelFrequencyPlotBox& plotBox, ZQLParametricEqualizerView* view,
                        std::shared_ptr<EqGainFilter> filter);
  void drawIndicators(QPainter& painter, ZQLDecibelFrequencyPlotBox& plotBox) override;

 private:
  std::shared_ptr<EqGainFilter> mFilter;
};

// A shelf handle: the read-out while hovered or dragged.
class ZQLEqShelfFilterHandle : public ZQLParametricEqualizerHandle {
  Q_OBJECT
 public:
  ZQLEqShelfFilterHandle(const QRect& frame, ZQLDecibelFrequencyPlotBox& plotBox, ZQLParametricEqualizerView* view,
                         std::shared_ptr<EqGainFilter> filter);
  void drawIndicators(QPainter& painter, ZQLDecibelFrequencyPlotBox& plotBox) override;

 private:
  std::shared_ptr<EqGainFilter> mFilter;
};
