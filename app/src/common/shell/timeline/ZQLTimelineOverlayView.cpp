/*
 * Draws the play-head, the two selection handles and the dimmed area outside the selection, and
 * turns mouse drags into selections and jumps. Times become fractions of the recording, and the
 * visible window turns those into points; timeForPoint goes the other way. A press chooses the
 * drag state, moves change only the dragged point, and the release turns that point into times and
 * tells the delegate. refreshView works out the frames from this state and paintEvent draws them.
 * The kept frames and mouse points count y from the bottom edge.
 */
#include <shell/timeline/ZQLTimelineOverlayView.h>

#include <shell/theme/ZQLAppTheme.h>
#include <shell/theme/ZQLThemeManager.h>
#include <shell/timeline/ZQLMarkerLayer.h>
#include <shell/widgets/ZQLQtTheme.h>

#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace {

// Grows the rectangle outwards to whole points, so nothing of it is cut off: x 2.3 with width 5
// runs from 2 to 8, which makes it 6 wide.
QRectF Integral(double x, double y, double w, double h) {
  const double left = std::floor(x);
  const double bottom = std::floor(y);
  return QRectF(left, bottom, std::ceil(x + w) - left, std::ceil(y + h) - bottom);
}

}  // namespace

ZQLTimelineOverlayView::ZQLTimelineOverlayView(QWidget* parent)
    : QWidget(parent), mTheme(ZQLThemeManager::currentTheme()) {
  mCurrentMarker = new ZQLMarkerLayer(this);
  mStartMarker = new ZQLMarkerLayer(this);
  mEndMarker = new ZQLMarkerLayer(this);
  // The kinds are set while the markers have no bounds: offsets 0, 4 and -5.
  mCurrentMarker->resize(0, 0);
  mStartMarker->resize(0, 0);
  mEndMarker->resize(0, 0);
  mCurrentMarker->setMarkerType(ZQLMarkerLayer::kCursor);
  mStartMarker->setMarkerType(ZQLMarkerLayer::kSelectionStart);
  mEndMarker->setMarkerType(ZQLMarkerLayer::kSelectionEnd);
  for (ZQLMarkerLayer* marker : {mCurrentMarker, mStartMarker, mEndMarker}) marker->hide();
}

QPointF ZQLTimelineOverlayView::unflipped(QPointF position) const {
  return QPointF(position.x(), height() - position.y());
}

// The place of a time within the whole recording, independent of the zoom: 2.5 s into 10 s gives
// 0.25. Times outside the bounds are not clamped and give values below 0 or above 1. Without
// bounds the result is 0.
double ZQLTimelineOverlayView::fractionOf(const ZQLStreamTimestamp& stamp) const {
  if (!mStartTimestamp || !mEndTimestamp) return 0;
  return static_cast<double>(stamp.timestampIntervalSinceTimestamp(*mStartTimestamp)) /
         static_cast<double>(mEndTimestamp->timestampIntervalSinceTimestamp(*mStartTimestamp));
}

double ZQLTimelineOverlayView::pointOf(double fraction) const {
  return (fraction - mSelectionStart) * width() / (mSelectionEnd - mSelectionStart);
}

// The inverse of pointOf followed by that of fractionOf: in the same window, x 200 gives 0.4 * 200
// / 800 + 0.2 = 0.3, and the time at 30% of the recording. Without bounds it returns a default
// timestamp.
ZQLStreamTimestamp ZQLTimelineOverlayView::timeForPoint(double x) const {
  if (!mStartTimestamp || !mEndTimestamp) return ZQLStreamTimestamp();
  const auto total = static_cast<double>(mEndTimestamp->timestampIntervalSinceTimestamp(*mStartTimestamp));
  const double fraction = (mSelectionEnd - mSelectionStart) * x / width() + mSelectionStart;
  return mStartTimestamp->timestampByAddingTimestampInterval(static_cast<int64_t>(total * fraction));
}

QRectF ZQLTimelineOverlayView::markerFrame(const ZQLMarkerLayer* marker) const {
  if (marker == mCurrentMarker) return mCurrentFrame;
  if (marker == mStartMarker) return mStartFrame;
  return mEndFrame;
}

bool ZQLTimelineOverlayView::isMarkerShown(const ZQLMarkerLayer* marker) const { return !marker->isHidden(); }

