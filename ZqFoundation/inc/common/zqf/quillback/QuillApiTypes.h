#pragma once

#include <zqf/platform/ZqBatteryStatus.h>
#include <zqf/platform/ZqHardwareController.h>
#include <zqf/usb/zqhal/libzqhal/libzqhal_types.h>
#include <zqf/version/ZqVersion.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The values the controller cards of the handheld unit report, as the rest of the system sees
// them instead of the library's records, with their text forms for logs and diagnostics. Plain
// copyable values.
namespace QuillApiType {

// One of the unit's cards.
class CardId {
 public:
  enum class Id : uint32_t {
    Plumet = 2510054,
    Display = 2510063,
    Battery = 2510064,
    MicrophoneFront = 2510066,
    InterConnect = 2510068,
    Larchet = 2510077,
  };

  // Not checked.
  CardId(Id id) : value_(static_cast<uint32_t>(id)) {}  // NOLINT: a card is named by its id
  // Throws std::runtime_error "Invalid Quill controller card id value: <value>" for a value that
  // names none of the six cards.
  explicit CardId(unsigned value);

  Id GetId() const { return static_cast<Id>(value_); }
  unsigned GetValue() const { return value_; }
  std::string ToString() const { return std::to_string(value_); }
  bool operator==(const CardId&) const = default;

  // Plumet, Battery, MicrophoneFront, InterConnect, Display.
  static std::vector<CardId> GetAllAmcCardIds();
  // Larchet.
  static std::vector<CardId> GetAllCmcCardIds();
  // Whether the value names one of the six cards.
  static bool IsValid(unsigned value);

 private:
  uint32_t value_;
};

// "Plumet", "Display", "Battery", "Microphone front", "Inter-connect", "Larchet"; "Unknown".
std::string CardName(uint32_t id);

// One card as a controller reports it in its version record.
struct CardEntry {
  uint32_t id = 0;
  ZqVersion version;
  std::string name;
  std::string ToString() const;
};

// The identity of a controller.
struct Version {
  ZqVersion api;
  ZqVersion controller;
  ZqVersion firmware;
  ZqVersion minimumFirmware;
  ZqVersion bootloader;
  std::string serialNumber;
  std::string articleNumber;
  std::string revisionNumber;
  uint16_t usbProductId = 0;
  ZqVersion bmc;
  uint16_t batteryProfile = 0;
  std::vector<CardEntry> cards;
  bool isBootstrapImage = false;
  bool isReleaseFirmware = false;
  std::string ToString() const;
};

// The run-time counters and boot progress of a controller.
struct Status {
  uint32_t errorCount = 0;
  uint32_t warningCount = 0;
  uint32_t infoCount = 0;
  uint16_t button1EventCount = 0;
  uint16_t button2EventCount = 0;
  uint16_t button3EventCount = 0;
  uint16_t button4EventCount = 0;
  uint16_t button5EventCount = 0;
  uint16_t deviceListCount = 0;
  uint16_t bootState = 0;
  bool started = false;
  bool configurationRead = false;
  bool firmwareDataRead = false;
  bool hardwareDataRead = false;
  bool productionHeadersRead = false;
  bool prePowerOnDevicesOk = false;
  bool postPowerOnDevicesOk = false;
  bool setupComplete = false;
  bool powerOnComplete = false;
  bool updateFlagsCleared = false;
  bool complete = false;
  char bootImageSlot = 0;
  bool externalPower = false;
  bool poeSource = false;
  bool vbusSource = false;
  std::string ToString() const;
};

// The groups of requests the controller firmware offers.
struct Capabilities {
  bool status = false, statusInternal = false, statusBattery = false, statusRtos = false;
  bool logDevice = false, logBmcDevice = false;
  bool configurationGet = false, configurationGetFirmware = false, configurationGetHardware = false,
       configurationSet = false;
  bool deviceReset = false, deviceSuspend = false, somBootSource = false;
  bool update = false, updateBootImageData = false;
  bool i2c = false, i2cBmc = false;
  bool eeprom = false, eepromProperties = false;
  bool hardwareList = false, hardwareBatteryCard = false, hardwarePatternBuzzer = false,
       hardwarePatternBuzzerCalibration = false;
  bool screenBacklight = false, screenProperties = false, screenFrameWrite = false;
  bool testTrigger = false, testBulkCrc = false, testBulkRaw = false, testChecksums = false;
  bool usbInterruptEndpointReset = false;
  std::string ToString() const;
};

// One entry of a controller's device log or battery controller log.
struct LogEntry {
  uint32_t time = 0;
  uint16_t line = 0;
  uint8_t fileIndex = 0;
  std::string file;
  uint8_t flags = 0;
  uint32_t value = 0;
  bool error = false, warning = false, info = false, data = false, ux = false, noEvent = false, bmc = false;
  std::string ToString() const;
};

// The production data of one card; the block is opaque.
struct FactoryDataCardEntry {
  CardId id{CardId::Id::Plumet};
  ZqVersion version;
  std::vector<uint8_t> data;
  std::string ToString() const;
};

struct FactoryData {
  std::vector<FactoryDataCardEntry> entries;
  std::string ToString() const;
};

// The library's numbers, unchanged.
enum class ButtonIndex : uint8_t {};       // 1 to 5: 1 the power button, 5 the recorder button
enum class ButtonState : uint8_t {};       // 1, 2
enum class PowerEvent : uint8_t {};        // 1 to 9
enum class ScreenBrightness : uint8_t {};  // 0 to 15, 15 brightest
enum class SuspendTarget : uint16_t {};    // 1 to 4
enum class BootState : uint8_t {};         // 1 to 3

using ButtonEventHandler = std::function<void(ButtonIndex, ButtonState)>;
using PowerEventHandler = std::function<void(PowerEvent, int32_t)>;
using LogEventHandler = std::function<void(LogEntry)>;

}  // namespace QuillApiType

