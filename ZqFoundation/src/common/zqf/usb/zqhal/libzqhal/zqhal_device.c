/* Identity, configuration and control commands: version, capabilities, configuration pages,
 * reset, suspend, the system-on-module boot commands, the buzzer, the screen and the controller
 * image upload. */

#include "zqhal_internal.h"

#include <string.h>

_Static_assert(sizeof(libzqhal_device_version_t) == 256, "the version record is 256 bytes");
_Static_assert(sizeof(libzqhal_capabilities_t) == 128, "the capabilities record is 128 bytes");
_Static_assert(sizeof(libzqhal_version_t) == 12, "the library version record is 12 bytes");

/* ---- Version and capabilities ------------------------------------------------------------- */

static uint32_t zqhal_get_device_version_prelude(libzqhal_handle_t* handle, uint8_t* prelude) {
  uint8_t bytes[6];
  const uint32_t result =
      zqhal_read_command(handle, "get_device_version_prelude", "get device version prelude", 1, 0, 0, bytes, 6);
  if (result == 0) memcpy(prelude, bytes, sizeof(bytes));
  return result;
}

uint32_t zqhal_get_device_version(libzqhal_handle_t* handle, libzqhal_device_version_t* version) {
  uint8_t bytes[256];
  const uint32_t result =
      zqhal_read_command(handle, "get_device_version", "get device version", 1, 0, 1, bytes, sizeof(bytes));
  if (result != 0) return result;
  memcpy(version, bytes, sizeof(bytes));
  if (!handle->version_cached) {
    handle->cached_product_id = zqhal_u16(bytes + 113);
    memcpy(handle->cached_version_bytes, bytes + 2, 8);
    handle->version_cached = true;
  }
  return LIBZQHAL_SUCCESS;
}

uint32_t zqhal_get_device_capabilities(libzqhal_handle_t* handle, libzqhal_capabilities_t* capabilities) {
  uint8_t bytes[128];
  const uint32_t result =
      zqhal_read_command(handle, "get_device_capabilities", "get device capabilities", 2, 0, 0, bytes, sizeof(bytes));
  if (result != 0) return result;
  memcpy(capabilities, bytes, sizeof(bytes));
  memcpy(handle->capabilities_cache, bytes, sizeof(bytes));
  handle->capabilities_cached = true;
  return LIBZQHAL_SUCCESS;
}

uint32_t libzqhal_get_device_version_prelude(libzqhal_handle_t* handle, uint8_t prelude[6]) {
  ZQHAL_ENTER(handle);
  ZQHAL_CHECK_POINTER(prelude, "device version prelude");
  const uint32_t result = zqhal_get_device_version_prelude(handle, prelude);
  ZQHAL_ENTRY_FAILURE(result, "Failed to get device version prelude.");
  return result;
}

uint32_t libzqhal_get_device_version(libzqhal_handle_t* handle, libzqhal_device_version_t* version) {
  ZQHAL_ENTER(handle);
  ZQHAL_CHECK_POINTER(version, "device version struct");
  const uint32_t result = zqhal_get_device_version(handle, version);
  ZQHAL_ENTRY_FAILURE(result, "Failed to get device version.");
  return result;
}

uint32_t libzqhal_get_device_capabilities(libzqhal_handle_t* handle, libzqhal_capabilities_t* capabilities) {
  ZQHAL_ENTER(handle);
  ZQHAL_CHECK_POINTER(capabilities, "device capabilities struct");
  const uint32_t result = zqhal_get_device_capabilities(handle, capabilities);
  ZQHAL_ENTRY_FAILURE(result, "Failed to get device capabilities.");
  return result;
}

/* ---- Configuration ------------------------------------------------------------------------ */

static uint32_t zqhal_get_device_configuration(libzqhal_handle_t* handle,
                                               libzqhal_device_configuration_t* configuration) {
  uint8_t page[256];
  const uint32_t result =
      zqhal_read_command(handle, "get_device_configuration", "get device configuration", 5, 0, 0, page, sizeof(page));
  if (result != 0) return result;
  libzqhal_device_configuration_t decoded;
  memset(&decoded, 0, sizeof(decoded));
  memcpy(decoded.block, page, 16);
  decoded.word = zqhal_u32(page + 16);
  for (int bit = 0; bit < 4; ++bit) decoded.flags20[bit] = (page[20] >> bit) & 1;
  decoded.flag20_4 = (page[20] >> 4) & 1;
  decoded.number = zqhal_u16(page + 22);
  decoded.flag24 = page[24] & 1;
  decoded.flag26 = page[26] & 1;
  for (int bit = 0; bit < 3; ++bit) decoded.flags28[bit] = (page[28] >> bit) & 1;
  if (page[30] > 31) {
    ZQHAL_WARNING("Power shelf time value is out of bounds (0x%02x/0x%02x).", page[30], 31);
  } else {
    decoded.power_shelf_time = page[30];
    decoded.flag31 = page[31] & 1;
  }
  *configuration = decoded;
  return LIBZQHAL_SUCCESS;
}

