/*
 * Keeps a live connection to the unit's controller card and offers its buzzer, display, battery
 * status, factory data and diagnostics to the rest of the program. USB discovery calls CardAdded
 * and CardRemoved, which swap connection_ under the exclusive side of guard_, while Execute runs
 * operations on it under the shared side. The connection object sends button, buzzer and display
 * work through one gate and queue, and reports log entries, errors and battery changes through the
 * owner's callbacks. Connections are taken out under the lock but ended outside it. SetupEvents
 * must be called once, with a screen controller, before a card can be found.
 */
#include <zqf/quillback/FendralHardwareController.h>

#include <zqf/handheld/ZqEmbeddedScreenController.h>
#include <zqf/image/ZqImgDrawing.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqWrappedDataBlock.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/quillback/FendralCardValidation.h>
#include <zqf/quillback/FendralDisplayDevice.h>
#include <zqf/quillback/ZqQuillbackApi.h>
#include <zqf/signal/ZqSignal.h>
#include <zqf/thread/BasicWorkQueue.h>
#include <zqf/thread/ZqSharedThreadPool.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>
#include <zqf/usb/access/ZqUsbDevice.h>
#include <zqf/usb/access/ZqUsbDiscovery.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

namespace {

// SetupEvents sets the error under this id and CardAdded clears it, so both must use the same
// text.
constexpr const char* kConnectionErrorId = "amc.usb.connection";

// The error flag wins over the warning flag: an entry with both set gets severity 3, one with
// neither gets 1.
zqf::EventSeverity SeverityOf(const QuillApiType::LogEntry& entry) {
  if (entry.error) return zqf::EventSeverity{3};
  if (entry.warning) return zqf::EventSeverity{2};
  return zqf::EventSeverity{1};
}

}  // namespace

struct FendralHardwareController::Signals {
  ZqSignal<void(BatteryStatus)> batteryStatusChanged;
};

// Shared between SetupEvents, which waits, and CardAdded, which reports. The flag is needed beside
// the condition because the card may be added before the wait begins, and a notification alone
// would then be lost.
struct FendralHardwareController::StartupWait {
  std::mutex mutex;
  std::condition_variable condition;
  bool connected = false;
};

// One live connection to a found card. Made and ended only by its controller; the work posted
// to its queue runs one item at a time, and nothing queued runs once it ends.
class FendralHardwareControllerImpl {
 public:
  FendralHardwareControllerImpl(ZqQuillbackApi card, FendralHardwareController& owner,
                                std::shared_ptr<ZqEmbeddedScreenController<Fendral>> screenController, int32_t strength)
      : card_(std::move(card)), owner_(owner) {
    // Validation comes before the queue and the event thread exist. A destructor does not run for
    // a constructor that throws, so a refused card must leave nothing started.
    FendralCardValidation::Validate(card_, owner_.setError_);  // throws for a refused card
    queue_ = ZqThreadPoolSingleton::GetInstance()
                 .GetThreadPool(ZqThreadPoolType::Internal)
                 .CreateQueue("AMC event queue", 1);
    // The gate's posting function holds a plain pointer to the queue, and the gate is shared with
    // the display. It therefore has to be closed before the queue is destroyed.
    gate_ = std::make_shared<FendralWorkGate>(
        [queue = queue_.get()](std::function<void()> work) { queue->EmplaceWork(std::move(work)); });
    buzzer_.card = &card_;
    display_ = std::make_unique<FendralDisplayDevice>(card_, gate_, buzzer_);
    display_->SetScreenController(std::move(screenController));
    // The card's stored log is only passed on for information, so a failure to read it gives a
    // warning and the connection is still made.
    try {
      for (const QuillApiType::LogEntry& entry : card_.GetDeviceLog()) {
        owner_.logSystemEvent_(SeverityOf(entry), entry.ToString());
      }
    } catch (const std::exception& e) {
      ZqPrintWarning("AMC device log not available: %s", e.what());
    }
    card_.SetScreenBrightness(QuillApiType::ScreenBrightness{15});
    // Events start only after the gate and display exist, because a button press may arrive at
    // once and its handler uses both.
    card_.StartEventThread(
        [this](QuillApiType::ButtonIndex index, QuillApiType::ButtonState state) {
          // Button handling is moved to the queue, so it takes turns with the buzzer and display
          // functions and does not hold up the thread that delivers card events.
          gate_->Post([this, index, state] { display_->HandleButtonEvent(index, state); });
        },
        [this](QuillApiType::PowerEvent event, int32_t) {
          const int number = static_cast<int>(event);
          // Power events 5 to 9 lead to a new battery reading and 1 to 4 are accepted without
          // action. For example, 7 reads the status, 3 does nothing, and 0 or 10 is logged as
          // unknown.
          if (number >= 5 && number <= 9) {
            BatteryStatusChanged();
          } else if (number < 1 || number > 4) {
            ZqPrintError("Received unknown power event from AMC: %d", number);
          }
        },
        [this](QuillApiType::LogEntry entry) { owner_.logSystemEvent_(SeverityOf(entry), entry.ToString()); });
    buzzer_.strength = strength;
    // The first reading fills the cache without waiting for a power event. It is published from
    // within the constructor, before CardAdded stores this connection, so a slot asking
    // IsConnected at that moment can still get false.
    BatteryStatusChanged();
  }

