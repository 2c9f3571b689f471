/*
 * Assembles the camera product out of the other modules: it owns the signal path, fills each
 * session with its resources, hands the session to the product controller when the application
 * starts, and runs live detection and the simulated array. Installing builds the signal path;
 * OnModulesLoaded then connects the signals, starts detection and queues the array's start on a
 * pool thread. That thread and ApplicationStarted share the failure text under mFailureMutex.
 * Unloading tells the background start to give up and waits for it, because it works on this
 * object.
 */
#include <shell/module/RuvodezuCameraModule.h>

#include <shell/files/ZQLFileOpenRouter.h>
#include <shell/glue/ZQLApplicationHost.h>
#include <shell/glue/ZQLProductController.h>
#include <shell/module/CocoaApplicationUiModule.h>

#include <core/audio/endpoint/AudioEndpoint.h>
#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>
#include <core/export/session/ExporterSessionResource.h>
#include <core/rpm/RpmSessionResource.h>
#include <core/session/FileSessionResource.h>
#include <core/session/LiveSessionResource.h>
#include <core/session/PlottingResource.h>
#include <core/session/SensorCalibrationResource.h>
#include <core/session/SensorSessionResource.h>
#include <core/session/Session.h>
#include <core/session/SignalPathSessionResource.h>
#include <core/session/UserEnvironment.h>
#include <core/signalpath/SignalPath.h>
#include <core/source/discovery/DiscoveryOptions.h>
#include <core/source/discovery/ZqSourceDiscovery.h>
#include <core/source/query/SourceQueryResult.h>
#include <core/storage/archive/RecordingArchive.h>
#include <core/task/TaskManager.h>
#include <core/ui/ApplicationUiModule.h>
#include <core/ui/UserErrorHandler.h>
#include <modules/arrayconnection/ArrayDebugModule.h>
#include <modules/arrayconnection/ArrayFirmwareUpgraderModule.h>
#include <modules/arrayconnection/DemoSimulation.h>
#include <modules/arrayconnection/SourceDiscoveryModule.h>
#include <modules/audio/AudioEngine.h>
#include <modules/storage/StorageModule.h>
#include <modules/storagediscovery/ZqStorageDiscoveryModule.h>

#include <core/detection/classification/LiveDetection.h>
#include <core/detection/recordinglog/LiveAutomaticRecordingLog.h>
#include <core/recordingmanager/RecordingManager.h>
#include <core/source/discovery/DiscoveryOptions.h>
#include <core/source/discovery/ZqSourceDiscovery.h>

#include <zqf/log/ZqLog.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>

#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <utility>

namespace {

AudioEndpoint* FindAudioEndpoint(ZqEngine& engine) {
  // Gives null when the module in that role is not an AudioEndpoint; a null module passes through
  // the cast as null.
  return dynamic_cast<AudioEndpoint*>(engine.GetModuleFillingRole(AudioEngine::kAudioEndpointRoleId));
}

}  // namespace

RuvodezuCameraModule::RuvodezuCameraModule(SimulatorOptions simulator, std::filesystem::path programData,
                                           bool privacyProtection)
    : mSimulator(std::move(simulator)), mProgramData(std::move(programData)), mPrivacyProtection(privacyProtection) {}

RuvodezuCameraModule::~RuvodezuCameraModule() = default;

std::string RuvodezuCameraModule::GetModuleId() { return kModuleId; }

std::string RuvodezuCameraModule::GetModuleName() { return "Ruvodezu Camera"; }

std::list<std::string> RuvodezuCameraModule::GetModuleDependencies() {
  // Source discovery, storage and the application UI are looked up by type further down. Those
  // lookups still check for null, so a missing module leaves out its own part and not the rest.
  return {AudioEngine::kModuleId,      SourceDiscoveryModule::kModuleId,   ArrayFirmwareUpgraderModule::kModuleId,
          StorageModule::kModuleId,    ApplicationUiModule::kModuleId,     TaskManager::kModuleId,
          ArrayDebugModule::kModuleId, ZqStorageDiscoveryModule::kModuleId};
}

