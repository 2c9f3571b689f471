#pragma once

#include <core/health/MicrophoneMonitorOptions.h>
#include <core/storage/playback/PlaybackStreamGroup.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

class BeamformingConfigurationCache;
class StreamsStorageSynchronizer;
class ZqCryptoValue;

// The playback group over a recording reader: a storage synchroniser reads the recording ahead,
// each stored stream group is a file stream connection with one receiver per stream, and each
// trigger hands the blocks of its range to the receivers, which publish them on the caller's
// thread. The first trigger after Start carries the event PlaybackStarted, after Stop
// PlaybackStopped (later triggers of a stopped group read nothing), after a jump or rewind
// Jumped; every other one Continuing.
//
// Threads: the playback operations may be called from any thread; the pending event and the
// running flag are single atomic words, the rest is the synchroniser's.
class SynchronizedPlayback : public PlaybackStreamGroup {
 public:
  // Builds the groups: a stream that gets no receiver (a type or format that cannot be played)
  // is skipped with a warning; a group whose "Type" is none of "MicrophoneArray", "OmniAudio"
  // and "ExternalVideoFeed" throws std::runtime_error "void
  // PlaybackStreamGroup::Initiate(MicrophoneMonitorOptions, ProgressFn): Initiate No support
  // for streams of type: <type>". Then the array group from the source attributes and the
  // identifier. filePath may be empty. With an array group and a configuration cache, the
  // cache then stores the configurations of the recording's arrays on this thread. The progress
  // function (may be empty) is told 0.75 before the groups, 0.8f after them, the cache's
  // progress scaled to 0.8 to 1.0 and 1.0 at the end; when it answers true (except while the
  // cache works), building stops there and the group keeps what was built (possibly no groups,
  // no array group, no configurations, no identifier). The cache's errors pass out.
  SynchronizedPlayback(std::shared_ptr<StreamsStorageSynchronizer> synchronizer, MicrophoneMonitorOptions options,
                       std::string filePath, const PlaybackStreamGroup::ProgressFunction& progress,
                       std::shared_ptr<BeamformingConfigurationCache> configurationCache = nullptr);
  // Terminate; what it throws is logged, never let out.
  ~SynchronizedPlayback() override;

  // Removes the groups, then tears the synchroniser down and lets it go. Again: nothing more.
  void Terminate();
  const std::string& GetFilePath() const { return mFilePath; }
  // The key the recording was opened with; null for an unencrypted one.
  std::shared_ptr<ZqCryptoValue> GetDecryptionKey() const override;
  bool IsRunning() const { return mRunning.load(); }
  std::vector<std::string> GetLeftOutStreams() const override { return mLeftOutStreams; }

  StreamGroupSourceIdentifier GetUniqueIdentifier() const override { return mUniqueIdentifier; }
  // The recording's source attributes, with the default "LimitationPolygon" when it has none,
  // and "SourceIdentifier".
  ZqKeyValueList GetStreamGroupSourceAttributes() const override;
  bool IsSeekable() const override { return true; }
  std::vector<BufferFillLevel> GetBufferFillLevels() const override;

  ZqTimestamp GetStartPosition() const override;
  ZqTimestamp GetEndPosition() const override;
  ZqTimestamp GetCurrentPosition() const override;
  void Start() override;
  void Stop() override;
  void JumpToPosition(ZqTimestamp position, CompletionFunction completion) override;
  void Rewind() override;
  bool HasLoop() const override;
  ZqTimestamp GetLoopStart() const override;
  ZqTimestamp GetLoopEnd() const override;
  void SetLoop(ZqTimestamp loopStart, ZqTimestamp loopEnd) override;
  void ClearLoop() override;
  bool AwaitData(ZqTimeRange range, bool bounded) override;
  bool IsBufferedUpTo(ZqTimestamp time) const override;
  bool TriggerNextAudioFrame(ZqTimeRange range) override;
  // The synchroniser's; none once the group is terminated.
  std::vector<ZqTimeRange> GetSkippedStretches() const override;
  // Checks the range ("Cannot start a selection after end", "Cannot start a selection before
  // start", "Cannot end a selection after end", each a std::runtime_error), then gives each
  // stream what its blocks need: array audio its group's array configuration and decoder (a
  // group without array audio throws "Not allowed: This stream has no audio"), video its lens
  // and decoder, sensor data its description, audio its configuration, positions their
  // decoder. A group index beyond the groups throws std::out_of_range. The selection is read
  // by the synchroniser beside playback.
  std::shared_ptr<StreamsSelection> NewSelection(std::set<StreamIdentifier> streams, ZqTimestamp from,
                                                 ZqTimestamp to) override;

  // Hand the recording to the synchroniser; a group opened from one path or reader plays no
  // further files, and these change nothing there.
  void AddSourceFile(ZqSourceFile sourceFile) override;
  void RemoveSourceFile(ZqSourceFile sourceFile) override;
  void UpdateSourceFile(ZqSourceFile sourceFile) override;

 private:
  void Initiate(MicrophoneMonitorOptions options, const PlaybackStreamGroup::ProgressFunction& progress,
                BeamformingConfigurationCache* configurationCache);
  // The synchroniser, or std::runtime_error after Terminate.
  StreamsStorageSynchronizer& Synchronizer() const;

  std::shared_ptr<StreamsStorageSynchronizer> mSynchronizer;
  std::atomic<int32_t> mPendingEvent{0};
  std::atomic<bool> mRunning{false};
  // What was skipped while the groups were built, and why; written by Initiate only.
  std::vector<std::string> mLeftOutStreams;
  std::string mFilePath;
  std::string mUniqueIdentifier;
};
