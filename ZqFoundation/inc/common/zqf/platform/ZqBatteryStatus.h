#pragma once

#include <zqf/time/ZqTimeInterval.h>

#include <cstdint>
#include <optional>
#include <string>

// A raw charge reading with the usable range of the battery, all in percent as the hardware
// reports them.
struct BatteryChargePercent {
  int32_t chargeValue = 0;
  int32_t shutdownThreshold = 0;  // the reading at which the unit shuts down
  int32_t maxThreshold = 100;     // the reading that counts as full

  bool operator==(const BatteryChargePercent&) const = default;
};

// One reading of the unit's battery. Compared field by field.
struct BatteryStatus {
  // The numbers are stable; any other value means "NotSupported".
  enum class State : int32_t {
    Discharging = 0,
    ConnectedToExternalPowerAndCharging = 1,
    ConnectedToExternalPowerAndFullyCharged = 2,
    ConnectedToExternalPowerAndDischarging = 3,
  };

  State state = State::Discharging;
  BatteryChargePercent chargePercent;
  std::optional<int32_t> chargeCurrentMilliAmpere = std::nullopt;
  std::optional<double> temperatureCelsius = std::nullopt;
  std::optional<ZqTimeInterval> timeToEmpty = std::nullopt;
  std::optional<ZqTimeInterval> timeToFull = std::nullopt;

  bool IsConnectedToExternalPower() const { return state != State::Discharging; }
  bool operator==(const BatteryStatus&) const = default;
};

// "Discharging", "ConnectedToExternalPowerAndCharging", "ConnectedToExternalPowerAndFullyCharged",
// "ConnectedToExternalPowerAndDischarging", and "NotSupported" for any other value.
std::string BatteryStateToString(BatteryStatus::State state);

// The reading as a percent of the usable range, 1 to 100: 1 at or below the shutdown threshold,
// 100 at or above the max threshold, otherwise rounded half away from zero (in single
// precision). Throws std::invalid_argument "Battery charge percent max value is less than max"
// when the shutdown threshold is not below the max threshold.
int32_t Scale(const BatteryChargePercent& percent);

// A multi-line text for diagnostics, "Device battery status:" first, every line ending in "\n".
// Throws what Scale throws.
std::string BatteryStatusToString(const BatteryStatus& status);
