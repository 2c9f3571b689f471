#pragma once

#include <zqf/platform/ZqBatteryStatus.h>

#include <functional>
#include <optional>
#include <variant>

// A battery whose charge cannot be read.
struct ZqBatteryWithoutChargeReading {};

// A battery whose charge can be read; the reading may yield nothing.
struct ZqBatteryChargeReading {
  std::function<std::optional<BatteryStatus>()> read;
};

// What the platform offers of the unit's battery: nothing (desktop computers), a battery
// without charge reading, or one with it.
using ZqBatteryAccess = std::variant<std::monostate, ZqBatteryWithoutChargeReading, ZqBatteryChargeReading>;
