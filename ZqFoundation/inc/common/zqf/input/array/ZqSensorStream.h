#pragma once

#include <zqf/input/array/ZqSensorType.h>

#include <compare>
#include <cstdint>

// One sensor of one part of an array. Ordered by part id, instance id, then sensor type.
struct ZqSensorStream {
  uint16_t partId = 0;
  uint16_t instanceId = 0;
  ZqSensorType sensorType = ZqSensorType::Accelerometer;

  auto operator<=>(const ZqSensorStream&) const = default;
};

// One value position in a sensor block: the sensor and which of its values (0 for a single
// value, 0 to 2 for the x, y and z of a vector). Ordered and compared by part id, instance id,
// sensor type and sensor stream index; fields a driver adds for its own packet decoding take no
// part in that.
struct ZqSensorStreamIndex {
  uint16_t partId = 0;
  uint16_t instanceId = 0;
  ZqSensorType sensorType = ZqSensorType::Accelerometer;
  uint8_t sensorStreamIndex = 0;

  ZqSensorStream GetSensorStream() const { return {partId, instanceId, sensorType}; }

  bool operator==(const ZqSensorStreamIndex& other) const { return (*this <=> other) == 0; }
  std::strong_ordering operator<=>(const ZqSensorStreamIndex& other) const {
    if (const auto order = GetSensorStream() <=> other.GetSensorStream(); order != 0) {
      return order;
    }
    return sensorStreamIndex <=> other.sensorStreamIndex;
  }
};
