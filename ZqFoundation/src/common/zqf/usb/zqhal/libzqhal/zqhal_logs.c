/* The card's logs (its own device log and its battery management controller's), the boot state
 * and the device list. */

#include "zqhal_internal.h"

#include <stdlib.h>
#include <string.h>

#define ZQHAL_LOG_RECORD_SIZE 12u
#define ZQHAL_DEVICE_ENTRY_SIZE 17u

/* ---- Source file names -------------------------------------------------------------------- */

static const char kUnknownFile[] = "unknown_file";

/* The controller card firmware's files 0 to 71 and 128 to 142. */
static const char* const kControllerFiles[72] = {"main",
                                                 "rtos",
                                                 "status",
                                                 "capabilities",
                                                 "version",
                                                 "interrupt_handler",
                                                 "main_queue",
                                                 "user_event_queue",
                                                 "bulk_transfer_handler",
                                                 "control_request_handler",
                                                 "test",
                                                 "i2c",
                                                 "setup",
                                                 "io_card",
                                                 "max7315",
                                                 "rtos_manager",
                                                 "logging",
                                                 "button_handler",
                                                 "spi",
                                                 "st7789",
                                                 "screen",
                                                 "configuration",
                                                 "ltc2990",
                                                 "ltc4313",
                                                 "m24512",
                                                 "eeprom",
                                                 "pca9546a",
                                                 "ptn5110",
                                                 "cbtl08gp053",
                                                 "battery_card",
                                                 "device_manager",
                                                 "gpio",
                                                 "buzzer",
                                                 "pwm_timer",
                                                 "led",
                                                 "power",
                                                 "power_vbus",
                                                 "power_battery",
                                                 "metric_sensor_queue",
                                                 "real_time_sensor_queue",
                                                 "system_state",
                                                 "system_state_queue",
                                                 "fendral_setup",
                                                 "setup_eeprom",
                                                 "setup_devices",
                                                 "display_card",
                                                 "bmc",
                                                 "mic_front",
                                                 "program_memory",
                                                 "update",
                                                 "usb_c_switch",
                                                 "ts3usbca4",
                                                 "tusb1042i",
                                                 "drv2605l",
                                                 "interrupt_queue",
                                                 "user_interface_queue",
                                                 "user_interface",
                                                 "graphics",
                                                 "larchet_setup",
                                                 "fendral_interrupts",
                                                 "larchet_interrupts",
                                                 "fendral_power",
                                                 "larcht_power",
                                                 "ina219",
                                                 "usb_pd",
                                                 "uart_switch",
                                                 "power_usb",
                                                 "uart",
                                                 "uart_interface",
                                                 "uart_packet_handler",
                                                 "external_api",
                                                 "cat24c512"};
static const char* const kControllerVendorFiles[15] = {"vendor_activate",          "vendor_bulk_free_buffer",
                                                       "vendor_bulk_get_buffer",   "vendor_bulk_queue_request",
                                                       "vendor_bulk_queue_thread", "vendor_bulk_read",
                                                       "vendor_bulk_write",        "vendor_control_request",
                                                       "vendor_deactivate",        "vendor_entry",
                                                       "vendor_initialize",        "vendor_interrupt_thread",
                                                       "vendor_interrupt_write",   "vendor_control_queue_thread",
                                                       "vendor_interrupt_reset"};

static const char* zqhal_controller_file_name(uint8_t index) {
  if (index < 72) return kControllerFiles[index];
  if (index >= 128 && index < 128 + 15) return kControllerVendorFiles[index - 128];
  return kUnknownFile;
}

static const char* zqhal_bmc_file_name(uint8_t index) {
  switch (index) {
    case 1:
      return "main";
    case 17:
      return "gpio";
    case 18:
      return "i2c_master";
    case 19:
      return "i2c_slave";
    case 20:
      return "mrt";
    case 21:
      return "wdt";
    case 33:
      return "battery";
    case 34:
      return "eeprom";
    case 35:
      return "event_handler";
    case 36:
      return "interrupt_handler";
    case 37:
      return "power";
    case 38:
      return "protocol";
    case 49:
      return "bq28z610";
    case 50:
      return "m24512";
    case 51:
      return "max16163";
    case 52:
      return "max77960b";
    case 53:
      return "pca9546a";
    case 241:
      return "setup";
    case 242:
      return "version";
    case 255:
      return "logging";
    default:
      return kUnknownFile;
  }
}

