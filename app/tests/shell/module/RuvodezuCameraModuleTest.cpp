// The acoustic camera's main module: its identity, the resources of a new session and the
// hand-over of the session to the windows when the application starts and ends.
#include <shell/module/RuvodezuCameraModule.h>

#include "shell/glue/FakeApplicationHost.h"
#include "shell/glue/TestSignalPathOwner.h"

#include <shell/glue/ZQLProductController.h>
#include <shell/glue/ZQLSubController.h>
#include <shell/module/CocoaApplicationUiModule.h>
#include <shell/session/CocoaSession.h>

#include <core/detection/classification/LiveDetection.h>
#include <core/detection/classification/RecordOnDetectManager.h>
#include <core/detection/detector/InternalDetectionProvider.h>
#include <core/detection/history/DetectorPlacementStore.h>
#include <core/engine/ProductConfigurationParameters.h>
#include <core/engine/ZqEngine.h>
#include <core/export/session/ExporterSessionResource.h>
#include <core/recording/format/FileVersion.h>
#include <core/recording/format/MultiplexedInputStreamsRegistry.h>
#include <core/recordingmanager/RecordingManager.h>
#include <core/rpm/RpmSessionResource.h>
#include <core/session/FileSessionResource.h>
#include <core/session/LiveSessionResource.h>
#include <core/session/PlottingResource.h>
#include <core/session/SensorCalibrationResource.h>
#include <core/session/SensorSessionResource.h>
#include <core/session/SignalPathSessionResource.h>
#include <core/session/UserEnvironment.h>
#include <core/signalpath/SignalPath.h>
#include <core/simulation/recording/SimulatedMultiplexedInputStreams.h>
#include <core/storage/archive/RecordingArchive.h>
#include <core/storage/sync/StreamsStorageSynchronizer.h>
#include <core/stream/block/ArrayInputStreamGroup.h>
#include <core/stream/block/BlockInputStream.h>
#include <core/stream/block/StreamDataBlock.h>
#include <core/task/TaskManager.h>
#include <modules/arrayconnection/ArrayDebugModule.h>
#include <modules/arrayconnection/ArrayFirmwareUpgraderModule.h>
#include <modules/arrayconnection/SourceDiscoveryModule.h>
#include <modules/audio/LinuxAudioEngine.h>
#include <modules/storage/StorageModule.h>
#include <modules/storagediscovery/ZqStorageDiscoveryModule.h>

#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/signal/ZqScopedConnection.h>

#include "support/ZqScopedEnvironment.h"
#include "support/ZqSpiral64Resources.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"
#include "support/ZqWaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace ruvodezu_camera_module_test {

