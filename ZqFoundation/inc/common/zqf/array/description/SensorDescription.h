#pragma once

#include <zqf/array/description/ArrayDescription.h>
#include <zqf/array/description/SensorCalibrationData.h>
#include <zqf/array/description/ZqSensorStream.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

class SensorCalibration;

// What the values of an array's sensor blocks are: the value positions a block carries (part,
// instance, sensor type, component), the array components that carry the sensors, the layout of
// the values and the sensors' calibrations.
//
// Key-value form: {"CalibrationData": <SensorCalibrationData list>,
//                  "SensorList": [{"partId", "instanceId", "sensorType", "sensorStreamIndex"}, ...]}.
// Built whole by a constructor and never changed; any number of threads may query it.
class SensorDescription {
 public:
  // One sensor as the engine uses it: the sensor, the array component carrying it, and whether
  // calibration data exists for it.
  struct SensorInstance {
    ZqSensorStream sensorStream;
    ArrayDescription::Component component;
    bool hasCalibration = false;
  };

  enum StorageFormat : int32_t {
    PackedInputs = 0,    // the two legacy external inputs
    DoublePerIndex = 1,  // one double per index
  };

  enum DataFormat : int32_t {
    SingleValue = 0,
    Vector3 = 1,
  };

  // Reads the key-value form. Repeated indexes are dropped. Storage format PackedInputs when
  // "SensorList" has exactly two entries and the smallest index is an external input,
  // DoublePerIndex otherwise. Missing keys and wrongly typed values throw the key-value list's
  // and value's errors.
  SensorDescription(const ZqKeyValueList& list, const ArrayDescription& arrayDescription);
  // The indexes as given, calibrations from `calibrationList`; storage format DoublePerIndex.
  SensorDescription(std::set<ZqSensorStreamIndex> indexes, const ZqKeyValueList& calibrationList,
                    const ArrayDescription& arrayDescription);
  // The legacy layout of two external inputs (part 0, instances 1 and 2), no calibrations,
  // storage format PackedInputs.
  explicit SensorDescription(const ArrayDescription& arrayDescription);

  std::set<ZqSensorStreamIndex> GetSensorIndexes() const { return mIndexes; }
  // One instance per sensor of that type, in index order, each with the first array component
  // of the matching type whose type id and instance id are the sensor's part and instance id.
  // An external input without such a component gets one of its own ("ExternalInput" + instance
  // id); any other sensor without one throws std::runtime_error "Did not find component".
  std::vector<std::shared_ptr<const SensorInstance>> GetSensors(ZqSensorType type) const;
  // At least one accelerometer, gyro and magnetometer (asked in that order, stopping at the first
  // missing one). Passes on the errors of GetSensors.
  bool IsImuAvailable() const;
  // Vector3 for accelerometers, gyros and magnetometers, SingleValue for temperatures and
  // external inputs. Throws std::runtime_error "SensorDescription::GetDataFormat: unknown sensor
  // type" for any other type.
  DataFormat GetDataFormat(const std::shared_ptr<const SensorInstance>& sensor) const;
  // Throws std::runtime_error "Calibration data is not present for current sensor".
  std::shared_ptr<const SensorCalibration> GetSensorCalibration(const ZqSensorStream& stream) const;
  // Position of the index in set order; the number of indexes when there is none.
  std::size_t GetIndexOf(uint16_t partId, uint16_t instanceId, ZqSensorType type, uint8_t sensorStreamIndex) const;
  StorageFormat GetStorageFormat() const { return mStorageFormat; }
  // The key-value form: the calibration list as it was given, and the indexes in set order.
  ZqKeyValueList AsList() const;

 private:
  std::set<ZqSensorStreamIndex> mIndexes;
  SensorCalibrationData mCalibrationData;
  ArrayDescription mArrayDescription;
  StorageFormat mStorageFormat;
};