// The frame is recorded even for a hidden marker, because hit tests and drag limits read the
// recorded frames and not the widgets. Callers that hide a marker hand back its old frame to keep
// it.
void ZQLTimelineOverlayView::place(ZQLMarkerLayer* marker, QRectF frame, bool shown) {
  if (marker == mCurrentMarker) mCurrentFrame = frame;
  if (marker == mStartMarker) mStartFrame = frame;
  if (marker == mEndMarker) mEndFrame = frame;
  if (shown) {
    // Full height, so the unflipped frame is the Qt one.
    marker->setGeometry(frame.toRect());
    marker->show();
  } else {
    marker->hide();
  }
}

// New bounds drop the old selection: the whole recording becomes selected, and the delegate hears
// of it at once.
void ZQLTimelineOverlayView::setStartTimestamp(const ZQLStreamTimestamp& start, const ZQLStreamTimestamp& end) {
  show();
  mStartTimestamp = start;
  mEndTimestamp = end;
  mSelectedAreaStart = start;
  mSelectedAreaEnd = end;
  mSelectionEnabled = true;
  if (mDelegate != nullptr) mDelegate->markerAreaSelected(mSelectedAreaStart, mSelectedAreaEnd);
  refreshView();
}

void ZQLTimelineOverlayView::setSelectedAreaStart(const ZQLStreamTimestamp& start, const ZQLStreamTimestamp& end) {
  mSelectedAreaStart = start;
  mSelectedAreaEnd = end;
  refreshView();
  // An area set from outside is reported just like a dragged one, so the controller sends its loop
  // command for it too.
  if (mDelegate != nullptr) mDelegate->markerAreaSelected(mSelectedAreaStart, mSelectedAreaEnd);
}

void ZQLTimelineOverlayView::setCurrentTimestamp(const ZQLStreamTimestamp& current) {
  // The controller's timer calls this many times a second; an unchanged time costs no new layout.
  if (!mCurrentTimestamp || *mCurrentTimestamp != current) {
    mCurrentTimestamp = current;
    refreshCurrentMarker();
  }
}

void ZQLTimelineOverlayView::setStartSelection(double start, double end) {
  mSelectionStart = start;
  mSelectionEnd = end;
  refreshView();
}

void ZQLTimelineOverlayView::clearSelection() {
  if (mStartTimestamp && mEndTimestamp) {
    // Clearing selects the whole recording again, so the delegate is given the full range and not
    // an empty one.
    setStartTimestamp(*mStartTimestamp, *mEndTimestamp);
  }
  refreshView();
}

void ZQLTimelineOverlayView::performLockFollowDisable() {
  // The controller answers by turning lock follow off, so that the window does not move away under
  // the drag.
  if (mTouchDelegate != nullptr) mTouchDelegate->touchStarted(this);
}

void ZQLTimelineOverlayView::resizeEvent(QResizeEvent*) { refreshView(); }

void ZQLTimelineOverlayView::refreshCurrentMarker() {
  if (mCurrentTimestamp) refreshCurrentMarker(fractionOf(*mCurrentTimestamp));
}

void ZQLTimelineOverlayView::refreshCurrentMarker(double fraction) {
  // While the play-head is dragged it follows the mouse and ignores the fraction. Playback times
  // still arrive here during the drag and would otherwise pull the marker back.
  if (mDragState == Drag::PlayHead) {
    place(mCurrentMarker,
          Integral(mCurrentSelectionPoint.x() - 7.5 - mCurrentMarker->xOffset(), 0, kMarkerWidth, height()), true);
    return;
  }
  if (mSelectionStart <= fraction && fraction <= mSelectionEnd) {
    place(mCurrentMarker, Integral(pointOf(fraction) - 7.5 - mCurrentMarker->xOffset(), 0, kMarkerWidth, height()),
          true);
  } else {
    place(mCurrentMarker, mCurrentFrame, false);
  }
}

