/*
 * Shows one reprojected video frame per timeline tile. The provider shares a Core with its tiles
 * that holds the work queue, a small picture cache and the projection converter. A new tile starts
 * its load from the main thread's event loop: it takes a cached picture if one lies near enough,
 * and otherwise opens a selection around its middle. The chosen block is decoded and reprojected
 * on the work queue, then handed back to the main thread, which shows and caches the picture.
 * H.264 loads try several blocks until one decodes, while other formats keep the first block
 * delivered.
 */
#include <shell/timeline/ZQLArrayVideoTrackTileProvider.h>

#include <core/export/session/OpenGlProjectionConverter.h>
#include <core/projection/ImageProjectionConverter.h>
#include <core/projection/NearestNeighbourProjectionConverter.h>
#include <core/stream/block/BlockInputStream.h>
#include <core/stream/block/SeekableStreamGroupSource.h>
#include <core/stream/block/StreamDataBlock.h>
#include <core/stream/block/StreamsSelection.h>
#include <core/stream/block/VideoDataBlock.h>

#include <zqf/geometry/ZqAngle.h>
#include <zqf/image/RawRgbImage.h>
#include <zqf/log/ZqLog.h>
#include <zqf/thread/BasicWorkQueue.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QPainter>
#include <QPen>
#include <QRectF>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <set>
#include <utility>

// Owned by the provider; tiles and callbacks hold it weakly and do nothing once it has gone. The
// stream and the frame duration are set in the provider's constructor before a tile can exist and
// do not change later, so they are read without a lock.
struct ZQLArrayVideoTrackTileProvider::Core {
  std::weak_ptr<SeekableStreamGroupSource> source;
  StreamIdentifier stream;
  double frameDuration = 1.0 / 15.0;
  mutable std::mutex queueMutex;
  std::unique_ptr<BasicWorkQueue<ZqSharedThreadPool>> queue;
  mutable std::mutex cacheMutex;
  std::deque<std::pair<QImage, ZQLStreamTimestamp>> cache;
  // The converter, made for the first frame's lens and kept.
  std::mutex converterMutex;
  std::shared_ptr<ImageProjectionConverter> projectionConverter;
  // Whether the converter draws with OpenGL (the first choice; the processor's after a failure).
  bool openGl = false;

  // Queues the task; nothing once the queue has gone. Any thread.
  void Post(std::function<void()> task) {
    std::lock_guard<std::mutex> lock(queueMutex);
    if (queue) queue->EmplaceWork(std::move(task));
  }
  QImage NewImageRef(const std::shared_ptr<StreamDataBlock>& block);
  // The timestamp is the start of the tile the picture was made for. The oldest entry goes first
  // when the limit is passed, whether or not it was used lately. Copying a QImage shares its
  // pixels, so entries and tiles can hold the same picture.
  void AddToCache(const QImage& image, const ZQLStreamTimestamp& timestamp) {
    std::lock_guard<std::mutex> lock(cacheMutex);
    cache.emplace_back(image, timestamp);
    while (cache.size() > kCacheLimit) cache.pop_front();
  }
  // Both ends belong to the range, and entries are searched in the order they were added, so the
  // result is the oldest match and not the one nearest to the middle.
  QImage ImageFromCache(const ZQLStreamTimestamp& start, const ZQLStreamTimestamp& end) const {
    std::lock_guard<std::mutex> lock(cacheMutex);
    for (const auto& [image, timestamp] : cache) {
      // The first entry in the range decides, also when it holds no picture.
      if (start.compare(timestamp) <= 0 && timestamp.compare(end) <= 0) return image;
    }
    return QImage();
  }
};