namespace {

TEST(RuvodezuCameraModuleTest, IsTheAcousticCameraProduct) {
  RuvodezuCameraModule module;
  ProductConfigurationParameters parameters;
  // The parameters start with their defaults and the module overwrites what differs for this
  // product. The equalizer preset checked last shows that a field it does not set keeps its
  // default.
  module.SetConfigParameters(parameters);
  EXPECT_EQ(parameters.productName, "Vel700 Ruvodezu Camera");
  EXPECT_EQ(parameters.productId, 0u);
  EXPECT_EQ(parameters.idleImageName, "Velmark_logo");
  EXPECT_EQ(parameters.bundleExtension, ".veld");
  EXPECT_EQ(parameters.singleFileExtension, ".vel");
  EXPECT_EQ(parameters.slicedExtension, ".vels");
  EXPECT_EQ(parameters.sceneFileExtension, ".velscenes");
  EXPECT_FALSE(parameters.uniqueIdInFileNames);
  EXPECT_FALSE(parameters.useEventDatabase);
  EXPECT_FALSE(parameters.fileHashCalculation);
  EXPECT_TRUE(parameters.cameraModeSelection);
  EXPECT_TRUE(parameters.sessionLedGreen);
  EXPECT_TRUE(parameters.discoverNetworkCameras);
  EXPECT_TRUE(parameters.discoverUsbCameras);
  EXPECT_EQ(parameters.defaultEqualizerPreset, "No filter") << "left as it was";

  EXPECT_EQ(module.GetModuleId(), "com.brellix.RuvodezuCameraModule");
  EXPECT_EQ(module.GetModuleName(), "Ruvodezu Camera");
  // The order of the list counts in this comparison. A dependency added to the module also needs
  // its module registered in the tests below that load the whole engine.
  EXPECT_EQ(
      module.GetModuleDependencies(),
      (std::list<std::string>{"com.brellix.AudioEngine", "com.brellix.SourceDiscovery",
                              "com.brellix.arrayconnection.ArrayFirmwareUpgrader", "com.brellix.storage.StorageModule",
                              "com.brellix.modules.ui.ApplicationUiModule", "com.brellix.TaskManager",
                              "com.brellix.ArrayDebugModule", "com.brellix.StorageDiscovery"}));
  EXPECT_EQ(module.GetModuleRoles(), (std::list<std::string>{"com.brellix.modules.ProductMainModule",
                                                             "com.brellix.signalpath.SignalPathProvider"}));
}

TEST(RuvodezuCameraModuleTest, OwnsTheSignalPathFromInstallToRemoval) {
  ZqEngine engine(nullptr, false);
  // The options are a switch and a simulation folder; here the switch is off and the folder empty.
  // The module is declared after the engine, so it is destroyed first.
  RuvodezuCameraModule module(SimulatorOptions{false, {}});
  EXPECT_EQ(module.GetSignalPath(), nullptr) << "before install";
  module.OnModuleInstall(engine);
  // This copy keeps the path alive past the module's removal, so the null checked at the end shows
  // that the module let go of its own reference, not that the path is gone.
  const std::shared_ptr<SignalPath> path = module.GetSignalPath();
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(module.GetSignalPath(), path) << "the one path";
  module.OnModuleRemove();
  EXPECT_EQ(module.GetSignalPath(), nullptr) << "after removal";
}

// The session filler in the program's engine: the main module with the modules it loads.
TEST(RuvodezuCameraModuleTest, FillsEveryNewSessionWithTheApplicationsResources) {
  // The main module goes to the engine's constructor, and the eight modules it depends on are
  // registered one by one. LoadModules comes after them, since it can only load what is
  // registered.
  ZqEngine engine(std::make_unique<RuvodezuCameraModule>(SimulatorOptions{false, {}}), false);
  engine.RegisterModule(std::make_unique<TaskManager>());
  engine.RegisterModule(std::make_unique<SourceDiscoveryModule>());
  engine.RegisterModule(std::make_unique<ArrayFirmwareUpgraderModule>());
  engine.RegisterModule(std::make_unique<ArrayDebugModule>());
  engine.RegisterModule(std::make_unique<StorageModule>());
  engine.RegisterModule(std::make_unique<ZqStorageDiscoveryModule>());
  engine.RegisterModule(std::make_unique<LinuxAudioEngine>());
  engine.RegisterModule(std::make_unique<CocoaApplicationUiModule>());
  engine.LoadModules("");
  // A cast to a reference throws if the main module has another type, so no null check is needed
  // here. The pointer casts further down give null instead and are checked.
  auto& module = dynamic_cast<RuvodezuCameraModule&>(ZqEngine::GetMainModule());
  auto session = std::make_shared<CocoaSession>(&engine);
  module.FillSession(session);
  EXPECT_TRUE(session->GetSessionResource<ExporterSessionResource>());
  EXPECT_TRUE(session->GetSessionResource<LiveSessionResource>());
  EXPECT_TRUE(session->GetSessionResource<FileSessionResource>());
  EXPECT_TRUE(session->GetSessionResource<PlottingResource>());
  EXPECT_TRUE(session->GetSessionResource<SensorSessionResource>());
  EXPECT_TRUE(session->GetSessionResource<UserEnvironment>());
  EXPECT_TRUE(session->GetSessionResource<RpmSessionResource>());
  EXPECT_TRUE(session->GetSessionResource<SensorCalibrationResource>()) << "the web components calibrate through it";
  const auto signalPath = session->GetSessionResource<SignalPathSessionResource>();
  ASSERT_TRUE(signalPath);
  EXPECT_EQ(signalPath->GetSignalPath(), module.GetSignalPath()) << "the module's own path";
  EXPECT_EQ(signalPath->ListAvailableResources(),
            (std::list<std::string>{"SourceNone", "com.brellix.session.FileSessionResource",
                                    "com.brellix.session.LiveSessionResource"}))
      << "either can become the selected source";
  EXPECT_EQ(module.GetSession(), session);
  // The file playback has the storage's recording archive index its folders (after an export).
  auto* storage = dynamic_cast<StorageModule*>(engine.GetModule("com.brellix.storage.StorageModule"));
  ASSERT_NE(storage, nullptr);
  const std::shared_ptr<RecordingArchive> archive = storage->GetRecordingArchive();
  ASSERT_TRUE(archive);
  // Atomic because the archive may announce its update from another thread than the one that waits
  // here. It is declared before the connection, which therefore ends before the counter goes.
  std::atomic<int> updates{0};
  // Connected before the trigger below, as an update announced in between would be missed.
  const ZqScopedConnection updated = ZqScopedConnection::Create(archive->ConnectToUpdateSignal([&] { ++updates; }));
  session->GetSessionResource<FileSessionResource>()->TriggerRecordingArchive();
  EXPECT_TRUE(ZqWaitUntil([&] { return updates.load() > 0; })) << "the archive indexed and announced its content";
  // Filling a second session while the first still exists shows that the module does not hold on
  // to the first one it was given.
  auto next = std::make_shared<CocoaSession>(&engine);
  module.FillSession(next);
  EXPECT_EQ(module.GetSession(), next) << "the newest session replaces the stored one";
}

// The built-in classifier configurations, as the program's run script installs them.
void InstallClassifierConfigurations() {
  ZQ_REQUIRE_PYTHON_MODULE("numpy");
  ZQ_REQUIRE_PYTHON_MODULE("flatbuffers");
  ZQ_REQUIRE_PYTHON_MODULE("cryptography");
  ZQ_REQUIRE_TOOL("flatc");
  // The script runs as a child process and inherits this variable. The scope ends with the
  // function, so the rest of the test runs without it.
  const ZqScopedEnvironment key("ZQ_PROTECTED_RESOURCE_KEY", ZqCryptoUtils::GetCryptoString());
  const std::string folder =
      ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::ArrayProcessing).string();
  // The folder is quoted because the command goes through as one string, in which a blank in the
  // path would split the argument.
  const auto made = zqtest::Run(std::string("/usr/bin/python3 ") + ZQ_SOURCE_DIR +
                                "/scripts/make-classifier-configs.py --enciphered " + zqtest::Quoted(folder));
  ASSERT_EQ(made.exitCode, 0) << made.output;
}

