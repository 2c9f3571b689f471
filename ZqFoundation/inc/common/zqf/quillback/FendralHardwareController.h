#pragma once

#include <zqf/platform/ZqHardwareController.h>
#include <zqf/platform/ZqUnitController.h>
#include <zqf/platform/ZqUnitEvents.h>
#include <zqf/quillback/QuillApiTypes.h>
#include <zqf/version/ZqVersion.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

class FendralHardwareControllerImpl;
class ZqQuillbackApi;
class ZqQuillbackApiDiscovery;

// The Fendral unit's hardware: discovers the main controller card on USB, keeps exactly one live
// connection to it while it is present (its display device, card interface and the serial work
// queue "AMC event queue"), routes the card's button events to the screens, power events to the
// battery status and log entries to the unit's system events, and plays buzzer patterns. The
// connection is guarded by a reader-writer lock: operations take it shared, installing and
// removing a connection exclusively. Created shared; any thread.
class FendralHardwareController final : public ZqHardwareController<Fendral> {
 public:
  using LogSystemEventFunction = std::function<void(zqf::EventSeverity, std::string_view)>;
  using SetErrorFunction =
      std::function<void(std::string_view, zqf::SystemErrorTitle, std::string_view, zqf::EventSeverity)>;
  using ClearErrorFunction = std::function<void(std::string_view)>;
  using FireRecordingEventFunction = std::function<void(ZqUnitController::RecordingEvent, std::function<void()>)>;

  // No discovery and no connection until SetupEvents; buzzer strength 2.
  FendralHardwareController(LogSystemEventFunction logSystemEvent, SetErrorFunction setError,
                            ClearErrorFunction clearError, FireRecordingEventFunction fireRecordingEvent);
  // Stops the discovery first, then ends the connection.
  ~FendralHardwareController() override;

  void RunBuzzer(Fendral::BuzzerPattern pattern) override;
  // Starts the card discovery and waits up to 3 seconds for the first connection; without one
  // the error "amc.usb.connection" is set (and cleared when a card arrives later). A null screen
  // controller or a second call ends the process.
  void SetupEvents(std::shared_ptr<ZqEmbeddedScreenController<Fendral>> screenController) override;
  void RunFunction(std::function<void(ZqDisplayDevice&)> function) override;
  std::optional<BatteryStatus> GetBatteryStatus() override;
  ZqConnection ConnectToBatteryStatusChanged(BatteryStatusSlot slot) override;
  // Suspend target 4 with a delay of 10000 ms, on the caller's thread.
  void EnterShipMode() override;

  // 0 off, 1 weak, 2 normal, 3 strong; the next pattern uses it.
  void SetBuzzerStrength(int32_t strength);
  int32_t GetBuzzerStrength() const { return strength_.load(); }
  // Whether a card is connected now.
  bool IsConnected() const;

  // The production operations on the main card, one at a time. Writes and instructions take the
  // live connection down first (it is not rebuilt: the unit needs a hard reboot) and talk to the
  // card through an interface of their own; reads use the live connection and, without one, warn
  // and answer empty. Without a live connection when the record is made, every operation opens
  // an interface of its own. The record refers to this controller and must not outlive it.
  struct FactoryApi {
    // 0 shows that the factory setup is running, 1 that it is done.
    enum class Instruction : int32_t {};
    static constexpr Instruction setupInProgressInstruction{0};
    static constexpr Instruction setupDoneInstruction{1};

    std::function<void(const std::vector<QuillApiType::CardId>&)> WriteDefaultData;
    std::function<void(const QuillApiType::FactoryData&)> WriteFactoryData;
    std::function<void(const ZqVersion&)> WriteMinimumFirmwareVersion;
    std::function<void(bool)> WriteProductionReleaseFlag;
    std::function<QuillApiType::FactoryData()> ReadFactoryData;
    std::function<QuillApiType::Version()> GetVersion;
    std::function<void(Instruction)> DisplayInstruction;
  };
  std::optional<FactoryApi> GetFactoryApi();
  // The live card's version, status, capabilities, last battery status and both device logs as
  // JSON; empty (with the not-ready warning) without a connection.
  std::string GetDiagnosticData();

  // The card handed over by the discovery (public for the discovery's handlers).
  void CardAdded(ZqQuillbackApi card, std::shared_ptr<ZqEmbeddedScreenController<Fendral>> screenController);
  void CardRemoved();

 private:
  friend class FendralHardwareControllerImpl;
  struct Signals;
  struct StartupWait;

  // Runs `operation` on the connection under the shared lock; without one logs the not-ready
  // warning with `signature` and returns false.
  bool Execute(const char* signature, const std::function<void(FendralHardwareControllerImpl&)>& operation);
  void FireBatteryStatus(const BatteryStatus& status);

  std::unique_ptr<Signals> signals_;
  mutable std::shared_mutex guard_;
  std::unique_ptr<FendralHardwareControllerImpl> connection_;
  LogSystemEventFunction logSystemEvent_;
  SetErrorFunction setError_;
  ClearErrorFunction clearError_;
  FireRecordingEventFunction fireRecordingEvent_;
  std::shared_ptr<StartupWait> startup_;
  std::unique_ptr<ZqQuillbackApiDiscovery> discovery_;
  std::atomic<int32_t> strength_{2};
  std::mutex factoryMutex_;
};

// Whether a main controller card is on the USB bus now.
bool ZqMainControllerCardPresent();
