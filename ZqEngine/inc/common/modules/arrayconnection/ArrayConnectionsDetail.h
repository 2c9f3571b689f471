#pragma once

#include <core/engine/Features.h>

#include <memory>
#include <string>

class ArrayConnection;
class SystemEventHandler;
class ZqMicrophoneArray;

namespace ArrayConnections::detail {

// The log lines and system errors of array connections. An array is named in them by its
// description (DescribeArray). The system errors raised for an array are remembered by its
// identifier until ClearSystemErrorsForArray. Every operation may be called from any thread; the
// handler must outlive the logger.
class Logger {
 public:
  static constexpr const char* kFailedToActivateKey = "com.brellix.arrayconnection.FailedToActivate.";
  static constexpr const char* kRequireFirmwareUpgradeKey = "com.brellix.arrayconnection.RequireFirmwareUpgrade.";
  static constexpr const char* kArrayNotUsableKey = "com.brellix.arrayconnection.ArrayNotUsable.";

  explicit Logger(SystemEventHandler& handler);
  ~Logger();
  Logger(Logger&&) noexcept;
  Logger& operator=(Logger&&) = delete;
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Message lines "Detected array: ", "Activated array: ", "Lost Array: ", "Deactivated array: ",
  // each followed by the array's description.
  void LogDetected(const ZqMicrophoneArray& array);
  void LogActivated(ZqMicrophoneArray& array);
  void LogLost(const ZqMicrophoneArray& array);
  void LogDeactivated(const ZqMicrophoneArray& array);

  // Error kFailedToActivateKey + name, title "Failed to activate array", description "Failed to
  // activate " + name + ": " + reason; also an error line.
  void SetSystemErrorFailedToActivate(const ZqMicrophoneArray& array, const char* reason);
  // kRequireFirmwareUpgradeKey + name, title "Firmware upgrade required", description "The
  // firmware in " + name + " needs to be updated." (severity Error, `required`) or "The firmware
  // in " + name + " can be updated." (severity Warning).
  void SetSystemErrorRequireFirmwareUpgrade(const ZqMicrophoneArray& array, bool required);
  // kArrayNotUsableKey + name, title "Array cannot be used", description name + ": " + reason;
  // also an error line.
  void SetSystemErrorArrayNotUsable(const ZqMicrophoneArray& array, const std::string& reason);
  // Clears every system error raised above for the array's identifier.
  void ClearSystemErrorsForArray(const ZqMicrophoneArray& array);

  // The serial number, or the identifier when the array reports no serial number.
  static std::string ArrayName(const ZqMicrophoneArray& array);
  // Family, serial number and identifier: "<family> <serial> (<identifier>)", with what the
  // array reports; an array without information is described by its identifier alone.
  static std::string DescribeArray(const ZqMicrophoneArray& array);

 private:
  void Raise(const ZqMicrophoneArray& array, int severity, std::string key, const std::string& title,
             std::string description);

  struct State;
  SystemEventHandler* mHandler;
  std::unique_ptr<State> mState;
};

// Turns an array that the discovery reports into a connection, or refuses it. Const after
// construction; may be copied and called from any thread.
class ConnectionFactory {
 public:
  // Throws std::runtime_error "Unknown preferred samplerate" for a value other than Hz44100 and
  // Hz16537_5. With refuseArraysRequiringFirmwareUpgrade, an array that requires a firmware
  // upgrade is refused; otherwise it is used and only warned about.
  ConnectionFactory(bool refuseArraysRequiringFirmwareUpgrade, Features::PreferredSamplerate preferredSamplerate);

  // PrepareArray, then a new connection of the array when it may be used, else empty. The
  // errors of the ArrayConnection constructor pass.
  std::shared_ptr<ArrayConnection> operator()(std::shared_ptr<ZqMicrophoneArray> array, Logger& logger) const;

  // Readies the array and tells whether it may be used; says why not through the logger:
  // 1. firmware: an array that supports an upgrade and requires one raises the logger's firmware
  //    error (Error and refused when the factory refuses such arrays, else Warning);
  // 2. static data: MissingStaticFields true refuses the array ("Missing static fields: " + text);
  // 3. sample rate: an array with a dynamic sample rate that runs at another rate than the
  //    preferred one is set to it when it lists the preferred rate, else it keeps its rate; a
  //    failure to read or set the rate refuses the array.
  // An error of the array's queries refuses it with the error's text.
  bool PrepareArray(ZqMicrophoneArray& array, Logger& logger) const;

  bool RefusesArraysRequiringFirmwareUpgrade() const { return mRefuseArraysRequiringFirmwareUpgrade; }
  // 44100 or 16537.5.
  double GetPreferredSamplerateHz() const { return mPreferredSamplerateHz; }

 private:
  bool mRefuseArraysRequiringFirmwareUpgrade;
  double mPreferredSamplerateHz;
};

}  // namespace ArrayConnections::detail
