/*
 * Turns the pulse sensors of a stream into timeline tiles that draw averaged values as lines. The
 * provider owns a shared Core with a work queue, a cache of loaded ranges and the largest value
 * seen per sensor; tiles hold it weakly. A new tile posts its load to the queue, which answers
 * from the cache or opens a block selection. The blocks are processed on the same queue, and the
 * end of the selection sends the values to the main thread. There the tile renders them, scaled by
 * the shared maxima, so a grown maximum makes existing tiles redraw.
 */
#include <shell/timeline/ZQLArraySensorTrackTileProvider.h>

#include <shell/theme/ZQLAppTheme.h>
#include <shell/theme/ZQLThemeManager.h>
#include <shell/widgets/ZQLQtTheme.h>

#include <core/sensor/RpmAverager.h>
#include <core/stream/block/BlockInputStream.h>
#include <core/stream/block/SeekableStreamGroupSource.h>
#include <core/stream/block/SensorDataBlock.h>
#include <core/stream/block/StreamDataBlock.h>
#include <core/stream/block/StreamsSelection.h>

#include <zqf/array/description/SensorDescription.h>
#include <zqf/log/ZqLog.h>
#include <zqf/thread/BasicWorkQueue.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValueList.h>

#include <QCoreApplication>
#include <QLinearGradient>
#include <QMetaObject>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <set>

// A task or callback that has locked it can keep it alive a little longer than the provider, so
// its methods cope with a queue that has gone. The queue, the cache and the maxima have a mutex
// each, and none of its methods takes two of them at once, so there is no lock order to keep here.
struct ZQLArraySensorTrackTileProvider::Core {
  std::weak_ptr<SeekableStreamGroupSource> source;
  mutable std::mutex queueMutex;
  // Block tasks change a load's averagers, point count and values without a lock, so the queue has
  // to run its tasks one at a time and in the order they were posted.
  std::unique_ptr<BasicWorkQueue<ZqSharedThreadPool>> queue;
  mutable std::mutex cacheMutex;
  std::deque<SensorData> cache;
  mutable std::mutex maximaMutex;
  std::map<uint16_t, float> maxValues;
  // Not owned. Atomic because Register reads it on the queue while setTileUpdateDelegate may
  // replace it on another thread.
  std::atomic<TileProviderUpdateListener*> delegate{nullptr};
  // The tiles to redraw when a maximum grows: main thread only.
  std::vector<QPointer<ZQLArraySensorTrackTile>> observerTiles;

  // Drops the task without notice once the provider's destructor has taken the queue; the later
  // steps of a load then do not run.
  void Post(std::function<void()> task) {
    std::lock_guard<std::mutex> lock(queueMutex);
    if (queue) queue->EmplaceWork(std::move(task));
  }

  // Asking for an unknown sensor enters it with kInitialMaximum. An entry in the map therefore
  // does not mean that a value was registered, and trackTileHeight has to compare the number.
  float MaxValue(uint16_t sensor) {
    std::lock_guard<std::mutex> lock(maximaMutex);
    return maxValues.try_emplace(sensor, kInitialMaximum).first->second;
  }

  // Raises a sensor's maximum and notifies the listener and the tiles. With a stored maximum of
  // 3000, the values 2500 and 3000 change nothing, while 3200 is stored and sets off both notices.
  // self has to point to this same Core, as the queued redraw gets its weak pointer from it.
  void Register(const std::shared_ptr<Core>& self, uint16_t sensor, float value) {
    {
      std::lock_guard<std::mutex> lock(maximaMutex);
      float& maximum = maxValues.try_emplace(sensor, kInitialMaximum).first->second;
      // The negated comparison also turns away a NaN, which compares false with everything and
      // would otherwise stay as the maximum for good.
      if (!(value > maximum)) return;
      maximum = value;
    }
    // Runs on the caller's thread, which is the work queue during a load. The maxima lock is
    // released by now, so the listener may ask for trackTileHeight, which takes it again.
    if (TileProviderUpdateListener* listener = delegate.load()) listener->updateIsRequired();
    const std::weak_ptr<Core> weak = self;
    // observerTiles belongs to the main thread, so the redraw is queued there instead of being
    // called from the work queue.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak] {
          if (const auto core = weak.lock()) {
            for (const auto& tile : core->observerTiles) {
              if (tile) tile->redraw();
            }
          }
        },
        Qt::QueuedConnection);
  }
};

