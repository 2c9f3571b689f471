#include <modules/diagnostics/ZqCalibrationController.h>

#include "CameraFrames.h"

#include <modules/arrayconnection/SourceDiscoveryModule.h>
#include <modules/diagnostics/DiagnosticsDiscovery.h>
#include <modules/framegrabber/ArrayVideoframeGrabber.h>

#include <core/engine/ZqEngine.h>
#include <core/sensor/SensorCalibrationController.h>
#include <core/source/discovery/ZqSourceDiscovery.h>

#include <zqf/array/description/ArrayDescription.h>
#include <zqf/array/description/SensorCalibrationData.h>
#include <zqf/array/description/ZqAudioCalibration.h>
#include <zqf/array/description/ZqMicrophoneArray.h>
#include <zqf/array/description/ZqProductionMicrophoneArray.h>
#include <zqf/camera/lens/CameraLens.h>
#include <zqf/camera/lens/CameraLensBugfix.h>
#include <zqf/camera/lens/CameraLensErrata.h>
#include <zqf/camera/video/ZqVideoCamera.h>
#include <zqf/image/ZqOpenCVUtils.h>
#include <zqf/value/ZqValue.h>

#include <stdexcept>
#include <string>

namespace {

SourceDiscoveryModule& RequireSourceDiscovery(ZqEngine* engine) {
  SourceDiscoveryModule* module = engine ? FindModule<SourceDiscoveryModule>(*engine) : nullptr;
  if (!module) {
    throw std::runtime_error(std::string("The calibration needs the source discovery module (") +
                             SourceDiscoveryModule::kModuleId + ")");
  }
  return *module;
}

std::shared_ptr<SourceQueryResult> LiveSources(ZqEngine* engine) {
  const std::shared_ptr<ZqSourceDiscovery> discovery = RequireSourceDiscovery(engine).GetSourceDiscovery();
  if (!discovery) throw std::runtime_error("The source discovery module has no source discovery");
  return discovery->AskForLiveSources(DiscoveryOptions{true, true, true, false});
}

CameraSpec SpecOfCameraIndex(const ZqMicrophoneArray& array, uint64_t cameraIndex) {
  const std::vector<ArrayDescription::Component> cameras =
      array.GetArrayDescription().GetComponents(ArrayDescription::Component::Camera);
  if (cameraIndex >= cameras.size()) {
    throw std::runtime_error("Camera index (" + std::to_string(cameraIndex) +
                             ") out of bounds. The number of cameras is " + std::to_string(cameras.size()));
  }
  return CameraSpec(CameraSpec::CameraTypeFromPartName(cameras[cameraIndex].partName));
}

std::shared_ptr<ZqMicrophoneArray> RequireArray(std::string_view identifier) {
  std::shared_ptr<ZqMicrophoneArray> array = DiagnosticsDiscovery::FindArrayWithIdentifier(identifier);
  if (!array) throw std::runtime_error("Failed to find array with identifier '" + std::string(identifier) + "'");
  return array;
}

std::shared_ptr<ZqProductionMicrophoneArray> RequireProduction(ZqMicrophoneArray& array) {
  std::shared_ptr<ZqProductionMicrophoneArray> production = array.GetProductionMicrophoneArray();
  if (!production) throw std::runtime_error("Failed to get production handle from microphone array");
  return production;
}

CalibrationState CameraState(ZqProductionMicrophoneArray& production) {
  try {
    const std::vector<std::shared_ptr<const CameraLens>> lenses = production.GetCameraLenses();
    if (lenses.empty()) return CalibrationState::NotCalibrated;
    for (const std::shared_ptr<const CameraLens>& lens : lenses) {
      if (!lens) return CalibrationState::NotCalibrated;
      const ZqPoint2<float> offset = lens->GetCamSensorCenterOffset();
      if (offset.x == 0 && offset.y == 0) return CalibrationState::NotCalibrated;
    }
    return CalibrationState::Calibrated;
  } catch (const ZqMicrophoneArray::APINotSupportedException&) {
    return CalibrationState::NotSupported;
  }
}

CalibrationState SensorState(ZqProductionMicrophoneArray& production) {
  try {
    if (production.GetSensorCalibrationType() == 0) return CalibrationState::NotSupported;
    return production.GetSensorCalibration().GetList().IsEmpty() ? CalibrationState::NotCalibrated
                                                                 : CalibrationState::Calibrated;
  } catch (const ZqMicrophoneArray::APINotSupportedException&) {
    return CalibrationState::NotSupported;
  }
}

}  // namespace

ZqCalibrationController::ZqCalibrationController(ZqEngine* engine)
    : mEngine(engine),
      mSensorCalibrationController(std::make_shared<SensorCalibrationController>(LiveSources(engine))) {}

ZqCalibrationController::~ZqCalibrationController() = default;

