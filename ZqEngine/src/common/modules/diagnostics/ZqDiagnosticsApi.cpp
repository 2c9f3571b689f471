#include <modules/diagnostics/ZqDiagnosticsApi.h>

#include <modules/diagnostics/CameraFocusTest.h>
#include <modules/diagnostics/DiagnosticsAudioPlayer.h>
#include <modules/diagnostics/ZqCalibrationController.h>
#include <modules/diagnostics/ZqCameraTestController.h>
#include <modules/diagnostics/ZqDiagnosticsController.h>
#include <modules/diagnostics/ZqDiagnosticsModule.h>
#include <modules/diagnostics/ZqMicrophoneTestController.h>

#include <core/sensor/SensorCalibrationController.h>
#include <core/sensor/SensorCalibrationDataset.h>

#include <zqf/api/framework/ExternalApi.h>
#include <zqf/api/framework/ExternalApiStreamWriterInstance.h>
#include <zqf/array/description/SensorCalibrationData.h>
#include <zqf/array/description/ZqMicrophoneArray.h>
#include <zqf/array/description/ZqMicrophoneArrayDiscovery.h>
#include <zqf/camera/lens/CameraLens.h>
#include <zqf/codec/JpegCodec.h>
#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/diagnostics/ZqDiagnosticsPhaseInfoSerializer.h>
#include <zqf/geometry/ZqPoint3Serializer.h>
#include <zqf/jsonschema/Builder.h>
#include <zqf/log/ZqLog.h>
#include <zqf/value/ZqValue.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace Api {

bool ExternalApiStreamSubscriptionMultipleWrapper::IsActive() const {
  return std::any_of(mConnections.begin(), mConnections.end(),
                     [](const ZqScopedConnection& connection) { return connection.Connected(); });
}

namespace {

// The subscription of a sensor calibration run: it ends the run when it goes.
class SensorCalibrationStreamSubscription final : public ExternalApiStreamSubscription {
 public:
  SensorCalibrationStreamSubscription(ZqScopedConnection connection,
                                      std::shared_ptr<SensorCalibrationController> calibration)
      : mConnection(std::move(connection)), mCalibration(std::move(calibration)) {}
  ~SensorCalibrationStreamSubscription() override {
    try {
      mCalibration->CalibrationEnd();
    } catch (const std::exception& error) {
      ZqPrintError("The sensor calibration did not end with its stream: %s", error.what());
    }
  }
  bool IsActive() const override { return mConnection.Connected(); }

 private:
  ZqScopedConnection mConnection;
  std::shared_ptr<SensorCalibrationController> mCalibration;
};

}  // namespace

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

std::shared_ptr<ZqCalibrationController> RequireCalibration(ZqDiagnosticsModule* module) {
  std::shared_ptr<ZqCalibrationController> controller = module->GetCalibrationController();
  if (!controller) throw std::runtime_error("The diagnostics are not ready yet");
  return controller;
}

ZqKeyValueList ArrayIdentifierSchema() {
  Root root = NewRoot();
  root.AddStringProperty("arrayIdentifier", true);
  return root.ToKeyValueList();
}

const char* StateText(CalibrationState state) {
  switch (state) {
    case CalibrationState::Calibrated:
      return "calibrated";
    case CalibrationState::NotCalibrated:
      return "notCalibrated";
    default:
      return "notSupported";
  }
}

ZqKeyValueList CalibrationInfoSchema() {
  Root root = NewRoot();
  for (const char* key : {"camera", "sensor", "audio"}) {
    root.AddStringProperty(key, true).SetEnum(ZqValueList{"notSupported", "notCalibrated", "calibrated"});
  }
  return root.ToKeyValueList();
}

