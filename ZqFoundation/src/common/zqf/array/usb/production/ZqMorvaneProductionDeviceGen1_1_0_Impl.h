#pragma once

#include <cstdint>
#include <memory>

// The private part of ZqMorvaneProductionDeviceGen1_1_0, shared by the later generations.
struct ZqMorvaneProductionDeviceGen1_1_0_Impl {
  // Incremented before each I2C read, so the first transaction number is 0; wraps to 0.
  uint16_t i2cTransaction = 0xFFFF;
  // The capture handle of the running raw stream; empty while none runs.
  std::shared_ptr<void> rawStreamHandle;
  // True while a raw stream runs.
  bool streaming = false;
};