namespace {

// Added before the window for H.264, whose frames can depend on earlier ones, so that the decoder
// has some blocks to start from.
constexpr double kLeadInSeconds = 0.5;
// Added after the window for all formats, so that a gap in the stream near the window still leaves
// later blocks to choose from.
constexpr double kTailSeconds = 2.0;

// The stream's "VideoFormat", empty without one.
std::string VideoFormatOf(const SeekableStreamGroupSource& source, StreamIdentifier stream) {
  const std::shared_ptr<BlockInputStream> input = source.GetBlockInputStreamWithIdentifier(stream);
  if (!input) return std::string();
  try {
    const ZqKeyValueList attributes = input->GetBlockInputStreamAttributes();
    return attributes.HasKey("VideoFormat") ? attributes.Get("VideoFormat").GetString() : std::string();
  } catch (const std::exception&) {
    // A stream whose attributes cannot be read counts as one without a format, and is then handled
    // like one that is not H.264.
    return std::string();
  }
}

// Runs the function on the main thread unless the tile has gone by then.
void OnMainThread(QPointer<ZQLArrayVideoTrackTile> tile, std::function<void(ZQLArrayVideoTrackTile&)> work) {
  // The call is queued even when the caller is already on the main thread, so the work does not
  // run before the current function has returned. The tile's constructor relies on this.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [tile, work = std::move(work)] {
        if (tile) work(*tile);
      },
      Qt::QueuedConnection);
}

}  // namespace

// What a tile's load works on: held by the queued tasks, the selection's callbacks hold it weakly.
struct ZQLVideoTileLoad {
  StreamIdentifier stream;
  ZQLStreamTimestamp start;
  ZQLStreamTimestamp end;
  // Set by Cancel and not taken back, so a cancelled load stays cancelled: callbacks and queued
  // tasks that test it return without a picture.
  std::atomic<bool> returnInBlocks{false};
  std::atomic<bool> isH264{false};
  // The end of the selection is handled once: an H.264 load that found its picture ends it
  // itself, and the selection may have come to its end meanwhile.
  std::atomic<bool> completed{false};
  std::mutex selectionMutex;
  std::shared_ptr<StreamsSelection> selection;
  bool loaded = false;
  ZqTimestamp selectionStart;
  ZqTimestamp selectionEnd;
  std::mutex frameMutex;
  std::shared_ptr<StreamDataBlock> videoFrame;

  // The flag comes first, so that a block arriving meanwhile is ignored. The selection is moved
  // out under the lock but cancelled after its release, so that other users of selectionMutex do
  // not wait for the cancelling.
  void Cancel() {
    returnInBlocks = true;
    std::shared_ptr<StreamsSelection> running;
    {
      std::lock_guard<std::mutex> lock(selectionMutex);
      running = std::move(selection);
      selection.reset();
    }
    if (running) running->Cancel();
  }
  // Hands out the frame and leaves null behind in one step under the lock. Callers that ignore the
  // result use it to drop the block.
  std::shared_ptr<StreamDataBlock> TakeFrame() {
    std::lock_guard<std::mutex> lock(frameMutex);
    return std::exchange(videoFrame, nullptr);
  }
};

ZQLArrayVideoTrackTileProvider::ZQLArrayVideoTrackTileProvider(const std::shared_ptr<SeekableStreamGroupSource>& source,
                                                               StreamIdentifier stream)
    : mCore(std::make_shared<Core>()), mStream(stream) {
  mCore->source = source;
  mCore->stream = stream;
  // One second instead of a fifteenth widens the window of frameWindowFor from 0.1 s to 1.5 s,
  // which gives an H.264 load more blocks to find a decodable one among.
  if (source && VideoFormatOf(*source, stream) == "H264") mCore->frameDuration = 1.0;
  mCore->queue =
      ZqThreadPoolSingleton::GetInstance().GetThreadPool(ZqThreadPoolType::Internal).CreateQueue(kQueueName, 1);
}

