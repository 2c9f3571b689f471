/* The status pages of command 3: status, internal, battery and power status with its constants,
 * and the RTOS pages. All numbers in pages are little-endian. */

#include "zqhal_internal.h"

#include <string.h>

static uint32_t zqhal_read_page(libzqhal_handle_t* handle, const char* operation, const char* text, uint16_t page,
                                uint8_t* buffer, uint16_t length) {
  return zqhal_read_command(handle, operation, text, 3, 0, page, buffer, length);
}

/* An analogue reading: the raw word with the sign in bit 14 (bit 15 ignored), scaled by the
 * constants a and b; channel 0 carries an offset of 2.5. */
static float zqhal_analogue_value(uint16_t raw, uint8_t a, uint8_t b, bool channel0) {
  const int32_t reading = (raw & 0x4000) ? -(int32_t)((uint32_t)(-(int32_t)raw) & 0x3FFFu) : (int32_t)(raw & 0x3FFF);
  const float sum = (float)a + (float)b;
  if (channel0) return sum * (0.00030518f * (float)reading + 2.5f) / (float)b;
  return sum * 0.00030518f * (float)reading / (float)b;
}

uint32_t zqhal_get_device_status(libzqhal_handle_t* handle, libzqhal_status_t* status) {
  uint8_t page[256];
  const uint32_t result = zqhal_read_page(handle, "get_device_status", "get device status", 0, page, sizeof(page));
  if (result != 0) return result;
  libzqhal_status_t decoded;
  memset(&decoded, 0, sizeof(decoded));
  decoded.error_count = zqhal_u32(page);
  decoded.warning_count = zqhal_u32(page + 4);
  decoded.info_count = zqhal_u32(page + 8);
  decoded.button1_event_count = zqhal_u16(page + 12);
  decoded.button2_event_count = zqhal_u16(page + 14);
  decoded.button3_event_count = zqhal_u16(page + 16);
  decoded.button4_event_count = zqhal_u16(page + 18);
  decoded.button5_event_count = zqhal_u16(page + 20);
  decoded.device_list_count = zqhal_u16(page + 22);
  decoded.boot_state = zqhal_u16(page + 24);
  bool* const progress[] = {&decoded.started,
                            &decoded.configuration_read,
                            &decoded.firmware_data_read,
                            &decoded.hardware_data_read,
                            &decoded.production_headers_read,
                            &decoded.pre_power_on_devices_ok,
                            &decoded.post_power_on_devices_ok,
                            &decoded.setup_complete,
                            &decoded.power_on_complete,
                            &decoded.update_flags_cleared,
                            &decoded.complete};
  for (int bit = 0; bit < 11; ++bit) *progress[bit] = (decoded.boot_state >> bit) & 1;
  decoded.boot_image_slot = page[26];
  decoded.external_power = (page[27] >> 4) & 1;
  decoded.poe_source = (page[27] >> 5) & 1;
  decoded.vbus_source = (page[27] >> 6) & 1;
  *status = decoded;
  return LIBZQHAL_SUCCESS;
}

static uint32_t zqhal_get_device_internal_status(libzqhal_handle_t* handle, libzqhal_internal_status_t* status) {
  uint8_t page[256];
  const uint32_t result =
      zqhal_read_page(handle, "get_device_internal_status", "get device internal status", 1, page, sizeof(page));
  if (result != 0) return result;
  libzqhal_internal_status_t decoded;
  memset(&decoded, 0, sizeof(decoded));
  decoded.copy0_3 = zqhal_u32(page);
  decoded.copy4_5 = zqhal_u16(page + 4);
  memcpy(decoded.copy6_13, page + 6, 8);
  decoded.copy165_168 = zqhal_u32(page + 165);
  memcpy(decoded.copy18_33, page + 18, 16);
  memcpy(decoded.copy34_49, page + 34, 16);
  memcpy(decoded.copy174_181, page + 174, 8);
  decoded.copy182_185 = zqhal_u32(page + 182);
  memcpy(decoded.copy50_57, page + 50, 8);
  memcpy(decoded.copy58_73, page + 58, 16);
  memcpy(decoded.copy74_81, page + 74, 8);
  decoded.copy186_189 = zqhal_u32(page + 186);
  memcpy(decoded.copy82_97, page + 82, 16);
  decoded.copy98 = page[98];
  decoded.copy99_100 = zqhal_u16(page + 99);
  decoded.copy101_104 = zqhal_u32(page + 101);
  decoded.copy105_108 = zqhal_u32(page + 105);
  decoded.flag_word = zqhal_u32(page + 109);
  static const int kFlagBits[16] = {0, 1, -1, 3, 4, 5, 6, 8, 9, 10, 7, 11, 12, 13, 14, 15};
  for (int i = 0; i < 16; ++i) decoded.flags[i] = kFlagBits[i] >= 0 && ((decoded.flag_word >> kFlagBits[i]) & 1u);
  for (int channel = 0; channel < 13; ++channel) {
    const uint8_t* at = page + 113 + 4 * channel;
    decoded.channels[channel] = zqhal_analogue_value(zqhal_u16(at), at[2], at[3], channel == 0);
  }
  decoded.copy169_172 = zqhal_u32(page + 169);
  decoded.copy173 = page[173];
  *status = decoded;
  return LIBZQHAL_SUCCESS;
}