  // The order matters: first the card stops producing events, then the gate closes, then the queue
  // waits for its running item, and only then is the display that item may be using destroyed.
  ~FendralHardwareControllerImpl() {
    // An exception leaving a destructor would end the program, so a failed stop is logged and the
    // rest of the teardown still runs.
    try {
      card_.StopEventThread();
    } catch (const std::exception& e) {
      ZqPrintWarning("FendralHardwareController: stopping the card's events failed: %s", e.what());
    }
    gate_->Close();
    queue_.reset();  // waits for the item that runs; the queued ones do nothing
    display_.reset();
  }

  // Queued work and card callbacks capture this object's address, and buzzer_ points at card_, so
  // a copy would leave them tied to the wrong object.
  FendralHardwareControllerImpl(const FendralHardwareControllerImpl&) = delete;
  FendralHardwareControllerImpl& operator=(const FendralHardwareControllerImpl&) = delete;

  // Returns once the pattern is posted. The binding is read when the item runs, so a strength set
  // in between applies to a pattern already queued.
  void RunBuzzer(Fendral::BuzzerPattern pattern) {
    gate_->Post([this, pattern] { FendralBuzzerController::Play(buzzer_, pattern); });
  }
  void RunFunction(std::function<void(ZqDisplayDevice&)> function) {
    gate_->Post([this, function = std::move(function)] { function(*display_); });
  }
  // Answers from the last kept reading without asking the card. The result is empty until a first
  // reading has succeeded.
  std::optional<BatteryStatus> CachedBatteryStatus() {
    std::lock_guard<std::mutex> lock(batteryMutex_);
    return battery_;
  }
  // Reads the card's battery status, keeps it and publishes it.
  // Reads the card's battery status; a change is kept, published and checked for the battery
  // errors. The cache stays locked while the slots and checks run.
  void BatteryStatusChanged() {
    // The card is read before the mutex is taken, so a slow or failing read does not hold up
    // callers of CachedBatteryStatus. On failure the old cached value stays.
    BatteryStatus status;
    try {
      status = card_.GetBatteryStatus();
    } catch (const std::exception& e) {
      ZqPrintWarning("FendralHardwareController: battery status not available: %s", e.what());
      return;
    }
    std::lock_guard<std::mutex> lock(batteryMutex_);
    // An unchanged reading ends here, so repeated power events neither publish again nor repeat
    // the temperature shutdown steps.
    if (battery_ && *battery_ == status) return;
    owner_.FireBatteryStatus(status);
    // The temperature is checked when it is known and is either the first one or different from
    // the last. Going from 46 to 47 degrees checks again and renews the message; a change of state
    // alone at 46 does not come in here.
    if (status.temperatureCelsius &&
        (!battery_ || !battery_->temperatureCelsius || *battery_->temperatureCelsius != *status.temperatureCelsius)) {
      CheckBatteryTemperature(*status.temperatureCelsius, status.state);
    }
    if (!battery_ || battery_->state != status.state) CheckBatteryState(status.state);
    // Stored last because the comparisons above need the previous reading. If a slot or a check
    // throws, the old value remains and the next event treats the same status as new.
    battery_ = status;
  }
  void SetStrength(int32_t strength) { buzzer_.strength = strength; }
  ZqQuillbackApi& Card() { return card_; }

