/* Device events: one poll reads one packet from the interrupt endpoint and hands each of its
 * messages to the button, log or power callback.
 *
 * Message: magic 0x7153FFFF (4 bytes), version 1 (1), 5 bytes not read, type (2: 0x8001 button,
 * 0x8002 log, 0x8003 power), 2 bytes not read, data length (2), data. */

#include "zqhal_internal.h"

#include <stdlib.h>

#define ZQHAL_EVENT_HEADER 16u
#define ZQHAL_EVENT_MAGIC 0x7153FFFFu
#define ZQHAL_EVENT_BUTTON 0x8001u
#define ZQHAL_EVENT_LOG 0x8002u
#define ZQHAL_EVENT_POWER 0x8003u

static uint32_t _zqhal_handle_event_button_message(libzqhal_handle_t* handle, const uint8_t* data) {
  if (data[0] > 4) {
    ZQHAL_ERROR("Error! Unknown button index (%d)", data[0]);
    return LIBZQHAL_ERROR_INVALID_DATA;
  }
  if (data[1] > 1) {
    ZQHAL_ERROR("Error! Unknown button state (%d)", data[1]);
    return LIBZQHAL_ERROR_INVALID_DATA;
  }
  handle->button_callback((libzqhal_button_index_t)(data[0] + 1), (libzqhal_button_state_t)(data[1] + 1),
                          handle->button_user_data);
  return LIBZQHAL_SUCCESS;
}

static uint32_t _zqhal_handle_event_power_message(libzqhal_handle_t* handle, const uint8_t* data) {
  if (data[0] > 8) {
    ZQHAL_ERROR("Error! Unknown power event (%d)", data[0]);
    return LIBZQHAL_ERROR_INVALID_DATA;
  }
  const uint16_t raw = zqhal_u16(data + 1);
  const int32_t value = data[0] == 5 || data[0] == 6 ? (int32_t)(int16_t)raw : (int32_t)raw;
  handle->power_callback((libzqhal_power_event_t)(data[0] + 1), value, handle->power_user_data);
  return LIBZQHAL_SUCCESS;
}

/* The bytes each type reads from its data. */
static uint32_t zqhal_event_data_needed(uint16_t type) {
  switch (type) {
    case ZQHAL_EVENT_BUTTON:
      return 2;
    case ZQHAL_EVENT_LOG:
      return 12;
    case ZQHAL_EVENT_POWER:
      return 3;
    default:
      return 0;
  }
}

static uint32_t _zqhal_process_event_packet(libzqhal_handle_t* handle, const uint8_t* packet, uint32_t length) {
  uint32_t remaining = length;
  const uint8_t* message = packet;
  while (remaining > 0) {
    if (remaining < ZQHAL_EVENT_HEADER) {
      ZQHAL_ERROR("Error! Not enough data for an event message header (%d).", (int)remaining);
      return LIBZQHAL_ERROR_NOT_ENOUGH_DATA;
    }
    ++handle->event_message_count;
    const uint32_t magic = zqhal_u32(message);
    if (magic != ZQHAL_EVENT_MAGIC || message[4] != 1) {
      ZQHAL_ERROR("Error! Wrong magic marker (0x%08x) or version (%d).", magic, message[4]);
      return LIBZQHAL_ERROR_INVALID_DATA;
    }
    const uint16_t type = zqhal_u16(message + 10);
    const uint32_t data_length = zqhal_u16(message + 14);
    if (data_length != 0 && data_length > remaining - ZQHAL_EVENT_HEADER) {
      ZQHAL_ERROR("Error! Not enough remaining data (%d) for the message data (%d).",
                  (int)(remaining - ZQHAL_EVENT_HEADER), (int)data_length);
      return LIBZQHAL_ERROR_NOT_ENOUGH_DATA;
    }
    const uint8_t* data = message + ZQHAL_EVENT_HEADER;
    const uint32_t needed = zqhal_event_data_needed(type);
    uint32_t result = LIBZQHAL_SUCCESS;
    if (needed != 0 && data_length < needed) {
      /* Nothing is read beyond the bytes the message carries. */
      ZQHAL_WARNING("Event message of type 0x%04x is too short (%d/%d bytes); it is dropped.", type, (int)data_length,
                    (int)needed);
    } else if (type == ZQHAL_EVENT_BUTTON) {
      result = _zqhal_handle_event_button_message(handle, data);
    } else if (type == ZQHAL_EVENT_LOG) {
      libzqhal_device_log_entry_t entry;
      zqhal_decode_log_record(data, false, &entry);
      handle->log_callback(&entry, handle->log_user_data);
    } else if (type == ZQHAL_EVENT_POWER) {
      result = _zqhal_handle_event_power_message(handle, data);
    } else {
      result = LIBZQHAL_ERROR_INVALID_DATA;
    }
    if (result != 0) {
      ZQHAL_ERROR("(0x%x) Failed to handle event (%d).", LIBZQHAL_ERROR_INVALID_DATA, type);
      return LIBZQHAL_ERROR_INVALID_DATA;
    }
    message += ZQHAL_EVENT_HEADER + data_length;
    remaining -= ZQHAL_EVENT_HEADER + data_length;
  }
  return LIBZQHAL_SUCCESS;
}