std::list<std::string> RuvodezuCameraModule::GetModuleRoles() {
  return {ProductMainModule::kRoleId, SignalPathProvider::kRoleId};
}

void RuvodezuCameraModule::SetConfigParameters(ProductConfigurationParameters& parameters) {
  parameters.productName = "Vel700 Ruvodezu Camera";
  parameters.productId = 0;
  parameters.idleImageName = "Velmark_logo";
  parameters.bundleExtension = ".veld";
  parameters.singleFileExtension = ".vel";
  parameters.slicedExtension = ".vels";
  parameters.sceneFileExtension = ".velscenes";
  parameters.uniqueIdInFileNames = false;
  parameters.fileHashCalculation = false;
  parameters.cameraModeSelection = true;
  parameters.sessionLedGreen = true;
  parameters.discoverNetworkCameras = true;
  parameters.discoverUsbCameras = true;
}

void RuvodezuCameraModule::OnModuleInstall(ZqEngine& engine) {
  mEngine = &engine;
  AudioEndpoint* endpoint = FindAudioEndpoint(engine);
  // Only the speech muting depends on the constructor: with privacyProtection true the graph gets
  // MuteOnSpeechOn, otherwise MuteOnSpeechOff.
  mSignalPath = std::make_shared<SignalPath>(
      endpoint, SignalPath::LimiterOn,
      mPrivacyProtection ? ZqSpatialProcessingGraph::MuteOnSpeechOn : ZqSpatialProcessingGraph::MuteOnSpeechOff,
      SignalPath::UsageModeListening, SignalPath::BandFilterOn);
}

void RuvodezuCameraModule::OnModuleRemove() {
  // After OnModulesWillBeUnLoaded() this step and the two resets below have no further effect: the
  // future is no longer valid and both pointers are null. Without that earlier call they do the
  // whole work here.
  StopStarting();
  // The log was built on *mLiveDetection, so it is destroyed before the detection.
  mRecordingLog.reset();
  mLiveDetection.reset();
  if (mSignalPath && mSignalPath->IsSignalPathUp()) {
    // A failure is logged and goes no further, so that the rest of the teardown still runs.
    try {
      mSignalPath->TerminateGraph();
    } catch (const std::exception& error) {
      ZqPrintError("Cannot take the signal path down: %s", error.what());
    }
  }
  mSignalPath.reset();
  // The connected handlers capture a bare this, so none may stay connected once the module is
  // removed.
  for (ZqConnection& connection : mConnections) {
    if (connection.Connected()) {
      connection.Disconnect();
    }
  }
  mConnections.clear();
  mRecordingAttributes = ZqScopedConnection();
  mEngine = nullptr;
}

void RuvodezuCameraModule::OnModulesLoaded() {
  if (mEngine != nullptr) {
    if (SessionProvider* provider = FindRole<SessionProvider>(*mEngine)) {
      mConnections.push_back(provider->GetSessionSetupSignal().connect(
          [this](std::shared_ptr<Session> session) { FillSession(session); }));
    }
    if (ApplicationUiModule* ui = FindModule<ApplicationUiModule>(*mEngine)) {
      mConnections.push_back(ui->GetApplicationStartedSignal().connect([this] { ApplicationStarted(); }));
      mConnections.push_back(ui->GetApplicationEndedSignal().connect([this] { ApplicationEnded(); }));
    }
    if (StorageModule* storage = FindModule<StorageModule>(*mEngine)) {
      if (const std::shared_ptr<RecordingManager> recordings = storage->GetRecordingManager()) {
        mRecordingAttributes = ConnectToRecordingAttributes(recordings->GetAddRecordingAttributesSignal());
      }
    }
  }
  StartLiveDetection();
  // A std::promise cannot be copied, so the lambda shares it through a pointer. That makes the
  // lambda itself copyable: it can be passed to the pool and still be called in the catch branch.
  auto started = std::make_shared<std::promise<void>>();
  // Taken before the work is queued, so that StopStarting() has a future to wait for as soon as
  // the work may run.
  mStarting = started->get_future();
  auto start = [this, started] {
    StartSimulatedArray();
    started->set_value();
  };
  try {
    ZqThreadPoolSingleton::GetInstance()
        .GetThreadPool(ZqThreadPoolType::Internal)
        .RunFunction(start, "Simulated array start");
  } catch (const std::exception& error) {
    ZqPrintError("Cannot start the simulated array in the background (%s): starting it here", error.what());
    // Runs the same callable on this thread, which also fulfils the promise; otherwise
    // StopStarting() would wait for work that was never queued.
    start();
  }
}

