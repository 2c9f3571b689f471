/*
 * Runs the live details pane: it follows a session's recording manager, shows the source's
 * details, offers camera set-up and sample rate correction, and starts and stops recordings.
 * setSession() fills the state that the rest works from. Clicks and recording manager reports end
 * in setRecordingState(), where 0 is starting, 1 stopping, 2 idle and 3 recording. Calls to the
 * recording manager that start or stop go to runInBackground, and their results return through
 * dispatchAsync before the view is touched. The controller must be held by a shared_ptr, because
 * queued work takes a share of it.
 */
#include <shell/arrays/ZQLLiveDetailsController.h>

#include <shell/glue/ZQLCocoaDispatch.h>

#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>
#include <core/recordingmanager/RecordingManager.h>
#include <core/session/LiveSessionResource.h>
#include <core/session/Session.h>
#include <core/session/SignalPathSessionResource.h>
#include <core/storage/location/StorageLocationManagerInterface.h>
#include <core/storage/recording/StorageRecordingStatus.h>
#include <core/stream/block/InputStreamGroup.h>
#include <core/stream/block/StreamGroupSource.h>

#include <zqf/array/description/ZqMicrophoneArray.h>
#include <zqf/camera/video/ZqVideoCamera.h>
#include <zqf/error/ZqErrorKind.h>
#include <zqf/error/ZqException.h>
#include <zqf/log/ZqLog.h>
#include <zqf/value/ZqValue.h>
#include <zqf/version/ZqVersion.h>

#include <modules/arrayconnection/ArrayConnection.h>
#include <modules/arrayconnection/ArrayFirmwareUpgraderModule.h>
#include <modules/storage/StorageModule.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <sstream>
#include <system_error>
#include <thread>

namespace {

const char* const kNoManager = "Manual recording manager seems to be disabled";

using ManagerGetter = std::function<std::shared_ptr<ZQLManualRecordings>()>;

// Takes the getter and not the manager, so the lookup happens where the work runs. An empty getter
// and a null manager both end as an exception, which the callers' catch blocks handle like a
// failed recording.
std::shared_ptr<ZQLManualRecordings> RequireManager(const ManagerGetter& manualRecordings) {
  std::shared_ptr<ZQLManualRecordings> manager = manualRecordings ? manualRecordings() : nullptr;
  if (!manager) {
    throw ZqException(ZqErrorKind::Unavailable, kNoManager);
  }
  return manager;
}

// The recording manager's manual recordings.
class ManualRecordingsOf : public ZQLManualRecordings {
 public:
  explicit ManualRecordingsOf(std::shared_ptr<ManualRecordingManagerInterface> manager)
      : mManager(std::move(manager)) {}
  void StartManualRecording(const std::string& sourceIdentifier) override {
    mManager->StartManualRecording(sourceIdentifier);
  }
  void StopManualRecording(const std::string& sourceIdentifier) override {
    mManager->StopManualRecording(sourceIdentifier);
  }

 private:
  std::shared_ptr<ManualRecordingManagerInterface> mManager;
};

std::string DetailTextOf(const ZqKeyValueList& attributes, const char* key) {
  return attributes.Get(key).ConvertToString();
}

}  // namespace

ZQLLiveDetailsController::ZQLLiveDetailsController(ZQLLiveDetailsView& view, Services services)
    : mView(&view), mServices(std::move(services)) {
  // The detached thread is not waited for; work given to it therefore captures shares and copies
  // and no bare controller pointer.
  if (!mServices.runInBackground) {
    mServices.runInBackground = [](std::function<void()> work) { std::thread(std::move(work)).detach(); };
  }
}

ZQLLiveDetailsController::~ZQLLiveDetailsController() = default;

// Call this before the view is destroyed, since the controller keeps a plain pointer to it. Work
// that finishes later then calls empty methods, and mView needs no null check.
void ZQLLiveDetailsController::detachView() {
  // The view of a pane that is gone.
  struct NoView : ZQLLiveDetailsView {
    void setRecordButtonSelected(bool) override {}
    void setRecordButtonEnabled(bool) override {}
    void setRecordTypeSelectorEnabled(bool) override {}
    int selectedRecordType() const override { return 0; }
    void setRecordingActive(bool) override {}
    void showAlert(const std::string&, const std::string&) override {}
  };
  static NoView none;
  mView = &none;
}

