#pragma once

#include <zqf/platform/ZqUnitEvents.h>
#include <zqf/signal/ZqConnection.h>
#include <zqf/time/ZqTimestamp.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// Whether the unit starts recording when it boots. Ask SupportsRecordOnBoot before the get and
// set operations: without the feature they throw.
class RecordOnBootController {
 public:
  virtual ~RecordOnBootController() = default;
  virtual bool SupportsRecordOnBoot() const = 0;
  virtual bool GetRecordOnBootEnabled() const = 0;
  virtual void SetRecordOnBootEnabled(bool enabled) = 0;
};

// The haptic feedback of the unit's buttons. Ask SupportsHapticFeedback before the get and set
// operations: without the feature they throw.
class HapticFeedbackController {
 public:
  // The unit's own values, passed on unchanged.
  enum class HapticFeedbackState : int32_t {};

  virtual ~HapticFeedbackController() = default;
  virtual bool SupportsHapticFeedback() const = 0;
  virtual HapticFeedbackState GetHapticFeedbackState() const = 0;
  virtual void SetHapticFeedbackState(const HapticFeedbackState state) = 0;
};

// The platform's interface to the device the system runs on as a unit: its optional settings
// (record on boot, haptic feedback, a restricted user interface), its clock, the recording state
// it shows, its diagnostic text, and five signals through which its hardware layer reports
// events, errors, recording requests and changed settings. A unit's hardware layer derives from
// it; desktops use GenericUnitController.
//
// Operations of a feature the controller lacks throw std::runtime_error with the operation's
// signature followed by " is not supported". The fire operations call every connected slot
// synchronously on the calling thread, in connection order; connecting, disconnecting and firing
// are safe from any thread. Texts handed to slots are valid during the call only. Connections
// end when the controller goes.
class ZqUnitController : public RecordOnBootController, public HapticFeedbackController {
 public:
  // The unit's own values, passed on unchanged.
  enum class RecordingStatus : int32_t {};
  enum class RecordingEvent : int32_t {};

  using SystemEventLoggedSlot = std::function<void(zqf::EventSeverity severity, std::string_view text)>;
  using ErrorSetSlot = std::function<void(std::string_view key, zqf::SystemErrorTitle title, std::string_view detail,
                                          zqf::EventSeverity severity)>;
  using ErrorClearedSlot = std::function<void(std::string_view key)>;
  using RecordingEventTriggeredSlot = std::function<void(RecordingEvent event, std::function<void()> callback)>;
  using SettingsChangedSlot = std::function<void()>;

  ZqUnitController();
  ~ZqUnitController() override;
  ZqUnitController(const ZqUnitController&) = delete;
  ZqUnitController& operator=(const ZqUnitController&) = delete;

  // False; the get and set operations throw.
  bool SupportsRecordOnBoot() const override;
  bool GetRecordOnBootEnabled() const override;
  void SetRecordOnBootEnabled(bool enabled) override;
  virtual void Start() = 0;
  virtual void Stop() = 0;
  // True.
  virtual bool IsReady() const;
  virtual void SetRecordingStatus(RecordingStatus status) = 0;
  // False; the get and set operations throw.
  bool SupportsHapticFeedback() const override;
  HapticFeedbackState GetHapticFeedbackState() const override;
  void SetHapticFeedbackState(const HapticFeedbackState state) override;
  // False; the get and set operations throw.
  virtual bool SupportsRestrictedUserInterface() const;
  virtual bool IsUserInterfaceRestriced() const;
  virtual void SetUserInterfaceRestricted(bool restricted);
  // Sets the unit's hardware clock; does nothing here.
  virtual void SetHardwareSystemTime(ZqTimestamp time);
  // Diagnostic text of the unit's hardware; none here.
  virtual std::optional<std::string> GetDiagnosticData() const;

  ZqConnection ConnectToSystemEventLogged(SystemEventLoggedSlot slot);
  ZqConnection ConnectToErrorSet(ErrorSetSlot slot);
  ZqConnection ConnectToErrorCleared(ErrorClearedSlot slot);
  ZqConnection ConnectToRecordingEventTriggered(RecordingEventTriggeredSlot slot);
  ZqConnection ConnectToSettingsChanged(SettingsChangedSlot slot);

  void LogSystemEvent(zqf::EventSeverity severity, std::string_view text);
  void SetError(std::string_view key, zqf::SystemErrorTitle title, std::string_view detail,
                zqf::EventSeverity severity);
  void ClearError(std::string_view key);
  // Each slot gets the event and `callback` itself.
  void FireRecordingEvent(RecordingEvent event, std::function<void()> callback);
  void FireSettingsChanged();

 private:
  struct Signals;
  std::unique_ptr<Signals> mSignals;
};

// The unit controller of a desktop: no optional feature, and start, stop and the recording
// status do nothing. Its signals fire only when other code calls the fire operations. Keeps no
// state.
class GenericUnitController : public ZqUnitController {
 public:
  bool SupportsRecordOnBoot() const override;
  bool GetRecordOnBootEnabled() const override;
  void SetRecordOnBootEnabled(bool enabled) override;
  void Start() override;
  void Stop() override;
  void SetRecordingStatus(RecordingStatus status) override;
};
