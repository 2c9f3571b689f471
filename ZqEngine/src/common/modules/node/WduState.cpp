#include <modules/node/WduState.h>

namespace {

template <typename T>
T CopyUnder(std::mutex& mutex, const T& value) {
  std::lock_guard<std::mutex> lock(mutex);
  return value;
}

template <typename T>
void StoreUnder(std::mutex& mutex, T& member, T value) {
  std::lock_guard<std::mutex> lock(mutex);
  member = std::move(value);
}

}  // namespace

WduState::WduState(Dispatcher dispatcher, ServerInformation serverInformation, uint64_t minimumFreeBytes)
    : dispatcher_(std::move(dispatcher)),
      serverInformation_(std::move(serverInformation)),
      minimumFreeBytes_(minimumFreeBytes) {}

ZqConnection WduState::ConnectToStateUpdated(const ZqSlot<void()>& slot) const { return StateUpdated.connect(slot); }

ZqConnection WduState::ConnectToActionTriggered(const ZqSlot<void(Action)>& slot) const {
  return ActionTriggered.connect(slot);
}

void WduState::RunAction(Action action) { ActionTriggered(action); }

void WduState::FireStateUpdated() {
  // An empty dispatcher throws std::bad_function_call; the value is stored already.
  dispatcher_([this] { StateUpdated(); });
}

std::vector<WduState::ConnectedSource> WduState::GetConnectedSources() const {
  return CopyUnder(sourcesMutex_, connectedSources_);
}
StorageStatus WduState::GetStorageStatus() const { return CopyUnder(storageMutex_, storageStatus_); }
WduRecordingState::State WduState::GetRecordingState() const { return CopyUnder(recordingMutex_, recordingState_); }
WduState::SystemStatus WduState::GetSystemStatus() const { return CopyUnder(systemMutex_, systemStatus_); }
WduState::FormatStatus WduState::GetFormatStatus() const { return CopyUnder(formatMutex_, formatStatus_); }
std::optional<BatteryStatus> WduState::GetBatteryStatus() const { return CopyUnder(batteryMutex_, batteryStatus_); }
WduState::WifiStatus WduState::GetWifiStatus() const { return CopyUnder(wifiMutex_, wifiStatus_); }
WduState::HapticFeedbackStatus WduState::GetHapticFeedbackStatus() const {
  return CopyUnder(hapticMutex_, hapticStatus_);
}

bool WduState::IsEnoughSpaceToStartRecording() const {
  int64_t available = 0;
  {
    std::lock_guard<std::mutex> lock(storageMutex_);
    available = storageStatus_.bytesFree;
  }
  if (available < 0) return false;  // no report yet
  return static_cast<uint64_t>(available) >= minimumFreeBytes_;
}

void WduState::SetConnectedSources(std::vector<ConnectedSource> sources) {
  StoreUnder(sourcesMutex_, connectedSources_, std::move(sources));
  FireStateUpdated();
}
void WduState::SetStorageStatus(StorageStatus status) {
  StoreUnder(storageMutex_, storageStatus_, std::move(status));
  FireStateUpdated();
}
void WduState::SetRecordingState(WduRecordingState::State state) {
  StoreUnder(recordingMutex_, recordingState_, std::move(state));
  FireStateUpdated();
}
void WduState::SetSystemStatus(SystemStatus status) {
  StoreUnder(systemMutex_, systemStatus_, std::move(status));
  FireStateUpdated();
}
void WduState::SetRecordOnBootState(RecordOnBoot state) {
  recordOnBoot_.exchange(state);
  FireStateUpdated();
}
void WduState::SetRestrictedUserInterfaceState(RestrictedUserInterface state) {
  restricted_.exchange(state);
  FireStateUpdated();
}
void WduState::SetFormatStatus(FormatStatus status) {
  StoreUnder(formatMutex_, formatStatus_, std::move(status));
  FireStateUpdated();
}
void WduState::SetBatteryStatus(BatteryStatus status) {
  StoreUnder(batteryMutex_, batteryStatus_, std::optional<BatteryStatus>(std::move(status)));
  FireStateUpdated();
}
void WduState::SetTimezone(int32_t minutes) {
  timezone_.exchange(minutes);
  FireStateUpdated();
}
void WduState::SetWifiStatus(WifiStatus status) {
  StoreUnder(wifiMutex_, wifiStatus_, status);
  FireStateUpdated();
}
void WduState::SetHapticFeedbackStatus(HapticFeedbackStatus status) {
  StoreUnder(hapticMutex_, hapticStatus_, status);
  FireStateUpdated();
}