std::function<std::shared_ptr<ZQLManualRecordings>()> ZQLLiveDetailsController::ManualRecordingsGetter() const {
  if (mServices.manualRecordings) {
    return mServices.manualRecordings;
  }
  // Captures the recording manager of this moment: a stop already on its way still reaches the
  // right one after setSession() has changed the member. The result is null when there is no
  // manual recording manager.
  return [manager = mRecordingManager]() -> std::shared_ptr<ZQLManualRecordings> {
    std::shared_ptr<ManualRecordingManagerInterface> manual = manager ? manager->GetManualRecordingManager() : nullptr;
    return manual ? std::make_shared<ManualRecordingsOf>(std::move(manual)) : nullptr;
  };
}

std::function<std::shared_ptr<StreamGroupSource>()> ZQLLiveDetailsController::MainSourceGetter() const {
  if (mServices.mainSource) {
    return mServices.mainSource;
  }
  // The returned function is not empty in either case, so callers may write MainSourceGetter()()
  // and have just the source to check for null.
  return [signalPath = mSignalPath]() -> std::shared_ptr<StreamGroupSource> {
    return signalPath ? signalPath->GetMainStreamGroupSource() : nullptr;
  };
}

ZQLLiveDetailsController::RecordingSpace ZQLLiveDetailsController::CurrentRecordingSpace() const {
  if (mServices.recordingSpace) {
    return mServices.recordingSpace();
  }
  RecordingSpace space;
  StorageModule* storage = mEngine == nullptr ? nullptr : FindModule<StorageModule>(*mEngine);
  const std::shared_ptr<StorageLocationManagerInterface> locations =
      storage == nullptr ? nullptr : storage->GetStorageLocations();
  if (!locations) {
    return space;
  }
  space.neededBytes = locations->GetMinimumFreeSpaceRequiredForRecording();
  const std::vector<StoragePartition> partitions =
      locations->ListRecordingPartitions(StorageLocationManagerInterface::kRecordingQuery);
  if (!partitions.empty()) {
    space.folder = partitions.front().path;
    std::error_code error;
    // The overload with an error code does not throw; after a failure the folder is still named
    // and freeBytes keeps its initial value.
    const std::filesystem::space_info info = std::filesystem::space(space.folder, error);
    if (!error) space.freeBytes = static_cast<int64_t>(info.available);
  }
  return space;
}

// Decimal units, the largest that fits first: 1500000 gives "1.5 MB" and 999 gives "999 bytes". A
// negative count matches no unit and also comes out in bytes.
std::string ZQLLiveDetailsController::bytesText(int64_t bytes) {
  struct Unit {
    double size;
    const char* name;
  };
  static const Unit kUnits[] = {{1e12, "TB"}, {1e9, "GB"}, {1e6, "MB"}, {1e3, "kB"}};
  char text[64];
  for (const Unit& unit : kUnits) {
    if (static_cast<double>(bytes) >= unit.size) {
      std::snprintf(text, sizeof text, "%.1f %s", static_cast<double>(bytes) / unit.size, unit.name);
      return text;
    }
  }
  std::snprintf(text, sizeof text, "%lld bytes", static_cast<long long>(bytes));
  return text;
}

std::string ZQLLiveDetailsController::refusalText(const RecordingSpace& space) {
  std::string text =
      "No recording was started: a recording needs at least " + bytesText(space.neededBytes) + " of free disk space";
  // Says as much as is known. Without a folder there is nothing to name, and a negative free size
  // means unknown. With 2000000000 bytes needed and 500000000 free the text speaks of 2.0 GB and
  // 500.0 MB.
  if (space.folder.empty()) {
    return text + ", and there is no recordings folder.";
  }
  if (space.freeBytes < 0) {
    return text + " in the recordings folder " + space.folder + ".";
  }
  return text + ", and the recordings folder " + space.folder + " has " + bytesText(space.freeBytes) + " free.";
}

