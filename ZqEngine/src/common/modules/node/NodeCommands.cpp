#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>
#include <core/recordingmanager/RecordingManager.h>
#include <core/storage/recording/StorageRecordingStatus.h>
#include <core/store/keyvalue/ZqKeyValueAtomicStore.h>
#include <modules/api/ExternalApiModule.h>
#include <modules/node/NodeConfigurationModule.h>
#include <modules/storage/StorageModule.h>
#include <zqf/api/framework/ExternalApi.h>
#include <zqf/jsonschema/Shorthands.h>
#include <zqf/log/ZqLog.h>
#include <zqf/platform/ZqNetworkController.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/platform/ZqStorageManager.h>
#include <zqf/platform/ZqTimeController.h>
#include <zqf/platform/ZqUnitController.h>
#include <zqf/signal/ZqSignal.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <thread>

ZqKeyValueList Serialize(const NodeCapabilities& c) {
  return ZqKeyValueList{{"time", c.time},
                        {"network", c.network},
                        {"networkEthernet", c.networkEthernet},
                        {"networkWifi", c.networkWifi},
                        {"softwareUpdate", c.softwareUpdate},
                        {"droneDetection", c.droneDetection},
                        {"security", c.security},
                        {"publicApi", c.publicApi},
                        {"recordingFileSplitting", c.recordingFileSplitting},
                        {"recordOnBoot", c.recordOnBoot},
                        {"recordingManual", c.recordingManual},
                        {"recordingScheduled", c.recordingScheduled},
                        {"diskActions", c.diskActions},
                        {"multitile", c.multitile},
                        {"audioMonitoring", c.audioMonitoring},
                        {"tcut", c.tcut},
                        {"liveAudio", c.liveAudio},
                        {"liveVideo", c.liveVideo},
                        {"liveOnlyWhenRecording", c.liveOnlyWhenRecording},
                        {"liveOnlyWhenNotRecording", c.liveOnlyWhenNotRecording},
                        {"filePlayback", c.filePlayback},
                        {"audioIntensityPlotting", c.audioIntensityPlotting},
                        {"permanentlyAttachedArray", c.permanentlyAttachedArray},
                        {"recoveryBoot", c.recoveryBoot}};
}

NodeCapabilities NodeConfigurationModule::ListCapabilities() const {
  const ZqPlatform& platform = *ZqPlatform::GetInstance();
  using Capability = ZqPlatform::Capability;
  NodeCapabilities c;
  c.time = static_cast<bool>(platform.GetTimeController());
  const std::shared_ptr<ZqNetworkController> network = platform.GetNetworkController();
  c.network = static_cast<bool>(network);
  c.networkEthernet = network && network->GetEthernetInterface();
  c.networkWifi = network && (network->GetWifiInterface() || network->GetWifi5GHzInterface());
  c.softwareUpdate = platform.GetCapabilitySupported(Capability::SoftwareUpdate);
  c.security = platform.GetCapabilitySupported(Capability::Security);
  c.recordingFileSplitting = platform.GetCapabilitySupported(Capability::RecordingFileSplitting);
  const std::shared_ptr<ZqUnitController> unit = platform.GetUnitController();
  c.recordOnBoot = unit && unit->SupportsRecordOnBoot();
  const std::shared_ptr<ZqStorageManager> storage = platform.GetStorageManager();
  c.diskActions = storage && !storage->ListSupportedDiskActions().empty();
  c.filePlayback = platform.GetCapabilitySupported(Capability::FilePlayback);
  c.audioIntensityPlotting = platform.GetCapabilitySupported(Capability::AudioIntensityPlotting);
  c.permanentlyAttachedArray = platform.GetCapabilitySupported(Capability::PermanentlyAttachedArray);
  c.recoveryBoot = platform.GetCapabilitySupported(Capability::RecoveryBoot);
  return c;
}

ZqKeyValueList NodeConfigurationModule::HandleCommand(const std::string& command, const ZqKeyValueList&) {
  if (command == "ListCapabilities") return ZqKeyValueList("capabilities", Serialize(ListCapabilities()));
  throw std::runtime_error(
      "virtual ZqKeyValueList NodeConfigurationModule::HandleCommand(const std::string &, const ZqKeyValueList &) "
      "Unknown command: " +
      command);
}

void NodeConfigurationModule::SetSystemTime(ZqTimestamp time) {
  const std::shared_ptr<ZqTimeController> clock = ZqPlatform::GetInstance()->GetTimeController();
  if (!clock) throw std::runtime_error("Unit has no time controller");
  ZqPrintMessage("time %lld", time.GetNanoSeconds());
  const ZqTimestamp old = ZqTimestamp::Now();
  try {
    clock->SetTime(time);
  } catch (const std::exception& e) {
    ZqPrintError("%s", e.what());
  }
  ZqEngine::GetMainModule().LogSystemEvent("System", "SystemTimeAdjusted", SystemEventSeverity::Message,
                                           "Adjusted system time from " + old.GetFormattedString(3, false, false) +
                                               " to " + time.GetFormattedString(3, false, false),
                                           ZqKeyValueList{{"oldTime", old}, {"newTime", time}});
}