// What a sensor tile's load works on; the queued tasks hold it, the selection's callbacks hold
// it weakly.
struct ZQLSensorTileLoad {
  StreamIdentifier stream;
  ZQLStreamTimestamp start;
  ZQLStreamTimestamp end;
  // The step that has to be exceeded between two accepted blocks inside the tile: 10 s give
  // 10,000,000,000 / 257 = 38,910,505 ns.
  int64_t valueSpacingInNanos = 0;
  // Limits the accepted blocks inside the tile to one per millisecond of its length, cut to a
  // whole number: 10 s give 10,000, and 0.9 ms gives 0.
  int32_t numberOfBlocks = 0;
  // The pulse sensors in the order of their ids, with their averagers.
  std::vector<std::pair<std::shared_ptr<const SensorDescription::SensorInstance>, std::shared_ptr<RpmAverager>>>
      sensors;
  std::atomic<bool> isCancelled{false};
  std::mutex selectionMutex;
  std::shared_ptr<StreamsSelection> selection;
  std::shared_ptr<std::vector<float>> levelValues;
  int32_t pointCount = 0;
  // The selection's reading thread only.
  int32_t blockCount = 0;
  ZqTimestamp timestampOfLastBlock;
  // The reader asks the filter before it reads a block; a selection that does not delivers
  // every block, and the filter is applied to them as they come.
  std::atomic<bool> filteredByReader{false};

  // Decides on a block and also records the ones it accepts inside the tile, so it must be asked
  // once per block. A second call with the same time is refused, since that time is neither past
  // the last one plus the spacing nor before the last one.
  bool WantsBlock(ZqTimestamp t) {
    // A tile shorter than a millisecond has numberOfBlocks 0. Without the test for a blockCount of
    // 0 it would refuse blocks from the start; with it, one block inside the tile still gets
    // through.
    if (blockCount != 0 && blockCount >= numberOfBlocks) return false;
    // The blocks before the tile fill the averagers, all of them.
    if (t <= start.streamTimestamp()) return true;
    // With a spacing of 10 ms and the last block at 500 ms, 505 and 510 ms are refused and 511 ms
    // is accepted. A time before the last one is accepted too, so a jump back does not block the
    // tile until the old time is reached again.
    const bool wanted =
        timestampOfLastBlock.TimestampOffsetByNanoseconds(valueSpacingInNanos) < t || t < timestampOfLastBlock;
    if (!wanted) return false;
    ++blockCount;
    timestampOfLastBlock = t;
    return true;
  }

  std::vector<uint16_t> SensorIds() const {
    std::vector<uint16_t> ids;
    for (const auto& entry : sensors) ids.push_back(entry.first->sensorStream.instanceId);
    return ids;
  }

  // Sets the flag first, so that tasks already in the queue return early, and then stops the
  // selection. The selection is moved out under the lock and cancelled after its release, so
  // nobody waits for selectionMutex while the cancelling runs. A second call finds no selection.
  void Cancel() {
    isCancelled = true;
    std::shared_ptr<StreamsSelection> running;
    {
      std::lock_guard<std::mutex> lock(selectionMutex);
      running = std::move(selection);
      selection.reset();
    }
    if (running) running->Cancel();
  }
};

