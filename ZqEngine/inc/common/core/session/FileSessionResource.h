#pragma once

#include <core/session/SessionResource.h>
#include <core/session/SourceSelection.h>

#include <core/recording/format/ZqRecordingDecryption.h>

#include <core/stream/block/StreamGroupSource.h>

#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/signal/ZqSignal.h>
#include <zqf/time/ZqTimeRange.h>
#include <zqf/time/ZqTimestamp.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <tuple>
#include <vector>

class BeamformingConfigurationCache;
class SeekableStreamGroupSource;
class ServerStreamsConnection;
class SourceQueryResult;
class StreamsSelection;
class ZqEngine;

// The playback of recordings in a session: one recording (a local file, or a file relayed by the
// recording server whose connection is set), or every recording that overlaps a time range
// (time-range mode), wrapped in one synchroniser. All operations may be called from any thread.
//
// Playing: with an engine whose module fills the audio endpoint's role, setting a synchroniser
// connects the endpoint's trigger. Each trigger hands the synchroniser the next stretch of the
// recording from the read position (1 % longer than the trigger's block); while "Playing" (and
// once more after a stop, so that the stop reaches the consumers) it first has the recording
// publish that stretch, moves the read position on by the block (back to the loop start when it
// leaves the loop, to the recording's start at its end) and fires the audio-block-time signal
// with the recording's position. The trigger runs on the audio processing thread and never
// waits: while the sources are being swapped it skips its block.
class FileSessionResource : public SessionResource, public SourceSelection {
 public:
  static constexpr const char* kResourceKey = "com.brellix.session.FileSessionResource";
  static constexpr const char* kPlaying = "Playing";
  static constexpr const char* kNotPlaying = "Not playing";
  static constexpr const char* kNoSources =
      "StartStopCurrentTimestamp FileSessionResource::GetStartStopCurrentTimestamp() No sources.";
  // One audio pull of 256 samples at 44.1 kHz, in whole nanoseconds, and the pre-roll of a
  // stopped jump (25 pulls).
  static constexpr int64_t kPullPeriodNs = 5'804'988;
  static constexpr int64_t kPreRollNs = 25 * kPullPeriodNs;
  // How long a stopped jump's pre-roll waits for a reader that has not buffered its next stretch
  // (one sharing its thread with selections) before it reads on without it.
  static constexpr int64_t kPreRollWaitNs = 10'000'000'000;
  // The results of OpenFile.
  static constexpr int kOpened = 0;
  static constexpr int kOpenCancelled = 1;
  static constexpr int kOpenWrongPassword = 2;
  static constexpr int kOpenFailed = 3;

  // Without an engine (or without an audio endpoint in it) nothing drives the playback. With a
  // configuration cache, a local recording with an array group has the beamforming
  // configurations of its geometry stored there while it opens, before it plays; without one
  // they are made when first used.
  explicit FileSessionResource(ZqEngine* engine = nullptr,
                               std::shared_ptr<BeamformingConfigurationCache> configurationCache = nullptr);
  // Drops the trigger and waits for a trigger that is running.
  ~FileSessionResource() override;
  FileSessionResource(const FileSessionResource&) = delete;
  FileSessionResource& operator=(const FileSessionResource&) = delete;