static uint32_t zqhal_get_device_battery_status(libzqhal_handle_t* handle, libzqhal_battery_status_t* status) {
  uint8_t page[256];
  const uint32_t result =
      zqhal_read_page(handle, "get_device_battery_status", "get device battery status", 2, page, sizeof(page));
  if (result != 0) return result;
  libzqhal_battery_status_t decoded;
  memset(&decoded, 0, sizeof(decoded));
  decoded.charge_percent = page[0];
  decoded.charge_current_ma = (int16_t)zqhal_u16(page + 1);
  const int16_t raw_temperature = (int16_t)zqhal_u16(page + 3);
  decoded.temperature_celsius = (float)raw_temperature * 0.1f;
  decoded.temperature_valid = raw_temperature != 0x7FFF;
  decoded.time_to_empty_minutes = zqhal_u16(page + 5);
  decoded.time_to_full_minutes = zqhal_u16(page + 7);
  decoded.shutdown_threshold_percent = page[9];
  decoded.last_byte = page[10];
  *status = decoded;
  return LIBZQHAL_SUCCESS;
}

/* The two's complement of the low `bits` bits of `value`. */
static uint32_t _zqhal_get_int_from_2s_complement(uint32_t value, uint32_t bits, int64_t* result) {
  if (bits == 0) {
    ZQHAL_ERROR("Can't get 2's complement of 0 bits.");
    return LIBZQHAL_ERROR_TOO_MUCH_DATA;
  }
  if (bits > 32) {
    ZQHAL_ERROR("Can't calculate 2's complement with > 32 bits.");
    return LIBZQHAL_ERROR_TOO_MUCH_DATA;
  }
  const uint32_t sign = bits - 1;
  const int64_t mask = ((int64_t)1 << sign) - 1;
  const int64_t v = (int64_t)value;
  *result = ((value >> sign) & 1u) ? -((-v) & mask) : (v & mask);
  return LIBZQHAL_SUCCESS;
}

static uint32_t _status_convert_power_currents(const uint8_t* page, const uint8_t* constants,
                                               libzqhal_power_status_t* status) {
  int64_t reading1 = 0;
  const uint32_t result = _zqhal_get_int_from_2s_complement(zqhal_u16(page + 30), page[38], &reading1);
  if (result != 0) {
    ZQHAL_ERROR("Failed to get 2s complement.");
    return result;
  }
  const double k = 0.04 / ((double)zqhal_u32(constants + 30) * 0.001);
  status->currents[0] = (float)((double)reading1 * 0.00001);
  status->currents[1] = (float)((double)zqhal_u16(page + 32) * 0.004);
  status->currents[2] = (float)((double)zqhal_u16(page + 34) * 0.0006103515625 * k);
  status->currents[3] = (float)((double)zqhal_u16(page + 36) * 0.000030517578125 * k);
  return LIBZQHAL_SUCCESS;
}

static uint32_t zqhal_get_device_power_status(libzqhal_handle_t* handle, libzqhal_power_status_t* status) {
  uint8_t page[256];
  uint32_t result =
      zqhal_read_page(handle, "get_device_power_status", "get device power status", 3, page, sizeof(page));
  if (result != 0) return result;
  if (!handle->version_cached) {
    libzqhal_device_version_t version;
    result = zqhal_get_device_version(handle, &version);
    if (result != 0) {
      ZQHAL_ERROR("(0x%x) Failed to get device version.", result);
      return result;
    }
  }
  if (!handle->capabilities_cached) {
    libzqhal_capabilities_t capabilities;
    result = zqhal_get_device_capabilities(handle, &capabilities);
    if (result != 0) {
      ZQHAL_ERROR("(0x%x) Failed to get capabilities.", result);
      return result;
    }
  }
  if (!handle->power_constants_cached) {
    uint8_t constants[256];
    result = zqhal_read_page(handle, "get_device_power_constants", "get device power constants", 4, constants,
                             sizeof(constants));
    if (result != 0) return result;
    memcpy(handle->power_constants_cache, constants, sizeof(constants));
    handle->power_constants_cached = true;
  }
  const uint16_t product = handle->cached_product_id;
  if (product != 0x0C01 && product != 0x0C02 && product != 0x0C03) {
    ZQHAL_ERROR("Unknown USB product ID (0x%04x).", product);
    return LIBZQHAL_ERROR_UNKNOWN_PRODUCT;
  }
  const uint8_t* constants = handle->power_constants_cache;
  status->power_variant = product == 0x0C03 ? 2 : 1;
  static const int kOffsets[13] = {0, 2, 4, 6, 8, 12, 14, 16, 18, 22, 24, 26, 28};
  for (int channel = 0; channel < 13; ++channel) {
    const int at = kOffsets[channel];
    status->channels[channel] =
        zqhal_analogue_value(zqhal_u16(page + at), constants[at], constants[at + 1], channel == 0);
  }
  uint32_t second_families = zqhal_u32(handle->capabilities_cache + 8);
  if (second_families & LIBZQHAL_CAPABILITY_POWER_CURRENTS) {
    result = _status_convert_power_currents(page, constants, status);
    if (result != 0) {
      ZQHAL_ERROR("(0x%x) Failed to convert currents.", result);
      return result;
    }
    status->currents_valid = true;
  }
  return LIBZQHAL_SUCCESS;
}