void ZQLLiveDetailsController::setSession(std::shared_ptr<Session> session, ZqEngine* engine) {
  // The session must not be null; the engine may be. Both resources are read before the session is
  // moved into its member, which leaves the parameter empty.
  std::shared_ptr<LiveSessionResource> live = session->GetSessionResource<LiveSessionResource>();
  std::shared_ptr<SignalPathSessionResource> signalPath = session->GetSessionResource<SignalPathSessionResource>();
  mLiveResource = std::move(live);
  mSignalPath = std::move(signalPath);
  mEngine = engine;
  mSession = std::move(session);
  // Shown again: follow the recording manager once.
  mSignalConnections.clear();

  StorageModule* storage = engine == nullptr ? nullptr : FindModule<StorageModule>(*engine);
  mRecordingManager = storage == nullptr ? nullptr : storage->GetRecordingManager();
  if (mRecordingManager) {
    // The handlers hold a share of the controller, so it stays alive while they are connected;
    // clearSession() or the next setSession() drops the connections.
    std::shared_ptr<ZQLLiveDetailsController> self = shared_from_this();
    mSignalConnections.emplace_back(mRecordingManager->ConnectToRecordingSourceStateChanged(
        [self](const RecordingSourceState& state, const std::vector<RecordingSourceState>&) {
          self->recordStateChanged(state.recordingState);
        }));
    mSignalConnections.emplace_back(mRecordingManager->ConnectToRecordingEvents(
        [self](RecordingManager::RecordingEvent event) { self->onRecordingEvent(static_cast<int>(event)); }));
  }
  mView->setRecordControlsHidden(mLiveResource && mLiveResource->GetConnectionMode() == LiveSessionResource::Relayed);
  updateDetails();

  const std::shared_ptr<StreamGroupSource> source = MainSourceGetter()();
  // The product's main module belongs to the engine.
  if (source && engine != nullptr) {
    if (std::shared_ptr<InputStreamGroup> array =
            samplerateCorrectionOffer(*source, ZqEngine::GetMainModule().GetProductId())) {
      showSamplerateCorrection(std::move(array));
    }
  }

  // The camera set-ups of an array with one camera that can switch them.
  mAvailableCameraSetups = ZqVideoCamera::FrameRateAndResolutionOptions();
  // Both start as false, so without a suitable camera, or when listing its set-ups throws, a
  // toggle left from the previous session is hidden.
  bool toggleShown = false;
  bool toggleSelected = false;
  mCameraSetupAllowed = engine != nullptr && ZqEngine::GetMainModule().GetConfigParameters().cameraModeSelection;
  try {
    if (const std::shared_ptr<ZqVideoCamera> camera = source ? setupCameraOf(*source, mCameraSetupAllowed) : nullptr) {
      mAvailableCameraSetups = camera->ListAvailableFramerateAndResolutions();
      // One set-up leaves nothing to switch. A rate other than 15 counts as selected, the
      // counterpart of applyCameraSetup(), which asks for 45 when selected and 15 when not.
      toggleShown = mAvailableCameraSetups.available.size() >= 2;
      toggleSelected = mAvailableCameraSetups.current.frameRate != 15;
    }
  } catch (const std::exception& error) {
    ZqPrintError("%s : %s", "-[ZQLLiveDetailsController setSession:zqengine:]", error.what());
  }
  mView->setCameraSetupToggle(toggleShown, toggleSelected);

  mRecordingRan = false;
  setRecordingState(2);
  if (engine != nullptr) {
    mView->setRecordTypeLabel(ZqEngine::GetMainModule().GetConfigParameters().singleFileExtension);
  }
  mView->showArrayGroup(source ? source->GetArrayGroup() : nullptr, source);
}

// The view lets go of the source before the resources behind it are released. mRecordingManager
// stays, so a recording can still be stopped through ManualRecordingsGetter().
void ZQLLiveDetailsController::clearSession() {
  mView->showArrayGroup(nullptr, nullptr);
  mSignalConnections.clear();
  mLiveResource.reset();
  mSignalPath.reset();
  // The session's resources end with the engine that made them, not with this window.
  mSession.reset();
  mEngine = nullptr;
}

