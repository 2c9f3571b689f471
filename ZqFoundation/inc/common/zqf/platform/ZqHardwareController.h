#pragma once

#include <zqf/platform/ZqBatteryStatus.h>
#include <zqf/platform/ZqScreenLayout.h>
#include <zqf/signal/ZqConnection.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class ZqDisplayDevice;
template <typename Hardware>
class ZqEmbeddedScreenController;

// The kinds of handheld unit hardware (ZqPlatform::UnitHardwareController), each with its
// buttons, buzzer patterns and display size.
struct uWDU {
  // 0 upper left, 1 lower left, 2 upper right.
  enum class Button : int32_t {};
  // 0 Confirm, 1 Alert, 2 Test.
  enum class BuzzerPattern : int32_t {};
  static constexpr uint32_t kDisplayWidth = 160;
  static constexpr uint32_t kDisplayHeight = 128;
  static constexpr ScreenLayout screenLayout{2, 19, 0, 19, 19, 1, 13, 18, 23, 13, 160, 128, 3, 160, 128, 64, 1};
};

struct Fendral {
  // 0 the power button (upper right), 1 mid-upper right, 2 mid-lower right, 3 lower right, 4 the
  // record button (upper left).
  enum class Button : int32_t {};
  // A buzzer or vibration pattern, 0 to 123; 0 (Confirm) and 1 (Alert) are played in a form
  // that depends on the vibration strength.
  enum class BuzzerPattern : int32_t {};
  static constexpr uint32_t kDisplayWidth = 320;
  static constexpr uint32_t kDisplayHeight = 240;
  static constexpr ScreenLayout screenLayout{4, 25, 38, 19, 38, 2, 13, 23, 30, 18, 320, 240, 3, 320, 240, 128, 0};
};

// A handheld unit's hardware as the node module and the external API see it (the Fendral's: the
// main controller card with its display, buttons, buzzer and battery). Shared; any thread.
template <typename Hardware>
class ZqHardwareController {
 public:
  using HardwareType = Hardware;
  using BatteryStatusSlot = std::function<void(BatteryStatus)>;

  virtual ~ZqHardwareController() = default;
  // Plays the pattern on the screen work queue; returns at once. Without a card only logged.
  virtual void RunBuzzer(typename Hardware::BuzzerPattern pattern) = 0;
  // Starts following the card with the root screen controller; called once.
  virtual void SetupEvents(std::shared_ptr<ZqEmbeddedScreenController<Hardware>> screenController) = 0;
  // Runs the function with the display device on the screen work queue; returns at once.
  // Without a card the function is never called.
  virtual void RunFunction(std::function<void(ZqDisplayDevice&)> function) = 0;
  // The last status the card reported; empty while none has been, or while no card is connected.
  virtual std::optional<BatteryStatus> GetBatteryStatus() = 0;
  // The slot runs with each new status, on the thread that receives it from the hardware.
  virtual ZqConnection ConnectToBatteryStatusChanged(BatteryStatusSlot slot) = 0;
  // Puts the unit into ship mode (on the caller's thread).
  virtual void EnterShipMode() = 0;
};
