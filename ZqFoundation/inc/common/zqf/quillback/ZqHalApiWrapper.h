#pragma once

#include <zqf/io/ZqIoUtils.h>
#include <zqf/quillback/QuillApiTypes.h>
#include <zqf/usb/zqhal/libzqhal/libzqhal_types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

class ZqDataBlock;
class ZqKeyValueList;
class ZqThread;
class ZqUsbDevice;

// What the library hands back to every host callback as its user data.
struct ZqHalUserContext {
  ZqHalUserContext();
  ~ZqHalUserContext();
  ZqHalUserContext(const ZqHalUserContext&) = delete;
  ZqHalUserContext& operator=(const ZqHalUserContext&) = delete;

  std::shared_ptr<ZqUsbDevice> device;
  // The parsed JSON documents of an update; the address of each is its handle.
  std::list<std::unique_ptr<ZqKeyValueList>> documents;
  // The archive files an update extracted, alive while the library uses their bytes.
  std::list<std::shared_ptr<ZqDataBlock>> files;
};

// The host callbacks: USB transfers on the context's device, and the firmware update's archive
// files, JSON documents and SHA-256 check. Each returns 0, or 0x80000000 after logging the
// failure; none throws.
namespace Usb {
uint32_t usb_claim_interface_handler(uint8_t number, void* userData);
uint32_t usb_release_interface_handler(uint8_t number, void* userData);
uint32_t usb_control_read_handler(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint8_t* buffer,
                                  uint16_t length, uint16_t* transferred, void* userData);
uint32_t usb_control_write_handler(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                                   const uint8_t* data, uint16_t length, void* userData);
uint32_t usb_bulk_read_handler(uint8_t endpoint, uint8_t* buffer, uint32_t length, uint32_t* transferred,
                               void* userData);
uint32_t usb_bulk_write_handler(uint8_t endpoint, const uint8_t* data, uint32_t length, uint32_t* transferred,
                                void* userData);
uint32_t usb_interrupt_max_packet_size_handler(uint8_t endpoint, uint16_t* size, void* userData);
uint32_t usb_interrupt_read_handler(uint8_t endpoint, uint8_t* buffer, uint32_t length, uint32_t* transferred,
                                    void* userData);
std::vector<uint8_t> CreateLibusbDataBuffer(const uint8_t* data, size_t length);
}  // namespace Usb

namespace Update {
uint32_t update_get_file_from_archive_handler(void* archive, const char* name, const uint8_t** data, uint32_t* size,
                                              void* userData);
uint32_t update_free_file_data_handler(const uint8_t* data, void* userData);
uint32_t update_get_parsed_json_handler(const char* text, uint32_t length, void** document, void* userData);
uint32_t update_free_json_handler(void* document, void* userData);
uint32_t update_has_key_handler(void* document, const char* key, bool* present, void* userData);
uint32_t update_get_kvl_from_json_handler(void* document, const char* key, void** nested, void* userData);
uint32_t update_get_string_from_json_handler(void* document, const char* key, const char** text, uint32_t* length,
                                             void* userData);
uint32_t update_get_bool_from_json_handler(void* document, const char* key, bool* value, void* userData);
uint32_t update_get_double_from_json_handler(void* document, const char* key, double* value, void* userData);
uint32_t update_verify_sha256_checksum_handler(const uint8_t* data, uint32_t length, const char* expected,
                                               void* userData);
}  // namespace Update

// The 18-slot table of the callbacks above.
libzqhal_callback_functions_t GetLibZqHalCallbackFunctions();

// One library session with one controller card on USB: opens it, registers the host callbacks,
// runs the event thread "ZqHalEvents" and offers the card's operations with the value types.
// Every library status other than 0 becomes a std::runtime_error naming the operation and the
// status. The operations are serialised by a lock of the session; only the event thread's
// interrupt poll runs beside them. Destruction never throws: failures on a card that has left
// the bus are logged. Neither copied nor moved.
class ZqHalApiWrapper {
 public:
  // Throws "Invalid USB device", "Found no available MCU usb configurations", "libzqhal_open
  // failed: invalid handler" and the device's errors.
  explicit ZqHalApiWrapper(std::shared_ptr<ZqUsbDevice> device);
  ~ZqHalApiWrapper();
  ZqHalApiWrapper(const ZqHalApiWrapper&) = delete;
  ZqHalApiWrapper& operator=(const ZqHalApiWrapper&) = delete;

  // The handlers run on the event thread; empty ones are not registered.
  void StartEventThread(QuillApiType::ButtonEventHandler button, QuillApiType::PowerEventHandler power,
                        QuillApiType::LogEventHandler log);
  void StopEventThread();

  void SetScreenBrightness(const QuillApiType::ScreenBrightness brightness);
  QuillApiType::ScreenBrightness GetScreenBrightness();
  void ActivateBuzzer(Fendral::BuzzerPattern pattern);
  // Throws "Screen frame exceeds maximum frame size" for a block larger than the screen takes.
  void WriteCompleteScreenFrame(ZqDataBlock& frame);
  void SuspendDevice(QuillApiType::SuspendTarget target, std::chrono::milliseconds duration);
  std::vector<QuillApiType::LogEntry> GetDeviceLog() const;
  std::vector<QuillApiType::LogEntry> GetBatteryDeviceLog() const;
  BatteryStatus GetBatteryStatus() const;
  QuillApiType::Version GetVersion() const;
  QuillApiType::Status GetStatus() const;
  QuillApiType::Capabilities GetCapabilities() const;
  QuillApiType::BootState GetBootState() const;
  void RebootController();
  QuillApiType::FactoryData ReadFactoryData(const std::vector<QuillApiType::CardId::Id>& cards);
  // Status 0x80000011 throws "MCU update firmware version already installed".
  void UpdateControllerFirmware(ZqIoUtils::ArchiveReader& archive, bool flag);
  void WriteFactoryData(const QuillApiType::FactoryData& data);
  void WriteDefaultData(const std::vector<QuillApiType::CardId>& cards);
  // Throws "Minimum firmware version can not have a non-zero build number".
  void WriteMinimumFirmwareVersion(const ZqVersion& version);
  void WriteProductionReleaseFlag(bool flag);

 private:
  struct Handlers {
    QuillApiType::ButtonEventHandler button;
    QuillApiType::PowerEventHandler power;
    QuillApiType::LogEventHandler log;
  };

  void RunEvents();
  static void OnButton(libzqhal_button_index_t index, libzqhal_button_state_t state, void* userData);
  static void OnPower(libzqhal_power_event_t event, int32_t value, void* userData);
  static void OnLog(const libzqhal_device_log_entry_t* entry, void* userData);

  ZqHalUserContext context_;
  std::unique_ptr<ZqThread> eventThread_;
  std::atomic<bool> running_{false};
  bool threadStarted_ = false;
  libzqhal_handle_t* handle_ = nullptr;
  libzqhal_callback_functions_t callbacks_{};
  Handlers handlers_;
  std::mutex factoryMutex_;
  // Serialises the operations of the session.
  mutable std::recursive_mutex operationMutex_;
};
