/*
 * Keeps the unit's WduState in step with recording, sources, storage, system errors, disk actions,
 * Wi-Fi and the unit's own settings. The Setup methods that connect a signal install a slot that
 * turns the sender's data into a WduState value. For sources, storage and system errors the
 * current value is also written once, because a slot hears only of later changes. unitState_ must
 * exist before any of them runs. The free functions hold the rules for what is shown and work from
 * their arguments alone, without the module.
 */
#include <core/array/ArrayConfiguration.h>
#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>
#include <core/recordingmanager/RecordingManager.h>
#include <core/source/discovery/DiscoveryOptions.h>
#include <core/source/discovery/ZqSourceDiscovery.h>
#include <core/source/query/SourceQueryResult.h>
#include <core/storage/recording/RecordingManagerTasks.h>
#include <core/stream/block/InputStreamGroup.h>
#include <core/stream/block/StreamGroupSource.h>
#include <modules/arrayconnection/SourceDiscoveryModule.h>
#include <modules/node/NodeConfigurationModule.h>
#include <modules/node/NodeStateRules.h>
#include <modules/node/WduState.h>
#include <modules/storage/StorageModule.h>
#include <zqf/array/description/ArrayDescription.h>
#include <zqf/log/ZqLog.h>
#include <zqf/platform/ZqNetworkController.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/platform/ZqStorageManager.h>
#include <zqf/platform/ZqUnitController.h>
#include <zqf/regex/ZqRegex.h>
#include <zqf/regex/ZqRegexMatcher.h>

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <variant>

namespace {

// Throws for a number outside 0 to 3. Both callers ask SupportsHapticFeedback() first, as this
// function has no result for a unit without the feature.
WduState::HapticFeedbackStatus HapticStatusOf(const ZqUnitController& unit) {
  switch (static_cast<int32_t>(unit.GetHapticFeedbackState())) {
    case 0:
      return WduState::HapticFeedbackStatus::Off;
    case 1:
      return WduState::HapticFeedbackStatus::Level1;
    case 2:
      return WduState::HapticFeedbackStatus::Level2;
    case 3:
      return WduState::HapticFeedbackStatus::Level3;
    default:
      throw std::runtime_error("Unhandled HapticFeedbackState");
  }
}

// Knows only on and off; SetupInitalWduState decides on NotSupported before calling it.
WduState::RecordOnBoot RecordOnBootOf(const ZqUnitController& unit) {
  return unit.GetRecordOnBootEnabled() ? WduState::RecordOnBoot::Enabled : WduState::RecordOnBoot::Disabled;
}

WduState::RestrictedUserInterface RestrictedOf(const ZqUnitController& unit) {
  return unit.IsUserInterfaceRestriced() ? WduState::RestrictedUserInterface::Enabled
                                         : WduState::RestrictedUserInterface::Disabled;
}

// The shown title of a system error.
std::string ShownTitle(const std::string& title) {
  // Titles are compared whole, and one that matches none of these is shown unchanged. The two
  // firmware titles share one text, so the screen does not tell an available upgrade from a
  // required one.
  if (title == "No recording disk") return "No SD-Card";
  if (title == "Not enough disk space") return "No disk space";
  if (title == "Firmware upgrade is available" || title == "Firmware upgrade required") return "FW upgrade";
  return title;
}

}  // namespace

bool NodeWifiSettingsComplete(const std::string& ssid, const std::string& password) {
  // Static, so each pattern is built once, on the first call. FullMatch has to cover the entire
  // text, and both the SSID and the password must pass.
  static const ZqRegexMatcher ssidPattern(std::string(ZqRegex::Pattern::Ssid()));
  static const ZqRegexMatcher passwordPattern(std::string(ZqRegex::Pattern::Password()));
  return ssidPattern.FullMatch(ssid) && passwordPattern.FullMatch(password);
}