/* The RTOS pages: the first bytes of each, unchanged. */
static uint32_t zqhal_get_rtos_page(libzqhal_handle_t* handle, const char* operation, const char* text, uint16_t page,
                                    uint16_t page_length, uint8_t* destination, size_t length) {
  uint8_t bytes[512];
  const uint32_t result = zqhal_read_page(handle, operation, text, page, bytes, page_length);
  if (result == 0) memcpy(destination, bytes, length);
  return result;
}

uint32_t libzqhal_get_device_status(libzqhal_handle_t* handle, libzqhal_status_t* status) {
  ZQHAL_ENTER(handle);
  ZQHAL_CHECK_POINTER(status, "device status struct");
  const uint32_t result = zqhal_get_device_status(handle, status);
  ZQHAL_ENTRY_FAILURE(result, "Failed to get device status.");
  return result;
}

uint32_t libzqhal_get_device_internal_status(libzqhal_handle_t* handle, libzqhal_internal_status_t* status) {
  ZQHAL_ENTER(handle);
  ZQHAL_CHECK_POINTER(status, "device internal status struct");
  const uint32_t result = zqhal_get_device_internal_status(handle, status);
  ZQHAL_ENTRY_FAILURE(result, "Failed to get device internal status.");
  return result;
}

uint32_t libzqhal_get_device_battery_status(libzqhal_handle_t* handle, libzqhal_battery_status_t* status) {
  ZQHAL_ENTER(handle);
  ZQHAL_CHECK_POINTER(status, "device battery status struct");
  const uint32_t result = zqhal_get_device_battery_status(handle, status);
  ZQHAL_ENTRY_FAILURE(result, "Failed to get device battery status.");
  return result;
}

uint32_t libzqhal_get_device_power_status(libzqhal_handle_t* handle, libzqhal_power_status_t* status) {
  ZQHAL_ENTER(handle);
  ZQHAL_CHECK_POINTER(status, "device power status struct");
  const uint32_t result = zqhal_get_device_power_status(handle, status);
  ZQHAL_ENTRY_FAILURE(result, "Failed to get device power status.");
  return result;
}

uint32_t libzqhal_get_device_rtos_byte_pool_status(libzqhal_handle_t* handle,
                                                   libzqhal_rtos_byte_pool_status_t* status) {
  ZQHAL_ENTER(handle);
  ZQHAL_CHECK_POINTER(status, "device RTOS byte pool status struct");
  const uint32_t result = zqhal_get_rtos_page(handle, "get_device_rtos_byte_pool_status",
                                              "get device RTOS byte pool status", 64, 256, status->bytes, 28);
  ZQHAL_ENTRY_FAILURE(result, "Failed to get device RTOS byte pool status.");
  return result;
}

uint32_t libzqhal_get_device_rtos_queue_status(libzqhal_handle_t* handle, libzqhal_rtos_queue_status_t* status) {
  ZQHAL_ENTER(handle);
  ZQHAL_CHECK_POINTER(status, "device RTOS queue status struct");
  const uint32_t result = zqhal_get_rtos_page(handle, "get_device_rtos_queue_status", "get device RTOS queue status",
                                              65, 512, status->bytes, 192);
  ZQHAL_ENTRY_FAILURE(result, "Failed to get device RTOS queue status.");
  return result;
}

uint32_t libzqhal_get_device_rtos_thread_status(libzqhal_handle_t* handle, libzqhal_rtos_thread_status_t* status) {
  ZQHAL_ENTER(handle);
  ZQHAL_CHECK_POINTER(status, "device RTOS thread status struct");
  const uint32_t result = zqhal_get_rtos_page(handle, "get_device_rtos_thread_status", "get device RTOS thread status",
                                              66, 512, status->bytes, 360);
  ZQHAL_ENTRY_FAILURE(result, "Failed to get device RTOS thread status.");
  return result;
}