void RuvodezuCameraModule::OnModulesWillBeUnLoaded() {
  // The background start calls into the source discovery module, so it has to be over before the
  // modules go.
  StopStarting();
  // The detectors end while the storage's recording triggers are still there.
  mRecordingLog.reset();
  mLiveDetection.reset();
}

void RuvodezuCameraModule::StartLiveDetection() {
  const char* setting = std::getenv("ZQ_LIVE_DETECTION");
  // Only the exact text "off" switches detection off; with "OFF" or "0" it still starts.
  if (setting != nullptr && std::string(setting) == "off") {
    ZqPrintMessage("Live detection is switched off (ZQ_LIVE_DETECTION=off)");
    return;
  }
  SourceDiscoveryModule* sources = mEngine == nullptr ? nullptr : FindModule<SourceDiscoveryModule>(*mEngine);
  if (sources == nullptr || !sources->GetSourceDiscovery()) return;
  StorageModule* storage = FindModule<StorageModule>(*mEngine);
  // Detection does not depend on a recording manager: without one it gets a null trigger manager
  // and no recording log is opened.
  const std::shared_ptr<RecordingManager> recordings = storage == nullptr ? nullptr : storage->GetRecordingManager();
  try {
    LiveDetection::Options options;
    options.historyRoot = ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Settings);
    // Each detector's placement follows its GNSS receiver and orientation sensor where it has them.
    options.events = &ZqEngine::GetMainModule();
    options.positioning.geoPositionLatLongMode = GeoPositionMode::UseGnssDevice;
    options.positioning.geoPositionAltitudeMode = GeoPositionMode::UseGnssDevice;
    options.orientation.panMode = OrientationMode::UseSensors;
    options.orientation.tiltMode = OrientationMode::UseSensors;
    options.orientation.rollMode = OrientationMode::UseSensors;
    mLiveDetection =
        std::make_unique<LiveDetection>(recordings ? recordings->GetRecordingTriggerManager() : nullptr, options);
    mLiveDetection->Follow(
        sources->GetSourceDiscovery()->AskForLiveSources(DiscoveryOptions{true, false, false, true}));
    if (recordings) {
      // The inner handler confines a failure of the log to the log, and detection goes on. An
      // exception from the steps before it reaches the outer handler, which drops both objects.
      try {
        mRecordingLog = std::make_unique<LiveAutomaticRecordingLog>(options.historyRoot, storage->GetStorageLocations(),
                                                                    *recordings, *mLiveDetection,
                                                                    ZqPlatform::GetInstance()->GetTimeController());
      } catch (const std::exception& error) {
        ZqPrintError("The automatic recording log could not open: %s", error.what());
      }
    }
  } catch (const std::exception& error) {
    ZqPrintError("Live detection could not start: %s", error.what());
    mRecordingLog.reset();
    mLiveDetection.reset();
  }
}