// Shows only the error with the highest severity number. With errors of 30, 50 and 40 the one of
// 50 is taken and gets the shown severity 2. An empty list, or one whose worst error is below 40,
// gives a default status.
WduState::SystemStatus NodeSystemStatusOf(const std::list<SystemEventHandler::SystemError>& errors) {
  const SystemEventHandler::SystemError* worst = nullptr;
  for (const SystemEventHandler::SystemError& error : errors) {
    // The strict comparison keeps the first of several errors with equal severity, so the title
    // does not change when another of the same rank is added behind it.
    if (!worst || static_cast<int32_t>(error.severity) > static_cast<int32_t>(worst->severity)) worst = &error;
  }
  if (!worst || static_cast<int32_t>(worst->severity) < 40) return {};
  WduState::SystemStatus status;
  const int32_t severity = static_cast<int32_t>(worst->severity);
  // 50 becomes 2 and 40 becomes 1; any other number that passed the test above, such as 45,
  // becomes 0.
  status.severity = severity == 50 ? 2 : severity == 40 ? 1 : 0;
  // strnlen stops at the end of the array, so a title that fills it without a terminating zero is
  // still read within bounds.
  status.title = ShownTitle(std::string(worst->title, strnlen(worst->title, sizeof(worst->title))));
  status.message = worst->message;
  return status;
}

// Reduces the sources' states to one status and length, seen from the manual trigger. A single
// source is used whatever `changed` says. With several, `changed` must be given and its identifier
// must be in `all`, otherwise this throws; the values are then taken from the entry in `all`, not
// from `changed`.
std::pair<std::string, ZqTimeInterval> NodeConfigurationModule::ResolveRecordingSourceState(
    const std::vector<RecordingSourceState>& all, const std::optional<RecordingSourceState>& changed) {
  const std::pair<std::string, ZqTimeInterval> notRecording{StorageRecordingStatus::NotRecording().GetRecordingStatus(),
                                                            ZqTimeInterval()};
  if (all.empty()) return notRecording;
  const RecordingSourceState* used = nullptr;
  if (all.size() == 1) {
    used = &all.front();
  } else {
    if (!changed) throw std::runtime_error("No source state changed from recording");
    for (const RecordingSourceState& state : all) {
      if (state.sourceIdentifier == changed->sourceIdentifier) {
        used = &state;
        break;
      }
    }
    if (!used) throw std::runtime_error("Source state not found");
  }
  const TriggerStateSnapshot* manual = nullptr;
  for (const TriggerStateSnapshot& trigger : used->triggerStates) {
    if (trigger.type == TriggerType::Manual) {
      manual = &trigger;
      break;
    }
  }
  // A source without a manual trigger counts as not recording, whatever its own state is.
  if (!manual) return notRecording;
  // When manual is the only trigger, the source's state is passed on even if the trigger is
  // inactive. With other triggers present it must be active: a source that records for another
  // trigger while manual is inactive is reported as not recording, with zero length.
  if (used->triggerStates.size() == 1 || manual->active) {
    return {used->recordingState.GetRecordingStatus(), used->recordedLength};
  }
  return notRecording;
}

