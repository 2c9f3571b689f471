/*
 * Drives a quill device through one libzqhal session, turning typed requests into library calls
 * and the library's structs back into framework types. The constructor opens the USB device, opens
 * the session and registers the callback table, with context_ as the user data its handlers
 * receive. Device operations hold operationMutex_ around their library calls and report a failed
 * status as an exception through Check. Button, power and log events come in on a separate thread,
 * which StartEventThread starts once the handlers are registered. That thread uses handle_ without
 * the mutex, so it has to be joined before the session is closed.
 */
#include <zqf/quillback/ZqHalApiWrapper.h>

#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/thread/ZqThread.h>
#include <zqf/usb/access/ZqUsbDevice.h>
#include <zqf/usb/zqhal/libzqhal/libzqhal.h>

#include <algorithm>
#include <chrono>
#include <source_location>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

// Throws for a status other than 0, naming the call's place and the calling operation.
void Check(uint32_t status, const std::source_location& where = std::source_location::current()) {
  // The default argument for the location is evaluated where Check is called, so the message
  // points at the failing library call and not at this helper.
  if (status == LIBZQHAL_SUCCESS) return;
  throw std::runtime_error(std::string(where.file_name()) + "(" + std::to_string(where.line()) + ":" +
                           std::to_string(where.column()) + "), " + where.function_name() +
                           ", zqhal error: " + std::to_string(status));
}

// Registering an event callback again replaces the earlier one; the library says so.
void CheckRegistration(uint32_t status, const std::source_location& where = std::source_location::current()) {
  if (status == LIBZQHAL_WARNING_OVERWRITTEN) return;
  // Passing the location on keeps the caller's line in the message; without it Check would report
  // this line for each failed registration.
  Check(status, where);
}

}  // namespace

// The steps build on each other: the device is opened and its first available configuration made
// active before the library session exists. The event thread object is only created here and runs
// nothing until StartEventThread. The library is given the addresses of callbacks_ and context_,
// so both members must stay in place for as long as handle_ is open.
ZqHalApiWrapper::ZqHalApiWrapper(std::shared_ptr<ZqUsbDevice> device) {
  if (!device) throw std::runtime_error("Invalid USB device");
  context_.device = std::move(device);
  eventThread_ = std::make_unique<ZqThread>([this] { RunEvents(); }, "ZqHalEvents", ZqThreadPoolType::Internal);
  context_.device->Open();
  const auto configurations = context_.device->GetAvailableConfigurations(ZqUsbDevice::ReadOption::Cached);
  if (configurations.empty()) throw std::runtime_error("Found no available MCU usb configurations");
  context_.device->SetActiveConfig(configurations.front());
  handle_ = libzqhal_open();
  if (handle_ == nullptr) throw std::runtime_error("libzqhal_open failed: invalid handler");
  // A constructor that throws does not get its destructor run, so a failure after libzqhal_open
  // has to close the session here or the handle would be lost.
  try {
    callbacks_ = GetLibZqHalCallbackFunctions();
    // Registration comes before the claim because the table holds the claim_interface handler,
    // which reaches the USB device through context_.
    Check(libzqhal_register_callback_handlers(handle_, &callbacks_, &context_));
    Check(libzqhal_claim_usb_main_interface(handle_));
  } catch (...) {
    libzqhal_close(handle_);
    handle_ = nullptr;
    throw;
  }
}

// Tears down in the reverse order of construction: event thread, main interface, session. The
// thread goes first because RunEvents passes handle_ to the library without taking
// operationMutex_. Failures are only logged, since an exception leaving a destructor ends the
// program, and a failed release does not keep the session from being closed.
ZqHalApiWrapper::~ZqHalApiWrapper() {
  try {
    StopEventThread();
  } catch (const std::exception& e) {
    ZqPrintError("ZqHalApiWrapper: stopping the event thread failed: %s", e.what());
  }
  std::lock_guard<std::recursive_mutex> lock(operationMutex_);
  if (handle_ == nullptr) return;
  if (const uint32_t status = libzqhal_release_usb_main_interface(handle_); status != LIBZQHAL_SUCCESS) {
    ZqPrintWarning("ZqHalApiWrapper: releasing the main USB interface failed, zqhal error: %u", status);
  }
  if (const uint32_t status = libzqhal_close(handle_); status != LIBZQHAL_SUCCESS) {
    ZqPrintWarning("ZqHalApiWrapper: closing the session failed, zqhal error: %u", status);
  }
  handle_ = nullptr;
}

