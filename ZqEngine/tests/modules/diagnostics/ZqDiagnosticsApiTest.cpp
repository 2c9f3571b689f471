// The diagnostics commands: their registration on an API, and a session with the API host over
// python3-websockets in a private network, whose replies and stream messages python3-jsonschema
// checks against the schemas the host publishes.
#include <modules/diagnostics/ZqDiagnosticsApi.h>
#include <modules/diagnostics/ZqDiagnosticsModule.h>

#include <modules/diagnostics/ZqDiagnosticsController.h>

#include <zqf/api/framework/ExternalApi.h>

#include "api/framework/ApiMessageRecorder.h"
#include "modules/diagnostics/DiagnosticsTestArrays.h"
#include "support/ZqErrorText.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqTestTools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct Operation {
  const char* name;
  bool stream;
  const char* description;
};

// The operations of the set, in the order of their registration.
const Operation kOperations[] = {
    {"StartCameraTest", false, "Perform self-test on camera connected to array"},
    {"StartDeviceSetup", false, "Perform setup on ZqMicrophoneArray"},
    {"GetDiagnosticsStatus", true, "Subscribe to running test"},
    {"ConnectedDevicesChanged", true, "Subscribe to connected devices list"},
    {"DiagnosticsErrorStream", true, "Subscribe to errors occuring during setup/test"},
    {"GetCalibrationInfo", false, "Get information about the calibration states for an array"},
    {"CalibrateCamera", false, "Run camera calibration"},
    {"GetCameraCalibration", false, "Get detailed information about the current camera calibration"},
    {"WriteCameraCalibration", false, "Write a new camera calibration to an array"},
    {"GetSensorCalibration", false, "Get detailed information about the current sensor calibration values"},
    {"WriteSensorCalibration", false, "Save a sensor calibration to an array"},
    {"RunSensorCalibration", true, "Running sensor calibration stream"},
    {"ContinueSensorCalibration", false, "Advance a sensor calibration to the next step"},
    {"PlayMicrophoneTestSignal", false,
     "Play the audio file used for microphone testing via the main system audio output"},
    {"GetMicrophoneTestInfo", false, "List information about the microphone test environment for a connected array"},
    {"RunMicrophoneTest", false,
     "Run microphone test on a connected array with optional audio playback of a reference signal"},
    {"RunCameraFocusTest", false, "Run camera focus test on a connected array"},
};