// Uses the unit controller without a null test, which holds because OnModulesLoaded returns before
// starting the hardware when there is none.
void NodeConfigurationModule::SetupInitalWduState() {
  const std::shared_ptr<ZqUnitController> unit = ZqPlatform::GetInstance()->GetUnitController();
  unitState_->SetRecordOnBootState(unit->SupportsRecordOnBoot() ? RecordOnBootOf(*unit)
                                                                : WduState::RecordOnBoot::NotSupported);
  unitState_->SetHapticFeedbackStatus(unit->SupportsHapticFeedback() ? HapticStatusOf(*unit)
                                                                     : WduState::HapticFeedbackStatus::NotSupported);
  // Unlike the two settings above, an unsupported restriction is not written at all and keeps the
  // state's own default.
  if (unit->SupportsRestrictedUserInterface()) unitState_->SetRestrictedUserInterfaceState(RestrictedOf(*unit));
  const std::shared_ptr<ZqNetworkController> network = ZqPlatform::GetInstance()->GetNetworkController();
  // Without a network controller the Wi-Fi status stays as it was; a controller without a 5 GHz
  // interface gives NotSupported instead.
  if (!network) return;
  const std::shared_ptr<ZqNetworkInterface> wifi = network->GetWifi5GHzInterface();
  if (!wifi) {
    unitState_->SetWifiStatus(WduState::WifiStatus::NotSupported);
    return;
  }
  // std::get throws std::bad_variant_access if the interface holds settings of another kind.
  const auto settings = std::get<ZqNetworkInterface::Wifi5GHzSettings>(wifi->GetSettings());
  // An SSID or password that fails its pattern gives NeedsConfiguration even when the interface is
  // enabled.
  if (NodeWifiSettingsComplete(settings.ssid, settings.password)) {
    unitState_->SetWifiStatus(settings.enabled ? WduState::WifiStatus::Enabled : WduState::WifiStatus::Disabled);
  } else {
    unitState_->SetWifiStatus(WduState::WifiStatus::NeedsConfiguration);
  }
}

void NodeConfigurationModule::SetupControllerSettingsChangedConnection() {
  const std::shared_ptr<ZqUnitController> unit = ZqPlatform::GetInstance()->GetUnitController();
  connections_.emplace_back(unit->ConnectToSettingsChanged([this] {
    // Fetched again instead of captured: a shared pointer inside a slot of the controller's own
    // signal could keep the controller alive. The signal does not say what changed, so every
    // supported setting is written again.
    const std::shared_ptr<ZqUnitController> current = ZqPlatform::GetInstance()->GetUnitController();
    if (current->SupportsRecordOnBoot()) unitState_->SetRecordOnBootState(RecordOnBootOf(*current));
    if (current->SupportsRestrictedUserInterface()) unitState_->SetRestrictedUserInterfaceState(RestrictedOf(*current));
    if (current->SupportsHapticFeedback()) unitState_->SetHapticFeedbackStatus(HapticStatusOf(*current));
  }));
}

void NodeConfigurationModule::SetupRecordingStateChangedConnection() {
  connections_.emplace_back(Storage().GetRecordingManager()->ConnectToRecordingSourceStateChanged(
      [this](const RecordingSourceState& changed, const std::vector<RecordingSourceState>& all) {
        const auto [status, length] = ResolveRecordingSourceState(all, changed);
        // Starting already counts as recording here, while the status sent to the unit controller
        // keeps the two apart as 0 and 1. A status that matches no branch leaves the shown state
        // as it was.
        if (status == StorageRecordingStatus::Recording().GetRecordingStatus() ||
            status == StorageRecordingStatus::StartingRecording().GetRecordingStatus()) {
          unitState_->SetRecordingState(
              WduRecordingState::Recording{std::chrono::nanoseconds(length.GetNanoSeconds())});
        } else if (status == StorageRecordingStatus::NotRecording().GetRecordingStatus()) {
          unitState_->SetRecordingState(WduRecordingState::NotRecording{});
        } else if (status == StorageRecordingStatus::StoppingRecording().GetRecordingStatus()) {
          unitState_->SetRecordingState(WduRecordingState::StoppingRecording{});
        }
      }));
}