// The program's live detection, switched on: the demo array's detector has a placement, logged
// in the placement store of the settings folder.
TEST(RuvodezuCameraModuleTest, LiveDetectionKeepsThePlacementOfTheDemoArraysDetector) {
  ZQ_REQUIRE_PROVIDED(ZqSpiral64Resources::WriteStore(true), ZqSpiral64Resources::kNotWritten);
  InstallClassifierConfigurations();
  // Without this line the test would run on without configurations after a skip or a failure in
  // the helper.
  if (HasFatalFailure() || IsSkipped()) return;
  // Set before the engine is built, so that the modules find live detection switched on when they
  // load.
  const ZqScopedEnvironment live("ZQ_LIVE_DETECTION", "on");
  const std::filesystem::path store =
      ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Settings) / "DetectorPlacementStore";
  // A store left by an earlier run would satisfy the wait below at once and could hold other
  // detectors. Starting from none, what is found later was written by this run.
  std::filesystem::remove_all(store);
  // The program's library registers the simulation folder reader; the test program does it here.
  MultiplexedInputStreamsRegistry::Register(FileVersion::Storage_Version_ZqSimulation,
                                            [] { return std::make_shared<SimulatedMultiplexedInputStreams>(); });
  {
    // The engine has a scope of its own. It is gone, with the modules that write the store, before
    // the store is opened again below to read it. The default simulator options bring up the demo
    // array.
    ZqEngine engine(std::make_unique<RuvodezuCameraModule>(SimulatorOptions{}, std::filesystem::path(ZQ_APP_DATA_DIR)),
                    false);
    engine.RegisterModule(std::make_unique<TaskManager>());
    engine.RegisterModule(std::make_unique<SourceDiscoveryModule>());
    engine.RegisterModule(std::make_unique<ArrayFirmwareUpgraderModule>());
    engine.RegisterModule(std::make_unique<ArrayDebugModule>());
    engine.RegisterModule(std::make_unique<StorageModule>());
    engine.RegisterModule(std::make_unique<ZqStorageDiscoveryModule>());
    engine.RegisterModule(std::make_unique<LinuxAudioEngine>());
    engine.RegisterModule(std::make_unique<CocoaApplicationUiModule>());
    engine.LoadModules("");
    // The detector's log folder comes with its placement.
    EXPECT_TRUE(ZqWaitUntil([&] { return std::filesystem::exists(store / "DetectorTracks" / "0"); }));
  }
  // Opens the same folder anew, so what is read comes from the disk and not from the memory of the
  // program that logged it.
  Tracking::DetectorPlacementStore placements(store, Tracking::DetectorPlacementStore::Options{10, 1, 1, 100, 1, 10});
  // Exactly one detector is expected, under number 0, which is also the name of its folder in
  // DetectorTracks.
  ASSERT_EQ(placements.LoadDetectors(), std::vector<uint64_t>{0});
  EXPECT_FALSE(placements.LoadDetectorDescription(0).detectorId.empty());
}

