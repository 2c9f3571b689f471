// The node module as the engine loads it on a platform with Fendral hardware: the unit state that
// its feeds fill, the unit controller's bridges, the actions the screens ask for, the battery
// feed, the time zone and the mechanical and haptic tests. The hardware is a fake whose event
// work queue the test drains on a test display.
#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>
#include <core/recordingmanager/RecordingManager.h>
#include <core/store/keyvalue/ZqKeyValueAtomicStore.h>
#include <modules/api/ExternalApiController.h>
#include <modules/api/ExternalApiModule.h>
#include <modules/api/TlsModule.h>
#include <modules/arrayconnection/SourceDiscoveryModule.h>
#include <modules/node/HapticTestController.h>
#include <modules/node/MechanicalTestController.h>
#include <modules/node/NodeConfigurationModule.h>
#include <modules/node/WduMainController.h>
#include <modules/node/WduState.h>
#include <modules/scheduler/ZqTaskScheduler.h>
#include <modules/storage/StorageModule.h>
#include <zqf/handheld/NavigationController.h>
#include <zqf/handheld/ProgressController.h>
#include <zqf/platform/ZqHardwareController.h>
#include <zqf/platform/ZqNetworkController.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/platform/ZqTimeController.h>
#include <zqf/platform/ZqUnitController.h>
#include <zqf/signal/ZqSignal.h>

#include <gtest/gtest.h>

#include "ZqNodeScreenTestSupport.h"
#include "engine/TestMainModule.h"
#include "handheld/ZqScreenFixtures.h"
#include "handheld/ZqTestDisplayDevice.h"
#include "support/ZqLogCapture.h"
#include "support/ZqScopedEnvironment.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqSmallDisk.h"
#include "support/ZqWaitUntil.h"

#include <atomic>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace {

// A unit whose settings are plain fields that a test can set and read. They are atomic because the
// module may reach them from other threads than the test's. Setting a field notifies nobody: a
// test that changes one calls FireSettingsChanged of the base class afterwards, and errors and
// recording events are raised through the base class as well.
class FakeUnit final : public ZqUnitController {
 public:
  bool SupportsRecordOnBoot() const override { return true; }
  bool GetRecordOnBootEnabled() const override { return recordOnBoot; }
  void SetRecordOnBootEnabled(bool enabled) override { recordOnBoot = enabled; }
  void Start() override { ++starts; }
  void Stop() override { ++stops; }
  void SetRecordingStatus(RecordingStatus status) override { recordingStatus = static_cast<int32_t>(status); }
  bool SupportsHapticFeedback() const override { return true; }
  // The number is kept as it is and cast both ways. The tests tie 0 to off, 2 to level 2 and 3 to
  // level 3 of the unit state.
  HapticFeedbackState GetHapticFeedbackState() const override { return HapticFeedbackState(haptic.load()); }
  void SetHapticFeedbackState(const HapticFeedbackState state) override { haptic = static_cast<int32_t>(state); }
  bool SupportsRestrictedUserInterface() const override { return true; }
  bool IsUserInterfaceRestriced() const override { return true; }

  std::atomic<bool> recordOnBoot{true};
  std::atomic<int32_t> haptic{0};
  std::atomic<int> starts{0};
  std::atomic<int> stops{0};
  // Stays at -1 until a recording status is set.
  std::atomic<int32_t> recordingStatus{-1};
};

// The hardware: functions for the event work queue wait until the test drains them.
class FakeFendral final : public ZqHardwareController<Fendral> {
 public:
  void RunBuzzer(Fendral::BuzzerPattern) override {}
  // Keeps the root screen that the module hands over, which LoadedNode then puts on the test
  // display. The count shows that the setup happens once per load.
  void SetupEvents(std::shared_ptr<ZqEmbeddedScreenController<Fendral>> screen) override {
    std::lock_guard<std::mutex> lock(mutex);
    root = std::move(screen);
    ++setups;
  }
  // Only queues, from whichever thread calls. Nothing a feed or action asks of the screens happens
  // until the test calls Drain, so a test can look at the state before and after.
  void RunFunction(std::function<void(ZqDisplayDevice&)> function) override {
    std::lock_guard<std::mutex> lock(mutex);
    queue.push_back(std::move(function));
  }
  std::optional<BatteryStatus> GetBatteryStatus() override { return std::nullopt; }
  ZqConnection ConnectToBatteryStatusChanged(BatteryStatusSlot slot) override {
    return batteryChanged.connect(std::move(slot));
  }
  void EnterShipMode() override { ++shipModes; }

