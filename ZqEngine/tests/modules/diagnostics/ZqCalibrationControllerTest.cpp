/*
 * Exercises the diagnostics module and its calibration controller, first with in-memory arrays and
 * then with a simulated USB array. Calls pass from the controller, or from API commands in front
 * of it, to an array's production view, and the tests read back what the array then holds. The
 * controllers exist once the modules have loaded, so each fixture registers and loads them before
 * handing them out. Sensor calibration runs work on background threads, so their tests look at the
 * run's progress or poll recorded messages instead of expecting immediate results.
 */
#include <modules/diagnostics/WduDiagnosticsController.h>
#include <modules/diagnostics/ZqCalibrationController.h>
#include <modules/diagnostics/ZqCameraTestController.h>
#include <modules/diagnostics/ZqDiagnosticsApi.h>
#include <modules/diagnostics/ZqDiagnosticsController.h>
#include <modules/diagnostics/ZqDiagnosticsModule.h>
#include <modules/diagnostics/ZqMicrophoneTestController.h>

#include <modules/arrayconnection/SourceDiscoveryModule.h>

#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>
#include <core/sensor/SensorCalibrationController.h>
#include <core/serverclient/facade/ZqServerDiscovery.h>
#include <core/source/discovery/ZqSourceDiscovery.h>
#include <core/source/query/SourceQueryResult.h>
#include <core/stream/block/InputStreamGroup.h>
#include <core/stream/block/StreamGroupSource.h>

#include <zqf/api/framework/ExternalApi.h>
#include <zqf/array/description/SensorCalibrationData.h>
#include <zqf/array/description/ZqAudioCalibration.h>
#include <zqf/array/description/ZqMicrophoneArrayDriver.h>
#include <zqf/array/description/ZqProductionMicrophoneArray.h>
#include <zqf/array/usb/device/ZqUsbMicrophoneArrayDiscovery.h>
#include <zqf/array/usb/device/ZqUsbMicrophoneArrayDriver.h>
#include <zqf/camera/lens/CameraLens.h>
#include <zqf/geometry/ZqPoint3Serializer.h>
#include <zqf/network/dnssd/ZqNetServiceBrowser.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include "api/framework/ApiMessageRecorder.h"
#include "array/usb/device/ZqSimulatedUsbArrayDescription.h"
#include "array/usb/device/ZqSimulatedUsbSensorEndpoint.h"
#include "modules/diagnostics/DiagnosticsTestArrays.h"
#include "network/dnssd/ZqFakeNetServices.h"
#include "support/ZqErrorText.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqWaitUntil.h"
#include "usb/access/ZqSimulatedUsbBus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// An array whose production view stores lenses and a sensor calibration, and answers the
// calibration probes as set up.
class CalibrationTestArray : public ZqMicrophoneArray {
 public:
  CalibrationTestArray(std::string identifier, std::string serial)
      : mIdentifier(std::move(identifier)), mSerial(std::move(serial)) {}

  std::string GetArrayIdentifier() const override { return mIdentifier; }
  ArrayInformation GetArrayInformation() const override {
    ArrayInformation information;
    information.identifier = mIdentifier;
    information.serialNumber = mSerial;
    return information;
  }
  const ArrayDescription& GetArrayDescription() const override { return description; }
  // Each call makes a new view, but the state lives in the array, so what one view writes the next
  // one reads. The view holds a plain reference and must not outlive the array.
  std::shared_ptr<ZqProductionMicrophoneArray> GetProductionMicrophoneArray() override {
    if (!hasProductionView) return nullptr;
    return std::make_shared<Production>(*this);
  }

  // Set before the array is used, read back after.
  ArrayDescription description;
  // When false, the array can still be found by its identifier but offers no production access,
  // which the controller reports differently from an unknown array.
  bool hasProductionView = true;
  std::vector<std::shared_ptr<const CameraLens>> lenses;
  // Type 0 makes the controller report the sensor calibration as not supported; the tests use 1
  // for an array that supports it.
  int sensorCalibrationType = 1;
  // When false, reading the sensor calibration throws, which turns an unwanted read into a test
  // failure.
  bool sensorReadAllowed = true;
  ZqKeyValueList sensorCalibration;
  bool audioSupported = false;
  // Counts the writes, so a refused write can be told apart from one that stored the same lenses
  // again.
  int lensWrites = 0;