// The newest block time a live stream has published, and its block length.
class StreamClock {
 public:
  explicit StreamClock(std::shared_ptr<BlockInputStream> stream) : mStream(std::move(stream)) {
    // Subscribing in the body and not in the initializer list means that the mutex and the times
    // exist before the first block can arrive.
    mStream->Subscribe(
        "stream-clock",
        [this](std::shared_ptr<StreamDataBlock> block) {
          if (!block) return;
          std::lock_guard<std::mutex> lock(mMutex);
          // The length is the distance between the last two time stamps: blocks at 1.00 s and 1.02
          // s give 0.02 s. It stays zero until a second block has come.
          if (mLast) mStep = block->GetSampleTimestamp() - *mLast;
          mLast = block->GetSampleTimestamp();
        },
        BlockInputStream::Direct);
  }
  // The name has to be the one used to subscribe. Without this call the stream would go on calling
  // into a destroyed object.
  ~StreamClock() { mStream->UnSubscribe("stream-clock"); }
  // Empty until the first block has arrived, so callers wait for a value before they rely on it.
  std::optional<ZqTimestamp> Now() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mLast;
  }
  ZqTimeInterval Block() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mStep;
  }

 private:
  // Shared ownership keeps the stream alive for the call in the destructor.
  std::shared_ptr<BlockInputStream> mStream;
  mutable std::mutex mMutex;
  std::optional<ZqTimestamp> mLast;
  ZqTimeInterval mStep{0};
};

