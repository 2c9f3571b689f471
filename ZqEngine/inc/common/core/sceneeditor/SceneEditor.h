#pragma once

#include <core/export/writer/ZqExportOptions.h>

#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/time/ZqTimeRange.h>
#include <zqf/time/ZqTimestamp.h>

#include <atomic>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class BeamControlLayer;
class CameraView;
class FileSessionResource;
class PlottingResource;
class Session;
class SignalPathSessionResource;
class UserEnvironment;
class ZqBeam;
class ZqEngine;
class ZqScene;

// Ties one scene to the running file session while it is captured or replayed.
//
// Capture fills an empty scene: a key frame of the session at the scene's start (camera layout,
// outside temperature, the processing graph's states, and per scene source the beam colours,
// one audio track per listening beam of that source with the beam's states, and the sound map's
// states), then, while the file session plays the scene's range, every change the user makes as
// a transition at the playback time (a jump of more than 0.25 s forward, or any backward, is not
// taken as the time). Replay applies, at most every 1/30 s of playback time (every twelfth
// tick for legacy 3.2 recordings, whose times are relative), every state that changed since the
// last frame: layout, temperature, graph, colours, beams made, reconfigured and erased to follow
// the tracks (a beam missing while its track runs comes back with the track's states at that
// time), sound map; beams of no track of any active source are erased.
//
// Threads: the capture operations and SetSceneActive on the main thread; the change handlers on
// the thread that fires the change; AudioTimestampCallback and CaptureComplete on the audio
// processing thread. Lock order: the editor lock, then the audio endpoint's graph lock (held for
// writing while a frame is applied). The handlers take neither (the graph fires the beam signals
// with its lock held): they read the current time once, from an atomic, and the beam connections
// they change have a lock of their own that is taken last. Dropping the editor drops every
// connection.
class SceneEditor : public std::enable_shared_from_this<SceneEditor> {
 public:
  static constexpr const char* kTemperatureKey = "OutsideTemperatureDuringRecording";
  static constexpr double kFrameIntervalSeconds = 1.0 / 30.0;
  static constexpr double kLargestStepSeconds = 0.25;

  // Throws the session's error for a missing resource.
  SceneEditor(std::shared_ptr<ZqScene> scene, std::shared_ptr<Session> session, CameraView* cameraView,
              ZqEngine* engine, BeamControlLayer* beamControlLayer);
  ~SceneEditor();
  SceneEditor(const SceneEditor&) = delete;
  SceneEditor& operator=(const SceneEditor&) = delete;

  std::shared_ptr<ZqScene> GetScene() const { return mScene; }
  bool IsAbsoluteTime() const { return mAbsoluteTime; }
  ZqTimestamp GetCurrentTime() const;

  // The states of the scene at its start (errors pass out; the states before them stay).
  void CaptureKeyframe();
  // Key frame, change recording and the playback of the scene's range; `complete` is called
  // once when the playback ends (on the audio thread).
  void StartSceneCapture(std::function<void()> complete);
  // The key frame alone; `captured` gets the scene, then the capture ends.
  void CaptureSingelFrame(std::function<void(std::shared_ptr<ZqScene>)> captured);
  void CaptureComplete();
  // Stops the playback; the capture-complete callback is not called.
  void CancelCapture();

  // Starts or stops replay and applies the frame of the current position (or of the scene's
  // start when the position lies outside the scene).
  void SetSceneActive(bool active);
  void AudioTimestampCallback(ZqTimestamp time);
  void ApplyFrame(ZqTimestamp t);

  // What an export left: the files and folders it wrote that are there when it ends (those of a
  // failed export too), the stretches of the recording it could not read, which those files
  // hold as silence, and the text of its failure (empty unless it failed).
  struct ExportResult {
    std::vector<std::string> files;
    std::vector<ZqTimeRange> skipped;
    std::string failure;
  };
  // Renders the scene with the scene exporter over the file session's synchroniser (and its
  // recording file for clips); on success has the recording archive indexed again. The result,
  // when asked for, is filled also when the export throws.
  static bool ExportScene(std::function<void(double, std::string)> progress, ZqExportGeneralOptions general,
                          ZqExportModeOptions options, std::shared_ptr<ZqScene> scene,
                          std::shared_ptr<FileSessionResource> fileSession, std::function<bool()> cancelled,
                          ExportResult* result = nullptr);

  // The change handlers, public for their slots.
  void SignalPathChanged(const std::string& type);
  void CameraViewStateChanged(const std::string& type);
  void UserEnvironmentChanged();
  void PlotterStateChanged(const std::string& type);
  void BeamformerUpdated(const std::string& type, std::shared_ptr<ZqBeam> beam);
  void BeamformerAdded(std::shared_ptr<ZqBeam> beam);
  void BeamformerRemoved(std::shared_ptr<ZqBeam> beam);

 private:
  void ConnectSignals();
  void DisconnectSignals();
  void ConnectToBeamformerSignals(std::shared_ptr<ZqBeam> beam);
  void DisconnectFromBeamformerSignals(std::shared_ptr<ZqBeam> beam);
  void UpdateTimestampSignalConnection();
  std::string SelectedPlotSource() const;

  std::shared_ptr<ZqScene> mScene;
  std::shared_ptr<FileSessionResource> mFileSession;
  std::shared_ptr<SignalPathSessionResource> mSignalPath;
  std::shared_ptr<PlottingResource> mPlotting;
  std::shared_ptr<UserEnvironment> mUserEnvironment;
  CameraView* mCameraView = nullptr;
  BeamControlLayer* mBeamControlLayer = nullptr;
  // Written under the editor lock, read without it by the change handlers.
  std::atomic<ZqTimestamp> mCurrentTime;
  ZqTimestamp mLastAppliedTime;
  std::shared_ptr<ZqScopedConnection> mTimeConnection;
  mutable std::recursive_mutex mEditorLock;
  bool mCapturing = false;
  bool mSceneActive = false;
  bool mAbsoluteTime = true;
  int mFrameCounter = 0;
  ZqEngine* mEngine = nullptr;
  std::function<void()> mCaptureComplete;
  // Guards the two below and whether the change signals are connected: a beam added while the
  // capture ends is then not connected after the others were dropped.
  std::mutex mConnectionLock;
  bool mSignalsConnected = false;
  std::list<ZqScopedConnection> mConnections;
  std::map<std::shared_ptr<ZqBeam>, std::list<ZqScopedConnection>> mBeamConnections;
};