// The names of the list with those of the operations of the kind added, sorted as the API lists
// them.
std::vector<std::string> With(std::vector<std::string> names, const std::vector<Operation>& operations, bool streams) {
  for (const Operation& operation : operations) {
    if (operation.stream == streams) names.push_back(operation.name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ZqDiagnosticsApiTest, RegistersEachOperationOnceAtTheExtendedLevel) {
  ZqDiagnosticsModule module;
  Api::ExternalApi api(Api::AccessLevel::Extended, "External API", "", "stream", 8);
  const std::vector<std::string> commandsBefore = api.GetCommandList();
  const std::vector<std::string> streamsBefore = api.GetStreamList();
  Api::ZqDiagnosticsApi::RegisterCommands(Api::CommandCategory("Diagnostics"), api, &module);
  const std::vector<Operation> all(std::begin(kOperations), std::end(kOperations));
  ASSERT_EQ(std::count_if(all.begin(), all.end(), [](const Operation& operation) { return !operation.stream; }), 13);
  EXPECT_EQ(api.GetCommandList(), With(commandsBefore, all, false));
  EXPECT_EQ(api.GetStreamList(), With(streamsBefore, all, true));
  for (const Operation& operation : kOperations) {
    SCOPED_TRACE(operation.name);
    if (operation.stream) {
      const Api::StreamDocumentation documentation = api.GetStreamDocumentation(operation.name);
      EXPECT_EQ(documentation.description, operation.description);
      EXPECT_EQ(documentation.category.Name(), "Diagnostics");
    } else {
      const Api::CommandDocumentation documentation = api.GetCommandDocumentation(operation.name);
      EXPECT_EQ(documentation.description, operation.description);
      EXPECT_EQ(documentation.category.Name(), "Diagnostics");
    }
    EXPECT_EQ(api.GetCommandAccessLevel(operation.name), Api::AccessLevel::Extended);
  }
  EXPECT_EQ(
      ZqThrownText([&] { Api::ZqDiagnosticsApi::RegisterCommands(Api::CommandCategory("Diagnostics"), api, &module); }),
      "runtime_error: Command with identifier StartCameraTest already exists");

  Api::ExternalApiStreamSubscriptionMultipleWrapper none({});
  EXPECT_FALSE(none.IsActive());
  EXPECT_FALSE(none.SupportsUpdate());
  EXPECT_EQ(ZqThrownText([&] { none.Update({}); }), "runtime_error: Update is not supported for this stream.");
}

// The operations are registered in their order: with one of their names taken first, the
// registration fails naming it, and exactly the operations before it are registered.
TEST(ZqDiagnosticsApiTest, StopsAtANameAlreadyTakenWithTheOperationsBeforeItRegistered) {
  ZqDiagnosticsModule module;
  for (size_t taken = 0; taken < std::size(kOperations); ++taken) {
    const Operation& operation = kOperations[taken];
    SCOPED_TRACE(operation.name);
    Api::ExternalApi api(Api::AccessLevel::Extended, "External API", "", "stream", 8);
    if (operation.stream) {
      api.RegisterStream(
          operation.name, [](ZqKeyValueList, const auto&) { return nullptr; },
          Api::StreamDocumentation{"taken", Api::CommandCategory("Other"), {}, {}}, Api::AccessLevel::ReadOnly);
    } else {
      api.RegisterCommand(operation.name, [](ZqKeyValueList) { return ZqKeyValueList(); },
                          Api::CommandDocumentation{"taken", Api::CommandCategory("Other"), {}, {}},
                          Api::AccessLevel::ReadOnly, {});
    }
    const std::vector<std::string> commandsBefore = api.GetCommandList();
    const std::vector<std::string> streamsBefore = api.GetStreamList();
    EXPECT_EQ(ZqThrownText(
                  [&] { Api::ZqDiagnosticsApi::RegisterCommands(Api::CommandCategory("Diagnostics"), api, &module); }),
              std::string("runtime_error: ") +
                  (operation.stream ? "Stream already registered: " + std::string(operation.name)
                                    : "Command with identifier " + std::string(operation.name) + " already exists"));
    const std::vector<Operation> before(std::begin(kOperations), std::begin(kOperations) + taken);
    EXPECT_EQ(api.GetCommandList(), With(commandsBefore, before, false));
    EXPECT_EQ(api.GetStreamList(), With(streamsBefore, before, true));
    for (const Operation& registered : before) {
      EXPECT_EQ(api.GetCommandAccessLevel(registered.name), Api::AccessLevel::Extended) << registered.name;
    }
    EXPECT_EQ(api.GetCommandAccessLevel(operation.name), Api::AccessLevel::ReadOnly) << "the taken name is kept";
  }
}

// One client's API with the diagnostics commands, and what it sent.
struct DiagnosticsClient {
  explicit DiagnosticsClient(ZqDiagnosticsModule& module) {
    Api::ZqDiagnosticsApi::RegisterCommands(Api::CommandCategory("Diagnostics"), api, &module);
  }
  std::vector<std::string> Data() const {
    std::vector<std::string> data;
    for (const ZqKeyValueList& message : recorder.Messages()) data.push_back(apitest::JsonText(message.Get("data")));
    return data;
  }
  Api::ExternalApi api{Api::AccessLevel::Extended, "External API", "", "stream", 8};
  apitest::ApiMessageRecorder recorder{api};
};

TEST(ZqDiagnosticsApiTest, TheDeviceStreamAnnouncesTheConnectedArraysThenEveryChange) {
  DiagnosticsTestDiscovery discovery;
  const auto a = std::make_shared<DiagnosticsTestArray>("Array-A", "10001");
  const auto b = std::make_shared<DiagnosticsTestArray>("Array-B", "10002");
  discovery.Add(a);
  discovery.Add(b);
  ZqDiagnosticsModule module;
  DiagnosticsClient client(module);
  client.api.InitSubscription("ConnectedDevicesChanged", std::string("devices"), ZqKeyValueList());
  ASSERT_TRUE(client.recorder.WaitForCount(2));
  discovery.Remove(b);
  discovery.Add(b);
  ASSERT_TRUE(client.recorder.WaitForCount(4));
  const std::vector<std::string> data = client.Data();
  const std::string tail = R"(","arrayArticleNumber":"","arrayRevisionNumber":"","arrayFirmwareVersion":"1.0.0",)"
                           R"("arrayStaticConfigVersion":"-1.-1.-1"},"event":")";
  const auto event = [&](const char* identifier, const char* serial, const char* what) {
    return std::string(R"({"array":{"arrayIdentifier":")") + identifier +
           R"(","arrayFamily":"","arraySerialNumber":")" + serial + tail + what + "\"}";
  };
  EXPECT_EQ(data, (std::vector<std::string>{event("Array-A", "10001", "added"), event("Array-B", "10002", "added"),
                                            event("Array-B", "10002", "removed"), event("Array-B", "10002", "added")}));
}