ZQLArrayVideoTrackTileProvider::~ZQLArrayVideoTrackTileProvider() {
  std::unique_ptr<BasicWorkQueue<ZqSharedThreadPool>> queue;
  {
    // From here on Post drops new tasks, while the ones already queued still run. The converter's
    // release is put straight on the queue taken out here, so it comes after them. Destroying the
    // queue under the lock would block a running task that calls Post.
    std::lock_guard<std::mutex> lock(mCore->queueMutex);
    queue = std::move(mCore->queue);
  }
  // The converter's OpenGL context goes on the queue that drew with it, after the last picture:
  // made current on this thread (the window's, whose own context is current there) it would
  // fail and leave the window's picture black.
  if (queue) {
    queue->EmplaceWork([core = mCore] {
      std::lock_guard<std::mutex> lock(core->converterMutex);
      core->projectionConverter.reset();
    });
  }
  // Waits for every queued task.
  queue.reset();
  std::lock_guard<std::mutex> lock(mCore->cacheMutex);
  mCore->cache.clear();
}

std::shared_ptr<SeekableStreamGroupSource> ZQLArrayVideoTrackTileProvider::source() const {
  return mCore->source.lock();
}

double ZQLArrayVideoTrackTileProvider::frameDuration() const { return mCore->frameDuration; }

// Cuts the tile to the source's range. The middle of the cut range decides which frame is shown,
// and its start becomes the key of the picture in the cache.
std::unique_ptr<ZQLTrackTileLayer> ZQLArrayVideoTrackTileProvider::getTrackTileFrom(const ZQLStreamTimestamp& from,
                                                                                    const ZQLStreamTimestamp& to) {
  ZQLStreamTimestamp start = from;
  ZQLStreamTimestamp end = to;
  if (const auto shared = source()) {
    start = std::max(start, ZQLStreamTimestamp::timestampWithStreamTimestamp(shared->GetStartPosition()));
    end = std::min(end, ZQLStreamTimestamp::timestampWithStreamTimestamp(shared->GetEndPosition()));
  }
  return std::make_unique<ZQLArrayVideoTrackTile>(start, end, mStream, mCore);
}

// Finds the span in which a frame suits the tile and the longer span to read. For an H.264 tile
// from 10 to 14 s with a frame duration of 1 s, the middle is 12, the window 11.4 to 12.9 and the
// selection 10.9 to 14.9, as long as the source covers it.
ZQLArrayVideoTrackTileProvider::FrameWindow ZQLArrayVideoTrackTileProvider::frameWindowFor(
    const ZQLStreamTimestamp& start, const ZQLStreamTimestamp& end, ZqTimestamp sourceStart, ZqTimestamp sourceEnd,
    double frameDuration, bool isH264) {
  const ZqTimestamp middle = start.streamTimestamp() + end.timeIntervalSinceTimestamp(start) / 2;
  FrameWindow window;
  window.lo = middle - 0.6 * frameDuration;
  window.hi = middle + 0.9 * frameDuration;
  const double length = 1.5 * frameDuration;
  // A window that begins too early is moved, not cut, so it keeps its length if the source is long
  // enough: with a source from 0 s and a window from -0.3 to 1.2 s, it becomes 0 to 1.5 s.
  if (window.lo < sourceStart) {
    window.lo = sourceStart;
    window.hi = std::min(window.lo + length, sourceEnd);
  }
  // The same at the other end: with a source that ends at 20 s, a window from 19.2 to 20.7 s
  // becomes 18.5 to 20 s. If the source is shorter than the window, the window ends up covering
  // the whole source.
  if (window.hi > sourceEnd) {
    window.hi = sourceEnd;
    window.lo = std::max(window.hi - length, sourceStart);
  }
  window.selectionStart = isH264 ? std::max(window.lo - kLeadInSeconds, sourceStart) : window.lo;
  window.selectionEnd = std::min(window.hi + kTailSeconds, sourceEnd);
  return window;
}

QImage ZQLArrayVideoTrackTileProvider::newImageRef(const std::shared_ptr<StreamDataBlock>& block) {
  return mCore->NewImageRef(block);
}

