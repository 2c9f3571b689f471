#pragma once

#include <zqf/platform/ZqBatteryStatus.h>
#include <zqf/signal/ZqConnection.h>

#include <functional>
#include <optional>

// The kinds of handheld unit hardware (ZqPlatform::UnitHardwareController).
struct uWDU {};
struct Fendral {};

template <typename Hardware>
class ZqHardwareController;

// The handheld unit's hardware as the external API reads it: its battery. Implemented by the
// handheld unit's platform. Shared; any thread.
template <>
class ZqHardwareController<Fendral> {
 public:
  using BatteryStatusSlot = std::function<void(BatteryStatus)>;

  virtual ~ZqHardwareController() = default;
  // The last status the hardware reported; empty while none has been, or while the hardware is
  // not ready.
  virtual std::optional<BatteryStatus> GetLastBatteryStatus() const = 0;
  // The slot runs with each new status, on the thread that receives it from the hardware.
  virtual ZqConnection ConnectToBatteryStatusChanged(BatteryStatusSlot slot) = 0;
};