TEST(ZqDiagnosticsApiTest, AClientThatGoesAwayIsSentNothingMore) {
  ZqDiagnosticsModule module;
  // Without an engine the calibration cannot be made; the task runner made before it stays.
  EXPECT_THROW(module.OnModulesLoaded(), std::runtime_error);
  ASSERT_NE(module.GetDiagnosticsController(), nullptr);
  int sent = 0;
  {
    DiagnosticsClient client(module);
    client.api.InitSubscription("GetDiagnosticsStatus", std::string("status"), ZqKeyValueList());
    client.api.InitSubscription("DiagnosticsErrorStream", std::string("errors"), ZqKeyValueList());
    module.GetDiagnosticsController()->OnRunningTaskStateChanged();
    sent = static_cast<int>(client.recorder.Count());
  }
  EXPECT_EQ(sent, 1);
  // Nothing of the gone client is left connected.
  module.GetDiagnosticsController()->OnRunningTaskStateChanged();
  int updates = 0;
  const ZqScopedConnection probe(module.ConnectToTestStateUpdated([&](RunningDiagnosticTaskInfo) { ++updates; }));
  module.GetDiagnosticsController()->OnRunningTaskStateChanged();
  EXPECT_EQ(updates, 1);
}

TEST(ZqDiagnosticsApiTest, ASecondStartWhileATaskRunsRepliesAlreadyRunning) {
  ZqDiagnosticsModule module;
  EXPECT_THROW(module.OnModulesLoaded(), std::runtime_error);
  const std::shared_ptr<ZqDiagnosticsController> controller = module.GetDiagnosticsController();
  ASSERT_NE(controller, nullptr);
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  ASSERT_EQ(controller->StartTask({"Long", "", DiagnosticTaskType::Test},
                                  {ZqDiagnosticsPhase("wait", "Wait",
                                                      [&](ZqDiagnosticsPhaseInfo&) {
                                                        std::unique_lock<std::mutex> lock(mutex);
                                                        changed.wait(lock, [&] { return open; });
                                                      })}),
            DiagnosticError{});
  {
    DiagnosticsClient client(module);
    const ZqKeyValueList reply = client.recorder.Run(ZqKeyValueList{{"command", "StartCameraTest"},
                                                                    {"id", 1},
                                                                    {"identifier", "a"},
                                                                    {"cameraTestType", "chessboardTest"},
                                                                    {"cameraIndex", 0}});
    EXPECT_EQ(apitest::JsonText(reply.Get("data")).find(R"({"errorType":"AlreadyRunning")"), 0u)
        << apitest::JsonText(reply);
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    open = true;
  }
  changed.notify_all();
}