// Has to run on the main thread, because it adds to observerTiles. The posted load holds mLoad
// itself but the tile only through a QPointer, so it may finish after the tile has gone. With the
// Core gone nothing is loaded and the tile shows its bare background.
ZQLArraySensorTrackTile::ZQLArraySensorTrackTile(const ZQLStreamTimestamp& start, const ZQLStreamTimestamp& end,
                                                 StreamIdentifier stream,
                                                 std::weak_ptr<ZQLArraySensorTrackTileProvider::Core> core)
    : ZQLTrackTileLayer(start, end), mCore(std::move(core)), mLoad(std::make_shared<ZQLSensorTileLoad>()) {
  const ZQLAppTheme& theme = ZQLThemeManager::currentTheme();
  mTop = ZQLQtTheme::Color(theme.timelineSensorTrackBackgroundTopColor());
  mBottom = ZQLQtTheme::Color(theme.timelineSensorTrackBackgroundBottomColor());
  mLevel1 = ZQLQtTheme::Color(theme.timelineSensorTrackLevelColor1());
  mLevel2 = ZQLQtTheme::Color(theme.timelineSensorTrackLevelColor2());
  mLoad->stream = stream;
  mLoad->start = start;
  mLoad->end = end;
  mLoad->valueSpacingInNanos = end.timestampIntervalSinceTimestamp(start) / 257;
  if (const auto shared = mCore.lock()) {
    shared->observerTiles.push_back(QPointer<ZQLArraySensorTrackTile>(this));
    shared->Post([load = mLoad, weakCore = mCore, tile = QPointer<ZQLArraySensorTrackTile>(this)] {
      if (!load->isCancelled) TriggerDataLoad(load, weakCore, tile);
    });
  }
  update();
}

ZQLArraySensorTrackTile::~ZQLArraySensorTrackTile() {
  if (const auto shared = mCore.lock()) {
    // The QPointers to this tile are cleared by a base class destructor, which runs later, so the
    // tile's own entry has to be found by its address. Entries that are already null go in the
    // same pass.
    std::erase_if(shared->observerTiles, [this](const QPointer<ZQLArraySensorTrackTile>& tile) {
      return tile.isNull() || tile.data() == this;
    });
  }
  mLoad->Cancel();
}

void ZQLArraySensorTrackTile::cancel() { mLoad->Cancel(); }

// Takes the result of a load on the main thread. The values lie point after point with one value
// per sensor, so sensors must have the number and order with which they were written. Whatever
// lies beyond pointCount is not drawn.
void ZQLArraySensorTrackTile::showValues(std::shared_ptr<const std::vector<float>> values, int32_t pointCount,
                                         std::vector<uint16_t> sensors) {
  mValues = std::move(values);
  mPointCount = pointCount;
  mSensors = std::move(sensors);
  mPicture = QImage();
  setReady(true);
}

// The values are unchanged, but the maximum they are scaled by has grown, so the picture is
// dropped and the next paint renders it again.
void ZQLArraySensorTrackTile::redraw() {
  mPicture = QImage();
  update();
}

void ZQLArraySensorTrackTile::paintEvent(QPaintEvent*) {
  // A null picture has the size 0 x 0, so this one test covers a picture dropped by showValues or
  // redraw as well as a resized tile.
  if (mPicture.size() != size()) {
    mPicture = Render();
  }
  QPainter painter(this);
  // Opacity is applied while drawing and is not part of the picture, so a change of opacity needs
  // no new rendering.
  painter.setOpacity(opacity());
  painter.drawImage(QPointF(0, 0), mPicture);
}

// The QPointer is tested on the main thread, where the tile is also destroyed, so the tile cannot
// vanish between the test and the call.
void ZQLArraySensorTrackTile::FinishOnMainThread(QPointer<ZQLArraySensorTrackTile> tile,
                                                 std::shared_ptr<const std::vector<float>> values, int32_t pointCount,
                                                 std::vector<uint16_t> sensors) {
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [tile, values = std::move(values), pointCount, sensors = std::move(sensors)] {
        if (tile) tile->showValues(values, pointCount, sensors);
      },
      Qt::QueuedConnection);
}