 private:
  class Production : public ZqProductionMicrophoneArray {
   public:
    explicit Production(CalibrationTestArray& array) : mArray(array) {}
    std::vector<std::shared_ptr<const CameraLens>> GetCameraLenses() override { return mArray.lenses; }
    void SetCameraLenses(std::vector<std::shared_ptr<const CameraLens>> lenses) override {
      mArray.lenses = std::move(lenses);
      ++mArray.lensWrites;
    }
    std::vector<std::shared_ptr<const ZqParameterDescription>> ListFactorySettings() override { return {}; }
    Json::Schema::Schema<Json::Schema::Object> GetFactorySettingsSchema() override {
      return Json::Schema::Schema<Json::Schema::Object>("factorySettings");
    }
    std::map<std::string, std::string> ReadFactorySettings() override { return {}; }
    std::string WriteFactorySettings(std::map<std::string, std::string>) override { return {}; }
    void VitalizeArray() override {}
    int GetSensorCalibrationType() const override { return mArray.sensorCalibrationType; }
    SensorCalibrationData GetSensorCalibration() const override {
      if (!mArray.sensorReadAllowed) throw std::runtime_error("the sensor calibration was read");
      return SensorCalibrationData(mArray.sensorCalibration);
    }
    void WriteSensorCalibration(const SensorCalibrationData& data) override {
      mArray.sensorCalibration = data.GetList();
    }
    bool HasAudioCalibrationSupport() const override { return mArray.audioSupported; }
    // With support switched on, this null is what makes the audio state NotCalibrated rather than
    // NotSupported.
    std::shared_ptr<const ZqAudioCalibration> GetAudioCalibration() const override { return nullptr; }

   private:
    CalibrationTestArray& mArray;
  };

  const std::string mIdentifier;
  const std::string mSerial;
};

// The list of a rectilinear lens whose sensor centre is offset by (x, y).
ZqKeyValueList LensList(float x, float y) {
  // Starting from the list of a complete lens supplies the other keys, so the two offsets are all
  // that has to be replaced.
  ZqKeyValueList list = CameraLens(CameraLens::kRectilinearProjectionName).AsList();
  list.AddOrOverwrite({"Image sensor x offset", ZqValue(x)});
  list.AddOrOverwrite({"Image sensor y offset", ZqValue(y)});
  return list;
}

std::shared_ptr<const CameraLens> Lens(float x, float y) {
  return std::make_shared<const CameraLens>(LensList(x, y), "");
}

// An engine with the source discovery module (fed by the test's discovery only) and the
// diagnostics module, loaded; recording servers come from fake DNS-SD services.
class DiagnosticsEngine {
 public:
  // The members are built in the order of their declaration, so the fake network services are in
  // place before the engine exists.
  DiagnosticsEngine() : mServices(mFakeServices), mEngine(nullptr, false) {
    auto module = std::make_unique<ZqDiagnosticsModule>();
    // The pointer is taken before the ownership moves to the engine, and is valid as long as the
    // engine keeps the module.
    diagnostics = module.get();
    mEngine.RegisterModule(std::make_unique<SourceDiscoveryModule>());
    mEngine.RegisterModule(std::move(module));
    EXPECT_EQ(diagnostics->GetDiagnosticsController(), nullptr);
    // The source discovery has to be loaded first: the calibration controller throws without it,
    // and the diagnostics module lists no dependency that would bring it in.
    mEngine.LoadModule(SourceDiscoveryModule::kModuleId);
    mEngine.LoadModules(ZqDiagnosticsModule::kModuleId);
  }
  ZqEngine& Engine() { return mEngine; }

  // Declared before the engine and therefore destroyed after it, so the engine can still use the
  // discovery while it shuts down.
  DiagnosticsTestDiscovery arrays;
  ZqDiagnosticsModule* diagnostics = nullptr;

 private:
  // The folders, the fake services and their backend come before the engine, so that they outlast
  // it: members are destroyed in reverse order.
  ZqScopedXdgFolders mFolders;
  std::shared_ptr<ZqFakeNetServices> mFakeServices = std::make_shared<ZqFakeNetServices>();
  ZqScopedNetServiceBrowserBackend mServices;
  ZqEngine mEngine;
};

