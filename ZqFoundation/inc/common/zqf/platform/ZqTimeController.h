#pragma once

#include <zqf/signal/ZqConnection.h>
#include <zqf/time/ZqTimestamp.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

class ZqParameterDescription;

// The keys and strategy values of a time controller's settings.
namespace ZqTimeControllerKeys {
inline constexpr const char* strategy = "Time synchronization strategy";
inline constexpr const char* ntpServer = "NTP server";
inline constexpr const char* manualTimeSync = "Manual time synchronization";
inline constexpr const char* ntpTimeSync = "NTP time synchronization";
inline constexpr const char* gpsTimeSync = "GPS time synchronization";
}  // namespace ZqTimeControllerKeys

// How the unit synchronises its clock: manually, from an NTP server or from GPS. Implemented by
// the unit platforms (ZqPlatform::GetTimeController; the desktop has none). Shared; any thread.
class ZqTimeController {
 public:
  // The numbers are stable.
  enum class Status : int32_t { Good = 0, Warning = 1, Bad = 2 };
  struct SynchronizationStatus {
    Status status = Status::Good;
    std::string text;
    std::string description;
  };
  using Settings = std::map<std::string, std::string>;
  using SettingsChangedSlot = std::function<void()>;

  virtual ~ZqTimeController() = default;
  virtual SynchronizationStatus GetSynchronizationStatus() const = 0;
  // The settable parameters; the strategy's is named ZqTimeControllerKeys::strategy, its valid
  // values are the strategy values, and the NTP value's first sub-parameter, when named
  // ZqTimeControllerKeys::ntpServer, carries the pattern of server names.
  virtual std::vector<std::shared_ptr<const ZqParameterDescription>> GetParameterDescriptions() const = 0;
  // ZqTimeControllerKeys::strategy and, for NTP, ZqTimeControllerKeys::ntpServer.
  virtual Settings GetSynchronizationSettings() const = 0;
  virtual void SetSynchronizationSettings(Settings settings) = 0;
  // The slot runs after each change of the settings, on the thread that changed them.
  virtual ZqConnection ConnectToSynchronizationSettingsChanged(SettingsChangedSlot slot) = 0;
  // Sets the unit's clock. A controller that cannot throws std::runtime_error.
  virtual void SetTime(ZqTimestamp) { throw std::runtime_error("Setting the clock is not supported"); }
};