TEST(ZqDiagnosticsApiTest, TheHostServesTheTaskAndCalibrationCommandsToExtendedClientsOnly) {
  ZQ_REQUIRE_NAMESPACES("-rn");
  ZQ_REQUIRE_PYTHON_MODULE("websockets");
  ZQ_REQUIRE_PYTHON_MODULE("jsonschema");
  const std::string host = ZQ_API_HOST_PATH;
  ZqScopedXdgFolders xdg;
  const std::string readOnly = zqtest::RunForOutput(host + " --create-token read-only").output.substr(0, 64);
  const std::string extended = zqtest::RunForOutput(host + " --create-token extended").output.substr(0, 64);
  const auto session = zqtest::RunForOutput("unshare -rn /usr/bin/python3 " + std::string(ZQ_TEST_DATA_DIR) +
                                            "/api/diagnostics_session.py " + host + " " + readOnly + " " + extended);
  const std::string& out = session.output;
  const char* expected[] = {
      "HOST SERVING 8888 ws\n",
      "REFUSED Too low access level to run the command: StartCameraTest\n",
      "REFUSED Too low access level to run the command: StartDeviceSetup\n",
      "REFUSED Too low access level to run the command: WriteCameraCalibration\n",
      "REFUSED Too low access level to run the command: WriteSensorCalibration\n",
      "REFUSED Too low access level to run the command: ContinueSensorCalibration\n",
      "REFUSED Too low access level to run the command: RunMicrophoneTest\n",
      R"("categoryName":"Diagnostics","categoryDescription":"No description available","commands":["CalibrateCamera","ContinueSensorCalibration","GetCalibrationInfo","GetCameraCalibration","GetMicrophoneTestInfo","GetSensorCalibration","PlayMicrophoneTestSignal","RunCameraFocusTest","RunMicrophoneTest","StartCameraTest","StartDeviceSetup","WriteCameraCalibration","WriteSensorCalibration"]})",
      R"("categoryName":"Diagnostics","categoryDescription":"No description available","streams":["ConnectedDevicesChanged","DiagnosticsErrorStream","GetDiagnosticsStatus","RunSensorCalibration"]})",
      "STARTED GetDiagnosticsStatus True\nSTARTED ConnectedDevicesChanged True\nSTARTED DiagnosticsErrorStream True\n",
      R"(REPLY {"ok":false,"command":"StartCameraTest","error":"Error running command StartCameraTest: API:'StartCameraTest' -> Unknown value for the cameraTestType field: frameonlytest"})",
      R"(REPLY {"ok":false,"command":"StartDeviceSetup","error":"Error running command StartDeviceSetup: Unknown array setup mode: "})",
      R"(REPLY {"ok":true,"command":"StartCameraTest","data":{"errorType":"None","errorDescription":""}})",
      R"x(STREAM {"ok":true,"stream":"GetDiagnosticsStatus","streamId":"GetDiagnosticsStatus","data":{"phases":[{"phaseName":"Check for valid image data from camera(s)","phaseStatus":"Pending")x",
      R"x("name":"Camera data read test","description":"Verify the camera(s) can acquire image data","type":"test"}})x",
      R"(STREAM {"ok":true,"stream":"DiagnosticsErrorStream","streamId":"DiagnosticsErrorStream","data":{"errorType":"RuntimeException","errorDescription":"Could not find input stream for array nobody"}})",
      R"("phaseStatus":"Finished","phaseResult":"Failed")",
      R"(REPLY {"ok":true,"command":"GetCalibrationInfo","data":{"camera":"notSupported","sensor":"notSupported","audio":"notSupported"}})",
      R"(REPLY {"ok":true,"command":"GetCameraCalibration","data":{"cameras":[]}})",
      R"(REPLY {"ok":false,"command":"CalibrateCamera","error":"Error running command CalibrateCamera: Could not find input stream for array nobody"})",
      R"(REPLY {"ok":false,"command":"GetSensorCalibration","error":"Error running command GetSensorCalibration: Failed to find array with identifier 'nobody'"})",
      R"(REPLY {"ok":true,"command":"WriteCameraCalibration","data":{"status":"error","message":"Failed to find array with identifier 'nobody'"}})",
      R"(REPLY {"ok":true,"command":"WriteSensorCalibration","data":{"status":"error","message":"Failed to find array with identifier 'nobody'"}})",
      R"(REPLY {"ok":true,"command":"ContinueSensorCalibration","data":{"status":"ok"}})",
      "STARTED RunSensorCalibration True\n",
      R"(REPLY {"ok":false,"command":"RunCameraFocusTest","error":"Error running command RunCameraFocusTest: Failed to find array with identifier 'nobody'"})",
      R"(REPLY {"ok":false,"command":"GetMicrophoneTestInfo","error":"Error running command GetMicrophoneTestInfo: Failed to find array with identifier 'nobody'"})",
      R"(REPLY {"ok":false,"command":"RunMicrophoneTest","error":"Error running command RunMicrophoneTest: Unable to find array 'nobody'"})",
      // A playback text that is none of the three, which the published schema names, reaches the
      // handler and is refused with its own text.
      R"(REPLY {"ok":false,"command":"RunMicrophoneTest","error":"Error running command RunMicrophoneTest: Unknown audio playback mode 'LOCAL'"})",
      R"(PLAYBACK TEXTS ["local", "external", "off"])",
      "DONE\n",
      "HOST_EXIT 0",
  };
  for (const char* line : expected) EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  for (const char* fault : {"INVALID", "SCHEMA_FAULT", "Traceback"}) {
    EXPECT_EQ(out.find(fault), std::string::npos) << out;
  }
  EXPECT_EQ(out.find("ConnectedDevicesChanged\",\"streamId"), std::string::npos) << "no array is connected\n" << out;
}

}  // namespace
