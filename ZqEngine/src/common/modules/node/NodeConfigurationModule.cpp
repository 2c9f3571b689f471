/*
 * Joins the platform's unit controller, the recording manager and the main module, and builds the
 * shared WduState behind the unit's screens. OnModulesLoaded connects the unit's slots, starts the
 * unit, then starts whichever kind of hardware the platform holds, which creates the state and the
 * navigation. From then on signals do the work: unit events start or stop recordings and set or
 * clear system errors, while recording changes go back to the unit as a status number. The engine
 * pointer from OnModuleInstall must be set before Storage() is used. The connections are held in
 * members that the destructor lets go in a fixed order.
 */
#include <modules/node/NodeConfigurationModule.h>

#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>
#include <core/recordingmanager/ManualRecordingManager.h>
#include <core/recordingmanager/RecordOnBoot.h>
#include <core/recordingmanager/RecordingManager.h>
#include <core/storage/location/StorageLocationManager.h>
#include <core/storage/recording/RecordingManagerTasks.h>
#include <core/store/keyvalue/ZqKeyValueAtomicStore.h>
#include <modules/api/ExternalApiModule.h>
#include <modules/node/WduMainController.h>
#include <modules/node/WduState.h>
#include <modules/scheduler/ZqTaskScheduler.h>
#include <modules/storage/StorageManager.h>
#include <modules/storage/StorageModule.h>
#include <zqf/handheld/NavigationController.h>
#include <zqf/log/ZqLog.h>
#include <zqf/platform/ZqHardwareController.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/platform/ZqUnitController.h>
#include <zqf/signal/ZqSignal.h>
#include <zqf/thread/ZqSharedThreadPool.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>

#include <stdexcept>
#include <utility>
#include <variant>

// Being defined here, the type is complete for the make_unique in the constructor and the reset in
// the destructor, which both need its full definition. The signal's argument is the time zone
// offset in minutes.
struct NodeConfigurationModule::Signals {
  ZqSignal<void(int32_t)> timeZoneChanged;
};

namespace {

// Translates by number, so 2 becomes Warning. A value outside 0 to 3 throws, and the exception
// then leaves the slot that logs the unit's events.
SystemEventSeverity EventSeverityOf(zqf::EventSeverity severity) {
  switch (static_cast<int32_t>(severity)) {
    case 0:
      return SystemEventSeverity::Debug;
    case 1:
      return SystemEventSeverity::Message;
    case 2:
      return SystemEventSeverity::Warning;
    case 3:
      return SystemEventSeverity::Error;
    default:
      throw std::runtime_error("Invalid severity");
  }
}

// Puts the module id and a dot before the unit's key, so "fan" becomes the id followed by ".fan".
// The slots for setting and for clearing an error must both use it, or a cleared error would not
// match the key it was added under.
std::string SystemErrorKey(std::string_view hardwareKey) {
  return std::string(NodeConfigurationModule::kModuleId) + "." + std::string(hardwareKey);
}

// Runs a recording request's work on a pool thread; a failure is logged and `done` skipped.
void PostRecordingWork(std::function<void()> work, std::function<void()> done) {
  // Both functions are moved into the job because the caller returns before the job has run, and
  // its own copies may be gone by then.
  ZqThreadPoolSingleton::GetInstance()
      .GetThreadPool(ZqThreadPoolType::Internal)
      .RunFunction(
          [work = std::move(work), done = std::move(done)] {
            try {
              work();
            } catch (const std::exception& e) {
              ZqPrintError("NodeConfigurationModule: recording request failed: %s", e.what());
              return;
            }
            // `done` may be empty, and calling an empty std::function throws
            // std::bad_function_call. It runs outside the try block, so an exception from `done`
            // itself is not logged here.
            if (done) done();
          },
          "");
}

}  // namespace

NodeConfigurationModule::NodeConfigurationModule() : signals_(std::make_unique<Signals>()) {}

