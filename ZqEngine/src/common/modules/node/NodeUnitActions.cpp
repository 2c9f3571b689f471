/*
 * Carries out what the handheld unit asks for: actions raised on the shared WduState are turned
 * into calls on the platform, and battery reports flow the other way, into that state and the
 * metrics log. Wifi switching and stopping a recording go to a thread pool, where a failure is
 * logged, while the other actions run inside the signal handler. Screen work is handed to the
 * hardware controller's RunFunction, which supplies the display. The test entry points pick uWDU
 * or Fendral from the platform's hardware variant and push or pop screens on the matching
 * navigation controller.
 */
#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>
#include <core/store/metrics/LmdbMetricsLogger.h>
#include <core/store/metrics/LmdbMetricsLoggerDatabase.h>
#include <core/store/metrics/ZqMetric.h>
#include <modules/node/HapticTestController.h>
#include <modules/node/MechanicalTestController.h>
#include <modules/node/NodeConfigurationModule.h>
#include <modules/node/NodeStateRules.h>
#include <modules/node/WduState.h>
#include <modules/storage/StorageManager.h>
#include <modules/storage/StorageModule.h>
#include <zqf/handheld/NavigationController.h>
#include <zqf/handheld/ProgressController.h>
#include <zqf/log/ZqLog.h>
#include <zqf/platform/ZqHardwareController.h>
#include <zqf/platform/ZqNetworkController.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/platform/ZqStorageManager.h>
#include <zqf/platform/ZqUnitController.h>
#include <zqf/thread/ZqSharedThreadPool.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>
#include <zqf/time/ZqTimestampUtils.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace {

// AddEnvironment and the later GetEnvironmentHandle must use the same name, so both take it from
// here.
constexpr const char* kBatteryEnvironment = "InternalBatteryMonitor";

// Runs an action's work on the Internal pool; a failure is logged and never ends the process.
void PostUnitAction(const char* what, std::function<void()> work) {
  // The task keeps the plain pointer in what, not a copy of the text, so callers have to pass a
  // string that outlives the task; the calls below pass literals.
  ZqThreadPoolSingleton::GetInstance()
      .GetThreadPool(ZqThreadPoolType::Internal)
      .RunFunction(
          [what, work = std::move(work)] {
            // ToggleWifi reports its failures by throwing, and this is where those exceptions end
            // up.
            try {
              work();
            } catch (const std::exception& e) {
              ZqPrintError("Unit action %s failed: %s", what, e.what());
            } catch (...) {
              ZqPrintError("Unit action %s failed", what);
            }
          },
          "");
}

// Reads the current 5 GHz settings, flips the enabled flag and writes them back. Without a network
// controller it quietly does nothing, without a 5 GHz interface it throws, and an interface that
// is not ready yields NeedsConfiguration instead of an error.
void ToggleWifi(const std::shared_ptr<WduState>& state, bool enable) {
  const std::shared_ptr<ZqNetworkController> network = ZqPlatform::GetInstance()->GetNetworkController();
  if (!network) return;
  const std::shared_ptr<ZqNetworkInterface> wifi = network->GetWifi5GHzInterface();
  if (!wifi) throw std::runtime_error("Platform does not support setting wifi enabled");
  if (!wifi->IsReady()) {
    state->SetWifiStatus(WduState::WifiStatus::NeedsConfiguration);
    return;
  }
  // std::get throws std::bad_variant_access when the interface holds another kind of settings;
  // PostUnitAction logs that like the other failures.
  auto settings = std::get<ZqNetworkInterface::Wifi5GHzSettings>(wifi->GetSettings());
  if (!NodeWifiSettingsComplete(settings.ssid, settings.password)) {
    throw std::runtime_error("Platform needs configuration for toggeling wifi settings");
  }
  // Just this flag changes, so the ssid and password go back as they were read.
  settings.enabled = enable;
  wifi->ApplySettings(settings);
  // The status is published after ApplySettings returns, so an exception there leaves the previous
  // status in place.
  state->SetWifiStatus(enable ? WduState::WifiStatus::Enabled : WduState::WifiStatus::Disabled);
}

// A minute is 6e10 nanoseconds, so an interval of 90 seconds (9e10) becomes 1.5.
double Minutes(const ZqTimeInterval& interval) { return static_cast<double>(interval.GetNanoSeconds()) / 6e10; }

}  // namespace

