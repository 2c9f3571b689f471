#pragma once

#include <zqf/time/ZqTimestamp.h>
#include <zqf/value/ZqKeyValueList.h>

#include <memory>
#include <string>

class Session;
class ZqVideoLayoutState;

// The file session a state is taken of or put back into: the running session and the camera
// view's layout state (either may be empty).
struct ZqFileSession {
  std::shared_ptr<Session> session;
  std::shared_ptr<ZqVideoLayoutState> cameraState;
};

// Where playback stood when a state was taken; Restore fills it and the caller applies it.
struct ZqPlaybackState {
  ZqTimestamp currentPosition;
  bool looping = false;
  ZqTimestamp loopStart;
  ZqTimestamp loopEnd;
};

// What the user arranged around one played recording, as one key-value list stored under the
// recording's full path: "environment" (the three environment values), "plotting"
// ("plotterStates" of the sound visualisation), "playback" (the file resource's "GetFileProgress"
// and "GetLooping" replies as "progress" and "loop"), "signalpath" ("beams": key, type name,
// interpolation and states of each beam) and "camera" (the camera layout). Used on one thread.
class ZqFileSessionState {
 public:
  // An empty state.
  explicit ZqFileSessionState(const std::string& filePath) : mFilePath(filePath) {}
  // A stored state.
  ZqFileSessionState(const std::string& filePath, const ZqKeyValueList& state) : mFilePath(filePath), mState(state) {}
  // The state of the file session: the session's, then the camera layout's, when there are.
  ZqFileSessionState(const std::string& filePath, const ZqFileSession& fileSession);

  std::string FilePath() const { return mFilePath; }
  ZqKeyValueList AsList() const { return mState; }

  // Adds "environment", "plotting", "playback" and "signalpath". A missing resource or a
  // failing reply passes out, what was added staying; a second snapshot fails with the list's
  // "Key already occupied" error.
  void Snapshot(const std::shared_ptr<Session>& session);
  // Adds "camera".
  void Snapshot(const std::shared_ptr<ZqVideoLayoutState>& cameraState);
  // Puts the environment values, the sound-map states and the beams back into the session,
  // replaces the camera state and fills the playback state (moving nothing). Each part runs only
  // when stored; errors other than the environment's pass out, what was done before staying. A
  // state with beams needs the signal path's main source: without one it fails before any beam
  // is erased.
  void Restore(ZqFileSession& fileSession, ZqPlaybackState& playbackState) const;

 private:
  std::string mFilePath;
  ZqKeyValueList mState;
};
