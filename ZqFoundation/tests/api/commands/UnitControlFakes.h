// Fake platform objects of a unit for the unit control command sets: a platform that records the
// host actions, network interfaces and their controller, a time controller, a recovery
// interface, a unit controller with record on boot and a restricted interface, and the handheld
// unit's hardware that fires battery readings.
#pragma once

#include <zqf/api/commands/IntrospectionApiV1.h>
#include <zqf/api/commands/StreamApi.h>
#include <zqf/api/framework/ExternalApi.h>
#include <zqf/parameter/ZqParameterDescription.h>
#include <zqf/platform/ZqHardwareController.h>
#include <zqf/platform/ZqNetworkController.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/platform/ZqRecoveryInterfaceController.h>
#include <zqf/platform/ZqTimeController.h>
#include <zqf/platform/ZqUnitController.h>
#include <zqf/signal/ZqSignal.h>

#include "api/commands/ApiSchemaJudge.h"
#include "api/framework/ApiMessageRecorder.h"

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace apitest {

// The category the tests register the unit control sets under.
inline const Api::CommandCategory kUnitCategory("Configuration");

inline ZqKeyValueList Command(const char* name) { return ZqKeyValueList("command", name); }

// Records the host actions instead of carrying them out.
class RecordingPlatform final : public ZqPlatform {
 public:
  std::filesystem::path GetDirectory(const SystemDirectory&) const override {
    return std::filesystem::temp_directory_path();
  }
  std::filesystem::path GetProductExecutablePath(std::string) const override { return {}; }
  std::string GetHostname() const override { return hostname; }
  std::shared_ptr<ZqNetworkController> GetNetworkController() const override { return network; }
  std::shared_ptr<ZqRecoveryInterfaceController> GetRecoveryInterfaceController() const override { return recovery; }
  bool CanShutdownMachine() const override { return canShutdown; }
  void RebootHostMachine() override { actions.push_back("reboot"); }
  void ResetToFactoryDefaults(bool keepNetworkSettings) override {
    actions.push_back(keepNetworkSettings ? "reset keeping the network" : "reset");
  }
  void ShutdownHostMachine() override { actions.push_back("shutdown"); }

  std::string hostname = "unit-7";
  bool canShutdown = true;
  std::shared_ptr<ZqNetworkController> network;
  std::shared_ptr<ZqRecoveryInterfaceController> recovery;
  std::vector<std::string> actions;
};

class FakeRecoveryInterface final : public ZqRecoveryInterfaceController {
 public:
  bool IsAvailable() const override { return available; }
  bool IsEnabled() const override { return enabled; }
  void SetEnabled(bool value) override { enabled = value; }
  std::atomic<bool> available{true};
  std::atomic<bool> enabled{false};
};

// Holds its settings; applying may wait for the test (`holdApply`), fail (`failure`) or end in
// other settings than those asked for (`adjust`).
class FakeNetworkInterface final : public ZqNetworkInterface {
 public:
  FakeNetworkInterface(std::string name, Settings initial) : name_(std::move(name)), settings_(std::move(initial)) {}
  std::string GetInterfaceName() const override { return name_; }
  Settings GetSettings() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return settings_;
  }
  std::optional<EthernetSettingsManual> GetDefaultStaticSettings() const override { return defaultStatic; }

  void HoldApply(bool hold) {
    std::lock_guard<std::mutex> lock(mutex_);
    holdApply_ = hold;
    changed_.notify_all();
  }
  void FailWith(std::string text) {
    std::lock_guard<std::mutex> lock(mutex_);
    failure_ = std::move(text);
  }
  void Adjust(std::function<Settings(const Settings&)> adjust) {
    std::lock_guard<std::mutex> lock(mutex_);
    adjust_ = std::move(adjust);
  }
  int ApplyCalls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return applyCalls_;
  }
  // True once ApplySettings has been entered `count` times.
  bool WaitForApplyCalls(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return applyCalls_ >= count; });
  }

  std::optional<EthernetSettingsManual> defaultStatic;

 protected:
  void ApplyInterfaceSettings(const Settings& settings) override {
    std::unique_lock<std::mutex> lock(mutex_);
    ++applyCalls_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !holdApply_; });
    if (!failure_.empty()) throw std::runtime_error(failure_);
    settings_ = adjust_ ? adjust_(settings) : settings;
  }

 private:
  const std::string name_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  Settings settings_;
  bool holdApply_ = false;
  std::string failure_;
  std::function<Settings(const Settings&)> adjust_;
  int applyCalls_ = 0;
};