// Shows a notice for three seconds on whichever navigation controller is set, trying uWDU first.
// Does nothing if the hardware controller is already gone.
template <typename HW>
void NodeConfigurationModule::ShowNoDriveScreen(const std::weak_ptr<ZqHardwareController<HW>>& hardware) {
  const auto controller = hardware.lock();
  if (!controller) return;
  controller->RunFunction([this](ZqDisplayDevice& display) {
    // A generic lambda, because the two navigation controllers and their screens are unrelated
    // template types.
    const auto present = [&display](auto& navigation, auto screen) {
      // The dismiss callback is handed to the navigation controller itself, so it holds a plain
      // pointer and not a shared one that would make the object own itself.
      auto* raw = navigation.get();
      navigation->PresentModalViewControllerWithTimeout(
          display, screen, std::chrono::milliseconds(3000),
          [raw](ZqDisplayDevice& d) { raw->DismissModalViewController(d); });
    };
    if (uwduNavigation_) {
      present(uwduNavigation_, std::make_shared<ProgressController<uWDU>>("Formatting...", "No Drive to format...",
                                                                          "SDCard_icon_16x16"));
    } else if (fendralNavigation_) {
      present(fendralNavigation_, std::make_shared<ProgressController<Fendral>>(
                                      "Formatting...", "No Drive to format...", "SDCard_icon_16x16"));
    }
  });
}

// Connects one handler for the unit's actions and keeps the connection in actionConnection_,
// replacing what a former call stored there.
template <typename HW>
void NodeConfigurationModule::SetupUIActionCallbacks(const std::shared_ptr<ZqHardwareController<HW>>& hardware) {
  // The handler holds the hardware weakly, so the signal connection does not keep the controller
  // alive.
  const std::weak_ptr<ZqHardwareController<HW>> weak = hardware;
  actionConnection_ =
      std::make_shared<ZqScopedConnection>(unitState_->ConnectToActionTriggered([this, weak](WduState::Action action) {
        ZqPlatform& platform = *ZqPlatform::GetInstance();
        switch (action) {
          // Starting runs in the signal handler, so an exception reaches whoever raised the
          // action; stopping is posted to the pool, where it would be logged.
          case WduState::Action::StartRecording:
            StartManualRecording();
            break;
          case WduState::Action::StopRecording:
            PostUnitAction("StopRecording", [this] { StopManualRecording(); });
            break;
          // Both cases share one call; the comparison gives true for Enable and false for Disable.
          case WduState::Action::EnableRecordOnBoot:
          case WduState::Action::DisableRecordOnBoot:
            platform.GetUnitController()->SetRecordOnBootEnabled(action == WduState::Action::EnableRecordOnBoot);
            break;
          case WduState::Action::FormatDisk: {
            // A missing storage manager is treated as an empty drive list and so leads to the
            // notice instead of a null access.
            const std::shared_ptr<ZqStorageManager> storage = platform.GetStorageManager();
            const ZqStorageManager::StorageDrives drives =
                storage ? storage->GetExternalStorageDrives(ZqStorageManager::Query::All)
                        : ZqStorageManager::StorageDrives();
            // With several external drives the first in the list is formatted and the rest are
            // left alone. The result of the disk action is discarded here.
            if (!drives.empty()) {
              (void)Storage().GetStorageManager()->RunDiskAction(std::make_unique<ZqStorageManager::FormatDiskAction>(),
                                                                 drives.front());
            } else {
              ShowNoDriveScreen<HW>(weak);
            }
            break;
          }
          case WduState::Action::Shutdown:
            platform.ShutdownHostMachine();
            break;
          case WduState::Action::EnterShipMode:
            if (const auto controller = weak.lock()) controller->EnterShipMode();
            break;
          case WduState::Action::EnableWifi:
          case WduState::Action::DisableWifi: {
            const bool enable = action == WduState::Action::EnableWifi;
            // The task gets its own shared pointer to the state and so does not need this module
            // while it runs.
            std::shared_ptr<WduState> state = unitState_;
            PostUnitAction(enable ? "EnableWifi" : "DisableWifi", [state, enable] { ToggleWifi(state, enable); });
            break;
          }
          case WduState::Action::SetHapticFeedbackLevel1:
          case WduState::Action::SetHapticFeedbackLevel2:
          case WduState::Action::SetHapticFeedbackLevel3:
          case WduState::Action::DisableHapticFeedback: {
            // The level comes from the distance to the first enumerator, so the three level
            // actions must stay consecutive and in order: Level1 gives 0 + 1 = 1, Level3 gives 2 +
            // 1 = 3, and disabling gives 0.
            const int32_t level = action == WduState::Action::DisableHapticFeedback
                                      ? 0
                                      : static_cast<int32_t>(action) -
                                            static_cast<int32_t>(WduState::Action::SetHapticFeedbackLevel1) + 1;
            platform.GetUnitController()->SetHapticFeedbackState(HapticFeedbackController::HapticFeedbackState(level));
            break;
          }
          default:
            break;
        }
      }));
}

