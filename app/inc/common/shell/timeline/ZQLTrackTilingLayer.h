#pragma once

#include <shell/timeline/ZQLStreamTimestamp.h>

#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class ZQLTrackTileLayer;
class ZQLTrackTileProvider;

// The content of one track: a row of tiles over the visible window (the "selection"). From the
// window, the stream bounds, its width and the provider's limits it decides how long and how
// wide a tile is, keeps tiles from ten window lengths behind the window to one ahead of it, asks
// the provider for the missing ones and places those in view. A zoom that keeps the tile width
// inside the provider's range stretches the tiles it has; one that leaves the range drops them
// and starts a new grid at the window start. The provider is held weakly (the track view owns
// it). Main thread.
class ZQLTrackTilingLayer : public QWidget {
  Q_OBJECT

 public:
  explicit ZQLTrackTilingLayer(std::weak_ptr<ZQLTrackTileProvider> provider, QWidget* parent = nullptr);
  ~ZQLTrackTilingLayer() override;

  void setStreamsStart(const ZQLStreamTimestamp& start, const ZQLStreamTimestamp& end);
  void setStartSelection(const ZQLStreamTimestamp& start, const ZQLStreamTimestamp& end);

  // The layout pass; runs by itself after a change (queued) and on a resize.
  void layoutSublayers();
  // Removes every tile without cancelling it.
  void clearAllTiles();

  const std::vector<ZQLTrackTileLayer*>& tileLayers() const { return mTiles; }
  int64_t tileDuration() const { return mTileDuration; }
  double tileWidth() const { return mTileWidth; }
  int64_t selectionLength() const { return mSelectionLength; }
  int64_t streamLength() const { return mStreamLength; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void setNeedsLayout();
  ZQLStreamTimestamp cacheStart() const;
  ZQLStreamTimestamp cacheEnd() const;
  bool readaheadCacheFillNeeded() const;
  bool keepAliveCacheFillNeeded() const;
  void trimCache();
  void fillCache();
  void updateTilePositions();
  void adopt(ZQLTrackTileLayer* tile);
  void drop(ZQLTrackTileLayer* tile);

  std::weak_ptr<ZQLTrackTileProvider> mProvider;
  std::vector<ZQLTrackTileLayer*> mTiles;
  std::optional<ZQLStreamTimestamp> mStreamsStart;
  std::optional<ZQLStreamTimestamp> mStreamsEnd;
  int64_t mStreamLength = 0;
  std::optional<ZQLStreamTimestamp> mSelectionStart;
  std::optional<ZQLStreamTimestamp> mSelectionEnd;
  int64_t mSelectionLength = 0;
  int64_t mTileDuration = 0;
  double mTileWidth = 0;
  bool mSelectionLengthChanged = true;
  double mWidthOnLastLayoutPass = 0;
  bool mLayoutPending = false;
};