  // Runs the queued functions (and what they queue) on the display, with its own work.
  void Drain(ZqTestDisplayDevice<Fendral>& display) {
    // Repeats until a round finds neither queued functions nor display work. If A queues B, the
    // first round runs A, the second runs B and the third returns. A function that queued itself
    // again each time would keep this from ending.
    for (;;) {
      std::deque<std::function<void(ZqDisplayDevice&)>> now;
      {
        // The lock covers just the swap. The functions run without it, because they may call
        // RunFunction, which takes the same mutex and would deadlock.
        std::lock_guard<std::mutex> lock(mutex);
        now.swap(queue);
      }
      const size_t ran = display.RunPending();
      // Both must be empty: display work that ran in this round may have queued functions after
      // the swap, and they need another round.
      if (now.empty() && ran == 0) return;
      for (auto& function : now) function(display);
    }
  }

  std::mutex mutex;
  std::shared_ptr<ZqEmbeddedScreenController<Fendral>> root;
  int setups = 0;
  std::deque<std::function<void(ZqDisplayDevice&)>> queue;
  ZqSignal<void(BatteryStatus)> batteryChanged;
  std::atomic<int> shipModes{0};
};

// An interface that keeps its settings in memory. It starts with settings that the module reports
// as needing configuration, and a test can replace them or take the interface out of readiness.
// The mutex guards the settings because the Wi-Fi action works on a pool thread while the test
// reads.
class FakeWifi final : public ZqNetworkInterface {
 public:
  std::string GetInterfaceName() const override { return "wlan-test"; }
  Settings GetSettings() const override {
    std::lock_guard<std::mutex> lock(mutex);
    return settings;
  }
  std::optional<EthernetSettingsManual> GetDefaultStaticSettings() const override { return std::nullopt; }
  bool IsReady() const override { return ready; }
  // Replaces the settings behind the module's back, without ApplySettings, so a test can prepare a
  // configuration that the module has not been told about.
  void Set(Wifi5GHzSettings wifi) {
    std::lock_guard<std::mutex> lock(mutex);
    settings = std::move(wifi);
  }
  bool Enabled() const {
    std::lock_guard<std::mutex> lock(mutex);
    // Holds only for 5 GHz settings; with another kind in the variant, std::get throws
    // std::bad_variant_access.
    return std::get<Wifi5GHzSettings>(settings).enabled;
  }

  // Mutable so that the const getters can lock it.
  mutable std::mutex mutex;
  Settings settings = Wifi5GHzSettings{false, "x", false, "short", Frequency::Band5GHz};
  std::atomic<bool> ready{true};

 protected:
  // Stores whatever is applied through the base class, without any check of its own, so a refusal
  // seen in a test comes from the code above it.
  void ApplyInterfaceSettings(const Settings& applied) override {
    std::lock_guard<std::mutex> lock(mutex);
    settings = applied;
  }
};

// Offers the 5 GHz interface alone. The null Ethernet pointer is what makes the capabilities list
// Wi-Fi but no Ethernet.
class FakeNetwork final : public ZqNetworkController {
 public:
  std::shared_ptr<ZqNetworkInterface> GetEthernetInterface() const override { return nullptr; }
  std::shared_ptr<ZqNetworkInterface> GetWifiInterface() const override { return nullptr; }
  std::shared_ptr<ZqNetworkInterface> GetWifi5GHzInterface() const override { return wifi; }
  bool SupportsVpnServerPing() const override { return false; }
  std::pair<bool, std::string> GetVpnServerPing() const override { return {false, ""}; }
  void SetVpnServerPing(bool, const std::string&) override {}
  std::shared_ptr<FakeWifi> wifi = std::make_shared<FakeWifi>();
};

