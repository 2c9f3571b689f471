#include <zqf/quillback/QuillApiTypes.h>

#include <zqf/log/ZqLog.h>

#include <algorithm>
#include <cstdio>
#include <iomanip>
#include <sstream>
#include <stdexcept>

namespace QuillApiType {

namespace {

constexpr uint32_t kFirstCard = 2510054;

std::string YesNo(bool flag) { return flag ? "yes" : "no"; }

std::string Hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*x", digits, value);
  return text;
}

std::string VersionText(const ZqVersion& version) { return version.ToString(ZqVersion::Full); }

}  // namespace

bool CardId::IsValid(unsigned value) {
  if (value < kFirstCard || value > static_cast<unsigned>(Id::Larchet)) return false;
  switch (value - kFirstCard) {
    case 0:
    case 9:
    case 10:
    case 12:
    case 14:
    case 23:
      return true;
    default:
      return false;
  }
}

CardId::CardId(unsigned value) : value_(value) {
  if (!IsValid(value)) throw std::runtime_error("Invalid Quill controller card id value: " + std::to_string(value));
}

std::vector<CardId> CardId::GetAllAmcCardIds() {
  return {Id::Plumet, Id::Battery, Id::MicrophoneFront, Id::InterConnect, Id::Display};
}

std::vector<CardId> CardId::GetAllCmcCardIds() { return {Id::Larchet}; }

std::string CardName(uint32_t id) {
  switch (static_cast<CardId::Id>(id)) {
    case CardId::Id::Plumet:
      return "Plumet";
    case CardId::Id::Display:
      return "Display";
    case CardId::Id::Battery:
      return "Battery";
    case CardId::Id::MicrophoneFront:
      return "Microphone front";
    case CardId::Id::InterConnect:
      return "Inter-connect";
    case CardId::Id::Larchet:
      return "Larchet";
  }
  return "Unknown";
}

std::string CardEntry::ToString() const {
  std::ostringstream out;
  out << "--- CardEntry ---\n"
      << std::setw(16) << "id"
      << " : " << id << "\n"
      << std::setw(16) << "version"
      << " : " << VersionText(version) << "\n"
      << std::setw(16) << "name"
      << " : " << name;
  return out.str();
}

std::string Version::ToString() const {
  std::ostringstream out;
  const auto line = [&out](const char* label, const std::string& value) {
    out << std::setw(24) << label << " : " << value << "\n";
  };
  out << "--- Version ---\n";
  line("api", VersionText(api));
  line("controller", VersionText(controller));
  line("firmware", VersionText(firmware));
  line("minimumFirmware", VersionText(minimumFirmware));
  line("bootloader", VersionText(bootloader));
  line("serialNumber", serialNumber);
  line("articleNumber", articleNumber);
  line("revisionNumber", revisionNumber);
  line("usbProductId", "0x" + Hex(usbProductId, 0));
  line("bmc", VersionText(bmc));
  line("batteryProfile", std::to_string(batteryProfile));
  line("isBootstrapImage", YesNo(isBootstrapImage));
  line("isReleaseFirmware", YesNo(isReleaseFirmware));
  for (const CardEntry& card : cards) out << card.ToString() << "\n";
  out << "---";
  return out.str();
}

