/*
 * Reduces stretches of an audio stream to level curves and paints them as timeline tiles. Creating
 * a tile posts its load to the provider's work queue, which picks the stream's configuration,
 * looks in the cache and otherwise starts an asynchronous selection on the source. Blocks read are
 * posted back to that queue and averaged into points, and the finished curve is cached and handed
 * to the tile on the main thread. Tiles and callbacks hold the shared Core weakly, so work ends
 * quietly once the provider has gone.
 */
#include <shell/timeline/ZQLArrayAudioTrackTileProvider.h>

#include <shell/theme/ZQLAppTheme.h>
#include <shell/theme/ZQLThemeManager.h>
#include <shell/timeline/ZQLTrackTileLayer.h>
#include <shell/widgets/ZQLQtTheme.h>

#include <core/array/ArrayConfiguration.h>
#include <core/array/AudioConfiguration.h>
#include <core/stream/block/ArrayDataBlock.h>
#include <core/stream/block/ArrayInputStreamGroup.h>
#include <core/stream/block/AudioDataBlock.h>
#include <core/stream/block/BlockInputStream.h>
#include <core/stream/block/InputStreamGroup.h>
#include <core/stream/block/SeekableStreamGroupSource.h>
#include <core/stream/block/StreamDataBlock.h>
#include <core/stream/block/StreamsSelection.h>

#include <zqf/log/ZqLog.h>
#include <zqf/thread/BasicWorkQueue.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>

#include <QCoreApplication>
#include <QImage>
#include <QLinearGradient>
#include <QMetaObject>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <set>

// State shared by the provider, its tiles and their queued work. The provider owns it; the others
// lock a weak pointer for the length of a call. source and plainAudio are set before the queue
// exists and only read afterwards, so they need no mutex.
struct ZQLArrayAudioTrackTileProvider::Core {
  std::weak_ptr<SeekableStreamGroupSource> source;
  bool plainAudio = false;
  mutable std::mutex queueMutex;
  std::unique_ptr<BasicWorkQueue<ZqSharedThreadPool>> queue;
  mutable std::mutex cacheMutex;
  std::deque<AudioData> cache;
  // Counts the blocks reduced for all tiles of this provider; a tile served from the cache adds
  // nothing.
  std::atomic<int64_t> reducedBlocks{0};

  // Queues the task; nothing once the queue has gone. Any thread.
  void Post(std::function<void()> task) {
    // Held while the work is added, so the destructor cannot take the queue away between the test
    // and the call.
    std::lock_guard<std::mutex> lock(queueMutex);
    if (queue) queue->EmplaceWork(std::move(task));
  }
};

namespace {

constexpr int64_t kNsPerSecond = 1'000'000'000;

}  // namespace

// What a tile's load works on: held by the queued tasks, the selection's callbacks hold it weakly.
struct ZQLAudioTileLoad {
  StreamIdentifier stream;
  ZQLStreamTimestamp start;
  ZQLStreamTimestamp end;
  int64_t valueSpacingInNanos = 0;
  int64_t tileDuration = 0;
  ZQLArrayAudioTrackTileProvider::Sizes sizes;
  int32_t samplesInBlock = 0;
  int32_t channelCount = 0;
  // Channel that reduceBlock reads, or -1 to read the channels in turn.
  int32_t firstEnabledElement = 0;
  // Tested when a queued task starts, so a task already past its test runs on to its end.
  std::atomic<bool> isCancelled{false};
  std::mutex selectionMutex;
  std::shared_ptr<StreamsSelection> selection;
  // The calculation queue only.
  std::shared_ptr<std::vector<float>> levelValues;
  // Next free index in levelValues. It can run past kMaxPoints and is clamped before the tile sees
  // it.
  int32_t pointCount = 0;
  // The selection's reading thread only.
  int32_t blockCount = 0;
  ZqTimestamp timestampOfLastBlock;
  // The reader asks the filter before it reads a block; a selection that does not delivers
  // every block, and the filter is applied to them as they come.
  std::atomic<bool> filteredByReader{false};

