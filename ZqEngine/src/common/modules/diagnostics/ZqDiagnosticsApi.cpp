#include <modules/diagnostics/ZqDiagnosticsApi.h>

#include <modules/diagnostics/ZqDiagnosticsController.h>
#include <modules/diagnostics/ZqDiagnosticsModule.h>

#include <zqf/api/framework/ExternalApi.h>
#include <zqf/api/framework/ExternalApiStreamWriterInstance.h>
#include <zqf/array/description/ZqMicrophoneArray.h>
#include <zqf/array/description/ZqMicrophoneArrayDiscovery.h>
#include <zqf/diagnostics/ZqDiagnosticsPhaseInfoSerializer.h>
#include <zqf/jsonschema/Builder.h>
#include <zqf/value/ZqValue.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

namespace Api {

bool ExternalApiStreamSubscriptionMultipleWrapper::IsActive() const {
  return std::any_of(mConnections.begin(), mConnections.end(),
                     [](const ZqScopedConnection& connection) { return connection.Connected(); });
}

namespace ZqDiagnosticsApi {
namespace {

using Writer = std::shared_ptr<ExternalApiStreamWriterInstance>;
using Subscription = std::shared_ptr<ExternalApiStreamSubscription>;
using Root = Json::Schema::RootSchema<Json::Schema::Object>;

Root NewRoot() { return Root("http://json-schema.org/schema#", ""); }

ZqKeyValueList DiagnosticErrorSchema() {
  Root root = NewRoot();
  root.AddStringProperty("errorType", true);
  root.AddStringProperty("errorDescription", true);
  return root.ToKeyValueList();
}

ZqKeyValueList TaskStatusSchema() {
  Root root = NewRoot();
  auto& phase = root.AddArrayProperty("phases", true).AddItem<Json::Schema::Object>();
  phase.AddStringProperty("phaseName", true);
  phase.AddNumberProperty("phaseProgress", false);
  phase.AddStringProperty("phaseStatus", true);
  phase.AddStringProperty("phaseResult", true);
  auto& measurement = phase.AddArrayProperty("measurements", true).AddItem<Json::Schema::Object>();
  measurement.AddStringProperty("measurementName", true);
  measurement.AddStringProperty("measurementMeasurement", true);
  measurement.AddStringProperty("measurementValidator", true);
  measurement.AddBooleanProperty("measurementPassed", true);
  root.AddStringProperty("name", true);
  root.AddStringProperty("description", true);
  return root.ToKeyValueList();
}

ZqKeyValueList DeviceEventSchema() {
  Root root = NewRoot();
  root.AddStringProperty("event", true);
  auto& array = root.AddObjectProperty("array", true);
  array.AddStringProperty("arrayIdentifier", true).SetDescription("A unique identifier for this array");
  for (const char* key : {"arrayFamily", "arraySerialNumber", "arrayArticleNumber", "arrayRevisionNumber",
                          "arrayFirmwareVersion", "arrayStaticConfigVersion"}) {
    array.AddStringProperty(key, true);
  }
  return root.ToKeyValueList();
}

ZqDiagnosticsController::CameraTestType CameraTestTypeFromText(const std::string& text) {
  if (text == "frameOnlyTest") return ZqDiagnosticsController::CameraTestType::FrameOnly;
  if (text == "chessboardTest") return ZqDiagnosticsController::CameraTestType::Chessboard;
  throw std::runtime_error("API:'StartCameraTest' -> Unknown value for the cameraTestType field: " + text);
}

ZqDiagnosticsController::DeviceSetupMode SetupModeFromText(const std::string& text) {
  if (text == "vitalizeOnly") return ZqDiagnosticsController::DeviceSetupMode::VitalizeOnly;
  if (text == "firmwareOnly") return ZqDiagnosticsController::DeviceSetupMode::FirmwareOnly;
  if (text == "factoryOnly") return ZqDiagnosticsController::DeviceSetupMode::FactoryOnly;
  throw std::runtime_error("Unknown array setup mode: " + text);
}

std::shared_ptr<ZqDiagnosticsController> RequireController(ZqDiagnosticsModule* module) {
  std::shared_ptr<ZqDiagnosticsController> controller = module->GetDiagnosticsController();
  if (!controller) throw std::runtime_error("The diagnostics are not ready yet");
  return controller;
}

ZqKeyValueList TaskStatusMessage(const RunningDiagnosticTaskInfo& info) {
  ZqValueList phases = ZqDiagnosticsPhaseInfoSerializer::SerializeDiagnosticsPhaseVector(info.phases);
  std::string type;
  switch (info.type) {
    case DiagnosticTaskType::Action:
      type = "action";
      break;
    case DiagnosticTaskType::Test:
      type = "test";
      break;
    default:
      throw std::runtime_error("Failed to serialize diagnostic task type (unknown eumeration)");
  }
  return ZqKeyValueList{
      {"phases", ZqValue(std::move(phases))}, {"name", info.name}, {"description", info.description}, {"type", type}};
}

ZqKeyValueList StartCameraTest(ZqDiagnosticsModule* module, const ZqKeyValueList& request) {
  const ZqDiagnosticsController::CameraTestType type =
      CameraTestTypeFromText(request.Get("cameraTestType").GetString());
  const std::shared_ptr<ZqDiagnosticsController> controller = RequireController(module);
  const long long index = request.Get("cameraIndex").GetInt();
  if (index < 0) throw std::runtime_error("The camera index must not be negative");
  return SerializeDiagnosticError(
      controller->StartCameraTest(request.Get("identifier").GetString(), type, static_cast<unsigned long>(index)));
}

ZqKeyValueList StartDeviceSetup(ZqDiagnosticsModule* module, const ZqKeyValueList& request) {
  const std::shared_ptr<ZqDiagnosticsController> controller = RequireController(module);
  std::string identifier = request.Get("identifier").GetString();
  ZqKeyValueList settings = request.Get("factorySettings").GetKeyValueList();
  const ZqDiagnosticsController::DeviceSetupMode mode =
      request.HasKey("arraySetupMode") ? SetupModeFromText(request.Get("arraySetupMode").GetString())
                                       : ZqDiagnosticsController::DeviceSetupMode::Full;
  const std::string family = request.HasKey("firmwareFamily") ? request.Get("firmwareFamily").GetString() : "";
  return SerializeDiagnosticError(
      controller->StartDeviceSetup(std::move(identifier), std::move(settings), mode, family));
}

Subscription StatusStream(ZqDiagnosticsModule* module, const Writer& writer) {
  const std::weak_ptr<ExternalApiStreamWriterInstance> weak = writer;
  ZqSlot<void(RunningDiagnosticTaskInfo)> slot([weak](const RunningDiagnosticTaskInfo& info) {
    if (const Writer current = weak.lock()) current->SendStream(TaskStatusMessage(info));
  });
  slot.track_foreign(weak);
  RequireController(module);
  return std::make_shared<ExternalApiStreamSubscriptionWrapper>(
      ZqScopedConnection(module->ConnectToTestStateUpdated(slot)));
}

Subscription DevicesStream(const Writer& writer) {
  const std::shared_ptr<ZqMicrophoneArrayDiscovery> discovery =
      ZqMicrophoneArrayDiscovery::GetMicrophoneArrayDiscovery(true);
  const std::weak_ptr<ExternalApiStreamWriterInstance> weak = writer;
  const auto callback = [weak](const char* event) {
    return [weak, event](const std::shared_ptr<ZqMicrophoneArray>& array) {
      const Writer current = weak.lock();
      if (!current || !array) return;
      current->SendStream(ZqKeyValueList{{"array", ZqValue(array->GetArrayInformation().AsList())}, {"event", event}});
    };
  };
  return std::make_shared<ExternalApiStreamSubscriptionMultipleWrapper>(
      discovery->ConnectToMicrophoneArraysChanged(callback("added"), callback("removed"), true));
}

Subscription ErrorStream(ZqDiagnosticsModule* module, const Writer& writer) {
  const std::shared_ptr<ZqDiagnosticsController> controller = RequireController(module);
  const std::weak_ptr<ExternalApiStreamWriterInstance> weak = writer;
  ZqSlot<void(DiagnosticError)> slot([weak](const DiagnosticError& error) {
    if (const Writer current = weak.lock()) current->SendStream(SerializeDiagnosticError(error));
  });
  slot.track_foreign(weak);
  return std::make_shared<ExternalApiStreamSubscriptionWrapper>(
      ZqScopedConnection(controller->OnDiagnosticError(slot)));
}

}  // namespace

void RegisterCommands(CommandCategory category, ExternalApi& api, ZqDiagnosticsModule* module) {
  const AccessLevel level = AccessLevel::Extended;
  const auto command = [&](const char* name, const char* description, ZqKeyValueList request, ZqKeyValueList response,
                           ExternalApi::SyncHandler handler) {
    api.RegisterCommand(name, std::move(handler),
                        CommandDocumentation{description, category, std::move(request), std::move(response)}, level,
                        CommandOptions{});
  };
  const auto stream = [&](const char* name, const char* description, ZqKeyValueList request, ZqKeyValueList response,
                          ExternalApi::StreamFactory factory) {
    api.RegisterStream(name, std::move(factory),
                       StreamDocumentation{description, category, std::move(request), std::move(response)}, level);
  };

  Root cameraTest = NewRoot();
  cameraTest.AddStringProperty("identifier", true);
  cameraTest.AddStringProperty("cameraTestType", true);
  cameraTest.AddIntegerProperty("cameraIndex", true);
  command("StartCameraTest", "Perform self-test on camera connected to array", cameraTest.ToKeyValueList(),
          DiagnosticErrorSchema(), [module](ZqKeyValueList request) { return StartCameraTest(module, request); });

  Root deviceSetup = NewRoot();
  deviceSetup.AddStringProperty("identifier", true);
  deviceSetup.AddObjectProperty("factorySettings", true);
  command("StartDeviceSetup", "Perform setup on ZqMicrophoneArray", deviceSetup.ToKeyValueList(),
          DiagnosticErrorSchema(), [module](ZqKeyValueList request) { return StartDeviceSetup(module, request); });

  stream("GetDiagnosticsStatus", "Subscribe to running test", ZqKeyValueList(), TaskStatusSchema(),
         [module](ZqKeyValueList, const Writer& writer) { return StatusStream(module, writer); });
  stream("ConnectedDevicesChanged", "Subscribe to connected devices list", ZqKeyValueList(), DeviceEventSchema(),
         [](ZqKeyValueList, const Writer& writer) { return DevicesStream(writer); });
  stream("DiagnosticsErrorStream", "Subscribe to errors occuring during setup/test", ZqKeyValueList(),
         DiagnosticErrorSchema(),
         [module](ZqKeyValueList, const Writer& writer) { return ErrorStream(module, writer); });
}

}  // namespace ZqDiagnosticsApi
}  // namespace Api
