#pragma once

#include <zqf/array/net/sensor/ZqNetSensorStreamState.h>

#include <string>
#include <utility>

// The shared record of a ZqNetSensorStreamGen2_2: its socket side.
struct ZqNetSensorStreamGen2_2_Impl {
  ZqNetSensorStreamGen2_2_Impl(std::string address, int port) : state(std::move(address), port) {}

  ZqNetSensorStreamState state;
};
