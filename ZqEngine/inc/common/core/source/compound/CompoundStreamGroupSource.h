#pragma once

#include <core/recording/format/ZqSourceAttributes.h>
#include <core/recording/format/ZqSourceFile.h>
#include <core/stream/block/SeekableStreamGroupSource.h>

#include <zqf/signal/ZqScopedConnection.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class BeamformingConfigurationCache;
class PlaybackStreamGroup;
class ZqLocalSourceArchive;

// The recordings of one recorded source in one local archive, inside a fixed time window, as
// one seekable source. It reads nothing itself: it owns at most one underlying
// PlaybackStreamGroup over all its recordings (sorted by start, then end), made only while the
// times it is asked for lie in its window or a selection made from it is alive, and dropped
// otherwise, so that recordings are open only while they are played. Positions, ranges and
// windows are absolute and handed unchanged to the underlying group.
//
// Its input stream groups and block streams are wrappers (CompoundInputStreamGroupWrapper,
// CompoundBlockInputStreamWrapper), built once with the source from its stored attributes;
// they follow UnderlyingSourceChanged, which fires with each new underlying group and with an
// empty pointer when it is dropped, so consumers attach to the wrappers once.
//
// Presence (UpdateUnderyingSourcePresence) runs at every jump, rewind, trigger and wait while
// running, and at NewSelection and the array groups' GetArrayConfiguration when there is no
// group. A source whose recordings have all been removed (HasSourceFiles() false) builds no
// group any more, drops the one it has as soon as no selection needs it and hands out only
// empty selections; its owner may drop it.
//
// Threads: every operation may be called from any thread. Operations that call into the
// underlying group or fire UnderlyingSourceChanged (presence, jumps, triggers, loops, start,
// the recording list changes, NewSelection) are serialised by one recursive operation mutex,
// so a consumer that runs inside a trigger may call them again on the same thread. The plain
// members are guarded by a second mutex that is held only to read or write them, never while
// calling out; the paths that block deliveries run on (the wrappers' consumers) take only that
// one, so the operation mutex may be held while the wrappers detach from the streams of an old
// group (which waits for deliveries running on them). AwaitData waits without the operation
// mutex. Direct consumers of the wrappers that run on a thread other than the trigger's must
// not call the serialised operations (they would wait for a detach that waits for them).
class CompoundStreamGroupSource : public SeekableStreamGroupSource {
 public:
  using UnderlyingSourceSlot = std::function<void(std::shared_ptr<PlaybackStreamGroup>)>;

  // Reads the attributes of the first recording as given from the archive, sorts a copy of the
  // recordings, learns the unique identifier and the array group from a playback group built
  // and dropped at once, and adds one group wrapper per stream group of the attributes. The
  // window is start to end; the source is stopped, without underlying group and without loop.
  // Throws std::invalid_argument "CompoundStreamGroupSource::CreateCompoundStreamGroupSource:
  // no recordings" for an empty list, "...: start after end" when start lies after end, and
  // std::runtime_error "CompoundStreamGroupSource::CompoundStreamGroupSource: encrypted
  // recording not supported" when a recording needs a password; failures of the archive and of
  // the playback group pass through. Given a configuration cache, that first playback group
  // has it store the beamforming configurations of the recordings' array group (the later
  // groups find them there); its failures pass through too.
  static std::shared_ptr<CompoundStreamGroupSource> CreateCompoundStreamGroupSource(
      std::vector<ZqSourceFile> recordings, std::shared_ptr<ZqLocalSourceArchive> archive, ZqTimestamp start,
      ZqTimestamp end, std::shared_ptr<BeamformingConfigurationCache> configurationCache = nullptr);

  ~CompoundStreamGroupSource() override;

  // Appends the recording (no check for duplicates), re-sorts and hands it to the underlying
  // group, if any.
  void AddSourceFile(ZqSourceFile sourceFile);
  // Erases the first recording with the same file path, re-sorts and hands the given descriptor
  // to the underlying group, if any; a path that is not listed changes nothing. Removing the
  // last recording drops the underlying group unless a selection is alive.
  void RemoveSourceFile(ZqSourceFile sourceFile);
  // Replaces the first recording with the same file path by the given one, re-sorts and hands
  // it to the underlying group, if any; a path that is not listed changes nothing.
  void UpdateSourceFile(ZqSourceFile sourceFile);
  // False once every recording has been removed.
  bool HasSourceFiles() const;
  // The recordings, sorted.
  std::vector<ZqSourceFile> GetSourceFiles() const;

  StreamGroupSourceIdentifier GetUniqueIdentifier() const override;
  // A copy of the stored source attribute list.
  ZqKeyValueList GetStreamGroupSourceAttributes() const override;
  // Always true.
  bool IsSeekable() const override;
  // The underlying group's, or none without one.
  std::vector<BufferFillLevel> GetBufferFillLevels() const override;