  std::string GetId() const override { return kResourceKey; }
  // "SetFilePosition" with "newCurrent" (a timestamp, or a number of seconds since 1970) jumps
  // there reading up to the target (JumpToPosition) and answers "currentPos", "startPos" and
  // "endPos" in seconds, taken before the jump has completed.
  // "SetLooping" with "looping" (converted to a bool), "startTime" and "endTime" (timestamps)
  // loops playback over that stretch clipped to the source and answers "start" and "end" in
  // seconds and "loopState" 1; it throws ZqException InvalidInput "start must be before end"
  // when the clipped start is after the clipped end. Without both times it loops the last 5 s
  // before the current position (from the start when less was played). With "looping" false the
  // loop covers the whole source and the answer is only "loopState" 0. With nothing open both
  // throw the " No sources." error.
  // "StartReading" and "StopReading" start and stop playback and answer {"playbackstate"} with
  // the state afterwards. "CloseSource" closes the recording and answers {"status": "success"}.
  // "GetFileProgress" answers "currentPos", "startPos" and "endPos" in seconds since 1970, or
  // only "error" with nothing open. "GetLooping" answers "looping" and, when true, "startTime"
  // and "endTime" (timestamps). Missing arguments fail with the key-value list's error; any other
  // name throws ZqUnknownCommandError.
  // "OpenFile" with "filename" (a string) opens it (OpenFile) and answers "status": "opening file"
  // with "sourceInformation" ({"inputStreams", "uniqueIdentifier"}), or "cancelled", "wrong
  // password" or "failed". "PlayTimeRange" with "startRange" and "endRange" (timestamps) answers
  // "status": "opening" or "failed". "GetSourceAttributes" with "uniqueIdentifier" answers the
  // source information of that synced source, or an empty list; without the argument it throws
  // std::runtime_error "Missing argument uniqueIdentifier".
  ZqKeyValueList HandleCommand(const std::string& command, const ZqKeyValueList& arguments) override;
  // Closes what is open, then opens the recording at path (relayed by the server connection
  // when one is set) and connects the trigger; playback stays "Not playing" at its start. The
  // decryption-password callback is asked for the password of an encrypted recording; the
  // file-open-progress signal fires on this thread while it opens. Returns kOpened;
  // kOpenCancelled when the password prompt was cancelled or CloseSource was called meanwhile
  // (what was opened then stays open until that close); kOpenWrongPassword; kOpenFailed for any
  // other failure, a server that cannot relay files included. After a failure nothing is open
  // and the file path is empty (a refused relay keeps the path).
  int OpenFile(const std::string& path);
  std::string GetFilePath() const;
  // The last component of the file path; empty for a path that ends in a slash.
  std::string GetFileName() const;
  // Called with the text of a reading error of the played local recording, on the reader's
  // thread; what it throws is logged. Without one the error goes back to the reader.
  void SetFilePlaybackErrorHandler(std::function<void(const std::string&)> handler);
  // Asked for the password of an encrypted recording while OpenFile runs, on its thread.
  void SetDecryptionPasswordCallback(ZqPasswordCallback callback);
  // Whether a recording server's connection is set.
  bool IsRelaying() const;
  // Whether exactly one recording is open and it was decrypted with a key.
  bool SourceIsEncrypted() const;
  // Fires the file-open-progress signal; answers true once CloseSource has been called.
  bool CheckCancellation(double progress);
  // Fires with the fraction done (0 to 1) while a local recording opens.
  ZqSignal<void(double)>& GetFileOpenProgressSignal() { return mFileOpenProgress; }
  // Closes what is open: drops the synchroniser, the time-range query and the trigger. An
  // OpenFile that runs meanwhile notices it at its next progress step.
  void CloseSource();

  // Asks the recordings of a time range; the application sets it to its source discovery's
  // query. Its errors pass through PlayTimeRange.
  using FileSourcesQuery = std::function<std::shared_ptr<SourceQueryResult>(ZqTimeRange)>;
  void SetFileSourcesQuery(FileSourcesQuery query);
  // Closes what is open and plays every recording of the query's answer as one source, from the
  // range's start; the list follows the answer's updates (then the play-time-range-updated
  // signal fires). False, with nothing open, without a query or an answer. When the read
  // position leaves the range, playback jumps back to its start.
  bool PlayTimeRange(ZqTimestamp start, ZqTimestamp end);
  ZqSignal<void()>& GetPlayTimeRangeUpdatedSignal() { return mPlayTimeRangeUpdated; }

  // Asks the recording archive for an index update; the application sets it to its storage's.
  void SetRecordingArchiveUpdate(std::function<void()> update);
  // Has the recording archive index its folders again, so that files written there (exports)
  // appear among the recordings; nothing without an update set.
  void TriggerRecordingArchive();

  // Jumps to start without reading up to it, then plays until the recording's position reaches
  // 5 ms before end (or its end, or it went back over the middle of the selection), stops and
  // calls done once, on the audio thread. Blocks until playback has started; returns at once
  // with nothing open, and when what is open is closed before the jump completed (done is then
  // never called).
  void PlaySelection(ZqTimestamp start, ZqTimestamp end, std::function<void()> done);
  // Follows the session's signal path: selecting another source there closes an open recording
  // (a time-range playback stays open). Throws the session's error without a signal path.
  void SetupForSession(Session& session) override;
  // Drops the trigger and stops following the signal path; what is open stays open.
  void SessionWillTerminate() override;

