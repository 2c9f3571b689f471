#pragma once

#include <core/calibration/CameraCalibration.h>
#include <core/calibration/CameraSpec.h>

#include <zqf/array/description/ZqCameraData.h>
#include <zqf/geometry/ZqSize2.h>
#include <zqf/image/RawRgbImage.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

class CameraLens;
class SensorCalibrationController;
class SensorCalibrationData;
class ZqEngine;
class ZqValueList;

// The calibration state of one kind; the external API writes "notSupported", "notCalibrated" and
// "calibrated".
enum class CalibrationState : int32_t { NotSupported = 0, NotCalibrated = 1, Calibrated = 2 };

struct ArrayCalibrationState {
  CalibrationState camera = CalibrationState::NotSupported;
  CalibrationState sensor = CalibrationState::NotSupported;
  CalibrationState audio = CalibrationState::NotSupported;
};

// One camera calibration run: the datasheet of the camera's type, the image analysed (RGB, turned as
// it was analysed) and the chessboard analysis.
struct CameraCalibrationRun {
  CameraSpec datasheet;
  RawRgbImage image;
  CameraCalibration::AnalysisResult analysis;
};

// The stored calibration of one camera of an array.
struct CameraCalibrationEntry {
  std::shared_ptr<const CameraLens> lens;
  ZqCameraData cameraData;
  ZqSize2<int> chessboardSize;
  double chessboardDistance = 0;
};

// Calibrates a connected array: the states of its camera, sensor and audio calibrations, the
// camera calibration analysis on a live image, the lenses and sensor calibration stored in the
// array, and the interactive sensor calibration. Every call finds the array again and runs on
// the caller's thread (it may block while the array is read or written, up to 5 s for camera
// images). Takes no lock of its own.
class ZqCalibrationController {
 public:
  // Throws std::runtime_error naming the source discovery module when the engine has none.
  explicit ZqCalibrationController(ZqEngine* engine);
  ~ZqCalibrationController();
  ZqCalibrationController(const ZqCalibrationController&) = delete;
  ZqCalibrationController& operator=(const ZqCalibrationController&) = delete;

  // Absent when the array or its production interface is missing.
  std::optional<ArrayCalibrationState> GetCalibrationStateForArray(std::string_view identifier);
  // Throws "Failed to acquire camera image(s)", "Failed to find array with identifier (<id>)",
  // "Camera index (<n>) out of bounds. The number of cameras is <m>", the grabber's and the
  // analysis' errors.
  CameraCalibrationRun RunCameraCalibration(std::string_view identifier, uint64_t cameraIndex);
  // One entry per camera, in camera order; empty without the array or its production interface.
  std::vector<CameraCalibrationEntry> GetCameraCalibration(std::string_view identifier);
  // Builds every lens before anything is written. Throws "Failed to find array with identifier
  // '<id>'", "Failed to get production handle from microphone array" and the lenses' errors.
  void WriteCameraCalibration(std::string_view identifier, const ZqValueList& lenses);
  SensorCalibrationData GetSensorCalibration(std::string_view identifier);
  void WriteSensorCalibration(std::string_view identifier, const SensorCalibrationData& data);
  // Ends a run in progress and begins one for the array. `beforeStart` (when set) gets the
  // controller after the old run ended and before the new one starts: a slot it connects sees
  // every status of the new run, its first one included.
  std::shared_ptr<SensorCalibrationController> BeginSensorCalibration(
      std::string_view identifier,
      const std::function<void(const std::shared_ptr<SensorCalibrationController>&)>& beforeStart = {});
  void ContinueSensorCalibration();

 private:
  ZqEngine* mEngine;
  std::shared_ptr<SensorCalibrationController> mSensorCalibrationController;
};
