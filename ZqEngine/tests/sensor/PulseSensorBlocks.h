#pragma once

// Sensor blocks of an array's two legacy pulse inputs (external inputs 1 and 2, packed readings of
// the pulse counters), for the tests of what averages pulse sensors.
#include <core/stream/block/MultiplexedStreamBlock.h>
#include <core/stream/block/SensorDataBlock.h>
#include <core/stream/block/StreamDataBlock.h>

#include <zqf/array/description/ArrayDescription.h>
#include <zqf/array/description/SensorDescription.h>
#include <zqf/array/description/ZqSensorType.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace pulse_test {

inline std::shared_ptr<const SensorDescription> PulseDescription() {
  return std::make_shared<const SensorDescription>(ArrayDescription());
}

// The description's pulse input with that instance id (1 or 2).
inline std::shared_ptr<const SensorDescription::SensorInstance> PulseInput(
    const std::shared_ptr<const SensorDescription>& description, uint16_t instanceId) {
  for (const auto& sensor : description->GetSensors(ZqSensorType::ExternalInput)) {
    if (sensor->sensorStream.instanceId == instanceId) {
      return sensor;
    }
  }
  return nullptr;
}

// A pulse input that no array of these tests has.
inline std::shared_ptr<const SensorDescription::SensorInstance> OtherInput(uint16_t instanceId) {
  auto sensor = std::make_shared<SensorDescription::SensorInstance>();
  sensor->sensorStream = {0, instanceId, ZqSensorType::ExternalInput};
  return sensor;
}

// The counters of the inputs: (input id, counter) in packed order.
using Counters = std::vector<std::pair<uint16_t, uint32_t>>;

// The packed payload: a 16-bit count, then per input its 16-bit id and 32-bit counter.
inline std::shared_ptr<ZqHeapDataBlock> PulsePayload(const Counters& counters) {
  std::vector<uint8_t> bytes = {static_cast<uint8_t>(counters.size()), static_cast<uint8_t>(counters.size() >> 8)};
  for (const auto& [input, counter] : counters) {
    bytes.push_back(static_cast<uint8_t>(input));
    bytes.push_back(static_cast<uint8_t>(input >> 8));
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(counter >> (8 * i)));
  }
  return ZqHeapDataBlock::CreateByCopyingData(bytes.data(), bytes.size());
}

inline std::shared_ptr<StreamDataBlock> PulseBlock(const std::shared_ptr<const SensorDescription>& description,
                                                   long long timestampNs, const Counters& counters,
                                                   StreamIdentifier stream = {0, 1}) {
  auto streamBlock = std::make_shared<const MultiplexedStreamBlock>(
      MultiplexedStreamBlock{BlockIdentifier{stream, ZqTimestamp(timestampNs)}, PulsePayload(counters)});
  return StreamDataBlock::Create("ArraySensor", std::move(streamBlock), StreamEvent{}, nullptr, nullptr, description,
                                 nullptr, false, ZqTimestamp(timestampNs), nullptr);
}

}  // namespace pulse_test