  // Sets "Playing" (firing the playback-state signal) and starts the recording's sources.
  // Nothing without a synchroniser.
  void StartReading();
  // Sets "Not playing" (firing the playback-state signal, also with nothing open) and stops the
  // sources; the next trigger still passes the stop on to the consumers.
  void StopReading();
  std::string GetPlaybackState() const;
  // Moves playback to the position. In time-range mode: stops, jumps every recording there and
  // plays on from it once the last of them is done. While playing: stops, jumps there and plays
  // on from it once the jump is done. While stopped: the position is put on the grid of one audio pull period
  // (5,804,988 ns, counted from 1970) and held within the loop; the recording is read from 25
  // periods before it (not before its start). With readUpToTarget the trigger reads on until it
  // reaches the target and then stops the recording, which keeps "Not playing"; until then the
  // target is the current position. The jump completes on the recording's thread and fires the
  // file-position signal. Nothing with nothing open.
  void JumpToPosition(ZqTimestamp position, bool readUpToTarget);
  // {"playbackstate": the playback state}.
  ZqKeyValueList GetPlaybackStateAsList() const;
  // The start of the next stretch handed to the synchroniser; the zero timestamp with nothing
  // open.
  ZqTimestamp GetReadPosition() const { return ZqTimestamp(mReadPositionNs.load()); }
  // The rate whose trigger drives the playback: OmniAudioRate when the recording asks for it,
  // else ArrayRate (also with nothing open).
  StreamGroupSource::EndpointProcessingRate GetProcessingRate() const;
  // The audio endpoint's trigger slot: plays one audio block (see the class comment).
  void TriggerFileLoop(ZqTimeRange range);
  // Start, end and current position of the played recording (its first seekable source; the
  // target while a stopped jump reads up to it); in time-range mode the earliest start, the
  // latest end and the read position. Three zero timestamps with nothing open.
  std::tuple<ZqTimestamp, ZqTimestamp, ZqTimestamp> GetStartStopCurrentTimestamp() const;
  // Fires with the playback state's text ("Playing", "Not playing") when playback starts or stops.
  ZqSignal<void(std::string)>& GetPlaybackStateChangedSignal() { return mPlaybackStateChanged; }
  // Fires when the playback position jumps.
  ZqSignal<void()>& GetFilePositionChangedSignal() { return mFilePositionChanged; }
  // Fires on the audio thread after every played block with the recording's position.
  ZqSignal<void(ZqTimestamp)>& GetAudioBlockTimeChangedSignal() { return mAudioBlockTimeChanged; }
  std::string GetSourceName() const override { return kResourceKey; }
  void SetServerConnection(std::shared_ptr<ZqServerConnection> connection) override;
  void ClearServerConnection() override;
  // The recording server the resource opens its recordings on; null for this machine's.
  std::shared_ptr<ZqServerConnection> GetServerConnection() const;
  // Starts the relayed recording while the server's relay is not running yet.
  void StartRelay() override;
  // Stops the relayed recording while the server's relay is running.
  void StopRelay() override;
  std::shared_ptr<StreamDataSynchronizer> GetStreamDataSynchronizer() const override;
  // Replaces the synchroniser (its first seekable source becomes the played recording, read
  // from its start), connects the trigger, then fires the sources-changed signal. A null one
  // closes the recording and drops the trigger.
  void SetStreamDataSynchronizer(std::shared_ptr<StreamDataSynchronizer> synchronizer);

  // Records the selection that is being played; it is cancelled by CancelPlaySelection.
  void SetPlaySelection(std::shared_ptr<StreamsSelection> selection);
  // Stops a running playback of a selection: a PlaySelection ends without calling its done
  // (playback stops when it is playing), and the recorded selection is cancelled and forgotten.
  void CancelPlaySelection();

 private:
  void PlaybackStateChanged(const std::string& state);
  // Throws ZqException Unavailable kNoSources with nothing open.
  void ThrowWhenNothingOpen() const;
  void FirePlayTimeRangeUpdatedSignal();
  // Whether the playing step of the trigger finishes the running selection (file mode); arms it
  // on the first block before its middle.
  bool SelectionFinishes(const SeekableStreamGroupSource& source, int64_t readNs);
  void ConnectTrigger();
  std::shared_ptr<SeekableStreamGroupSource> SingleSource() const;
  // Whether source is the played recording.
  bool IsSingleSource(const std::weak_ptr<SeekableStreamGroupSource>& source) const;
  // Takes over an opened source under the held exclusive lock.
  void AdoptSourceLocked(std::shared_ptr<SeekableStreamGroupSource> source);
  void SetFilePath(std::string path);
  // The slot of the signal path's selected-source signal.
  void SelectedSourceChanged(const ZqKeyValueList& selection);