// Stores the handlers and registers a static trampoline for each one that is set; an empty handler
// is not registered. The library gets &handlers_ as user data, which is how OnButton, OnPower and
// OnLog find their target without access to the wrapper itself.
void ZqHalApiWrapper::StartEventThread(QuillApiType::ButtonEventHandler button, QuillApiType::PowerEventHandler power,
                                       QuillApiType::LogEventHandler log) {
  {
    std::lock_guard<std::recursive_mutex> lock(operationMutex_);
    handlers_ = {std::move(button), std::move(power), std::move(log)};
    if (handlers_.button)
      CheckRegistration(libzqhal_register_button_event_callback_handler(handle_, &OnButton, &handlers_));
    if (handlers_.power)
      CheckRegistration(libzqhal_register_power_event_callback_handler(handle_, &OnPower, &handlers_));
    if (handlers_.log) CheckRegistration(libzqhal_register_log_event_callback_handler(handle_, &OnLog, &handlers_));
  }
  // The flag must be set before the thread starts, or RunEvents could read false and return at
  // once. threadStarted_ follows Start, so a Start that throws leaves nothing to join.
  running_ = true;
  eventThread_->Start();
  threadStarted_ = true;
}

// Clears running_ before joining, because the loop in RunEvents ends only on that flag and Join
// would otherwise not return. threadStarted_ lets this be called without a started thread, or a
// second time, as happens when the destructor follows an explicit stop.
void ZqHalApiWrapper::StopEventThread() {
  running_ = false;
  if (threadStarted_) {
    eventThread_->Join();
    threadStarted_ = false;
  }
}

