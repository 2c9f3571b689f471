#pragma once

#include <core/sensor/SensorCalibrator.h>
#include <core/session/SessionResource.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class SourceQueryResult;
class ZqKeyValueList;

// Calibrates the inertial sensors of one array by commands, through a calibrator made for each
// session start: "GetState", "SwitchState" ("newState") and "GetMethod", each with the array's
// "arrayIdentifier". The results of a finished calibration are saved once per calibrator into a
// folder made fresh for them, only the user may enter (0700), in the user's state folder.
class SensorCalibrationResource : public SessionResource {
 public:
  static constexpr const char* kResourceKey = "com.brellix.session.SensorCalibrationResource";
  using CalibratorFactory = std::function<std::unique_ptr<SensorCalibrator>(std::shared_ptr<SourceQueryResult>)>;

  // The calibrators are SensorCalibrator's own unless a factory makes them.
  explicit SensorCalibrationResource(std::shared_ptr<SourceQueryResult> sourceQuery,
                                     CalibratorFactory factory = nullptr);

  std::string GetId() const override { return kResourceKey; }
  // A fresh calibrator: every array starts again, and the next finished calibration is saved.
  void SessionWillStart() override;
  void SessionWillTerminate() override;
  // Selects the array, then runs the command. Throws the list's error without "arrayIdentifier",
  // the calibrator's for an unknown array, std::runtime_error "Command not found '<name>'" for
  // another name, and std::runtime_error "SensorCalibrationResource: not started" outside a
  // started session.
  ZqKeyValueList HandleCommand(const std::string& command, const ZqKeyValueList& arguments) override;

  // "state", and in CalibrationDoneWaitingForWrite "corrected", "raw", "calibrations" and "url"
  // (saving first), in the collecting states "numSamples" and "progress".
  ZqKeyValueList HandleGetState(const std::string& arrayIdentifier);
  // {"status": "success"} or {"error": text}.
  ZqKeyValueList HandleSwitchState(const ZqKeyValueList& arguments, const std::string& arrayIdentifier);
  // {"magnetometer": bool} or {"error": text}.
  ZqKeyValueList HandleGetMethod(const ZqKeyValueList& arguments, const std::string& arrayIdentifier);

  // Where the results are saved: "Brellix/sensor-calibration" in the user's state folder.
  static std::filesystem::path ResultsFolder();

 private:
  void SaveResults(const SensorCalibrationDataset& dataset, const std::string& arrayIdentifier);

  std::shared_ptr<SourceQueryResult> mSourceQuery;
  CalibratorFactory mFactory;
  std::mutex mMutex;
  std::string mResultLocation;
  std::shared_ptr<SensorCalibrator> mCalibrator;
  std::atomic<bool> mResultsSaved{false};
};
