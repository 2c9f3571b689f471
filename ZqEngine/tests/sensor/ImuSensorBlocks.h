#pragma once

// Sensor blocks of an array with one inertial unit (part 5: accelerometer, gyroscope and
// magnetometer, no calibrations), for the tests of what reads orientations from them.
#include <core/stream/block/MultiplexedStreamBlock.h>
#include <core/stream/block/SensorDataBlock.h>
#include <core/stream/block/StreamDataBlock.h>

#include <zqf/array/description/ArrayDescription.h>
#include <zqf/array/description/SensorDescription.h>
#include <zqf/geometry/ZqPoint3.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/value/ZqKeyValueList.h>

#include <cmath>
#include <memory>
#include <set>
#include <vector>

namespace imu_test {

constexpr uint16_t kImuPart = 5;

// The unit at the given position; further units (instance ids 1, 2, ...) follow at theirs.
inline std::shared_ptr<const SensorDescription> ImuDescription(std::vector<ZqPoint3<float>> positions = {{}}) {
  using Component = ArrayDescription::Component;
  ArrayDescription array;
  std::set<ZqSensorStreamIndex> indexes;
  for (size_t unit = 0; unit < positions.size(); ++unit) {
    for (Component::Type type : {Component::Accelerometer, Component::Gyro, Component::Magnetometer}) {
      Component component;
      component.name = "IMU";
      component.type = type;
      component.typeId = kImuPart;
      component.instanceId = static_cast<int64_t>(unit);
      component.position = positions[unit];
      array.AddComponent(component);
    }
    for (ZqSensorType type : {ZqSensorType::Accelerometer, ZqSensorType::Gyro, ZqSensorType::Magnetometer}) {
      for (uint8_t k = 0; k < 3; ++k) {
        indexes.insert({kImuPart, static_cast<uint16_t>(unit), type, k});
      }
    }
  }
  return std::make_shared<const SensorDescription>(indexes, ZqKeyValueList(), array);
}

// Readings in the array's frame, as SensorDataBlock::GetVector gives them.
struct Reading {
  ZqPoint3<double> accelerometer{0, 1, 0};
  ZqPoint3<double> gyroscope;
  ZqPoint3<double> magnetometer;
};

// One block of the given readings per unit, in the description's index order (sensor type, then
// component within each unit).
inline std::shared_ptr<StreamDataBlock> ImuBlock(const std::shared_ptr<const SensorDescription>& description,
                                                 long long timestampNs, const std::vector<Reading>& units,
                                                 StreamIdentifier stream = {0, 1}) {
  std::vector<double> values(description->GetSensorIndexes().size(), 0.0);
  for (size_t unit = 0; unit < units.size(); ++unit) {
    // A sensor mounted at 0 degrees reads the array's x and y negated.
    const auto put = [&](ZqSensorType type, const ZqPoint3<double>& v) {
      const double sensorFrame[3] = {-v.x, -v.y, v.z};
      for (uint8_t k = 0; k < 3; ++k) {
        values[description->GetIndexOf(kImuPart, static_cast<uint16_t>(unit), type, k)] = sensorFrame[k];
      }
    };
    put(ZqSensorType::Accelerometer, units[unit].accelerometer);
    put(ZqSensorType::Gyro, units[unit].gyroscope);
    put(ZqSensorType::Magnetometer, units[unit].magnetometer);
  }
  auto streamBlock = std::make_shared<const MultiplexedStreamBlock>(
      MultiplexedStreamBlock{BlockIdentifier{stream, ZqTimestamp(timestampNs)},
                             ZqHeapDataBlock::CreateByCopyingData(values.data(), values.size() * sizeof(double))});
  return StreamDataBlock::Create("ArraySensor", std::move(streamBlock), StreamEvent{}, nullptr, nullptr, description,
                                 nullptr, false, ZqTimestamp(timestampNs), nullptr);
}

inline std::shared_ptr<StreamDataBlock> ImuBlock(const std::shared_ptr<const SensorDescription>& description,
                                                 long long timestampNs, const Reading& reading) {
  return ImuBlock(description, timestampNs, std::vector<Reading>{reading});
}

// The accelerometer of an array at rest whose roll (about its viewing axis) and tilt are given:
// gravity's reaction along the array's +y when level.
inline ZqPoint3<double> Gravity(double rollDegrees, double tiltDegrees) {
  const double roll = rollDegrees * M_PI / 180.0;
  const double tilt = tiltDegrees * M_PI / 180.0;
  // The fusion frame's (sin tilt, cos tilt sin roll, cos tilt cos roll), read back from the
  // fusion's axes (-Z, X, Y).
  const double fx = std::sin(tilt);
  const double fy = std::cos(tilt) * std::sin(roll);
  const double fz = std::cos(tilt) * std::cos(roll);
  return {fy, fz, -fx};
}

}  // namespace imu_test