ZqKeyValueList GetCalibrationInfo(ZqDiagnosticsModule* module, const ZqKeyValueList& request) {
  const std::string identifier = request.Get("arrayIdentifier").GetString();
  const std::optional<ArrayCalibrationState> state =
      RequireCalibration(module)->GetCalibrationStateForArray(identifier);
  const ArrayCalibrationState states = state.value_or(ArrayCalibrationState{});
  return ZqKeyValueList{{"camera", StateText(state ? states.camera : CalibrationState::NotSupported)},
                        {"sensor", StateText(state ? states.sensor : CalibrationState::NotSupported)},
                        {"audio", StateText(state ? states.audio : CalibrationState::NotSupported)}};
}

ZqKeyValueList XY(const ZqPoint2<double>& point) { return ZqKeyValueList{{"x", point.x}, {"y", point.y}}; }

ZqKeyValueList Thresholded(const ThresholdedValue& value) {
  return ZqKeyValueList{{"value", value.value}, {"threshold", value.limit}, {"unit", value.unit}};
}

ZqKeyValueList CalibrateCamera(ZqDiagnosticsModule* module, const ZqKeyValueList& request) {
  const std::string identifier = request.Get("arrayIdentifier").GetString();
  const long long index = request.HasKey("cameraIndex") ? request.Get("cameraIndex").GetInt() : 0;
  if (index < 0) throw std::runtime_error("The camera index must not be negative");
  const CameraCalibrationRun run =
      RequireCalibration(module)->RunCameraCalibration(identifier, static_cast<uint64_t>(index));
  const std::string image =
      ZqCryptoUtils::Base64Encode(JpegCodec::EncodeRawToJpeg(std::make_shared<const RawRgbImage>(run.image), 0.75f));
  static const char* const kDirections[] = {"none", "left", "right", "up", "down"};
  const auto direction = static_cast<int32_t>(run.analysis.pose.incidenceDirection);
  if (direction < 0 || direction >= 5) {
    throw std::runtime_error("Failed to serialize incidence angle direction (unknown enumeration)");
  }
  const CameraCalibration::AnalysisResult& analysis = run.analysis;
  const CameraCalibration::ChessboardPositionAndPoseResult& pose = analysis.pose;
  const ZqKeyValueList calibration{
      {"chessboardFound", analysis.chessboardFound},
      {"cameraLensType", run.datasheet.LensTypeName()},
      {"principalPoint", XY(analysis.principalPoint)},
      {"normalizedPrincipalPointOffset", XY(analysis.normalizedPrincipalPointOffset)},
      {"averageReprojectionError", analysis.averageReprojectionError},
      {"euler", ZqPoint3Serializer<double>::AsValue(pose.eulerAngles)},
      {"translation", ZqPoint3Serializer<double>::AsValue(pose.translation)},
      {"rodrigues", ZqPoint3Serializer<double>::AsValue(pose.rotationVector)},
      {"image", image},
      {"distanceExpected", static_cast<double>(pose.expectedDistance)},
      {"distanceThreshold", static_cast<double>(pose.maxDistanceOffset)},
      {"distanceOk", pose.distanceOk},
      {"incidenceAngle", pose.incidenceAngle},
      {"incidenceAngleThreshold", pose.incidenceThreshold},
      {"incidenceAngleDirection", kDirections[direction]},
      {"incidenceAngleOk", pose.incidenceOk},
      {"rotationAngle", pose.rotationAngle},
      {"rotationAngleThreshold", pose.rotationThreshold},
      {"rotationAngleOk", pose.rotationOk},
      {"centerOffsetX", Thresholded(pose.offsetX)},
      {"centerOffsetY", Thresholded(pose.offsetY)},
      {"centerOffsetRadial", Thresholded(pose.offsetTotal)},
      {"centeringOk", pose.centred},
      {"poseIsValid", pose.allOk},
  };
  return ZqKeyValueList{{"calibration", calibration}};
}

