#pragma once

#include <core/storage/playback/PlaybackStreamGroup.h>
#include <core/stream/block/StreamIdentifier.h>

#include <zqf/time/ZqTimestamp.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>

class BlockInputStream;
class RemoteInputStreamsAdapter;

// The playback group over a RemoteInputStreamsAdapter: it plays the adapter's source from a read
// position of its own, so that the source itself never moves. It mirrors the source's groups
// (attributes, array configuration, camera) with streams of its own under the same identifiers;
// each trigger reads the range [start, end) from the source through a selection and publishes
// the blocks, on the caller's thread, to its own streams. The data are read on demand, so
// AwaitData never waits. Loops are stored and reported but playback does not wrap.
//
// Threads: the playback state (position, running, loop) is guarded by one mutex, not held while
// reading or publishing; triggers come from one thread at a time.
class RemoteReaderPlayback : public PlaybackStreamGroup {
 public:
  // Throws std::invalid_argument kNotOpened for an adapter without source.
  RemoteReaderPlayback(std::shared_ptr<RemoteInputStreamsAdapter> adapter, MessageFunction errorCallback,
                       std::optional<MicrophoneMonitorComplexity> complexity);
  ~RemoteReaderPlayback() override;

  static constexpr const char* kNotOpened = "PlaybackStreamGroup::Create: the reader has no source";

  // The identifier of the source it plays, so beams find the copy under the original's name.
  StreamGroupSourceIdentifier GetUniqueIdentifier() const override;
  ZqKeyValueList GetStreamGroupSourceAttributes() const override;
  bool IsSeekable() const override { return true; }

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
  // Publishes the source's blocks stamped in [start, end) while running, then moves the
  // position to the range's end; false (and nothing published) while stopped. Errors of the
  // source's selection pass out.
  bool TriggerNextAudioFrame(ZqTimeRange range) override;
  std::shared_ptr<StreamsSelection> NewSelection(std::set<StreamIdentifier> streams, ZqTimestamp from,
                                                 ZqTimestamp to) override;

  // A copy plays no recording files of its own: these change nothing.
  void AddSourceFile(ZqSourceFile sourceFile) override;
  void RemoveSourceFile(ZqSourceFile sourceFile) override;
  void UpdateSourceFile(ZqSourceFile sourceFile) override;

 private:
  std::shared_ptr<RemoteInputStreamsAdapter> mAdapter;
  std::shared_ptr<SeekableStreamGroupSource> mSource;
  MessageFunction mErrorCallback;
  std::optional<MicrophoneMonitorComplexity> mComplexity;
  std::map<StreamIdentifier, std::shared_ptr<BlockInputStream>> mStreams;

  mutable std::mutex mMutex;
  ZqTimestamp mPosition;
  bool mRunning = false;
  bool mHasLoop = false;
  ZqTimestamp mLoopStart;
  ZqTimestamp mLoopEnd;
};
