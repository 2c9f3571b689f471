/*
 * Shows a single track: a title header above a layer that tiles the content of a tile provider.
 * The stream bounds are held until both are known and then go to the tiling layer, while the
 * visible window is passed straight through. The provider decides the height, which the parent
 * asks for when it stacks the tracks.
 */
#include <shell/timeline/ZQLTimelineTrackView.h>

#include <shell/controls/ZQLTextLayer.h>
#include <shell/theme/ZQLAppTheme.h>
#include <shell/theme/ZQLThemeManager.h>
#include <shell/timeline/ZQLTrackTileProvider.h>
#include <shell/timeline/ZQLTrackTilingLayer.h>
#include <shell/widgets/ZQLQtTheme.h>

#include <zqf/log/ZqLog.h>

#include <cmath>

ZQLTimelineTrackView::ZQLTimelineTrackView(const QRect& frame, std::shared_ptr<ZQLTrackTileProvider> provider,
                                           QWidget* parent)
    : QWidget(parent), mTheme(ZQLThemeManager::currentTheme()), mProvider(std::move(provider)) {
  mHeaderLayer = new ZQLTextLayer(this);
  mHeaderLayer->setBackgroundGradient(ZQLGradient{mTheme.timelineHeaderTopColor(), mTheme.timelineHeaderBottomColor()});
  mHeaderLayer->setGradientAngle(270);
  const ZQLFont titleFont = mTheme.timelineTrackTitleFont();
  mHeaderLayer->setFont(ZQLQtTheme::Font(titleFont));
  mHeaderLayer->setFontColor(ZQLQtTheme::Color(mTheme.timelineTrackTitleColor()));
  mHeaderLayer->setLeadingTextPadding(mTheme.timelineTrackHeaderPadding());
  mHeaderLayer->setTopTextPadding(std::round(titleFont.pointSize * 0.15));
  mHeaderLayer->hide();
  mTilingLayer = new ZQLTrackTilingLayer(mProvider, this);
  setTitle(QString());
  // Both layers have to exist by now, as a resize lays them out.
  setGeometry(frame);
}

ZQLTimelineTrackView::~ZQLTimelineTrackView() {
  // Child widgets left to QWidget are deleted only after this class's members are gone. Deleting
  // the tiling layer here lets it go while the provider is still held.
  delete mTilingLayer;
  mTilingLayer = nullptr;
}

void ZQLTimelineTrackView::resizeEvent(QResizeEvent*) { layoutLayers(); }

void ZQLTimelineTrackView::layoutLayers() {
  const int header = static_cast<int>(std::lround(mTheme.timelineTrackHeaderHeight()));
  mHeaderLayer->setGeometry(0, 0, width(), header);
  // A track collapsed to height 0 would give the tiles a negative height without the lower limit.
  mTilingLayer->setGeometry(0, header, width(), std::max(height() - header, 0));
}

void ZQLTimelineTrackView::mousePressEvent(QMouseEvent*) { ZqPrintMessage("mouseDown"); }

void ZQLTimelineTrackView::setStartTime(const ZQLStreamTimestamp& start) {
  mStartTime = start;
  passStreamBounds();
}

void ZQLTimelineTrackView::setEndTime(const ZQLStreamTimestamp& end) {
  mEndTime = end;
  passStreamBounds();
}

void ZQLTimelineTrackView::passStreamBounds() {
  // The bounds come through two setters, so the first call on a new track passes nothing on.
  // Later, each setter passes the pair again.
  if (mStartTime && mEndTime) {
    mTilingLayer->setStreamsStart(*mStartTime, *mEndTime);
  }
}

void ZQLTimelineTrackView::setStartSelection(const ZQLStreamTimestamp& start, const ZQLStreamTimestamp& end) {
  mTilingLayer->setStartSelection(start, end);
}

void ZQLTimelineTrackView::setTitle(const QString& title) { mHeaderLayer->setString(title); }

QString ZQLTimelineTrackView::title() const { return mHeaderLayer->string().value_or(QString()); }

double ZQLTimelineTrackView::trackViewHeight() {
  const double tileHeight = mProvider ? mProvider->trackTileHeight() : 0;
  // A tile height of 1 or less counts as no content: the track then takes no room. Otherwise the
  // header is revealed and added, so tiles of 60 under a header of 18 need 78.
  if (tileHeight > 1) {
    mHeaderLayer->show();
    return tileHeight + mTheme.timelineTrackHeaderHeight();
  }
  return 0;
}