std::string Status::ToString() const {
  std::ostringstream out;
  out << "--- Status ---\n"
      << "  Error #                       : " << errorCount << "\n"
      << "  Warning #                     : " << warningCount << "\n"
      << "  Info #                        : " << infoCount << "\n"
      << "  Button 1 (power) event #      : " << button1EventCount << "\n"
      << "  Button 2 event #              : " << button2EventCount << "\n"
      << "  Button 3 event #              : " << button3EventCount << "\n"
      << "  Button 4 event #              : " << button4EventCount << "\n"
      << "  Button 5 (recorder) event #   : " << button5EventCount << "\n"
      << "  Device list #                 : " << deviceListCount << "\n"
      << "  Boot state:                   : 0x" << Hex(bootState, 4) << "\n"
      << "    Started                     : " << YesNo(started) << "\n"
      << "    Configuration read          : " << YesNo(configurationRead) << "\n"
      << "    Firmware data read          : " << YesNo(firmwareDataRead) << "\n"
      << "    Hardware data read          : " << YesNo(hardwareDataRead) << "\n"
      << "    Production header(s) read   : " << YesNo(productionHeadersRead) << "\n"
      << "    Pre power-on devices OK     : " << YesNo(prePowerOnDevicesOk) << "\n"
      << "    Post power-on devices OK    : " << YesNo(postPowerOnDevicesOk) << "\n"
      << "    Setup complete              : " << YesNo(setupComplete) << "\n"
      << "    Power-on complete           : " << YesNo(powerOnComplete) << "\n"
      << "    Update flags cleared        : " << YesNo(updateFlagsCleared) << "\n"
      << "    Complete                    : " << YesNo(complete) << "\n"
      << "  Boot image slot:              : " << bootImageSlot << "\n"
      << "  Power state:\n"
      << "    [...]\n"
      << "    External power              : " << YesNo(externalPower) << "\n"
      << "    PoE source                  : " << YesNo(poeSource) << "\n"
      << "    VBUS source                 : " << YesNo(vbusSource) << "\n"
      << "---";
  return out.str();
}

std::string Capabilities::ToString() const {
  std::ostringstream out;
  out << "--- Capabilities ---\n";
  const std::pair<const char*, bool> flags[] = {
      {"status", status},
      {"statusInternal", statusInternal},
      {"statusBattery", statusBattery},
      {"statusRtos", statusRtos},
      {"logDevice", logDevice},
      {"logBmcDevice", logBmcDevice},
      {"configurationGet", configurationGet},
      {"configurationGetFirmware", configurationGetFirmware},
      {"configurationGetHardware", configurationGetHardware},
      {"configurationSet", configurationSet},
      {"deviceReset", deviceReset},
      {"deviceSuspend", deviceSuspend},
      {"somBootSource", somBootSource},
      {"update", update},
      {"updateBootImageData", updateBootImageData},
      {"i2c", i2c},
      {"i2cBmc", i2cBmc},
      {"eeprom", eeprom},
      {"eepromProperties", eepromProperties},
      {"hardwareList", hardwareList},
      {"hardwareBatteryCard", hardwareBatteryCard},
      {"hardwarePatternBuzzer", hardwarePatternBuzzer},
      {"hardwarePatternBuzzerCalibration", hardwarePatternBuzzerCalibration},
      {"screenBacklight", screenBacklight},
      {"screenProperties", screenProperties},
      {"screenFrameWrite", screenFrameWrite},
      {"testTrigger", testTrigger},
      {"testBulkCrc", testBulkCrc},
      {"testBulkRaw", testBulkRaw},
      {"testChecksums", testChecksums},
      {"usbInterruptEndpointReset", usbInterruptEndpointReset},
  };
  for (const auto& [name, set] : flags) out << std::setw(32) << name << " : " << YesNo(set) << "\n";
  out << "---";
  return out.str();
}

std::string LogEntry::ToString() const {
  std::ostringstream out;
  out << "LogEntry :: [" << time << "] (" << file << ":" << line << "), fileIndex: " << unsigned(fileIndex)
      << ", flags: " << unsigned(flags);
  const std::pair<bool, const char*> classes[] = {{error, ", Error"}, {warning, ", Warning"}, {info, ", Info"},
                                                  {data, ", Data"},   {ux, ", UX"},           {noEvent, ", NoEvent"},
                                                  {bmc, ", BMC"}};
  for (const auto& [set, name] : classes) {
    if (set) out << name;
  }
  out << ", value: 0x" << Hex(value, 8);
  return out.str();
}