TEST(ZqDiagnosticsModuleTest, HandsOutOneShareOfEachObjectOnceTheModulesHaveLoaded) {
  // A module that was never installed in an engine answers each getter with null instead of
  // creating objects on demand.
  ZqDiagnosticsModule fresh;
  EXPECT_EQ(fresh.GetModuleId(), ZqDiagnosticsModule::ModuleId());
  EXPECT_EQ(fresh.GetDiagnosticsController(), nullptr);
  EXPECT_EQ(fresh.GetWduDiagnosticsController(), nullptr);
  EXPECT_EQ(fresh.GetCalibrationController(), nullptr);
  EXPECT_EQ(fresh.GetMicrophoneTestController(), nullptr);
  EXPECT_EQ(fresh.GetCameraTestController(), nullptr);
  EXPECT_EQ(fresh.GetWduDiscovery(), nullptr);

  DiagnosticsEngine engine;
  ZqDiagnosticsModule& module = *engine.diagnostics;
  EXPECT_TRUE(module.GetModuleDependencies().empty());
  EXPECT_TRUE(module.GetModuleRoles().empty());
  EXPECT_EQ(module.GetCommandHandler(), nullptr);
  ASSERT_NE(module.GetDiagnosticsController(), nullptr);
  ASSERT_NE(module.GetWduDiagnosticsController(), nullptr);
  ASSERT_NE(module.GetCalibrationController(), nullptr);
  ASSERT_NE(module.GetMicrophoneTestController(), nullptr);
  ASSERT_NE(module.GetCameraTestController(), nullptr);
  ASSERT_NE(module.GetWduDiscovery(), nullptr);
  // Two calls must give the same object; a getter that made a new one each time would split the
  // state between its callers.
  EXPECT_EQ(module.GetDiagnosticsController(), module.GetDiagnosticsController());
  EXPECT_EQ(module.GetCalibrationController(), module.GetCalibrationController());
  EXPECT_EQ(module.GetMicrophoneTestController(), module.GetMicrophoneTestController());
  EXPECT_EQ(module.GetWduDiscovery(), module.GetWduDiscovery());
  // Loading starts the discovery but not the controller, which stays idle.
  EXPECT_FALSE(module.GetWduDiagnosticsController()->IsRunning());
  EXPECT_TRUE(module.GetWduDiscovery()->IsRunning());
  int updates = 0;
  // The count is checked right after the change is announced, so the module has to pass the signal
  // on within the call, not later from another thread.
  const ZqScopedConnection connection(module.ConnectToTestStateUpdated([&](RunningDiagnosticTaskInfo) { ++updates; }));
  module.GetDiagnosticsController()->OnRunningTaskStateChanged();
  EXPECT_EQ(updates, 1);

  // Unloading stops the discovery but keeps the objects, so callers that still hold the module
  // find its controllers.
  engine.Engine().UnloadModule(ZqDiagnosticsModule::kModuleId);
  EXPECT_FALSE(module.GetWduDiscovery()->IsRunning());
  EXPECT_NE(module.GetDiagnosticsController(), nullptr);
  EXPECT_NE(module.GetCalibrationController(), nullptr);
  EXPECT_NE(module.GetMicrophoneTestController(), nullptr);
  EXPECT_NE(module.GetCameraTestController(), nullptr);
}

TEST(ZqDiagnosticsModuleTest, DestroyingTheModuleWaitsForTheRunningTask) {
  DiagnosticsEngine engine;
  // This module is driven by hand and not registered, because the test has to destroy it itself.
  // Install comes before loaded, as in an engine.
  auto module = std::make_unique<ZqDiagnosticsModule>();
  module->OnModuleInstall(engine.Engine());
  module->OnModulesLoaded();
  // These locals are captured by reference in the phase, which runs on another thread, so they
  // have to live until the task has ended.
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  bool ended = false;
  // The phase blocks until the test opens it, which keeps the task running for as long as the test
  // needs.
  ZqDiagnosticsPhase phase("wait", "Wait", [&](ZqDiagnosticsPhaseInfo&) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return open; });
    ended = true;
  });
  // An empty DiagnosticError stands for success. Without a started task the wait below would prove
  // nothing, hence the assert.
  ASSERT_EQ(module->GetDiagnosticsController()->StartTask({"Long", "", DiagnosticTaskType::Test}, {phase}),
            DiagnosticError{});
  // Removal and destruction run on a thread of their own, because they block until the phase is
  // released, and this thread has to release it.
  auto destroyed = std::async(std::launch::async, [&] {
    module->OnModuleRemove();
    module.reset();
  });
  // A timeout is the wanted result: after 50 ms the destruction must still be waiting for the
  // phase.
  EXPECT_EQ(destroyed.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  {
    // Setting the flag under the mutex keeps the wake-up from falling between the phase's check of
    // it and its wait.
    std::lock_guard<std::mutex> lock(mutex);
    open = true;
  }
  changed.notify_all();
  // Waits for the destruction to finish and rethrows an exception from it, so that ended is read
  // after the module is gone.
  destroyed.get();
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_TRUE(ended);
}

TEST(ZqCalibrationControllerTest, NeedsTheSourceDiscoveryModule) {
  // ZqThrownText puts the exception's type in front of the message, so the type is checked along
  // with the text.
  EXPECT_EQ(ZqThrownText([] { ZqCalibrationController controller(nullptr); }),
            "runtime_error: The calibration needs the source discovery module (com.brellix.SourceDiscovery)");
}