void ZQLLiveDetailsController::updateDetails() {
  std::ostringstream text;
  if (const std::shared_ptr<StreamGroupSource> source = MainSourceGetter()()) {
    appendSourceInfo(*source, text);
  }
  mView->setDetailsText(text.str());
}

void ZQLLiveDetailsController::closeDetailsView() {
  // Copied out of the services, because the answer to the question may come after the controller
  // is gone; the weak pointer keeps an open question from holding the controller.
  std::function<void()> selectNoSource = mServices.selectNoSource;
  if (mRecordingState != 3) {
    if (selectNoSource) selectNoSource();
    return;
  }
  const std::weak_ptr<ZQLLiveDetailsController> weak = weak_from_this();
  mView->askStopRecording([weak, selectNoSource] {
    if (const std::shared_ptr<ZQLLiveDetailsController> self = weak.lock()) {
      self->recordControlsClick();
    }
    // Queued so that the click has handed over its work, with its own copies of the getters,
    // before the source is deselected.
    ZQLCocoaDispatch::dispatchAsync([selectNoSource] {
      if (selectNoSource) selectNoSource();
    });
  });
}

void ZQLLiveDetailsController::showSamplerateCorrection(std::shared_ptr<InputStreamGroup> array) {
  if (mView->samplerateCorrectionShown()) {
    return;
  }
  auto* module = mEngine == nullptr ? nullptr : FindModule<ArrayFirmwareUpgraderModule>(*mEngine);
  mView->openSamplerateCorrection(std::move(array), module == nullptr ? nullptr : module->GetArrayFirmwareUpgrader());
}

// Used for showing the toggle and again for obeying it, so both follow the same conditions: the
// first group is a microphone array with exactly one camera that can switch.
std::shared_ptr<ZqVideoCamera> ZQLLiveDetailsController::setupCameraOf(const StreamGroupSource& source, bool allowed) {
  const std::vector<std::shared_ptr<InputStreamGroup>> groups = source.GetInputStreamGroups();
  if (!allowed || groups.empty() || !groups[0] || groups[0]->GetType() != "MicrophoneArray") {
    return nullptr;
  }
  const auto connection = std::dynamic_pointer_cast<ArrayConnection>(groups[0]);
  const std::shared_ptr<ZqMicrophoneArray> array = connection ? connection->GetMicrophoneArray() : nullptr;
  const std::vector<std::shared_ptr<ZqVideoCamera>> cameras =
      array ? array->GetVideoCameras() : std::vector<std::shared_ptr<ZqVideoCamera>>();
  if (cameras.size() != 1 || !cameras[0] || !cameras[0]->CanChangeFramerateAndResolution()) {
    return nullptr;
  }
  return cameras[0];
}

// The camera is looked up afresh, since the source may have changed after the toggle was shown;
// the set-ups are those that setSession() stored.
void ZQLLiveDetailsController::cameraSetupToggled(bool selected) {
  const std::shared_ptr<StreamGroupSource> source = MainSourceGetter()();
  const std::shared_ptr<ZqVideoCamera> camera = source ? setupCameraOf(*source, mCameraSetupAllowed) : nullptr;
  if (!camera) {
    return;
  }
  try {
    applyCameraSetup(*camera, mAvailableCameraSetups.available, selected);
  } catch (const std::exception& error) {
    ZqPrintError("%s : %s", "-[ZQLLiveDetailsController setSession:zqengine:]_block_invoke", error.what());
  }
}

bool ZQLLiveDetailsController::applyCameraSetup(ZqVideoCamera& camera,
                                                const std::vector<ZqVideoCamera::FrameRateAndResolution>& offered,
                                                bool selected) {
  // An entry from the offered list is sent whole, so the resolution listed with the rate goes
  // along. With 15 and 30 on offer, selecting looks for 45, finds nothing and leaves the camera as
  // it is.
  const int32_t wanted = selected ? 45 : 15;
  for (const ZqVideoCamera::FrameRateAndResolution& setup : offered) {
    if (setup.frameRate == wanted) {
      camera.SetFramerateAndResolution(setup);
      return true;
    }
  }
  return false;
}

