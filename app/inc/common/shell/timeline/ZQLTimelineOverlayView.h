#pragma once

#include <shell/timeline/ZQLStreamTimestamp.h>

#include <QPointF>
#include <QRectF>
#include <QWidget>

#include <optional>

class QObject;
class ZQLAppTheme;
class ZQLMarkerLayer;

// Told of the overlay's marker-area changes and time jumps.
class ZQLTimelineOverlayDelegate {
 public:
  virtual ~ZQLTimelineOverlayDelegate() = default;
  virtual void markerAreaSelected(const ZQLStreamTimestamp& start, const ZQLStreamTimestamp& end) = 0;
  virtual void jumpHitPressed(const ZQLStreamTimestamp& time) = 0;
};

// Told when a gesture on a timeline control starts and ends; the sender is the control.
class ZQLTouchInProgressDelegate {
 public:
  virtual ~ZQLTouchInProgressDelegate() = default;
  virtual void touchStarted(QObject* sender) = 0;
  virtual void touchEnded(QObject* sender) = 0;
};

// The layer over the timeline's ruler and tracks: the play-head, the marker area (the stretch that
// plays in a loop) with its two handles, the dimming outside it and the rectangle of a selection
// being dragged. A press in the top 25 points (the ruler) jumps there, or grabs what it lies on:
// the play-head's head (its top 12 points), which a drag moves and whose release jumps there, or a
// shown handle of the area; a drag below makes a new marker area, at least 10 ms long. Geometry is
// kept unflipped (y up from the bottom), as the frames below report it. Main thread.
class ZQLTimelineOverlayView : public QWidget {
  Q_OBJECT

 public:
  static constexpr double kMarkerWidth = 15;
  static constexpr double kStripHeight = 25;
  static constexpr int64_t kMinimumAreaNs = 10'000'000;
  // The rows from the top that the play-head's head takes: 2 points of margin and its picture.
  static constexpr double kPlayHeadGrip = 12;

  explicit ZQLTimelineOverlayView(QWidget* parent = nullptr);

  // Shows the overlay, makes the marker area the whole stream, enables selections and tells the
  // delegate, then redraws.
  void setStartTimestamp(const ZQLStreamTimestamp& start, const ZQLStreamTimestamp& end);
  // Sets the marker area, redraws, then tells the delegate.
  void setSelectedAreaStart(const ZQLStreamTimestamp& start, const ZQLStreamTimestamp& end);
  void setCurrentTimestamp(const ZQLStreamTimestamp& current);
  // The visible window as fractions of the stream.
  void setStartSelection(double start, double end);
  void clearSelection();
  void setSelectionsEnabled(bool enabled) { mSelectionEnabled = enabled; }
  void setTimeJumpsEnabled(bool enabled) { mTimeJumpsEnabled = enabled; }
  // Not owned; held until replaced. The touch delegate must outlive the overlay or be replaced.
  void setDelegate(ZQLTimelineOverlayDelegate* delegate) { mDelegate = delegate; }
  void addTouchInProgressDelegate(ZQLTouchInProgressDelegate* delegate) { mTouchDelegate = delegate; }
  void performLockFollowDisable();

  const std::optional<ZQLStreamTimestamp>& startTimestamp() const { return mStartTimestamp; }
  const std::optional<ZQLStreamTimestamp>& endTimestamp() const { return mEndTimestamp; }
  const std::optional<ZQLStreamTimestamp>& currentTimestamp() const { return mCurrentTimestamp; }
  const ZQLStreamTimestamp& selectedAreaStart() const { return mSelectedAreaStart; }
  const ZQLStreamTimestamp& selectedAreaEnd() const { return mSelectedAreaEnd; }
  bool selectionEnabled() const { return mSelectionEnabled; }

  // The last frames, unflipped, and whether each is shown.
  ZQLMarkerLayer* currentMarker() const { return mCurrentMarker; }
  ZQLMarkerLayer* startSelectionMarker() const { return mStartMarker; }
  ZQLMarkerLayer* endSelectionMarker() const { return mEndMarker; }
  QRectF markerFrame(const ZQLMarkerLayer* marker) const;
  bool isMarkerShown(const ZQLMarkerLayer* marker) const;
  QRectF selectionAreaFrame() const { return mSelectionAreaFrame; }
  bool selectionAreaVisible() const { return mDragState == Drag::Selection; }
  // The play-head follows the pointer while it is dragged.
  bool playHeadDragged() const { return mDragState == Drag::PlayHead; }
  QRectF areaBeforeSelectionFrame() const { return mAreaBeforeFrame; }
  bool areaBeforeSelectionShown() const { return mAreaBeforeShown; }
  QRectF areaAfterSelectionFrame() const { return mAreaAfterFrame; }
  bool areaAfterSelectionShown() const { return mAreaAfterShown; }
  // The stream time a point x stands for.
  ZQLStreamTimestamp timeForPoint(double x) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  enum class Drag { None, Selection, StartHandle, EndHandle, PlayHead };

  void refreshView();
  void refreshCurrentMarker();
  void refreshCurrentMarker(double fraction);
  double fractionOf(const ZQLStreamTimestamp& stamp) const;
  double pointOf(double fraction) const;
  void place(ZQLMarkerLayer* marker, QRectF frame, bool shown);
  // Unflipped point of a Qt position.
  QPointF unflipped(QPointF position) const;

  const ZQLAppTheme& mTheme;
  ZQLMarkerLayer* mCurrentMarker = nullptr;
  ZQLMarkerLayer* mStartMarker = nullptr;
  ZQLMarkerLayer* mEndMarker = nullptr;
  QRectF mCurrentFrame;
  QRectF mStartFrame;
  QRectF mEndFrame;
  QRectF mSelectionAreaFrame;
  QRectF mAreaBeforeFrame;
  QRectF mAreaAfterFrame;
  bool mAreaBeforeShown = false;
  bool mAreaAfterShown = false;
  double mSelectionStart = 0;
  double mSelectionEnd = 1;
  QPointF mMouseDownPoint;
  QPointF mCurrentSelectionPoint;
  Drag mDragState = Drag::None;
  ZQLTouchInProgressDelegate* mTouchDelegate = nullptr;
  ZQLTimelineOverlayDelegate* mDelegate = nullptr;
  bool mSelectionEnabled = false;
  bool mTimeJumpsEnabled = true;
  ZQLStreamTimestamp mSelectedAreaStart;
  ZQLStreamTimestamp mSelectedAreaEnd;
  std::optional<ZQLStreamTimestamp> mStartTimestamp;
  std::optional<ZQLStreamTimestamp> mEndTimestamp;
  std::optional<ZQLStreamTimestamp> mCurrentTimestamp;
};
