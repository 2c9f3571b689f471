#pragma once

#include <shell/glue/ZQLSubController.h>

#include <zqf/camera/video/ZqVideoCamera.h>
#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/value/ZqKeyValueList.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

class ArrayFirmwareUpgrader;
class ArrayGroup;
class InputStreamGroup;
class LiveSessionResource;
class RecordingManager;
class Session;
class SignalPathSessionResource;
class StorageRecordingStatus;
class StreamGroupSource;
class ZqEngine;

// The record controls of the live details pane as the controller drives them. Main thread.
class ZQLLiveDetailsView {
 public:
  virtual ~ZQLLiveDetailsView() = default;
  virtual void setRecordButtonSelected(bool selected) = 0;
  virtual void setRecordButtonEnabled(bool enabled) = 0;
  // What the record button says and how it looks in the recording state (0 starting, 1 stopping,
  // 2 not recording, 3 recording).
  virtual void showRecordingState(int /*state*/) {}
  virtual void setRecordTypeSelectorEnabled(bool enabled) = 0;
  // 0: a recording in the product's format; any other: a live video export.
  virtual int selectedRecordType() const = 0;
  // The button bar's recording indicator.
  virtual void setRecordingActive(bool active) = 0;
  // An alert sheet on the main window with one button "Ok".
  virtual void showAlert(const std::string& message, const std::string& informativeText) = 0;

  // The summary of the live source.
  virtual void setDetailsText(const std::string& /*text*/) {}
  // Hidden while the live source is relayed from a recording server.
  virtual void setRecordControlsHidden(bool /*hidden*/) {}
  // The label of the record type selector's recording segment.
  virtual void setRecordTypeLabel(const std::string& /*label*/) {}
  // The array browser's group; an empty group clears it.
  virtual void showArrayGroup(std::shared_ptr<const ArrayGroup> /*group*/,
                              std::shared_ptr<StreamGroupSource> /*source*/) {}
  // The warning sheet "Stop recording?" with "Yes" and "No"; `yes` runs on "Yes".
  virtual void askStopRecording(std::function<void()> /*yes*/) {}
  // The sample-rate correction sheet of one array.
  virtual bool samplerateCorrectionShown() const { return false; }
  virtual void openSamplerateCorrection(std::shared_ptr<InputStreamGroup> /*array*/,
                                        std::shared_ptr<ArrayFirmwareUpgrader> /*upgrader*/) {}
  virtual void closeSamplerateCorrection() {}
  // The camera set-up toggle with its two pictures; `selected` is the high-frame-rate set-up.
  virtual void setCameraSetupToggle(bool /*shown*/, bool /*selected*/) {}
};

// The recording manager's manual recordings, as far as the record button uses them. Any thread.
class ZQLManualRecordings {
 public:
  virtual ~ZQLManualRecordings() = default;
  virtual void StartManualRecording(const std::string& sourceIdentifier) = 0;
  // An empty identifier stops the manual recordings of every source.
  virtual void StopManualRecording(const std::string& sourceIdentifier) = 0;
};

// A live video export of the camera view with sound.
class ZQLLiveVideoExport {
 public:
  virtual ~ZQLLiveVideoExport() = default;
  virtual void Start() = 0;
  virtual void Stop() = 0;
};