void RuvodezuCameraModule::FillSession(const std::shared_ptr<Session>& session) {
  // The lambdas below capture this local copy and not the module, so they go on using the engine
  // the session was filled with and never read mEngine, which OnModuleRemove() clears.
  ZqEngine* engine = mEngine;
  // Exports go to the storage's recording partitions and are indexed by its archive.
  ExporterSessionResource::Storage exportStorage;
  // The storage module is looked up at each call and not once here; null means that there is none.
  exportStorage.locations = [engine] {
    StorageModule* storage = engine == nullptr ? nullptr : FindModule<StorageModule>(*engine);
    return storage ? storage->GetStorageLocations() : nullptr;
  };
  exportStorage.archive = [engine] {
    StorageModule* storage = engine == nullptr ? nullptr : FindModule<StorageModule>(*engine);
    return storage ? storage->GetRecordingArchive() : nullptr;
  };
  session->AddSessionResource(std::make_shared<ExporterSessionResource>(engine, std::move(exportStorage)));
  // The demo simulated array is the default input, so the live sources include simulated arrays.
  std::shared_ptr<SourceQueryResult> liveSources;
  SourceDiscoveryModule* discovery = engine == nullptr ? nullptr : FindModule<SourceDiscoveryModule>(*engine);
  const std::shared_ptr<ZqSourceDiscovery> sources = discovery ? discovery->GetSourceDiscovery() : nullptr;
  // Opened recordings pre-calculate their beamforming configurations into the store of the
  // recorded sources, as the live sources do into theirs.
  const auto file =
      std::make_shared<FileSessionResource>(engine, sources ? sources->GetStoredSourceConfigurationCache() : nullptr);
  if (sources) {
    liveSources = sources->AskForLiveSources(DiscoveryOptions{true, true, true, true});
    // Time ranges are played from the recordings the discovery finds.
    file->SetFileSourcesQuery([weak = std::weak_ptr<ZqSourceDiscovery>(sources)](ZqTimeRange range) {
      const auto discovery = weak.lock();
      return discovery ? discovery->AskForFileSources(range) : nullptr;
    });
  }
  // Exports written into the recording folders are indexed by the storage's archive.
  file->SetRecordingArchiveUpdate([engine] {
    StorageModule* storage = engine == nullptr ? nullptr : FindModule<StorageModule>(*engine);
    if (const auto archive = storage ? storage->GetRecordingArchive() : nullptr) archive->TriggerIndexUpdate({});
  });
  // The calibration of a connected array's sensors, by commands of the web components.
  session->AddSessionResource(std::make_shared<SensorCalibrationResource>(liveSources));
  // Moves liveSources away, so this line has to stay below the calibration resource, which takes
  // the same query. The pointer is null when there is no source discovery.
  session->AddSessionResource(std::make_shared<LiveSessionResource>(engine, std::move(liveSources)));
  session->AddSessionResource(file);
  session->AddSessionResource(std::make_shared<SignalPathSessionResource>(engine));
  session->AddSessionResource(
      std::make_shared<PlottingResource>(engine == nullptr ? nullptr : FindAudioEndpoint(*engine)));
  session->AddSessionResource(std::make_shared<SensorSessionResource>());
  // Here the module is looked up once and the lambda keeps the pointer, while the recording
  // manager is fetched anew at each call.
  StorageModule* storage = engine == nullptr ? nullptr : FindModule<StorageModule>(*engine);
  session->AddSessionResource(std::make_shared<UserEnvironment>(
      [storage]() -> std::shared_ptr<RecordingManager> { return storage ? storage->GetRecordingManager() : nullptr; }));
  session->AddSessionResource(std::make_shared<RpmSessionResource>(engine));
  // Either the live or the file source can become the selected one.
  const auto signalPath = session->GetSessionResource<SignalPathSessionResource>();
  // Both resources are fetched back from the session, so they must have been added above before
  // this point.
  signalPath->AddResource(session->GetSessionResource<LiveSessionResource>());
  signalPath->AddResource(session->GetSessionResource<FileSessionResource>());
  // Kept for ApplicationStarted(), which hands it to the product controller.
  mSession = session;
}

void RuvodezuCameraModule::ApplicationStarted() {
  if (ZQLApplicationHost* host = ZQLApplicationHost::mainZqlApp()) {
    if (const auto controller = host->productController()) {
      // Uses the session stored by FillSession(), so the setup signal has to come before the
      // application's start.
      controller->initiateControllersWithSession(mSession, mEngine);
    }
  }
  if (ApplicationUiModule* ui = mEngine == nullptr ? nullptr : FindModule<ApplicationUiModule>(*mEngine)) {
    ui->SetFileOpenHandler(this);
  }
  std::optional<std::string> failure;
  {
    std::lock_guard<std::mutex> lock(mFailureMutex);
    // Raising the flag and taking the stored text under one lock leaves two cases: a failure that
    // came earlier is reported below, and one that comes later is reported by its own thread. None
    // is lost or shown twice.
    mApplicationStarted = true;
    failure = std::exchange(mFailure, std::nullopt);
  }
  // Called after the lock's block has ended, because ReportSimulationFailure() locks the same
  // mutex.
  if (failure) ReportSimulationFailure(std::move(*failure));
}