void zqhal_decode_log_record(const uint8_t* record, bool bmc_log, libzqhal_device_log_entry_t* entry) {
  memset(entry, 0, sizeof(*entry));
  entry->time_stamp = zqhal_u32(record);
  entry->source_line = zqhal_u16(record + 4);
  entry->source_file_index = record[6];
  entry->flags = record[7];
  entry->value = zqhal_u32(record + 8);
  entry->error = (entry->flags >> 0) & 1;
  entry->warning = (entry->flags >> 1) & 1;
  entry->info = (entry->flags >> 2) & 1;
  entry->data = (entry->flags >> 3) & 1;
  entry->ux = (entry->flags >> 4) & 1;
  entry->no_event = (entry->flags >> 5) & 1;
  entry->bmc = (entry->flags >> 6) & 1;
  entry->source_file_name = bmc_log || entry->bmc ? zqhal_bmc_file_name(entry->source_file_index)
                                                  : zqhal_controller_file_name(entry->source_file_index);
}

/* ---- Logs ------------------------------------------------------------------------------------ */

static uint32_t _zqhal_get_log_size_via_uart(libzqhal_handle_t* handle, uint8_t command, uint8_t* size) {
  return zqhal_uart_read_command(handle, __func__, command, 0, 0, NULL, 0, size, 2);
}

static uint32_t _zqhal_get_log_size_via_usb(libzqhal_handle_t* handle, uint8_t command, uint8_t* size) {
  return zqhal_usb_control_read(handle, __func__, command, 0, 0, size, 2);
}

static uint32_t _zqhal_get_log_data_via_uart(libzqhal_handle_t* handle, uint8_t command, uint8_t* buffer,
                                             uint16_t size) {
  for (uint32_t offset = 0; offset < size;) {
    const uint32_t chunk = size - offset < 1024u ? size - offset : 1024u;
    const uint32_t result =
        zqhal_uart_read_command(handle, __func__, command, (uint16_t)offset, size, NULL, 0, buffer + offset, chunk);
    if (result != 0) return result;
    offset += chunk;
  }
  return LIBZQHAL_SUCCESS;
}

static uint32_t _zqhal_get_log_data_via_usb(libzqhal_handle_t* handle, uint8_t command, uint8_t* buffer,
                                            uint16_t size) {
  if (handle->callbacks.control_read == NULL) {
    ZQHAL_ERROR("No callback handler registered for USB control read.");
    return LIBZQHAL_ERROR_NO_CALLBACK;
  }
  for (uint32_t offset = 0; offset < size;) {
    const uint16_t chunk = (uint16_t)(size - offset < 256u ? size - offset : 256u);
    uint16_t received = 0;
    const uint32_t result =
        handle->callbacks.control_read(ZQHAL_REQUEST_TYPE_READ, command, (uint16_t)offset, size, buffer + offset, chunk,
                                       &received, handle->callbacks_user_data);
    if (result != 0) {
      ZQHAL_ERROR("(0x%x) USB control read handler failed.", result);
      return result;
    }
    if (received != chunk) {
      ZQHAL_ERROR("USB control read returned an unexpected number of bytes (%d/%d).", received, chunk);
      return LIBZQHAL_ERROR_UNEXPECTED_LENGTH;
    }
    offset += chunk;
  }
  return LIBZQHAL_SUCCESS;
}