NodeConfigurationModule::~NodeConfigurationModule() {
  // The navigation controllers, connections and unit state go in reverse order; the list of
  // connections last, front to back.
  signals_.reset();
  fendralNavigation_.reset();
  uwduNavigation_.reset();
  diskActionConnection_.reset();
  actionConnection_.reset();
  unitState_.reset();
  // Assigning an empty connection lets go of each one in list order; leaving it to the container's
  // own destruction would not promise that order.
  for (ZqScopedConnection& connection : connections_) connection = ZqScopedConnection();
}

// A plain pointer that does not own the engine. Storage() and SetupSourceDiscoveryConnection() use
// it without a null check, so installation has to come before either.
void NodeConfigurationModule::OnModuleInstall(ZqEngine& engine) { engine_ = &engine; }

void NodeConfigurationModule::OnModuleRemove() {
  if (const std::shared_ptr<ZqUnitController> unit = ZqPlatform::GetInstance()->GetUnitController()) unit->Stop();
}

std::string NodeConfigurationModule::GetModuleId() { return kModuleId; }

std::string NodeConfigurationModule::GetModuleName() {
  const std::string id = kModuleId;
  // Returns the part after the last dot: "a.b.Node" gives "Node". Without a dot rfind returns
  // npos, npos + 1 wraps to 0, and the whole id is returned.
  return id.substr(id.rfind('.') + 1);
}

std::list<std::string> NodeConfigurationModule::GetModuleDependencies() {
  // Storage belongs in this list because OnModulesLoaded calls Storage(), which throws when the
  // engine has no such module.
  return {ZqTaskScheduler::kModuleId, StorageModule::kModuleId, Api::ExternalApiModule::kModuleId};
}

StorageModule& NodeConfigurationModule::Storage() const {
  // The cast gives null both for a missing module and for one of another type, so the check below
  // covers both cases.
  auto* storage = dynamic_cast<StorageModule*>(engine_->GetModule(StorageModule::kModuleId));
  if (!storage) throw std::runtime_error("NodeConfigurationModule: no storage module");
  return *storage;
}