// Decodes a block and reprojects it to the fixed thumbnail size. A failure is logged and gives a
// null image instead of an exception, so callers have to test the result.
QImage ZQLArrayVideoTrackTileProvider::Core::NewImageRef(const std::shared_ptr<StreamDataBlock>& block) {
  constexpr const char* kOperation = "-[ZQLArrayVideoTrackTileProvider newImageRef:]";
  std::shared_ptr<const RawRgbImage> picture;
  std::shared_ptr<const CameraLens> lens;
  try {
    const auto video = StreamDataBlock::CastDataBlockTo<VideoDataBlock>(block);
    picture = video->GetDataAs<RawRgbImage>();
    lens = video->GetCameraLens();
  } catch (const std::exception& error) {
    ZqPrintError("%s error decoding: %s", kOperation, error.what());
    return QImage();
  }
  if (!picture) {
    ZqPrintError("%s error decoding: Invalid frame", kOperation);
    return QImage();
  }
  if (!lens) {
    ZqPrintError("ZQLArrayVideoTrackTile -loadImage cameralens is NULL");
    return QImage();
  }
  auto output = std::make_shared<RawRgbImage>(RawRgbImage::Size{kImageWidth, kImageHeight}, 4, kImageWidth * 4);
  try {
    // Held through the whole reprojection, because the converter and openGl belong together and
    // the converter may be replaced halfway through.
    std::lock_guard<std::mutex> lock(converterMutex);
    if (!projectionConverter) {
      projectionConverter = std::make_shared<OpenGlProjectionConverter>(lens);
      projectionConverter->SetPanAndZoom(0, 0, kZoom, ZqAngle<float>::Zero());
      openGl = true;
    }
    try {
      projectionConverter->ReprojectToRectilinearImage(picture, output);
    } catch (const std::exception& error) {
      // The processor's converter has no further fallback, so its failure goes to the outer
      // handler, which gives a null image.
      if (!openGl) throw;
      // The tile is made on the processor, and so are the later ones.
      ZqPrintWarning("%s OpenGL reprojection failed, reprojecting on the processor: %s", kOperation, error.what());
      // Changed together with the converter: from now on a failure is not taken for one of OpenGL,
      // and later frames go straight to the processor.
      openGl = false;
      projectionConverter = std::make_shared<NearestNeighbourProjectionConverter>(lens);
      projectionConverter->SetPanAndZoom(0, 0, kZoom, ZqAngle<float>::Zero());
      projectionConverter->ReprojectToRectilinearImage(picture, output);
    }
  } catch (const std::exception& error) {
    ZqPrintError("%s reprojection failed: %s", kOperation, error.what());
    return QImage();
  }
  QImage image(kImageWidth, kImageHeight, QImage::Format_RGBA8888);
  // Copied row by row, because the two images each have their own distance between rows. The
  // result owns its pixels, so output can go when the function returns.
  for (int y = 0; y < kImageHeight; ++y) {
    std::memcpy(image.scanLine(y), output->Data() + static_cast<std::size_t>(y) * output->rowStride,
                static_cast<std::size_t>(kImageWidth) * 4);
  }
  return image;
}

void ZQLArrayVideoTrackTileProvider::addToCache(const QImage& image, const ZQLStreamTimestamp& timestamp) {
  mCore->AddToCache(image, timestamp);
}

QImage ZQLArrayVideoTrackTileProvider::imageFromCacheStart(const ZQLStreamTimestamp& start,
                                                           const ZQLStreamTimestamp& end) const {
  return mCore->ImageFromCache(start, end);
}

std::size_t ZQLArrayVideoTrackTileProvider::cacheSize() const {
  std::lock_guard<std::mutex> lock(mCore->cacheMutex);
  return mCore->cache.size();
}

// Posts a task behind those already queued and waits until it has run. It must not be called from
// a task on this queue, which would wait for itself. Work that the tasks have passed on to the
// main thread may still be pending when it returns.
void ZQLArrayVideoTrackTileProvider::waitForQueue() const {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  mCore->Post([done] { done->set_value(); });
  if (finished.valid()) finished.wait();
}