// Records the times it is given in place of setting a clock, so a test can adjust the system time
// without touching the machine's.
class FakeClock final : public ZqTimeController {
 public:
  SynchronizationStatus GetSynchronizationStatus() const override { return {}; }
  std::vector<std::shared_ptr<const ZqParameterDescription>> GetParameterDescriptions() const override { return {}; }
  Settings GetSynchronizationSettings() const override { return {}; }
  void SetSynchronizationSettings(Settings) override {}
  ZqConnection ConnectToSynchronizationSettingsChanged(SettingsChangedSlot slot) override {
    return changed.connect(std::move(slot));
  }
  void SetTime(ZqTimestamp time) override {
    std::lock_guard<std::mutex> lock(mutex);
    times.push_back(time);
  }
  std::mutex mutex;
  std::vector<ZqTimestamp> times;
  ZqSignal<void()> changed;
};

// Replaces the unit, hardware, network, clock and host name, and passes folders, executables and
// storage on to the real platform. It holds that platform by reference, which must therefore
// outlive it. The fakes are public so that tests can raise events on them and read what reached
// them.
class FakePlatform final : public ZqPlatform {
 public:
  explicit FakePlatform(ZqPlatform& base) : base_(base) {}
  std::filesystem::path GetDirectory(const SystemDirectory& kind) const override { return base_.GetDirectory(kind); }
  std::filesystem::path GetProductExecutablePath(std::string name) const override {
    return base_.GetProductExecutablePath(std::move(name));
  }
  std::shared_ptr<ZqUnitController> GetUnitController() const override { return unit; }
  UnitHardwareController GetUnitHardwareController() override {
    // The variant holds a pointer to the base class, hence the conversion. With the pointer reset,
    // the platform answers as one without unit hardware.
    if (hardware) return std::shared_ptr<ZqHardwareController<Fendral>>(hardware);
    return std::monostate();
  }
  std::shared_ptr<ZqStorageManager> GetStorageManager() const override { return base_.GetStorageManager(); }
  std::shared_ptr<ZqNetworkController> GetNetworkController() const override { return network; }
  std::shared_ptr<ZqTimeController> GetTimeController() const override { return clock; }
  // Has a domain part on purpose: the unit state is expected to show just "unit-7".
  std::string GetHostname() const override { return "unit-7.example"; }
  // Counted only; the machine that runs the tests stays up.
  void ShutdownHostMachine() override { ++shutdowns; }

  std::shared_ptr<FakeUnit> unit = std::make_shared<FakeUnit>();
  std::shared_ptr<FakeFendral> hardware = std::make_shared<FakeFendral>();
  std::shared_ptr<FakeNetwork> network = std::make_shared<FakeNetwork>();
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::atomic<int> shutdowns{0};

 private:
  ZqPlatform& base_;
};

// The engine with the node module loaded on the fake platform; the display shows its screens.
struct LoadedNode {
  explicit LoadedNode(bool withHardware = true) {
    // Has to come before the modules load, since loading is when the node module decides whether
    // to build screens.
    if (!withHardware) platform.hardware.reset();
    // A time zone stored before the start.
    ZqKeyValueAtomicStore().Store(NodeConfigurationModule::kTimezoneStoreName,
                                  ZqKeyValueList("minutesDifference", -120.0));
    // All modules are registered before the load is asked for, so that the ones the node module
    // works with can be found.
    engine.RegisterModule(std::make_unique<SourceDiscoveryModule>());
    engine.RegisterModule(std::make_unique<StorageModule>());
    engine.RegisterModule(std::make_unique<ZqTaskScheduler>());
    engine.RegisterModule(std::make_unique<TlsModule>());
    engine.RegisterModule(std::make_unique<Api::ExternalApiModule>());
    engine.RegisterModule(std::make_unique<NodeConfigurationModule>());
    engine.LoadModules(NodeConfigurationModule::kModuleId);
    node = FindModule<NodeConfigurationModule>(engine);
    if (withHardware) {
      // The root exists only after loading, when SetupEvents has run. The drain then carries out
      // what the feeds queued meanwhile, so a test starts with an empty queue unless a feed adds
      // to it later.
      display.SetScreenController(platform.hardware->root);
      Drain();
    }
  }
  // Needs the hardware; a node loaded without it has no queue and must not call this or Shows.
  void Drain() { platform.hardware->Drain(display); }
  std::shared_ptr<WduState> State() const { return node->GetUnitState(); }
  template <typename Screen>
  bool Shows() const {
    // The root is a navigation stack, and the question is which screen is on top of it. A root of
    // another type or a different current screen both give false.
    auto* navigation = dynamic_cast<NavigationController<Fendral>*>(platform.hardware->root.get());
    return navigation && dynamic_cast<Screen*>(navigation->Current().get()) != nullptr;
  }