  // Blocks at least 1/257 of the tile apart, no more than the tile has points for.
  bool WantsBlock(ZqTimestamp t) {
    if (blockCount != 0 && blockCount >= sizes.numberOfBlocks) return false;
    // A timestamp before the last one is taken too, so a step back in time does not shut out
    // blocks until the old position is passed. A 1 s tile has a spacing of 3,891,050 ns: after a
    // block at 10 ms, one at 12 ms is refused and one at 14 ms accepted.
    const bool wanted =
        timestampOfLastBlock.TimestampOffsetByNanoseconds(valueSpacingInNanos) < t || t < timestampOfLastBlock;
    if (!wanted) return false;
    ++blockCount;
    timestampOfLastBlock = t;
    return true;
  }

  // The flag goes up first, so waiting tasks drop out even while the selection is still being
  // cancelled. A second call finds no selection and does nothing more.
  void Cancel() {
    isCancelled = true;
    std::shared_ptr<StreamsSelection> running;
    {
      // Only the hand-over is locked; the selection's own Cancel runs after the mutex is released,
      // however long it takes.
      std::lock_guard<std::mutex> lock(selectionMutex);
      running = std::move(selection);
      selection.reset();
    }
    if (running) running->Cancel();
  }
};

// Fills the load before posting it, because the queue reads these fields without a lock. If the
// core has gone, nothing is posted and the tile keeps its bare background.
ZQLArrayAudioTrackTile::ZQLArrayAudioTrackTile(const ZQLStreamTimestamp& start, const ZQLStreamTimestamp& end,
                                               StreamIdentifier stream,
                                               std::weak_ptr<ZQLArrayAudioTrackTileProvider::Core> core)
    : ZQLTrackTileLayer(start, end), mCore(std::move(core)), mLoad(std::make_shared<ZQLAudioTileLoad>()) {
  // The first call settles the theme for the process, so a setTheme after this has no effect.
  const ZQLAppTheme& theme = ZQLThemeManager::currentTheme();
  mTop = ZQLQtTheme::Color(theme.timelineAudioTrackBackgroundTopColor());
  mBottom = ZQLQtTheme::Color(theme.timelineAudioTrackBackgroundBottomColor());
  mLevel = ZQLQtTheme::Color(theme.timelineAudioTrackLevelColor());
  mStyle = theme.timelineAudioTrackStyle();
  mLoad->stream = stream;
  mLoad->start = start;
  mLoad->end = end;
  mLoad->valueSpacingInNanos = end.timestampIntervalSinceTimestamp(start) / 257;
  mLoad->tileDuration = end.timestampIntervalSinceTimestamp(start);
  if (const auto shared = mCore.lock()) {
    // The core owns the queue and the queue owns the task, so a strong core pointer here would
    // form a cycle while the task waits.
    shared->Post([load = mLoad, weakCore = mCore, tile = QPointer<ZQLArrayAudioTrackTile>(this)] {
      if (!load->isCancelled) TriggerDataLoad(load, weakCore, tile);
    });
  }
  update();
}

// Queued tasks can keep the load alive after the tile, so it has to be told to stop.
ZQLArrayAudioTrackTile::~ZQLArrayAudioTrackTile() { mLoad->Cancel(); }

void ZQLArrayAudioTrackTile::cancel() { mLoad->Cancel(); }

// The levels are shared with the cache and must not be changed. pointCount can be smaller than the
// vector, whose tail is then unused.
void ZQLArrayAudioTrackTile::showLevels(std::shared_ptr<const std::vector<float>> levels, int32_t pointCount) {
  mLevels = std::move(levels);
  mPointCount = pointCount;
  // A null picture does not match the widget's size, so the next paint renders again with the
  // levels.
  mPicture = QImage();
  setReady(true);
}

void ZQLArrayAudioTrackTile::paintEvent(QPaintEvent*) {
  // The picture is reused while its size matches. Opacity is applied when drawing, so a fade needs
  // no new rendering.
  if (mPicture.size() != size()) {
    mPicture = Render();
  }
  QPainter painter(this);
  painter.setOpacity(opacity());
  painter.drawImage(QPointF(0, 0), mPicture);
}