static uint32_t zqhal_get_device_firmware_configuration(libzqhal_handle_t* handle,
                                                        libzqhal_device_firmware_configuration_t* configuration) {
  uint8_t page[256];
  const uint32_t result = zqhal_read_command(handle, "get_device_firmware_configuration",
                                             "get device firmware configuration", 7, 0, 0, page, sizeof(page));
  if (result != 0) return result;
  libzqhal_device_firmware_configuration_t decoded;
  memset(&decoded, 0, sizeof(decoded));
  decoded.byte0 = page[0];
  decoded.byte1 = page[1];
  decoded.number = zqhal_u16(page + 2);
  decoded.byte4 = page[4];
  decoded.byte5 = page[5];
  if (page[6] > 1) {
    ZQHAL_WARNING("Boot cause value is unknown (0x%02x).", page[6]);
  } else {
    decoded.boot_cause = page[6];
    decoded.byte7 = page[7];
    decoded.flag7 = page[7] & 1;
    decoded.word = zqhal_u32(page + 8);
  }
  *configuration = decoded;
  return LIBZQHAL_SUCCESS;
}

static uint32_t zqhal_get_device_hardware_configuration(libzqhal_handle_t* handle,
                                                        libzqhal_device_hardware_configuration_t* configuration) {
  libzqhal_device_hardware_configuration_t bytes;
  const uint32_t result = zqhal_read_command(handle, "get_device_hardware_configuration",
                                             "get device hardware configuration", 8, 0, 0, bytes.bytes, 64);
  if (result == 0) *configuration = bytes;
  return result;
}

static uint32_t zqhal_get_device_configuration_availability(libzqhal_handle_t* handle, uint16_t index, uint16_t value,
                                                            uint32_t* availability) {
  uint8_t reply[5];
  const uint32_t result = zqhal_read_command(handle, "get_device_configuration_availability",
                                             "get device configuration availability", 6, value, index, reply, 5);
  if (result != 0) return result;
  if (zqhal_u16(reply) != index || zqhal_u16(reply + 2) != value) {
    ZQHAL_ERROR("Received index (%d) and/or value (%d) does not match the requested .", zqhal_u16(reply),
                zqhal_u16(reply + 2));
    return LIBZQHAL_ERROR_SERIAL_PORT;
  }
  *availability = 1u + (reply[4] & 3u);
  return LIBZQHAL_SUCCESS;
}

uint32_t libzqhal_get_device_configuration(libzqhal_handle_t* handle, libzqhal_device_configuration_t* configuration) {
  ZQHAL_ENTER(handle);
  ZQHAL_CHECK_POINTER(configuration, "device configuration struct");
  const uint32_t result = zqhal_get_device_configuration(handle, configuration);
  ZQHAL_ENTRY_FAILURE(result, "Failed to get device configuration.");
  return result;
}

uint32_t libzqhal_get_device_firmware_configuration(libzqhal_handle_t* handle,
                                                    libzqhal_device_firmware_configuration_t* configuration) {
  ZQHAL_ENTER(handle);
  ZQHAL_CHECK_POINTER(configuration, "device firmware configuration struct");
  const uint32_t result = zqhal_get_device_firmware_configuration(handle, configuration);
  ZQHAL_ENTRY_FAILURE(result, "Failed to get device firmware configuration.");
  return result;
}

uint32_t libzqhal_get_device_hardware_configuration(libzqhal_handle_t* handle,
                                                    libzqhal_device_hardware_configuration_t* configuration) {
  ZQHAL_ENTER(handle);
  ZQHAL_CHECK_POINTER(configuration, "device hardware configuration struct");
  const uint32_t result = zqhal_get_device_hardware_configuration(handle, configuration);
  ZQHAL_ENTRY_FAILURE(result, "Failed to get device hardware configuration.");
  return result;
}