  // The order of the members matters. The folders come first, so the stored time zone lands in
  // them; the real platform is fetched before the override replaces it; and the engine is made
  // after the override and destroyed before it, so it sees the fake platform for its whole life.
  ZqScreenSprites sprites;  // with its own XDG folders
  FakePlatform platform{*ZqPlatform::GetInstance()};
  ZqScopedPlatformOverride override{platform};
  ZqEngine engine{std::make_unique<TestMainModule>("node-test"), false};
  NodeConfigurationModule* node = nullptr;
  ZqTestDisplayDevice<Fendral> display;
};

// The size of each test's own disk: more free space than the 15 minutes of recording below which
// the unit warns, and than a recording needs to start.
constexpr uint64_t kDiskBytes = 8ULL << 30;

// Runs a test's body on a disk of kDiskBytes of its own, which holds every file the test writes
// (its settings and the recordings folder), and in a network of its own, where the API server
// has its fixed port to itself: what the test sees depends neither on the machine's free space
// nor on another program on that port, and the test's server takes no port from the machine.
void OnItsOwnDiskAndNetwork(const std::function<void()>& body) {
  const auto skipped = ZqRunOnSmallDisk(
      kDiskBytes,
      [&](const std::filesystem::path& disk) {
        // Set before the body runs, because the body creates its temporary folders when it builds
        // LoadedNode.
        const ZqScopedEnvironment temporary("TMPDIR", disk.string());
        body();
      },
      ZqSmallDiskNetwork::Private);
  // Holds the reason when the disk or network could not be set up; the body's checks have then not
  // run, and the test counts as skipped and not as passed.
  if (skipped) GTEST_SKIP() << *skipped;
}

TEST(NodeConfigurationModuleTest, WithoutUnitHardwareItBridgesAndStartsTheUnitButBuildsNoScreens) {
  OnItsOwnDiskAndNetwork([] {
    LoadedNode loaded(false);
    // The unit is started even though there is no screen hardware; the null state and the refused
    // mechanical test below show what is left out.
    EXPECT_EQ(loaded.platform.unit->starts.load(), 1);
    EXPECT_FALSE(loaded.State());
    EXPECT_FALSE(loaded.node->StartMechanicalTest([](MechanicalTestResult) {}));
    // The unit's short key arrives in the engine with the module's identifier in front, and
    // severity 2 arrives as a warning. Clearing takes the short key again.
    loaded.platform.unit->SetError("amc.test", std::string_view("Test"), "text", zqf::EventSeverity{2});
    const auto errors = ZqEngine::GetMainModule().GetSystemErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors.front().key, "com.brellix.modules.NodeConfigurationModule.amc.test");
    EXPECT_EQ(errors.front().severity, SystemEventSeverity::Warning);
    loaded.platform.unit->ClearError("amc.test");
    EXPECT_TRUE(ZqEngine::GetMainModule().GetSystemErrors().empty());
  });
}

