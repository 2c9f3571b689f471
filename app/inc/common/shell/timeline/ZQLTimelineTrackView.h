#pragma once

#include <shell/timeline/ZQLStreamTimestamp.h>

#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

class ZQLAppTheme;
class ZQLTextLayer;
class ZQLTrackTileProvider;
class ZQLTrackTilingLayer;

// One track of the timeline: a title header over the track's tiling layer. It owns the tile
// provider (the tiling layer holds it weakly). A track whose tiles are at most 1 point high takes
// no room and shows no header. Main thread.
class ZQLTimelineTrackView : public QWidget {
  Q_OBJECT

 public:
  ZQLTimelineTrackView(const QRect& frame, std::shared_ptr<ZQLTrackTileProvider> provider, QWidget* parent = nullptr);
  ~ZQLTimelineTrackView() override;

  // Once both are set, every change hands both to the tiling layer.
  void setStartTime(const ZQLStreamTimestamp& start);
  void setEndTime(const ZQLStreamTimestamp& end);
  void setStartSelection(const ZQLStreamTimestamp& start, const ZQLStreamTimestamp& end);
  void setTitle(const QString& title);
  QString title() const;
  // The tiles' height plus the header's when the tiles are taller than 1 point, else 0.
  double trackViewHeight();

  // Places the header and the tiling layer in the track's bounds.
  void layoutLayers();

  ZQLTrackTilingLayer* tilingLayer() const { return mTilingLayer; }
  ZQLTextLayer* headerLayer() const { return mHeaderLayer; }
  const std::shared_ptr<ZQLTrackTileProvider>& tileProvider() const { return mProvider; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void passStreamBounds();

  const ZQLAppTheme& mTheme;
  std::shared_ptr<ZQLTrackTileProvider> mProvider;
  ZQLTextLayer* mHeaderLayer = nullptr;
  ZQLTrackTilingLayer* mTilingLayer = nullptr;
  std::optional<ZQLStreamTimestamp> mStartTime;
  std::optional<ZQLStreamTimestamp> mEndTime;
};
