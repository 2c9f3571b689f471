/* The session: its life cycle, the callback tables, messages and the entry-point checks. */

#include "zqhal_internal.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

void zqhal_report(bool warning, const char* function, int line, const char* format, ...) {
  /* The whole line in one write, so that lines of several threads do not mix. */
  char text[1024];
  int used = snprintf(text, sizeof(text), "libzqhal %s [%s(%d)]: ", warning ? "warning" : "error", function, line);
  if (used < 0) return;
  if ((size_t)used < sizeof(text)) {
    va_list arguments;
    va_start(arguments, format);
    const int added = vsnprintf(text + used, sizeof(text) - (size_t)used, format, arguments);
    va_end(arguments);
    if (added > 0) used += added;
  }
  if ((size_t)used >= sizeof(text) - 1) used = (int)sizeof(text) - 2;
  text[used] = '\n';
  text[used + 1] = '\0';
  fputs(text, stderr);
}

void zqhal_verbose(const libzqhal_handle_t* handle, const char* format, ...) {
  if (!handle->verbose) return;
  va_list arguments;
  va_start(arguments, format);
  vfprintf(stdout, format, arguments);
  va_end(arguments);
  fflush(stdout);
}

uint32_t zqhal_check_handle(const libzqhal_handle_t* handle, const char* function) {
  if (handle == NULL) {
    ZQHAL_ERROR_AS(function, "Handle is a NULL-pointer.");
    return LIBZQHAL_ERROR_INVALID_HANDLE;
  }
  if (handle->magic != ZQHAL_MAGIC) {
    ZQHAL_ERROR_AS(function, "Handle is invalid.");
    return LIBZQHAL_ERROR_INVALID_HANDLE;
  }
  return LIBZQHAL_SUCCESS;
}

uint32_t zqhal_check_transport(const libzqhal_handle_t* handle, const char* function) {
  if (handle->use_serial_port != 1 && handle->claim_count == 0) {
    ZQHAL_ERROR_AS(function, "(0x%x) Main USB interface not yet claimed.", LIBZQHAL_ERROR_NOT_CLAIMED);
    return LIBZQHAL_ERROR_NOT_CLAIMED;
  }
  return LIBZQHAL_SUCCESS;
}

uint32_t zqhal_check_claimed(const libzqhal_handle_t* handle, const char* function) {
  if (handle->claim_count == 0) {
    ZQHAL_ERROR_AS(function, "(0x%x) Main USB interface not yet claimed.", LIBZQHAL_ERROR_NOT_CLAIMED);
    return LIBZQHAL_ERROR_NOT_CLAIMED;
  }
  return LIBZQHAL_SUCCESS;
}

uint32_t zqhal_null_pointer(const char* function, const char* what) {
  ZQHAL_ERROR_AS(function, "(0x%x) The given %s pointer is NULL.", LIBZQHAL_ERROR_INVALID_ARGUMENT, what);
  return LIBZQHAL_ERROR_INVALID_ARGUMENT;
}

uint32_t libzqhal_get_version(libzqhal_version_t* version) {
  if (version == NULL) {
    ZQHAL_ERROR("The given version struct pointer is NULL.");
    return LIBZQHAL_ERROR_INVALID_ARGUMENT;
  }
  version->major = 1;
  version->minor = 7;
  version->patch = 3;
  version->reserved = 0;
  version->build = 0xD0BA397Du;
  return LIBZQHAL_SUCCESS;
}