std::optional<ArrayCalibrationState> ZqCalibrationController::GetCalibrationStateForArray(std::string_view identifier) {
  const std::shared_ptr<ZqMicrophoneArray> array = DiagnosticsDiscovery::FindArrayWithIdentifier(identifier);
  if (!array) return std::nullopt;
  const std::shared_ptr<ZqProductionMicrophoneArray> production = array->GetProductionMicrophoneArray();
  if (!production) return std::nullopt;
  ArrayCalibrationState state;
  state.camera = CameraState(*production);
  state.sensor = SensorState(*production);
  if (!production->HasAudioCalibrationSupport()) {
    state.audio = CalibrationState::NotSupported;
  } else {
    state.audio = production->GetAudioCalibration() ? CalibrationState::Calibrated : CalibrationState::NotCalibrated;
  }
  return state;
}

CameraCalibrationRun ZqCalibrationController::RunCameraCalibration(std::string_view identifier, uint64_t cameraIndex) {
  SourceDiscoveryModule& module = RequireSourceDiscovery(mEngine);
  std::optional<GrabbedFrames> frames = ArrayVideoframeGrabber(&module, std::string(identifier)).GetFrames();
  if (!frames) throw std::runtime_error("Failed to acquire camera image(s)");
  const std::shared_ptr<ZqMicrophoneArray> array = DiagnosticsDiscovery::FindArrayWithIdentifier(identifier);
  if (!array) throw std::runtime_error("Failed to find array with identifier (" + std::string(identifier) + ")");
  const CameraSpec datasheet = SpecOfCameraIndex(*array, cameraIndex);
  // The second camera of an AR1335C array is mounted upside down.
  RawRgbImage image = CameraFrames::FrameOfCamera(*frames, cameraIndex, datasheet);
  const RawRgbImage bgr = ZqOpenCVUtils::RgbToBgr(image);
  CameraCalibration::AnalysisResult analysis = CameraCalibration::AnalyzeImage(bgr, datasheet);
  return CameraCalibrationRun{datasheet, std::move(image), std::move(analysis)};
}

std::vector<CameraCalibrationEntry> ZqCalibrationController::GetCameraCalibration(std::string_view identifier) {
  const std::shared_ptr<ZqMicrophoneArray> array = DiagnosticsDiscovery::FindArrayWithIdentifier(identifier);
  if (!array) return {};
  const std::shared_ptr<ZqProductionMicrophoneArray> production = array->GetProductionMicrophoneArray();
  if (!production) return {};
  std::vector<std::shared_ptr<const CameraLens>> lenses = production->GetCameraLenses();
  const std::vector<std::shared_ptr<ZqVideoCamera>> cameras = array->GetVideoCameras();
  if (lenses.size() < cameras.size()) {
    lenses.clear();
    for (const std::shared_ptr<ZqVideoCamera>& camera : cameras) {
      std::shared_ptr<const CameraLens> lens = camera ? camera->GetCameraLens() : nullptr;
      lenses.push_back(lens ? lens : std::make_shared<const CameraLens>(CameraLens::kRectilinearProjectionName));
    }
  }
  std::vector<CameraCalibrationEntry> entries;
  for (std::size_t i = 0; i < cameras.size(); ++i) {
    const CameraSpec datasheet = SpecOfCameraIndex(*array, i);
    entries.push_back(CameraCalibrationEntry{lenses[i], ZqCameraData(array->GetArrayDescription(), i),
                                             datasheet.ChessboardSize(), datasheet.ChessboardDistance()});
  }
  return entries;
}

void ZqCalibrationController::WriteCameraCalibration(std::string_view identifier, const ZqValueList& lenses) {
  const std::shared_ptr<ZqMicrophoneArray> array = RequireArray(identifier);
  const std::string serial = array->GetArrayInformation().serialNumber;
  const bool reversedOffset = CameraLensBugfix::IsFlaggedForSensorOffsetReversedFix(serial);
  std::vector<std::shared_ptr<const CameraLens>> built;
  for (const ZqValue& value : lenses) {
    ZqKeyValueList list = value.GetKeyValueList();
    if (reversedOffset) {
      CameraLensErrata::AppendErrataToLensParameters(list, CameraLensErrata::Bugfix::SensorOffsetReversed);
    }
    built.push_back(std::make_shared<const CameraLens>(list, serial));
  }
  RequireProduction(*array)->SetCameraLenses(std::move(built));
}

SensorCalibrationData ZqCalibrationController::GetSensorCalibration(std::string_view identifier) {
  const std::shared_ptr<ZqMicrophoneArray> array = RequireArray(identifier);
  return RequireProduction(*array)->GetSensorCalibration();
}

void ZqCalibrationController::WriteSensorCalibration(std::string_view identifier, const SensorCalibrationData& data) {
  const std::shared_ptr<ZqMicrophoneArray> array = RequireArray(identifier);
  RequireProduction(*array)->WriteSensorCalibration(data);
}

std::shared_ptr<SensorCalibrationController> ZqCalibrationController::BeginSensorCalibration(
    std::string_view identifier,
    const std::function<void(const std::shared_ptr<SensorCalibrationController>&)>& beforeStart) {
  mSensorCalibrationController->CalibrationEnd();
  if (beforeStart) beforeStart(mSensorCalibrationController);
  mSensorCalibrationController->CalibrationBegin(std::string(identifier));
  return mSensorCalibrationController;
}

void ZqCalibrationController::ContinueSensorCalibration() {
  mSensorCalibrationController->CalibrationAdvanceToNextPhase();
}