ZQLArrayVideoTrackTile::ZQLArrayVideoTrackTile(const ZQLStreamTimestamp& start, const ZQLStreamTimestamp& end,
                                               StreamIdentifier stream,
                                               std::weak_ptr<ZQLArrayVideoTrackTileProvider::Core> core)
    : ZQLTrackTileLayer(start, end), mCore(std::move(core)), mLoad(std::make_shared<ZQLVideoTileLoad>()) {
  mLoad->stream = stream;
  mLoad->start = start;
  mLoad->end = end;
  // Puts the load off until the event loop runs, when the tile is fully built. A tile cancelled
  // before then does not start reading.
  OnMainThread(this, [](ZQLArrayVideoTrackTile& tile) {
    tile.mBorderColor = QColor(0, 0, 0);
    tile.mBorderWidth = 1;
    tile.update();
    if (!tile.mLoad->returnInBlocks) tile.triggerDataLoad();
  });
}

ZQLArrayVideoTrackTile::~ZQLArrayVideoTrackTile() { mLoad->Cancel(); }

// Besides stopping the load, this removes a picture already shown and makes the tile not ready.
void ZQLArrayVideoTrackTile::cancel() {
  mLoad->Cancel();
  imageReady(QImage());
}

// Tells whether a selection was asked for, not whether a picture has come. It stays false when the
// picture was found in the cache, and is true even if NewSelection threw.
bool ZQLArrayVideoTrackTile::hasLoaded() const {
  std::lock_guard<std::mutex> lock(mLoad->selectionMutex);
  return mLoad->loaded;
}

ZqTimestamp ZQLArrayVideoTrackTile::selectionStart() const {
  std::lock_guard<std::mutex> lock(mLoad->selectionMutex);
  return mLoad->selectionStart;
}

ZqTimestamp ZQLArrayVideoTrackTile::selectionEnd() const {
  std::lock_guard<std::mutex> lock(mLoad->selectionMutex);
  return mLoad->selectionEnd;
}

