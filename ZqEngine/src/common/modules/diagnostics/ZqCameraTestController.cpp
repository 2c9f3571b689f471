#include <modules/diagnostics/ZqCameraTestController.h>

#include <modules/diagnostics/DiagnosticsDiscovery.h>
#include <modules/framegrabber/ArrayVideoframeGrabber.h>

#include <zqf/array/description/ZqMicrophoneArray.h>

#include "CameraFrames.h"

#include <stdexcept>

FocusTestResult ZqCameraTestController::RunFocusTest(const std::string& identifier, uint64_t cameraIndex) {
  const std::shared_ptr<ZqMicrophoneArray> array = DiagnosticsDiscovery::FindArrayWithIdentifier(identifier);
  if (!array) throw std::runtime_error("Failed to find array with identifier '" + identifier + "'");
  const CameraSpec datasheet = CameraFrames::SpecOfCamera(*array, cameraIndex);
  const std::optional<GrabbedFrames> frames = CameraFrames::Grab(mEngine, identifier);
  if (!frames) throw std::runtime_error("Failed to acquire video frame for analysis");
  const RawRgbImage frame = CameraFrames::FrameOfCamera(*frames, cameraIndex, datasheet);
  const FocusAnalysisResult analysis = CameraFocusTest::AnalyzeImage(frame, datasheet);
  return FocusTestResult{frame, analysis.type, analysis.threshold, analysis.values, analysis.calibration};
}