// Runs on the work queue: finds the sensors, looks in the cache and, without a hit, opens a
// selection. The sensors come first because a cache hit needs their ids too. Without a source or
// stream it returns and the tile does not become ready.
void ZQLArraySensorTrackTile::TriggerDataLoad(const std::shared_ptr<ZQLSensorTileLoad>& load,
                                              const std::weak_ptr<ZQLArraySensorTrackTileProvider::Core>& weakCore,
                                              QPointer<ZQLArraySensorTrackTile> tile) {
  const auto core = weakCore.lock();
  const auto source = core ? core->source.lock() : nullptr;
  if (!source) return;
  const auto stream = source->GetBlockInputStreamWithIdentifier(load->stream);
  if (!stream) return;
  // The pulse sensors that "SensorKeys" describe, in the order of their ids.
  if (const auto description = stream->GetSensorDescription()) {
    auto pulses = description->GetSensors(ZqSensorType::ExternalInput);
    std::sort(pulses.begin(), pulses.end(),
              [](const auto& a, const auto& b) { return a->sensorStream.instanceId < b->sensorStream.instanceId; });
    const ZqKeyValueList attributes = pulses.empty() ? ZqKeyValueList() : stream->GetBlockInputStreamAttributes();
    if (attributes.HasKey("SensorKeys")) {
      const ZqValueList& keys = attributes.Get("SensorKeys").GetValueList();
      // A sensor with no matching entry, or one for which Create gives no averager, is left out.
      // Positions in load->sensors can therefore differ from those in pulses.
      for (const auto& sensor : pulses) {
        for (const auto& entry : keys) {
          const ZqKeyValueList& key = entry.GetKeyValueList();
          if (key.Get("SensorId").GetInt() != static_cast<long long>(sensor->sensorStream.instanceId)) continue;
          if (auto averager = RpmAverager::Create(key.Get("SensorPulsesPerRound").GetDouble(),
                                                  key.Get("SensorPulsesAverageTime").GetDouble(),
                                                  key.Get("SensorType").GetString())) {
            load->sensors.emplace_back(sensor, std::move(averager));
          }
          // The first entry with the sensor's id decides, even when no averager came of it.
          break;
        }
      }
    }
  }
  load->blockCount = 0;
  load->numberOfBlocks =
      static_cast<int32_t>(static_cast<double>(load->end.timestampIntervalSinceTimestamp(load->start)) * 1e-6);
  // Reads up to 2 s before the tile, so that the averagers already have pulses to work on at its
  // first point. A tile that starts 0.5 s after the source's start gets just that half second.
  const ZqTimestamp from = std::max(load->start.streamTimestamp() - 2.0, source->GetStartPosition());
  const ZqTimestamp to = std::min(load->end.streamTimestamp(), source->GetEndPosition());
  {
    std::lock_guard<std::mutex> lock(core->cacheMutex);
    for (const auto& record : core->cache) {
      if (record.startTimestamp == load->start && record.endTimestamp == load->end) {
        if (record.sensorData) {
          FinishOnMainThread(tile, record.sensorData, record.pointCount, load->SensorIds());
          return;
        }
        break;
      }
    }
  }
  const std::size_t sensorCount = load->sensors.size();
  // Allocated at full size before the first block arrives, because the block tasks write by index
  // and do not grow the vector.
  load->levelValues =
      std::make_shared<std::vector<float>>(sensorCount * ZQLArraySensorTrackTileProvider::kMaxPoints, 0.0f);
  std::lock_guard<std::mutex> lock(load->selectionMutex);
  if (load->selection) load->selection->Cancel();
  load->selection = source->NewSelection(std::set<StreamIdentifier>{load->stream}, from, to);
  // The load owns the selection and the selection holds these callbacks, so a strong pointer in
  // them would form a circle that keeps the load alive.
  const std::weak_ptr<ZQLSensorTileLoad> weakLoad = load;
  load->selection->SetBlockFilter([weakLoad](BlockIdentifier block, bool& wanted) {
    const auto load = weakLoad.lock();
    if (!load) return;
    // Tells the block callback not to ask WantsBlock again: the second answer for a block inside
    // the tile would be no, and the tile would stay empty.
    load->filteredByReader = true;
    wanted = load->WantsBlock(block.sampleTimestamp);
  });
  load->selection->ProcessBlocksAsync(
      [weakLoad, weakCore](StreamDataBlockPtr block) {
        const auto load = weakLoad.lock();
        const auto core = weakCore.lock();
        if (!load || !core || !block) return;
        if (!load->filteredByReader && !load->WantsBlock(block->GetSampleTimestamp())) return;
        // Moves the work off the reading thread. The task holds the load strongly, so the
        // averagers last until it has run.
        core->Post([load, block, weakCore] {
          if (load->isCancelled) return;
          const auto shared = weakCore.lock();
          const auto sensorBlock = StreamDataBlock::CastDataBlockTo<SensorDataBlock>(block);
          const ZqTimestamp time = block->GetSampleTimestamp();
          try {
            // Blocks from before the tile reach this loop too; they fill the averagers and are
            // then kept from becoming points by the time check below.
            for (const auto& [sensor, averager] : load->sensors) {
              averager->NewDataReceived(static_cast<long long>(sensorBlock->GetValue(sensor, true)), time);
            }
          } catch (const std::exception& error) {
            ZqPrintError("%s, %s", "-[ZQLArraySensorTrackTile processBlock:]", error.what());
            return;
          }
          // Keeps at most 256 points, numbered 0 to 255. Later blocks still feed the averagers but
          // add no point.
          if (time < load->start.streamTimestamp() || load->pointCount > 255) return;
          const std::size_t count = load->sensors.size();
          for (std::size_t k = 0; k < count; ++k) {
            const float value = static_cast<float>(load->sensors[k].second->GetValue());
            // The value is registered before it is stored, so the maximum is already at least as
            // large when a tile scales by it. With three sensors, point 4 of the sensor at k = 1
            // goes to index 4 * 3 + 1 = 13.
            if (shared) shared->Register(shared, load->sensors[k].first->sensorStream.instanceId, value);
            (*load->levelValues)[static_cast<std::size_t>(load->pointCount) * count + k] = value;
          }
          ++load->pointCount;
        });
      },
      [weakLoad, weakCore, tile] {
        const auto load = weakLoad.lock();
        const auto core = weakCore.lock();
        if (!load || !core) return;
        // Queued behind the block tasks of this selection, so the values and pointCount are final
        // when it runs. Afterwards the vector is shared by the cache and the tile and must not
        // change.
        core->Post([load, weakCore, tile] {
          if (load->isCancelled) return;
          const auto shared = weakCore.lock();
          if (!shared) return;
          std::shared_ptr<const std::vector<float>> values = load->levelValues;
          {
            std::lock_guard<std::mutex> lock(shared->cacheMutex);
            shared->cache.push_back({values, load->start, load->end, load->pointCount});
            while (shared->cache.size() > ZQLArraySensorTrackTileProvider::kCacheLimit) shared->cache.pop_front();
          }
          FinishOnMainThread(tile, values, load->pointCount, load->SensorIds());
        });
      });
}