  // The window's bounds and the last position jumped to or triggered.
  ZqTimestamp GetStartPosition() const override;
  ZqTimestamp GetEndPosition() const override;
  ZqTimestamp GetCurrentPosition() const override;
  // Sets the running flag and starts the underlying group, if any; creates none.
  void Start() override;
  // Clears the running flag only.
  void Stop() override;
  // Stores the position (not clamped), runs presence for it and hands the jump to the
  // underlying group, which calls completion when done; without a group calls completion (if
  // set) at once on this thread.
  void JumpToPosition(ZqTimestamp position, CompletionFunction completion) override;
  void Rewind() override;
  // True when the start lies before the loop start or the loop end before the end.
  bool HasLoop() const override;
  ZqTimestamp GetLoopStart() const override;
  ZqTimestamp GetLoopEnd() const override;
  // Stores the bounds; the underlying group loops by itself when the loop lies within its
  // extent (start not before its start, end before its end), otherwise the trigger jumps back.
  // A group made later is not told.
  void SetLoop(ZqTimestamp loopStart, ZqTimestamp loopEnd) override;
  // Distant past to distant future, and the underlying group's loop cleared.
  void ClearLoop() override;
  // False while stopped; else presence for the range and the underlying group's answer (false
  // without one).
  bool AwaitData(ZqTimeRange range, bool bounded) override;
  // The underlying group's answer (true without one).
  bool IsBufferedUpTo(ZqTimestamp time) const override;
  // False while stopped; else presence for the range, the underlying group's trigger and
  // position (the range's start without a group), and a jump to the loop start once the
  // position has passed the loop end.
  bool TriggerNextAudioFrame(ZqTimeRange range) override;
  // The window clamped to the underlying group's extent (made for the whole window when there
  // is none): an EmptyStreamsSelection when nothing is left of it, else a
  // CompoundStreamSelection that keeps the group in place while it lives.
  std::shared_ptr<StreamsSelection> NewSelection(std::set<StreamIdentifier> streams, ZqTimestamp from,
                                                 ZqTimestamp to) override;

  // Creates or drops the underlying group after the end of the range: inside the window (both
  // bounds included) or while a selection is alive a group is made if there is none (started
  // when running) and announced; outside with no selection alive the group is stopped (when
  // running), dropped and an empty pointer announced. Throws std::runtime_error
  // "CompoundStreamGroupSource::UpdateUnderyingSourcePresence: encrypted recording not
  // supported" when a recording needs a password; the source then stays without group.
  void UpdateUnderyingSourcePresence(ZqTimeRange range);

  // For the wrappers. The slot runs on the thread that ran presence, under the operation mutex.
  ZqScopedConnection ConnectToUnderlyingSourceChanged(UnderlyingSourceSlot slot);
  // The current underlying group, or empty.
  std::shared_ptr<PlaybackStreamGroup> GetUnderlyingSource() const;
  const ZqSourceAttributes& GetSourceAttributes() const { return mSourceAttributes; }
  // The number of CompoundStreamSelection objects of this source that exist.
  int32_t GetLiveSelectionCount() const { return mLiveSelectionCount; }

 private:
  friend class CompoundStreamSelection;  // counts itself in and out, on any thread
  struct Signals;

  CompoundStreamGroupSource(ZqSourceAttributes attributes, std::shared_ptr<ZqLocalSourceArchive> archive,
                            ZqTimestamp start, ZqTimestamp end);

  std::shared_ptr<PlaybackStreamGroup> OpenPlayback(
      const char* encryptedError, std::shared_ptr<BeamformingConfigurationCache> configurationCache = nullptr) const;
  // Drops the underlying group when no selection is alive; the operation mutex is held.
  void DropUnusedUnderlyingGroup();
  void SortSourceFiles();

  // Fixed from construction on.
  const ZqSourceAttributes mSourceAttributes;
  const std::shared_ptr<ZqLocalSourceArchive> mArchive;
  const ZqTimestamp mStartPosition;
  const ZqTimestamp mEndPosition;
  StreamGroupSourceIdentifier mUniqueIdentifier;   // set by the factory
  std::weak_ptr<CompoundStreamGroupSource> mSelf;  // set by the factory

  std::atomic<int32_t> mLiveSelectionCount{0};
  std::unique_ptr<Signals> mSignals;

  mutable std::recursive_mutex mOperationMutex;
  mutable std::mutex mStateMutex;  // guards the members below
  ZqTimestamp mCurrentPosition;
  ZqTimestamp mLoopStart;
  ZqTimestamp mLoopEnd;
  bool mRunning = false;
  std::vector<ZqSourceFile> mSourceFiles;
  std::shared_ptr<PlaybackStreamGroup> mUnderlyingGroup;
};