ZqKeyValueList GetCameraCalibration(ZqDiagnosticsModule* module, const ZqKeyValueList& request) {
  const std::string identifier = request.Get("arrayIdentifier").GetString();
  ZqValueList cameras;
  for (const CameraCalibrationEntry& entry : RequireCalibration(module)->GetCameraCalibration(identifier)) {
    cameras.push_back(ZqValue(ZqKeyValueList{{"lens", entry.lens->AsList()},
                                             {"cameraData", entry.cameraData.AsList()},
                                             {"chessboardSize", entry.chessboardSize.AsList()},
                                             {"chessboardDistance", entry.chessboardDistance}}));
  }
  return ZqKeyValueList{{"cameras", ZqValue(std::move(cameras))}};
}

// {"status": "ok"}, or {"status": "error", "message"} for a runtime error of the call.
ZqKeyValueList StatusReply(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::runtime_error& error) {
    return ZqKeyValueList{{"status", "error"}, {"message", error.what()}};
  }
  return ZqKeyValueList{{"status", "ok"}};
}

ZqKeyValueList WriteCameraCalibration(ZqDiagnosticsModule* module, const ZqKeyValueList& request) {
  const std::string identifier = request.Get("arrayIdentifier").GetString();
  const ZqValueList lenses = request.Get("lenses").GetValueList();
  const std::shared_ptr<ZqCalibrationController> controller = RequireCalibration(module);
  return StatusReply([&] { controller->WriteCameraCalibration(identifier, lenses); });
}

ZqKeyValueList GetSensorCalibration(ZqDiagnosticsModule* module, const ZqKeyValueList& request) {
  const std::string identifier = request.Get("arrayIdentifier").GetString();
  return ZqKeyValueList{{"calibration", RequireCalibration(module)->GetSensorCalibration(identifier).GetList()}};
}

ZqKeyValueList WriteSensorCalibration(ZqDiagnosticsModule* module, const ZqKeyValueList& request) {
  const std::string identifier = request.Get("arrayIdentifier").GetString();
  const ZqKeyValueList calibration = request.Get("calibration").GetKeyValueList();
  const std::shared_ptr<ZqCalibrationController> controller = RequireCalibration(module);
  return StatusReply([&] { controller->WriteSensorCalibration(identifier, SensorCalibrationData(calibration)); });
}

ZqKeyValueList ContinueSensorCalibration(ZqDiagnosticsModule* module) {
  const std::shared_ptr<ZqCalibrationController> controller = RequireCalibration(module);
  return StatusReply([&] { controller->ContinueSensorCalibration(); });
}

Subscription SensorCalibrationStream(ZqDiagnosticsModule* module, const ZqKeyValueList& parameters,
                                     const Writer& writer) {
  const std::string identifier = parameters.Get("arrayIdentifier").GetString();
  const std::weak_ptr<ExternalApiStreamWriterInstance> weakWriter = writer;
  // Connected before the run starts, which may publish its first status at once.
  ZqScopedConnection connection;
  const auto connect = [&weakWriter, &connection](const std::shared_ptr<SensorCalibrationController>& calibration) {
    // The run is held weakly: it holds this slot through its signal.
    const std::weak_ptr<SensorCalibrationController> weakRun = calibration;
    ZqSlot<void(SensorCalibrationController::Status, SensorCalibrator::Progress)> slot(
        [weakWriter, weakRun](SensorCalibrationController::Status status, SensorCalibrator::Progress progress) {
          const Writer current = weakWriter.lock();
          if (!current) return;
          ZqKeyValueList message{{"status", SensorCalibrationSerialize::Serialize(status)},
                                 {"progress", SensorCalibrationSerialize::Serialize(progress)}};
          if (status.phase == SensorCalibrationController::Phase::Finished &&
              status.error == SensorCalibrationController::Error::NoError) {
            const std::shared_ptr<SensorCalibrationController> run = weakRun.lock();
            const std::shared_ptr<SensorCalibrationDataset> dataset = run ? run->GetCalibrationDataset() : nullptr;
            if (!dataset) return;
            message.Add({"calibration", SensorCalibrationTransform::ToSensorCalibrationData(*dataset).GetList()});
          }
          current->SendStream(std::move(message));
        });
    slot.track_foreign(weakWriter);
    connection = ZqScopedConnection(calibration->ConnectToUpdates(slot));
  };
  const std::shared_ptr<SensorCalibrationController> calibration =
      RequireCalibration(module)->BeginSensorCalibration(identifier, connect);
  return std::make_shared<SensorCalibrationStreamSubscription>(std::move(connection), calibration);
}