void NodeConfigurationModule::SetupSourceDiscoveryConnection() {
  auto* discovery = dynamic_cast<SourceDiscoveryModule*>(engine_->GetModule(SourceDiscoveryModule::kModuleId));
  // The discovery module is not among those named by GetModuleDependencies(), so its absence is an
  // accepted case: it is logged and the rest of the setup goes on.
  if (!discovery || !discovery->GetSourceDiscovery()) {
    ZqPrintWarning("NodeConfigurationModule: no source discovery; the unit shows no source");
    return;
  }
  DiscoveryOptions options;
  options.discoverArrays = options.discoverIpCameras = options.discoverUsbCameras = options.discoverSimulatedArrays =
      true;
  const std::shared_ptr<SourceQueryResult> query = discovery->GetSourceDiscovery()->AskForLiveSources(options);
  // The slot holds the query as well as `this`, so the query lives on after this method returns
  // and can go on reporting until the connection is dropped.
  connections_.emplace_back(query->ConnectToListUpdated([this, query] { UpdateConnectedSources(query); }));
  // Shows the sources already known. It comes after connecting, so a change in between is not
  // missed.
  UpdateConnectedSources(query);
}

// Gives at most one entry, made from the first source; further sources are ignored. An empty
// result is what NodeMainScreen shows as "No source". Failures to read the source are logged and
// end in the same empty result, so they do not reach the caller.
std::vector<WduState::ConnectedSource> NodeConnectedSourcesOf(
    const std::vector<std::shared_ptr<StreamGroupSource>>& sources) {
  if (sources.empty() || !sources.front()) return {};
  const std::shared_ptr<StreamGroupSource>& source = sources.front();
  std::vector<std::shared_ptr<const ArrayConfiguration>> arrays;
  try {
    arrays = source->GetArrayConfigurations();
  } catch (const std::exception& e) {
    ZqPrintWarning("NodeConfigurationModule: the arrays of the live source %s cannot be read: %s; showing no source",
                   source->GetUniqueIdentifier().c_str(), e.what());
    return {};
  }
  const auto groups = source->GetInputStreamGroups();
  // A source without arrays, or whose attributes lack what the unit shows, is shown as none.
  if (arrays.empty() || groups.empty() || !arrays.front() || !groups.front()) {
    ZqPrintWarning("NodeConfigurationModule: the live source %s has no array configuration; showing no source",
                   source->GetUniqueIdentifier().c_str());
    return {};
  }
  const ArrayDescription& description = arrays.front()->GetArrayDescription();
  const ZqKeyValueList attributes = groups.front()->GetInputStreamGroupAttributes();
  // Tested before any value is read, so that the warning can name the missing attribute. One
  // missing key is enough to hide the source.
  for (const char* key : {"ArraySampleRate", "ArrayFirmwareVersion", "ArrayPartNumber", "ArrayRevisionNumber"}) {
    if (!attributes.HasKey(key)) {
      ZqPrintWarning("NodeConfigurationModule: the live source %s lacks the attribute %s; showing no source",
                     source->GetUniqueIdentifier().c_str(), key);
      return {};
    }
  }
  WduState::ConnectedSource shown;
  try {
    shown.serial = description.GetArraySerial();
    shown.avatar = description.GetArrayAvatar(ZqAvatar::Png, ZqAvatar::Icon, {256, 256});
    // The front picture is used only when there is no icon. If both are missing the source is
    // still shown, with an empty avatar.
    if (!shown.avatar) shown.avatar = description.GetArrayAvatar(ZqAvatar::Png, ZqAvatar::Front, {256, 256});
    shown.sampleRate = attributes.Get("ArraySampleRate").ConvertToDouble();
    // A version or number that cannot be converted may throw here; the catch below then drops the
    // half-filled entry as a whole.
    shown.firmwareVersion = ZqVersion(attributes.Get("ArrayFirmwareVersion").ConvertToString());
    shown.partNumber = attributes.Get("ArrayPartNumber").ConvertToString();
    shown.revisionNumber = attributes.Get("ArrayRevisionNumber").ConvertToString();
  } catch (const std::exception& e) {
    ZqPrintWarning("NodeConfigurationModule: the live source %s cannot be shown: %s",
                   source->GetUniqueIdentifier().c_str(), e.what());
    return {};
  }
  return {std::move(shown)};
}

