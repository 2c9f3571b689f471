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
//
// A live index also carries what the driver of a live sensor stream needs to decode the
// sensor's records: the record's content id, byte order and size, and the scale and offset
// (value = raw x AValue + BValue) with the raw value used before the first record.
struct ZqSensorStreamIndex {
  uint16_t partId = 0;
  uint16_t instanceId = 0;
  ZqSensorType sensorType = ZqSensorType::Accelerometer;
  uint8_t sensorStreamIndex = 0;
  // The decoding fields below are set.
  bool live = false;
  uint8_t contentId = 0;
  bool bigEndian = false;
  uint64_t dataSizeBytes = 0;
  double aValue = 0.0;
  double bValue = 0.0;
  double defaultValue = 0.0;
  // With the content id they name the record: see CallbackId.
  int64_t callbackByteA = 0;
  int64_t callbackByteB = 0;

  ZqSensorStream GetSensorStream() const { return {partId, instanceId, sensorType}; }

  // The decoding fields; each throws std::runtime_error "<accessor>: Live use only api" (for
  // example "AValue: Live use only api") when the index is not live.
  double AValue() const;
  double BValue() const;
  bool BigEndian() const;
  double DefaultValue() const;
  // contentId + 256 x callback byte A + 65536 x callback byte B, computed in 32 bits.
  uint32_t CallbackId() const;

  bool operator==(const ZqSensorStreamIndex& other) const { return (*this <=> other) == 0; }
  std::strong_ordering operator<=>(const ZqSensorStreamIndex& other) const {
    if (const auto order = GetSensorStream() <=> other.GetSensorStream(); order != 0) {
      return order;
    }
    return sensorStreamIndex <=> other.sensorStreamIndex;
  }
};