libzqhal_handle_t* libzqhal_open(void) {
  libzqhal_handle_t* handle = calloc(1, sizeof(*handle));
  if (handle == NULL) {
    ZQHAL_ERROR("Unable to allocate handle memory.");
    return NULL;
  }
  handle->magic = ZQHAL_MAGIC;
  handle->serial_descriptor = -1;
  const int error = pthread_mutex_init(&handle->serial_lock, NULL);
  if (error != 0) {
    ZQHAL_ERROR("(0x%x) Failed to create serial port mutex.", (unsigned)error);
    libzqhal_close(handle);
    return NULL;
  }
  handle->lock_created = 1;
  if (pthread_mutex_init(&handle->gate_mutex, NULL) != 0 || pthread_cond_init(&handle->gate_changed, NULL) != 0) {
    ZQHAL_ERROR("Unable to create the session's update gate.");
    libzqhal_close(handle);
    return NULL;
  }
  handle->gate_created = 1;
  handle->update_settle_ms = 5000;
  return handle;
}

uint32_t libzqhal_close(libzqhal_handle_t* handle) {
  ZQHAL_CHECK_HANDLE(handle);
  if (handle->serial_descriptor >= 0) zqhal_uart_close_serial_port(handle);
  if (handle->lock_created) {
    pthread_mutex_destroy(&handle->serial_lock);
    handle->lock_created = 0;
  }
  if (handle->gate_created) {
    pthread_cond_destroy(&handle->gate_changed);
    pthread_mutex_destroy(&handle->gate_mutex);
    handle->gate_created = 0;
  }
  free(handle->interrupt_buffer);
  memset(handle, 0, sizeof(*handle));
  free(handle);
  return LIBZQHAL_SUCCESS;
}

uint32_t libzqhal_register_callback_handlers(libzqhal_handle_t* handle, const libzqhal_callback_functions_t* table,
                                             void* user_data) {
  ZQHAL_ENTER(handle);
  if (table == NULL) {
    ZQHAL_ERROR("(0x%x) The given callback function struct pointer is NULL.", LIBZQHAL_ERROR_INVALID_ARGUMENT);
    return LIBZQHAL_ERROR_INVALID_ARGUMENT;
  }
  static const char* const kSlotNames[] = {"claim interface",
                                           "release interface",
                                           "control read",
                                           "control write",
                                           "bulk read",
                                           "bulk write",
                                           "interrupt max packet size",
                                           "interrupt read",
                                           "get file data from archive",
                                           "free file data",
                                           "get parsed json",
                                           "free json",
                                           "has key",
                                           "get kvl from json",
                                           "get string from json",
                                           "get bool from json",
                                           "get double from json",
                                           "verify SHA256 checksum"};
  const void* slots[] = {(const void*)handle->callbacks.claim_interface,
                         (const void*)handle->callbacks.release_interface,
                         (const void*)handle->callbacks.control_read,
                         (const void*)handle->callbacks.control_write,
                         (const void*)handle->callbacks.bulk_read,
                         (const void*)handle->callbacks.bulk_write,
                         (const void*)handle->callbacks.interrupt_max_packet_size,
                         (const void*)handle->callbacks.interrupt_read,
                         (const void*)handle->callbacks.get_file_data_from_archive,
                         (const void*)handle->callbacks.free_file_data,
                         (const void*)handle->callbacks.get_parsed_json,
                         (const void*)handle->callbacks.free_json,
                         (const void*)handle->callbacks.has_key,
                         (const void*)handle->callbacks.get_kvl_from_json,
                         (const void*)handle->callbacks.get_string_from_json,
                         (const void*)handle->callbacks.get_bool_from_json,
                         (const void*)handle->callbacks.get_double_from_json,
                         (const void*)handle->callbacks.verify_sha256_checksum};
  _Static_assert(sizeof(slots) / sizeof(slots[0]) == 18, "the table has 18 slots");
  _Static_assert(sizeof(kSlotNames) / sizeof(kSlotNames[0]) == 18, "every slot has a name");
  uint32_t result = LIBZQHAL_SUCCESS;
  for (size_t slot = 0; slot < 18; ++slot) {
    if (slots[slot] != NULL) {
      ZQHAL_WARNING("(0x%x) Overwriting an existing %s callback function pointer.", LIBZQHAL_WARNING_OVERWRITTEN,
                    kSlotNames[slot]);
      result = LIBZQHAL_WARNING_OVERWRITTEN;
    }
  }
  handle->callbacks = *table;
  handle->callbacks_user_data = user_data;
  return result;
}