  // Tells a slot (the selected-source slot, the trigger) whether the resource is still there;
  // the destructor waits for a slot that runs.
  struct SlotGuard {
    std::mutex mutex;
    bool alive = true;
  };

  // Tells a jump's completion, on a reader's thread, whether the resource is still there; the
  // completion holds it for its whole run, and the destructor waits for one that runs. Recursive:
  // what a completion calls may complete another jump on the same thread.
  struct JumpGuard {
    std::recursive_mutex mutex;
    bool alive = true;
  };

  // The playback-error hook, shared with the reader's error function, which may outlive us.
  struct ErrorHook {
    std::mutex mutex;
    std::function<void(const std::string&)> handler;
  };

  ZqEngine* const mEngine;
  const std::shared_ptr<BeamformingConfigurationCache> mConfigurationCache;
  const std::shared_ptr<SlotGuard> mSlotGuard = std::make_shared<SlotGuard>();
  const std::shared_ptr<SlotGuard> mTriggerGuard = std::make_shared<SlotGuard>();
  const std::shared_ptr<JumpGuard> mJumpGuard = std::make_shared<JumpGuard>();
  std::mutex mSessionMutex;
  std::vector<ZqScopedConnection> mSessionConnections;
  // Guards the synchroniser and the played recording: exclusive while they are swapped, shared
  // by the trigger (which only tries it) and the playback operations.
  mutable std::shared_mutex mResourceLock;
  std::shared_ptr<StreamDataSynchronizer> mSynchronizer;
  std::shared_ptr<SeekableStreamGroupSource> mSingleSource;
  std::vector<std::shared_ptr<SeekableStreamGroupSource>> mSourceList;
  std::shared_ptr<SourceQueryResult> mTimeRangeResult;
  // Whether a time range is open with recordings to play; read by the selected-source slot.
  std::atomic<bool> mTimeRangeOpen{false};
  ZqScopedConnection mListUpdatedConnection;
  FileSourcesQuery mFileSourcesQuery;
  std::function<void()> mRecordingArchiveUpdate;
  ZqSignal<void()> mPlayTimeRangeUpdated;
  std::mutex mJumpCountMutex;
  int mPendingJumpCount = 0;
  // PlaySelection's state: the trigger arms and finishes it.
  std::atomic<bool> mSelectionActive{false};
  std::atomic<bool> mSelectionArmed{false};
  std::atomic<bool> mPassedMidpoint{false};
  std::atomic<int64_t> mSelectionEndNs{0};
  std::atomic<int64_t> mSelectionMidpointNs{0};
  std::mutex mSelectionMutex;
  std::function<void()> mSelectionDone;
  std::mutex mTriggerMutex;
  ZqScopedConnection mTriggerConnection;
  // Tracked by the trigger's slot, which is not called once it is gone.
  std::shared_ptr<int> mTriggerToken = std::make_shared<int>(0);
  mutable std::mutex mStateMutex;
  std::string mPlaybackState = kNotPlaying;
  std::atomic<bool> mPlaying{false};
  std::atomic<bool> mFlushOnce{false};
  // Counts the stops: a jump made while playing resumes only when no stop came after it.
  std::atomic<uint64_t> mStopCount{0};
  std::atomic<int64_t> mReadPositionNs{0};
  std::atomic<bool> mPendingJump{false};
  std::atomic<int64_t> mJumpTargetNs{0};
  // When the pending jump's pre-roll began, on ZqMonotonicClock.
  std::atomic<int64_t> mPreRollStartNs{0};
  ZqSignal<void(ZqTimestamp)> mAudioBlockTimeChanged;
  mutable std::mutex mMutex;
  std::shared_ptr<StreamsSelection> mPlaySelection;
  ZqSignal<void(std::string)> mPlaybackStateChanged;
  ZqSignal<void()> mFilePositionChanged;
  std::shared_ptr<ZqServerConnection> mServerConnection;
  std::shared_ptr<ServerStreamsConnection> mRelaySource;
  ZqPasswordCallback mPasswordCallback;
  const std::shared_ptr<ErrorHook> mErrorHook = std::make_shared<ErrorHook>();
  ZqSignal<void(double)> mFileOpenProgress;
  std::atomic<bool> mCancelled{false};
  // The played recording is the relayed one.
  std::atomic<bool> mPlayingRelay{false};
  mutable std::mutex mPathMutex;
  std::string mFilePath;
};