// Sets the recording controls from one number, so that they cannot show a mix of states. Call it
// where the view may be touched. State 3 also leaves its mark in mRecordingRan, which outlasts the
// state and is read by onRecordingEvent().
void ZQLLiveDetailsController::setRecordingState(int state) {
  mRecordingState = state;
  if (state == 3) mRecordingRan = true;
  mView->setRecordButtonSelected(state == 3);
  // Starting and stopping take the button until they are done.
  mView->setRecordButtonEnabled(state == 2 || state == 3);
  mView->showRecordingState(state);
  mView->setRecordTypeSelectorEnabled(state == 1 || state == 2);
  mView->setRecordingActive(state == 3);
}

// An exporter takes precedence over the recording manager; with neither an exporter nor
// stopRecordings, this just returns the controls to idle by way of the background. The text in
// where is kept as a bare pointer, so pass a literal.
void ZQLLiveDetailsController::stopInBackground(std::shared_ptr<ZQLLiveVideoExport> exporter, bool stopRecordings,
                                                const char* where) {
  std::shared_ptr<ZQLLiveDetailsController> self = shared_from_this();
  mServices.runInBackground(
      [self, exporter = std::move(exporter), stopRecordings, where, manager = ManualRecordingsGetter()] {
        std::string lostMovie;
        try {
          if (exporter) {
            exporter->Stop();
          } else if (stopRecordings) {
            RequireManager(manager)->StopManualRecording(std::string());
          }
        } catch (const std::exception& error) {
          ZqPrintMessage("%s : %s", where, error.what());
          // Without a finished movie the user would take the export for a success.
          if (exporter) lostMovie = error.what();
        }
        // Reached after a failure as well, otherwise the button would stay disabled in state 1.
        ZQLCocoaDispatch::dispatchAsync([self, lostMovie] {
          if (!lostMovie.empty()) self->mView->showAlert(kVideoNotSaved, lostMovie);
          self->setRecordingState(2);
        });
      });
}

void ZQLLiveDetailsController::recordControlsClick() {
  // From here on a full disk speaks of the user's own start or stop.
  if (mRecordingState == 2 || mRecordingState == 3) mRecordingRan = false;
  if (mRecordingState == 3) {
    // State 1 disables the button, and the exchange empties mVideoRecorder, so a second click
    // cannot stop the same exporter. Null in its place sends the stop to the recording manager.
    setRecordingState(1);
    stopInBackground(std::exchange(mVideoRecorder, nullptr), true,
                     "-[ZQLLiveDetailsController recordControlsClick:]_block_invoke_3");
    return;
  }
  if (mRecordingState != 2) {
    return;
  }
  setRecordingState(0);
  // Type 0 records through the recording manager, any other type through a video export.
  if (mView->selectedRecordType() == 0) {
    std::shared_ptr<ZQLLiveDetailsController> self = shared_from_this();
    // The getters are made here, from the members, and called in the background, which then reads
    // no member of the controller.
    mServices.runInBackground([self, mainSource = MainSourceGetter(), managerOf = ManualRecordingsGetter()] {
      try {
        const std::shared_ptr<StreamGroupSource> source = mainSource();
        std::shared_ptr<ZQLManualRecordings> manager = RequireManager(managerOf);
        if (!source) {
          throw ZqException(ZqErrorKind::NotFound, "No live source");
        }
        // The state follows the recording manager's report from here on.
        manager->StartManualRecording(source->GetUniqueIdentifier());
      } catch (const std::exception& error) {
        ZqPrintError("%s : %s", "-[ZQLLiveDetailsController recordControlsClick:]_block_invoke", error.what());
        const std::string text = error.what();
        ZQLCocoaDispatch::dispatchAsync([self, text] {
          self->mView->showAlert("Storage location problem", text);
          self->setRecordingState(2);
        });
      }
    });
    return;
  }
  try {
    mVideoRecorder = mServices.makeVideoExport ? mServices.makeVideoExport(mSession, mEngine) : nullptr;
    if (!mVideoRecorder) {
      // Nothing would be written: the controls do not claim a recording.
      throw ZqException(ZqErrorKind::Unavailable, "No live video export available");
    }
    mVideoRecorder->Start();
  } catch (const std::exception& error) {
    // Runs on the main thread: an exception must not reach the event loop. Told like a failed
    // start of a recording.
    ZqPrintError("%s : %s", "-[ZQLLiveDetailsController recordControlsClick:]", error.what());
    // An exporter left here would be taken by the next stop, which would then not reach the
    // recording manager.
    mVideoRecorder.reset();
    mView->showAlert("Storage location problem", error.what());
    setRecordingState(2);
    return;
  }
  // Set directly: unlike the manual recording above, this path does not wait for a report.
  setRecordingState(3);
}