void RuvodezuCameraModule::ApplicationEnded() {
  if (ApplicationUiModule* ui = mEngine == nullptr ? nullptr : FindModule<ApplicationUiModule>(*mEngine)) {
    // The handler set at the start is a plain pointer to this module, so it is taken back when the
    // application ends.
    ui->SetFileOpenHandler(nullptr);
  }
  if (ZQLApplicationHost* host = ZQLApplicationHost::mainZqlApp()) {
    if (const auto controller = host->productController()) {
      controller->clearSession();
    }
  }
}

std::shared_ptr<SignalPath> RuvodezuCameraModule::GetSignalPath() { return mSignalPath; }

void RuvodezuCameraModule::OpenFile(const std::string& path) {
  // The router is built anew for each file from the current engine and the product's file endings,
  // so nothing is carried over from one opening to the next.
  ZQLFileOpenRouter(ZQLFileOpenRouter::ApplicationTargets(mEngine), ZQLFileOpenRouter::EndingsOf(GetConfigParameters()))
      .OpenFile(path);
}

void RuvodezuCameraModule::StopStarting() {
  // Raised before the wait, because the simulator's callback returns this flag: a start under way
  // can break off early and need not be waited out in full.
  mGiveUpStarting->store(true);
  // The future is not valid before OnModulesLoaded() has run or after an earlier call here, and
  // waiting on such a future is undefined.
  if (mStarting.valid()) {
    mStarting.wait();
    mStarting = {};
  }
}

void RuvodezuCameraModule::StartSimulatedArray() {
  // Runs on a pool thread, or on the caller's when the pool refuses the work. Teardown waits for
  // it in StopStarting() before clearing mEngine, so the pointer holds for the whole run.
  if (!mSimulator.enabled) {
    ZqPrintMessage("Simulated array turned off (--no-simulator)");
    return;
  }
  SourceDiscoveryModule* sources = mEngine == nullptr ? nullptr : FindModule<SourceDiscoveryModule>(*mEngine);
  if (sources == nullptr) {
    return;
  }
  std::filesystem::path recording;
  // A recording named in the options takes precedence, and the demo is then not installed. A
  // failed installation is only logged, whereas a failed simulator start also reaches the user.
  if (mSimulator.recording) {
    recording = *mSimulator.recording;
  } else {
    try {
      recording = DemoSimulation::Install(mProgramData / DemoSimulation::kFolderName);
    } catch (const std::exception& error) {
      ZqPrintError("Cannot install the demo simulation: %s", error.what());
      return;
    }
  }
  ZqPrintMessage("Starting the simulated array on %s", recording.c_str());
  // The callback gets its own share of the flag and does not touch this object, so the flag lives
  // as long as the callback does.
  const std::shared_ptr<std::atomic<bool>> giveUp = mGiveUpStarting;
  std::string reason;
  // A start that ends because it was told to give up is not reported. Otherwise the path and the
  // reason are joined: "/data/a" and "bad header" give "/data/a: bad header".
  if (!sources->StartSimulator(
          recording, [giveUp](double) { return giveUp->load(); }, &reason) &&
      !giveUp->load()) {
    ReportSimulationFailure(recording.string() + ": " + reason);
  }
}

void RuvodezuCameraModule::ReportSimulationFailure(std::string text) {
  {
    std::lock_guard<std::mutex> lock(mFailureMutex);
    // Before the application has started the text is only stored; ApplicationStarted() raises the
    // flag and calls this method again with it, which then gets past this check. A second early
    // failure would replace the first.
    if (!mApplicationStarted) {
      mFailure = std::move(text);
      return;
    }
  }
  // The lock has ended with its block, so the message is shown without holding up a thread that
  // needs mFailureMutex.
  if (UserErrorHandler* errors = mEngine == nullptr ? nullptr : FindRole<UserErrorHandler>(*mEngine)) {
    errors->ShowMessage(nullptr, "The simulation cannot be opened", text, "Ok", "", "");
  }
}
