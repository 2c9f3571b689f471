/*
 * Keeps a time-ordered run of tile widgets around the selected time range and scrolls them under
 * the track. The setters record the new ranges and queue one layout pass, while a resize runs the
 * pass at once. A pass picks the tile duration and width, drops tiles far from the selection, asks
 * the provider for the ones that are lacking, and then places or hides each tile. The steps share
 * mTiles, whose first and last entries mark the cached time span.
 */
#include <shell/timeline/ZQLTrackTilingLayer.h>

#include <shell/timeline/ZQLTrackTileLayer.h>
#include <shell/timeline/ZQLTrackTileProvider.h>

#include <QMetaObject>
#include <QPointer>

#include <cmath>

ZQLTrackTilingLayer::ZQLTrackTilingLayer(std::weak_ptr<ZQLTrackTileProvider> provider, QWidget* parent)
    : QWidget(parent), mProvider(std::move(provider)) {
  // Tiles are children: they never draw outside the track.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

ZQLTrackTilingLayer::~ZQLTrackTilingLayer() { clearAllTiles(); }

void ZQLTrackTilingLayer::setStreamsStart(const ZQLStreamTimestamp& start, const ZQLStreamTimestamp& end) {
  mStreamsStart = start;
  mStreamsEnd = end;
  mStreamLength = end.timestampIntervalSinceTimestamp(start);
  mSelectionLengthChanged = true;
  setNeedsLayout();
}

void ZQLTrackTilingLayer::setStartSelection(const ZQLStreamTimestamp& start, const ZQLStreamTimestamp& end) {
  mSelectionStart = start;
  mSelectionEnd = end;
  const int64_t length = end.timestampIntervalSinceTimestamp(start);
  if (length != mSelectionLength) {
    mSelectionLength = length;
    mSelectionLengthChanged = true;
  }
  setNeedsLayout();
}

void ZQLTrackTilingLayer::setNeedsLayout() {
  // Several setter calls before the event loop runs share one pass. If a resize lays out first, it
  // clears the flag and the queued call does nothing.
  if (mLayoutPending) {
    return;
  }
  mLayoutPending = true;
  QMetaObject::invokeMethod(
      this,
      [self = QPointer<ZQLTrackTilingLayer>(this)] {
        if (self && self->mLayoutPending) {
          self->layoutSublayers();
        }
      },
      Qt::QueuedConnection);
}

void ZQLTrackTilingLayer::resizeEvent(QResizeEvent*) { layoutSublayers(); }

void ZQLTrackTilingLayer::layoutSublayers() {
  mLayoutPending = false;
  const double width = this->width();
  const auto provider = mProvider.lock();
  // Returning here leaves mSelectionLengthChanged as it is, so the first pass with all ranges
  // known still chooses the tile size.
  if (!provider || !mSelectionStart || !mSelectionEnd || !mStreamsStart || !mStreamsEnd || width <= 0) {
    return;
  }
  if (mSelectionLengthChanged || width != mWidthOnLastLayoutPass) {
    mSelectionLengthChanged = false;
    // With a selection of 10000 over 1000 points, one point covers 10, and a tile duration of 1000
    // is 100 points wide. Limits of 200 and 400 then give a new width of 300 and a duration of
    // 3000.
    const double nsPerPoint = static_cast<double>(mSelectionLength) / width;
    mTileWidth = static_cast<double>(mTileDuration) / nsPerPoint;
    const double minWidth = provider->trackTileMinWidth();
    const double maxWidth = provider->trackTileMaxWidth();
    const int64_t minDuration = provider->trackTileMinDuration();
    // A tile that is too wide is accepted once its duration is at the minimum, as it cannot be
    // made shorter.
    const bool recompute = mTileWidth < minWidth || (mTileWidth > maxWidth && mTileDuration > minDuration);
    if (recompute) {
      mTileWidth = std::round(minWidth + (maxWidth - minWidth) * 0.5);
      mTileDuration = static_cast<int64_t>(mTileWidth * nsPerPoint);
      if (mTileDuration < minDuration) {
        mTileDuration = minDuration;
        mTileWidth = static_cast<double>(mTileDuration) / nsPerPoint;
      }
      // Cached tiles span the old duration, so they cannot be mixed with the new width. Without a
      // recompute they stay and are only stretched.
      clearAllTiles();
    }
  }
  mWidthOnLastLayoutPass = width;
  trimCache();
  fillCache();
  updateTilePositions();
}

// Like cacheEnd, this needs at least one tile; callers test mTiles first.
ZQLStreamTimestamp ZQLTrackTilingLayer::cacheStart() const { return mTiles.front()->start(); }

ZQLStreamTimestamp ZQLTrackTilingLayer::cacheEnd() const { return mTiles.back()->end(); }

bool ZQLTrackTilingLayer::readaheadCacheFillNeeded() const {
  if (mTiles.empty()) {
    return true;
  }
  const ZQLStreamTimestamp end = cacheEnd();
  // Reads ahead by one selection length, but not past the end of the streams.
  return end < *mStreamsEnd && end < mSelectionEnd->timestampByAddingTimestampInterval(mSelectionLength);
}

bool ZQLTrackTilingLayer::keepAliveCacheFillNeeded() const {
  if (mTiles.empty()) {
    return false;
  }
  const ZQLStreamTimestamp start = cacheStart();
  // The factor is the single-precision 0.2.
  const auto keepAlive = static_cast<int64_t>(static_cast<double>(mSelectionLength) * static_cast<double>(0.2f));
  // For a selection length of 1000, tiles are fetched until they reach 200 before its start,
  // whereas trimCache keeps them up to 10000 before it.
  return start > *mStreamsStart && start > mSelectionStart->timestampByAddingTimestampInterval(-keepAlive);
}

void ZQLTrackTilingLayer::trimCache() {
  const auto behind = static_cast<int64_t>(static_cast<double>(mSelectionLength) * 10.0);
  while (!mTiles.empty() && cacheStart() < mSelectionStart->timestampByAddingTimestampInterval(-behind)) {
    ZQLTrackTileLayer* tile = mTiles.front();
    mTiles.erase(mTiles.begin());
    tile->cancel();
    drop(tile);
  }
  while (!mTiles.empty() && cacheEnd() > mSelectionEnd->timestampByAddingTimestampInterval(mSelectionLength)) {
    ZQLTrackTileLayer* tile = mTiles.back();
    mTiles.pop_back();
    tile->cancel();
    drop(tile);
  }
}

void ZQLTrackTilingLayer::fillCache() {
  const auto provider = mProvider.lock();
  // A duration that truncated to nothing would never move the cache's bounds.
  if (!provider || mTileDuration <= 0) {
    return;
  }
  while (readaheadCacheFillNeeded()) {
    const ZQLStreamTimestamp start = mTiles.empty() ? *mSelectionStart : cacheEnd();
    std::unique_ptr<ZQLTrackTileLayer> tile =
        provider->getTrackTileFrom(start, start.timestampByAddingTimestampInterval(mTileDuration));
    // A tile that does not extend the cached span would keep this loop running forever, so it ends
    // the fill. The backward loop has the same guard.
    if (!tile || (!mTiles.empty() && tile->end() <= cacheEnd())) {
      break;
    }
    // mTiles holds plain pointers; release() hands ownership to this widget, which becomes the
    // tile's parent in adopt.
    mTiles.push_back(tile.get());
    adopt(tile.release());
  }
  while (keepAliveCacheFillNeeded()) {
    const ZQLStreamTimestamp end = cacheStart();
    std::unique_ptr<ZQLTrackTileLayer> tile =
        provider->getTrackTileFrom(end.timestampByAddingTimestampInterval(-mTileDuration), end);
    if (!tile || tile->start() >= cacheStart()) {
      break;
    }
    mTiles.insert(mTiles.begin(), tile.get());
    adopt(tile.release());
  }
}

void ZQLTrackTilingLayer::adopt(ZQLTrackTileLayer* tile) {
  const auto provider = mProvider.lock();
  tile->setParent(this);
  tile->placeAt(0, 0, mTileWidth, provider ? provider->trackTileHeight() : 0);
  // Stays hidden until updateTilePositions gives it a real position.
  tile->hide();
}

// The tile must already be out of mTiles, or a dangling pointer would remain there.
void ZQLTrackTilingLayer::drop(ZQLTrackTileLayer* tile) {
  tile->hide();
  tile->setParent(nullptr);
  delete tile;
}

void ZQLTrackTilingLayer::clearAllTiles() {
  std::vector<ZQLTrackTileLayer*> tiles;
  tiles.swap(mTiles);
  for (ZQLTrackTileLayer* tile : tiles) {
    drop(tile);
  }
}

void ZQLTrackTilingLayer::updateTilePositions() {
  const auto provider = mProvider.lock();
  const double height = provider ? provider->trackTileHeight() : 0;
  const double width = this->width();
  bool inView = false;
  bool pastView = false;
  // Relies on time order: tiles before the first one ending after the selection start are hidden,
  // as are those starting after its end.
  for (ZQLTrackTileLayer* tile : mTiles) {
    if (!pastView && !inView && tile->end() > *mSelectionStart) {
      inView = true;
    }
    if (inView && tile->start() > *mSelectionEnd) {
      pastView = true;
    }
    if (!inView || pastView) {
      tile->hide();
      continue;
    }
    // A tile starting 500 before a selection of 10000, on a 1000-point track, gets x = -50, and
    // the parent clips the part outside.
    const double x = static_cast<double>(tile->start().timestampIntervalSinceTimestamp(*mSelectionStart)) * width /
                     static_cast<double>(mSelectionLength);
    tile->placeAt(x, 0, mTileWidth, height);
    tile->show();
  }
}
