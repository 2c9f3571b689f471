/* One command over the session's transport: the serial and USB halves and the dispatcher that
 * chooses between them, with the messages the operation's own functions would give. */

#include "zqhal_internal.h"

#include <string.h>

/* prefix, operation and suffix in `size` bytes, cut short as snprintf would cut them: every command
 * makes its names, so they are joined without parsing a format. */
static void zqhal_join(char* out, size_t size, const char* prefix, const char* operation, const char* suffix) {
  size_t used = 0;
  const char* parts[3] = {prefix, operation, suffix};
  for (int part = 0; part < 3; ++part) {
    const size_t length = strlen(parts[part]);
    const size_t room = size - 1 - used;
    const size_t taken = length < room ? length : room;
    memcpy(out + used, parts[part], taken);
    used += taken;
  }
  out[used] = '\0';
}

void zqhal_operation_names(const char* operation, zqhal_names_t* names) {
  zqhal_join(names->dispatcher, sizeof(names->dispatcher), "zqhal_", operation, "");
  zqhal_join(names->uart, sizeof(names->uart), "_zqhal_", operation, "_via_uart");
  zqhal_join(names->usb, sizeof(names->usb), "_zqhal_", operation, "_via_usb");
}

uint32_t zqhal_uart_read_command(libzqhal_handle_t* handle, const char* who, uint8_t command, uint16_t value,
                                 uint16_t index, const uint8_t* request_data, uint16_t request_data_length,
                                 uint8_t* destination, uint32_t length) {
  const uint32_t result =
      zqhal_uart_read_request(handle, command, value, index, request_data, request_data_length, destination, length);
  if (result != 0) ZQHAL_ERROR_AS(who, "(0x%x) UART read request failed.", result);
  return result;
}

uint32_t zqhal_uart_write_command(libzqhal_handle_t* handle, const char* who, uint8_t command, uint16_t value,
                                  uint16_t index, const uint8_t* request_data, uint16_t request_data_length,
                                  const uint8_t* data, uint32_t data_length) {
  const uint32_t result =
      zqhal_uart_write_request(handle, command, value, index, request_data, request_data_length, data, data_length);
  if (result != 0) ZQHAL_ERROR_AS(who, "(0x%x) UART write request failed.", result);
  return result;
}

uint32_t zqhal_read_command(libzqhal_handle_t* handle, const char* operation, const char* text, uint8_t command,
                            uint16_t value, uint16_t index, uint8_t* buffer, uint16_t length) {
  zqhal_names_t names;
  zqhal_operation_names(operation, &names);
  if (handle->use_serial_port == 1) {
    const uint32_t result = zqhal_uart_read_command(handle, names.uart, command, value, index, NULL, 0, buffer, length);
    if (result != 0) ZQHAL_ERROR_AS(names.dispatcher, "(0x%x) Failed to %s over UART.", result, text);
    return result;
  }
  const uint32_t result = zqhal_usb_control_read(handle, names.usb, command, value, index, buffer, length);
  if (result != 0) ZQHAL_ERROR_AS(names.dispatcher, "(0x%x) Failed to %s over USB.", result, text);
  return result;
}

uint32_t zqhal_write_command(libzqhal_handle_t* handle, const char* operation, const char* text, uint8_t command,
                             uint16_t value, uint16_t index, const uint8_t* data, uint16_t length) {
  zqhal_names_t names;
  zqhal_operation_names(operation, &names);
  if (handle->use_serial_port == 1) {
    const uint32_t result = zqhal_uart_write_command(handle, names.uart, command, value, index, NULL, 0, data, length);
    if (result != 0) ZQHAL_ERROR_AS(names.dispatcher, "(0x%x) Failed to %s over UART.", result, text);
    return result;
  }
  const uint32_t result = zqhal_usb_control_write(handle, names.usb, command, value, index, data, length, NULL);
  if (result != 0) ZQHAL_ERROR_AS(names.dispatcher, "(0x%x) Failed to %s over USB.", result, text);
  return result;
}