void ZQLTimelineOverlayView::refreshView() {
  if (!mStartTimestamp || !mEndTimestamp) {
    update();
    return;
  }
  const double w = width();
  const double h = height();
  const double s = mSelectionStart;
  const double e = mSelectionEnd;
  const double fa = fractionOf(mSelectedAreaStart);
  const double fb = fractionOf(mSelectedAreaEnd);
  const bool dragging = mDragState == Drag::Selection;

  // Visibility goes by the stored times, which change only at the release. A dragged handle
  // therefore stays shown for the whole drag, wherever the mouse takes it.
  const bool startShown = s <= fa && fa <= e;
  const double startX = mDragState == Drag::StartHandle ? mCurrentSelectionPoint.x() : pointOf(fa);
  if (startShown) {
    place(mStartMarker, Integral(startX - mStartMarker->xOffset(), 0, kMarkerWidth, h), true);
  } else {
    place(mStartMarker, mStartFrame, false);
  }
  const bool endShown = s <= fb && fb <= e;
  const double endX = mDragState == Drag::EndHandle ? mCurrentSelectionPoint.x() : pointOf(fb);
  if (endShown) {
    // The end handle lies to the left of its point and the start handle to the right, so only here
    // is the marker's width taken off.
    place(mEndMarker, Integral(endX - kMarkerWidth - mEndMarker->xOffset(), 0, kMarkerWidth, h), true);
  } else {
    place(mEndMarker, mEndFrame, false);
  }
  refreshCurrentMarker();

  if (dragging) {
    mSelectionAreaFrame =
        QRectF(mMouseDownPoint.x(), 0, mCurrentSelectionPoint.x() - mMouseDownPoint.x(), h - kStripHeight);
  }
  if (startShown) {
    // With y counted from the bottom, a height of h - kStripHeight from 0 leaves the strip along
    // the top undimmed.
    mAreaBeforeFrame = Integral(0, 0, startX, h - kStripHeight);
    mAreaBeforeShown = !dragging;
  } else {
    mAreaBeforeShown = false;
  }
  if (endShown) {
    // Dimming begins one point further on, which leaves the column at the selection's end bright.
    mAreaAfterFrame = Integral(endX + 1, 0, w - (endX + 1), h - kStripHeight);
    mAreaAfterShown = !dragging;
  } else if (startShown) {
    // The selection starts inside the window and runs on past its right edge, so nothing after it
    // is visible.
    mAreaAfterShown = false;
  } else if (fb >= e && fa <= s) {
    // Both handles are out of sight. In a window of 0.4 to 0.6, a selection of 0.1 to 0.9 covers
    // everything and nothing is dimmed; one of 0.1 to 0.2 misses the window, and the branch below
    // dims the full width.
    mAreaAfterShown = false;
  } else {
    mAreaAfterFrame = Integral(0, 0, w, h - kStripHeight);
    mAreaAfterShown = !dragging;
  }
  update();
}

void ZQLTimelineOverlayView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const double h = height();
  // Flips a frame from bottom-up y to Qt's top-down y: in a height of 100, a frame at y 0 and 80
  // high is painted from 20 to 100.
  const auto qt = [h](const QRectF& frame) {
    return QRectF(frame.x(), h - frame.y() - frame.height(), frame.width(), frame.height());
  };
  if (mDragState == Drag::Selection) {
    painter.fillRect(qt(mSelectionAreaFrame), ZQLQtTheme::Color(mTheme.timelineSelectionInProgressColor()));
  }
  const QColor dim = ZQLQtTheme::Color(mTheme.timelineUnselectedColor());
  if (mAreaBeforeShown) painter.fillRect(qt(mAreaBeforeFrame), dim);
  if (mAreaAfterShown) painter.fillRect(qt(mAreaAfterFrame), dim);
}

void ZQLTimelineOverlayView::mousePressEvent(QMouseEvent* event) {
  const QPointF p = unflipped(event->position());
  mMouseDownPoint = p;
  mCurrentSelectionPoint = p;
  const double h = height();
  const auto within = [&p](const QRectF& frame) { return frame.left() < p.x() && p.x() < frame.right(); };
  // A large y means near the top here, so this is the top strip with the handles and jumps. A
  // press below it starts a new selection.
  if (p.y() >= h - kStripHeight) {
    // What is drawn there takes the press: the play-head's head above the handles' flags, and a
    // hidden handle nothing.
    if (mTimeJumpsEnabled && p.y() >= h - kPlayHeadGrip && isMarkerShown(mCurrentMarker) && within(mCurrentFrame)) {
      mDragState = Drag::PlayHead;
      performLockFollowDisable();
      refreshCurrentMarker();
    } else if (isMarkerShown(mStartMarker) && within(mStartFrame)) {
      // The test sits inside the hit test on purpose of order: with selecting disabled, a press on
      // a handle is still used up and does not fall through to a jump.
      if (mSelectionEnabled) {
        mDragState = Drag::StartHandle;
        performLockFollowDisable();
      }
    } else if (isMarkerShown(mEndMarker) && within(mEndFrame)) {
      if (mSelectionEnabled) {
        mDragState = Drag::EndHandle;
        performLockFollowDisable();
      }
    } else if (mTimeJumpsEnabled && mDelegate != nullptr) {
      mDelegate->jumpHitPressed(timeForPoint(p.x()));
    }
  } else if (mSelectionEnabled) {
    mDragState = Drag::Selection;
    performLockFollowDisable();
  }
}