void NodeConfigurationModule::AdjustSystemTime(ZqTimeInterval offset, ZqTimeInterval zoneDifference) {
  if (Storage().GetRecordingManager()->IsAnySourceInRecordingState(StorageRecordingStatus::Recording())) {
    throw std::runtime_error("It is not possible to set system time manually when recording");
  }
  if (!ZqPlatform::GetInstance()->GetTimeController()) throw std::runtime_error("Unit has no time controller");
  const double minutes = static_cast<double>(zoneDifference.GetNanoSeconds()) * 1.6666666666666667e-11;
  ZqKeyValueAtomicStore().Store(kTimezoneStoreName, ZqKeyValueList("minutesDifference", minutes));
  AnnounceTimezone(static_cast<int32_t>(minutes));
  ZqPrintMessage("adjust %f", static_cast<double>(offset.GetNanoSeconds()));
  const ZqTimestamp target = ZqTimestamp::Now() + offset;
  constexpr long long kSecond = 1000000000LL;
  const ZqTimestamp next((target.GetNanoSeconds() / kSecond) * kSecond + kSecond);
  ZqPrintMessage("New time %s", next.GetFormattedString(9, false, false).c_str());
  const auto wait = static_cast<int32_t>(static_cast<double>((next - target).GetNanoSeconds()) * 0.001);
  ZqPrintMessage("wait %d", wait);
  std::this_thread::sleep_for(std::chrono::microseconds(wait));
  SetSystemTime(ZqTimestamp(static_cast<double>(next.GetNanoSeconds()) * 1e-9));
}

ZqTimestamp NodeConfigurationModule::TimestampFromSeconds(double seconds) {
  // Within the nanoseconds a timestamp holds, with a margin for rounding.
  constexpr double kLimit = 9.2e9;
  if (!std::isfinite(seconds) || seconds < 0.0 || seconds > kLimit) {
    throw std::invalid_argument("The time must be a finite number of seconds since 1970, from 0 to 9.2e9");
  }
  return ZqTimestamp(static_cast<long long>(std::llround(seconds * 1e9)));
}

ZqTimeInterval NodeConfigurationModule::IntervalFromSeconds(double seconds) {
  constexpr double kLimit = 9.2e9;
  if (!std::isfinite(seconds) || std::fabs(seconds) > kLimit) {
    throw std::invalid_argument("The interval must be a finite number of seconds, from -9.2e9 to 9.2e9");
  }
  return ZqTimeInterval(static_cast<long long>(std::llround(seconds * 1e9)));
}

void NodeConfigurationModule::SetupApiCommands() {
  auto* api = dynamic_cast<Api::ExternalApiModule*>(engine_->GetModule(Api::ExternalApiModule::kModuleId));
  if (!api) return;
  connections_.emplace_back(api->AddCommandRegistration([this](Api::ExternalApi& client) {
    const Api::CommandCategory category("Node");
    client.RegisterCommand(
        "ListCapabilities", [this](ZqKeyValueList arguments) { return HandleCommand("ListCapabilities", arguments); },
        Api::CommandDocumentation{"The features this node offers", category, {}, {}}, Api::AccessLevel::ReadOnly, {});
    client.RegisterCommand(
        "SetSystemTime",
        [this](ZqKeyValueList arguments) {
          SetSystemTime(TimestampFromSeconds(arguments.Get("time").ConvertToDouble()));
          return ZqKeyValueList();
        },
        Api::CommandDocumentation{"Sets the unit's clock to a time in seconds since 1970",
                                  category,
                                  Json::Schema::Create(ZqKeyValueList("time", Json::TypeJson("number")), {"time"}, ""),
                                  {}},
        Api::AccessLevel::Admin, {});
    client.RegisterCommand(
        "AdjustSystemTime",
        [this](ZqKeyValueList arguments) {
          const ZqTimeInterval offset = IntervalFromSeconds(arguments.Get("offset").ConvertToDouble());
          const ZqTimeInterval zone = IntervalFromSeconds(arguments.Get("zoneDifference").ConvertToDouble());
          AdjustSystemTime(offset, zone);
          return ZqKeyValueList();
        },
        Api::CommandDocumentation{
            "Moves the unit's clock by an offset in seconds and stores its time zone difference in seconds",
            category,
            Json::Schema::Create(
                ZqKeyValueList{{"offset", Json::TypeJson("number")}, {"zoneDifference", Json::TypeJson("number")}},
                {"offset", "zoneDifference"}, ""),
            {}},
        Api::AccessLevel::Admin, {});
  }));
}