/* The shared half of the three event registrations. */
static uint32_t zqhal_register_event_callback(const char* function, const char* name, const void* callback,
                                              bool already_set) {
  if (callback == NULL) {
    ZQHAL_ERROR_AS(function, "(0x%x) The given callback handler function pointer is NULL.",
                   LIBZQHAL_ERROR_INVALID_ARGUMENT);
    return LIBZQHAL_ERROR_INVALID_ARGUMENT;
  }
  if (already_set) {
    zqhal_report(true, function, __LINE__, "(0x%x) Overwriting an existing %s event callback function pointer.",
                 LIBZQHAL_WARNING_OVERWRITTEN, name);
    return LIBZQHAL_WARNING_OVERWRITTEN;
  }
  return LIBZQHAL_SUCCESS;
}

uint32_t libzqhal_register_button_event_callback_handler(libzqhal_handle_t* handle,
                                                         libzqhal_button_event_callback_t callback, void* user_data) {
  ZQHAL_ENTER(handle);
  const uint32_t result =
      zqhal_register_event_callback(__func__, "button", (const void*)callback, handle->button_callback != NULL);
  if (result == LIBZQHAL_SUCCESS || result == LIBZQHAL_WARNING_OVERWRITTEN) {
    handle->button_callback = callback;
    handle->button_user_data = user_data;
  }
  return result;
}

uint32_t libzqhal_register_log_event_callback_handler(libzqhal_handle_t* handle, libzqhal_log_event_callback_t callback,
                                                      void* user_data) {
  ZQHAL_ENTER(handle);
  const uint32_t result =
      zqhal_register_event_callback(__func__, "log", (const void*)callback, handle->log_callback != NULL);
  if (result == LIBZQHAL_SUCCESS || result == LIBZQHAL_WARNING_OVERWRITTEN) {
    handle->log_callback = callback;
    handle->log_user_data = user_data;
  }
  return result;
}

uint32_t libzqhal_register_power_event_callback_handler(libzqhal_handle_t* handle,
                                                        libzqhal_power_event_callback_t callback, void* user_data) {
  ZQHAL_ENTER(handle);
  const uint32_t result =
      zqhal_register_event_callback(__func__, "power", (const void*)callback, handle->power_callback != NULL);
  if (result == LIBZQHAL_SUCCESS || result == LIBZQHAL_WARNING_OVERWRITTEN) {
    handle->power_callback = callback;
    handle->power_user_data = user_data;
  }
  return result;
}

uint32_t libzqhal_enable_verbose_mode(libzqhal_handle_t* handle) {
  ZQHAL_ENTER(handle);
  handle->verbose = 1;
  return LIBZQHAL_SUCCESS;
}

uint32_t libzqhal_set_settings_directory(libzqhal_handle_t* handle, const char* directory) {
  ZQHAL_ENTER(handle);
  if (directory == NULL) {
    ZQHAL_ERROR("(0x%x) The given settings directory is NULL.", LIBZQHAL_ERROR_INVALID_ARGUMENT);
    return LIBZQHAL_ERROR_INVALID_ARGUMENT;
  }
  /* Room for the folder, "/" and the file name within PATH_MAX. */
  const size_t length = strnlen(directory, PATH_MAX);
  if (length == 0 || length + 1 + sizeof(ZQHAL_AUTHENTICATION_FILE) > PATH_MAX) {
    ZQHAL_ERROR("(0x%x) The given settings directory name is empty or too long (%lu characters).",
                LIBZQHAL_ERROR_INVALID_ARGUMENT, (unsigned long)strlen(directory));
    return LIBZQHAL_ERROR_INVALID_ARGUMENT;
  }
  memcpy(handle->settings_directory, directory, length + 1);
  return LIBZQHAL_SUCCESS;
}
