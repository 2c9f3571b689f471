#pragma once

#include <shell/timeline/ZQLStreamTimestamp.h>
#include <shell/timeline/ZQLTrackTileLayer.h>
#include <shell/timeline/ZQLTrackTileProvider.h>

#include <core/stream/block/StreamIdentifier.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <QColor>
#include <QImage>
#include <QPointer>

class SeekableStreamGroupSource;
struct ZQLAudioTileLoad;

// The tiles of a "Sound level indication" track: each tile reads its stretch of one audio
// stream of a recording, at most 256 blocks of it spread over the stretch, and reduces them to
// at most 256 level points (mean absolute sample, as a fraction of full scale), which it draws as
// a filled level curve. All tiles of a provider compute one after another on its serial work
// queue; finished stretches are cached (500, the oldest dropped first), so that a tile for
// exactly the same stretch draws at once. The source is held weakly. This provider reads array
// audio (the first enabled microphone's channel); ZQLAudioTrackTileProvider reads plain audio.
// Main thread, except where a comment says otherwise.
class ZQLArrayAudioTrackTileProvider : public ZQLTrackTileProvider {
 public:
  static constexpr const char* kQueueName = "com.brellix.ZQLArrayAudioTrackTile tile calculation queue";
  static constexpr std::size_t kCacheLimit = 500;
  static constexpr int kMaxPoints = 256;

  // One finished stretch.
  struct AudioData {
    std::shared_ptr<const std::vector<float>> audioData;
    ZQLStreamTimestamp startTimestamp;
    ZQLStreamTimestamp endTimestamp;
    int32_t pointCount = 0;
  };
  // How a tile reads its blocks: the layout of the points over them.
  struct Sizes {
    int64_t sampleSpacingInNanos = -1;
    int64_t blockSpacingInNanos = -1;
    int32_t numberOfBlocks = 0;
    int32_t pointsPerBlock = 0;
  };

  ZQLArrayAudioTrackTileProvider(const std::shared_ptr<SeekableStreamGroupSource>& source, StreamIdentifier stream);
  // Waits until every queued calculation has run.
  ~ZQLArrayAudioTrackTileProvider() override;

  // Empty once the source has gone.
  std::shared_ptr<SeekableStreamGroupSource> source() const;
  const StreamIdentifier& streamIdentifier() const { return mStream; }

  std::unique_ptr<ZQLTrackTileLayer> getTrackTileFrom(const ZQLStreamTimestamp& from,
                                                      const ZQLStreamTimestamp& to) override;
  double trackTileHeight() const override { return 50; }
  double trackTileMinWidth() const override { return 300; }
  double trackTileMaxWidth() const override { return 800; }
  int64_t trackTileMinDuration() const override { return 0; }

  // The first record, oldest first, for exactly this stretch; none when it holds no data. Any
  // thread.
  std::optional<AudioData> dataFromCacheStart(const ZQLStreamTimestamp& start, const ZQLStreamTimestamp& end) const;
  void addToCache(std::shared_ptr<const std::vector<float>> data, int32_t pointCount, const ZQLStreamTimestamp& start,
                  const ZQLStreamTimestamp& end);
  std::size_t cacheSize() const;
  // Waits until the calculations queued so far have run (for tests and teardown).
  void waitForQueue() const;
  // How many blocks the tiles have reduced so far. Any thread.
  int64_t reducedBlockCount() const;

  // The block and point layout of a tile of that duration over blocks of that many samples.
  static Sizes sizesFor(int64_t tileDurationNs, double sampleRateHz, int64_t samplesPerBlock);
  // Adds the mean magnitudes of one block's samples of channel `channel` (every sample when
  // channel is negative, rotating through the channels) to points[base..base + pointsPerBlock).
  static void reduceBlock(const int16_t* samples, int64_t samplesPerChannel, int32_t channelCount, int32_t channel,
                          int32_t pointsPerBlock, float* points);

  struct Core;

 protected:
  enum class Samples { ArrayAudio, PlainAudio };
  ZQLArrayAudioTrackTileProvider(const std::shared_ptr<SeekableStreamGroupSource>& source, StreamIdentifier stream,
                                 Samples samples);

 private:
  std::shared_ptr<Core> mCore;
  StreamIdentifier mStream;
};

// The same tiles over the first plain "Audio" stream of a source; every channel takes part, the
// samples read from the channels in turn.
class ZQLAudioTrackTileProvider : public ZQLArrayAudioTrackTileProvider {
 public:
  ZQLAudioTrackTileProvider(const std::shared_ptr<SeekableStreamGroupSource>& source, StreamIdentifier stream)
      : ZQLArrayAudioTrackTileProvider(source, stream, Samples::PlainAudio) {}
};

// One tile of a sound level track. It starts loading on the provider's queue when made, shows
// at half opacity until its points are in and stops its load when cancelled or destroyed.
class ZQLArrayAudioTrackTile : public ZQLTrackTileLayer {
  Q_OBJECT

 public:
  ZQLArrayAudioTrackTile(const ZQLStreamTimestamp& start, const ZQLStreamTimestamp& end, StreamIdentifier stream,
                         std::weak_ptr<ZQLArrayAudioTrackTileProvider::Core> core);
  ~ZQLArrayAudioTrackTile() override;

  void cancel() override;
  // The finished points (main thread).
  void showLevels(std::shared_ptr<const std::vector<float>> levels, int32_t pointCount);
  const std::shared_ptr<const std::vector<float>>& levels() const { return mLevels; }
  int32_t pointCount() const { return mPointCount; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  static void TriggerDataLoad(const std::shared_ptr<ZQLAudioTileLoad>& load,
                              const std::weak_ptr<ZQLArrayAudioTrackTileProvider::Core>& weakCore,
                              QPointer<ZQLArrayAudioTrackTile> tile);
  static void FinishOnMainThread(QPointer<ZQLArrayAudioTrackTile> tile,
                                 std::shared_ptr<const std::vector<float>> levels, int32_t pointCount);
  QImage Render() const;

  std::weak_ptr<ZQLArrayAudioTrackTileProvider::Core> mCore;
  std::shared_ptr<ZQLAudioTileLoad> mLoad;
  std::shared_ptr<const std::vector<float>> mLevels;
  int32_t mPointCount = 0;
  QColor mTop;
  QColor mBottom;
  QColor mLevel;
  int32_t mStyle = 0;
  QImage mPicture;
};
