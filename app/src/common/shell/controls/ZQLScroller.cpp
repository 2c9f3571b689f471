/*
 * Shows which part of some content is visible and lets the user move it. Positions are fractions
 * from 0 to 1 of the content. Setters and mouse handlers only change the start and schedule a
 * repaint; paintEvent() then computes the handle's length, corrects the position and emits
 * selectionChanged(). Listeners therefore hear of a change when it is painted, not when it is
 * made.
 */
#include <shell/controls/ZQLScroller.h>

#include <shell/theme/ZQLAppTheme.h>
#include <shell/theme/ZQLThemeManager.h>
#include <shell/widgets/ZQLQtTheme.h>

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QThread>

#include <algorithm>

namespace {

// Runs the work now on the main thread, else queued to it while the scroller lives.
template <typename Work>
void OnMainThread(ZQLScroller* scroller, Work work) {
  // On the scroller's own thread the work is done before this returns, so the caller can read the
  // new state at once.
  if (QThread::currentThread() == scroller->thread()) {
    work();
  } else {
    QMetaObject::invokeMethod(scroller, std::move(work), Qt::QueuedConnection);
  }
}

}  // namespace

ZQLScroller::ZQLScroller(QWidget* parent) : QWidget(parent), mTheme(ZQLThemeManager::currentTheme()) {
  resetToNoContent();
}

// Without content the handle covers the whole track.
void ZQLScroller::resetToNoContent() {
  mContentSize = 0;
  mCurrentStart = 0;
  mCurrentEnd = 1;
  mDragState = 0;
}

void ZQLScroller::setContentSize(double size) {
  OnMainThread(this, [this, size] { applyContentSize(size); });
}

void ZQLScroller::applyContentSize(double size) {
  const double old = mContentSize;
  if (size == old) {
    return;
  }
  if (size > 0) {
    const double a = trueStart();
    const double b = trueEnd();
    const double half = (b - a) / 2.0;
    // Keeps the middle of the visible part in place while its width shrinks or grows with the
    // content. With 0.4 to 0.6 visible and the size doubled, half goes from 0.1 to 0.05 and the
    // start becomes 0.45. The end follows at the next paint.
    mCurrentStart = std::max(0.0, a + half - half * old / size);
    mContentSize = size;
    // Changes made by code set this flag too: it means that the next paint has to report the
    // selection.
    mUserTriggeredChange = true;
  } else {
    resetToNoContent();
  }
  update();
}

void ZQLScroller::changeSelectionToStartAt(double start) {
  OnMainThread(this, [this, start] { applyStart(start); });
}

void ZQLScroller::applyStart(double start) {
  // A negative start is refused. One too close to the end is accepted and moved back by
  // updateForTotalSize().
  if (start == mCurrentStart || start < 0) {
    return;
  }
  mCurrentStart = start;
  mUserTriggeredChange = true;
  update();
}

double ZQLScroller::updateForTotalSize(double length) {
  // The visible fraction, as the track shows one content unit per pixel: a track of 200 and
  // content of 1000 give 0.2 and a handle of 40 pixels. A content size of 0 divides to infinity
  // and ends as 1.
  double f = std::min(length / mContentSize, 1.0);
  if (f * length >= kMinimumHandleLength) {
    mMinimized = false;
  } else {
    // The handle would be too short to grip, so it is drawn longer than the visible part. The real
    // range is saved before f is replaced.
    mStartBeforeMinimize = mCurrentStart;
    mEndBeforeMinimize = mCurrentStart + f;
    mMinimized = true;
    f = kMinimumHandleLength / length;
  }
  mCurrentEnd = mCurrentStart + f;
  if (mCurrentEnd > 1) {
    // Moves the range back without changing its length: 0.9 to 1.1 becomes 0.8 to 1. When the
    // lengthened handle reaches the end of the track, the real range is moved to the end of the
    // content as well, so its last part can be reached.
    mCurrentStart = mCurrentStart + 1 - mCurrentEnd;
    mCurrentEnd = 1;
    if (mMinimized) {
      mStartBeforeMinimize += 1 - mEndBeforeMinimize;
      mEndBeforeMinimize = 1;
    }
  }
  return length;
}

// In a vertical scroller positions count from the bottom upwards.
double ZQLScroller::along(QPointF point) const { return mVertical ? height() - point.y() : point.x(); }

double ZQLScroller::trackOrigin() const { return 2; }

double ZQLScroller::trackLength() const { return (mVertical ? height() : width()) - 4; }

void ZQLScroller::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF bounds(rect());
  painter.fillRect(bounds, ZQLQtTheme::Color(mTheme.scrollerBackgroundColor()));
  // The orientation and both rectangles are set here, and the mouse handlers work with those of
  // the last paint.
  mVertical = bounds.width() < bounds.height();
  mScrollerAreaRect = mVertical ? bounds.adjusted(3, 2, -3, -2) : bounds.adjusted(2, 3, -2, -3);
  const double length = updateForTotalSize(trackLength());
  const double start = mCurrentStart * length + trackOrigin();
  const double handleLength = (mCurrentEnd - mCurrentStart) * length;
  mCurrentRect = mVertical ? QRectF(mScrollerAreaRect.x(), height() - start - handleLength, mScrollerAreaRect.width(),
                                    handleLength)
                           : QRectF(start, mScrollerAreaRect.y(), handleLength, mScrollerAreaRect.height());
  const double radius = (mVertical ? mCurrentRect.width() : mCurrentRect.height()) / 2.0;
  QPainterPath handle;
  handle.addRoundedRect(mCurrentRect, radius, radius);
  painter.fillPath(handle, ZQLQtTheme::Color(mTheme.scrollerHandleColor()));
  if (mUserTriggeredChange) {
    // Cleared before the signal, so that a change made by a listener is kept for the next paint.
    mUserTriggeredChange = false;
    emit selectionChanged(this, trueStart(), trueEnd());
  }
}

void ZQLScroller::mousePressEvent(QMouseEvent* event) {
  const QPointF point = event->position();
  emit touchStarted(this);
  if (mCurrentRect.contains(point)) {
    mDragStartPoint = along(point);
    mDragStartCurrentStart = mCurrentStart;
    mDragState = 1;
  } else if (mScrollerAreaRect.contains(point)) {
    // A press beside the handle moves its start to the pointer but begins no drag, so further
    // movement has no effect until a press on the handle.
    const double start = (along(point) - trackOrigin()) / trackLength();
    if (start != mCurrentStart) {
      mCurrentStart = start;
      mUserTriggeredChange = true;
      update();
    }
  }
}

void ZQLScroller::mouseMoveEvent(QMouseEvent* event) {
  if (mDragState != 1) {
    return;
  }
  const double start =
      std::max(0.0, mDragStartCurrentStart + (along(event->position()) - mDragStartPoint) / trackLength());
  if (start != mCurrentStart) {
    mCurrentStart = start;
    mUserTriggeredChange = true;
    update();
  }
}

void ZQLScroller::mouseReleaseEvent(QMouseEvent*) {
  mDragState = 0;
  emit touchEnded(this);
}