// Makes two independent subscriptions: the first copies battery status into the unit state, the
// second writes metrics and exists only when there is a metrics logger.
template <typename HW>
void NodeConfigurationModule::SetupConnectionToBatteryStatus(ZqHardwareController<HW>& hardware) {
  // Seeds the state with the status known now, so that it need not wait for the first change. This
  // first value is not written to the metrics.
  if (const std::optional<BatteryStatus> status = hardware.GetBatteryStatus()) unitState_->SetBatteryStatus(*status);
  const std::weak_ptr<WduState> weakState = unitState_;
  connections_.emplace_back(hardware.ConnectToBatteryStatusChanged([weakState](BatteryStatus status) {
    if (const auto state = weakState.lock()) state->SetBatteryStatus(std::move(status));
  }));
  // Returning here leaves the state subscription above in place, so the battery display works
  // without metrics.
  const std::shared_ptr<LmdbMetricsLogger> metrics = ZqEngine::GetMainModule().GetMetricsLogger();
  if (!metrics) {
    ZqPrintError("No MetricsLogger found");
    return;
  }
  // These names must match the strings used for the points below, where the same six series are
  // filled.
  const ZqMetric::MetricSet series{
      {"battery.internal.isCharging", ZqMetric::Battery::BatteryCharging},
      {"battery.internal.chargeLevel", ZqMetric::Battery::BatteryLevel},
      {"battery.internal.temperature", ZqMetric::Environmental::TemperatureInCelsius},
      {"battery.internal.chargeCurrent", ZqMetric::Battery::BatteryCurrent},
      {"battery.internal.timeToFull", ZqMetric::Battery::BatteryTime},
      {"battery.internal.timeToEmpty", ZqMetric::Battery::BatteryTime},
  };
  LmdbMetricsLog::EnvironmentOptions options;
  options.maxEntries = 10000;
  options.mapSize = 0;
  options.estimateMapSize = true;
  options.truncateCount = 1000;
  options.reserved = 1;
  metrics->AddEnvironment(kBatteryEnvironment, series, options);
  const std::weak_ptr<LmdbMetricsLogger> weakMetrics = metrics;
  connections_.emplace_back(hardware.ConnectToBatteryStatusChanged([weakMetrics](BatteryStatus status) {
    const auto logger = weakMetrics.lock();
    if (!logger) return;
    // The handle is fetched for each report while the logger is locked, so no reference is kept
    // beyond the logger's life.
    LmdbMetricsLoggerDatabase& database = logger->GetEnvironmentHandle(kBatteryEnvironment);
    // One timestamp serves the whole report, so its points line up across the series.
    const ZqTimestamp now = ZqTimestamp::Now();
    std::vector<std::pair<std::string, ZqTimestampUtils::Point>> points;
    // A fully charged battery on external power is recorded as 0.0, since only the charging state
    // counts as 1.0.
    points.emplace_back(
        "battery.internal.isCharging",
        ZqTimestampUtils::Point{now,
                                status.state == BatteryStatus::State::ConnectedToExternalPowerAndCharging ? 1.0 : 0.0});
    points.emplace_back("battery.internal.chargeLevel",
                        ZqTimestampUtils::Point{now, static_cast<double>(status.chargePercent.chargeValue)});
    // A value the battery does not report gives no point at all, not a zero, which leaves a gap in
    // that series.
    if (status.temperatureCelsius) {
      points.emplace_back("battery.internal.temperature", ZqTimestampUtils::Point{now, *status.temperatureCelsius});
    }
    if (status.chargeCurrentMilliAmpere) {
      points.emplace_back("battery.internal.chargeCurrent",
                          ZqTimestampUtils::Point{now, static_cast<double>(*status.chargeCurrentMilliAmpere)});
    }
    if (status.timeToFull) {
      points.emplace_back("battery.internal.timeToFull", ZqTimestampUtils::Point{now, Minutes(*status.timeToFull)});
    }
    if (status.timeToEmpty) {
      points.emplace_back("battery.internal.timeToEmpty", ZqTimestampUtils::Point{now, Minutes(*status.timeToEmpty)});
    }
    // One report writes between two and six points, depending on the four optional values.
    database.LogPoints(points);
  }));
}

namespace {

// The navigation controller of the hardware type; the root-controller error without one.
template <typename HW>
const std::shared_ptr<NavigationController<HW>>& RequireNavigation(
    const std::shared_ptr<NavigationController<HW>>& navigation) {
  // Callers check this before handing work to the display, so the exception is thrown in their own
  // call and not inside the posted function.
  if (!navigation) {
    if constexpr (std::is_same_v<HW, uWDU>) {
      throw std::runtime_error("Could not find uWDU root controller even though we have a ZqHardwareController<uWDU>");
    } else {
      throw std::runtime_error(
          "Could not find Fendral root controller even though we have a ZqHardwareController<Fendral>");
    }
  }
  return navigation;
}

}  // namespace