TEST(ZqCalibrationControllerTest, ReportsTheStatesOfTheStoredCalibrations) {
  DiagnosticsEngine engine;
  ZqCalibrationController& controller = *engine.diagnostics->GetCalibrationController();
  // A version with an empty list of sensors is enough to count as a stored calibration; the state
  // does not depend on the entries.
  const ZqKeyValueList stored{{"Version", "1.1.0"}, {"Sensors", ZqValue(ZqValueList())}};
  struct Case {
    const char* name;
    std::vector<std::shared_ptr<const CameraLens>> lenses;
    int sensorType;
    ZqKeyValueList sensor;
    bool audio;
    CalibrationState camera, sensorState, audioState;
  };
  // The camera counts as calibrated when there are lenses and none has its sensor centre at (0,
  // 0). An offset on one axis is enough: (-1, 0) passes, while a single (0, 0) beside (1, 2) makes
  // the whole array NotCalibrated. In the last case type 0 wins over the stored data, and the
  // sensor state is NotSupported.
  const Case cases[] = {
      {"nothing stored",
       {},
       1,
       {},
       false,
       CalibrationState::NotCalibrated,
       CalibrationState::NotCalibrated,
       CalibrationState::NotSupported},
      {"all calibrated",
       {Lens(1, 2), Lens(-1, 0)},
       1,
       stored,
       true,
       CalibrationState::Calibrated,
       CalibrationState::Calibrated,
       CalibrationState::NotCalibrated},
      {"one lens at the centre",
       {Lens(1, 2), Lens(0, 0)},
       0,
       stored,
       false,
       CalibrationState::NotCalibrated,
       CalibrationState::NotSupported,
       CalibrationState::NotSupported},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto array = std::make_shared<CalibrationTestArray>(std::string("Array-") + c.name, "10001");
    array->lenses = c.lenses;
    array->sensorCalibrationType = c.sensorType;
    // For type 0 a read throws, so the case also shows that the type is asked before the
    // calibration.
    array->sensorReadAllowed = c.sensorType != 0;
    array->sensorCalibration = c.sensor;
    array->audioSupported = c.audio;
    engine.arrays.Add(array);
    const std::optional<ArrayCalibrationState> state =
        controller.GetCalibrationStateForArray(array->GetArrayIdentifier());
    // Stops here if the state is missing, since the lines below dereference the optional.
    ASSERT_TRUE(state);
    EXPECT_EQ(state->camera, c.camera);
    EXPECT_EQ(state->sensor, c.sensorState);
    EXPECT_EQ(state->audio, c.audioState);
    engine.arrays.Remove(array);
  }
  EXPECT_FALSE(controller.GetCalibrationStateForArray("Unknown"));
  // An array without a production view is treated like an unknown one by these queries: no state
  // and no lenses, but no exception. The writes and the sensor query throw in both situations.
  auto hidden = std::make_shared<CalibrationTestArray>("Hidden", "10002");
  hidden->hasProductionView = false;
  engine.arrays.Add(hidden);
  EXPECT_FALSE(controller.GetCalibrationStateForArray("Hidden"));
  EXPECT_TRUE(controller.GetCameraCalibration("Hidden").empty());
  EXPECT_TRUE(controller.GetCameraCalibration("Unknown").empty());
}

TEST(ZqCalibrationControllerTest, WritesLensesAndSensorCalibrationsThroughTheProductionView) {
  DiagnosticsEngine engine;
  ZqCalibrationController& controller = *engine.diagnostics->GetCalibrationController();
  auto array = std::make_shared<CalibrationTestArray>("Array-A", "10001");
  engine.arrays.Add(array);

  // The order of the list is the order of the lenses, so the second entry, (5, 6), has to turn up
  // at index 1.
  controller.WriteCameraCalibration("Array-A", ZqValueList{ZqValue(LensList(3, 4)), ZqValue(LensList(5, 6))});
  ASSERT_EQ(array->lenses.size(), 2u);
  EXPECT_EQ(array->lenses[1]->GetCamSensorCenterOffset(), (ZqPoint2<float>{5, 6}));
  // The first entry is valid and the second is not, so a controller that stored lenses one by one
  // would leave the array half changed.
  EXPECT_NE(ZqThrownText([&] {
              controller.WriteCameraCalibration(
                  "Array-A", ZqValueList{ZqValue(LensList(1, 1)), ZqValue(ZqKeyValueList{{"Lens", "none"}})});
            }),
            kZqNothingThrown);
  // The count stays at 1 from the first write; the failed call must not reach the array at all.
  EXPECT_EQ(array->lensWrites, 1) << "nothing is written unless every lens could be built";
  // An empty list is a valid write that removes the stored lenses.
  controller.WriteCameraCalibration("Array-A", ZqValueList());
  EXPECT_TRUE(array->lenses.empty());

  const ZqKeyValueList calibration{{"Version", "1.1.0"}, {"Sensors", ZqValue(ZqValueList())}};
  controller.WriteSensorCalibration("Array-A", SensorCalibrationData(calibration));
  EXPECT_EQ(controller.GetSensorCalibration("Array-A").GetList(), calibration);

  auto hidden = std::make_shared<CalibrationTestArray>("Hidden", "10002");
  hidden->hasProductionView = false;
  engine.arrays.Add(hidden);
  // The two failures have different texts, so a caller can tell a wrong identifier from an array
  // that grants no production access.
  const std::string missing = "runtime_error: Failed to find array with identifier 'Unknown'";
  const std::string noView = "runtime_error: Failed to get production handle from microphone array";
  EXPECT_EQ(ZqThrownText([&] { controller.WriteCameraCalibration("Unknown", ZqValueList()); }), missing);
  EXPECT_EQ(ZqThrownText([&] { controller.GetSensorCalibration("Unknown"); }), missing);
  EXPECT_EQ(ZqThrownText([&] { controller.WriteSensorCalibration("Unknown", SensorCalibrationData({})); }), missing);
  EXPECT_EQ(ZqThrownText([&] { controller.WriteCameraCalibration("Hidden", ZqValueList()); }), noView);
  EXPECT_EQ(ZqThrownText([&] { controller.GetSensorCalibration("Hidden"); }), noView);
  EXPECT_EQ(ZqThrownText([&] { controller.WriteSensorCalibration("Hidden", SensorCalibrationData({})); }), noView);
}

