#pragma once

/* The session and the internal operations shared by the library's sources. */

#include <zqf/usb/zqhal/libzqhal/libzqhal.h>

#include <limits.h>
#include <pthread.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZQHAL_MAGIC 0x563EA565u

/* USB conventions of the card. */
#define ZQHAL_REQUEST_TYPE_READ 0xC0
#define ZQHAL_REQUEST_TYPE_WRITE 0x40
#define ZQHAL_MAIN_INTERFACE 0
#define ZQHAL_BULK_OUT 0x01
#define ZQHAL_BULK_IN 0x82
#define ZQHAL_INTERRUPT_IN 0x83
#define ZQHAL_BULK_CHUNK 4096u

/* The name of the settings file that holds the serial authentication block, and its size. */
#define ZQHAL_AUTHENTICATION_FILE "serialAuthenticationBlock"
#define ZQHAL_AUTHENTICATION_SIZE 64

struct libzqhal_handle {
  uint32_t magic;
  libzqhal_callback_functions_t callbacks;
  libzqhal_button_event_callback_t button_callback;
  libzqhal_log_event_callback_t log_callback;
  libzqhal_power_event_callback_t power_callback;
  void* callbacks_user_data;
  void* button_user_data;
  void* log_user_data;
  void* power_user_data;
  int32_t claim_count;
  uint8_t* interrupt_buffer;
  uint16_t interrupt_packet_size;
  uint64_t interrupt_byte_total;
  uint32_t interrupt_read_count;
  uint32_t event_message_count;
  bool version_cached;
  bool capabilities_cached;
  bool power_constants_cached;
  uint16_t cached_product_id;
  uint8_t cached_version_bytes[8];
  uint8_t capabilities_cache[128];
  uint8_t power_constants_cache[256];
  char serial_port_name[PATH_MAX];
  int32_t serial_descriptor; /* -1 while no port is open */
  uint8_t use_serial_port;
  pthread_mutex_t serial_lock;
  uint8_t lock_created;
  uint8_t verbose;
  char settings_directory[PATH_MAX];
  /* The update gate: every operation passes it shared, the firmware update exclusively. */
  pthread_mutex_t gate_mutex;
  pthread_cond_t gate_changed;
  int32_t gate_readers;
  bool gate_writer;
  pthread_t gate_writer_thread;
  uint8_t gate_created;
  uint32_t update_settle_ms; /* the wait after an image upload */
};

/* ---- Messages ------------------------------------------------------------------------------ */

