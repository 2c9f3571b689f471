#pragma once

#include <zqf/geometry/ZqPoint3.h>
#include <zqf/value/ZqKeyValueList.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class ZqMicrophoneArray;

// The data of one sensor calibration, by sensor key (part id in bits 0 to 15, instance id in
// bits 16 to 31, sensor type in bits 32 to 63).
struct SensorCalibrationDataset {
  std::map<uint64_t, std::vector<ZqPoint3<double>>> rawSamples;
  std::map<uint64_t, std::vector<ZqPoint3<double>>> correctedSamples;
  std::map<uint64_t, ZqKeyValueList> calibrationResults;
};

// The calibration of the inertial sensors of the connected arrays: one state per array, moved on
// by SwitchToState and by the sensor data that arrive. Implementations guard their own state;
// any thread.
class SensorCalibrator {
 public:
  enum State : int32_t {
    NotSupported = 0,
    Idle = 1,
    ArrayLayingUpRunning = 2,
    ArrayLayingDownRunning = 3,
    ArrayLayingDownFinished = 4,
    CalibrationDoneWaitingForWrite = 5,
    CalibrationDataWrite = 6,
    CalibrationDataWriteDone = 7,
    ArrayWrongDirectionIsDown = 8,
    ArrayWrongDirectionIsUp = 9,
    CalibrationAccGyroNotAccepted = 10,
  };

  virtual ~SensorCalibrator() = default;

  // Makes the array the one whose data are collected, determining its first state when it has
  // none (and failing as GetCurrentState does).
  virtual void SelectArray(const std::string& arrayIdentifier) = 0;
  // Throws std::runtime_error "No array with identifier '<id>'" when no such array is connected.
  virtual State GetCurrentState(const std::string& arrayIdentifier) = 0;
  // Refusals are std::runtime_error with the calibrator's texts ("State must be ...").
  virtual void SwitchToState(const std::string& arrayIdentifier, State state) = 0;
  // The blocks collected in the current phase and the phase's progress in percent.
  virtual std::pair<uint64_t, int> GetProgress() const = 0;
  virtual std::shared_ptr<const SensorCalibrationDataset> GetCalibrationDataset() const = 0;
  // Writes the dataset's files into the folder.
  virtual void SaveCalibrationToDirectory(const SensorCalibrationDataset& dataset,
                                          const std::filesystem::path& folder) = 0;
  // The connected array of that identifier, or none.
  virtual std::shared_ptr<ZqMicrophoneArray> GetMicrophoneArrayWithIdentifier(const std::string& identifier) const = 0;
};