// The report is not applied in the caller's context; a copy of the status is compared in the
// queued part. An unknown status is logged and leaves the controls as they are.
void ZQLLiveDetailsController::recordStateChanged(const StorageRecordingStatus& status) {
  std::shared_ptr<ZQLLiveDetailsController> self = shared_from_this();
  ZQLCocoaDispatch::dispatchAsync([self, status] {
    if (status == StorageRecordingStatus::Recording()) {
      self->setRecordingState(3);
    } else if (status == StorageRecordingStatus::StartingRecording()) {
      self->setRecordingState(0);
    } else if (status == StorageRecordingStatus::NotRecording()) {
      self->setRecordingState(2);
    } else if (status == StorageRecordingStatus::StoppingRecording()) {
      self->setRecordingState(1);
    } else {
      ZqPrintWarning("Unknown recording state: %s", ZqValue(status.AsList()).ToJson(false).c_str());
    }
  });
}

void ZQLLiveDetailsController::onRecordingEvent(int event) {
  static const char* const kTexts[] = {
      "Recording was stopped because the target disk could not write the data fast enough.",
      "Recording was stopped because there was no more disk space available.",
      "Recording was stopped because of an unknown error.",
  };
  // The event number is the index into the texts, so anything outside 0 to 2 has to stop here.
  if (event < 0 || event > 2) {
    return;
  }
  std::shared_ptr<ZQLLiveDetailsController> self = shared_from_this();
  const std::string text = kTexts[event];
  ZQLCocoaDispatch::dispatchAsync([self, event, text] {
    // A click in state 2 clears mRecordingRan and sets state 0. If event 1 arrives before state 3
    // was reached, the recording did not start, and the user is told the space needed and found.
    // Once state 3 was reached the flag is set, even if the state has already gone back to 2, and
    // the text for a stopped recording is shown.
    if (event == 1 && !self->mRecordingRan) {
      // Nothing was recording: the recording manager found no partition with room for a new one.
      self->mView->showAlert(kRecordingNotStarted, refusalText(self->CurrentRecordingSpace()));
      // State 0 would otherwise last, with the button disabled.
      if (self->mRecordingState == 0) self->setRecordingState(2);
      return;
    }
    // Cleared once told, so that a second full-disk event without a new recording counts as a
    // failed start.
    self->mRecordingRan = false;
    self->mView->showAlert("Recording was stopped", text);
  });
}

void ZQLLiveDetailsController::arraysLost() {
  if (mView->samplerateCorrectionShown()) {
    mView->closeSamplerateCorrection();
  }
  // Read before the stop changes it. In state 3 the export or the manual recording is stopped; in
  // the other states the exporter is dropped without Stop(), and the call just brings the controls
  // back to idle.
  const bool recording = mRecordingState == 3;
  mRecordingRan = false;
  std::shared_ptr<ZQLLiveVideoExport> exporter = std::exchange(mVideoRecorder, nullptr);
  if (!recording) {
    exporter.reset();
  }
  stopInBackground(std::move(exporter), recording, "-[ZQLLiveDetailsController arraysLost]_block_invoke");
}