// Storage and the API commands are set up before the test for a unit controller. A platform
// without one therefore still gets the commands, and a missing storage module throws there too.
void NodeConfigurationModule::OnModulesLoaded() {
  ZqPlatform& platform = *ZqPlatform::GetInstance();
  const std::shared_ptr<ZqUnitController> unit = platform.GetUnitController();
  StorageModule& storage = Storage();
  SetupApiCommands();
  if (!unit) {
    ZqPrintWarning("NodeConfigurationModule: the platform has no unit controller");
    return;
  }
  connections_.emplace_back(unit->ConnectToErrorSet([](std::string_view key, zqf::SystemErrorTitle title,
                                                       std::string_view message, zqf::EventSeverity severity) {
    SystemEventHandler::SystemError error;
    // Only 3 counts as Error; every other number, such as 0 or 1, becomes Warning. Unlike
    // EventSeverityOf, this has no value that throws.
    error.severity = static_cast<int32_t>(severity) == 3 ? SystemEventSeverity::Error : SystemEventSeverity::Warning;
    error.key = SystemErrorKey(key);
    std::copy(title.text.begin(), title.text.end(), error.title);
    error.title[sizeof(error.title) - 1] = '\0';
    error.message = std::string(message);
    ZqEngine::GetMainModule().AddSystemError(error);
  }));
  connections_.emplace_back(unit->ConnectToSystemEventLogged([](zqf::EventSeverity severity, std::string_view text) {
    const SystemEventSeverity mapped = EventSeverityOf(severity);
    ZqEngine::GetMainModule().LogSystemEvent("System", "HWControllerEvent", mapped, std::string(text), {});
  }));
  connections_.emplace_back(unit->ConnectToErrorCleared(
      [](std::string_view key) { ZqEngine::GetMainModule().ClearSystemError(SystemErrorKey(key)); }));
  // The slot keeps `storage` by reference, so the storage module must outlive this connection. The
  // recording manager is fetched anew for each event and shared with the jobs, which keeps it
  // alive until a pooled job has finished.
  connections_.emplace_back(unit->ConnectToRecordingEventTriggered(
      [&storage](ZqUnitController::RecordingEvent event, std::function<void()> done) {
        const std::shared_ptr<RecordingManager> recordings = storage.GetRecordingManager();
        const auto startManual = [recordings] {
          if (const auto manual = recordings->GetManualRecordingManager()) manual->StartManualRecording({});
        };
        // Events 0 to 2 run on the calling thread and reach the call of `done` after the switch.
        // Events 3 and 4 go to the thread pool and hand `done` over to the job.
        switch (static_cast<int32_t>(event)) {
          case 0:
            startManual();
            break;
          case 1:
            (void)StartRecordingIfRecordOnBootEnabled(recordings, ZqPlatform::GetInstance()->GetUnitController().get());
            break;
          case 2:
            (void)StartRecordingAfterPowerLoss(recordings);
            break;
          case 3:
            PostRecordingWork(startManual, std::move(done));
            // This has to return, not break: `done` has been moved into the job, and the job calls
            // it once the recording has been started.
            return;
          case 4:
            PostRecordingWork([recordings] { recordings->StopAllRecordings(Recording::DiscardFifo::Yes); },
                              std::move(done));
            return;
          default:
            throw std::runtime_error("Unknown record event");
        }
        if (done) done();
      }));
  connections_.emplace_back(storage.GetRecordingManager()->ConnectToRecordingSourceStateChanged(
      [unit](const RecordingSourceState& changed, const std::vector<RecordingSourceState>& all) {
        const std::string status = ResolveRecordingSourceState(all, changed).first;
        // Stays -1 for a status that is none of the four below, and the unit is then not told.
        // Otherwise the order is 0 starting, 1 recording, 2 stopping, 3 not recording.
        int32_t value = -1;
        if (status == StorageRecordingStatus::Recording().GetRecordingStatus()) {
          value = 1;
        } else if (status == StorageRecordingStatus::NotRecording().GetRecordingStatus()) {
          value = 3;
        } else if (status == StorageRecordingStatus::StartingRecording().GetRecordingStatus()) {
          value = 0;
        } else if (status == StorageRecordingStatus::StoppingRecording().GetRecordingStatus()) {
          value = 2;
        }
        if (value >= 0) unit->SetRecordingStatus(ZqUnitController::RecordingStatus(value));
      }));
  try {
    // Runs after the slots above are connected, so that errors, events and recording requests
    // raised during the start reach them.
    unit->Start();
  } catch (const std::exception& e) {
    // The unit's own checks (its kernel log) failed after it started; the unit goes on.
    ZqPrintError("NodeConfigurationModule: the unit controller's start-up checks failed: %s", e.what());
  }
  // Kept in a local variable because std::get_if returns a pointer into the variant. The
  // alternative can be the right one and still hold a null pointer, hence the second test in each
  // branch.
  const ZqPlatform::UnitHardwareController hardware = platform.GetUnitHardwareController();
  if (const auto* uwdu = std::get_if<std::shared_ptr<ZqHardwareController<uWDU>>>(&hardware)) {
    if (*uwdu) StartHardware<uWDU>(*uwdu);
  } else if (const auto* fendral = std::get_if<std::shared_ptr<ZqHardwareController<Fendral>>>(&hardware)) {
    if (*fendral) StartHardware<Fendral>(*fendral);
  }
}

