#pragma once

#include <zqf/array/description/ZqSensorType.h>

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
  // Live decoding data, filled by the USB array driver and read by its sensor stream; zero in
  // indexes made from the key-value form.
  bool live = false;          // the fields below are set
  uint8_t contentId = 0;      // the content id of the value's records
  bool bigEndian = false;     // byte order of the value in its records
  uint64_t dataSize = 0;      // bytes of the value in its records
  double aValue = 0.0;        // scale: published value = raw x aValue + bValue
  double bValue = 0.0;        // offset
  double defaultValue = 0.0;  // raw value before the first record
  int64_t callbackByteA = 0;  // with callbackByteB and the content id, names the sensor's records
  int64_t callbackByteB = 0;

  ZqSensorStream GetSensorStream() const { return {partId, instanceId, sensorType}; }

  // The live decoding data. Each throws std::runtime_error "<accessor>: Live use only api" (for
  // example "AValue: Live use only api") when `live` is false.
  double AValue() const;
  double BValue() const;
  bool BigEndian() const;
  double DefaultValue() const;
  // contentId + 256 x callbackByteA + 65536 x callbackByteB, computed in 32 bits.
  uint32_t CallbackId() const;

  bool operator==(const ZqSensorStreamIndex& other) const { return (*this <=> other) == 0; }
  std::strong_ordering operator<=>(const ZqSensorStreamIndex& other) const {
    if (const auto order = GetSensorStream() <=> other.GetSensorStream(); order != 0) {
      return order;
    }
    return sensorStreamIndex <=> other.sensorStreamIndex;
  }
};