 private:
  static constexpr double kShutdownTemperature = 49;
  static constexpr double kHighTemperature = 45;
  static constexpr double kLowChargingTemperature = 15;
  static constexpr double kLowestTemperature = -10;

  // External power covers charging, fully charged and discharging while connected. The last is the
  // case where the source is plugged in but too weak.
  static bool OnExternalPower(BatteryStatus::State state) {
    return state == BatteryStatus::State::ConnectedToExternalPowerAndCharging ||
           state == BatteryStatus::State::ConnectedToExternalPowerAndFullyCharged ||
           state == BatteryStatus::State::ConnectedToExternalPowerAndDischarging;
  }

  void CheckBatteryTemperature(double temperature, BatteryStatus::State state) {
    // Stream formatting drops needless zeros, so 49.0 appears as "49" and 45.5 as "45.5", where
    // std::to_string would print six decimals.
    const auto text = [](double value) {
      std::ostringstream stream;
      stream << value;
      return stream.str();
    };
    // The limit itself counts: 49 starts the shutdown and 48.9 does not. The error is set before
    // the two second pause, and the host shutdown is handed over as the recording event's
    // completion, so its moment is up to whoever handles that event.
    if (temperature >= kShutdownTemperature) {
      ZqPrintError(
          "FendralHardwareController: battery.internal.temperature.shutdown at %s degrees Celsius: the "
          "recordings stop and the unit shuts down",
          text(temperature).c_str());
      owner_.setError_("battery.internal.temperature.shutdown", std::string_view("Battery temperature shutdown"),
                       "The battery temperature high threshold (" + text(kShutdownTemperature) +
                           " degrees Celsius) for shutdown is reached, shutting down the FNU-7 to preserve "
                           "recording data.",
                       zqf::EventSeverity{3});
      std::this_thread::sleep_for(std::chrono::seconds(2));
      owner_.fireRecordingEvent_(ZqUnitController::RecordingEvent{4},
                                 [] { ZqPlatform::GetInstance()->ShutdownHostMachine(); });
    }
    // Here the limit itself does not count: 45 clears the error and 45.5 sets it. A reading of 50
    // passes through the shutdown branch first and then sets this error too.
    if (temperature > kHighTemperature) {
      const std::string message =
          OnExternalPower(state)
              ? "The battery temperature is high and can no longer charge itself. Current temperature is " +
                    text(temperature) + " degrees Celsius, and the device will shutdown when it reaches " +
                    text(kShutdownTemperature) + " degrees Celsius. Try to find a cooler environment for the device."
              : "The battery temperature is high. Current temperature is " + text(temperature) +
                    " degrees Celsius, and the device will shutdown when it reaches " + text(kShutdownTemperature) +
                    " degrees Celsius. Try to find a colder environment for the device.";
      owner_.setError_("battery.internal.temperature.high", std::string_view("High battery temperature"), message,
                       zqf::EventSeverity{2});
    } else {
      owner_.clearError_("battery.internal.temperature.high");
    }
    // Cold matters here only for charging. At 12 degrees the error is set on external power and
    // cleared on battery; at exactly 15 it is cleared in both cases.
    if (OnExternalPower(state) && temperature < kLowChargingTemperature) {
      owner_.setError_("battery.internal.temperature.low", std::string_view("Low battery temperature"),
                       "Battery temperature too low for charging. Current temperature is " + text(temperature) +
                           " degrees Celsius, and the device will shutdown when it reaches " +
                           text(kLowestTemperature) +
                           " degrees Celsius. Try to find a warmer environment for the device.",
                       zqf::EventSeverity{2});
    } else {
      owner_.clearError_("battery.internal.temperature.low");
    }
  }

  // Called when the state differs from the last one kept. One fixed id is set on entering the
  // discharging state and cleared on any other, so the error goes away once the supply suffices or
  // is unplugged.
  void CheckBatteryState(BatteryStatus::State state) {
    constexpr const char* kId = "battery.internal.ConnectedToExternalPowerAndDischarging";
    if (state == BatteryStatus::State::ConnectedToExternalPowerAndDischarging) {
      owner_.setError_(kId, std::string_view("Insufficient charging power"),
                       "The connected power source does not provide enough charging power. The battery will "
                       "gradually drain in this state.",
                       zqf::EventSeverity{2});
    } else {
      owner_.clearError_(kId);
    }
  }