// Paints the background first and returns just that while there is nothing to plot. The picture is
// at least 1 x 1, as QPainter cannot paint on an empty image.
QImage ZQLArraySensorTrackTile::Render() const {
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
  const auto core = mCore.lock();
  const int32_t n = mPointCount;
  if (!isReady() || !mValues || n < 1 || !core) {
    return picture;
  }
  painter.setRenderHint(QPainter::Antialiasing);
  const std::size_t count = mSensors.size();
  // Unflipped: r is the bounds inset by 1 point at top and bottom, y up from the bottom.
  const double bottom = 1;
  const double rh = h - 2;
  for (std::size_t k = 0; k < count; ++k) {
    const double maximum = core->MaxValue(mSensors[k]);
    const auto y = [&](int32_t i) {
      const float v = (*mValues)[static_cast<std::size_t>(i) * count + k];
      // With h = 50, rh is 48: the value 0 lies at y = 49, half the maximum at 25 and the maximum
      // itself at 1. Negative values are drawn as 0.
      return h - (bottom + rh * std::max(v, 0.0f) / maximum);
    };
    QPainterPath path;
    path.moveTo(0, y(0));
    // Points are spread evenly by index, not by time: 5 points on a width of 200 lie at 0, 50,
    // 100, 150 and 200. With a single point the loop body does not run, which avoids a division by
    // n - 1 = 0.
    for (int32_t i = 1; i < n; ++i) path.lineTo(i * w / (n - 1), y(i));
    painter.strokePath(path, QPen(k % 2 == 0 ? mLevel1 : mLevel2, 1.5));
  }
  return picture;
}