// Record-on-detect in the program: the simulated array hears a rotor-like sawtooth for four
// seconds; its live detector's classifier calls it a drone, which switches the source's detection
// trigger of the storage's recording manager on at once and, two seconds (the hold time) after
// the detection ends, off. The recording the manager closes, read back by our reader, spans the
// stream from the alert to the hold time after its end, within one block of the array.
TEST(RuvodezuCameraModuleTest, ADetectionRecordsItsSourceFromTheAlertUntilTheHoldTimeAfterItsEnd) {
  ZQ_REQUIRE_PROVIDED(ZqSpiral64Resources::WriteStore(true), ZqSpiral64Resources::kNotWritten);
  InstallClassifierConfigurations();
  if (HasFatalFailure() || IsSkipped()) return;
  const ZqScopedEnvironment live("ZQ_LIVE_DETECTION", "on");
  MultiplexedInputStreamsRegistry::Register(FileVersion::Storage_Version_ZqSimulation,
                                            [] { return std::make_shared<SimulatedMultiplexedInputStreams>(); });
  ZqTestTempFolder folder;
  const std::filesystem::path simulation = folder / "Rotor.zqsimulation";
  std::filesystem::create_directories(simulation);
  // One source sounds from second 4 to second 8 of a 60 s simulation. The quiet start leaves time
  // to connect the handlers before the alert, and the quiet rest lets the detection end and the
  // hold time run out.
  ZqTestTempFolder::WriteFile(simulation / "config.json", R"({
    "array": "VRC-Spiral64", "sampleRate": "44100", "fileDuration": 60, "ambientNoiseLevel": 30,
    "pointSources": [{"position": {"point": [1, 0.5, 5]}, "start": 4, "end": 8,
                      "soundSource": {"type": "sawtooth", "spl": 80, "frequency": 220}, "label": "rotor"}]})");
  // The same value is given to record-on-detect and used in the checks of the recording's end, so
  // the two cannot drift apart.
  const ZqTimeInterval hold = ZqTimeInterval::Seconds(2.0);

  ZqEngine engine(std::make_unique<RuvodezuCameraModule>(SimulatorOptions{true, simulation},
                                                         std::filesystem::path(ZQ_APP_DATA_DIR)),
                  false);
  engine.RegisterModule(std::make_unique<TaskManager>());
  engine.RegisterModule(std::make_unique<SourceDiscoveryModule>());
  engine.RegisterModule(std::make_unique<ArrayFirmwareUpgraderModule>());
  engine.RegisterModule(std::make_unique<ArrayDebugModule>());
  engine.RegisterModule(std::make_unique<StorageModule>());
  engine.RegisterModule(std::make_unique<ZqStorageDiscoveryModule>());
  engine.RegisterModule(std::make_unique<LinuxAudioEngine>());
  engine.RegisterModule(std::make_unique<CocoaApplicationUiModule>());
  engine.LoadModules("");
  // The program's session, as its start opens one.
  auto* ui = dynamic_cast<CocoaApplicationUiModule*>(engine.GetModule(ApplicationUiModule::kModuleId));
  ASSERT_NE(ui, nullptr);
  ui->StartSession();
  // A failed ASSERT returns from the test at once. Stopping the session in a destructor covers
  // those exits too, and because the object is declared after the engine, it happens while the UI
  // module still exists.
  struct SessionEnd {
    CocoaApplicationUiModule* ui;
    ~SessionEnd() { ui->StopSession(); }
  } sessionEnd{ui};
  auto& module = dynamic_cast<RuvodezuCameraModule&>(ZqEngine::GetMainModule());
  LiveDetection* detection = module.GetLiveDetection();
  ASSERT_NE(detection, nullptr);
  ASSERT_NE(detection->GetRecordOnDetect(), nullptr);
  auto* storage = dynamic_cast<StorageModule*>(engine.GetModule("com.brellix.storage.StorageModule"));
  ASSERT_NE(storage, nullptr);
  const std::shared_ptr<RecordingManager> recordings = storage->GetRecordingManager();
  ASSERT_NE(recordings, nullptr);
  // The detector appears some time after loading, and its identifier is needed for the rest of the
  // test. The same identifier names the source in the recording manager.
  ASSERT_TRUE(ZqWaitUntil([&] { return detection->ListDetectors().size() == 1; }));
  const std::string id = detection->ListDetectors().front();
  // Selected as the window selects it, the source's streams run at the audio engine's pace.
  const auto signalPath = module.GetSession()->GetSessionResource<SignalPathSessionResource>();
  ASSERT_TRUE(signalPath);
  // Selects the live resource and, within it, the stream group source to play. The clock below
  // waits for blocks of that source.
  signalPath->HandleCommand("SetResource", ZqKeyValueList{{"resource", LiveSessionResource::kResourceKey},
                                                          {"streamGroupSourceIdentifier", id}});

  std::shared_ptr<BlockInputStream> audio;
  for (const std::shared_ptr<ArrayInputStreamGroup>& group :
       recordings->GetStreamGroupSourceWithSourceId(id)->GetSortedArrayInputStreamGroups()) {
    // Keeps the first ArrayAudio stream in the sorted order of the groups; later groups do not
    // replace it.
    if (!audio) audio = group->GetFirstBlockInputStreamOfType("ArrayAudio");
  }
  ASSERT_NE(audio, nullptr);
  // Declared before the connections below, whose handlers read it. They are destroyed first, so no
  // handler is left connected when the clock goes.
  StreamClock clock(audio);
  // From here on the clock has a time, so the handlers do not store an empty one as the start or
  // end of the alert.
  ASSERT_TRUE(ZqWaitUntil([&] { return clock.Now().has_value(); }));

  // The alert: from the detector's first passing candidate to the removal of its last one before
  // the recording closed (a candidate within the hold time starts the hold anew at its end).
  // Record-on-detect hears of each change before this test does, and the detector's unfiltered
  // announcement of the candidate comes before both, on the same thread: the newest block at
  // that announcement is one from before record-on-detect acted, the newest once this test
  // hears of the change one from after.
  std::mutex mutex;
  std::set<CandidateIdentifier> candidates;
  // Overwritten at each unfiltered announcement for this detector. The handlers of the default
  // provider copy it as the earlier reading of a change.
  std::optional<ZqTimestamp> announced;
  std::optional<ZqTimestamp> beforeAlertStart;
  std::optional<ZqTimestamp> alertStart;
  std::optional<ZqTimestamp> beforeAlertEnd;
  std::optional<ZqTimestamp> alertEnd;
  std::vector<std::string> closed;
  CombinedInternalDetectionProvider& unfiltered = detection->GetTracking().UnfilteredProvider();
  // Added, updated and removed candidates all come through here, because a candidate can pass or
  // drop out of the filter on an update as well as when it first appears or goes.
  const auto announce = [&](const DetectorIdentifier& d) {
    std::lock_guard<std::mutex> lock(mutex);
    if (d == id) announced = clock.Now();
  };
  const ZqScopedConnection unfilteredAdded = ZqScopedConnection::Create(
      unfiltered.ConnectToCandidateAdded([&](const DetectorIdentifier& d, const CandidateIdentifier&,
                                             const ClassifierSet&, const TrackPoint&) { announce(d); }));
  const ZqScopedConnection unfilteredUpdated = ZqScopedConnection::Create(
      unfiltered.ConnectToCandidateUpdated([&](const DetectorIdentifier& d, const CandidateIdentifier&,
                                               const ClassifierSet&, const TrackPoint&) { announce(d); }));
  const ZqScopedConnection unfilteredRemoved = ZqScopedConnection::Create(unfiltered.ConnectToCandidateRemoved(
      [&](const DetectorIdentifier& d, const CandidateIdentifier&, const TrackPoint&) { announce(d); }));
  CombinedInternalDetectionProvider& provider = detection->GetTracking().DefaultProvider();
  const ZqScopedConnection added = ZqScopedConnection::Create(provider.ConnectToCandidateAdded(
      [&](const DetectorIdentifier& d, const CandidateIdentifier& c, const ClassifierSet&, const TrackPoint&) {
        std::lock_guard<std::mutex> lock(mutex);
        // Changes after the recording has closed belong to a later alert and would spoil the times
        // of this one.
        if (d != id || !closed.empty()) return;
        // The start is taken once. If the set empties and fills again within the hold time, the
        // alert goes on and its first start stays valid.
        if (candidates.empty() && !alertStart) {
          beforeAlertStart = announced;
          alertStart = clock.Now();
        }
        candidates.insert(c);
        // A new candidate makes an end noted earlier provisional. With removals at 12 s and 15 s
        // and a new candidate at 13 s, the end of 12 s is dropped here and 15 s is the one that
        // counts.
        alertEnd.reset();
      }));
  const ZqScopedConnection removed = ZqScopedConnection::Create(provider.ConnectToCandidateRemoved(
      [&](const DetectorIdentifier& d, const CandidateIdentifier& c, const TrackPoint&) {
        std::lock_guard<std::mutex> lock(mutex);
        // erase gives 0 for a candidate that was not seen being added. Such a removal must not
        // count as the end of an alert.
        if (d != id || !closed.empty() || candidates.erase(c) == 0) return;
        // With several candidates at a time, the alert ends with the last of them. Both readings
        // of the end are replaced each time the set becomes empty.
        if (candidates.empty()) {
          beforeAlertEnd = announced;
          alertEnd = clock.Now();
        }
      }));
  // The paths are appended and not assigned, so a second recording of the source would show up in
  // the count checked below.
  const ZqScopedConnection closing = ZqScopedConnection::Create(recordings->ConnectToRecordingsClosed(
      [&](const StreamGroupSourceIdentifier& source, const std::vector<std::string>& paths) {
        std::lock_guard<std::mutex> lock(mutex);
        if (source == id) closed.insert(closed.end(), paths.begin(), paths.end());
      }));
  // Switched on after the handlers are connected, so the first alert that can start a recording is
  // also seen by this test.
  detection->GetRecordOnDetect()->UpdateConfigForSource(id, hold);
  EXPECT_EQ(detection->GetRecordOnDetect()->GetConfig().at(id), hold);

  // The sound starts 4 s into the simulation: the source records on its detection trigger.
  ASSERT_TRUE(ZqWaitUntil(
      [&] {
        for (const RecordingSourceState& state : recordings->GetRecordingSourceStates()) {
          if (state.sourceIdentifier != id) continue;
          for (const auto& trigger : state.triggerStates) {
            // The trigger has to match in type and name and also be active. Its being listed for
            // the source is not enough.
            if (trigger.type == TriggerType::Detection && std::string(trigger.identifier) == "drone" && trigger.active)
              return true;
          }
        }
        return false;
      },
      std::chrono::seconds(60)))
      << "the source did not record on its detection trigger";
  // The detection ends some seconds after the sound stops.
  ASSERT_TRUE(ZqWaitUntil(
      [&] {
        // The lock is held just for this look. Keeping it during the wait would block the handler
        // that has to add the path.
        std::lock_guard<std::mutex> lock(mutex);
        return !closed.empty();
      },
      std::chrono::seconds(60)))
      << "no recording closed";
  // Held until the end of the test, so late handlers cannot change the times while they are
  // compared. It is declared after the connections and therefore released before they end.
  std::lock_guard<std::mutex> lock(mutex);
  ASSERT_TRUE(beforeAlertStart.has_value());
  ASSERT_TRUE(alertStart.has_value());
  ASSERT_TRUE(beforeAlertEnd.has_value());
  ASSERT_TRUE(alertEnd.has_value());
  // More than one would mean that the recording was closed and opened again within the alert, and
  // the times below would fit neither.
  ASSERT_EQ(closed.size(), 1u);
  // Opening a recording takes a callback for its password. This one answers with a cancellation,
  // so a recording that asks for a password fails to open instead of waiting for input.
  const auto noPassword = MultiplexedInputStreams::PasswordCallback(
      [](std::string) -> std::variant<std::string, MultiplexedInputStreams::PasswordCallbackCancellation> {
        return MultiplexedInputStreams::PasswordCallbackCancellation{};
      });
  const std::shared_ptr<StreamsStorageSynchronizer> recording =
      StreamsStorageSynchronizer::Create(closed[0], {}, noPassword, {});
  const ZqTimeInterval block = clock.Block();
  EXPECT_GT(block.GetSeconds(), 0.0);
  // Recording begins with a block published after the newest one before the alert began, at
  // most one block later than the next one after the newest once it was heard. It ends with the
  // first block at or past the hold time after the newest block when the alert ended, which lies
  // between the two readings of its end.
  const double start = (recording->GetStartPosition() - (*beforeAlertStart + block)).GetSeconds();
  const double late = (recording->GetStartPosition() - (*alertStart + block)).GetSeconds();
  // With the two readings of the end at 20.00 s and 20.02 s and a hold time of 2 s, the recording
  // must end between 22.00 s and 22.02 + 0.02 = 22.04 s.
  const double end = (recording->GetEndPosition() - (*beforeAlertEnd + hold)).GetSeconds();
  const double lateEnd = (recording->GetEndPosition() - (*alertEnd + hold)).GetSeconds();
  EXPECT_GE(start, 0.0) << "the recording starts before the alert";
  // The factor leaves a thousandth of a block for rounding in the time arithmetic.
  EXPECT_LE(late, block.GetSeconds() * 1.001) << "the recording starts " << late << " s after the alert's next block";
  EXPECT_GE(end, 0.0) << "the recording ends " << -end << " s before the hold time";
  EXPECT_LE(lateEnd, block.GetSeconds()) << "the recording ends " << lateEnd << " s after the hold time";
  // Half the length of the sound is asked for, since the detection need not begin and end exactly
  // with it. This also rules out a recording made by a brief false alert.
  EXPECT_GT((*alertEnd - *alertStart).GetSeconds(), 2.0) << "the sound lasts 4 s";
}