std::string FactoryDataCardEntry::ToString() const {
  std::ostringstream out;
  out << "--- FactoryDataCardEntry ---\n"
      << std::setw(16) << "id"
      << " : " << id.ToString() << "\n"
      << std::setw(16) << "version"
      << " : " << VersionText(version) << "\n"
      << std::setw(16) << "JSON"
      << " : "
      << "Only supported on linux platform";
  return out.str();
}

std::string FactoryData::ToString() const {
  std::string text = "--- FactoryData ---\n";
  for (const FactoryDataCardEntry& entry : entries) text += entry.ToString() + "\n";
  return text + "---";
}

}  // namespace QuillApiType

namespace ZqHalConverter {

namespace {

template <typename Result, typename Raw>
Result Checked(Raw raw, unsigned low, unsigned high, const char* message) {
  const auto value = static_cast<unsigned>(raw);
  if (value < low || value > high) throw std::invalid_argument(message);
  return static_cast<Result>(value);
}

// The first `length` characters of the field, at most the field's size.
std::string FieldText(const char* field, size_t fieldSize, uint8_t length, const char* name) {
  size_t count = length;
  if (count > fieldSize) {
    ZqPrintWarning("Version record: %s length %u exceeds its %zu-character field, text cut", name, unsigned(length),
                   fieldSize);
    count = fieldSize;
  }
  return std::string(field, count);
}

int32_t Bounded(int value) {
  if (value > 100) throw std::invalid_argument("Value is greater upper bound.");
  if (value < 0) throw std::invalid_argument("Value is less than lower bound.");
  return value;
}

}  // namespace

QuillApiType::ButtonIndex ToButtonIndex(libzqhal_button_index_t index) {
  return Checked<QuillApiType::ButtonIndex>(index, 1, 5, "Invalid ZqHal button index");
}

QuillApiType::ButtonState ToButtonState(libzqhal_button_state_t state) {
  return Checked<QuillApiType::ButtonState>(state, 1, 2, "Invalid ZqHal button state");
}

QuillApiType::PowerEvent ToPowerEvent(libzqhal_power_event_t event) {
  return Checked<QuillApiType::PowerEvent>(event, 1, 9, "Invalid ZqHal power event");
}

QuillApiType::ScreenBrightness ToScreenBrightness(libzqhal_screen_brightness_t brightness) {
  return Checked<QuillApiType::ScreenBrightness>(brightness, 0, 15, "Invalid ZqHal screen brightness");
}

QuillApiType::BootState ToBootState(libzqhal_device_boot_state_t state) {
  return Checked<QuillApiType::BootState>(state, 1, 3, "Invalid ZqHal boot state");
}

QuillApiType::LogEntry ToLogEntry(const libzqhal_device_log_entry_t& entry) {
  QuillApiType::LogEntry result;
  result.time = entry.time_stamp;
  result.line = entry.source_line;
  result.fileIndex = entry.source_file_index;
  result.file = entry.source_file_name != nullptr ? entry.source_file_name : "";
  result.flags = entry.flags;
  result.value = entry.value;
  result.error = entry.error;
  result.warning = entry.warning;
  result.info = entry.info;
  result.data = entry.data;
  result.ux = entry.ux;
  result.noEvent = entry.no_event;
  result.bmc = entry.bmc;
  return result;
}

std::vector<QuillApiType::LogEntry> ToLogEntries(const libzqhal_device_log_entry_t* entries, uint16_t count) {
  std::vector<QuillApiType::LogEntry> result;
  result.reserve(count);
  for (uint16_t i = 0; i < count; ++i) result.push_back(ToLogEntry(entries[i]));
  return result;
}

QuillApiType::Version ToVersion(const libzqhal_device_version_t& record) {
  QuillApiType::Version version;
  version.api = ZqVersion(record.api_major, record.api_minor, 0, "");
  version.controller = ZqVersion(record.controller_major, record.controller_minor, record.controller_build, "");
  version.firmware = ZqVersion(record.firmware_major, record.firmware_minor, record.firmware_build, "");
  version.minimumFirmware = ZqVersion(record.minimum_firmware_major, record.minimum_firmware_minor, 0, "");
  version.bootloader = ZqVersion(record.bootloader_major, record.bootloader_minor, 0, "");
  version.serialNumber =
      FieldText(record.serial_number, sizeof record.serial_number, record.serial_number_length, "serial number");
  version.articleNumber =
      FieldText(record.article_number, sizeof record.article_number, record.article_number_length, "article number");
  version.revisionNumber = FieldText(record.revision_number, sizeof record.revision_number,
                                     record.revision_number_length, "revision number");
  version.usbProductId = record.usb_product_id;
  version.bmc = ZqVersion(record.bmc_major, record.bmc_minor, 0, "");
  version.batteryProfile = record.battery_profile;
  constexpr size_t kSlots = sizeof record.cards / sizeof record.cards[0];
  size_t count = record.card_count;
  if (count > kSlots) {
    ZqPrintWarning("Version record: card count %zu exceeds its %zu slots, %zu read", count, kSlots, kSlots);
    count = kSlots;
  }
  for (size_t i = 0; i < count; ++i) {
    const libzqhal_card_entry_t& slot = record.cards[i];
    const uint32_t id = slot.card_id;
    version.cards.push_back({id, ZqVersion(slot.version_major, slot.version_minor, 0, ""), QuillApiType::CardName(id)});
  }
  version.isBootstrapImage = (record.flags & 0x01) != 0;
  version.isReleaseFirmware = (record.flags & 0x02) != 0;
  return version;
}

QuillApiType::Status ToStatus(const libzqhal_status_t& s) {
  QuillApiType::Status status;
  status.errorCount = s.error_count;
  status.warningCount = s.warning_count;
  status.infoCount = s.info_count;
  status.button1EventCount = s.button1_event_count;
  status.button2EventCount = s.button2_event_count;
  status.button3EventCount = s.button3_event_count;
  status.button4EventCount = s.button4_event_count;
  status.button5EventCount = s.button5_event_count;
  status.deviceListCount = s.device_list_count;
  status.bootState = s.boot_state;
  status.started = s.started;
  status.configurationRead = s.configuration_read;
  status.firmwareDataRead = s.firmware_data_read;
  status.hardwareDataRead = s.hardware_data_read;
  status.productionHeadersRead = s.production_headers_read;
  status.prePowerOnDevicesOk = s.pre_power_on_devices_ok;
  status.postPowerOnDevicesOk = s.post_power_on_devices_ok;
  status.setupComplete = s.setup_complete;
  status.powerOnComplete = s.power_on_complete;
  status.updateFlagsCleared = s.update_flags_cleared;
  status.complete = s.complete;
  status.bootImageSlot = static_cast<char>(s.boot_image_slot);
  status.externalPower = s.external_power;
  status.poeSource = s.poe_source;
  status.vbusSource = s.vbus_source;
  return status;
}

QuillApiType::Capabilities ToCapabilities(const libzqhal_capabilities_t& record) {
  const uint64_t a = record.families;
  const uint32_t b = record.second_families;
  const auto bitA = [a](int bit) { return ((a >> bit) & 1u) != 0; };
  const auto bitB = [b](int bit) { return ((b >> bit) & 1u) != 0; };
  QuillApiType::Capabilities c;
  c.status = bitA(0);
  c.statusInternal = bitA(1);
  c.statusBattery = bitA(2);
  c.statusRtos = bitA(3);
  c.logDevice = bitA(8);
  c.logBmcDevice = bitA(9);
  c.configurationGet = bitA(16);
  c.configurationGetFirmware = bitA(17);
  c.configurationGetHardware = bitA(18);
  c.configurationSet = bitA(19);
  c.deviceReset = bitA(24);
  c.deviceSuspend = bitA(25);
  c.somBootSource = bitA(26);
  c.update = bitA(32);
  c.updateBootImageData = bitA(33);
  c.i2c = bitA(40);
  c.i2cBmc = bitA(41);
  c.eeprom = bitA(48);
  c.eepromProperties = bitA(49);
  c.hardwareList = bitA(56);
  c.hardwareBatteryCard = bitA(57);
  c.hardwarePatternBuzzer = bitA(58);
  c.hardwarePatternBuzzerCalibration = bitA(59);
  c.screenBacklight = bitB(0);
  c.screenProperties = bitB(1);
  c.screenFrameWrite = bitB(2);
  c.testTrigger = bitB(8);
  c.testBulkCrc = bitB(9);
  c.testBulkRaw = bitB(10);
  c.testChecksums = bitB(11);
  c.usbInterruptEndpointReset = bitB(16);
  return c;
}

BatteryStatus ToBatteryStatus(const libzqhal_battery_status_t& battery, const libzqhal_status_t& status) {
  BatteryStatus result;
  const int charge = battery.charge_percent;
  if (status.poe_source || status.vbus_source) {
    if (charge > 99) {
      result.state = BatteryStatus::State::ConnectedToExternalPowerAndFullyCharged;
    } else if (charge == 0) {
      result.state = BatteryStatus::State::ConnectedToExternalPowerAndDischarging;
    } else {
      result.state = BatteryStatus::State::ConnectedToExternalPowerAndCharging;
    }
  } else {
    result.state = BatteryStatus::State::Discharging;
  }
  result.chargePercent.chargeValue = Bounded(charge);
  result.chargePercent.shutdownThreshold = Bounded(battery.shutdown_threshold_percent);
  result.chargePercent.maxThreshold = 100;
  result.chargeCurrentMilliAmpere = battery.charge_current_ma;
  // The library's flag is a C bool: exactly 1 when valid.
  const unsigned char valid = *reinterpret_cast<const unsigned char*>(&battery.temperature_valid);
  if (valid == 1) result.temperatureCelsius = static_cast<double>(battery.temperature_celsius);
  constexpr long long kNanosecondsPerMinute = 60'000'000'000LL;
  result.timeToEmpty = ZqTimeInterval(battery.time_to_empty_minutes * kNanosecondsPerMinute);
  result.timeToFull = ZqTimeInterval(battery.time_to_full_minutes * kNanosecondsPerMinute);
  return result;
}

QuillApiType::FactoryDataCardEntry ToFactoryDataCardEntry(unsigned card, libzqhal_small_version_t version,
                                                          const uint8_t* data, uint16_t length) {
  QuillApiType::FactoryDataCardEntry entry{
      QuillApiType::CardId(card), ZqVersion(version & 0xFF, version >> 8, 0, ""), {}};
  if (length > 0 && data != nullptr) entry.data.assign(data, data + length);
  return entry;
}

libzqhal_screen_brightness_t to_screen_brightness(QuillApiType::ScreenBrightness brightness) {
  return Checked<libzqhal_screen_brightness_t>(brightness, 0, 15, "Invalid QuillApiType screen brightness");
}

uint32_t to_buzzer_pattern(Fendral::BuzzerPattern pattern) {
  const auto value = static_cast<int32_t>(pattern);
  if (value < 0 || value > 123) throw std::invalid_argument("Invalid Fendral buzzer pattern");
  if (value == 0) return 49;
  if (value == 1) return 35;
  if (value <= 118) return static_cast<uint32_t>(value - 1);
  return static_cast<uint32_t>(value);
}

uint16_t to_suspend_target(QuillApiType::SuspendTarget target) {
  return Checked<uint16_t>(target, 1, 4, "Invalid QuillApiType suspend target");
}

uint32_t to_version_card_id(QuillApiType::CardId card) {
  if (!QuillApiType::CardId::IsValid(card.GetValue())) {
    throw std::invalid_argument("Invalid QuillApiType AMC card id");
  }
  return card.GetValue();
}

libzqhal_small_version_t to_small_version(const ZqVersion& version) {
  return static_cast<libzqhal_small_version_t>(((version.GetMinor() & 0xFF) << 8) | (version.GetMajor() & 0xFF));
}

}  // namespace ZqHalConverter