TEST(NodeConfigurationModuleTest, TheFeedsFillTheUnitStateAndTheMainScreenIsTheRoot) {
  OnItsOwnDiskAndNetwork([] {
    LoadedNode loaded;
    FakePlatform& platform = loaded.platform;
    ASSERT_TRUE(loaded.State());
    EXPECT_EQ(platform.hardware->setups, 1);
    EXPECT_TRUE(loaded.Shows<WduMainController<Fendral>>());
    const std::shared_ptr<WduState> state = loaded.State();
    EXPECT_EQ(state->GetServerInformation().hostName, "unit-7");
    EXPECT_TRUE(ZqWaitUntil([&] {
      return FindModule<Api::ExternalApiModule>(loaded.engine)->GetServingPort() ==
             Api::ExternalApiController::kDefaultPort;
    })) << "the API server has its fixed port in the test's own network";
    // What the feeds wrote at the start, and after the changes they follow.
    struct Row {
      // Names the row in a failure message.
      const char* what;
      // Does nothing in rows that check what loading alone has written.
      std::function<void()> change;
      // Asked repeatedly until it holds or time runs out, so it must only read.
      std::function<bool()> shown;
    };
    BatteryStatus battery;
    battery.chargePercent.chargeValue = 57;
    // The rows run from top to bottom and build on each other: Wi-Fi is switched on, then off, and
    // the refused settings after that must leave it off. A new row has to fit the state left by
    // the ones before it.
    const std::vector<Row> rows{
        {"stored time zone", [] {}, [&] { return state->GetTimezone() == -120; }},
        {"record on boot", [] {}, [&] { return state->GetRecordOnBootState() == WduState::RecordOnBoot::Enabled; }},
        {"haptic 0 is off", [] {},
         [&] { return state->GetHapticFeedbackStatus() == WduState::HapticFeedbackStatus::Off; }},
        {"restricted", [] {},
         [&] { return state->GetRestrictedUserInterfaceState() == WduState::RestrictedUserInterface::Enabled; }},
        {"incomplete wifi", [] {}, [&] { return state->GetWifiStatus() == WduState::WifiStatus::NeedsConfiguration; }},
        // A change shows as on or off; the SSID and password are not tested again.
        {"wifi applied on",
         [&] {
           // The same short password that counted as incomplete at the start now shows as enabled,
           // since a change reports only the switch.
           platform.network->wifi->ApplySettings(ZqNetworkInterface::Wifi5GHzSettings{
               true, "x", false, "short", ZqNetworkInterface::Frequency::Band5GHz});
         },
         [&] { return state->GetWifiStatus() == WduState::WifiStatus::Enabled; }},
        {"wifi applied off",
         [&] {
           platform.network->wifi->ApplySettings(ZqNetworkInterface::Wifi5GHzSettings{
               false, "x", false, "short", ZqNetworkInterface::Frequency::Band5GHz});
         },
         [&] { return state->GetWifiStatus() == WduState::WifiStatus::Disabled; }},
        {"wifi settings of another kind",
         [&] {
           // The exception comes out of ApplySettings to the caller, and the status keeps its
           // value from the row before.
           EXPECT_THROW(platform.network->wifi->ApplySettings(ZqNetworkInterface::WifiSettings{true, "x", false, "y"}),
                        std::bad_variant_access);
         },
         [&] { return state->GetWifiStatus() == WduState::WifiStatus::Disabled; }},
        // The free space of the test's own disk, almost all of it free.
        {"storage status", [] {},
         [&] {
           // Compared with the recording manager's own figure, and also held between nine tenths
           // of the disk, about 7.2 GiB, and its full 8 GiB, so that a figure from the machine's
           // disk would stand out.
           const int64_t free = state->GetStorageStatus().bytesFree;
           return free ==
                      FindModule<StorageModule>(loaded.engine)->GetRecordingManager()->GetStorageStatus().bytesFree &&
                  free > static_cast<int64_t>(kDiskBytes) * 9 / 10 && free <= static_cast<int64_t>(kDiskBytes);
         }},
        {"settings changed",
         [&] {
           // Writing the fields alone changes nothing in the unit state; the signal makes the feed
           // read both of them again.
           platform.unit->recordOnBoot = false;
           platform.unit->haptic = 2;
           platform.unit->FireSettingsChanged();
         },
         [&] {
           return state->GetRecordOnBootState() == WduState::RecordOnBoot::Disabled &&
                  state->GetHapticFeedbackStatus() == WduState::HapticFeedbackStatus::Level2;
         }},
        {"system error",
         [&] {
           SystemEventHandler::SystemError error;
           error.severity = SystemEventSeverity::Warning;
           error.key = "test.disk";
           std::strcpy(error.title, "No recording disk");
           error.message = "Insert one";
           ZqEngine::GetMainModule().AddSystemError(error);
         },
         [&] {
           const auto status = state->GetSystemStatus();
           // The unit state carries its own title for this error, in place of the one given, while
           // the message passes through unchanged.
           return status.severity == 1 && status.title == "No SD-Card" && status.message == "Insert one";
         }},
        {"error cleared", [] { ZqEngine::GetMainModule().ClearSystemError("test.disk"); },
         [&] { return state->GetSystemStatus().title == "Status ok"; }},
        {"battery", [&] { platform.hardware->batteryChanged(battery); },
         [&] { return state->GetBatteryStatus() == std::optional<BatteryStatus>(battery); }},
        {"time zone adjusted",
         [&] { loaded.node->AdjustSystemTime(ZqTimeInterval(0), ZqTimeInterval(5400000000000LL)); },
         [&] { return state->GetTimezone() == 90; }},
    };
    // Feeds may deliver on other threads, so each row is given up to 5 s. A row that fails does
    // not stop the later ones.
    for (const Row& row : rows) {
      row.change();
      EXPECT_TRUE(ZqWaitUntil(row.shown, std::chrono::seconds(5))) << row.what;
    }
    // The last row moved the zone by 5400000000000 ns, which is 5400 s or 90 minutes. The new
    // value has replaced the stored -120, so it would be found at the next start.
    EXPECT_EQ(
        ZqKeyValueAtomicStore().Load(NodeConfigurationModule::kTimezoneStoreName).Get("minutesDifference").GetDouble(),
        90.0);
    {
      std::lock_guard<std::mutex> lock(platform.clock->mutex);
      // One adjustment sets the clock once. The size is asserted first because front() on an empty
      // vector is undefined.
      ASSERT_EQ(platform.clock->times.size(), 1u);
      EXPECT_EQ(platform.clock->times.front().GetNanoSeconds() % 1000000000LL, 0) << "a whole second";
    }
    // The screens hear of the changes on the event work queue.
    EXPECT_FALSE(platform.hardware->queue.empty());
    // Lets the waiting functions run while the node is still whole, which also shows that the
    // screens can take all these changes.
    loaded.Drain();
  });
}

