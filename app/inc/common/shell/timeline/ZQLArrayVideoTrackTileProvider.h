#pragma once

#include <shell/timeline/ZQLStreamTimestamp.h>
#include <shell/timeline/ZQLTrackTileLayer.h>
#include <shell/timeline/ZQLTrackTileProvider.h>

#include <core/stream/block/StreamIdentifier.h>

#include <zqf/time/ZqTimestamp.h>

#include <QColor>
#include <QImage>
#include <QPointer>

#include <cstddef>
#include <cstdint>
#include <memory>

class SeekableStreamGroupSource;
class StreamDataBlock;
struct ZQLVideoTileLoad;

// The tiles of a "Video" track: each tile shows one frame of a recording's video stream taken
// near the middle of its stretch, reprojected from the camera's lens into a rectilinear view
// (zoom 1.3) of 608 x 416 pixels that fills the tile, cropped to keep its shape. A tile reads a
// short window around its middle (one block, or up to 30 of H.264 video, which needs a decoded
// picture) and keeps the first usable frame; a tile that finds none gets a blue border. All
// tiles of a provider convert one after another on its serial work queue; finished pictures are
// cached by tile start (25, the oldest dropped first). The source is held weakly. Main thread,
// except where a comment says otherwise.
class ZQLArrayVideoTrackTileProvider : public ZQLTrackTileProvider {
 public:
  static constexpr const char* kQueueName = "com.brellix.ZQLArrayVideoTrackTile tile calculation queue";
  static constexpr std::size_t kCacheLimit = 25;
  static constexpr int kImageWidth = 608;
  static constexpr int kImageHeight = 416;
  static constexpr float kZoom = 1.3f;

  // Where a tile reads: the frame window [lo, hi] around its middle, and the selection around it
  // (a lead-in of 0.5 s for H.264, a tail of 2 s), all inside the recording.
  struct FrameWindow {
    ZqTimestamp lo;
    ZqTimestamp hi;
    ZqTimestamp selectionStart;
    ZqTimestamp selectionEnd;
  };

  ZQLArrayVideoTrackTileProvider(const std::shared_ptr<SeekableStreamGroupSource>& source, StreamIdentifier stream);
  // Waits until every queued conversion has run.
  ~ZQLArrayVideoTrackTileProvider() override;

  // Empty once the source has gone.
  std::shared_ptr<SeekableStreamGroupSource> source() const;
  const StreamIdentifier& streamIdentifier() const { return mStream; }
  // Seconds: 1 for H.264 video, 1/15 for any other.
  double frameDuration() const;

  std::unique_ptr<ZQLTrackTileLayer> getTrackTileFrom(const ZQLStreamTimestamp& from,
                                                      const ZQLStreamTimestamp& to) override;
  double trackTileHeight() const override { return 120; }
  double trackTileMinWidth() const override { return 160; }
  double trackTileMaxWidth() const override { return 213; }
  int64_t trackTileMinDuration() const override { return 0; }

  // The thumbnail of one video block; a null image when the block has no picture or no lens.
  // The provider's queue (any thread, one at a time).
  QImage newImageRef(const std::shared_ptr<StreamDataBlock>& block);
  // Any thread.
  void addToCache(const QImage& image, const ZQLStreamTimestamp& timestamp);
  // The image of the first entry, oldest first, whose time lies in [start, end]; a null image
  // when none does. Any thread.
  QImage imageFromCacheStart(const ZQLStreamTimestamp& start, const ZQLStreamTimestamp& end) const;
  std::size_t cacheSize() const;
  // Waits until the conversions queued so far have run (for tests and teardown).
  void waitForQueue() const;

  static FrameWindow frameWindowFor(const ZQLStreamTimestamp& start, const ZQLStreamTimestamp& end,
                                    ZqTimestamp sourceStart, ZqTimestamp sourceEnd, double frameDuration, bool isH264);

  struct Core;

 private:
  std::shared_ptr<Core> mCore;
  StreamIdentifier mStream;
};

// One tile of a video track. It starts loading once the main loop runs after its creation, shows
// its frame when converted and stops its load when cancelled or destroyed.
class ZQLArrayVideoTrackTile : public ZQLTrackTileLayer {
  Q_OBJECT

 public:
  ZQLArrayVideoTrackTile(const ZQLStreamTimestamp& start, const ZQLStreamTimestamp& end, StreamIdentifier stream,
                         std::weak_ptr<ZQLArrayVideoTrackTileProvider::Core> core);
  ~ZQLArrayVideoTrackTile() override;

  void cancel() override;
  // The converted frame (main thread); a null image clears the picture.
  void imageReady(const QImage& image);

  const QImage& thumbnail() const { return mThumbnail; }
  const QColor& borderColor() const { return mBorderColor; }
  double borderWidth() const { return mBorderWidth; }
  // The selection of the last load, unset before one started.
  bool hasLoaded() const;
  ZqTimestamp selectionStart() const;
  ZqTimestamp selectionEnd() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void triggerDataLoad();
  static void SelectionComplete(const std::shared_ptr<ZQLVideoTileLoad>& load,
                                const std::weak_ptr<ZQLArrayVideoTrackTileProvider::Core>& weakCore,
                                QPointer<ZQLArrayVideoTrackTile> tile);
  static void ImageDecode(const std::shared_ptr<ZQLVideoTileLoad>& load,
                          const std::weak_ptr<ZQLArrayVideoTrackTileProvider::Core>& weakCore,
                          QPointer<ZQLArrayVideoTrackTile> tile);

  std::weak_ptr<ZQLArrayVideoTrackTileProvider::Core> mCore;
  std::shared_ptr<ZQLVideoTileLoad> mLoad;
  QImage mThumbnail;
  QColor mBorderColor{0, 0, 0};
  double mBorderWidth = 0;
};