ZqKeyValueList PlayMicrophoneTestSignal() {
  try {
    DiagnosticsAudioPlayer::Chirp::Play();
  } catch (const std::exception& error) {
    return ZqKeyValueList{{"status", "fail"}, {"error", error.what()}};
  }
  return ZqKeyValueList{{"status", "ok"}};
}

std::shared_ptr<ZqMicrophoneTestController> RequireMicrophoneTest(ZqDiagnosticsModule* module) {
  std::shared_ptr<ZqMicrophoneTestController> controller = module->GetMicrophoneTestController();
  if (!controller) throw std::runtime_error("The diagnostics are not ready yet");
  return controller;
}

ZqKeyValueList GetMicrophoneTestInfo(ZqDiagnosticsModule* module, const ZqKeyValueList& request) {
  const std::shared_ptr<ZqMicrophoneTestController> controller = RequireMicrophoneTest(module);
  const MicrophoneTestInfo info = controller->TestInfoForArray(request.Get("arrayIdentifier").GetString());
  return ZqKeyValueList{{"criteriaTitle", info.criteriaTitle},
                        {"criteriaDescription", info.criteriaDescription},
                        {"criteriaVersion", static_cast<long long>(info.criteriaVersion)},
                        {"microphoneCount", static_cast<long long>(info.microphoneCount)},
                        {"supportsAudioPlayback", DiagnosticsAudioPlayer::SupportedOnThisPlatform()}};
}

ZqMicrophoneTest::AudioPlayback PlaybackFromText(const std::string& text) {
  if (text == "local") return ZqMicrophoneTest::AudioPlayback::Local;
  if (text == "external") return ZqMicrophoneTest::AudioPlayback::External;
  if (text == "off") return ZqMicrophoneTest::AudioPlayback::Off;
  throw std::runtime_error("Unknown audio playback mode '" + text + "'");
}

ZqKeyValueList RunMicrophoneTest(ZqDiagnosticsModule* module, const ZqKeyValueList& request) {
  const std::string identifier = request.Get("arrayIdentifier").GetString();
  const ZqMicrophoneTest::AudioPlayback playback =
      PlaybackFromText(request.HasKey("audioPlayback") ? request.Get("audioPlayback").GetString() : "off");
  const MicrophoneTestReport report = RequireMicrophoneTest(module)->RunMicrophoneTest(identifier, playback);
  ZqValueList mics;
  for (const MicrophoneReportEntry& entry : report.mics) {
    mics.push_back(ZqValue(ZqKeyValueList{{"name", entry.name},
                                          {"position", ZqPoint3Serializer<float>::AsValue(entry.position)},
                                          {"classification", GetClassificationStr(entry.classification)}}));
  }
  return ZqKeyValueList{{"mics", ZqValue(std::move(mics))}, {"passed", report.passed}};
}