/* One line on standard error: "libzqhal error [function(line)]: text" or "libzqhal warning ...". */
void zqhal_report(bool warning, const char* function, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
/* Progress lines of verbose mode, on standard output. */
void zqhal_verbose(const libzqhal_handle_t* handle, const char* format, ...) __attribute__((format(printf, 2, 3)));

#define ZQHAL_ERROR(...) zqhal_report(false, __func__, __LINE__, __VA_ARGS__)
#define ZQHAL_WARNING(...) zqhal_report(true, __func__, __LINE__, __VA_ARGS__)
/* A report in the name of another function (a helper reporting for its caller). */
#define ZQHAL_ERROR_AS(name, ...) zqhal_report(false, name, __LINE__, __VA_ARGS__)

/* The entry point's own report of a failure of its internal operation. */
#define ZQHAL_ENTRY_FAILURE(result, text)                     \
  do {                                                        \
    if ((result) != 0) ZQHAL_ERROR("(0x%x) " text, (result)); \
  } while (0)

/* ---- Entry-point checks ------------------------------------------------------------------ */

/* 0, or LIBZQHAL_ERROR_INVALID_HANDLE after "Handle is a NULL-pointer." / "Handle is invalid.". */
uint32_t zqhal_check_handle(const libzqhal_handle_t* handle, const char* function);
/* The transport check of operations that move bulk data: the serial line, or a claimed interface. */
uint32_t zqhal_check_transport(const libzqhal_handle_t* handle, const char* function);
/* The check of USB-only operations: a claimed interface. */
uint32_t zqhal_check_claimed(const libzqhal_handle_t* handle, const char* function);
/* LIBZQHAL_ERROR_INVALID_ARGUMENT after "(0x80000003) The given <what> pointer is NULL.". */
uint32_t zqhal_null_pointer(const char* function, const char* what);

#define ZQHAL_CHECK_HANDLE(handle)                                      \
  do {                                                                  \
    const uint32_t zqhal_check_ = zqhal_check_handle(handle, __func__); \
    if (zqhal_check_ != 0) return zqhal_check_;                         \
  } while (0)
#define ZQHAL_CHECK_TRANSPORT(handle)                                      \
  do {                                                                     \
    const uint32_t zqhal_check_ = zqhal_check_transport(handle, __func__); \
    if (zqhal_check_ != 0) return zqhal_check_;                            \
  } while (0)
#define ZQHAL_CHECK_CLAIMED(handle)                                      \
  do {                                                                   \
    const uint32_t zqhal_check_ = zqhal_check_claimed(handle, __func__); \
    if (zqhal_check_ != 0) return zqhal_check_;                          \
  } while (0)
#define ZQHAL_CHECK_POINTER(pointer, what)                            \
  do {                                                                \
    if ((pointer) == NULL) return zqhal_null_pointer(__func__, what); \
  } while (0)

/* ---- The update gate ----------------------------------------------------------------------- */

/* An operation's entry: the handle check, then the gate shared until the entry returns. Operations
 * of the session wait while a firmware update runs; an operation called from within another on
 * the same thread (a host callback's) passes. */
libzqhal_handle_t* zqhal_gate_enter_shared(libzqhal_handle_t* handle);
void zqhal_gate_leave_shared(libzqhal_handle_t** guard);
/* The update's entry: waits for the operations in progress to end and keeps new ones waiting.
 * LIBZQHAL_ERROR_SERIAL_LOCK when the calling thread is inside an operation of the session. */
uint32_t zqhal_gate_enter_exclusive(libzqhal_handle_t* handle);
void zqhal_gate_leave_exclusive(libzqhal_handle_t* handle);

#define ZQHAL_ENTER(handle)                                                                        \
  ZQHAL_CHECK_HANDLE(handle);                                                                      \
  libzqhal_handle_t* zqhal_gate_guard_ __attribute__((cleanup(zqhal_gate_leave_shared), unused)) = \
      zqhal_gate_enter_shared(handle)

/* ---- Checksum ------------------------------------------------------------------------------ */

uint32_t zqhal_crc32(uint32_t previous, const uint8_t* data, size_t length);

/* ---- Serial line ----------------------------------------------------------------------------- */

uint32_t zqhal_uart_open_serial_port(libzqhal_handle_t* handle, const char* device_name);
uint32_t zqhal_uart_close_serial_port(libzqhal_handle_t* handle);
/* A write request and its data in packets of 1024 bytes, each acknowledged. */
uint32_t zqhal_uart_write_request(libzqhal_handle_t* handle, uint8_t command, uint16_t value, uint16_t index,
                                  const uint8_t* request_data, uint16_t request_data_length, const uint8_t* data,
                                  uint32_t data_length);
/* A read request; gathers `expected_length` bytes from the response packets. */
uint32_t zqhal_uart_read_request(libzqhal_handle_t* handle, uint8_t command, uint16_t value, uint16_t index,
                                 const uint8_t* request_data, uint16_t request_data_length, uint8_t* destination,
                                 uint32_t expected_length);
uint32_t zqhal_authenticate_uart_connection(libzqhal_handle_t* handle);

/* Stuffs, delimits and writes one frame of at most 1032 bytes. */
uint32_t _zqhal_uart_encode_and_submit_frame(libzqhal_handle_t* handle, const uint8_t* frame, size_t length);
/* The byte stuffing. Returns the stuffed length (at most length + length / 254 + 1). */
size_t zqhal_cobs_encode(const uint8_t* input, size_t length, uint8_t* output);
/* Decodes up to the first zero code; returns the decoded length, at most `capacity`. */
size_t zqhal_cobs_decode(const uint8_t* input, size_t length, uint8_t* output, size_t capacity);

/* ---- USB ----------------------------------------------------------------------------------- */

uint32_t zqhal_claim_usb_main_interface(libzqhal_handle_t* handle);
uint32_t zqhal_release_usb_main_interface(libzqhal_handle_t* handle);
uint32_t zqhal_write_usb_bulk_data(libzqhal_handle_t* handle, const uint8_t* data, uint32_t length);
uint32_t zqhal_read_usb_bulk_data(libzqhal_handle_t* handle, uint8_t* buffer, uint32_t length);

/* ---- Command transfers -------------------------------------------------------------------- */

/* The transport halves of one command, reporting as `who` ("UART read request failed." and the
 * like). A USB control read must deliver exactly `length` bytes. */
uint32_t zqhal_uart_read_command(libzqhal_handle_t* handle, const char* who, uint8_t command, uint16_t value,
                                 uint16_t index, const uint8_t* request_data, uint16_t request_data_length,
                                 uint8_t* destination, uint32_t length);
uint32_t zqhal_uart_write_command(libzqhal_handle_t* handle, const char* who, uint8_t command, uint16_t value,
                                  uint16_t index, const uint8_t* request_data, uint16_t request_data_length,
                                  const uint8_t* data, uint32_t data_length);
uint32_t zqhal_usb_control_read(libzqhal_handle_t* handle, const char* who, uint8_t command, uint16_t value,
                                uint16_t index, uint8_t* buffer, uint16_t length);
/* `failure` replaces "(0x%x) USB control write handler failed." when not NULL (it takes the
 * status as its one argument). */
uint32_t zqhal_usb_control_write(libzqhal_handle_t* handle, const char* who, uint8_t command, uint16_t value,
                                 uint16_t index, const uint8_t* data, uint16_t length, const char* failure);

/* One read or write of a command over the session's transport, as the dispatcher of the
 * operation `operation` ("get_device_status": zqhal_get_device_status with its transport halves
 * _zqhal_get_device_status_via_uart and _via_usb). A failure is reported as
 * "(0x%x) Failed to <text> over UART." or "... over USB.". */
uint32_t zqhal_read_command(libzqhal_handle_t* handle, const char* operation, const char* text, uint8_t command,
                            uint16_t value, uint16_t index, uint8_t* buffer, uint16_t length);
uint32_t zqhal_write_command(libzqhal_handle_t* handle, const char* operation, const char* text, uint8_t command,
                             uint16_t value, uint16_t index, const uint8_t* data, uint16_t length);
/* The reporting names of an operation's dispatcher and transport halves. */
typedef struct {
  char dispatcher[96];
  char uart[96];
  char usb[96];
} zqhal_names_t;
void zqhal_operation_names(const char* operation, zqhal_names_t* names);

/* ---- Commands used across sources ---------------------------------------------------------- */

uint32_t zqhal_get_device_version(libzqhal_handle_t* handle, libzqhal_device_version_t* version);
uint32_t zqhal_get_device_capabilities(libzqhal_handle_t* handle, libzqhal_capabilities_t* capabilities);
uint32_t zqhal_get_device_status(libzqhal_handle_t* handle, libzqhal_status_t* status);
uint32_t zqhal_get_device_list(libzqhal_handle_t* handle, libzqhal_device_list_entry_t** entries, uint16_t* count);
uint32_t zqhal_write_new_controller_image(libzqhal_handle_t* handle, const uint8_t* image, uint32_t size,
                                          uint32_t version, uint32_t slot);
/* ---- EEPROMs and I2C ---------------------------------------------------------------------- */

#define ZQHAL_BUS_GENERIC 1 /* a generic I2C bus or an EEPROM node */
#define ZQHAL_BUS_BMC 2     /* the battery management controller's bus */
#define ZQHAL_M24512_SIZE 65536u
#define ZQHAL_M24512_PAGE 128u
#define ZQHAL_ROLE_PRIMARY_EEPROM 2u
#define ZQHAL_ROLE_SECONDARY_EEPROM 3u

uint32_t zqhal_get_eeprom_properties(libzqhal_handle_t* handle, uint16_t node_id,
                                     libzqhal_eeprom_properties_t* properties);
uint32_t zqhal_write_data_to_eeprom(libzqhal_handle_t* handle, uint16_t node_id, uint32_t memory, uint32_t address,
                                    const uint8_t* data, uint32_t size);
uint32_t zqhal_read_data_from_eeprom(libzqhal_handle_t* handle, uint16_t node_id, uint32_t memory, uint32_t address,
                                     uint8_t* buffer, uint32_t size);
/* Fills the range with 0xFF in writes of at most 4096 bytes. */
uint32_t zqhal_erase_eeprom_range(libzqhal_handle_t* handle, uint16_t node_id, uint32_t memory, uint32_t start,
                                  uint32_t size);
uint32_t zqhal_write_data_to_i2c_device(libzqhal_handle_t* handle, uint8_t bus_kind, uint8_t bus_index,
                                        uint8_t device_address, uint32_t register_address, uint8_t address_size,
                                        const uint8_t* data, uint32_t length, uint32_t endpoint, uint16_t parameter1,
                                        uint16_t parameter2);
uint32_t zqhal_read_data_from_i2c_device(libzqhal_handle_t* handle, uint8_t bus_kind, uint8_t bus_index,
                                         uint8_t device_address, uint32_t register_address, uint8_t address_size,
                                         uint8_t* buffer, uint32_t length, uint32_t endpoint, uint16_t parameter1,
                                         uint16_t parameter2);
/* A write to an M24512 EEPROM page by page, read back and compared (LIBZQHAL_ERROR_FRAME_VERIFICATION
 * when it differs). */
uint32_t _zqhal_write_data_to_i2c_eeprom(libzqhal_handle_t* handle, uint8_t bus_kind, uint8_t bus_index,
                                         uint8_t device_address, uint32_t address, const uint8_t* data, uint32_t size);
/* A write to an EEPROM node, read back and compared. */
uint32_t _zqhal_write_section_data_to_eeprom(libzqhal_handle_t* handle, uint16_t node_id, uint32_t address,
                                             uint32_t memory, const uint8_t* data, uint32_t size);
/* The node of the first EEPROM of the device list with the role; LIBZQHAL_ERROR_NOT_FOUND. */
uint32_t _zqhal_get_node_id_for_eeprom_with_role(libzqhal_handle_t* handle, uint32_t role, uint16_t* node_id);
uint32_t _zqhal_get_bus_index_and_device_addresses_for_card_id(uint32_t card_id, uint8_t* bus_index,
                                                               uint8_t* device_address);

/* Decodes one 12-byte log record; `bmc_log` names the file by the BMC table. */
void zqhal_decode_log_record(const uint8_t* record, bool bmc_log, libzqhal_device_log_entry_t* entry);

/* Little-endian fields. */
static inline uint16_t zqhal_u16(const uint8_t* bytes) { return (uint16_t)(bytes[0] | (bytes[1] << 8)); }
static inline uint32_t zqhal_u32(const uint8_t* bytes) {
  return (uint32_t)bytes[0] | ((uint32_t)bytes[1] << 8) | ((uint32_t)bytes[2] << 16) | ((uint32_t)bytes[3] << 24);
}
static inline void zqhal_put_u16(uint8_t* bytes, uint16_t value) {
  bytes[0] = (uint8_t)value;
  bytes[1] = (uint8_t)(value >> 8);
}
static inline void zqhal_put_u32(uint8_t* bytes, uint32_t value) {
  bytes[0] = (uint8_t)value;
  bytes[1] = (uint8_t)(value >> 8);
  bytes[2] = (uint8_t)(value >> 16);
  bytes[3] = (uint8_t)(value >> 24);
}

#ifdef __cplusplus
}
#endif