uint32_t libzqhal_get_device_configuration_availability(libzqhal_handle_t* handle, uint16_t index, uint16_t value,
                                                        uint32_t* availability) {
  ZQHAL_ENTER(handle);
  ZQHAL_CHECK_POINTER(availability, "configuration availability");
  const uint32_t result = zqhal_get_device_configuration_availability(handle, index, value, availability);
  ZQHAL_ENTRY_FAILURE(result, "Failed to get device configuration availability.");
  return result;
}

uint32_t libzqhal_set_device_configuration(libzqhal_handle_t* handle, uint16_t index, uint16_t value,
                                           const uint8_t* data, uint16_t length) {
  ZQHAL_ENTER(handle);
  ZQHAL_CHECK_POINTER(data, "configuration data");
  const uint32_t result = zqhal_write_command(handle, "set_device_configuration", "set device configuration", 5, value,
                                              index, data, length);
  ZQHAL_ENTRY_FAILURE(result, "Failed to set device configuration.");
  return result;
}

/* ---- Control ------------------------------------------------------------------------------------ */

uint32_t libzqhal_reset_device(libzqhal_handle_t* handle) {
  ZQHAL_ENTER(handle);
  const uint32_t result = zqhal_write_command(handle, "reset_device", "reset device", 48, 0, 0, NULL, 0);
  ZQHAL_ENTRY_FAILURE(result, "Failed to reset device.");
  return result;
}

uint32_t libzqhal_suspend_device(libzqhal_handle_t* handle, uint16_t target, uint16_t duration_ms) {
  ZQHAL_ENTER(handle);
  static const uint16_t kTargetIndexes[] = {0, 0x8001, 0x0001, 0x0002, 0x0003};
  const uint16_t index = target >= 1 && target <= 4 ? kTargetIndexes[target] : 0;
  const uint32_t result =
      zqhal_write_command(handle, "suspend_device", "suspend device", 50, duration_ms, index, NULL, 0);
  ZQHAL_ENTRY_FAILURE(result, "Failed to suspend device.");
  return result;
}

uint32_t libzqhal_set_som_boot_source(libzqhal_handle_t* handle, uint8_t source) {
  ZQHAL_ENTER(handle);
  const uint16_t index = source == 1 || source == 2 ? source : 0;
  const uint32_t result =
      zqhal_write_command(handle, "set_som_boot_source", "set SoM boot source", 51, 0, index, NULL, 0);
  ZQHAL_ENTRY_FAILURE(result, "Failed to set SoM boot source.");
  return result;
}

/* Commands that exist on the serial line only. */
static uint32_t zqhal_serial_only_command(libzqhal_handle_t* handle, const char* operation, const char* text,
                                          uint8_t command) {
  if (handle->use_serial_port != 1) {
    zqhal_names_t names;
    zqhal_operation_names(operation, &names);
    ZQHAL_ERROR_AS(names.dispatcher, "(0x%x) This feature is not supported over USB.",
                   LIBZQHAL_ERROR_NOT_SUPPORTED_OVER_USB);
    return LIBZQHAL_ERROR_NOT_SUPPORTED_OVER_USB;
  }
  return zqhal_write_command(handle, operation, text, command, 0, 0, NULL, 0);
}

uint32_t libzqhal_reenable_uart_auto_print(libzqhal_handle_t* handle) {
  ZQHAL_ENTER(handle);
  const uint32_t result =
      zqhal_serial_only_command(handle, "reenable_uart_auto_print", "re-enable UART auto print", 128);
  ZQHAL_ENTRY_FAILURE(result, "Failed to re-enable UART auto print.");
  return result;
}

uint32_t libzqhal_start_som(libzqhal_handle_t* handle) {
  ZQHAL_ENTER(handle);
  const uint32_t result = zqhal_serial_only_command(handle, "start_som", "start SoM", 130);
  ZQHAL_ENTRY_FAILURE(result, "Failed to start SoM.");
  return result;
}

static uint32_t zqhal_activate_device_buzzer_pattern(libzqhal_handle_t* handle, uint32_t pattern) {
  if (pattern == 118 || pattern > 123) {
    ZQHAL_ERROR("Buzzer pattern value (%d) is invalid.", (int)pattern);
    return LIBZQHAL_ERROR_INVALID_ARGUMENT;
  }
  return zqhal_write_command(handle, "activate_device_buzzer_pattern", "activate buzzzer pattern", 64,
                             (uint16_t)pattern, 0, NULL, 0);
}