ZqKeyValueList RunCameraFocusTest(ZqDiagnosticsModule* module, const ZqKeyValueList& request) {
  const std::string identifier = request.Get("identifier").GetString();
  const long long index = request.HasKey("cameraIndex") ? request.Get("cameraIndex").GetInt() : 0;
  if (index < 0) throw std::runtime_error("The camera index must not be negative");
  const std::shared_ptr<ZqCameraTestController> controller = module->GetCameraTestController();
  if (!controller) throw std::runtime_error("The diagnostics are not ready yet");
  return CameraFocusTestSerialize::Serialize(controller->RunFocusTest(identifier, static_cast<uint64_t>(index)));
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

  command("GetCalibrationInfo", "Get information about the calibration states for an array", ArrayIdentifierSchema(),
          CalibrationInfoSchema(), [module](ZqKeyValueList request) { return GetCalibrationInfo(module, request); });
  command("CalibrateCamera", "Run camera calibration", ArrayIdentifierSchema(), ZqKeyValueList(),
          [module](ZqKeyValueList request) { return CalibrateCamera(module, request); });
  command("GetCameraCalibration", "Get detailed information about the current camera calibration",
          ArrayIdentifierSchema(), ZqKeyValueList(),
          [module](ZqKeyValueList request) { return GetCameraCalibration(module, request); });
  command("WriteCameraCalibration", "Write a new camera calibration to an array", ArrayIdentifierSchema(),
          ZqKeyValueList(), [module](ZqKeyValueList request) { return WriteCameraCalibration(module, request); });
  command("GetSensorCalibration", "Get detailed information about the current sensor calibration values",
          ArrayIdentifierSchema(), ZqKeyValueList(),
          [module](ZqKeyValueList request) { return GetSensorCalibration(module, request); });
  command("WriteSensorCalibration", "Save a sensor calibration to an array", ArrayIdentifierSchema(), ZqKeyValueList(),
          [module](ZqKeyValueList request) { return WriteSensorCalibration(module, request); });
  stream("RunSensorCalibration", "Running sensor calibration stream", ArrayIdentifierSchema(), ZqKeyValueList(),
         [module](ZqKeyValueList parameters, const Writer& writer) {
           return SensorCalibrationStream(module, parameters, writer);
         });
  Root noProperties = NewRoot();
  command("ContinueSensorCalibration", "Advance a sensor calibration to the next step", noProperties.ToKeyValueList(),
          ZqKeyValueList(), [module](ZqKeyValueList) { return ContinueSensorCalibration(module); });

  Root noRequest = NewRoot();
  command("PlayMicrophoneTestSignal",
          "Play the audio file used for microphone testing via the main system audio output",
          noRequest.ToKeyValueList(), ZqKeyValueList(), [](ZqKeyValueList) { return PlayMicrophoneTestSignal(); });
  Root testInfo = NewRoot();
  testInfo.AddStringProperty("arrayIdentifier", true);
  command("GetMicrophoneTestInfo", "List information about the microphone test environment for a connected array",
          testInfo.ToKeyValueList(), ZqKeyValueList(),
          [module](ZqKeyValueList request) { return GetMicrophoneTestInfo(module, request); });
  Root microphoneTest = NewRoot();
  microphoneTest.AddStringProperty("arrayIdentifier", true);
  microphoneTest.AddStringProperty("audioPlayback", false)
      .SetEnum(ZqValueList{"local", "external", "off"})
      .SetDefault(ZqValue("off"));
  // The schema names the three playback texts; any other text reaches the handler, which refuses
  // it as "Unknown audio playback mode '<text>'".
  Root microphoneTestCheck = NewRoot();
  microphoneTestCheck.AddStringProperty("arrayIdentifier", true);
  microphoneTestCheck.AddStringProperty("audioPlayback", false).SetDefault(ZqValue("off"));
  CommandOptions microphoneTestOptions;
  microphoneTestOptions.validationSchema = microphoneTestCheck.ToKeyValueList();
  api.RegisterCommand("RunMicrophoneTest", ExternalApi::SyncHandler([module](ZqKeyValueList request) {
                        return RunMicrophoneTest(module, request);
                      }),
                      CommandDocumentation{
                          "Run microphone test on a connected array with optional audio playback of a reference signal",
                          category, microphoneTest.ToKeyValueList(), ZqKeyValueList()},
                      level, std::move(microphoneTestOptions));

  Root focusTest = NewRoot();
  focusTest.AddStringProperty("identifier", true);
  focusTest.AddIntegerProperty("cameraIndex", false).SetDefault(ZqValue(0));
  command("RunCameraFocusTest", "Run camera focus test on a connected array", focusTest.ToKeyValueList(),
          ZqKeyValueList(), [module](ZqKeyValueList request) { return RunCameraFocusTest(module, request); });
}

}  // namespace ZqDiagnosticsApi
}  // namespace Api