// Posts to the application object and not to the tile, which may already be gone when the queue
// calls this. A cancel that comes after posting does not hold the levels back.
void ZQLArrayAudioTrackTile::FinishOnMainThread(QPointer<ZQLArrayAudioTrackTile> tile,
                                                std::shared_ptr<const std::vector<float>> levels, int32_t pointCount) {
  // The tile is looked at on the main thread only: it may go while this is queued.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [tile, levels = std::move(levels), pointCount] {
        if (tile) tile->showLevels(levels, pointCount);
      },
      Qt::QueuedConnection);
}

// Runs on the provider's queue and settles configuration, sizes, cache and selection in that
// order. A return before the cache lookup leaves the tile without levels, showing its background
// alone.
void ZQLArrayAudioTrackTile::TriggerDataLoad(const std::shared_ptr<ZQLAudioTileLoad>& load,
                                             const std::weak_ptr<ZQLArrayAudioTrackTileProvider::Core>& weakCore,
                                             QPointer<ZQLArrayAudioTrackTile> tile) {
  const auto core = weakCore.lock();
  const auto source = core ? core->source.lock() : nullptr;
  if (!source) return;
  double sampleRate = 0;
  int64_t samplesPerBlock = 0;
  if (!core->plainAudio) {
    std::shared_ptr<const ArrayConfiguration> configuration;
    for (const auto& group : source->GetSortedArrayInputStreamGroups()) {
      bool matches = false;
      for (const auto& stream : group->GetBlockInputStreams()) {
        // Only groupIndex is compared, so any stream of the group leads to its array
        // configuration.
        matches = matches || stream->GetStreamIdentifier().groupIndex == load->stream.groupIndex;
      }
      if (matches) {
        configuration = group->GetArrayConfiguration();
        break;
      }
    }
    if (!configuration) return;
    sampleRate = configuration->GetArraySampleRate();
    samplesPerBlock = configuration->GetSamplesPerChannel();
    load->channelCount = configuration->GetNumberOfChannels();
    const auto disabled = configuration->GetDisabledMicrophones();
    const auto& elements = configuration->GetMicrophoneElements();
    load->firstEnabledElement = 0;
    // Takes the first microphone whose name is not disabled and uses its index as the channel.
    // With 0 and 1 disabled the result is 2; with all disabled it stays 0.
    for (int32_t i = 0; i < load->channelCount && i < static_cast<int32_t>(elements.size()); ++i) {
      if (!disabled.contains(elements[static_cast<std::size_t>(i)].name)) {
        load->firstEnabledElement = i;
        break;
      }
    }
  } else {
    std::shared_ptr<const AudioConfiguration> configuration;
    for (const auto& group : source->GetInputStreamGroups()) {
      const auto stream = group->GetFirstBlockInputStreamOfType("Audio");
      if (stream && stream->GetStreamIdentifier().groupIndex == load->stream.groupIndex) {
        configuration = stream->GetAudioConfiguration();
        break;
      }
    }
    if (!configuration) return;
    sampleRate = configuration->sampleRateHz;
    samplesPerBlock = configuration->samplesInBlock;
    load->channelCount = static_cast<int32_t>(configuration->channelCount);
    load->firstEnabledElement = -1;
  }
  // Nothing to draw from a stream without a rate, blocks or channels.
  if (!(sampleRate > 0.0) || samplesPerBlock < 1 || load->channelCount < 1) return;
  // sizesFor divides by values derived from the rate and the block length, hence the guard above.
  load->sizes = ZQLArrayAudioTrackTileProvider::sizesFor(load->tileDuration, sampleRate, samplesPerBlock);
  load->samplesInBlock = static_cast<int32_t>(samplesPerBlock);
  load->pointCount = 0;
  load->blockCount = 0;

  const ZqTimestamp from = std::max(load->start.streamTimestamp(), source->GetStartPosition());
  const ZqTimestamp to = std::min(load->end.streamTimestamp(), source->GetEndPosition());
  // The cache record of exactly this stretch.
  std::optional<ZQLArrayAudioTrackTileProvider::AudioData> cached;
  {
    // The copied record shares the levels, so they stay alive even if the cache evicts its own
    // record after the unlock. A record without data counts as a miss.
    std::lock_guard<std::mutex> lock(core->cacheMutex);
    for (const auto& record : core->cache) {
      if (record.startTimestamp == load->start && record.endTimestamp == load->end) {
        if (record.audioData) cached = record;
        break;
      }
    }
  }
  if (cached) {
    FinishOnMainThread(tile, cached->audioData, cached->pointCount);
    return;
  }
  // Zero-filled, so points that no block writes are drawn at the floor of the curve. A new vector
  // for the load leaves those already cached untouched.
  load->levelValues = std::make_shared<std::vector<float>>(ZQLArrayAudioTrackTileProvider::kMaxPoints, 0.0f);
  // Held until the selection is stored and started, so a Cancel arriving meanwhile waits and then
  // finds it.
  std::lock_guard<std::mutex> lock(load->selectionMutex);
  if (load->selection) load->selection->Cancel();
  load->selection = source->NewSelection(std::set<StreamIdentifier>{load->stream}, from, to);
  // The load owns the selection, which keeps these callbacks; a strong pointer in them would keep
  // both alive.
  const std::weak_ptr<ZQLAudioTileLoad> weakLoad = load;
  // Has to be in place before ProcessBlocksAsync starts. If the load has gone, wanted keeps the
  // value it came with.
  load->selection->SetBlockFilter([weakLoad](BlockIdentifier block, bool& wanted) {
    const auto load = weakLoad.lock();
    if (!load) return;
    load->filteredByReader = true;
    wanted = load->WantsBlock(block.sampleTimestamp);
  });
  load->selection->ProcessBlocksAsync(
      [weakLoad, weakCore](StreamDataBlockPtr block) {
        const auto load = weakLoad.lock();
        const auto core = weakCore.lock();
        if (!load || !core || !block) return;
        // A block the filter accepted must not be tested again: its timestamp now equals
        // timestampOfLastBlock, so WantsBlock would refuse it.
        if (!load->filteredByReader && !load->WantsBlock(block->GetSampleTimestamp())) return;
        // pointCount and levelValues have no lock and rely on the queue running these tasks one
        // after another, in order.
        core->Post([load, block, weakCore] {
          const int32_t base = load->pointCount;
          // Points are claimed before anything can fail, so a bad block leaves zeros and later
          // ones keep their place. At 2 points per block the third block starts at index 4 even if
          // the second was unreadable.
          load->pointCount += load->sizes.pointsPerBlock;
          if (load->isCancelled) return;
          const auto shared = weakCore.lock();
          if (!shared) return;
          std::shared_ptr<const ZqDataBlock> data;
          try {
            data = shared->plainAudio ? block->GetDataBlock()
                                      : StreamDataBlock::CastDataBlockTo<ArrayDataBlock>(block)->GetSampleData();
          } catch (const std::exception& error) {
            ZqPrintError("%s, %s", "-[ZQLArrayAudioTrackTile processBlock:]", error.what());
            return;
          }
          // A block that would run past the end of levelValues is dropped whole.
          if (base + load->sizes.pointsPerBlock > ZQLArrayAudioTrackTileProvider::kMaxPoints) return;
          float* points = load->levelValues->data() + base;
          if (load->samplesInBlock < 1) {
            *points = std::nanf("");
            return;
          }
          // A block shorter than its stream says is not read past its end.
          const std::size_t needed = static_cast<std::size_t>(load->samplesInBlock) * load->channelCount;
          // needed counts 16-bit values over all channels: 480 samples of 2 channels make 960.
          if (!data || data->SizeAs<int16_t>() < needed) return;
          ZQLArrayAudioTrackTileProvider::reduceBlock(static_cast<const int16_t*>(data->Data()), load->samplesInBlock,
                                                      load->channelCount, load->firstEnabledElement,
                                                      load->sizes.pointsPerBlock, points);
          ++shared->reducedBlocks;
        });
      },
      [weakLoad, weakCore, tile] {
        const auto load = weakLoad.lock();
        const auto core = weakCore.lock();
        if (!load || !core) return;
        // Using the same queue puts this behind the tasks of the blocks delivered before it.
        core->Post([load, weakCore, tile] {
          // A cancelled load stops here, which keeps its partial curve out of the cache.
          if (load->isCancelled) return;
          const auto shared = weakCore.lock();
          if (!shared) return;
          std::shared_ptr<const std::vector<float>> levels = load->levelValues;
          const int32_t count = std::min(load->pointCount, ZQLArrayAudioTrackTileProvider::kMaxPoints);
          {
            std::lock_guard<std::mutex> lock(shared->cacheMutex);
            // From here the vector is shared and must not be written. Eviction goes by age of
            // insertion; a lookup does not renew a record.
            shared->cache.push_back({levels, load->start, load->end, count});
            while (shared->cache.size() > ZQLArrayAudioTrackTileProvider::kCacheLimit) shared->cache.pop_front();
          }
          FinishOnMainThread(tile, levels, count);
        });
      });
}