// Runs on the main thread. Looks in the cache before it reads; otherwise it sets up the load's
// state first and starts the selection last, because callbacks may come from another thread as
// soon as it starts.
void ZQLArrayVideoTrackTile::triggerDataLoad() {
  mLoad->TakeFrame();
  const auto core = mCore.lock();
  const auto source = core ? core->source.lock() : nullptr;
  if (!source) return;
  const ZqTimestamp sourceStart = source->GetStartPosition();
  const ZqTimestamp sourceEnd = source->GetEndPosition();
  // A stream without a format is not H.264, as for the frame duration.
  const bool isH264 = VideoFormatOf(*source, mLoad->stream) == "H264";
  const ZQLArrayVideoTrackTileProvider::FrameWindow window = ZQLArrayVideoTrackTileProvider::frameWindowFor(
      start(), end(), sourceStart, sourceEnd, core->frameDuration, isH264);

  // A cached picture of a tile starting inside the tile or its window.
  const ZQLStreamTimestamp probeStart = std::min(start(), ZQLStreamTimestamp::timestampWithStreamTimestamp(window.lo));
  // The probe covers the tile and its window together, so short tiles can share a picture. An
  // H.264 tile from 10.0 to 10.2 s has a window from 9.5 to 11.0 s and therefore takes the picture
  // of a tile that started at 9.8 s.
  const ZQLStreamTimestamp probeEnd = std::max(end(), ZQLStreamTimestamp::timestampWithStreamTimestamp(window.hi));
  if (!core->ImageFromCache(probeStart, probeEnd).isNull()) {
    const std::weak_ptr<ZQLArrayVideoTrackTileProvider::Core> weakCore = mCore;
    OnMainThread(this, [weakCore, probeStart, probeEnd](ZQLArrayVideoTrackTile& tile) {
      const auto shared = weakCore.lock();
      if (!shared) return;
      // Looked up again, because the entry may have been pushed out of the cache between the test
      // and this call.
      const QImage image = shared->ImageFromCache(probeStart, probeEnd);
      if (!image.isNull()) tile.imageReady(image);
    });
    return;
  }
  mLoad->isH264 = isH264;
  // Has to be reset before the selection starts, since SelectionComplete does nothing while it is
  // true.
  mLoad->completed = false;

  std::lock_guard<std::mutex> lock(mLoad->selectionMutex);
  if (mLoad->selection) mLoad->selection->Cancel();
  mLoad->selectionStart = window.selectionStart;
  mLoad->selectionEnd = window.selectionEnd;
  mLoad->loaded = true;
  try {
    // Ends one nanosecond before window.selectionEnd, so a block exactly at that time is left out,
    // while selectionEnd() still gives the unshortened time.
    mLoad->selection = source->NewSelection(std::set<StreamIdentifier>{mLoad->stream}, window.selectionStart,
                                            window.selectionEnd.TimestampOffsetByNanoseconds(-1));
  } catch (const std::exception& error) {
    ZqPrintError("%s, %s", "-[ZQLArrayVideoTrackTile triggerDataLoad]", error.what());
    return;
  }
  // An H.264 load may need several blocks until one decodes, so it gets up to 30. Other formats
  // keep the first block they are given, and a second would go to waste.
  mLoad->selection->SetMaxBlockCount(isH264 ? 30 : 1);
  const std::weak_ptr<ZQLVideoTileLoad> weakLoad = mLoad;
  const std::weak_ptr<ZQLArrayVideoTrackTileProvider::Core> weakCore = mCore;
  const QPointer<ZQLArrayVideoTrackTile> tile(this);
  mLoad->selection->ProcessBlocksAsync(
      [weakLoad, weakCore, tile](StreamDataBlockPtr block) {
        const auto load = weakLoad.lock();
        if (!load || !block || load->returnInBlocks) return;
        // Here the block is just kept. Its decoding waits for ImageDecode on the work queue, and
        // the end of the selection sets that off.
        if (!load->isH264) {
          std::lock_guard<std::mutex> frameLock(load->frameMutex);
          if (!load->videoFrame) load->videoFrame = block;
          return;
        }
        {
          std::lock_guard<std::mutex> frameLock(load->frameMutex);
          // A picture has been found already, so blocks that still arrive before the selection
          // stops are not decoded in vain.
          if (load->videoFrame) return;
        }
        // H.264: the first block that decodes to a picture (waits for the stream's decoder).
        std::shared_ptr<const RawRgbImage> picture;
        try {
          picture = StreamDataBlock::CastDataBlockTo<VideoDataBlock>(block)->GetDataAs<RawRgbImage>();
        } catch (const std::exception&) {
          // A block that cannot be decoded yet is no error here; the next one is tried. If none
          // decodes, the end of the selection leads to ImageDecode without a frame.
          return;
        }
        if (!picture) return;
        {
          std::lock_guard<std::mutex> frameLock(load->frameMutex);
          load->videoFrame = block;
        }
        const auto core = weakCore.lock();
        if (!core) return;
        // Cancelling from the queue keeps the selection from being cancelled inside its own block
        // callback. SelectionComplete is then called directly, so the picture does not wait for
        // the remaining blocks.
        core->Post([load, weakCore, tile] {
          {
            std::lock_guard<std::mutex> selectionLock(load->selectionMutex);
            if (load->selection) load->selection->Cancel();
          }
          SelectionComplete(load, weakCore, tile);
        });
      },
      [weakLoad, weakCore, tile] {
        if (const auto load = weakLoad.lock()) SelectionComplete(load, weakCore, tile);
      });
}

