#pragma once

#include <QRectF>
#include <QWidget>

#include <cstdint>

class ZQLAppTheme;

// The timeline's scroll bar: a rounded handle over a track showing which part of the content is
// visible, as fractions start..end of it. The handle is never drawn shorter than 20 points; the
// true range is still what the listeners are told. Vertical when narrower than high, its
// positions then counted upwards from the bottom. Pressing the handle drags it; pressing the
// empty track moves the handle's start there. A change made through the scroller or the content
// size is reported once, at the next draw (selectionChanged); each press reports touchStarted
// and its release touchEnded. setContentSize and changeSelectionToStartAt may be called from any
// thread (they run on the main thread); everything else on the main thread.
class ZQLScroller : public QWidget {
  Q_OBJECT

 public:
  static constexpr double kMinimumHandleLength = 20;

  explicit ZQLScroller(QWidget* parent = nullptr);

  // Content size 0 (none), range 0..1, not dragging.
  void resetToNoContent();
  // The content's length in the unit of the scroller's own length. A new size keeps the centre
  // of the visible range and scales its width by old/new; 0 or less resets to no content.
  void setContentSize(double size);
  double contentSize() const { return mContentSize; }
  // A start fraction; ignored when negative or unchanged.
  void changeSelectionToStartAt(double start);
  void refreshView() { update(); }
  // Fits the range to a track of the length (see the class comment) and returns that length.
  double updateForTotalSize(double trackLength);

  double currentStart() const { return mCurrentStart; }
  double currentEnd() const { return mCurrentEnd; }
  bool minimized() const { return mMinimized; }
  // The range the listeners are told: the true one while the handle is drawn at its minimum.
  double trueStart() const { return mMinimized ? mStartBeforeMinimize : mCurrentStart; }
  double trueEnd() const { return mMinimized ? mEndBeforeMinimize : mCurrentEnd; }
  // As drawn last, in widget coordinates.
  QRectF currentRect() const { return mCurrentRect; }
  QRectF scrollerAreaRect() const { return mScrollerAreaRect; }

 signals:
  void selectionChanged(ZQLScroller* sender, double start, double end);
  void touchStarted(ZQLScroller* sender);
  void touchEnded(ZQLScroller* sender);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  // Position along the axis (upwards when vertical) of a widget point, and the track's origin
  // and length along it.
  double along(QPointF point) const;
  double trackOrigin() const;
  double trackLength() const;
  void applyContentSize(double size);
  void applyStart(double start);

  double mContentSize = 0;
  double mCurrentStart = 0;
  double mCurrentEnd = 1;
  const ZQLAppTheme& mTheme;
  bool mVertical = false;
  QRectF mCurrentRect;
  QRectF mScrollerAreaRect;
  int32_t mDragState = 0;
  double mDragStartPoint = 0;
  double mDragStartCurrentStart = 0;
  bool mUserTriggeredChange = false;
  bool mMinimized = false;
  double mStartBeforeMinimize = 0;
  double mEndBeforeMinimize = 0;
};
