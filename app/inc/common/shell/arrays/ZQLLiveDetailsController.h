#pragma once

#include <zqf/value/ZqKeyValueList.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>

class StorageRecordingStatus;
class StreamGroupSource;

// The record controls of the live details pane as the controller drives them. Main thread.
class ZQLLiveDetailsView {
 public:
  virtual ~ZQLLiveDetailsView() = default;
  virtual void setRecordButtonSelected(bool selected) = 0;
  virtual void setRecordButtonEnabled(bool enabled) = 0;
  virtual void setRecordTypeSelectorEnabled(bool enabled) = 0;
  // 0: a recording in the product's format; any other: a live video export.
  virtual int selectedRecordType() const = 0;
  // The button bar's recording indicator.
  virtual void setRecordingActive(bool active) = 0;
  // An alert sheet on the main window with one button "Ok".
  virtual void showAlert(const std::string& message, const std::string& informativeText) = 0;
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
class ZQLLiveDetailsController : public std::enable_shared_from_this<ZQLLiveDetailsController> {
 public:
  struct Services {
    // The manual recordings; empty when the recording manager has none.
    std::function<std::shared_ptr<ZQLManualRecordings>()> manualRecordings;
    // A new, not yet started export of the main camera view.
    std::function<std::shared_ptr<ZQLLiveVideoExport>()> makeVideoExport;
    // The signal path's main stream-group source.
    std::function<std::shared_ptr<StreamGroupSource>()> mainSource;
    // Runs work at background priority; by default on a thread of its own.
    std::function<void(std::function<void()>)> runInBackground;
  };

  ZQLLiveDetailsController(ZQLLiveDetailsView& view, Services services);

  int recordingState() const { return mRecordingState; }
  bool isRecording() const { return mRecordingState == 3; }
  // Stores the state and sets the controls: the button selected and the indicator on in state 3,
  // the button disabled in state 0, the type selector disabled in states 0 and 3.
  void setRecordingState(int state);

  // The record button.
  void recordControlsClick();
  // Slot of the recording manager's source states (any source, any thread).
  void recordStateChanged(const StorageRecordingStatus& status);
  // Slot of the recording manager's forced stops: 0 disk too slow, 1 disk full, 2 other.
  void onRecordingEvent(int event);
  // The arrays went away: a running recording or export is stopped, and the state returns to 2.
  void arraysLost();

  // One line per "ExternalVideoFeed" (its short name) and "MicrophoneArray" group
  // ("<serial> @ <rate>Hz, fw <major.minor.build>") of the source, in group order.
  static void appendSourceInfo(const StreamGroupSource& source, std::ostream& stream);
  // The display name and the one-line description of an array from its attributes.
  static std::pair<std::string, std::string> arrayDescription(const ZqKeyValueList& attributes);

 private:
  void stopInBackground(std::shared_ptr<ZQLLiveVideoExport> exporter, bool stopRecordings, const char* where);

  ZQLLiveDetailsView& mView;
  Services mServices;
  int mRecordingState = 2;
  std::shared_ptr<ZQLLiveVideoExport> mVideoRecorder;
};