void ZQLArrayVideoTrackTile::SelectionComplete(const std::shared_ptr<ZQLVideoTileLoad>& load,
                                               const std::weak_ptr<ZQLArrayVideoTrackTileProvider::Core>& weakCore,
                                               QPointer<ZQLArrayVideoTrackTile> tile) {
  const auto core = weakCore.lock();
  // The exchange lets one caller through: whichever of the H.264 task and the end callback comes
  // second finds true and returns, so the frame is not decoded and cached twice.
  if (!core || load->completed.exchange(true)) return;
  core->Post([load, weakCore, tile] {
    if (!load->returnInBlocks) ImageDecode(load, weakCore, tile);
  });
}

// Runs on the work queue. A cancelled load is tested for again just before the reprojection, which
// is the costly part.
void ZQLArrayVideoTrackTile::ImageDecode(const std::shared_ptr<ZQLVideoTileLoad>& load,
                                         const std::weak_ptr<ZQLArrayVideoTrackTileProvider::Core>& weakCore,
                                         QPointer<ZQLArrayVideoTrackTile> tile) {
  std::shared_ptr<StreamDataBlock> frame;
  {
    std::lock_guard<std::mutex> lock(load->frameMutex);
    // Copied under the lock and used outside it, so block callbacks do not wait for the
    // reprojection.
    frame = load->videoFrame;
  }
  if (!frame) {
    // The window held no usable frame.
    OnMainThread(tile, [](ZQLArrayVideoTrackTile& shown) {
      // The blue border marks a tile for which no frame was found. A frame that fails in
      // NewImageRef keeps the black border instead.
      shown.mBorderColor = QColor(0, 0, 255);
      shown.update();
    });
    return;
  }
  const auto core = weakCore.lock();
  if (load->returnInBlocks || !core) return;
  const QImage image = core->NewImageRef(frame);
  // The block is needed no longer; dropping it frees the video data even though the tile and its
  // load live on.
  load->TakeFrame();
  const ZQLStreamTimestamp start = load->start;
  // Showing and caching happen in one call on the main thread. If the tile has gone by then, the
  // call does nothing and the picture is not cached either.
  OnMainThread(tile, [image, weakCore, start](ZQLArrayVideoTrackTile& shown) {
    shown.imageReady(image);
    if (const auto shared = weakCore.lock()) shared->AddToCache(image, start);
  });
}

// A null image is allowed: it clears the thumbnail and makes the tile not ready.
void ZQLArrayVideoTrackTile::imageReady(const QImage& image) {
  mThumbnail = image;
  setReady(!image.isNull());
}

void ZQLArrayVideoTrackTile::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRectF bounds(0, 0, width(), height());
  if (!mThumbnail.isNull()) {
    painter.setOpacity(opacity());
    // Fills the tile, cropped to keep the picture's shape.
    const double scale = std::max(bounds.width() / mThumbnail.width(), bounds.height() / mThumbnail.height());
    // The part of the thumbnail that fills the tile, centred. A tile of 100 x 50 with a thumbnail
    // of 200 x 200 has the scale max(0.5, 0.25) = 0.5, so 200 x 100 pixels are shown, starting at
    // (0, 50).
    const QSizeF shown(bounds.width() / scale, bounds.height() / scale);
    const QRectF part((mThumbnail.width() - shown.width()) / 2, (mThumbnail.height() - shown.height()) / 2,
                      shown.width(), shown.height());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(bounds, mThumbnail, part);
    // Restored so that the border is drawn at full strength while the picture is still fading in.
    painter.setOpacity(1);
  }
  if (mBorderWidth > 0) {
    QPen pen(mBorderColor);
    pen.setWidthF(mBorderWidth);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // A pen's stroke is centred on the outline, so the rectangle is pulled in by half its width;
    // otherwise the outer half would fall outside the tile and be cut off.
    painter.drawRect(bounds.adjusted(mBorderWidth / 2, mBorderWidth / 2, -mBorderWidth / 2, -mBorderWidth / 2));
  }
}