static uint32_t zqhal_get_device_log(libzqhal_handle_t* handle, int source, libzqhal_device_log_entry_t** entries,
                                     uint16_t* count) {
  if (source != 1 && source != 2) {
    ZQHAL_ERROR("Unrecognized device log source (%d).", source);
    return LIBZQHAL_ERROR_INVALID_ARGUMENT;
  }
  const bool serial = handle->use_serial_port == 1;
  const uint8_t size_command = source == 1 ? 16 : 18;
  uint8_t size_bytes[2];
  uint32_t result = serial ? _zqhal_get_log_size_via_uart(handle, size_command, size_bytes)
                           : _zqhal_get_log_size_via_usb(handle, size_command, size_bytes);
  if (result != 0) {
    ZQHAL_ERROR(
        serial ? "(0x%x) Failed to get device log size over UART." : "(0x%x) Failed to get device log size over USB.",
        result);
    return result;
  }
  const uint16_t size = zqhal_u16(size_bytes);
  uint8_t* buffer = calloc(size > 0 ? size : 1, 1);
  if (buffer == NULL) {
    ZQHAL_ERROR("Unable to allocate temporary device log memory.");
    return LIBZQHAL_ERROR_NO_MEMORY;
  }
  result = serial ? _zqhal_get_log_data_via_uart(handle, (uint8_t)(size_command + 1), buffer, size)
                  : _zqhal_get_log_data_via_usb(handle, (uint8_t)(size_command + 1), buffer, size);
  if (result != 0) {
    ZQHAL_ERROR(
        serial ? "(0x%x) Failed to get device log data over UART." : "(0x%x) Failed to get device log data over USB.",
        result);
    free(buffer);
    return result;
  }
  size_t records = size / ZQHAL_LOG_RECORD_SIZE;
  for (size_t i = 0; i < records; ++i) {
    if (buffer[i * ZQHAL_LOG_RECORD_SIZE + 7] == 0) {
      records = i;
      break;
    }
  }
  /* Never NULL, so that an empty log can be freed like any other. */
  libzqhal_device_log_entry_t* decoded = calloc(records > 0 ? records : 1, sizeof(*decoded));
  if (decoded == NULL) {
    ZQHAL_ERROR("Unable to allocate device log memory.");
    free(buffer);
    return LIBZQHAL_ERROR_NO_MEMORY;
  }
  for (size_t i = 0; i < records; ++i) {
    zqhal_decode_log_record(buffer + i * ZQHAL_LOG_RECORD_SIZE, source == 2, &decoded[i]);
  }
  free(buffer);
  *entries = decoded;
  *count = (uint16_t)records;
  return LIBZQHAL_SUCCESS;
}

static uint32_t zqhal_check_result_pointers(const char* function, const char* what, const void* const* entries,
                                            const uint16_t* count) {
  if (entries == NULL) {
    ZQHAL_ERROR_AS(function, "(0x%x) The given %s double pointer is NULL.", LIBZQHAL_ERROR_INVALID_ARGUMENT, what);
    return LIBZQHAL_ERROR_INVALID_ARGUMENT;
  }
  if (*entries != NULL) {
    ZQHAL_ERROR_AS(function, "(0x%x) The given %s double pointer is pointing to a non-NULL memory location.",
                   LIBZQHAL_ERROR_INVALID_ARGUMENT, what);
    return LIBZQHAL_ERROR_INVALID_ARGUMENT;
  }
  if (count == NULL) {
    ZQHAL_ERROR_AS(function, "(0x%x) The given %s entry count pointer is NULL.", LIBZQHAL_ERROR_INVALID_ARGUMENT, what);
    return LIBZQHAL_ERROR_INVALID_ARGUMENT;
  }
  return LIBZQHAL_SUCCESS;
}

uint32_t libzqhal_get_device_log(libzqhal_handle_t* handle, libzqhal_device_log_entry_t** entries, uint16_t* count) {
  ZQHAL_ENTER(handle);
  uint32_t result = zqhal_check_result_pointers(__func__, "device log", (const void* const*)entries, count);
  if (result != 0) return result;
  result = zqhal_get_device_log(handle, 1, entries, count);
  ZQHAL_ENTRY_FAILURE(result, "Failed to get device log.");
  return result;
}

uint32_t libzqhal_get_bmc_device_log(libzqhal_handle_t* handle, libzqhal_device_log_entry_t** entries,
                                     uint16_t* count) {
  ZQHAL_ENTER(handle);
  uint32_t result = zqhal_check_result_pointers(__func__, "BMC device log", (const void* const*)entries, count);
  if (result != 0) return result;
  result = zqhal_get_device_log(handle, 2, entries, count);
  ZQHAL_ENTRY_FAILURE(result, "Failed to get BMC device log.");
  return result;
}

uint32_t libzqhal_free_device_log(libzqhal_device_log_entry_t* entries) {
  if (entries == NULL) {
    ZQHAL_ERROR("(0x%x) The given device log pointer is NULL.", LIBZQHAL_ERROR_INVALID_ARGUMENT);
    return LIBZQHAL_ERROR_INVALID_ARGUMENT;
  }
  free(entries);
  return LIBZQHAL_SUCCESS;
}

/* ---- Boot state ---------------------------------------------------------------------------------- */

