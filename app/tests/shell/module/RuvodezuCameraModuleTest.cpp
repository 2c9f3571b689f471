// The acoustic camera's main module: its identity, the resources of a new session and the
// hand-over of the session to the windows when the application starts and ends.
#include <shell/module/RuvodezuCameraModule.h>

#include "shell/glue/FakeApplicationHost.h"
#include "shell/glue/TestSignalPathOwner.h"

#include <shell/glue/ZQLProductController.h>
#include <shell/glue/ZQLSubController.h>
#include <shell/module/CocoaApplicationUiModule.h>
#include <shell/session/CocoaSession.h>

#include <core/detection/history/DetectorPlacementStore.h>
#include <core/engine/ProductConfigurationParameters.h>
#include <core/engine/ZqEngine.h>
#include <core/export/session/ExporterSessionResource.h>
#include <core/recording/format/FileVersion.h>
#include <core/recording/format/MultiplexedInputStreamsRegistry.h>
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
#include "support/ZqTestTools.h"
#include "support/ZqWaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace ruvodezu_camera_module_test {

namespace {

TEST(RuvodezuCameraModuleTest, IsTheAcousticCameraProduct) {
  RuvodezuCameraModule module;
  ProductConfigurationParameters parameters;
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
  RuvodezuCameraModule module(SimulatorOptions{false, {}});
  EXPECT_EQ(module.GetSignalPath(), nullptr) << "before install";
  module.OnModuleInstall(engine);
  const std::shared_ptr<SignalPath> path = module.GetSignalPath();
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(module.GetSignalPath(), path) << "the one path";
  module.OnModuleRemove();
  EXPECT_EQ(module.GetSignalPath(), nullptr) << "after removal";
}

// The session filler in the program's engine: the main module with the modules it loads.
TEST(RuvodezuCameraModuleTest, FillsEveryNewSessionWithTheApplicationsResources) {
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
  std::atomic<int> updates{0};
  const ZqScopedConnection updated = ZqScopedConnection::Create(archive->ConnectToUpdateSignal([&] { ++updates; }));
  session->GetSessionResource<FileSessionResource>()->TriggerRecordingArchive();
  EXPECT_TRUE(ZqWaitUntil([&] { return updates.load() > 0; })) << "the archive indexed and announced its content";
  auto next = std::make_shared<CocoaSession>(&engine);
  module.FillSession(next);
  EXPECT_EQ(module.GetSession(), next) << "the newest session replaces the stored one";
}

// The program's live detection, switched on: the demo array's detector has a placement, logged
// in the placement store of the settings folder.
TEST(RuvodezuCameraModuleTest, LiveDetectionKeepsThePlacementOfTheDemoArraysDetector) {
  if (!ZqSpiral64Resources::WriteStore(true)) GTEST_SKIP() << ZqSpiral64Resources::kToolMissing;
  {
    // The built-in classifier configurations, as the program's run script installs them.
    const ZqScopedEnvironment key("ZQ_PROTECTED_RESOURCE_KEY", ZqCryptoUtils::GetCryptoString());
    const std::string folder =
        ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::ArrayProcessing).string();
    if (zqtest::Run(std::string("/usr/bin/python3 ") + ZQ_SOURCE_DIR +
                    "/scripts/make-classifier-configs.py --enciphered " + zqtest::Quoted(folder))
            .exitCode != 0) {
      GTEST_SKIP() << "python3 with python3-numpy, python3-flatbuffers and python3-cryptography is needed";
    }
  }
  const ZqScopedEnvironment live("ZQ_LIVE_DETECTION", "on");
  const std::filesystem::path store =
      ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Settings) / "DetectorPlacementStore";
  std::filesystem::remove_all(store);
  // The program's library registers the simulation folder reader; the test program does it here.
  MultiplexedInputStreamsRegistry::Register(FileVersion::Storage_Version_ZqSimulation,
                                            [] { return std::make_shared<SimulatedMultiplexedInputStreams>(); });
  {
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
  Tracking::DetectorPlacementStore placements(store, Tracking::DetectorPlacementStore::Options{10, 1, 1, 100, 1, 10});
  ASSERT_EQ(placements.LoadDetectors(), std::vector<uint64_t>{0});
  EXPECT_FALSE(placements.LoadDetectorDescription(0).detectorId.empty());
}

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
  host.controller->cocoaController = controller;
  ZqEngine engine(nullptr, false);
  engine.RegisterModule(std::make_unique<CocoaApplicationUiModule>());
  app_test::LoadSignalPathOwner(engine, false);  // the sessions' listening path
  engine.LoadModule(ApplicationUiModule::kModuleId);
  engine.LoadModule(app_test::TestSignalPathOwner::kModuleId);
  auto* ui = dynamic_cast<CocoaApplicationUiModule*>(engine.GetModule(ApplicationUiModule::kModuleId));
  ASSERT_NE(ui, nullptr);
  RuvodezuCameraModule module(SimulatorOptions{false, {}});
  module.OnModuleInstall(engine);
  module.OnModulesLoaded();

  ui->StartSession();
  ASSERT_NE(module.GetSession(), nullptr) << "filled on the set-up signal";
  EXPECT_EQ(controller->session, nullptr) << "the windows wait for the application to start";
  ui->GetApplicationStartedSignal()();
  EXPECT_EQ(controller->session, module.GetSession());
  EXPECT_EQ(controller->engine, &engine);
  EXPECT_EQ(host.fileOpenHandler, static_cast<FileOpenHandler*>(&module));

  ui->GetApplicationEndedSignal()();
  EXPECT_EQ(host.fileOpenHandler, nullptr) << "files opened now go nowhere";
  EXPECT_TRUE(controller->cleared);

  module.OnModulesWillBeUnLoaded();
  module.OnModuleRemove();
  controller->cleared = false;
  ui->GetApplicationEndedSignal()();
  EXPECT_FALSE(controller->cleared) << "the connections end with the module's removal";
}

}  // namespace

}  // namespace ruvodezu_camera_module_test