uint32_t libzqhal_activate_device_buzzer_pattern(libzqhal_handle_t* handle, uint32_t pattern) {
  ZQHAL_ENTER(handle);
  const uint32_t result = zqhal_activate_device_buzzer_pattern(handle, pattern);
  ZQHAL_ENTRY_FAILURE(result, "Failed to activate device buzzer pattern.");
  return result;
}

/* ---- Screen ------------------------------------------------------------------------------------ */

static uint32_t zqhal_get_device_screen_brightness(libzqhal_handle_t* handle, libzqhal_screen_brightness_t* level) {
  uint8_t reply = 0;
  const uint32_t result =
      zqhal_read_command(handle, "get_device_screen_brightness", "get device screen brightness", 224, 0, 0, &reply, 1);
  if (result != 0) return result;
  if (reply > 15) {
    ZQHAL_ERROR("Screen brightness value (%d) is invalid.", reply);
    return LIBZQHAL_ERROR_INVALID_ARGUMENT;
  }
  *level = reply;
  return LIBZQHAL_SUCCESS;
}

static uint32_t zqhal_set_device_screen_brightness(libzqhal_handle_t* handle, libzqhal_screen_brightness_t level) {
  if (level > 15) {
    ZQHAL_ERROR("Screen brightness value (%d) is invalid.", level);
    return LIBZQHAL_ERROR_INVALID_ARGUMENT;
  }
  return zqhal_write_command(handle, "set_device_screen_brightness", "set device screen brightness", 224, level, 0,
                             NULL, 0);
}

static uint32_t zqhal_get_device_screen_properties(libzqhal_handle_t* handle,
                                                   libzqhal_screen_properties_t* properties) {
  uint8_t reply[12];
  const uint32_t result = zqhal_read_command(handle, "get_device_screen_properties", "get device screen properties",
                                             225, 0, 0, reply, sizeof(reply));
  if (result != 0) return result;
  /* A bad value leaves the fields before it filled. */
  properties->first_word = zqhal_u32(reply);
  properties->byte11 = reply[11];
  properties->max_frame_size = zqhal_u32(reply + 4);
  if (reply[8] > 1) {
    ZQHAL_ERROR("Device screen type value (%d) is invalid.", reply[8]);
    return LIBZQHAL_ERROR_INVALID_ARGUMENT;
  }
  properties->screen_type = reply[8];
  if (reply[9] > 1) {
    ZQHAL_ERROR("Device screen format value (%d) is invalid.", reply[9]);
    return LIBZQHAL_ERROR_INVALID_ARGUMENT;
  }
  properties->pixel_format = reply[9];
  if (reply[10] != 1 && reply[10] != 2) {
    ZQHAL_ERROR("Device screen endian value (%d) is invalid.", reply[10]);
    return LIBZQHAL_ERROR_INVALID_ARGUMENT;
  }
  properties->endianness = reply[10];
  return LIBZQHAL_SUCCESS;
}

static uint32_t _zqhal_write_complete_screen_frame_via_usb(libzqhal_handle_t* handle, const uint8_t* frame,
                                                           uint32_t size) {
  uint32_t result =
      zqhal_usb_control_write(handle, __func__, 226, (uint16_t)size, (uint16_t)(size >> 16), NULL, 0,
                              "(0x%x) USB control write handler failed when submitting screen frame size.");
  if (result != 0) return result;
  result = zqhal_write_usb_bulk_data(handle, frame, size);
  if (result != 0) ZQHAL_ERROR("(0x%x) USB bulk write handler failed when writing screen frame data.", result);
  return result;
}

static uint32_t zqhal_write_complete_screen_frame(libzqhal_handle_t* handle, const uint8_t* frame, uint32_t size) {
  if (handle->use_serial_port == 1) {
    const uint32_t result = zqhal_uart_write_command(handle, "_zqhal_write_complete_screen_frame_via_uart", 226,
                                                     (uint16_t)size, (uint16_t)(size >> 16), NULL, 0, frame, size);
    if (result != 0) ZQHAL_ERROR("(0x%x) Failed to write complete screen frame over UART.", result);
    return result;
  }
  const uint32_t result = _zqhal_write_complete_screen_frame_via_usb(handle, frame, size);
  if (result != 0) ZQHAL_ERROR("(0x%x) Failed to write complete screen frame over USB.", result);
  return result;
}

