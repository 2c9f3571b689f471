#pragma once

#include <shell/timeline/ZQLStreamTimestamp.h>
#include <shell/timeline/ZQLTrackTileLayer.h>
#include <shell/timeline/ZQLTrackTileProvider.h>

#include <core/stream/block/StreamIdentifier.h>

#include <QColor>
#include <QImage>
#include <QPointer>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class SeekableStreamGroupSource;
struct ZQLSensorTileLoad;

// The tiles of the "RPM indication" track: each tile reads its stretch of an array's sensor
// stream (and the 2 s before it, to fill the averagers) and keeps, for every pulse sensor that
// the stream's "SensorKeys" describe, up to 256 averaged speeds, drawn as one curve per sensor.
// The provider keeps one maximum per sensor (starting at 10, only growing) that scales the
// curves of all its tiles; the track has no height until a maximum exceeds 10. A maximum that
// grows tells the update listener at once (on the calculation queue) and redraws every tile of
// the provider from the main thread. Tiles compute one after another on the provider's serial
// queue; finished stretches are cached (500). The source is held weakly. Main thread, except
// where a comment says otherwise.
class ZQLArraySensorTrackTileProvider : public ZQLTrackTileProvider {
 public:
  static constexpr const char* kQueueName = "com.brellix.ZQLArraySensorTrackTile tile calculation queue";
  static constexpr std::size_t kCacheLimit = 500;
  static constexpr int kMaxPoints = 256;
  static constexpr float kInitialMaximum = 10;

  struct SensorData {
    std::shared_ptr<const std::vector<float>> sensorData;
    ZQLStreamTimestamp startTimestamp;
    ZQLStreamTimestamp endTimestamp;
    int32_t pointCount = 0;
  };

  ZQLArraySensorTrackTileProvider(const std::shared_ptr<SeekableStreamGroupSource>& source, StreamIdentifier stream);
  // Waits until every queued calculation has run.
  ~ZQLArraySensorTrackTileProvider() override;

  std::shared_ptr<SeekableStreamGroupSource> source() const;

  std::unique_ptr<ZQLTrackTileLayer> getTrackTileFrom(const ZQLStreamTimestamp& from,
                                                      const ZQLStreamTimestamp& to) override;
  // 50 points once some sensor's maximum exceeds 10, else 0. Any thread.
  double trackTileHeight() const override;
  double trackTileMinWidth() const override { return 300; }
  double trackTileMaxWidth() const override { return 800; }
  int64_t trackTileMinDuration() const override { return 0; }
  // Not owned; must outlive the provider or be replaced first.
  void setTileUpdateDelegate(TileProviderUpdateListener* listener) override;

  // The maximum of the sensor (its 16-bit id); 10 for one not seen yet, which is then stored.
  // Any thread.
  float getMaxValueForSensorKey(uint16_t sensorId);
  // Raises the sensor's maximum to the value when it is greater. Any thread.
  void registerValueForSensorKey(uint16_t sensorId, float value);
  std::optional<SensorData> dataFromCacheStart(const ZQLStreamTimestamp& start, const ZQLStreamTimestamp& end) const;
  std::size_t cacheSize() const;

  struct Core;

 private:
  std::shared_ptr<Core> mCore;
  StreamIdentifier mStream;
};

// One tile of the "RPM indication" track.
class ZQLArraySensorTrackTile : public ZQLTrackTileLayer {
  Q_OBJECT

 public:
  ZQLArraySensorTrackTile(const ZQLStreamTimestamp& start, const ZQLStreamTimestamp& end, StreamIdentifier stream,
                          std::weak_ptr<ZQLArraySensorTrackTileProvider::Core> core);
  ~ZQLArraySensorTrackTile() override;

  void cancel() override;
  // The finished points, interleaved by point (point p of sensor k at p x sensors + k), with
  // the ids of the sensors in their order (main thread).
  void showValues(std::shared_ptr<const std::vector<float>> values, int32_t pointCount, std::vector<uint16_t> sensors);
  const std::shared_ptr<const std::vector<float>>& values() const { return mValues; }
  int32_t pointCount() const { return mPointCount; }
  const std::vector<uint16_t>& sensorIds() const { return mSensors; }
  // Drops the drawn picture, so that the next paint scales the curves anew.
  void redraw();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  static void TriggerDataLoad(const std::shared_ptr<ZQLSensorTileLoad>& load,
                              const std::weak_ptr<ZQLArraySensorTrackTileProvider::Core>& weakCore,
                              QPointer<ZQLArraySensorTrackTile> tile);
  static void FinishOnMainThread(QPointer<ZQLArraySensorTrackTile> tile,
                                 std::shared_ptr<const std::vector<float>> values, int32_t pointCount,
                                 std::vector<uint16_t> sensors);
  QImage Render() const;

  std::weak_ptr<ZQLArraySensorTrackTileProvider::Core> mCore;
  std::shared_ptr<ZQLSensorTileLoad> mLoad;
  std::shared_ptr<const std::vector<float>> mValues;
  int32_t mPointCount = 0;
  std::vector<uint16_t> mSensors;
  QColor mTop;
  QColor mBottom;
  QColor mLevel1;
  QColor mLevel2;
  QImage mPicture;
};