// The record controls of the live details pane: the record button's state machine over manual
// recordings and live video exports, the recording manager's state and forced-stop reports, the
// arrays going away, and the summary texts of a live source.
//
// States: 0 starting, 1 stopping, 2 not recording, 3 recording. Starting and stopping run as
// background work (never on the main thread); every change of the controls they cause is handed
// back to the main thread (ZQLCocoaDispatch). Made with std::make_shared: background work holds
// the controller. Methods other than the slots run on the main thread.
//
// Bound to a session it follows the storage module's recording manager (its manual recordings,
// source states and forced stops) and shows the signal path's main source.
class ZQLLiveDetailsController : public ZQLSubController,
                                 public std::enable_shared_from_this<ZQLLiveDetailsController> {
 public:
  // The alert of a video export whose stop left no movie; its text is the stop's error.
  static constexpr const char* kVideoNotSaved = "The video recording could not be saved";
  // The alert of a recording that the disk space refused.
  static constexpr const char* kRecordingNotStarted = "Recording did not start";

  // Where a new recording would go: the recordings folder (empty when there is none), its free
  // bytes (negative when unknown) and the free bytes a recording needs there.
  struct RecordingSpace {
    std::string folder;
    int64_t freeBytes = -1;
    int64_t neededBytes = 0;
  };

  // Each service left empty is taken from the session.
  struct Services {
    // The manual recordings; empty when the recording manager has none.
    std::function<std::shared_ptr<ZQLManualRecordings>()> manualRecordings;
    // A new, not yet started export of the main camera view for the session and engine the
    // controller is bound to; without one a video click leaves the state at 2 (the pane then
    // offers no video segment).
    std::function<std::shared_ptr<ZQLLiveVideoExport>(std::shared_ptr<Session>, ZqEngine*)> makeVideoExport;
    // The signal path's main stream-group source.
    std::function<std::shared_ptr<StreamGroupSource>()> mainSource;
    // Runs work at background priority; by default on a thread of its own.
    std::function<void(std::function<void()>)> runInBackground;
    // Leaves the live source (the source browser selects no source).
    std::function<void()> selectNoSource;
    // The recordings folder's space; by default the storage module's first recording partition.
    std::function<RecordingSpace()> recordingSpace;
  };

  ZQLLiveDetailsController(ZQLLiveDetailsView& view, Services services);
  ~ZQLLiveDetailsController() override;

  // The view is going away: from now on the controls' changes go nowhere (background work may
  // still hold the controller).
  void detachView();

  // Takes the live and signal-path resources (a missing one throws std::invalid_argument and
  // ends the set-up there), follows the recording manager, and shows the main source: summary,
  // record controls (hidden for a relayed source), the sample-rate correction offer and the
  // array group. Starts from state 2.
  void setSession(std::shared_ptr<Session> session, ZqEngine* engine) override;
  // Clears the array browser and drops the signal connections and the session's resources.
  void clearSession() override;
  // The summary of the main source into the view.
  void updateDetails();
  // The pane's close button: asks first while recording.
  void closeDetailsView();
  // Opens the correction sheet for the array unless one is shown.
  void showSamplerateCorrection(std::shared_ptr<InputStreamGroup> array);
  // The toggle now selected (true: the 45 frames-per-second set-up) or not (15): the first such
  // set-up the camera offered is applied; none leaves the camera as it is.
  void cameraSetupToggled(bool selected);

  // The camera whose set-up the pane switches: the only camera of the source's first group when
  // that is a "MicrophoneArray" array connection, the product allows set-up changes and the
  // camera can change its frame rate and resolution; else empty.
  static std::shared_ptr<ZqVideoCamera> setupCameraOf(const StreamGroupSource& source, bool allowed);
  // Applies the first offered set-up of 45 (selected) or 15 frames per second; false when none.
  static bool applyCameraSetup(ZqVideoCamera& camera, const std::vector<ZqVideoCamera::FrameRateAndResolution>& offered,
                               bool selected);

  int recordingState() const { return mRecordingState; }
  bool isRecording() const { return mRecordingState == 3; }
  // Stores the state and sets the controls: the button selected and the indicator on in state 3,
  // the button disabled in states 0 and 1, the type selector disabled in states 0 and 3.
  void setRecordingState(int state);

  // The record button.
  void recordControlsClick();
  // Slot of the recording manager's source states (any source, any thread).
  void recordStateChanged(const StorageRecordingStatus& status);
  // Slot of the recording manager's forced stops: 0 disk too slow, 1 disk full, 2 other. A full
  // disk reported while no recording ran (since the user last pressed the button) refused a new
  // one: the alert kRecordingNotStarted with refusalText says so, and a starting state returns
  // to 2.
  void onRecordingEvent(int event);
  // "No recording was started: ..." with the space a recording needs and what the folder has.
  static std::string refusalText(const RecordingSpace& space);
  // A byte count as the alerts give it: "3.2 GB", "640.0 kB", "12 bytes" (decimal units).
  static std::string bytesText(int64_t bytes);
  // The arrays went away: a running recording or export is stopped, and the state returns to 2.
  void arraysLost();

  // One line per "ExternalVideoFeed" (its short name) and "MicrophoneArray" group
  // ("<serial> @ <rate>Hz, fw <major.minor.build>") of the source, in group order.
  static void appendSourceInfo(const StreamGroupSource& source, std::ostream& stream);
  // The array the sample-rate correction is offered for: the only input stream group of the
  // source when the product id is 0, the group is a "MicrophoneArray" of "ArraySampleRate"
  // "16537.5" exactly and its "ArrayType" begins with "S"; else empty.
  static std::shared_ptr<InputStreamGroup> samplerateCorrectionOffer(const StreamGroupSource& source,
                                                                     uint32_t productId);
  // The display name and the one-line description of an array from its attributes.
  static std::pair<std::string, std::string> arrayDescription(const ZqKeyValueList& attributes);

 private:
  std::function<std::shared_ptr<ZQLManualRecordings>()> ManualRecordingsGetter() const;
  std::function<std::shared_ptr<StreamGroupSource>()> MainSourceGetter() const;
  RecordingSpace CurrentRecordingSpace() const;
  void stopInBackground(std::shared_ptr<ZQLLiveVideoExport> exporter, bool stopRecordings, const char* where);

  ZQLLiveDetailsView* mView;
  Services mServices;
  int mRecordingState = 2;
  // A recording ran since the user last pressed the button: a full disk reported now stopped it.
  bool mRecordingRan = false;
  std::shared_ptr<ZQLLiveVideoExport> mVideoRecorder;
  std::shared_ptr<Session> mSession;
  ZqEngine* mEngine = nullptr;
  std::shared_ptr<LiveSessionResource> mLiveResource;
  std::shared_ptr<SignalPathSessionResource> mSignalPath;
  std::shared_ptr<RecordingManager> mRecordingManager;
  std::vector<ZqScopedConnection> mSignalConnections;
  // The camera's set-up when the session was set up, and the set-ups it offers.
  ZqVideoCamera::FrameRateAndResolutionOptions mAvailableCameraSetups;
  bool mCameraSetupAllowed = false;
};