std::shared_ptr<InputStreamGroup> ZQLLiveDetailsController::samplerateCorrectionOffer(const StreamGroupSource& source,
                                                                                      uint32_t productId) {
  const std::vector<std::shared_ptr<InputStreamGroup>> groups = source.GetInputStreamGroups();
  if (productId != 0 || groups.size() != 1 || !groups[0] || groups[0]->GetType() != "MicrophoneArray") {
    return nullptr;
  }
  const ZqKeyValueList attributes = groups[0]->GetInputStreamGroupAttributes();
  const std::string rate =
      attributes.HasKey("ArraySampleRate") ? DetailTextOf(attributes, "ArraySampleRate") : std::string();
  const std::string type = attributes.HasKey("ArrayType") ? DetailTextOf(attributes, "ArrayType") : std::string();
  // Compares text, not numbers: "16537.5" with a type such as "S1" gives the group, while "16538"
  // or a type with another first letter gives null. A missing attribute was read as empty text and
  // so gives null too.
  return rate == "16537.5" && !type.empty() && type[0] == 'S' ? groups[0] : nullptr;
}

void ZQLLiveDetailsController::appendSourceInfo(const StreamGroupSource& source, std::ostream& stream) {
  for (const std::shared_ptr<InputStreamGroup>& group : source.GetInputStreamGroups()) {
    // Groups of other types add no line. An array gives, for instance, "123 @ 16537.5Hz, fw
    // 2.1.7".
    const std::string type = group->GetType();
    if (type == "ExternalVideoFeed") {
      stream << group->GetShortName() << "\n";
    } else if (type == "MicrophoneArray") {
      const ZqKeyValueList attributes = group->GetInputStreamGroupAttributes();
      const ZqVersion version(attributes.Get("ArrayFirmwareVersion").GetString());
      stream << attributes.Get("ArraySerial").GetString() << " @ " << DetailTextOf(attributes, "ArraySampleRate")
             << "Hz, fw " << version.GetMajor() << "." << version.GetMinor() << "." << version.GetBuild() << "\n";
    }
  }
}

// Returns a name and a detail text. Serial and part number together give the fuller form: part
// "QRA-1" with serial "123" becomes the family word plus "QRA-1", and "123 @ 16537.5Hz, fw 2.1.7".
// If one of them is missing, the name comes from the type, and the detail text begins with " @ "
// as no serial stands before it.
std::pair<std::string, std::string> ZQLLiveDetailsController::arrayDescription(const ZqKeyValueList& attributes) {
  struct Family {
    const char* prefix;
    const char* word;
  };
  static const Family kFamilies[] = {{"QRA", "Echoloom"}, {"QRY", "Vantrel"}, {"QRB", "QRL"}};
  struct Model {
    const char* type;
    const char* name;
  };
  static const Model kModels[] = {
      {"C1", "Echoloom QRA-620"}, {"C2", "Echoloom QRA-610"}, {"C3", "Echoloom QRA-630"}, {"P1", "Vantrel QRY-710"}};
  std::ostringstream rest;
  rest << " @ " << DetailTextOf(attributes, "ArraySampleRate") << "Hz, fw "
       << DetailTextOf(attributes, "ArrayFirmwareVersion");
  if (attributes.HasKey("ArraySerial") && attributes.HasKey("ArrayPartNumber")) {
    const std::string part = DetailTextOf(attributes, "ArrayPartNumber");
    std::ostringstream name;
    for (const Family& family : kFamilies) {
      // A match at position 0 is a prefix test; a part number of no listed family gets no word in
      // front.
      if (part.rfind(family.prefix, 0) == 0) {
        name << family.word << ' ';
        break;
      }
    }
    name << part;
    return {name.str(), DetailTextOf(attributes, "ArraySerial") + rest.str()};
  }
  const std::string type = attributes.HasKey("ArrayType") ? DetailTextOf(attributes, "ArrayType") : std::string();
  // Stays for a missing or unlisted type.
  std::string name = "Echoloom";
  for (const Model& model : kModels) {
    if (type == model.type) {
      name = model.name;
    }
  }
  return {name, rest.str()};
}
