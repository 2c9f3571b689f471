#pragma once

#include <cstdint>

// The kinds of sensor values an array's sensor blocks carry.
enum class ZqSensorType : int32_t {
  Accelerometer = 0,
  Gyro = 1,
  Magnetometer = 2,
  Temperature = 3,
  ExternalInput = 4,
};