// Style 1 mirrors the curve about the middle, style 0 raises it from the bottom, and other values
// leave just the background.
QImage ZQLArrayAudioTrackTile::Render() const {
  // At least 1 by 1, because QPainter cannot draw on a null image.
  QImage picture(std::max(width(), 1), std::max(height(), 1), QImage::Format_ARGB32_Premultiplied);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  const double w = width();
  const double h = height();
  QLinearGradient background(0, 0, 0, h);
  background.setColorAt(0, mTop);
  background.setColorAt(1, mBottom);
  painter.fillRect(QRectF(0, 0, w, h), background);
  painter.fillRect(QRectF(0, 0, w, 1), QColor(255, 255, 255, 26));
  painter.fillRect(QRectF(0, h - 1, w, 1), QColor(0, 0, 0, 51));
  const int32_t n = mPointCount;
  // Two points are the minimum, since x is spaced by n - 1.
  if (!isReady() || n < 2 || !mLevels) {
    return picture;
  }
  painter.setRenderHint(QPainter::Antialiasing);
  // Levels in dB of the mean magnitude (natural logarithm, as the track always drew them).
  const auto level = [&](int32_t i) {
    // Silence gives minus infinity, which the clamps below lift to the floor. NaN would pass
    // through std::max, so it is replaced by a very low level.
    const float value = (*mLevels)[static_cast<std::size_t>(i)];
    const float l = 20.0f * std::log(value);
    return std::isnan(l) ? -1e9f : l;
  };
  // Qt's y grows downwards: unflipped y is h - y.
  QPainterPath path;
  if (mStyle == 1) {
    const double half = h / 2;
    path.moveTo(0, h - half);
    for (int32_t i = 0; i < n; ++i) {
      // A level of -250 lies on the middle line and -20 reaches the edge; louder ones are cut off.
      // With h = 100, a value of 0.01 gives -92.1 and y = 50 + 50 * 157.9 / 230 = 84.3, drawn at
      // 15.7.
      const double y = half + half * (std::max<double>(level(i), -250) + 250) / 230;
      path.lineTo(i * w / (n - 1), h - y);
    }
    // Lies one step beyond the right edge, so the closing slope falls outside the picture.
    path.lineTo(n * w / (n - 1), h - half);
    painter.fillPath(path, mLevel);
    // Maps y to h - y, so the upper half is repeated below and the middle line stays put.
    QTransform mirror(1, 0, 0, -1, 0, h);
    painter.fillPath(mirror.map(path), mLevel);
  } else if (mStyle == 0) {
    const double bottom = 1;
    const double height = h - 2;
    path.moveTo(0, h - bottom);
    for (int32_t i = 0; i < n; ++i) {
      // Here -200 is the base and -20 the full height, with one pixel left free at either end.
      // With h = 100, a value of 0.01 gives 1 + 98 * 107.9 / 180 = 59.7, drawn at 40.3.
      const double y = bottom + height * (std::max<double>(level(i), -200) + 200) / 180;
      path.lineTo(i * w / (n - 1), h - y);
    }
    path.lineTo(n * w / (n - 1), h - bottom);
    painter.fillPath(path, mLevel);
  }
  return picture;
}