static uint32_t zqhal_handle_events(libzqhal_handle_t* handle) {
  if (handle->button_callback == NULL) {
    ZQHAL_ERROR("No callback handler registered for button event.");
    return LIBZQHAL_ERROR_NO_CALLBACK;
  }
  if (handle->log_callback == NULL) {
    ZQHAL_ERROR("No callback handler registered for log event.");
    return LIBZQHAL_ERROR_NO_CALLBACK;
  }
  if (handle->power_callback == NULL) {
    ZQHAL_ERROR("No callback handler registered for power event.");
    return LIBZQHAL_ERROR_NO_CALLBACK;
  }
  uint32_t result = 0;
  if (handle->interrupt_buffer == NULL) {
    if (handle->callbacks.interrupt_max_packet_size == NULL) {
      ZQHAL_ERROR("No callback handler registered for USB interrupt max packet size.");
      return LIBZQHAL_ERROR_NO_CALLBACK;
    }
    uint16_t size = 0;
    result = handle->callbacks.interrupt_max_packet_size(ZQHAL_INTERRUPT_IN, &size, handle->callbacks_user_data);
    if (result != 0) {
      ZQHAL_ERROR("(0x%x) USB interrupt max packet size handler failed.", result);
      return result;
    }
    handle->interrupt_buffer = calloc(size > 0 ? size : 1, 1);
    if (handle->interrupt_buffer == NULL) {
      ZQHAL_ERROR("Unable to allocate USB interrupt read memory.");
      return LIBZQHAL_ERROR_NO_MEMORY;
    }
    handle->interrupt_packet_size = size;
  }
  if (handle->callbacks.interrupt_read == NULL) {
    ZQHAL_ERROR("No callback handler registered for USB interrupt read.");
    return LIBZQHAL_ERROR_NO_CALLBACK;
  }
  uint32_t received = 0;
  result = handle->callbacks.interrupt_read(ZQHAL_INTERRUPT_IN, handle->interrupt_buffer, handle->interrupt_packet_size,
                                            &received, handle->callbacks_user_data);
  if (result != 0) {
    ZQHAL_ERROR("(0x%x) USB interrupt read handler failed.", result);
    return result;
  }
  if (received == 0) return LIBZQHAL_SUCCESS;
  if (received > handle->interrupt_packet_size) {
    ZQHAL_ERROR("USB interrupt read returned an unexpected number of bytes (%u/%u).", received,
                handle->interrupt_packet_size);
    return LIBZQHAL_ERROR_UNEXPECTED_LENGTH;
  }
  handle->interrupt_byte_total += received;
  ++handle->interrupt_read_count;
  result = _zqhal_process_event_packet(handle, handle->interrupt_buffer, received);
  if (result != 0) ZQHAL_ERROR("(0x%x) Processing event packet failed.", result);
  return result;
}

uint32_t libzqhal_handle_events(libzqhal_handle_t* handle) {
  ZQHAL_ENTER(handle);
  ZQHAL_CHECK_CLAIMED(handle);
  const uint32_t result = zqhal_handle_events(handle);
  ZQHAL_ENTRY_FAILURE(result, "Failed to handle events.");
  return result;
}
