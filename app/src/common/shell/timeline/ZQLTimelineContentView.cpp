/*
 * Stacks the timeline's tracks from top to bottom and passes the recording's bounds and the
 * visible window on to each of them. The bounds are kept here because the window arrives as
 * fractions of the recording and has to become timestamps before the tracks can use it. So the
 * bounds have to be set before a window is. The list's order is the stacking order.
 */
#include <shell/timeline/ZQLTimelineContentView.h>

#include <shell/theme/ZQLAppTheme.h>
#include <shell/theme/ZQLThemeManager.h>
#include <shell/timeline/ZQLTimelineTrackView.h>
#include <shell/widgets/ZQLQtTheme.h>

#include <zqf/log/ZqLog.h>

#include <QPainter>

#include <cmath>

ZQLTimelineContentView::ZQLTimelineContentView(QWidget* parent) : QWidget(parent) {}

ZQLTimelineTrackView* ZQLTimelineContentView::addTrackWithTileProvider(std::shared_ptr<ZQLTrackTileProvider> provider,
                                                                       const QString& name) {
  auto* track = new ZQLTimelineTrackView(QRect(), std::move(provider), this);
  track->setTitle(name);
  // A track that joins late gets the bounds held here; the visible window reaches it with the next
  // setStartSelection.
  track->setStartTime(mStartTime);
  track->setEndTime(mEndTime);
  mTrackViews.push_back(track);
  track->show();
  layoutTracks();
  return track;
}

void ZQLTimelineContentView::setStartTime(const ZQLStreamTimestamp& start) {
  mStartTime = start;
  for (ZQLTimelineTrackView* track : mTrackViews) track->setStartTime(start);
}

void ZQLTimelineContentView::setEndTime(const ZQLStreamTimestamp& end) {
  mEndTime = end;
  for (ZQLTimelineTrackView* track : mTrackViews) track->setEndTime(end);
}

void ZQLTimelineContentView::setStartSelection(double start, double end) {
  if (start < 0) {
    ZqPrintWarning("WARNING ZQLTimelineContentView -setStartSelection start: %g is less than 0", start);
    start = 0;
  }
  if (end > 1) {
    ZqPrintWarning("WARNING ZQLTimelineContentView -setStartSelection end: %g is grater than 1", end);
    end = 1;
  }
  // The window is measured from the start in the timestamps' own units: with a duration of 8000,
  // 0.25 to 0.5 becomes start + 2000 to start + 4000. The casts drop any fraction of a unit.
  const auto duration = static_cast<double>(mEndTime.timestampIntervalSinceTimestamp(mStartTime));
  mSelectionStart = mStartTime.timestampByAddingTimestampInterval(static_cast<int64_t>(start * duration));
  mSelectionEnd = mStartTime.timestampByAddingTimestampInterval(static_cast<int64_t>(end * duration));
  for (ZQLTimelineTrackView* track : mTrackViews) track->setStartSelection(mSelectionStart, mSelectionEnd);
}

void ZQLTimelineContentView::clearTracks() {
  std::vector<ZQLTimelineTrackView*> tracks;
  // The list is emptied before the first delete, so it never holds a pointer to a deleted track.
  tracks.swap(mTrackViews);
  for (ZQLTimelineTrackView* track : tracks) delete track;
}

void ZQLTimelineContentView::layoutTracks() {
  double y = 0;
  for (ZQLTimelineTrackView* track : mTrackViews) {
    const double h = track->trackViewHeight();
    // The top edges are summed unrounded and rounded only here, so the error does not grow down
    // the stack: heights of 20.4 give tops of 0, 20 and 41.
    track->setGeometry(0, static_cast<int>(std::lround(y)), width(), static_cast<int>(std::lround(h)));
    // Setting the same size again sends no resize event, so the track's layers are laid out
    // explicitly.
    track->layoutLayers();
    y += h;
  }
}

double ZQLTimelineContentView::tracksHeight() const {
  double height = 0;
  for (ZQLTimelineTrackView* track : mTrackViews) height += track->trackViewHeight();
  return height;
}

void ZQLTimelineContentView::resizeEvent(QResizeEvent*) { layoutTracks(); }

void ZQLTimelineContentView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), ZQLQtTheme::Color(ZQLThemeManager::currentTheme().timelineContentColor()));
}