ZQLArrayAudioTrackTileProvider::ZQLArrayAudioTrackTileProvider(const std::shared_ptr<SeekableStreamGroupSource>& source,
                                                               StreamIdentifier stream)
    : ZQLArrayAudioTrackTileProvider(source, stream, Samples::ArrayAudio) {}

// Keeps the source weakly, so its owner must hold it for as long as tiles are to load.
ZQLArrayAudioTrackTileProvider::ZQLArrayAudioTrackTileProvider(const std::shared_ptr<SeekableStreamGroupSource>& source,
                                                               StreamIdentifier stream, Samples samples)
    : mCore(std::make_shared<Core>()), mStream(stream) {
  mCore->source = source;
  mCore->plainAudio = samples == Samples::PlainAudio;
  mCore->queue =
      ZqThreadPoolSingleton::GetInstance().GetThreadPool(ZqThreadPoolType::Internal).CreateQueue(kQueueName, 1);
}

ZQLArrayAudioTrackTileProvider::~ZQLArrayAudioTrackTileProvider() {
  // Moved out under the lock but destroyed after it. A callback that calls Post during the wait
  // then finds no queue and its task is dropped, where a held lock would block it.
  std::unique_ptr<BasicWorkQueue<ZqSharedThreadPool>> queue;
  {
    std::lock_guard<std::mutex> lock(mCore->queueMutex);
    queue = std::move(mCore->queue);
  }
  // Waits for every queued task.
  queue.reset();
}

