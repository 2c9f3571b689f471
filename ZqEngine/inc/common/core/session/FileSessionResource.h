#pragma once

#include <core/session/SessionResource.h>
#include <core/session/SourceSelection.h>

#include <core/stream/block/StreamGroupSource.h>

#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/signal/ZqSignal.h>
#include <zqf/time/ZqTimeRange.h>
#include <zqf/time/ZqTimestamp.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <tuple>

class SeekableStreamGroupSource;
class StreamsSelection;
class ZqEngine;

// The playback of a recording in a session: the synchroniser of the played recording and the
// selection whose blocks are being played, if any. It keeps a recording server's connection but
// relays nothing yet. All operations may be called from any thread.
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
  // One audio pull of 256 samples at 44.1 kHz, in whole nanoseconds, and the pre-roll of a
  // stopped jump (25 pulls).
  static constexpr int64_t kPullPeriodNs = 5'804'988;
  static constexpr int64_t kPreRollNs = 25 * kPullPeriodNs;

  // Without an engine (or without an audio endpoint in it) nothing drives the playback.
  explicit FileSessionResource(ZqEngine* engine = nullptr);
  // Drops the trigger and waits for a trigger that is running.
  ~FileSessionResource() override;
  FileSessionResource(const FileSessionResource&) = delete;
  FileSessionResource& operator=(const FileSessionResource&) = delete;

  std::string GetId() const override { return kResourceKey; }
  // "SetFilePosition" with "newCurrent" (a timestamp) moves every seekable source of the
  // synchroniser and the read position there at once and fires the file-position signal.
  // "SetLooping" with "looping" (a number or a bool), "startTime" and "endTime" (timestamps)
  // loops playback over that stretch, the start raised to the recording's start and the end
  // lowered to its end, and throws ZqException InvalidInput "start must be before end" when the
  // start is after the end; with "looping" false the loop is cleared. It answers "start", "end" and "loopState".
  // "StartReading" and "StopReading" start and stop playback and answer {"playbackstate"} with
  // the state afterwards. "CloseSource" closes the recording and answers {"status": "success"}.
  // "GetFileProgress" answers "currentPos", "startPos" and "endPos" in seconds since 1970, or
  // only "error" with nothing open. "GetLooping" answers "looping" and, when true, "startTime"
  // and "endTime" (timestamps). Missing arguments fail with the key-value list's error; any other
  // name throws ZqUnknownCommandError.
  ZqKeyValueList HandleCommand(const std::string& command, const ZqKeyValueList& arguments) override;
  // Closes the recording: drops the synchroniser and the trigger (see SetStreamDataSynchronizer).
  void CloseSource();
  // Drops the trigger; what is open stays open.
  void SessionWillTerminate() override;

  // Sets "Playing" (firing the playback-state signal) and starts the recording's sources.
  // Nothing without a synchroniser.
  void StartReading();
  // Sets "Not playing" (firing the playback-state signal, also with nothing open) and stops the
  // sources; the next trigger still passes the stop on to the consumers.
  void StopReading();
  std::string GetPlaybackState() const;
  // Moves playback to the position. While playing: stops, jumps there and plays on from it once
  // the jump is done. While stopped: the position is put on the grid of one audio pull period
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
  // target while a stopped jump reads up to it); three zero timestamps without one.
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
  void StartRelay() override {}
  void StopRelay() override {}
  std::shared_ptr<StreamDataSynchronizer> GetStreamDataSynchronizer() const override;
  // Replaces the synchroniser (its first seekable source becomes the played recording, read
  // from its start), connects the trigger, then fires the sources-changed signal. A null one
  // closes the recording and drops the trigger.
  void SetStreamDataSynchronizer(std::shared_ptr<StreamDataSynchronizer> synchronizer);

  // Records the selection that is being played; it is cancelled by CancelPlaySelection.
  void SetPlaySelection(std::shared_ptr<StreamsSelection> selection);
  // Stops a running playback of a selection: cancels the recorded selection and forgets it.
  // Nothing when none is recorded.
  void CancelPlaySelection();

 private:
  void PlaybackStateChanged(const std::string& state);
  void ConnectTrigger();
  std::shared_ptr<SeekableStreamGroupSource> SingleSource() const;

  ZqEngine* const mEngine;
  // Guards the synchroniser and the played recording: exclusive while they are swapped, shared
  // by the trigger (which only tries it) and the playback operations.
  mutable std::shared_mutex mResourceLock;
  std::shared_ptr<StreamDataSynchronizer> mSynchronizer;
  std::shared_ptr<SeekableStreamGroupSource> mSingleSource;
  std::mutex mTriggerMutex;
  ZqScopedConnection mTriggerConnection;
  // Tracked by the trigger's slot, which is not called once it is gone.
  std::shared_ptr<int> mTriggerToken = std::make_shared<int>(0);
  mutable std::mutex mStateMutex;
  std::string mPlaybackState = kNotPlaying;
  std::atomic<bool> mPlaying{false};
  std::atomic<bool> mFlushOnce{false};
  std::atomic<int64_t> mReadPositionNs{0};
  std::atomic<bool> mPendingJump{false};
  std::atomic<int64_t> mJumpTargetNs{0};
  ZqSignal<void(ZqTimestamp)> mAudioBlockTimeChanged;
  mutable std::mutex mMutex;
  std::shared_ptr<StreamsSelection> mPlaySelection;
  ZqSignal<void(std::string)> mPlaybackStateChanged;
  ZqSignal<void()> mFilePositionChanged;
  std::shared_ptr<ZqServerConnection> mServerConnection;
};
