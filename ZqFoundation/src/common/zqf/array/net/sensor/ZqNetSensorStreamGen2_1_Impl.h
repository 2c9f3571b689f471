#pragma once

#include <zqf/array/net/sensor/ZqNetSensorStreamState.h>

#include <memory>
#include <string>
#include <utility>

class SensorDescription;

// The shared record of a ZqNetSensorStreamGen2_1: its socket side and the array's description.
struct ZqNetSensorStreamGen2_1_Impl {
  ZqNetSensorStreamGen2_1_Impl(std::string address, int port, std::shared_ptr<SensorDescription> sensorDescription)
      : state(std::move(address), port), description(std::move(sensorDescription)) {}

  ZqNetSensorStreamState state;
  const std::shared_ptr<SensorDescription> description;
};