// Body of the event thread. It does not take operationMutex_, so device operations need not wait
// for a round of event handling to finish. A stop is noticed only between library calls or between
// the pauses after an error.
void ZqHalApiWrapper::RunEvents() {
  while (running_) {
    if (libzqhal_handle_events(handle_) != LIBZQHAL_SUCCESS) {
      // Twenty pauses of 50 ms make up the 1 second; when running_ turns false during the wait, at
      // most the current pause is still slept through.
      ZqPrintWarning("libzqhal_handle_events error, trying again after 1 second");
      // Paced in small steps so that a stop is not kept waiting.
      for (int i = 0; i < 20 && running_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
}

// Called by the library with the handlers_ address given at registration. Exceptions from the
// conversion or the handler are logged here, because they must not unwind into the library code
// that made the call. OnPower and OnLog follow the same rule.
void ZqHalApiWrapper::OnButton(libzqhal_button_index_t index, libzqhal_button_state_t state, void* userData) {
  auto& handlers = *static_cast<Handlers*>(userData);
  try {
    handlers.button(ZqHalConverter::ToButtonIndex(index), ZqHalConverter::ToButtonState(state));
  } catch (const std::exception& e) {
    ZqPrintError("ZqHalApiWrapper: button event handler failed: %s", e.what());
  }
}

void ZqHalApiWrapper::OnPower(libzqhal_power_event_t event, int32_t value, void* userData) {
  auto& handlers = *static_cast<Handlers*>(userData);
  try {
    handlers.power(ZqHalConverter::ToPowerEvent(event), value);
  } catch (const std::exception& e) {
    ZqPrintError("ZqHalApiWrapper: power event handler failed: %s", e.what());
  }
}

void ZqHalApiWrapper::OnLog(const libzqhal_device_log_entry_t* entry, void* userData) {
  auto& handlers = *static_cast<Handlers*>(userData);
  try {
    // A null entry is dropped silently, since the conversion needs an entry to dereference.
    if (entry != nullptr) handlers.log(ZqHalConverter::ToLogEntry(*entry));
  } catch (const std::exception& e) {
    ZqPrintError("ZqHalApiWrapper: log event handler failed: %s", e.what());
  }
}

void ZqHalApiWrapper::SetScreenBrightness(const QuillApiType::ScreenBrightness brightness) {
  // Converted before the lock is taken, so a value the converter rejects costs neither the mutex
  // nor a device call.
  const libzqhal_screen_brightness_t level = ZqHalConverter::to_screen_brightness(brightness);
  std::lock_guard<std::recursive_mutex> lock(operationMutex_);
  Check(libzqhal_set_device_screen_brightness(handle_, level));
}

QuillApiType::ScreenBrightness ZqHalApiWrapper::GetScreenBrightness() {
  std::lock_guard<std::recursive_mutex> lock(operationMutex_);
  libzqhal_screen_brightness_t level = 0;
  Check(libzqhal_get_device_screen_brightness(handle_, &level));
  return ZqHalConverter::ToScreenBrightness(level);
}

void ZqHalApiWrapper::ActivateBuzzer(Fendral::BuzzerPattern pattern) {
  const uint32_t number = ZqHalConverter::to_buzzer_pattern(pattern);
  std::lock_guard<std::recursive_mutex> lock(operationMutex_);
  Check(libzqhal_activate_device_buzzer_pattern(handle_, number));
}

// Asks the device for its frame limit on each call and compares before writing. A frame of exactly
// max_frame_size bytes passes; one byte more throws and nothing is sent. Both library calls run
// under one lock, so no other locked operation comes between the check and the write.
void ZqHalApiWrapper::WriteCompleteScreenFrame(ZqDataBlock& frame) {
  std::lock_guard<std::recursive_mutex> lock(operationMutex_);
  libzqhal_screen_properties_t properties{};
  Check(libzqhal_get_device_screen_properties(handle_, &properties));
  if (frame.Size() > properties.max_frame_size) throw std::runtime_error("Screen frame exceeds maximum frame size");
  Check(libzqhal_write_complete_screen_frame(handle_, static_cast<const uint8_t*>(frame.Data()),
                                             static_cast<uint32_t>(frame.Size())));
}

void ZqHalApiWrapper::SuspendDevice(QuillApiType::SuspendTarget target, std::chrono::milliseconds duration) {
  const uint16_t number = ZqHalConverter::to_suspend_target(target);
  // The library takes the duration in 16 bits, so it is limited before it is narrowed: 70000 ms
  // becomes 65535, where a bare cast would wrap to 4464, and a negative duration becomes 0.
  const auto milliseconds = static_cast<uint16_t>(std::clamp<long long>(duration.count(), 0, 65535));
  std::lock_guard<std::recursive_mutex> lock(operationMutex_);
  Check(libzqhal_suspend_device(handle_, number, milliseconds));
}

std::vector<QuillApiType::LogEntry> ZqHalApiWrapper::GetDeviceLog() const {
  std::lock_guard<std::recursive_mutex> lock(operationMutex_);
  libzqhal_device_log_entry_t* entries = nullptr;
  uint16_t count = 0;
  Check(libzqhal_get_device_log(handle_, &entries, &count));
  // The entries belong to the library's allocation, so they have to be converted before they are
  // given back by the free call below.
  std::vector<QuillApiType::LogEntry> result = ZqHalConverter::ToLogEntries(entries, count);
  Check(libzqhal_free_device_log(entries));
  return result;
}

std::vector<QuillApiType::LogEntry> ZqHalApiWrapper::GetBatteryDeviceLog() const {
  std::lock_guard<std::recursive_mutex> lock(operationMutex_);
  libzqhal_device_log_entry_t* entries = nullptr;
  uint16_t count = 0;
  Check(libzqhal_get_bmc_device_log(handle_, &entries, &count));
  std::vector<QuillApiType::LogEntry> result = ZqHalConverter::ToLogEntries(entries, count);
  // The battery log is released with the same function as the device log.
  Check(libzqhal_free_device_log(entries));
  return result;
}

// Combines two library queries, battery and general status. Holding the lock across both keeps
// other operations of this wrapper from running between them.
BatteryStatus ZqHalApiWrapper::GetBatteryStatus() const {
  std::lock_guard<std::recursive_mutex> lock(operationMutex_);
  libzqhal_battery_status_t battery{};
  libzqhal_status_t status{};
  Check(libzqhal_get_device_battery_status(handle_, &battery));
  Check(libzqhal_get_device_status(handle_, &status));
  return ZqHalConverter::ToBatteryStatus(battery, status);
}

QuillApiType::Version ZqHalApiWrapper::GetVersion() const {
  std::lock_guard<std::recursive_mutex> lock(operationMutex_);
  libzqhal_device_version_t version{};
  Check(libzqhal_get_device_version(handle_, &version));
  return ZqHalConverter::ToVersion(version);
}

QuillApiType::Status ZqHalApiWrapper::GetStatus() const {
  std::lock_guard<std::recursive_mutex> lock(operationMutex_);
  libzqhal_status_t status{};
  Check(libzqhal_get_device_status(handle_, &status));
  return ZqHalConverter::ToStatus(status);
}

QuillApiType::Capabilities ZqHalApiWrapper::GetCapabilities() const {
  std::lock_guard<std::recursive_mutex> lock(operationMutex_);
  libzqhal_capabilities_t capabilities{};
  Check(libzqhal_get_device_capabilities(handle_, &capabilities));
  return ZqHalConverter::ToCapabilities(capabilities);
}

QuillApiType::BootState ZqHalApiWrapper::GetBootState() const {
  std::lock_guard<std::recursive_mutex> lock(operationMutex_);
  libzqhal_device_boot_state_t state{};
  Check(libzqhal_get_device_boot_state(handle_, &state));
  return ZqHalConverter::ToBootState(state);
}

void ZqHalApiWrapper::RebootController() {
  std::lock_guard<std::recursive_mutex> lock(operationMutex_);
  Check(libzqhal_reset_device(handle_));
}

// Reads the cards one by one and skips those that fail: the error is logged and the loop goes on,
// so the result can hold fewer entries than cards were asked for, or none. Callers have to match
// entries by their card ID and not by position. factoryMutex_ is taken before operationMutex_ here
// and in both factory write methods; keep that order, since the reverse in one place could
// deadlock.
QuillApiType::FactoryData ZqHalApiWrapper::ReadFactoryData(const std::vector<QuillApiType::CardId::Id>& cards) {
  std::lock_guard<std::mutex> factory(factoryMutex_);
  std::lock_guard<std::recursive_mutex> lock(operationMutex_);
  QuillApiType::FactoryData result;
  for (const QuillApiType::CardId::Id card : cards) {
    const auto id = static_cast<unsigned>(card);
    if (card == QuillApiType::CardId::Id::Battery) {
      ZqPrintWarning(
          "Don't check if battery card eeprom (%d) has written factory data. Read/write to battery card eeprom is "
          "broken/unknown.",
          static_cast<int>(id));
      continue;
    }
    try {
      ZqPrintMessage("Reading factory data from card ID %d", static_cast<int>(id));
      const uint32_t libraryId = ZqHalConverter::to_version_card_id(QuillApiType::CardId(card));
      libzqhal_small_version_t version = 0;
      Check(libzqhal_get_board_version_for_card(handle_, libraryId, &version));
      uint8_t* data = nullptr;
      uint16_t length = 0;
      Check(libzqhal_read_production_data_for_card(handle_, libraryId, &data, &length));
      // An empty read counts as a failure of this card. A buffer may come with it even so, and is
      // released before the throw.
      if (length == 0) {
        if (data != nullptr) libzqhal_free_production_data_buffer(data);
        throw std::runtime_error("No production data found");
      }
      QuillApiType::FactoryDataCardEntry entry;
      // The buffer is released here when the conversion fails, because the outer handler, which
      // logs and moves on, no longer has data in scope.
      try {
        entry = ZqHalConverter::ToFactoryDataCardEntry(id, version, data, length);
      } catch (...) {
        libzqhal_free_production_data_buffer(data);
        throw;
      }
      result.entries.push_back(std::move(entry));
      Check(libzqhal_free_production_data_buffer(data));
    } catch (const std::exception& e) {
      ZqPrintWarning("Not able to read factory data from card ID %d, %s", static_cast<int>(id), e.what());
    }
  }
  return result;
}

void ZqHalApiWrapper::UpdateControllerFirmware(ZqIoUtils::ArchiveReader& archive, bool flag) {
  std::lock_guard<std::recursive_mutex> lock(operationMutex_);
  // The address of archive travels through the library as an untyped pointer, and
  // update_get_file_from_archive_handler casts it back to ArchiveReader. The reader therefore has
  // to outlive this call and must be passed as exactly that type.
  const uint32_t status = libzqhal_update_firmware(handle_, &archive, flag);
  // Singled out to give a readable reason; through Check it would appear only as a status number.
  if (status == LIBZQHAL_ERROR_FIRMWARE_IDENTICAL) {
    throw std::runtime_error("MCU update firmware version already installed");
  }
  Check(status);
}

// Writes version and then data for each card. Unlike ReadFactoryData it stops at the first
// failure, and the cards handled before that stay written.
void ZqHalApiWrapper::WriteFactoryData(const QuillApiType::FactoryData& data) {
  std::lock_guard<std::mutex> factory(factoryMutex_);
  std::lock_guard<std::recursive_mutex> lock(operationMutex_);
  for (const QuillApiType::FactoryDataCardEntry& entry : data.entries) {
    const unsigned id = entry.id.GetValue();
    if (entry.id.GetId() == QuillApiType::CardId::Id::Battery) {
      ZqPrintWarning(
          "Writing factory data to battery card eeprom (%d) is ignored. Read/write to battery card eeprom is "
          "broken/unknown.",
          static_cast<int>(id));
      continue;
    }
    ZqPrintMessage("Writing factory data for card ID (%d)", static_cast<int>(id));
    // The library takes the length in 16 bits, and a size of 65536 would narrow to 0. The test
    // stands before both writes, so an oversized entry leaves its card's version untouched too.
    if (entry.data.size() > 65535) throw std::runtime_error("Production data exceeds 65535 bytes");
    const uint32_t libraryId = ZqHalConverter::to_version_card_id(entry.id);
    Check(libzqhal_write_board_version_for_card(handle_, libraryId, ZqHalConverter::to_small_version(entry.version)));
    Check(libzqhal_write_production_data_for_card(handle_, libraryId, entry.data.data(),
                                                  static_cast<uint16_t>(entry.data.size())));
  }
}

// Stops at the first failing card, like WriteFactoryData. It calls GetVersion while already
// holding operationMutex_, which is why that mutex is recursive; a plain one would deadlock here.
// factoryMutex_ is not recursive, so the factory methods must not call one another.
void ZqHalApiWrapper::WriteDefaultData(const std::vector<QuillApiType::CardId>& cards) {
  std::lock_guard<std::mutex> factory(factoryMutex_);
  std::lock_guard<std::recursive_mutex> lock(operationMutex_);
  for (const QuillApiType::CardId& card : cards) {
    const unsigned id = card.GetValue();
    if (card.GetId() == QuillApiType::CardId::Id::Battery) {
      ZqPrintWarning(
          "Writing default data to battery card eeprom (%d) is ignored. Read/write to battery card eeprom is "
          "broken/unknown.",
          static_cast<int>(id));
      continue;
    }
    // The version is queried only for the Plumet card, as the first condition cuts the second
    // short. The result decides just whether to warn; the default data is written either way.
    if (card.GetId() == QuillApiType::CardId::Id::Plumet && !GetVersion().isBootstrapImage) {
      ZqPrintWarning(
          "Writing default data to Plumet card eeprom (%d) will remove icons for AMC firmware version 2.0.3 or "
          "higher. The screen will not work on next boot in this case. Running an update of the AMC firmware will "
          "solve the problem.",
          static_cast<int>(id));
    }
    ZqPrintMessage("Writing default data for card ID (%d)", static_cast<int>(id));
    Check(libzqhal_write_default_data_for_card(handle_, ZqHalConverter::to_version_card_id(card)));
  }
}

void ZqHalApiWrapper::WriteMinimumFirmwareVersion(const ZqVersion& version) {
  ZqPrintMessage("Writing minimum firmware version: %s", version.ToString(ZqVersion::Full).c_str());
  // Only versions with build 0 are accepted, and others are refused before the device is touched.
  // The message above is logged first, so its presence does not show that the write took place.
  if (version.GetBuild() != 0)
    throw std::runtime_error("Minimum firmware version can not have a non-zero build number");
  std::lock_guard<std::recursive_mutex> lock(operationMutex_);
  Check(libzqhal_write_minimum_firmware_version(handle_, ZqHalConverter::to_small_version(version)));
}

void ZqHalApiWrapper::WriteProductionReleaseFlag(bool flag) {
  ZqPrintMessage("Writing production release flag: %d", flag ? 1 : 0);
  std::lock_guard<std::recursive_mutex> lock(operationMutex_);
  Check(libzqhal_toggle_production_release_stamp(handle_, flag ? 1 : 0));
}