void NodeConfigurationModule::UpdateConnectedSources(const std::shared_ptr<SourceQueryResult>& query) {
  // Replaces the whole list, so a source that has gone disappears when the query gives an empty
  // one.
  unitState_->SetConnectedSources(NodeConnectedSourcesOf(query->GetStreamGroupSources()));
}

void NodeConfigurationModule::SetupStorageStatusConnection() {
  const std::shared_ptr<RecordingManager> recordings = Storage().GetRecordingManager();
  unitState_->SetStorageStatus(recordings->GetStorageStatus());
  connections_.emplace_back(recordings->ConnectToStorageStatusChanged(
      [this](const StorageStatus& status) { unitState_->SetStorageStatus(status); }));
}

void NodeConfigurationModule::SetupSystemErrorConnection() {
  ProductMainModule& main = ZqEngine::GetMainModule();
  // Both slots ignore the error they are given and work the status out again from the full list.
  // When an error of 50 is cleared and one of 40 remains, the shown severity thus goes from 2 to 1
  // and not to none.
  connections_.emplace_back(
      main.SystemErrorAddedSignal.connect([this](const SystemEventHandler::SystemError&) { UpdateSystemStatus(); }));
  connections_.emplace_back(
      main.SystemErrorClearedSignal.connect([this](const SystemEventHandler::SystemError&) { UpdateSystemStatus(); }));
  UpdateSystemStatus();
}

void NodeConfigurationModule::UpdateSystemStatus() {
  unitState_->SetSystemStatus(NodeSystemStatusOf(ZqEngine::GetMainModule().GetSystemErrors()));
}

void NodeConfigurationModule::SetupConnectionToDiskActionProgress() {
  const std::shared_ptr<ZqStorageManager> storage = ZqPlatform::GetInstance()->GetStorageManager();
  if (!storage) return;
  // The slot shares ownership of the state and does not use the module, so it still has a valid
  // state after unitState_ has been reset.
  std::shared_ptr<WduState> state = unitState_;
  diskActionConnection_ = std::make_shared<ZqScopedConnection>(
      storage->ConnectToDiskActionProgress([state](const ZqStorageManager::DiskActionProgress& progress) {
        // Starts from the present status and changes three fields, so that whatever else it holds
        // is kept.
        WduState::FormatStatus status = state->GetFormatStatus();
        // A progress of 0.5 counts as running; 1.0 or more ends it.
        status.inProgress = progress.progress < 1.0;
        status.progress = progress.progress;
        status.message = progress.message;
        state->SetFormatStatus(std::move(status));
      }));
}

// Every applied change of the 5 GHz Wi-Fi shows as on or off: the slot neither keeps the state or
// the interface alive nor tests the SSID and password (only the initial reading does). Settings
// of another kind raise std::bad_variant_access to whoever applied them.
void NodeConfigurationModule::SetupConnectionToNetworkSettings() {
  const std::shared_ptr<ZqNetworkController> network = ZqPlatform::GetInstance()->GetNetworkController();
  if (!network) return;
  const std::shared_ptr<ZqNetworkInterface> wifi = network->GetWifi5GHzInterface();
  // The status stays at the NotSupported that SetupInitalWduState has already written.
  if (!wifi) return;
  const std::weak_ptr<WduState> weakState = unitState_;
  const std::weak_ptr<ZqNetworkInterface> weakWifi = wifi;
  connections_.emplace_back(wifi->ConnectToSettingsChanged([weakState, weakWifi] {
    // Locking gives the slot its own share of both objects while it runs. If either is already
    // gone, the change is ignored.
    const std::shared_ptr<WduState> state = weakState.lock();
    const std::shared_ptr<ZqNetworkInterface> wifiInterface = weakWifi.lock();
    if (!state || !wifiInterface) return;
    const auto settings = std::get<ZqNetworkInterface::Wifi5GHzSettings>(wifiInterface->GetSettings());
    state->SetWifiStatus(settings.enabled ? WduState::WifiStatus::Enabled : WduState::WifiStatus::Disabled);
  }));
}