// Returns true once the test screen has been handed to the hardware controller and false when the
// platform has neither type. Throws if the hardware is there but its navigation controller is not.
bool NodeConfigurationModule::StartMechanicalTest(const std::function<void(MechanicalTestResult)>& onResult) {
  const std::function<void(MechanicalTestResult)> slot = onResult;
  // Capturing slot by reference is enough because start runs before this method returns.
  const auto start = [this, &slot](auto hardware, const auto& navigation) {
    using HW = typename std::decay_t<decltype(*hardware)>::HardwareType;
    RequireNavigation<HW>(navigation);
    // The result callback is connected before the screen is pushed, so a result cannot come ahead
    // of its listener.
    auto screen = std::make_shared<MechanicalTestController<HW>>(unitState_);
    (void)screen->ConnectToResult(slot);
    // The captured shared pointer keeps the screen alive until the function runs.
    hardware->RunFunction([this, screen](ZqDisplayDevice& display) {
      // Needs if constexpr: the screen fits just one of the two navigation types, and the other
      // branch would not compile.
      if constexpr (std::is_same_v<HW, uWDU>) {
        uwduNavigation_->PushController(display, screen, true);
      } else {
        fendralNavigation_->PushController(display, screen, true);
      }
    });
  };
  const ZqPlatform::UnitHardwareController hardware = ZqPlatform::GetInstance()->GetUnitHardwareController();
  // get_if gives null when the variant holds the other type; the second test rejects a held but
  // empty pointer.
  if (const auto* uwdu = std::get_if<std::shared_ptr<ZqHardwareController<uWDU>>>(&hardware); uwdu && *uwdu) {
    start(*uwdu, uwduNavigation_);
    return true;
  }
  if (const auto* fendral = std::get_if<std::shared_ptr<ZqHardwareController<Fendral>>>(&hardware);
      fendral && *fendral) {
    start(*fendral, fendralNavigation_);
    return true;
  }
  return false;
}

// Works like StartMechanicalTest but reports nothing back: without hardware it simply returns. The
// screen is created when the posted function runs.
void NodeConfigurationModule::StartHapticTest() {
  const ZqPlatform::UnitHardwareController hardware = ZqPlatform::GetInstance()->GetUnitHardwareController();
  if (const auto* uwdu = std::get_if<std::shared_ptr<ZqHardwareController<uWDU>>>(&hardware); uwdu && *uwdu) {
    RequireNavigation<uWDU>(uwduNavigation_);
    (*uwdu)->RunFunction([this](ZqDisplayDevice& display) {
      uwduNavigation_->PushController(display, std::make_shared<HapticTestController<uWDU>>(unitState_), true);
    });
  } else if (const auto* fendral = std::get_if<std::shared_ptr<ZqHardwareController<Fendral>>>(&hardware);
             fendral && *fendral) {
    RequireNavigation<Fendral>(fendralNavigation_);
    (*fendral)->RunFunction([this](ZqDisplayDevice& display) {
      fendralNavigation_->PushController(display, std::make_shared<HapticTestController<Fendral>>(unitState_), true);
    });
  }
}

// Pops to the root, which removes whatever lies above it and not just the test screen. A missing
// navigation controller is ignored here, not thrown as when starting.
void NodeConfigurationModule::EndMechanicalTest() {
  const ZqPlatform::UnitHardwareController hardware = ZqPlatform::GetInstance()->GetUnitHardwareController();
  if (const auto* uwdu = std::get_if<std::shared_ptr<ZqHardwareController<uWDU>>>(&hardware); uwdu && *uwdu) {
    (*uwdu)->RunFunction([this](ZqDisplayDevice& display) {
      if (uwduNavigation_) uwduNavigation_->PopToRootController(display);
    });
  } else if (const auto* fendral = std::get_if<std::shared_ptr<ZqHardwareController<Fendral>>>(&hardware);
             fendral && *fendral) {
    (*fendral)->RunFunction([this](ZqDisplayDevice& display) {
      if (fendralNavigation_) fendralNavigation_->PopToRootController(display);
    });
  }
}

// The template bodies live in this source file, so other sources can link only to the hardware
// types instantiated here.
template void NodeConfigurationModule::SetupUIActionCallbacks<uWDU>(const std::shared_ptr<ZqHardwareController<uWDU>>&);
template void NodeConfigurationModule::SetupUIActionCallbacks<Fendral>(
    const std::shared_ptr<ZqHardwareController<Fendral>>&);
template void NodeConfigurationModule::SetupConnectionToBatteryStatus<uWDU>(ZqHardwareController<uWDU>&);
template void NodeConfigurationModule::SetupConnectionToBatteryStatus<Fendral>(ZqHardwareController<Fendral>&);