// Stands in for the windows and notes what it is given. Clearing sets a flag and leaves the
// session pointer, so a test can still compare it afterwards.
class RecordingController : public ZQLSubController {
 public:
  void setSession(std::shared_ptr<Session> newSession, ZqEngine* newEngine) override {
    session = std::move(newSession);
    engine = newEngine;
  }
  void clearSession() override { cleared = true; }
  std::shared_ptr<Session> session;
  ZqEngine* engine = nullptr;
  bool cleared = false;
};

TEST(RuvodezuCameraModuleTest, HandsTheSessionToTheWindowsFromTheApplicationsStartToItsEnd) {
  FakeApplicationHost host;
  const ZQLApplicationHost::Scoped installed(host);
  auto controller = std::make_shared<RecordingController>();
  host.controller = std::make_shared<ZQLProductController>();
  // The product controller passes the session on to this one, which is how the test sees what
  // reaches the windows.
  host.controller->cocoaController = controller;
  ZqEngine engine(nullptr, false);
  engine.RegisterModule(std::make_unique<CocoaApplicationUiModule>());
  app_test::LoadSignalPathOwner(engine, false);  // the sessions' listening path
  // The two modules are loaded by name, since this engine has no main module whose dependencies
  // would bring them in.
  engine.LoadModule(ApplicationUiModule::kModuleId);
  engine.LoadModule(app_test::TestSignalPathOwner::kModuleId);
  auto* ui = dynamic_cast<CocoaApplicationUiModule*>(engine.GetModule(ApplicationUiModule::kModuleId));
  ASSERT_NE(ui, nullptr);
  // The module is not registered with the engine, so the test makes the calls of its life cycle
  // itself: install, modules loaded, about to be unloaded, removal. This lets it fire the signals
  // between the steps.
  RuvodezuCameraModule module(SimulatorOptions{false, {}});
  module.OnModuleInstall(engine);
  // Has to come before StartSession. The module fills the session from the UI module's set-up
  // signal and would otherwise miss it.
  module.OnModulesLoaded();

  ui->StartSession();
  ASSERT_NE(module.GetSession(), nullptr) << "filled on the set-up signal";
  EXPECT_EQ(controller->session, nullptr) << "the windows wait for the application to start";
  // The second pair of brackets fires the signal, in place of the application that would do so at
  // its start.
  ui->GetApplicationStartedSignal()();
  EXPECT_EQ(controller->session, module.GetSession());
  EXPECT_EQ(controller->engine, &engine);
  // The module is itself the handler for opened files. The cast gives the address of that base
  // part, which can differ from the address of the module.
  EXPECT_EQ(host.fileOpenHandler, static_cast<FileOpenHandler*>(&module));

  ui->GetApplicationEndedSignal()();
  EXPECT_EQ(host.fileOpenHandler, nullptr) << "files opened now go nowhere";
  EXPECT_TRUE(controller->cleared);

  module.OnModulesWillBeUnLoaded();
  module.OnModuleRemove();
  // The flag is still set from the first end signal. Reset, it shows whether the second one still
  // reaches the controller.
  controller->cleared = false;
  ui->GetApplicationEndedSignal()();
  EXPECT_FALSE(controller->cleared) << "the connections end with the module's removal";
}

}  // namespace

}  // namespace ruvodezu_camera_module_test