static uint32_t zqhal_get_device_boot_state_data(libzqhal_handle_t* handle, libzqhal_device_boot_state_data_t* data) {
  libzqhal_device_boot_state_data_t bytes;
  uint32_t result = 0;
  if (handle->use_serial_port == 1) {
    result = zqhal_uart_read_command(handle, "_zqhal_get_device_boot_state_data_via_uart", 4, 0, 1, NULL, 0,
                                     bytes.bytes, sizeof(bytes.bytes));
    if (result != 0) ZQHAL_ERROR("(0x%x) Failed to get device boot state data over UART.", result);
  } else if (handle->callbacks.control_read == NULL) {
    ZQHAL_ERROR("No callback handler registered for USB control read.");
    result = LIBZQHAL_ERROR_NO_CALLBACK;
  } else {
    uint16_t received = 0;
    result = handle->callbacks.control_read(ZQHAL_REQUEST_TYPE_READ, 4, 0, 1, bytes.bytes, sizeof(bytes.bytes),
                                            &received, handle->callbacks_user_data);
    if (result != 0) {
      ZQHAL_ERROR("(0x%x) [control_read] handler failed.", result);
    } else if (received != sizeof(bytes.bytes)) {
      ZQHAL_ERROR("[control_read] handler returned an unexpected number of bytes (%d/%lu).", received,
                  (unsigned long)sizeof(bytes.bytes));
      result = LIBZQHAL_ERROR_UNEXPECTED_LENGTH;
    }
    if (result != 0) ZQHAL_ERROR("(0x%x) Failed to get device boot state data over USB.", result);
  }
  if (result == 0) *data = bytes;
  return result;
}

static uint32_t zqhal_get_device_boot_meta_data(libzqhal_handle_t* handle, uint8_t slot,
                                                libzqhal_device_boot_meta_data_t* data) {
  if (slot != 1 && slot != 2) {
    ZQHAL_ERROR("(0x%x) Failed to map the requested meta data slot.", LIBZQHAL_ERROR_INVALID_ARGUMENT);
    return LIBZQHAL_ERROR_INVALID_ARGUMENT;
  }
  const uint16_t index = (uint16_t)(slot + 1);
  libzqhal_device_boot_meta_data_t bytes;
  uint32_t result = 0;
  if (handle->use_serial_port == 1) {
    result = zqhal_uart_read_command(handle, "_zqhal_get_device_boot_meta_data_via_uart", 4, 0, index, NULL, 0,
                                     bytes.bytes, sizeof(bytes.bytes));
    if (result != 0) ZQHAL_ERROR("(0x%x) Failed to get device boot boot meta data over UART.", result);
  } else if (handle->callbacks.control_read == NULL) {
    ZQHAL_ERROR("No callback handler registered for [control_read].");
    result = LIBZQHAL_ERROR_NO_CALLBACK;
  } else {
    uint16_t received = 0;
    result = handle->callbacks.control_read(ZQHAL_REQUEST_TYPE_READ, 4, 0, index, bytes.bytes, sizeof(bytes.bytes),
                                            &received, handle->callbacks_user_data);
    if (result != 0) {
      ZQHAL_ERROR("(0x%x) [control_read] handler failed.", result);
    } else if (received != sizeof(bytes.bytes)) {
      ZQHAL_ERROR("[control_read] handler returned an unexpected number of bytes (%d/%lu).", received,
                  (unsigned long)sizeof(bytes.bytes));
      result = LIBZQHAL_ERROR_UNEXPECTED_LENGTH;
    }
    if (result != 0) ZQHAL_ERROR("(0x%x) Failed to get device boot meta data over USB.", result);
  }
  if (result == 0) *data = bytes;
  return result;
}

static uint32_t zqhal_get_device_boot_state(libzqhal_handle_t* handle, libzqhal_device_boot_state_t* state) {
  libzqhal_status_t status;
  uint32_t result = zqhal_get_device_status(handle, &status);
  if (result != 0) {
    ZQHAL_ERROR("Failed to get device status data.");
    return result;
  }
  libzqhal_device_boot_state_data_t data;
  result = zqhal_get_device_boot_state_data(handle, &data);
  if (result != 0) {
    ZQHAL_ERROR("Failed to get device boot state data.");
    return result;
  }
  *state = (data.bytes[10] & 1)          ? LIBZQHAL_BOOT_STATE_3
           : status.update_flags_cleared ? LIBZQHAL_BOOT_STATE_2
                                         : LIBZQHAL_BOOT_STATE_1;
  return LIBZQHAL_SUCCESS;
}