std::shared_ptr<SeekableStreamGroupSource> ZQLArrayAudioTrackTileProvider::source() const {
  return mCore->source.lock();
}

// Clamps to the source first, so the cache is keyed by the clamped bounds: 8 to 12 s on a source
// ending at 10 s is stored as 8 to 10 s. Without a source the bounds pass unchanged and the tile
// loads nothing.
std::unique_ptr<ZQLTrackTileLayer> ZQLArrayAudioTrackTileProvider::getTrackTileFrom(const ZQLStreamTimestamp& from,
                                                                                    const ZQLStreamTimestamp& to) {
  ZQLStreamTimestamp start = from;
  ZQLStreamTimestamp end = to;
  if (const auto shared = source()) {
    start = std::max(start, ZQLStreamTimestamp::timestampWithStreamTimestamp(shared->GetStartPosition()));
    end = std::min(end, ZQLStreamTimestamp::timestampWithStreamTimestamp(shared->GetEndPosition()));
  }
  return std::make_unique<ZQLArrayAudioTrackTile>(start, end, mStream, mCore);
}

// Both bounds must match exactly; a longer record covering the stretch does not count. The oldest
// match decides, and if it has no data the answer is empty.
std::optional<ZQLArrayAudioTrackTileProvider::AudioData> ZQLArrayAudioTrackTileProvider::dataFromCacheStart(
    const ZQLStreamTimestamp& start, const ZQLStreamTimestamp& end) const {
  std::lock_guard<std::mutex> lock(mCore->cacheMutex);
  for (const auto& record : mCore->cache) {
    if (record.startTimestamp == start && record.endTimestamp == end) {
      if (!record.audioData) return std::nullopt;
      return record;
    }
  }
  return std::nullopt;
}

// Does not replace a record with the same bounds, so the older one is still found first until it
// is evicted.
void ZQLArrayAudioTrackTileProvider::addToCache(std::shared_ptr<const std::vector<float>> data, int32_t pointCount,
                                                const ZQLStreamTimestamp& start, const ZQLStreamTimestamp& end) {
  std::lock_guard<std::mutex> lock(mCore->cacheMutex);
  mCore->cache.push_back({std::move(data), start, end, pointCount});
  while (mCore->cache.size() > kCacheLimit) mCore->cache.pop_front();
}