  // Members are destroyed in reverse order, so the card, declared first, outlives the display and
  // the buzzer binding that refer to it.
  ZqQuillbackApi card_;
  // A plain reference, so the owner must outlive the connection. The owner's destructor ensures
  // this by ending the connection while its callbacks and signals still exist.
  FendralHardwareController& owner_;
  std::unique_ptr<BasicWorkQueue<ZqSharedThreadPool>> queue_;
  std::shared_ptr<FendralWorkGate> gate_;
  FendralBuzzerController::Binding buzzer_;
  std::unique_ptr<FendralDisplayDevice> display_;
  std::mutex batteryMutex_;
  std::optional<BatteryStatus> battery_;
};

// Only stores the callbacks. No card is searched for until SetupEvents creates the discovery, so
// settings such as the buzzer strength can be given beforehand.
FendralHardwareController::FendralHardwareController(LogSystemEventFunction logSystemEvent, SetErrorFunction setError,
                                                     ClearErrorFunction clearError,
                                                     FireRecordingEventFunction fireRecordingEvent)
    : signals_(std::make_unique<Signals>()),
      logSystemEvent_(std::move(logSystemEvent)),
      setError_(std::move(setError)),
      clearError_(std::move(clearError)),
      fireRecordingEvent_(std::move(fireRecordingEvent)) {}

FendralHardwareController::~FendralHardwareController() {
  // Discovery goes first; otherwise CardAdded could store a new connection after the current one
  // had been taken out below.
  discovery_.reset();  // no more card callbacks
  std::unique_ptr<FendralHardwareControllerImpl> connection;
  {
    // The lock covers just the move. Ending the connection waits for its running work item, which
    // may itself be waiting in Execute for the shared side of this lock.
    std::unique_lock<std::shared_mutex> lock(guard_);
    connection = std::move(connection_);
  }
  connection.reset();
}

// Runs the operation on the caller's thread before returning, with the shared lock held
// throughout. Several callers can be inside at once, and the connection cannot be taken away until
// they leave. An operation must not add or remove the connection, since that needs the exclusive
// lock and would wait for itself. Without a connection it logs the signature and returns false.
bool FendralHardwareController::Execute(const char* signature,
                                        const std::function<void(FendralHardwareControllerImpl&)>& operation) {
  std::shared_lock<std::shared_mutex> lock(guard_);
  if (!connection_) {
    ZqPrintWarning("FendralHardwareController not ready, will not execute argument in: %s", signature);
    return false;
  }
  operation(*connection_);
  return true;
}

void FendralHardwareController::RunBuzzer(Fendral::BuzzerPattern pattern) {
  Execute(__PRETTY_FUNCTION__, [pattern](FendralHardwareControllerImpl& c) { c.RunBuzzer(pattern); });
}

void FendralHardwareController::RunFunction(std::function<void(ZqDisplayDevice&)> function) {
  // Capturing the parameter by reference is fine because Execute calls the lambda before it
  // returns; the function is then moved into the queued item. With no connection the function is
  // dropped and never runs.
  Execute(__PRETTY_FUNCTION__, [&function](FendralHardwareControllerImpl& c) { c.RunFunction(std::move(function)); });
}

// Empty in two cases: there is no connection, or the connected card has not yet given a reading.
std::optional<BatteryStatus> FendralHardwareController::GetBatteryStatus() {
  std::optional<BatteryStatus> status;
  Execute(__PRETTY_FUNCTION__, [&status](FendralHardwareControllerImpl& c) { status = c.CachedBatteryStatus(); });
  return status;
}

// Slots run while the battery cache is locked, so a slot should use the status it is passed.
// Calling GetBatteryStatus from one would wait for a mutex its own thread holds.
ZqConnection FendralHardwareController::ConnectToBatteryStatusChanged(BatteryStatusSlot slot) {
  return signals_->batteryStatusChanged.connect(std::move(slot));
}

void FendralHardwareController::EnterShipMode() {
  Execute(__PRETTY_FUNCTION__, [](FendralHardwareControllerImpl& c) {
    c.Card().SuspendDevice(QuillApiType::SuspendTarget{4}, std::chrono::milliseconds(10000));
  });
}

