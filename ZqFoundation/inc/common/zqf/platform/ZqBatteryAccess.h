#pragma once

#include <functional>
#include <optional>
#include <variant>

// Selects whole percent as the scale of a battery charge.
struct BatteryChargePercent {};

// One reading of the unit's battery.
struct BatteryStatus {
  enum class State : int {
    Discharging = 0,
    ConnectedToExternalPowerAndCharging = 1,
    ConnectedToExternalPowerAndFullyCharged = 2,
    ConnectedToExternalPowerAndDischarging = 3,
  };

  State state = State::Discharging;
  double charge = 0;  // fraction of a full charge, 0 to 1

  // The charge in whole percent, rounded and kept within 1 to 100.
  int Scale(BatteryChargePercent) const;
  bool IsConnectedToExternalPower() const { return state != State::Discharging; }
};

// A battery whose charge cannot be read.
struct ZqBatteryWithoutChargeReading {};

// A battery whose charge can be read; the reading may yield nothing.
struct ZqBatteryChargeReading {
  std::function<std::optional<BatteryStatus>()> read;
};

// What the platform offers of the unit's battery: nothing (desktop computers), a battery
// without charge reading, or one with it.
using ZqBatteryAccess = std::variant<std::monostate, ZqBatteryWithoutChargeReading, ZqBatteryChargeReading>;
