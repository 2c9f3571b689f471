#pragma once

#include <zqf/array/description/ZqSensorStream.h>
#include <zqf/value/ZqKeyValueList.h>

#include <map>
#include <memory>

class SensorCalibration;

// The calibrations of an array's sensors, read from their key-value form and kept with it:
// {"Version": "1.1.0", "Sensors": [{"partId", "instanceId", "sensorType", "data": {...}}]}.
// Only version 1.1.0 carries calibrations; a list without "Version" or of another version builds
// none and raises nothing. Immutable once built.
class SensorCalibrationData {
 public:
  // Accelerometer, gyro and magnetometer entries become calibrations; other types are skipped; a
  // later entry for the same sensor replaces an earlier one. Missing keys and values of the
  // wrong kind throw the key-value list's and value's errors.
  explicit SensorCalibrationData(const ZqKeyValueList& list);

  bool HasCalibration(const ZqSensorStream& stream) const;
  // Throws std::runtime_error "Calibration data is not present for current sensor" when the
  // stream has none.
  std::shared_ptr<const SensorCalibration> GetSensorCalibration(const ZqSensorStream& stream) const;
  // The list it was built from, whole.
  const ZqKeyValueList& GetList() const { return mList; }

 private:
  std::map<ZqSensorStream, std::shared_ptr<const SensorCalibration>> mCalibrations;
  ZqKeyValueList mList;
};