void FendralHardwareController::SetBuzzerStrength(int32_t strength) {
  // Remembered before it is applied, so it also works with no card present: CardAdded passes
  // strength_ to the next connection it makes.
  strength_ = strength;
  Execute(__PRETTY_FUNCTION__, [strength](FendralHardwareControllerImpl& c) { c.SetStrength(strength); });
}

// The answer can be outdated as soon as the lock is released. Code that needs the connection must
// go through Execute, which checks and uses it under one lock.
bool FendralHardwareController::IsConnected() const {
  std::shared_lock<std::shared_mutex> lock(guard_);
  return connection_ != nullptr;
}

namespace {

// Draws one of the operator's instruction screens on the card.
void DisplayFactoryInstruction(ZqQuillbackApi& card, FendralHardwareController::FactoryApi::Instruction instruction) {
  card.SetScreenBrightness(QuillApiType::ScreenBrightness{15});
  std::vector<std::string> rows;
  // The rows are chosen by the instruction's number, and a number without a screen throws before
  // anything is drawn.
  switch (static_cast<int32_t>(instruction)) {
    case 0:
      rows = {"Factory data setup in", "progress...", "", "If Trunnel reports an error,", "a hard reboot is needed."};
      break;
    case 1:
      rows = {"Factory data setup done",  "",
              "A hard reboot is needed:", "  1. Disconnect cable",
              "  2. Power off device",    "  3. Power on device"};
      break;
    default:
      throw std::runtime_error("Uknonwn display instruction");
  }
  ZqScreenFrame<Fendral> image;
  constexpr ZqImg::FontHeight kFontHeight = 23;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].empty()) continue;
    // Rows are centred on tenths of the display height, starting at one tenth. With a height of
    // 200, the first row is centred at 20 and the fifth at 100. Empty rows are not drawn but still
    // take up their place.
    const auto centre = static_cast<int32_t>((i + 1) * Fendral::kDisplayHeight / 10);
    const auto top = centre - static_cast<int32_t>(ZqImg::MeasureHeight(rows[i], kFontHeight) / 2);
    ZqImg::DrawText(image.View(), ZqImg::Position{10, top}, rows[i], ZqImg::Color{255, 255, 255}, kFontHeight, 1.0f);
  }
  FendralCardValidation::WriteToScreen(card, image);
}

}  // namespace

