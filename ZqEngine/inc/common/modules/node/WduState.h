#pragma once

#include <core/recordingmanager/RecordingManager.h>
#include <zqf/platform/ZqBatteryStatus.h>
#include <zqf/signal/ZqSignal.h>
#include <zqf/version/ZqVersion.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

class ZqAvatar;

// The recording state that the handheld unit's screens show, and predicates over it.
struct WduRecordingState {
  struct NotRecording {};
  struct Recording {
    // Already recorded when the state was set.
    std::chrono::nanoseconds elapsed{0};
  };
  struct StoppingRecording {};
  using State = std::variant<NotRecording, Recording, StoppingRecording>;

  static bool IsNotRecording(State state) { return std::holds_alternative<NotRecording>(state); }
  static std::optional<Recording> IsRecording(State state) {
    if (const auto* recording = std::get_if<Recording>(&state)) return *recording;
    return std::nullopt;
  }
  static bool IsStoppingRecording(State state) { return std::holds_alternative<StoppingRecording>(state); }
};

// The one shared picture of the handheld unit that its screens draw from. Its feeds write it
// from any thread; each setter stores its value under its own lock and hands StateUpdated to the
// dispatcher, which decides where the listeners run. The screens read copies and ask for user
// actions through RunAction, which only emits ActionTriggered.
class WduState {
 public:
  enum class Action : int32_t {
    StartRecording = 0,
    StopRecording = 1,
    EnableRecordOnBoot = 2,
    DisableRecordOnBoot = 3,
    FormatDisk = 4,
    Shutdown = 5,
    EnterShipMode = 6,
    EnableWifi = 7,
    DisableWifi = 8,
    SetHapticFeedbackLevel1 = 9,
    SetHapticFeedbackLevel2 = 10,
    SetHapticFeedbackLevel3 = 11,
    DisableHapticFeedback = 12,
  };
  enum class RecordOnBoot : int32_t { Enabled = 0, Disabled = 1, NotSupported = 2 };
  enum class RestrictedUserInterface : int32_t { Enabled = 0, Disabled = 1 };
  enum class WifiStatus : int32_t { Enabled = 0, Disabled = 1, NeedsConfiguration = 2, NotSupported = 3 };
  enum class HapticFeedbackStatus : int32_t { NotSupported = 0, Level1 = 1, Level2 = 2, Level3 = 3, Off = 4 };

  struct ServerInformation {
    std::string hostName;  // the host name before its first "."
    ZqVersion softwareVersion;
  };
  struct ConnectedSource {
    std::string serial;
    double sampleRate = 0.0;  // samples per second
    ZqVersion firmwareVersion;
    std::string partNumber;
    std::string revisionNumber;
    std::shared_ptr<const ZqAvatar> avatar;  // may be empty
  };
  struct SystemStatus {
    int32_t severity = 0;
    std::string title = "Status ok";
    std::string message = "The system is working normally";
  };
  struct FormatStatus {
    bool inProgress = false;
    double progress = -1.0;  // the fraction done; -1 until the first report
    std::string message;
  };

  using Dispatcher = std::function<void(std::function<void()>)>;

  // The dispatcher runs each StateUpdated emission where the listeners expect it.
  WduState(Dispatcher dispatcher, ServerInformation serverInformation, uint64_t minimumFreeBytes);

  ZqConnection ConnectToStateUpdated(const ZqSlot<void()>& slot) const;
  ZqConnection ConnectToActionTriggered(const ZqSlot<void(Action)>& slot) const;
  // Emits ActionTriggered at once on the caller's thread.
  void RunAction(Action action);
  // Hands the dispatcher a function that emits StateUpdated.
  void FireStateUpdated();

  std::vector<ConnectedSource> GetConnectedSources() const;
  StorageStatus GetStorageStatus() const;
  WduRecordingState::State GetRecordingState() const;
  SystemStatus GetSystemStatus() const;
  RecordOnBoot GetRecordOnBootState() const { return recordOnBoot_.load(); }
  RestrictedUserInterface GetRestrictedUserInterfaceState() const { return restricted_.load(); }
  FormatStatus GetFormatStatus() const;
  ServerInformation GetServerInformation() const { return serverInformation_; }
  std::optional<BatteryStatus> GetBatteryStatus() const;
  WifiStatus GetWifiStatus() const;
  HapticFeedbackStatus GetHapticFeedbackStatus() const;
  int32_t GetTimezone() const { return timezone_.load(); }
  // Room for a recording: the storage reported at least minimumFreeBytes available.
  bool IsEnoughSpaceToStartRecording() const;

  // Each stores its value and fires StateUpdated, also for an unchanged value.
  void SetConnectedSources(std::vector<ConnectedSource> sources);
  void SetStorageStatus(StorageStatus status);
  void SetRecordingState(WduRecordingState::State state);
  void SetSystemStatus(SystemStatus status);
  void SetRecordOnBootState(RecordOnBoot state);
  void SetRestrictedUserInterfaceState(RestrictedUserInterface state);
  void SetFormatStatus(FormatStatus status);
  void SetBatteryStatus(BatteryStatus status);
  void SetTimezone(int32_t minutes);
  void SetWifiStatus(WifiStatus status);
  void SetHapticFeedbackStatus(HapticFeedbackStatus status);

 private:
  mutable ZqSignal<void()> StateUpdated;
  mutable ZqSignal<void(Action)> ActionTriggered;
  const Dispatcher dispatcher_;
  const ServerInformation serverInformation_;
  const uint64_t minimumFreeBytes_;
  mutable std::mutex recordingMutex_;
  WduRecordingState::State recordingState_;
  std::atomic<RecordOnBoot> recordOnBoot_{RecordOnBoot::Disabled};
  std::atomic<RestrictedUserInterface> restricted_{RestrictedUserInterface::Disabled};
  std::atomic<int32_t> timezone_{0};
  mutable std::mutex storageMutex_;
  StorageStatus storageStatus_;
  mutable std::mutex systemMutex_;
  SystemStatus systemStatus_;
  mutable std::mutex formatMutex_;
  FormatStatus formatStatus_;
  mutable std::mutex batteryMutex_;
  std::optional<BatteryStatus> batteryStatus_;
  mutable std::mutex wifiMutex_;
  WifiStatus wifiStatus_ = WifiStatus::NotSupported;
  mutable std::mutex hapticMutex_;
  HapticFeedbackStatus hapticStatus_ = HapticFeedbackStatus::NotSupported;
  mutable std::mutex sourcesMutex_;
  std::vector<ConnectedSource> connectedSources_;
};