TEST(ZqCalibrationControllerTest, BeginsAndAdvancesTheSensorCalibration) {
  DiagnosticsEngine engine;
  ZqCalibrationController& controller = *engine.diagnostics->GetCalibrationController();
  EXPECT_EQ(ZqThrownText([&] { controller.BeginSensorCalibration(""); }),
            "runtime_error: Empty array identifier provided for sensor calibration");
  // No array of this name is connected. The run starts all the same and waits for it, so beginning
  // does not fail.
  const std::shared_ptr<SensorCalibrationController> first = controller.BeginSensorCalibration("Array-A");
  const std::shared_ptr<SensorCalibrationController> second = controller.BeginSensorCalibration("Array-A");
  EXPECT_EQ(first, second) << "one controller, the run in progress ended first";
  // Nothing waits for the user yet, and the call has to be harmless then.
  controller.ContinueSensorCalibration();
  // Ends the waiting run before the engine goes out of scope.
  second->CalibrationEnd();
}

// The calibration stream connects to the run before it starts: a run that finds its array at once
// publishes its first status ("LayingDownPending", waiting) before the begin returns.
TEST(ZqCalibrationControllerTest, TheCallerGetsTheControllerBeforeTheRunStarts) {
  DiagnosticsEngine engine;
  ZqCalibrationController& calibration = *engine.diagnostics->GetCalibrationController();
  const std::string notRunning = "runtime_error: Failed to get progress: calibration is not running";
  std::shared_ptr<SensorCalibrationController> given;
  std::string progressBefore;
  // The second argument is called with the controller before the run begins, which gives a caller
  // the chance to connect to it without missing the first status.
  const std::shared_ptr<SensorCalibrationController> run =
      calibration.BeginSensorCalibration("A", [&](const std::shared_ptr<SensorCalibrationController>& controller) {
        given = controller;
        // GetProgress throws while no run exists, so its text, captured inside the callback,
        // records whether the run had already begun.
        progressBefore = ZqThrownText([&] { controller->GetProgress(); });
      });
  EXPECT_EQ(given, run);
  EXPECT_EQ(progressBefore, notRunning) << "no run yet";
  // After the return the same query no longer throws, so the run began between the callback and
  // the return.
  EXPECT_EQ(ZqThrownText([&] { run->GetProgress(); }), kZqNothingThrown) << "the run waits for the array";
  run->CalibrationEnd();
}

TEST(ZqCalibrationControllerTest, TheCalibrationStreamEndsItsRunWhenItsClientGoesAway) {
  DiagnosticsEngine engine;
  ZqCalibrationController& calibration = *engine.diagnostics->GetCalibrationController();
  // This run serves to get hold of the controller. The stream gets the same one later, so the
  // progress seen through this pointer tells whether the stream's run is alive.
  const std::shared_ptr<SensorCalibrationController> run = calibration.BeginSensorCalibration("A");
  run->CalibrationEnd();
  const std::string notRunning = "runtime_error: Failed to get progress: calibration is not running";
  // A run still active here would make the check inside the block pass without the stream having
  // started anything.
  ASSERT_EQ(ZqThrownText([&] { run->GetProgress(); }), notRunning);
  {
    // The inner block bounds the life of the API; its end stands for the client going away.
    Api::ExternalApi api(Api::AccessLevel::Extended, "External API", "", "stream", 8);
    apitest::ApiMessageRecorder recorder(api);
    Api::ZqDiagnosticsApi::RegisterCommands(Api::CommandCategory("Diagnostics"), api, engine.diagnostics);
    // Subscribing is what begins the run; no separate command starts it.
    api.InitSubscription("RunSensorCalibration", std::string("calibration"), ZqKeyValueList{{"arrayIdentifier", "A"}});
    EXPECT_EQ(ZqThrownText([&] { run->GetProgress(); }), kZqNothingThrown) << "the stream's run waits for the array";
    EXPECT_NO_THROW(calibration.ContinueSensorCalibration());
  }
  // The client's API is gone, and with it the subscription, which ended the run and its thread.
  EXPECT_EQ(ZqThrownText([&] { run->GetProgress(); }), notRunning);
}