std::size_t ZQLArrayAudioTrackTileProvider::cacheSize() const {
  std::lock_guard<std::mutex> lock(mCore->cacheMutex);
  return mCore->cache.size();
}

// Posts a marker behind the waiting tasks and blocks until it has run. Blocks a selection delivers
// later queue up after the marker, so returning does not mean that a tile is finished.
void ZQLArrayAudioTrackTileProvider::waitForQueue() const {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  mCore->Post([done] { done->set_value(); });
  if (finished.valid()) finished.wait();
}

int64_t ZQLArrayAudioTrackTileProvider::reducedBlockCount() const { return mCore->reducedBlocks; }

// Needs a positive rate and at least one sample per block. For 1 s at 48000 Hz and 480 samples:
// 20,833 ns per sample, 9,999,840 ns per block, 100 blocks, and 256 / 100 cut to 2 points each.
ZQLArrayAudioTrackTileProvider::Sizes ZQLArrayAudioTrackTileProvider::sizesFor(int64_t tileDurationNs,
                                                                               double sampleRateHz,
                                                                               int64_t samplesPerBlock) {
  Sizes sizes;
  sizes.sampleSpacingInNanos = std::llround(static_cast<double>(kNsPerSecond) / sampleRateHz);
  sizes.blockSpacingInNanos = samplesPerBlock * sizes.sampleSpacingInNanos;
  // A tile shorter than one block still gets 1.
  sizes.numberOfBlocks = std::max(
      1, static_cast<int32_t>(static_cast<double>(tileDurationNs) / static_cast<double>(sizes.blockSpacingInNanos)));
  sizes.pointsPerBlock = std::max(1, static_cast<int32_t>(256.0 / sizes.numberOfBlocks));
  // Long tiles have more blocks than points, so they fall back to one point per block and
  // WantsBlock stops at kMaxPoints blocks.
  if (sizes.pointsPerBlock * sizes.numberOfBlocks > kMaxPoints) {
    sizes.numberOfBlocks = kMaxPoints;
    sizes.pointsPerBlock = 1;
  }
  return sizes;
}

// Averages the magnitudes of interleaved samples into evenly spread points. If there are fewer
// samples than points, those in between are left as they were: 2 samples for 4 points write points
// 0 and 3.
void ZQLArrayAudioTrackTileProvider::reduceBlock(const int16_t* samples, int64_t samplesPerChannel,
                                                 int32_t channelCount, int32_t channel, int32_t pointsPerBlock,
                                                 float* points) {
  const float scale = 1.0f / 32768.0f;
  float sum = 0;
  int64_t count = 0;
  int32_t previous = 0;
  for (int64_t i = 0; i < samplesPerChannel; ++i) {
    // Maps the first sample to the first point and the last to the last. With 5 samples and 3
    // points, sample 0 goes to point 0, samples 1 and 2 to point 1, samples 3 and 4 to point 2.
    const int32_t k =
        samplesPerChannel > 1
            ? static_cast<int32_t>(std::round(static_cast<float>(pointsPerBlock - 1) * static_cast<float>(i) /
                                              static_cast<float>(samplesPerChannel - 1)))
            : 0;
    // Plain audio reads the channels in turn; array audio one microphone's channel.
    const int32_t c = channel >= 0 ? channel : static_cast<int32_t>(i % channelCount);
    // Converting to float before fabs lets -32768 become 1.0 without integer overflow.
    const float magnitude = std::fabs(static_cast<float>(samples[i * channelCount + c]) * scale);
    // k never falls as i grows, so a change means the previous point is complete and its mean can
    // be stored.
    if (i > 0 && k != previous) {
      points[previous] = sum / static_cast<float>(count);
      sum = 0;
      count = 0;
    }
    previous = k;
    sum += magnitude;
    ++count;
  }
  // The loop stores a point only when the next begins, so the last one is written here; with no
  // samples nothing is.
  if (count > 0) points[previous] = sum / static_cast<float>(count);
}