void ZQLTimelineOverlayView::mouseMoveEvent(QMouseEvent* event) {
  const QPointF p = unflipped(event->position());
  double x = p.x();
  // Qt keeps sending moves to the pressed widget after the mouse has left it, so x is held inside:
  // at a width of 800, -20 becomes 0 and 950 becomes 799.
  if (x < 0) x = 0;
  if (x > width()) x = width() - 1;
  switch (mDragState) {
    case Drag::Selection:
      mCurrentSelectionPoint = QPointF(x, p.y());
      // A new selection grows only to the right. At or left of the press point it is shown one
      // point wide.
      if (!(x > mMouseDownPoint.x())) {
        mCurrentSelectionPoint = QPointF(mMouseDownPoint.x() + 1, mMouseDownPoint.y());
      }
      break;
    case Drag::StartHandle:
      // The right edge of the end handle is the limit, so the start cannot be dragged past the
      // end; the case below holds the end handle in the same way.
      mCurrentSelectionPoint = QPointF(std::min(x, mEndFrame.left() + kMarkerWidth), p.y());
      break;
    case Drag::EndHandle:
      mCurrentSelectionPoint = QPointF(std::max(x, mStartFrame.left()), p.y());
      break;
    case Drag::PlayHead:
      mCurrentSelectionPoint = QPointF(x, p.y());
      // Only the play-head moves in this drag, so the selection's frames need no new calculation.
      refreshCurrentMarker();
      return;
    case Drag::None:
      return;
  }
  refreshView();
}

void ZQLTimelineOverlayView::mouseReleaseEvent(QMouseEvent* event) {
  const QPointF p = unflipped(event->position());
  const auto tell = [this] {
    if (mDelegate != nullptr) mDelegate->markerAreaSelected(mSelectedAreaStart, mSelectedAreaEnd);
    refreshView();
  };
  // Keeps the area longer than kMinimumAreaNs by moving the start to 0.01 before the end. It
  // serves new selections and the start handle; for the end handle the end moves instead, so the
  // handle that was not dragged stays put.
  const auto keepStartBeforeEnd = [this] {
    if (!(static_cast<double>(mSelectedAreaEnd.nanoSecondsSince1970() - kMinimumAreaNs) >
          static_cast<double>(mSelectedAreaStart.nanoSecondsSince1970()))) {
      mSelectedAreaStart = mSelectedAreaEnd.timestampByAddingTimeInterval(-0.01);
    }
  };
  switch (mDragState) {
    case Drag::Selection:
      // A click, or a release left of the press point, leaves the selection as it was.
      if (p.x() > mMouseDownPoint.x()) {
        mSelectedAreaStart = timeForPoint(mMouseDownPoint.x());
        mSelectedAreaEnd = timeForPoint(mCurrentSelectionPoint.x());
        keepStartBeforeEnd();
        tell();
      }
      break;
    case Drag::StartHandle:
      mSelectedAreaStart = timeForPoint(mCurrentSelectionPoint.x());
      keepStartBeforeEnd();
      tell();
      break;
    case Drag::EndHandle:
      mSelectedAreaEnd = timeForPoint(mCurrentSelectionPoint.x());
      if (mSelectedAreaStart.timestampByAddingTimestampInterval(kMinimumAreaNs) >= mSelectedAreaEnd) {
        mSelectedAreaEnd = mSelectedAreaStart.timestampByAddingTimeInterval(0.01);
      }
      tell();
      break;
    case Drag::PlayHead:
      // Where the play-head was let go; playback follows, and the play-head with it.
      if (mCurrentSelectionPoint.x() != mMouseDownPoint.x() && mDelegate != nullptr) {
        // Reached only if the head was moved sideways, so a plain click on it does not make
        // playback jump.
        mDelegate->jumpHitPressed(timeForPoint(mCurrentSelectionPoint.x()));
      }
      break;
    case Drag::None:
      break;
  }
  // The state is cleared before the last refresh, so the markers go back from the mouse point to
  // the places of their stored times.
  mDragState = Drag::None;
  refreshView();
  // Sent after every release, also when the press began no drag, as after a jump in the strip; the
  // controller shows its waiting loop notice then.
  if (mTouchDelegate != nullptr) mTouchDelegate->touchEnded(this);
}