// A generation-1 USB array with a motion sensor and a magnetometer on a simulated bus, connected
// by the engine's source discovery; its sensor endpoint streams readings of the array as the test
// lays it, ten every 10 ms, 1 ms apart on the array's clock, which follows the computer's.
class UsbSensorArray {
 public:
  UsbSensorArray() {
    // The members are already built when this body runs, so the settings folder is looked up with
    // the test's scoped folders in force.
    const std::filesystem::path settings =
        ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Settings);
    std::filesystem::create_directories(settings);
    std::ofstream(settings / "disableTimesync").put('\n');
    mArray->version.serialNumber = "QRD-910IP-0001";  // a type that calibrates its magnetometer
    mArray->statusReply[8] = 4;                       // ready, not streaming
    mEndpoint.ServeBulk(*mArray, 0x83);
    // The array is fully set up before it is attached, and attached before the modules load, so
    // the discovery meets it in its final form.
    mBus.Attach(mArray);
    mEngine.RegisterModule(std::make_unique<SourceDiscoveryModule>());
    auto module = std::make_unique<ZqDiagnosticsModule>();
    diagnostics = module.get();
    mEngine.RegisterModule(std::move(module));
    mEngine.LoadModule(SourceDiscoveryModule::kModuleId);
    mEngine.LoadModules(ZqDiagnosticsModule::kModuleId);
    // Started last, when the endpoint and the engine are ready. It reads faceDown anew for each
    // batch, so turning the array shows in the readings after about 10 ms.
    mSensors = std::thread([this] {
      while (!mStopped) {
        Queue(faceDown, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
  }
  // The thread uses the endpoint and the flags, so it is stopped and joined before the members go.
  // A thread still joinable at its destruction would end the program.
  ~UsbSensorArray() {
    mStopped = true;
    mSensors.join();
  }

  // The identifier of the array once its sensor stream is among the live sources, else empty.
  std::string WaitForSensorStream() {
    const auto live = FindModule<SourceDiscoveryModule>(mEngine)->GetSourceDiscovery()->AskForLiveSources(
        DiscoveryOptions{true, true, true, false});
    std::string identifier;
    // The result of the wait is not looked at: on a timeout the identifier is still empty, and the
    // caller checks for that.
    ZqWaitUntil([&] {
      for (const auto& source : live->GetStreamGroupSources()) {
        for (const auto& group : source->GetInputStreamGroups()) {
          // Groups without a sensor stream are passed over, so an array that is connected but not
          // yet streaming its sensors does not end the wait.
          if (!group->GetFirstBlockInputStreamOfType("ArraySensor")) continue;
          identifier = group->GetInputStreamGroupAttributes().Get("ArrayIdentifier").ConvertToString();
          return true;
        }
      }
      return false;
    });
    return identifier;
  }

  // Offsets on the scales' steps.
  const ZqPoint3<double> accelerometerOffset{0.125, -0.0625, 0.25};
  // In steps of 245/32768 degrees per second these are 64, -32 and 16.
  const ZqPoint3<double> gyroscopeOffset{245.0 / 32768 * 64, -245.0 / 32768 * 32, 245.0 / 32768 * 16};
  // Atomic because the test changes it while the sensor thread reads it.
  std::atomic<bool> faceDown{true};
  ZqDiagnosticsModule* diagnostics = nullptr;

 private:
  // `count` readings of the array lying face down or up: the accelerometer (in g) reads gravity
  // on z besides its offset, the gyroscope (degrees per second) its offset, the magnetometer a
  // constant field; each block of the stream begins with a temperature record.
  void Queue(bool down, int count) {
    // With the offset of 0.25 on z, face down gives 1.25 g or 20480 steps, face up -0.75 g or
    // -12288. Half their sum is 4096 steps, the offset again, which is why a calibration needs
    // both positions.
    const ZqPoint3<double> accelerometer = accelerometerOffset + ZqPoint3<double>{0, 0, down ? 1.0 : -1.0};
    const double accelerometerRaw[3] = {accelerometer.x, accelerometer.y, accelerometer.z};
    const double gyroscopeRaw[3] = {gyroscopeOffset.x, gyroscopeOffset.y, gyroscopeOffset.z};
    std::vector<ZqSimulatedSensorReading> readings;
    for (int i = 0; i < count; ++i) {
      // For ten readings the times run from 10 ms to 1 ms before now. If a batch comes early, the
      // previous time plus 1 ms wins instead, so the clock never goes backwards or repeats between
      // batches.
      mLastTime = std::max(mLastTime + 1'000'000LL, ZqTimestamp::Now().GetNanoSeconds() - (count - i) * 1'000'000LL);
      const int64_t time = mLastTime;
      // The records of one reading lie 1 µs apart. The last, at 9 µs, is well before the next
      // reading at 1 ms, so the stream stays in time order.
      const auto at = [&](int k) { return ZqTimestamp(time + 1000 * k); };
      readings.push_back({at(0), {10, 1, 0x6B, 2, true}, 0});
      // One record per axis: the accelerometer takes the ids 1 to 3, the gyroscope 4 to 6 and the
      // magnetometer 7 to 9.
      for (uint8_t k = 0; k < 3; ++k) {
        readings.push_back({at(1 + k),
                            {uint8_t(1 + k), 1, 0x6B, 2, true},
                            static_cast<int64_t>(std::lround(accelerometerRaw[k] * 16384.0))});
      }
      for (uint8_t k = 0; k < 3; ++k) {
        readings.push_back({at(4 + k),
                            {uint8_t(4 + k), 1, 0x6B, 2, true},
                            static_cast<int64_t>(std::lround(gyroscopeRaw[k] * 32768.0 / 245.0))});
      }
      // The field is 1000, 2000 and 3000 in both positions; it does not turn with the array.
      for (uint8_t k = 0; k < 3; ++k)
        readings.push_back({at(7 + k), {uint8_t(7 + k), 1, 0x1E, 2, true}, 1000 * (k + 1)});
    }
    mEndpoint.Queue(ZqSimulatedUsbSensorEndpoint::Join(ZqSimulatedUsbSensorEndpoint::Packets(5, readings, 4)));
  }

  ZqScopedXdgFolders mFolders;
  // The driver below takes its hot-plug source from the bus, so the bus has to be declared first.
  ZqSimulatedUsbBus mBus;
  std::shared_ptr<ZqSimulatedArrayController> mArray = ZqSimulatedUsbArray::MakeController(
      5, ZqSimulatedUsbArrayDescription().AddImu(0, 1, 0x6B).AddMagnetometer(0, 1, 0x1E));
  ZqSimulatedUsbSensorEndpoint mEndpoint;
  ZqScopedMicrophoneArrayDrivers mDrivers{{std::make_shared<ZqUsbMicrophoneArrayDriver>(
      ZqUsbMicrophoneArrayDiscovery::Environment{mBus.HotPlug(), {}, {}})}};
  std::shared_ptr<ZqFakeNetServices> mFakeServices = std::make_shared<ZqFakeNetServices>();
  ZqScopedNetServiceBrowserBackend mServices{mFakeServices};
  // Declared after the bus, the drivers and the network services, so the engine is destroyed while
  // they still exist.
  ZqEngine mEngine{nullptr, false};
  // Time of the latest reading, used by the sensor thread alone and therefore without a lock.
  int64_t mLastTime = 0;
  std::atomic<bool> mStopped{false};
  std::thread mSensors;
};

// The calibration stream's messages whose status has this phase and waiting flag.
std::vector<ZqKeyValueList> CalibrationMessages(const apitest::ApiMessageRecorder& recorder, const char* phase,
                                                bool waiting) {
  std::vector<ZqKeyValueList> found;
  for (const ZqKeyValueList& message : recorder.Messages()) {
    // Answers to commands carry an id and stream messages do not. Without this check the answers
    // to the client's own commands would be searched for a status they do not have.
    if (!message.HasKey("streamId") || message.HasKey("id") || !message.HasKey("data")) continue;
    const ZqKeyValueList& status = message.Get("data").GetKeyValueList().Get("status").GetKeyValueList();
    // Messages with an error are left out, so a step refused for a wrong orientation does not
    // count as reached.
    if (status.Get("phase").GetString() == phase && status.Get("waiting").GetBoolean() == waiting &&
        status.Get("error").GetString() == "NoError") {
      found.push_back(message.Get("data").GetKeyValueList());
    }
  }
  return found;
}

// A calibration run over the diagnostics commands on the USB array: the stream reports the
// status and progress of each step, the client advances it, the finished run carries the
// calibration, which the array stores through its production interface and hands back.
TEST(ZqCalibrationControllerTest, ACalibrationRunOfAUsbArrayIsStoredInItAndReadBack) {
  UsbSensorArray usb;
  const std::string identifier = usb.WaitForSensorStream();
  // An empty identifier means that the sensor stream did not appear in time; the run below could
  // then not proceed.
  ASSERT_FALSE(identifier.empty());
  Api::ExternalApi api(Api::AccessLevel::Extended, "External API", "", "stream", 8);
  apitest::ApiMessageRecorder recorder(api);
  Api::ZqDiagnosticsApi::RegisterCommands(Api::CommandCategory("Diagnostics"), api, usb.diagnostics);
  // The subscription starts the run; its messages collect in the recorder while the test advances
  // it.
  api.InitSubscription("RunSensorCalibration", std::string("calibration"),
                       ZqKeyValueList{{"arrayIdentifier", identifier}});
  // Advances the run whenever it waits for the user (after a step, or after a wrong orientation,
  // which asks for the step again) until the step is reported; an advance before the run waits
  // is forgotten, so it is repeated.
  const auto runUntil = [&](const char* phase, bool waiting) {
    return ZqWaitUntil([&] {
      // Looked at before anything is advanced: once the wanted step is reported, a further advance
      // would start the next one before the test has turned the array.
      if (!CalibrationMessages(recorder, phase, waiting).empty()) return true;
      const std::vector<ZqKeyValueList> messages = recorder.Messages();
      // The search goes from the newest message back, since an older waiting status may have been
      // answered already.
      const auto last = std::find_if(messages.rbegin(), messages.rend(), [](const ZqKeyValueList& message) {
        return message.HasKey("streamId") && !message.HasKey("id");
      });
      // Without a stream message so far there is nothing to advance, and the wait goes on.
      if (last != messages.rend() &&
          last->Get("data").GetKeyValueList().Get("status").GetKeyValueList().Get("waiting").GetBoolean()) {
        EXPECT_EQ(recorder.Run(ZqKeyValueList{{"command", "ContinueSensorCalibration"}, {"id", 1}}).Get("data"),
                  ZqValue(ZqKeyValueList{{"status", "ok"}}));
      }
      return false;
    });
  };
  ASSERT_TRUE(runUntil("LayingDownPending", true));
  ASSERT_TRUE(runUntil("LayingDown", true)) << apitest::JsonText(recorder.Messages().back());
  // Turned while the run waits after the first position. The next runUntil advances it, and if
  // readings of the old position still cause a refusal, it advances again.
  usb.faceDown = false;
  ASSERT_TRUE(runUntil("LayingUp", true)) << apitest::JsonText(recorder.Messages().back());
  ASSERT_TRUE(runUntil("Finished", false)) << apitest::JsonText(recorder.Messages().back());
  const std::vector<ZqKeyValueList> finished = CalibrationMessages(recorder, "Finished", false);
  // The end is reported exactly once, and that message holds the calibration used from here on.
  ASSERT_EQ(finished.size(), 1u);
  const ZqKeyValueList calibration = finished[0].Get("calibration").GetKeyValueList();
  // Every earlier message has the status and the progress only.
  for (const ZqKeyValueList& message : recorder.Messages()) {
    if (!message.HasKey("streamId") || message.HasKey("id")) continue;
    const ZqKeyValueList& data = message.Get("data").GetKeyValueList();
    if (data.Get("status").GetKeyValueList().Get("phase").GetString() == "Finished") continue;
    // Two entries, status and progress, leave no room for a calibration that is not finished yet.
    EXPECT_EQ(data.Size(), 2u) << apitest::JsonText(data);
    EXPECT_TRUE(data.Get("progress").GetKeyValueList().HasKey("numSamples"));
    EXPECT_TRUE(data.Get("progress").GetKeyValueList().HasKey("percentage"));
  }
  // The run also reports while it collects samples, before it waits for the user again.
  EXPECT_FALSE(CalibrationMessages(recorder, "LayingDown", false).empty());
  EXPECT_FALSE(CalibrationMessages(recorder, "LayingUpPending", true).empty());
  // The offsets in the array's frame: the motion sensor's x and y are the array's -y and x.
  const ZqPoint3<double> accelerometer{usb.accelerometerOffset.y, -usb.accelerometerOffset.x,
                                       usb.accelerometerOffset.z};
  // In steps, (64, -32, 16) becomes (-32, -64, 16): the new x is the sensor's y, the new y its
  // negated x, and z stays.
  const ZqPoint3<double> gyroscope{usb.gyroscopeOffset.y, -usb.gyroscopeOffset.x, usb.gyroscopeOffset.z};
  const ZqValueList& sensors = calibration.Get("Sensors").GetValueList();
  // Asserted because the entries are accessed by index below, in the order accelerometer,
  // gyroscope, magnetometer.
  ASSERT_EQ(sensors.Size(), 3u) << apitest::JsonText(calibration);
  // Exact equality holds because the offsets lie on whole steps of the scale, so averaging equal
  // readings brings in no rounding.
  EXPECT_EQ(sensors[0].GetKeyValueList().Get("data").GetKeyValueList().Get("Offset"),
            ZqPoint3Serializer<double>::AsValue(accelerometer));
  EXPECT_EQ(sensors[1].GetKeyValueList().Get("data").GetKeyValueList().Get("Offset"),
            ZqPoint3Serializer<double>::AsValue(gyroscope));
  EXPECT_EQ(sensors[2].GetKeyValueList().Get("sensorType").GetInt(), 2) << "the magnetometer's";

  // Stored in the array's memory (which restarts it), and read back from there.
  EXPECT_EQ(recorder
                .Run(ZqKeyValueList{{"command", "WriteSensorCalibration"},
                                    {"id", 2},
                                    {"arrayIdentifier", identifier},
                                    {"calibration", calibration}})
                .Get("data"),
            ZqValue(ZqKeyValueList{{"status", "ok"}}));
  // Kept outside the wait, so that the last answer is available for the failure text and the
  // comparison.
  ZqKeyValueList read;
  // The write restarts the array, so reading fails until it is connected again; the command is
  // repeated until it succeeds.
  EXPECT_TRUE(ZqWaitUntil([&] {
    read =
        recorder.Run(ZqKeyValueList{{"command", "GetSensorCalibration"}, {"id", 3}, {"arrayIdentifier", identifier}});
    return read.Get("ok").GetBoolean();
  })) << apitest::JsonText(read);
  EXPECT_EQ(read.Get("data"), ZqValue(ZqKeyValueList{{"calibration", calibration}}));
  // The state query has to agree with the stored data, which ties the run, the write and the
  // report together.
  const ZqKeyValueList info =
      recorder.Run(ZqKeyValueList{{"command", "GetCalibrationInfo"}, {"id", 4}, {"arrayIdentifier", identifier}});
  EXPECT_EQ(info.Get("data").GetKeyValueList().Get("sensor").GetString(), "calibrated") << apitest::JsonText(info);
}

}  // namespace
