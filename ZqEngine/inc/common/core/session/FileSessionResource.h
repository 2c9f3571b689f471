#pragma once

#include <core/session/SessionResource.h>
#include <core/session/SourceSelection.h>

#include <zqf/signal/ZqSignal.h>

#include <zqf/time/ZqTimestamp.h>

#include <memory>
#include <mutex>
#include <string>
#include <tuple>

class StreamsSelection;

// The playback of a recording in a session: the synchroniser of the played recording and the
// selection whose blocks are being played, if any. It keeps a recording server's connection but
// relays nothing yet. All operations may be called from any thread.
class FileSessionResource : public SessionResource, public SourceSelection {
 public:
  static constexpr const char* kResourceKey = "com.brellix.session.FileSessionResource";

  std::string GetId() const override { return kResourceKey; }
  // "SetFilePosition" with "newCurrent" (a timestamp) moves every seekable source of the
  // synchroniser there and fires the file-position signal. "SetLooping" with "looping" (a
  // number or a bool), "startTime" and "endTime" (timestamps) loops playback over that stretch,
  // the start raised to the recording's start and the end lowered to its end, and throws
  // ZqException InvalidInput "start must be before end" when the start is after the end; with
  // "looping" false the loop is cleared. It answers "start", "end" and "loopState". Missing
  // arguments fail with the key-value list's error; any other name throws ZqUnknownCommandError.
  ZqKeyValueList HandleCommand(const std::string& command, const ZqKeyValueList& arguments) override;
  // Start, end and current position of the played recording (its first seekable source); three
  // zero timestamps without one.
  std::tuple<ZqTimestamp, ZqTimestamp, ZqTimestamp> GetStartStopCurrentTimestamp() const;
  // Fires with the playback state's text ("Playing", "Not playing") when playback starts or stops.
  ZqSignal<void(std::string)>& GetPlaybackStateChangedSignal() { return mPlaybackStateChanged; }
  // Fires when the playback position jumps.
  ZqSignal<void()>& GetFilePositionChangedSignal() { return mFilePositionChanged; }
  std::string GetSourceName() const override { return kResourceKey; }
  void SetServerConnection(std::shared_ptr<ZqServerConnection> connection) override;
  void ClearServerConnection() override;
  void StartRelay() override {}
  void StopRelay() override {}
  std::shared_ptr<StreamDataSynchronizer> GetStreamDataSynchronizer() const override;
  // Replaces the synchroniser, then fires the sources-changed signal.
  void SetStreamDataSynchronizer(std::shared_ptr<StreamDataSynchronizer> synchronizer);

  // Records the selection that is being played; it is cancelled by CancelPlaySelection.
  void SetPlaySelection(std::shared_ptr<StreamsSelection> selection);
  // Stops a running playback of a selection: cancels the recorded selection and forgets it.
  // Nothing when none is recorded.
  void CancelPlaySelection();

 private:
  mutable std::mutex mMutex;
  std::shared_ptr<StreamDataSynchronizer> mSynchronizer;
  std::shared_ptr<StreamsSelection> mPlaySelection;
  ZqSignal<void(std::string)> mPlaybackStateChanged;
  ZqSignal<void()> mFilePositionChanged;
  std::shared_ptr<ZqServerConnection> mServerConnection;
};
