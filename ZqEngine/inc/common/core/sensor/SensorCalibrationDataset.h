#pragma once

#include <zqf/array/description/ZqSensorStream.h>
#include <zqf/geometry/ZqPoint3.h>
#include <zqf/time/ZqTimestamp.h>
#include <zqf/value/ZqKeyValueList.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

class SensorCalibrationData;
class StreamDataBlock;

// Everything one sensor calibration of an array collects and computes: the blocks of each phase
// (by array identifier), the samples taken from them (by sensor) and the calibration entry of each
// sensor. The rotating members belong to a calibration by turning the array through all axes.
// No lock of its own: its owner writes it while collecting, others read it afterwards.
struct SensorCalibrationDataset {
  using Blocks = std::map<std::string, std::vector<std::shared_ptr<const StreamDataBlock>>>;
  using Samples = std::map<ZqSensorStream, std::vector<ZqPoint3<double>>>;

  Blocks rotatingBlocks;
  Samples rotatingSamples;
  Samples rotatingCorrectedSamples;
  Blocks rotatingAllBlocks;
  std::map<ZqSensorStream, std::map<ZqTimestamp, ZqPoint3<double>>> rotatingAllSamples;
  Blocks layingDownBlocks;
  Samples layingDownSamples;
  Blocks layingUpBlocks;
  Samples layingUpSamples;
  // {"Offset": point} for accelerometers and gyroscopes; magnetometers also "Gain", "Rotation"
  // and "EllipsoidRotated".
  std::map<ZqSensorStream, ZqKeyValueList> calibrations;
  // Fit results with at least "Offset", "Gain" (points) and "EllipsoidMethod" (text).
  std::map<ZqSensorStream, ZqKeyValueList> magnetometerFits;

  // Empties the rotating blocks and samples; the corrected samples and fits stay.
  void ResetRotatingAllAxesData();
  // Empties the laying blocks and samples; the calibrations stay.
  void ResetLayingUpDownData();
};

namespace SensorCalibrationTransform {
// {"Version": "1.1.0", "Sensors": [{"partId", "instanceId", "sensorType", "data"}...]} of the
// calibration entries, in sensor order.
SensorCalibrationData ToSensorCalibrationData(const SensorCalibrationDataset& dataset);
}  // namespace SensorCalibrationTransform

namespace SensorCalibrationStorage {
// Writes "calibration.json", "dataUp.json", "dataDown.json", "dataRotating.json",
// "dataRotatingAllSamples.json" and, per magnetometer fit, "xyz-plot-<instance>.jpg" and
// "diff-from-sphere-<instance>.jpg" into the folder, made with its parents when missing; files of
// an earlier save there are replaced. The dataset is checked whole first and everything is written
// into a new folder beside the target that takes its place at the end, so a failed save leaves the
// target as it was. Throws std::runtime_error for a path that is no folder, the list's errors for a
// fit without "Offset", "EllipsoidMethod" or "Gain", std::out_of_range "map::at:  key not found"
// for a fit without samples, the JSON writer's error for a number that is not finite, and the
// file system's errors.
void SaveCalibrationToDirectory(const SensorCalibrationDataset& dataset, const std::filesystem::path& directory);
}  // namespace SensorCalibrationStorage