uint32_t libzqhal_get_device_boot_state_data(libzqhal_handle_t* handle, libzqhal_device_boot_state_data_t* data) {
  ZQHAL_ENTER(handle);
  ZQHAL_CHECK_POINTER(data, "device boot state data struct");
  const uint32_t result = zqhal_get_device_boot_state_data(handle, data);
  ZQHAL_ENTRY_FAILURE(result, "Failed to get device boot state data.");
  return result;
}

uint32_t libzqhal_get_device_boot_meta_data(libzqhal_handle_t* handle, uint8_t slot,
                                            libzqhal_device_boot_meta_data_t* data) {
  ZQHAL_ENTER(handle);
  ZQHAL_CHECK_POINTER(data, "device boot meta data struct");
  const uint32_t result = zqhal_get_device_boot_meta_data(handle, slot, data);
  ZQHAL_ENTRY_FAILURE(result, "Failed to get device boot meta data.");
  return result;
}

uint32_t libzqhal_get_device_boot_state(libzqhal_handle_t* handle, libzqhal_device_boot_state_t* state) {
  ZQHAL_ENTER(handle);
  ZQHAL_CHECK_POINTER(state, "device boot state");
  const uint32_t result = zqhal_get_device_boot_state(handle, state);
  ZQHAL_ENTRY_FAILURE(result, "Failed to get device boot state.");
  return result;
}

/* ---- Device list ---------------------------------------------------------------------------------- */

static const char* const kBusTypes[4] = {"none", "i2c", "spi", "virtual"};
static const char* const kDeviceTypes[27] = {"unknown",
                                             "battery card",
                                             "battery charger",
                                             "battery controller",
                                             "battery monitor",
                                             "battery protection",
                                             "button controller",
                                             "buzzer",
                                             "buzzer driver",
                                             "display card",
                                             "eeprom",
                                             "eeprom driver",
                                             "i2c isolator",
                                             "i2c mux",
                                             "io card",
                                             "io expander",
                                             "led",
                                             "mic front card",
                                             "screen",
                                             "screen driver",
                                             "usb-c multiplexer",
                                             "usb-c redriver",
                                             "usb-c switch",
                                             "usb pd",
                                             "voltage sensor",
                                             "current sensor",
                                             "uart switch"};
static const char* const kDeviceRoles[13] = {"none",
                                             "unknown",
                                             "primary eeprom",
                                             "secondary eeprom",
                                             "battery controller",
                                             "mic front eeprom",
                                             "io card eeprom",
                                             "display card eeprom",
                                             "usb i2c isolator",
                                             "som i2c isolator",
                                             "on-board led",
                                             "primary screen",
                                             "battery card gate"};

static void zqhal_decode_device_entry(const uint8_t* wire, libzqhal_device_list_entry_t* entry) {
  memcpy(entry->identity, wire, 8);
  entry->byte8 = wire[8];
  entry->byte9 = wire[9];
  if (wire[10] < 4) {
    entry->bus_type = wire[10];
    entry->bus_type_name = kBusTypes[wire[10]];
  } else {
    ZQHAL_WARNING("Bus type value (%d) is invalid.", wire[10]);
    entry->bus_type = 255;
    entry->bus_type_name = "unknown";
  }
  entry->byte11 = wire[11];
  if (wire[12] < 27) {
    entry->device_type = wire[12];
    entry->device_type_name = kDeviceTypes[wire[12]];
  } else {
    ZQHAL_WARNING("Device type value (%d) is invalid.", wire[12]);
    entry->device_type = 255;
    entry->device_type_name = "undefined";
  }
  if (wire[13] < 13) {
    entry->device_role = wire[13];
    entry->device_role_name = kDeviceRoles[wire[13]];
  } else {
    ZQHAL_WARNING("Device role value (%d) is invalid.", wire[13]);
    entry->device_role = 255;
    entry->device_role_name = "undefined";
  }
  for (int bit = 0; bit < 5; ++bit) entry->flags14[bit] = (wire[14] >> bit) & 1;
  for (int bit = 0; bit < 2; ++bit) entry->flags15[bit] = (wire[15] >> bit) & 1;
}