class FakeNetworkController final : public ZqNetworkController {
 public:
  std::shared_ptr<ZqNetworkInterface> GetEthernetInterface() const override { return ethernet; }
  std::shared_ptr<ZqNetworkInterface> GetWifiInterface() const override { return wifi; }
  std::shared_ptr<ZqNetworkInterface> GetWifi5GHzInterface() const override { return wifi5GHz; }
  bool SupportsVpnServerPing() const override { return supportsPing; }
  std::pair<bool, std::string> GetVpnServerPing() const override { return ping; }
  // Keeps only an address of the dotted form; another leaves the ping off at the old address.
  void SetVpnServerPing(bool enabled, const std::string& address) override {
    try {
      ping = {enabled, ZqIpv4Address::Parse(address).ToString()};
    } catch (const std::invalid_argument&) {
      ping.first = false;
    }
  }

  std::shared_ptr<FakeNetworkInterface> ethernet, wifi, wifi5GHz;
  bool supportsPing = true;
  std::pair<bool, std::string> ping{false, "10.8.0.1"};
};

// Offers the strategies given (controller values); NTP's first sub-parameter describes the server
// by the pattern given (none when it is empty).
class FakeTimeController final : public ZqTimeController {
 public:
  explicit FakeTimeController(std::vector<std::string> strategies = {ZqTimeControllerKeys::manualTimeSync,
                                                                     ZqTimeControllerKeys::ntpTimeSync,
                                                                     ZqTimeControllerKeys::gpsTimeSync},
                              std::string serverPattern = "[a-z0-9.-]+")
      : strategies_(std::move(strategies)), serverPattern_(std::move(serverPattern)) {}

  SynchronizationStatus GetSynchronizationStatus() const override { return status; }
  std::vector<std::shared_ptr<const ZqParameterDescription>> GetParameterDescriptions() const override {
    ZqParameterDescription::ValidValues values;
    for (const std::string& strategy : strategies_) {
      ZqParameterDescription::SubParameters sub;
      if (strategy == ZqTimeControllerKeys::ntpTimeSync) {
        sub.push_back(ZqParameterDescription::Create(ZqTimeControllerKeys::ntpServer, "The server", serverPattern_,
                                                     "pool.ntp.org", {}));
      }
      values.emplace(strategy, sub);
    }
    return {ZqParameterDescription::Create("Time zone", "The zone", "[A-Za-z/]+", "UTC", {}),
            ZqParameterDescription::Create(ZqTimeControllerKeys::strategy, "How the clock is set", values)};
  }
  Settings GetSynchronizationSettings() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return settings_;
  }
  void SetSynchronizationSettings(Settings settings) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      settings_ = std::move(settings);
      ++setCalls;
    }
    changed_();
  }
  ZqConnection ConnectToSynchronizationSettingsChanged(SettingsChangedSlot slot) override {
    return changed_.connect(std::move(slot));
  }
  // Changes the settings as the unit itself would, outside the API.
  void ChangeOutside(Settings settings) { SetSynchronizationSettings(std::move(settings)); }

  SynchronizationStatus status{Status::Warning, "ignored", "GPS has no fix"};
  std::atomic<int> setCalls{0};

 private:
  const std::vector<std::string> strategies_;
  const std::string serverPattern_;
  mutable std::mutex mutex_;
  Settings settings_{{ZqTimeControllerKeys::strategy, ZqTimeControllerKeys::manualTimeSync}};
  ZqSignal<void()> changed_;
};

