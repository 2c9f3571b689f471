#pragma once

#include <zqf/array/description/SensorDescription.h>
#include <zqf/signal/ZqScopedConnection.h>

#include <functional>
#include <memory>
#include <string>

class ZqKeyValueList;
class ZqValue;

// A sensor stream whose pulse-sensor settings (the "SensorKeys" entries of its attributes:
// "SensorType", "SensorPulsesPerRound", "SensorPulsesAverageTime") its users may change, and
// which announces every change; the live arrays' sensor receivers are such streams.
class SensorParameterSource {
 public:
  using ParametersChangedFunction = std::function<void(ZqKeyValueList)>;

  virtual ~SensorParameterSource() = default;

  // Replaces the setting `key` of the sensor's entry when the entry has it, then calls the
  // parameters-changed functions with the stream's attributes on the calling thread.
  virtual void SetSensorParameter(std::shared_ptr<const SensorDescription::SensorInstance> sensor, std::string key,
                                  ZqValue value) = 0;
  // The function is called after every change until the result is dropped.
  virtual ZqScopedConnection ConnectToSensorParametersChanged(ParametersChangedFunction function) = 0;
};