uint32_t libzqhal_get_device_screen_brightness(libzqhal_handle_t* handle, libzqhal_screen_brightness_t* level) {
  ZQHAL_ENTER(handle);
  ZQHAL_CHECK_POINTER(level, "device screen brightness");
  const uint32_t result = zqhal_get_device_screen_brightness(handle, level);
  ZQHAL_ENTRY_FAILURE(result, "Failed to get device screen brightness.");
  return result;
}

uint32_t libzqhal_set_device_screen_brightness(libzqhal_handle_t* handle, libzqhal_screen_brightness_t level) {
  ZQHAL_ENTER(handle);
  const uint32_t result = zqhal_set_device_screen_brightness(handle, level);
  ZQHAL_ENTRY_FAILURE(result, "Failed to set device screen brightness.");
  return result;
}

uint32_t libzqhal_get_device_screen_properties(libzqhal_handle_t* handle, libzqhal_screen_properties_t* properties) {
  ZQHAL_ENTER(handle);
  ZQHAL_CHECK_POINTER(properties, "device screen properties struct");
  const uint32_t result = zqhal_get_device_screen_properties(handle, properties);
  ZQHAL_ENTRY_FAILURE(result, "Failed to get device screen properties.");
  return result;
}

uint32_t libzqhal_write_complete_screen_frame(libzqhal_handle_t* handle, const uint8_t* frame, uint32_t size) {
  ZQHAL_ENTER(handle);
  ZQHAL_CHECK_TRANSPORT(handle);
  ZQHAL_CHECK_POINTER(frame, "screen frame data");
  const uint32_t result = zqhal_write_complete_screen_frame(handle, frame, size);
  ZQHAL_ENTRY_FAILURE(result, "Failed to write complete screen frame.");
  return result;
}

/* ---- Controller image ------------------------------------------------------------------------------ */

uint32_t zqhal_write_new_controller_image(libzqhal_handle_t* handle, const uint8_t* image, uint32_t size,
                                          uint32_t version, uint32_t slot) {
  const uint32_t image_crc = zqhal_crc32(0, image, size);
  if ((slot & 0xFFu) != 1 && (slot & 0xFFu) != 2) {
    ZQHAL_ERROR("Meta image slot value (%d) is invalid.", (int)slot);
    return LIBZQHAL_ERROR_INVALID_ARGUMENT;
  }
  uint8_t meta[15];
  meta[0] = (uint8_t)version;
  meta[1] = (uint8_t)(version >> 8);
  zqhal_put_u32(meta + 2, version >> 16);
  zqhal_put_u32(meta + 6, size);
  zqhal_put_u32(meta + 10, image_crc);
  meta[14] = (uint8_t)slot;
  const uint32_t meta_crc = zqhal_crc32(0, meta, sizeof(meta));
  const uint16_t value = (uint16_t)meta_crc;
  const uint16_t index = (uint16_t)(meta_crc >> 16);
  if (handle->use_serial_port == 1) {
    const uint32_t result = zqhal_uart_write_command(handle, "_zqhal_write_new_controller_image_via_uart", 240, value,
                                                     index, meta, sizeof(meta), image, size);
    if (result != 0) ZQHAL_ERROR("(0x%x) Failed to write controller image over UART.", result);
    return result;
  }
  uint32_t result =
      zqhal_usb_control_write(handle, "_zqhal_write_new_controller_image_via_usb", 240, value, index, meta,
                              sizeof(meta), "(0x%x) [control_write] handler failed when writing image meta struct.");
  if (result == 0) {
    result = zqhal_write_usb_bulk_data(handle, image, size);
    if (result != 0) {
      ZQHAL_ERROR_AS("_zqhal_write_new_controller_image_via_usb",
                     "(0x%x) [control_write] handler failed when writing image data.", result);
    }
  }
  if (result != 0) ZQHAL_ERROR("(0x%x) Failed to write controller image over USB.", result);
  return result;
}

uint32_t libzqhal_write_new_controller_image(libzqhal_handle_t* handle, const uint8_t* image, uint32_t size,
                                             uint32_t version, uint32_t slot) {
  ZQHAL_ENTER(handle);
  ZQHAL_CHECK_TRANSPORT(handle);
  if (image == NULL) {
    ZQHAL_ERROR("(0x%x) The given device image data pointer is NULL.", LIBZQHAL_ERROR_INVALID_ARGUMENT);
    return LIBZQHAL_ERROR_INVALID_ARGUMENT;
  }
  const uint32_t result = zqhal_write_new_controller_image(handle, image, size, version, slot);
  ZQHAL_ENTRY_FAILURE(result, "Failed to write new controller image.");
  return result;
}