ZQLArraySensorTrackTileProvider::ZQLArraySensorTrackTileProvider(
    const std::shared_ptr<SeekableStreamGroupSource>& source, StreamIdentifier stream)
    : mCore(std::make_shared<Core>()), mStream(stream) {
  // Held weakly, so the provider does not keep the source open; a load that starts after the
  // source has gone ends without values.
  mCore->source = source;
  mCore->queue =
      ZqThreadPoolSingleton::GetInstance().GetThreadPool(ZqThreadPoolType::Internal).CreateQueue(kQueueName, 1);
}

ZQLArraySensorTrackTileProvider::~ZQLArraySensorTrackTileProvider() {
  std::unique_ptr<BasicWorkQueue<ZqSharedThreadPool>> queue;
  {
    // Takes the queue out under the lock but destroys it after the release. A task still running
    // may call Post, which needs the same mutex and would otherwise block while the queue is being
    // destroyed.
    std::lock_guard<std::mutex> lock(mCore->queueMutex);
    queue = std::move(mCore->queue);
  }
  queue.reset();
}

std::shared_ptr<SeekableStreamGroupSource> ZQLArraySensorTrackTileProvider::source() const {
  return mCore->source.lock();
}

// Cuts the tile to the source's range, if the source is still there. The cut ends are also what
// the cache stores, so a lookup has to use them and not the requested ones.
std::unique_ptr<ZQLTrackTileLayer> ZQLArraySensorTrackTileProvider::getTrackTileFrom(const ZQLStreamTimestamp& from,
                                                                                     const ZQLStreamTimestamp& to) {
  ZQLStreamTimestamp start = from;
  ZQLStreamTimestamp end = to;
  if (const auto shared = source()) {
    start = std::max(start, ZQLStreamTimestamp::timestampWithStreamTimestamp(shared->GetStartPosition()));
    end = std::min(end, ZQLStreamTimestamp::timestampWithStreamTimestamp(shared->GetEndPosition()));
  }
  return std::make_unique<ZQLArraySensorTrackTile>(start, end, mStream, mCore);
}

// The track has no height until some sensor has gone above kInitialMaximum. The listener's notice
// from Register is the moment to ask again.
double ZQLArraySensorTrackTileProvider::trackTileHeight() const {
  std::lock_guard<std::mutex> lock(mCore->maximaMutex);
  for (const auto& [sensor, maximum] : mCore->maxValues) {
    (void)sensor;
    if (maximum > kInitialMaximum) return 50;
  }
  return 0;
}

// The listener must stay alive until it is replaced or set to null, because Register calls it
// through the bare pointer.
void ZQLArraySensorTrackTileProvider::setTileUpdateDelegate(TileProviderUpdateListener* listener) {
  mCore->delegate = listener;
}

float ZQLArraySensorTrackTileProvider::getMaxValueForSensorKey(uint16_t sensorId) { return mCore->MaxValue(sensorId); }

void ZQLArraySensorTrackTileProvider::registerValueForSensorKey(uint16_t sensorId, float value) {
  mCore->Register(mCore, sensorId, value);
}

// Both ends have to match exactly; an overlapping range is no hit. The returned record is a copy
// that shares its values with the cache, so it stays usable after the cache has dropped its own.
std::optional<ZQLArraySensorTrackTileProvider::SensorData> ZQLArraySensorTrackTileProvider::dataFromCacheStart(
    const ZQLStreamTimestamp& start, const ZQLStreamTimestamp& end) const {
  std::lock_guard<std::mutex> lock(mCore->cacheMutex);
  for (const auto& record : mCore->cache) {
    if (record.startTimestamp == start && record.endTimestamp == end) {
      if (!record.sensorData) return std::nullopt;
      return record;
    }
  }
  return std::nullopt;
}

std::size_t ZQLArraySensorTrackTileProvider::cacheSize() const {
  std::lock_guard<std::mutex> lock(mCore->cacheMutex);
  return mCore->cache.size();
}
