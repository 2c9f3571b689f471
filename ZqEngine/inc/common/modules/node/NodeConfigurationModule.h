#pragma once

#include <core/module/CommandHandler.h>
#include <core/module/ZqEngineModule.h>
#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/time/ZqTimeInterval.h>
#include <zqf/time/ZqTimestamp.h>
#include <zqf/value/ZqKeyValueList.h>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class SourceQueryResult;
class StorageModule;
class StorageRecordingStatus;
class WduState;
struct MechanicalTestResult;
struct RecordingSourceState;
struct uWDU;
struct Fendral;
template <typename Hardware>
class NavigationController;
template <typename Hardware>
class ZqHardwareController;

// What this node offers its clients ("ListCapabilities").
struct NodeCapabilities {
  bool time = false;
  bool network = false;
  bool networkEthernet = false;
  bool networkWifi = false;
  bool softwareUpdate = false;
  bool droneDetection = true;
  bool security = false;
  bool publicApi = true;
  bool recordingFileSplitting = false;
  bool recordOnBoot = false;
  bool recordingScheduled = true;
  bool recordingManual = true;
  bool diskActions = false;
  bool multitile = true;
  bool audioMonitoring = true;
  bool tcut = true;
  bool liveAudio = true;
  bool liveVideo = true;
  bool liveOnlyWhenRecording = false;
  bool liveOnlyWhenNotRecording = false;
  bool filePlayback = false;
  bool audioIntensityPlotting = false;
  bool permanentlyAttachedArray = false;
  bool recoveryBoot = false;
};

// The 24 booleans under their names, "recordingManual" before "recordingScheduled".
ZqKeyValueList Serialize(const NodeCapabilities& capabilities);

// Runs the device as a node of the system. When every module has loaded it bridges the
// platform's unit controller into the engine (errors, hardware events, recording requests, the
// recording status), starts the unit controller and, where the platform reports the handheld
// unit's hardware, builds the unit state with its feeds, action handler and battery wiring and
// hands a navigation controller with the main screen to the hardware controller. It answers
// "ListCapabilities", sets the system time and runs the unit's mechanical and haptic tests.
//
// Loading runs on the engine's loading thread; the bridges and feeds run on the threads of the
// signals they follow, the screens on the hardware controller's event work queue.
class NodeConfigurationModule : public ZqEngineModule, public CommandHandler {
 public:
  static constexpr const char* kModuleId = "com.brellix.modules.NodeConfigurationModule";
  // The persisted time zone: {"minutesDifference": minutes}.
  static constexpr const char* kTimezoneStoreName = "localTimezone";

  NodeConfigurationModule();
  ~NodeConfigurationModule() override;

  void OnModuleInstall(ZqEngine& engine) override;
  void OnModuleRemove() override;
  std::string GetModuleId() override;
  // "NodeConfigurationModule".
  std::string GetModuleName() override;
  // The task scheduler, the storage module and the External API module.
  std::list<std::string> GetModuleDependencies() override;
  void OnModulesLoaded() override;
  CommandHandler* GetCommandHandler() override { return this; }
  // "ListCapabilities" -> {"capabilities": ...}; any other name throws std::runtime_error.
  ZqKeyValueList HandleCommand(const std::string& command, const ZqKeyValueList& arguments) override;

  NodeCapabilities ListCapabilities() const;
  // Sets the clock through the platform's time controller and logs "SystemTimeAdjusted". Throws
  // std::runtime_error "Unit has no time controller"; a failing clock change is only logged.
  void SetSystemTime(ZqTimestamp time);
  // Stores and announces the time zone difference, then sets the clock to now + offset on the
  // next whole second (blocks up to one second). Refused while a source records.
  void AdjustSystemTime(ZqTimeInterval offset, ZqTimeInterval zoneDifference);

  // Queues the mechanical test screen; false without unit hardware.
  bool StartMechanicalTest(const std::function<void(MechanicalTestResult)>& onResult);
  void StartHapticTest();
  // Returns the screens to the main screen.
  void EndMechanicalTest();

  // The unit state; empty without unit hardware.
  std::shared_ptr<WduState> GetUnitState() const { return unitState_; }

  // The rules of the feeds, public for their tests.
  // (status text, recorded length) of the source whose manual trigger the unit shows.
  static std::pair<std::string, ZqTimeInterval> ResolveRecordingSourceState(
      const std::vector<RecordingSourceState>& all, const std::optional<RecordingSourceState>& changed);

  // The system-time values a client sends: finite numbers of seconds that a timestamp or an
  // interval can hold; std::invalid_argument otherwise.
  static ZqTimestamp TimestampFromSeconds(double seconds);
  static ZqTimeInterval IntervalFromSeconds(double seconds);

 private:
  struct Signals;

  template <typename HW>
  void StartHardware(const std::shared_ptr<ZqHardwareController<HW>>& hardware);
  template <typename HW>
  void InitializeWduState(const std::shared_ptr<ZqHardwareController<HW>>& hardware);
  void SetupInitalWduState();
  void SetupControllerSettingsChangedConnection();
  void SetupTimeZoneChangedConnection();
  void SetupRecordingStateChangedConnection();
  void SetupSourceDiscoveryConnection();
  void SetupStorageStatusConnection();
  void SetupSystemErrorConnection();
  template <typename HW>
  void SetupUIActionCallbacks(const std::shared_ptr<ZqHardwareController<HW>>& hardware);
  void SetupConnectionToDiskActionProgress();
  template <typename HW>
  void SetupConnectionToBatteryStatus(ZqHardwareController<HW>& hardware);
  void SetupConnectionToNetworkSettings();
  void SetupApiCommands();
  // Emits the time zone changed signal.
  void AnnounceTimezone(int32_t minutes);

  void UpdateConnectedSources(const std::shared_ptr<SourceQueryResult>& query);
  void UpdateSystemStatus();
  void StartManualRecording() const;
  void StopManualRecording() const;
  template <typename HW>
  void ShowNoDriveScreen(const std::weak_ptr<ZqHardwareController<HW>>& hardware);
  StorageModule& Storage() const;

  ZqEngine* engine_ = nullptr;
  std::vector<ZqScopedConnection> connections_;
  std::shared_ptr<WduState> unitState_;
  std::shared_ptr<ZqScopedConnection> actionConnection_;
  std::shared_ptr<ZqScopedConnection> diskActionConnection_;
  std::shared_ptr<NavigationController<uWDU>> uwduNavigation_;
  std::shared_ptr<NavigationController<Fendral>> fendralNavigation_;
  std::unique_ptr<Signals> signals_;
};