// The kind of access is chosen once, by whether a card is connected at this moment, and the
// returned functions keep to it even if that changes later. They hold a pointer to this
// controller, so they must not be used after it is destroyed.
std::optional<FendralHardwareController::FactoryApi> FendralHardwareController::GetFactoryApi() {
  // Runs `operation` with an interface of its own, one operation at a time.
  const auto fresh = [this](const auto& operation) {
    std::lock_guard<std::mutex> lock(factoryMutex_);
    // Declared after the lock, so the interface is closed before the mutex is released and the
    // next operation never overlaps it.
    ZqQuillbackApi card = CreateQuillbackApi();
    return operation(card);
  };
  FactoryApi api;
  if (IsConnected()) {
    // Writes end the live connection first; it stays down.
    const auto write = [this, fresh](const auto& operation) {
      // The live connection is fully ended before the fresh interface is created. guard_ is
      // released before factoryMutex_ is taken, which matters because reads take the two in the
      // opposite order and holding both here could deadlock.
      std::unique_ptr<FendralHardwareControllerImpl> connection;
      {
        std::unique_lock<std::shared_mutex> lock(guard_);
        connection = std::move(connection_);
      }
      connection.reset();
      fresh(operation);
    };
    // Reads use the live connection; without one they warn and answer empty.
    const auto read = [this](const char* signature, const auto& operation) {
      // Keeps a read from overlapping an operation on a fresh interface, which holds the same
      // mutex.
      std::lock_guard<std::mutex> lock(factoryMutex_);
      // Has the type the operation returns and starts as that type's default, which is what the
      // caller receives when Execute finds no connection. After a write has ended the connection,
      // reads answer this way until a card is added again.
      decltype(operation(std::declval<ZqQuillbackApi&>())) result{};
      Execute(signature, [&](FendralHardwareControllerImpl& c) { result = operation(c.Card()); });
      return result;
    };
    // The helper is captured by value because the function outlives this call. The inner lambda
    // may capture by reference, since write runs it before returning.
    api.WriteDefaultData = [write](const std::vector<QuillApiType::CardId>& cards) {
      write([&](ZqQuillbackApi& card) { card.WriteDefaultData(cards); });
    };
    api.WriteFactoryData = [write](const QuillApiType::FactoryData& data) {
      write([&](ZqQuillbackApi& card) { card.WriteFactoryData(data); });
    };
    api.WriteMinimumFirmwareVersion = [write](const ZqVersion& version) {
      write([&](ZqQuillbackApi& card) { card.WriteMinimumFirmwareVersion(version); });
    };
    api.WriteProductionReleaseFlag = [write](bool flag) {
      write([&](ZqQuillbackApi& card) { card.WriteProductionReleaseFlag(flag); });
    };
    api.DisplayInstruction = [write](FactoryApi::Instruction instruction) {
      write([&](ZqQuillbackApi& card) { DisplayFactoryInstruction(card, instruction); });
    };
    api.ReadFactoryData = [read] {
      return read("FactoryApi::ReadFactoryData", [](ZqQuillbackApi& card) { return card.ReadFactoryData(); });
    };
    api.GetVersion = [read] {
      return read("FactoryApi::GetVersion", [](ZqQuillbackApi& card) { return card.GetVersion(); });
    };
  } else {
    // With no live connection there is nothing to end or borrow, so reads and writes alike open an
    // interface for the one call.
    api.WriteDefaultData = [fresh](const std::vector<QuillApiType::CardId>& cards) {
      fresh([&](ZqQuillbackApi& card) { card.WriteDefaultData(cards); });
    };
    api.WriteFactoryData = [fresh](const QuillApiType::FactoryData& data) {
      fresh([&](ZqQuillbackApi& card) { card.WriteFactoryData(data); });
    };
    api.WriteMinimumFirmwareVersion = [fresh](const ZqVersion& version) {
      fresh([&](ZqQuillbackApi& card) { card.WriteMinimumFirmwareVersion(version); });
    };
    api.WriteProductionReleaseFlag = [fresh](bool flag) {
      fresh([&](ZqQuillbackApi& card) { card.WriteProductionReleaseFlag(flag); });
    };
    api.DisplayInstruction = [fresh](FactoryApi::Instruction instruction) {
      fresh([&](ZqQuillbackApi& card) { DisplayFactoryInstruction(card, instruction); });
    };
    api.ReadFactoryData = [fresh] { return fresh([](ZqQuillbackApi& card) { return card.ReadFactoryData(); }); };
    api.GetVersion = [fresh] { return fresh([](ZqQuillbackApi& card) { return card.GetVersion(); }); };
  }
  return api;
}

// Collects everything inside one Execute, so the card cannot be taken away between the queries.
// With no connection the text stays empty; an exception from a query goes on to the caller.
std::string FendralHardwareController::GetDiagnosticData() {
  std::string text;
  Execute(__PRETTY_FUNCTION__, [&text](FendralHardwareControllerImpl& c) {
    const auto logTexts = [](const std::vector<QuillApiType::LogEntry>& entries) {
      ZqValueList list;
      for (const QuillApiType::LogEntry& entry : entries) list.push_back(ZqValue(entry.ToString()));
      return list;
    };
    // Taken from the cache, not the card. If no reading has been kept, the entry is still present,
    // with an empty string.
    const std::optional<BatteryStatus> battery = c.CachedBatteryStatus();
    ZqKeyValueList data;
    data.Add({"QuillbackApiVersion", ZqValue(c.Card().GetVersion().ToString())})
        .Add({"QuillbackApiStatus", ZqValue(c.Card().GetStatus().ToString())})
        .Add({"QuillbackApiCapabilities", ZqValue(c.Card().GetCapabilities().ToString())})
        .Add({"BatteryStatus", ZqValue(battery ? BatteryStatusToString(*battery) : std::string())})
        .Add({"AMC Device log", ZqValue(logTexts(c.Card().GetDeviceLog()))})
        .Add({"BMC Device log", ZqValue(logTexts(c.Card().GetBatteryDeviceLog()))});
    text = ZqValue(std::move(data)).ToJson(true);
  });
  return text;
}