static uint32_t _zqhal_get_device_list_via_usb(libzqhal_handle_t* handle, uint8_t* buffer, uint16_t size) {
  if (handle->callbacks.control_read == NULL) {
    ZQHAL_ERROR("No callback handler registered for USB control read.");
    return LIBZQHAL_ERROR_NO_CALLBACK;
  }
  uint32_t result =
      zqhal_usb_control_write(handle, __func__, 81, size, 0, NULL, 0,
                              "(0x%x) USB control write handler failed when reading bulk device list data.");
  if (result != 0) return result;
  result = zqhal_read_usb_bulk_data(handle, buffer, size);
  if (result != 0) ZQHAL_ERROR("(0x%x) USB bulk read handler failed when reading device list data.", result);
  return result;
}

uint32_t zqhal_get_device_list(libzqhal_handle_t* handle, libzqhal_device_list_entry_t** entries, uint16_t* count) {
  const bool serial = handle->use_serial_port == 1;
  uint8_t size_bytes[2];
  uint32_t result =
      serial ? zqhal_uart_read_command(handle, "_zqhal_get_device_list_size_via_uart", 80, 0, 0, NULL, 0, size_bytes, 2)
             : zqhal_usb_control_read(handle, "_zqhal_get_device_list_size_via_usb", 80, 0, 0, size_bytes, 2);
  if (result != 0) {
    ZQHAL_ERROR(
        serial ? "(0x%x) Failed to get device list size over UART." : "(0x%x) Failed to get device list size over USB.",
        result);
    return result;
  }
  const uint16_t size = zqhal_u16(size_bytes);
  uint8_t* buffer = calloc(size > 0 ? size : 1, 1);
  if (buffer == NULL) {
    ZQHAL_ERROR("Unable to allocate temporary device list memory.");
    return LIBZQHAL_ERROR_NO_MEMORY;
  }
  result = serial
               ? zqhal_uart_read_command(handle, "_zqhal_get_device_list_via_uart", 81, size, 0, NULL, 0, buffer, size)
               : _zqhal_get_device_list_via_usb(handle, buffer, size);
  if (result != 0) {
    ZQHAL_ERROR(serial ? "(0x%x) Failed to get device list over UART." : "(0x%x) Failed to get device list over USB.",
                result);
    free(buffer);
    return result;
  }
  if (size % ZQHAL_DEVICE_ENTRY_SIZE != 0) {
    ZQHAL_ERROR("Device list size (%d) is not a multiple of a device entry size (%lu).", size,
                (unsigned long)ZQHAL_DEVICE_ENTRY_SIZE);
    free(buffer);
    return LIBZQHAL_ERROR_DEVICE_LIST_SIZE;
  }
  const size_t devices = size / ZQHAL_DEVICE_ENTRY_SIZE;
  libzqhal_device_list_entry_t* decoded = calloc(devices > 0 ? devices : 1, sizeof(*decoded));
  if (decoded == NULL) {
    ZQHAL_ERROR("Unable to allocate device list memory.");
    free(buffer);
    return LIBZQHAL_ERROR_NO_MEMORY;
  }
  for (size_t i = 0; i < devices; ++i) zqhal_decode_device_entry(buffer + i * ZQHAL_DEVICE_ENTRY_SIZE, &decoded[i]);
  free(buffer);
  *entries = decoded;
  *count = (uint16_t)devices;
  return LIBZQHAL_SUCCESS;
}

uint32_t libzqhal_get_device_list(libzqhal_handle_t* handle, libzqhal_device_list_entry_t** entries, uint16_t* count) {
  ZQHAL_ENTER(handle);
  ZQHAL_CHECK_TRANSPORT(handle);
  uint32_t result = zqhal_check_result_pointers(__func__, "device list", (const void* const*)entries, count);
  if (result != 0) return result;
  result = zqhal_get_device_list(handle, entries, count);
  ZQHAL_ENTRY_FAILURE(result, "Failed to get device list.");
  return result;
}

uint32_t libzqhal_free_device_list(libzqhal_device_list_entry_t* entries) {
  if (entries == NULL) {
    ZQHAL_ERROR("(0x%x) The given device list pointer is NULL.", LIBZQHAL_ERROR_INVALID_ARGUMENT);
    return LIBZQHAL_ERROR_INVALID_ARGUMENT;
  }
  free(entries);
  return LIBZQHAL_SUCCESS;
}