TEST(NodeConfigurationModuleTest, TheActionsReachTheUnitThePlatformAndTheHardware) {
  OnItsOwnDiskAndNetwork([] {
    // Made before the node, so that the capture is in place for everything the module logs.
    ZqLogCapture log;
    LoadedNode loaded;
    FakePlatform& platform = loaded.platform;
    const std::shared_ptr<WduState> state = loaded.State();
    // The unit, shutdown and ship mode actions are checked right after the call, so they must be
    // finished when RunAction returns. The Wi-Fi actions run on the pool and have to be waited
    // for.
    state->RunAction(WduState::Action::SetHapticFeedbackLevel3);
    EXPECT_EQ(platform.unit->haptic.load(), 3);
    state->RunAction(WduState::Action::DisableHapticFeedback);
    EXPECT_EQ(platform.unit->haptic.load(), 0);
    state->RunAction(WduState::Action::DisableRecordOnBoot);
    EXPECT_FALSE(platform.unit->recordOnBoot.load());
    state->RunAction(WduState::Action::Shutdown);
    EXPECT_EQ(platform.shutdowns.load(), 1);
    state->RunAction(WduState::Action::EnterShipMode);
    EXPECT_EQ(platform.hardware->shipModes.load(), 1);
    // Nothing is checked afterwards; the call just has to return without throwing.
    state->RunAction(static_cast<WduState::Action>(13));
    // Wi-Fi settings the patterns refuse: the pool task fails, is logged, and the process goes on.
    state->RunAction(WduState::Action::EnableWifi);
    // Waiting for the log line shows that the pool task has ended, so the status and the switch
    // below can be read without waiting.
    EXPECT_TRUE(log.WaitFor("Unit action EnableWifi failed: Platform needs configuration for toggeling wifi settings"));
    EXPECT_EQ(state->GetWifiStatus(), WduState::WifiStatus::NeedsConfiguration);
    EXPECT_FALSE(platform.network->wifi->Enabled());
    // Settings that the patterns accept, still switched off, so that the next EnableWifi has
    // something to change.
    platform.network->wifi->Set({false, "unit-net", false, "secret123", ZqNetworkInterface::Frequency::Band5GHz});
    state->RunAction(WduState::Action::EnableWifi);
    EXPECT_TRUE(ZqWaitUntil([&] { return state->GetWifiStatus() == WduState::WifiStatus::Enabled; }));
    EXPECT_TRUE(platform.network->wifi->Enabled());
    // An interface that is not ready needs configuration; its settings stay as they are.
    platform.network->wifi->ready = false;
    state->RunAction(WduState::Action::DisableWifi);
    EXPECT_TRUE(ZqWaitUntil([&] { return state->GetWifiStatus() == WduState::WifiStatus::NeedsConfiguration; }));
    // Still enabled: the request to disable was turned away before any settings were applied.
    EXPECT_TRUE(platform.network->wifi->Enabled());
    platform.network->wifi->ready = true;
    // No external drive to format: the progress screen says so.
    state->RunAction(WduState::Action::FormatDisk);
    // The progress screen is put up through the event work queue, so it is not there before this
    // drain.
    loaded.Drain();
    EXPECT_TRUE(loaded.Shows<ProgressController<Fendral>>());
  });
}