// Called by the connection, which has no signal of its own, so subscriptions stay valid when one
// card's connection is replaced by another's.
void FendralHardwareController::FireBatteryStatus(const BatteryStatus& status) {
  signals_->batteryStatusChanged(status);
}

// Blocks for up to three seconds for the first card. A missing screen controller or a second call
// ends the program, as both are programming errors and not states of the device.
void FendralHardwareController::SetupEvents(std::shared_ptr<ZqEmbeddedScreenController<Fendral>> screenController) {
  if (!screenController) {
    ZqPrintError("FendralHardwareController::SetupEvents: screen controller is null");
    std::abort();
  }
  if (discovery_) {
    ZqPrintError("FendralHardwareController::SetupEvents: is called twice");
    std::abort();
  }
  // Created before the discovery, because CardAdded may run as soon as the discovery exists and
  // reads startup_.
  startup_ = std::make_shared<StartupWait>();
  const std::shared_ptr<StartupWait> startup = startup_;
  discovery_ = std::make_unique<ZqQuillbackApiDiscovery>(
      [this, screenController](ZqQuillbackApi card) { CardAdded(std::move(card), screenController); },
      [this] { CardRemoved(); });
  std::unique_lock<std::mutex> lock(startup->mutex);
  // The predicate is tested before waiting, so a card that is already connected returns at once.
  // On a timeout the mutex is still held while the error is set; a late CardAdded needs that mutex
  // before it clears the error, so the clearing cannot come first.
  if (!startup->condition.wait_for(lock, std::chrono::seconds(3), [&] { return startup->connected; })) {
    setError_(kConnectionErrorId, zqf::SystemErrorTitle("AMC in a failed state"),
              "The on-board Array management controller is in a failed state, try to hard reboot the device. Please "
              "contact support if the problem persists.",
              zqf::EventSeverity{3});
  }
}

void FendralHardwareController::CardAdded(ZqQuillbackApi card,
                                          std::shared_ptr<ZqEmbeddedScreenController<Fendral>> screenController) {
  ZqPrintMessage("FendralHardwareController: AMC device added");
  // Built before guard_ is taken, since it talks to the card and can take a while. If it throws
  // for a refused card, the current connection stays and the startup wait is not released.
  auto connection =
      std::make_unique<FendralHardwareControllerImpl>(std::move(card), *this, std::move(screenController), strength_);
  std::unique_ptr<FendralHardwareControllerImpl> previous;
  {
    std::unique_lock<std::shared_mutex> lock(guard_);
    if (connection_) ZqPrintError("FendralHardwareController: AMC connection already initialized");
    previous = std::move(connection_);
    connection_ = std::move(connection);
  }
  // Ended outside the lock: its last queued item may itself ask the controller for the lock.
  previous.reset();
  if (const std::shared_ptr<StartupWait> startup = startup_) {
    std::lock_guard<std::mutex> lock(startup->mutex);
    startup->connected = true;
    startup->condition.notify_all();
  }
  clearError_(kConnectionErrorId);
  ZqPrintMessage("FendralHardwareController: Initialized");
}

// May find nothing to end, for instance when a factory write has already taken the connection.
// Discovery stays active, so a card added later connects again.
void FendralHardwareController::CardRemoved() {
  ZqPrintMessage("FendralHardwareController: AMC device removed");
  std::unique_ptr<FendralHardwareControllerImpl> connection;
  {
    std::unique_lock<std::shared_mutex> lock(guard_);
    connection = std::move(connection_);
  }
  connection.reset();
  ZqPrintMessage("FendralHardwareController: Reset");
}

// True when a listed USB device carries the card's identity; no connection is opened or needed. A
// failing listing counts as no card.
bool ZqMainControllerCardPresent() {
  try {
    for (const auto& device : ZqUsbDiscovery::ListDevices()) {
      if (device && ZqUsbIdentityWord(*device) == ZqQuillbackApi::kIdentity) return true;
    }
  } catch (const std::exception& e) {
    static std::atomic<bool> warned{false};  // a machine without USB says so once
    // exchange returns the previous value, so only the first failure in the process sees false and
    // logs, even when several threads fail at once.
    if (!warned.exchange(true)) ZqPrintWarning("Unit hardware: the USB devices cannot be listed: %s", e.what());
  }
  return false;
}