// Record on boot and the restricted interface as the handheld unit keeps them; every change
// fires the settings-changed signal on the caller's thread.
class FakeUnitController final : public ZqUnitController {
 public:
  FakeUnitController(bool recordOnBoot, bool restricted) : recordOnBoot_(recordOnBoot), restricted_(restricted) {}
  bool SupportsRecordOnBoot() const override { return recordOnBoot_; }
  bool GetRecordOnBootEnabled() const override { return recordOnBootEnabled; }
  void SetRecordOnBootEnabled(bool enabled) override {
    recordOnBootEnabled = enabled;
    FireSettingsChanged();
  }
  bool SupportsRestrictedUserInterface() const override { return restricted_; }
  bool IsUserInterfaceRestriced() const override { return restrictedEnabled; }
  void SetUserInterfaceRestricted(bool restricted) override {
    restrictedEnabled = restricted;
    FireSettingsChanged();
  }
  void Start() override {}
  void Stop() override {}
  void SetRecordingStatus(RecordingStatus) override {}

  std::atomic<bool> recordOnBootEnabled{false};
  std::atomic<bool> restrictedEnabled{false};

 private:
  const bool recordOnBoot_;
  const bool restricted_;
};

class FakeHandheldHardware final : public ZqHardwareController<Fendral> {
 public:
  void RunBuzzer(Fendral::BuzzerPattern) override {}
  void SetupEvents(std::shared_ptr<ZqEmbeddedScreenController<Fendral>>) override {}
  void RunFunction(std::function<void(ZqDisplayDevice&)>) override {}
  void EnterShipMode() override {}
  std::optional<BatteryStatus> GetBatteryStatus() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_;
  }
  ZqConnection ConnectToBatteryStatusChanged(BatteryStatusSlot slot) override {
    return changed_.connect(std::move(slot));
  }
  void Report(const BatteryStatus& status) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      last_ = status;
    }
    changed_(status);
  }

 private:
  mutable std::mutex mutex_;
  std::optional<BatteryStatus> last_;
  ZqSignal<void(BatteryStatus)> changed_;
};

// One client's API with the sets a test registers, then the introspection and stream commands.
struct UnitApi {
  UnitApi(Api::AccessLevel level, const std::function<void(Api::ExternalApi&)>& registerSets)
      : api(level, "Unit", "The unit's API", "stream", 8) {
    registerSets(api);
    Api::IntrospectionApiV1::RegisterCommands(Api::CommandCategory("Documentation"), api);
    Api::StreamApi::RegisterCommands(Api::CommandCategory("Streaming"), api);
  }
  std::string Run(const ZqKeyValueList& request) { return recorder.RunText(request); }

  // Every schema the API publishes, and every message it sent with the schema it must satisfy.
  Published Judged() {
    std::vector<ZqKeyValueList> sent = recorder.Messages();
    Published published;
    AddIntrospectedSchemas(recorder, published);
    // The schemas of the message's command or stream; the common ones for a name the API lacks
    // or refuses to describe.
    auto schemasOf = [&](const char* command, const char* common, const std::string& name) {
      const ZqKeyValueList answer = recorder.Run(ZqKeyValueList{{"command", command}, {"commandIdentifier", name}});
      if (answer.Get("ok").GetBoolean()) return answer.Get("data").GetKeyValueList();
      return recorder.Run(ZqKeyValueList("command", common)).Get("data").GetKeyValueList();
    };
    for (const ZqKeyValueList& message : sent) {
      ZqKeyValueList schemas;
      std::string name;
      if (message.HasKey("streamId")) {
        name = message.Get("stream").GetString();
        schemas = schemasOf("GetStreamJsonSchema", "GetCommonStreamJsonSchema", name);
      } else {
        name = message.Get("command").GetString();
        schemas = schemasOf("GetCommandJsonSchema", "GetCommonCommandJsonSchema", name);
      }
      const char* kind = message.Get("ok").GetBoolean() ? "responseSchema" : "errorSchema";
      published.AddMessage(name + " " + kind, message, schemas.Get(kind).GetKeyValueList());
    }
    return published;
  }

  // What python3-jsonschema finds wrong with the published schemas and every message sent so
  // far; nothing where python3-jsonschema is missing (outside the test launcher).
  std::vector<std::string> Complaints() {
    if (!JsonschemaJudges()) return {};
    return JudgeWithJsonschema(Judged());
  }

  Api::ExternalApi api;
  ApiMessageRecorder recorder{api};
};

}  // namespace apitest