// Conversions between the library's records and numbers and the values above. The checking
// ones throw std::invalid_argument (the card id check std::runtime_error).
namespace ZqHalConverter {

QuillApiType::ButtonIndex ToButtonIndex(libzqhal_button_index_t index);
QuillApiType::ButtonState ToButtonState(libzqhal_button_state_t state);
QuillApiType::PowerEvent ToPowerEvent(libzqhal_power_event_t event);
QuillApiType::ScreenBrightness ToScreenBrightness(libzqhal_screen_brightness_t brightness);
QuillApiType::BootState ToBootState(libzqhal_device_boot_state_t state);
QuillApiType::LogEntry ToLogEntry(const libzqhal_device_log_entry_t& entry);
std::vector<QuillApiType::LogEntry> ToLogEntries(const libzqhal_device_log_entry_t* entries, uint16_t count);
// Reads within the record's fields: a card count above 16 and a text length above 32 are cut to
// the field, with a warning.
QuillApiType::Version ToVersion(const libzqhal_device_version_t& version);
QuillApiType::Status ToStatus(const libzqhal_status_t& status);
QuillApiType::Capabilities ToCapabilities(const libzqhal_capabilities_t& capabilities);
// Charge and shutdown threshold outside 0 to 100 throw "Value is greater upper bound." or
// "Value is less than lower bound.".
BatteryStatus ToBatteryStatus(const libzqhal_battery_status_t& battery, const libzqhal_status_t& status);
QuillApiType::FactoryDataCardEntry ToFactoryDataCardEntry(unsigned card, libzqhal_small_version_t version,
                                                          const uint8_t* data, uint16_t length);

libzqhal_screen_brightness_t to_screen_brightness(QuillApiType::ScreenBrightness brightness);
uint32_t to_buzzer_pattern(Fendral::BuzzerPattern pattern);
uint16_t to_suspend_target(QuillApiType::SuspendTarget target);
uint32_t to_version_card_id(QuillApiType::CardId card);
libzqhal_small_version_t to_small_version(const ZqVersion& version);

}  // namespace ZqHalConverter
