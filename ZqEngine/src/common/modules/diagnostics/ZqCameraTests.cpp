// The camera test tasks of the diagnostics controller.
#include <modules/diagnostics/CameraFocusTest.h>
#include <modules/diagnostics/DiagnosticsDiscovery.h>
#include <modules/diagnostics/ZqDiagnosticsController.h>
#include <modules/framegrabber/ArrayVideoframeGrabber.h>

#include <core/calibration/CameraSpec.h>

#include <zqf/array/description/ZqMicrophoneArray.h>
#include <zqf/platform/ZqPlatform.h>

#include "CameraFrames.h"

#include <sstream>
#include <stdexcept>
#include <string>

namespace {

using Measurement = ZqDiagnosticsPhaseInfo::TestMeasurement;

// As an output stream writes a float by default: 3.0 is "3", 2.5 is "2.5".
std::string FloatText(float value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

MeasurementResult FailWhen(bool failed) { return failed ? MeasurementResult::Failed : MeasurementResult::Passed; }

void CheckImageData(ZqDiagnosticsController& controller, ZqEngine* engine, ZqDiagnosticsPhaseInfo& info,
                    const std::string& identifier) {
  const std::optional<GrabbedFrames> frames = CameraFrames::Grab(engine, identifier);
  if (!frames || frames->IsEmpty()) {
    controller.LogMeasurement(info,
                              {"Get image(s) from camera", "No image found", "Image found", MeasurementResult::Failed});
    return;
  }
  const uint64_t count = frames->Count();
  const std::string hardware = ZqPlatform::GetInstance()->GetHardwareName();
  if (hardware == "FNU-7" && count != 2) {
    controller.LogMeasurement(
        info, {"Get image(s) from camera",
               "Found " + std::to_string(count) + " image(s) but expected " + std::to_string(2) + " for " + hardware,
               "Image(s) found (" + std::to_string(2) + ")", MeasurementResult::Failed});
    return;
  }
  const std::string found = "Image(s) found (" + std::to_string(count) + ")";
  controller.LogMeasurement(info, {"Get image(s) from camera", found, found, MeasurementResult::Passed});
}

void CheckFocus(ZqDiagnosticsController& controller, ZqEngine* engine, ZqDiagnosticsPhaseInfo& info,
                const std::string& identifier, unsigned long cameraIndex) {
  const std::shared_ptr<ZqMicrophoneArray> array = DiagnosticsDiscovery::FindArrayWithIdentifier(identifier);
  if (!array) throw std::runtime_error("No array was found with identifier " + identifier);
  const CameraSpec datasheet = CameraFrames::SpecOfCamera(*array, cameraIndex);
  const std::optional<GrabbedFrames> frames = CameraFrames::Grab(engine, identifier);
  controller.LogMeasurement(info, {"Get image from camera #" + std::to_string(cameraIndex + 1),
                                   frames ? "Image found" : "No image found", "Image found", FailWhen(!frames)});
  if (!frames) throw std::runtime_error("Failed to acquire video frame for analysis");
  if (frames->IsEmpty()) throw std::runtime_error("Could not find any images");
  const RawRgbImage frame = CameraFrames::FrameOfCamera(*frames, cameraIndex, datasheet);
  const FocusAnalysisResult analysis = CameraFocusTest::AnalyzeImage(frame, datasheet);

  if (analysis.type == FocusTestOutcome::ChessboardNotFound) {
    controller.LogMeasurement(
        info, {"Find chessboard", "Chessboard not found", "Chessboard found", MeasurementResult::Failed});
    return;
  }
  controller.LogMeasurement(info,
                            {"Find chessboard", "Chessboard found", "Chessboard found", MeasurementResult::Passed});
  if (analysis.type == FocusTestOutcome::InvalidPositionOrPose) {
    const CameraCalibration::ChessboardPositionAndPoseResult pose =
        analysis.calibration.value_or(CameraCalibration::ChessboardPositionAndPoseResult{});
    Measurement failed{"Chessboard pose verification", "Chessboard pose not OK", "Chessboard pose OK",
                       MeasurementResult::Failed};
    if (!pose.centred) {
      failed = {"Chessboard centering", "Chessboard not centered", "Chessboard centered", MeasurementResult::Failed};
    } else if (!pose.distanceOk) {
      failed = {"Chessboard distance", "Chessboard distance nok OK", "Chessboard distance OK",
                MeasurementResult::Failed};
    } else if (!pose.incidenceOk) {
      failed = {"Chessboard incidence angle", "Chessboard incidence angle not OK", "Chessboard incidence angle OK",
                MeasurementResult::Failed};
    } else if (!pose.rotationOk) {
      failed = {"Chessboard rotation angle", "Chessboard rotation angle not OK", "Chessboard rotation angle OK",
                MeasurementResult::Failed};
    }
    controller.LogMeasurement(info, failed);
    return;
  }
  if (analysis.type == FocusTestOutcome::RotatedChessboardNotFound) {
    controller.LogMeasurement(info, {"Find chessboard in rotated image", "Chessboard not found", "Chessboard found",
                                     MeasurementResult::Failed});
    return;
  }
  const FocusFigures& limit = analysis.threshold;
  const FocusFigures values = analysis.values.value_or(FocusFigures{});
  controller.LogMeasurement(
      info, {"Number of corners out of focus", std::to_string(values.cornersNotInFocus) + " corner(s) out of focus",
             "Max " + std::to_string(limit.cornersNotInFocus) + " corner(s) out of focus",
             FailWhen(values.cornersNotInFocus > limit.cornersNotInFocus)});
  controller.LogMeasurement(
      info, {"Max individual negative diff", FloatText(values.maxNegativeDiff),
             "Max " + FloatText(limit.maxNegativeDiff), FailWhen(!(values.maxNegativeDiff <= limit.maxNegativeDiff))});
  controller.LogMeasurement(info, {"Max accumulated negative diff", FloatText(values.accumulatedNegativeDiff),
                                   "Max " + FloatText(limit.accumulatedNegativeDiff),
                                   FailWhen(!(values.accumulatedNegativeDiff <= limit.accumulatedNegativeDiff))});
}

}  // namespace

DiagnosticError ZqDiagnosticsController::StartCameraTest(std::string identifier, CameraTestType type,
                                                         unsigned long cameraIndex) {
  ZqDiagnosticsController* controller = this;
  ZqEngine* engine = mEngine;
  if (type == CameraTestType::FrameOnly) {
    return StartTask({"Camera data read test", "Verify the camera(s) can acquire image data", DiagnosticTaskType::Test},
                     {ZqDiagnosticsPhase("camera_valid_image", "Check for valid image data from camera(s)",
                                         [controller, engine, identifier](ZqDiagnosticsPhaseInfo& info) {
                                           CheckImageData(*controller, engine, info, identifier);
                                         })});
  }
  if (type != CameraTestType::Chessboard) throw std::runtime_error("Unknown camera test type");
  return StartTask({"Camera focus test (camera #" + std::to_string(cameraIndex + 1) + ")",
                    "Tests camera focus using a chessboard as reference", DiagnosticTaskType::Test},
                   {ZqDiagnosticsPhase("camera_focus", "Check camera focus against chessboard",
                                       [controller, engine, identifier, cameraIndex](ZqDiagnosticsPhaseInfo& info) {
                                         CheckFocus(*controller, engine, info, identifier, cameraIndex);
                                       })});
}