TEST(NodeConfigurationModuleTest, RecordingEventsRunTheirCompletionAndUnknownOnesAreRefused) {
  OnItsOwnDiskAndNetwork([] {
    LoadedNode loaded;
    std::atomic<int> done{0};
    loaded.platform.unit->FireRecordingEvent(ZqUnitController::RecordingEvent{4}, [&] { ++done; });
    // Event 4 finishes on another thread or later, hence the wait. Event 0 runs its completion
    // before the call returns, so its count is read at once.
    EXPECT_TRUE(ZqWaitUntil([&] { return done.load() == 1; }));
    loaded.platform.unit->FireRecordingEvent(ZqUnitController::RecordingEvent{0}, [&] { ++done; });
    EXPECT_EQ(done.load(), 2);
    // An empty completion is allowed and must not be called, since calling an empty std::function
    // throws.
    loaded.platform.unit->FireRecordingEvent(ZqUnitController::RecordingEvent{0}, {});
    // A refused event throws to the caller and drops its completion, which is why the count is
    // still 2 at the end.
    EXPECT_THROW(loaded.platform.unit->FireRecordingEvent(ZqUnitController::RecordingEvent{5}, [&] { ++done; }),
                 std::runtime_error);
    EXPECT_THROW(loaded.platform.unit->LogSystemEvent(zqf::EventSeverity{4}, "x"), std::runtime_error);
    EXPECT_EQ(done.load(), 2);
  });
}

TEST(NodeConfigurationModuleTest, TheMechanicalAndHapticTestsShowTheirScreensAndEndOnTheMainScreen) {
  OnItsOwnDiskAndNetwork([] {
    LoadedNode loaded;
    // True means that the test was accepted, not that its screen is up: the change of screen is
    // queued for the event work queue.
    EXPECT_TRUE(loaded.node->StartMechanicalTest([](MechanicalTestResult) {}));
    EXPECT_FALSE(loaded.Shows<MechanicalTestController<Fendral>>()) << "shown only when the queue runs";
    loaded.Drain();
    // Each change of screen needs both steps, the drain that runs the request and 300 ms on the
    // display's own clock, before the current screen is looked at.
    loaded.display.Advance(std::chrono::milliseconds(300));
    EXPECT_TRUE(loaded.Shows<MechanicalTestController<Fendral>>());
    loaded.node->EndMechanicalTest();
    loaded.Drain();
    loaded.display.Advance(std::chrono::milliseconds(300));
    EXPECT_TRUE(loaded.Shows<WduMainController<Fendral>>());
    loaded.node->StartHapticTest();
    loaded.Drain();
    loaded.display.Advance(std::chrono::milliseconds(300));
    EXPECT_TRUE(loaded.Shows<HapticTestController<Fendral>>());
    // The same call ends the haptic test; both tests return to the main screen through it.
    loaded.node->EndMechanicalTest();
    loaded.Drain();
    loaded.display.Advance(std::chrono::milliseconds(300));
    EXPECT_TRUE(loaded.Shows<WduMainController<Fendral>>());
    // The capabilities follow from what the fakes offer: a clock, a network controller with only a
    // 5 GHz interface, and a unit that supports recording on boot.
    const NodeCapabilities capabilities = loaded.node->ListCapabilities();
    EXPECT_TRUE(capabilities.time);
    EXPECT_TRUE(capabilities.network);
    EXPECT_TRUE(capabilities.networkWifi);
    EXPECT_FALSE(capabilities.networkEthernet);
    EXPECT_TRUE(capabilities.recordOnBoot);
  });
}

}  // namespace