// The state must be made first, because the main controller takes unitState_ when it is built. The
// hardware gets its events connected last, when the navigation is complete.
template <typename HW>
void NodeConfigurationModule::StartHardware(const std::shared_ptr<ZqHardwareController<HW>>& hardware) {
  InitializeWduState<HW>(hardware);
  auto navigation = std::make_shared<NavigationController<HW>>(std::make_shared<WduMainController<HW>>(unitState_));
  // The two navigation members have different types, so the choice is made at compile time; with a
  // plain if, the assignment for the other hardware would not compile.
  if constexpr (std::is_same_v<HW, uWDU>) {
    uwduNavigation_ = navigation;
  } else {
    fendralNavigation_ = navigation;
  }
  hardware->SetupEvents(navigation);
}

// Creates unitState_ before calling any of the Setup methods, since they write to it unchecked or
// copy the pointer into their slots. A state made later would not be seen by a slot that holds
// such a copy.
template <typename HW>
void NodeConfigurationModule::InitializeWduState(const std::shared_ptr<ZqHardwareController<HW>>& hardware) {
  ZqPlatform& platform = *ZqPlatform::GetInstance();
  WduState::ServerInformation information;
  const std::string host = platform.GetHostname();
  // Keeps the name up to the first dot: "node7.local" becomes "node7". Without a dot, find returns
  // npos and substr keeps the whole name.
  information.hostName = host.substr(0, host.find('.'));
  information.softwareVersion = ZqEngine::GetMainModule().GetProductVersion();
  const auto& locations = Storage().GetStorageManager()->storageLocationManager;
  // Without a storage location manager the minimum is 0.
  const uint64_t minimum = locations ? static_cast<uint64_t>(locations->GetMinimumFreeSpaceRequiredForRecording()) : 0;
  // The state's job runner must not keep the hardware controller alive. Once the controller is
  // gone, lock() gives null and the job is dropped without a message.
  const std::weak_ptr<ZqHardwareController<HW>> weak = hardware;
  unitState_ = std::make_shared<WduState>(
      [weak](std::function<void()> job) {
        if (const auto controller = weak.lock()) {
          controller->RunFunction([job = std::move(job)](ZqDisplayDevice&) { job(); });
        }
      },
      std::move(information), minimum);
  try {
    const ZqKeyValueList stored = ZqKeyValueAtomicStore().Load(kTimezoneStoreName);
    // A stored list without this key also gives 0. The value is in minutes, so 120 means two
    // hours.
    unitState_->SetTimezone(static_cast<int32_t>(stored.GetDefault("minutesDifference", ZqValue(0)).ConvertToInt()));
  } catch (const std::exception&) {
    // No stored time zone: it stays 0.
  }
  SetupInitalWduState();
  SetupControllerSettingsChangedConnection();
  SetupTimeZoneChangedConnection();
  SetupRecordingStateChangedConnection();
  SetupSourceDiscoveryConnection();
  SetupStorageStatusConnection();
  SetupSystemErrorConnection();
  SetupUIActionCallbacks<HW>(hardware);
  SetupConnectionToDiskActionProgress();
  SetupConnectionToBatteryStatus<HW>(*hardware);
  SetupConnectionToNetworkSettings();
}

void NodeConfigurationModule::SetupTimeZoneChangedConnection() {
  connections_.emplace_back(signals_->timeZoneChanged.connect([this](int32_t minutes) {
    if (unitState_) unitState_->SetTimezone(minutes);
  }));
}

// Goes through the signal instead of writing the state directly. Until InitializeWduState has
// connected its slot, the call leaves the unit's state as it is, and nothing is stored here.
void NodeConfigurationModule::AnnounceTimezone(int32_t minutes) { signals_->timeZoneChanged(minutes); }

// Does nothing when there is no manual recording manager, but Storage() throws when the storage
// module is missing. StopManualRecording behaves the same way.
void NodeConfigurationModule::StartManualRecording() const {
  if (const auto manual = Storage().GetRecordingManager()->GetManualRecordingManager()) {
    manual->StartManualRecording({});
  }
}

void NodeConfigurationModule::StopManualRecording() const {
  if (const auto manual = Storage().GetRecordingManager()->GetManualRecordingManager()) {
    manual->StopManualRecording({});
  }
}
