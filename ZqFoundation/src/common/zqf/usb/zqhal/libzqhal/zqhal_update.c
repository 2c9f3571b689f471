/* The controller firmware and graphics update. The library reads nothing from the package itself:
 * the host's callback slots 9 to 18 give it the members of the archive, the parsed "index.json"
 * and its values, and the SHA-256 check. Everything the package says is checked before the card
 * is changed (versions, the image's and every graphics resource's checksum, the graphics limits);
 * then the secondary EEPROM's AMC space is rewritten, the image goes to the slot the card does
 * not run from, and the firmware version and release property are recorded.
 *
 * The update holds the session's gate exclusively: no other operation of the session reaches the
 * card while it runs. */

#include "zqhal_sections.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define ZQHAL_MAX_RESOURCES 255u
#define ZQHAL_MAX_GRAPHICS_SECTION 65535u

/* The version of a package or an image: major, minor and build. */
typedef struct {
  uint8_t major;
  uint8_t minor;
  uint16_t build;
} zqhal_firmware_version_t;

static uint32_t zqhal_version_value(const zqhal_firmware_version_t* version) {
  return (uint32_t)version->major | ((uint32_t)version->minor << 8) | ((uint32_t)version->build << 16);
}

static uint32_t zqhal_missing_slot(const char* function, const char* name) {
  zqhal_report(false, function, __LINE__, "No callback handler registered for [%s].", name);
  return LIBZQHAL_ERROR_NO_CALLBACK;
}

/* A terminated copy of a text the host gave as a pointer and a length. */
static char* zqhal_copy_text(const char* text, uint32_t length) {
  char* copy = malloc((size_t)length + 1);
  if (copy != NULL) {
    if (length > 0) memcpy(copy, text, length);
    copy[length] = '\0';
  }
  return copy;
}

static uint32_t zqhal_get_kvl(libzqhal_handle_t* handle, const char* function, void* object, const char* key,
                              void** member) {
  const uint32_t result = handle->callbacks.get_kvl_from_json(object, key, member, handle->callbacks_user_data);
  if (result != 0)
    zqhal_report(false, function, __LINE__, "(0x%x) [get_kvl_from_json] handler (%s) failed.", result, key);
  return result;
}

static uint32_t zqhal_get_text(libzqhal_handle_t* handle, const char* function, void* object, const char* key,
                               char** text) {
  const char* value = NULL;
  uint32_t length = 0;
  uint32_t result = handle->callbacks.get_string_from_json(object, key, &value, &length, handle->callbacks_user_data);
  if (result != 0) {
    zqhal_report(false, function, __LINE__, "(0x%x) [get_string_from_json] handler (%s) failed.", result, key);
    return result;
  }
  *text = zqhal_copy_text(value, length);
  if (*text == NULL) {
    ZQHAL_ERROR_AS(function, "Unable to allocate mutable version string.");
    return LIBZQHAL_ERROR_NO_MEMORY;
  }
  return LIBZQHAL_SUCCESS;
}

static uint32_t zqhal_has_key(libzqhal_handle_t* handle, const char* function, void* object, const char* key,
                              bool* present) {
  if (handle->callbacks.has_key == NULL) return zqhal_missing_slot(function, "has_key");
  *present = false;
  const uint32_t result = handle->callbacks.has_key(object, key, present, handle->callbacks_user_data);
  if (result != 0) zqhal_report(false, function, __LINE__, "(0x%x) [has_key] handler (%s) failed.", result, key);
  return result;
}

/* Parses "major.minor.build" (empty parts skipped, later parts ignored). */
static uint32_t zqhal_parse_version(const char* function, const char* text, zqhal_firmware_version_t* version) {
  char* copy = zqhal_copy_text(text, (uint32_t)strlen(text));
  if (copy == NULL) {
    ZQHAL_ERROR_AS(function, "Unable to allocate mutable version string.");
    return LIBZQHAL_ERROR_NO_MEMORY;
  }
  long parts[3] = {0, 0, 0};
  int found = 0;
  char* state = NULL;
  for (char* part = strtok_r(copy, ".", &state); part != NULL && found < 3; part = strtok_r(NULL, ".", &state)) {
    parts[found++] = atol(part);
  }
  free(copy);
  static const char* const kMissing[3] = {"Major is missing from version string (%s).",
                                          "Minor is missing from version string (%s).",
                                          "Build is missing from version string (%s)."};
  if (found < 3) {
    zqhal_report(false, function, __LINE__, kMissing[found], text);
    return LIBZQHAL_ERROR_NOT_FOUND;
  }
  version->major = (uint8_t)parts[0];
  version->minor = (uint8_t)parts[1];
  version->build = (uint16_t)parts[2];
  return LIBZQHAL_SUCCESS;
}

static uint32_t _zqhal_get_firmware_version(libzqhal_handle_t* handle, void* root, zqhal_firmware_version_t* version) {
  char* text = NULL;
  uint32_t result = zqhal_get_text(handle, __func__, root, "version", &text);
  if (result == 0) result = zqhal_parse_version(__func__, text, version);
  free(text);
  if (result != 0) ZQHAL_ERROR("(0x%x) Failed to get firmware version.", result);
  return result;
}

static uint32_t _zqhal_get_device_image_version(libzqhal_handle_t* handle, void* controller,
                                                zqhal_firmware_version_t* version) {
  char* text = NULL;
  uint32_t result = zqhal_get_text(handle, __func__, controller, "image_version", &text);
  if (result == 0) result = zqhal_parse_version(__func__, text, version);
  free(text);
  if (result != 0) ZQHAL_ERROR("(0x%x) Failed to get firmware version.", result);
  return result;
}

static const char* zqhal_product_key(uint16_t product_id) {
  if (product_id == 3073 || product_id == 3074) return "fendral";
  if (product_id == 3075) return "larchet";
  return "unknown";
}

static uint32_t _zqhal_get_controller_name_from_product_id(uint16_t product_id, const char** name) {
  if (product_id == 3073 || product_id == 3074) {
    *name = "amc";
    return LIBZQHAL_SUCCESS;
  }
  if (product_id == 3075) {
    *name = "cmc";
    return LIBZQHAL_SUCCESS;
  }
  ZQHAL_ERROR("Unknown product ID (0x%04x).", product_id);
  return LIBZQHAL_ERROR_UNKNOWN_PRODUCT;
}

static uint32_t _zqhal_get_product_kvl(libzqhal_handle_t* handle, void* root, uint16_t product_id, void** product) {
  void* products = NULL;
  uint32_t result = zqhal_get_kvl(handle, __func__, root, "products", &products);
  if (result == 0) result = zqhal_get_kvl(handle, __func__, products, zqhal_product_key(product_id), product);
  if (result != 0) ZQHAL_ERROR("(0x%x) Failed to get product key-value list.", result);
  return result;
}

static uint32_t _zqhal_get_device_image_entry_for_slot(libzqhal_handle_t* handle, void* controller, uint8_t slot,
                                                       void** image) {
  void* images = NULL;
  uint32_t result = zqhal_get_kvl(handle, __func__, controller, "images", &images);
  if (result == 0) result = zqhal_get_kvl(handle, __func__, images, slot == 1 ? "image_a" : "image_b", image);
  if (result != 0) ZQHAL_ERROR("(0x%x) Failed to get device image key-value list.", result);
  return result;
}

static uint32_t _zqhal_should_update_graphics(libzqhal_handle_t* handle, void* controller, bool* update) {
  *update = false;
  uint32_t result = 0;
  if (handle->callbacks.get_bool_from_json == NULL) {
    result = zqhal_missing_slot(__func__, "get_bool_from_json");
  } else {
    bool present = false;
    result = zqhal_has_key(handle, __func__, controller, "update_graphics_resources", &present);
    if (result == 0 && present) {
      result = handle->callbacks.get_bool_from_json(controller, "update_graphics_resources", update,
                                                    handle->callbacks_user_data);
      if (result != 0) {
        ZQHAL_ERROR("(0x%x) [get_bool_from_json] handler (%s) failed.", result, "update_graphics_resources");
      }
    }
  }
  if (result != 0) ZQHAL_ERROR("(0x%x) Failed to determine graphics upgrade status.", result);
  return result;
}

static void _zqhal_free_resource_list(libzqhal_handle_t* handle, zqhal_resource_t* list) {
  while (list != NULL) {
    zqhal_resource_t* next = list->next;
    if (list->data != NULL) handle->callbacks.free_file_data(list->data, handle->callbacks_user_data);
    free(list->file);
    free(list->hash);
    free(list);
    list = next;
  }
}

static uint32_t _zqhal_get_graphics_resource_list(libzqhal_handle_t* handle, void* archive, void* controller,
                                                  zqhal_resource_t** list, uint8_t* count) {
  *list = NULL;
  *count = 0;
  const struct {
    const void* slot;
    const char* name;
  } slots[] = {{(const void*)handle->callbacks.get_file_data_from_archive, "get_file_data_from_archive"},
               {(const void*)handle->callbacks.free_file_data, "free_file_data"},
               {(const void*)handle->callbacks.get_kvl_from_json, "get_kvl_from_json"},
               {(const void*)handle->callbacks.has_key, "has_key"},
               {(const void*)handle->callbacks.get_double_from_json, "get_double_from_json"},
               {(const void*)handle->callbacks.get_string_from_json, "get_string_from_json"}};
  for (size_t i = 0; i < sizeof(slots) / sizeof(slots[0]); ++i) {
    if (slots[i].slot == NULL) return zqhal_missing_slot(__func__, slots[i].name);
  }
  void* resources = NULL;
  uint32_t result = zqhal_get_kvl(handle, __func__, controller, "graphics_resources", &resources);
  if (result != 0) return result;
  zqhal_resource_t* head = NULL;
  zqhal_resource_t** tail = &head;
  uint32_t read = 0;
  for (uint32_t n = 1; n <= ZQHAL_MAX_RESOURCES; ++n) {
    char key[16];
    snprintf(key, sizeof(key), "%u", n);
    bool present = false;
    result = zqhal_has_key(handle, __func__, resources, key, &present);
    if (result != 0 || !present) break;
    void* resource = NULL;
    double id = 0;
    double type = 0;
    char* file = NULL;
    char* hash = NULL;
    result = zqhal_get_kvl(handle, __func__, resources, key, &resource);
    if (result == 0) {
      result = handle->callbacks.get_double_from_json(resource, "resource_id", &id, handle->callbacks_user_data);
      if (result != 0) ZQHAL_ERROR("(0x%x) [get_double_from_json] handler (%s) failed.", result, "resource_id");
    }
    if (result == 0) {
      result = handle->callbacks.get_double_from_json(resource, "resource_type", &type, handle->callbacks_user_data);
      if (result != 0) ZQHAL_ERROR("(0x%x) [get_double_from_json] handler (%s) failed.", result, "resource_type");
    }
    if (result == 0) result = zqhal_get_text(handle, __func__, resource, "resource_file", &file);
    if (result == 0) result = zqhal_get_text(handle, __func__, resource, "hash", &hash);
    const uint8_t* data = NULL;
    uint32_t size = 0;
    if (result == 0) {
      result = handle->callbacks.get_file_data_from_archive(archive, file, &data, &size, handle->callbacks_user_data);
      if (result != 0) ZQHAL_ERROR("(0x%x) [get_file_data_from_archive] (%s) handler failed.", result, file);
    }
    zqhal_resource_t* entry = NULL;
    if (result == 0) {
      entry = calloc(1, sizeof(*entry));
      if (entry == NULL) {
        ZQHAL_ERROR("Unable to allocate resource list entry.");
        result = LIBZQHAL_ERROR_NO_MEMORY;
      }
    }
    if (result != 0) {
      if (data != NULL) handle->callbacks.free_file_data(data, handle->callbacks_user_data);
      free(file);
      free(hash);
      break;
    }
    entry->id = (uint8_t)(int)id;
    entry->type = (uint8_t)(int)type;
    entry->file = file;
    entry->hash = hash;
    entry->data = data;
    entry->size = size;
    *tail = entry;
    tail = &entry->next;
    ++read;
  }
  if (result != 0) {
    _zqhal_free_resource_list(handle, head);
    return result;
  }
  *list = head;
  *count = (uint8_t)read;
  return LIBZQHAL_SUCCESS;
}

uint32_t _zqhal_create_graphics_section_data(const zqhal_resource_t* list, uint8_t count, uint16_t section_address,
                                             uint8_t** section, uint16_t* size) {
  if (count > ZQHAL_GRAPHICS_MAX_RESOURCES) {
    ZQHAL_ERROR("Graphics section resource count exceeds supported number (%d/%d).", count,
                (int)ZQHAL_GRAPHICS_MAX_RESOURCES);
    return LIBZQHAL_ERROR_TOO_MUCH_DATA;
  }
  uint64_t total = ZQHAL_GRAPHICS_HEADER_SIZE;
  for (const zqhal_resource_t* resource = list; resource != NULL; resource = resource->next) total += resource->size;
  if (total > ZQHAL_MAX_GRAPHICS_SECTION) {
    ZQHAL_ERROR("Graphics section total size too large (%d/%d).", (int)(total > INT32_MAX ? INT32_MAX : total),
                (int)ZQHAL_MAX_GRAPHICS_SECTION);
    return LIBZQHAL_ERROR_TOO_MUCH_DATA;
  }
  uint8_t* bytes = calloc((size_t)total, 1);
  if (bytes == NULL) {
    ZQHAL_ERROR("Unable to allocate space for graphics section.");
    return LIBZQHAL_ERROR_NO_MEMORY;
  }
  zqhal_section_header(bytes);
  bytes[6] = count;
  uint32_t offset = 0;
  uint32_t entry = 0;
  for (const zqhal_resource_t* resource = list; resource != NULL; resource = resource->next, ++entry) {
    if (resource->size > ZQHAL_MAX_GRAPHICS_SECTION) {
      ZQHAL_ERROR("Graphics section resource entry data size too big (%d/%d).", (int)resource->size,
                  (int)ZQHAL_MAX_GRAPHICS_SECTION);
      free(bytes);
      return LIBZQHAL_ERROR_TOO_MUCH_DATA;
    }
    uint8_t* at = bytes + 16 + 8 * entry;
    at[0] = resource->id;
    at[1] = resource->type;
    zqhal_put_u16(at + 4, (uint16_t)(section_address + ZQHAL_GRAPHICS_HEADER_SIZE + offset));
    zqhal_put_u16(at + 6, (uint16_t)resource->size);
    if (resource->size > 0) memcpy(bytes + ZQHAL_GRAPHICS_HEADER_SIZE + offset, resource->data, resource->size);
    offset += resource->size;
  }
  *section = bytes;
  *size = (uint16_t)total;
  return LIBZQHAL_SUCCESS;
}

/* Everything the update holds from the host or allocated; zqhal_release_update frees it in the
 * order of the fields. */
typedef struct {
  uint8_t* graphics;
  zqhal_resource_t* resources;
  void* root;
  const uint8_t* image;
  const uint8_t* index;
} zqhal_update_state_t;

static void zqhal_release_update(libzqhal_handle_t* handle, zqhal_update_state_t* state) {
  free(state->graphics);
  _zqhal_free_resource_list(handle, state->resources);
  if (state->root != NULL) handle->callbacks.free_json(state->root, handle->callbacks_user_data);
  if (state->image != NULL) handle->callbacks.free_file_data(state->image, handle->callbacks_user_data);
  if (state->index != NULL) handle->callbacks.free_file_data(state->index, handle->callbacks_user_data);
}

static void zqhal_sleep_ms(uint32_t milliseconds) {
  struct timespec wait = {(time_t)(milliseconds / 1000), (long)(milliseconds % 1000) * 1000000L};
  while (nanosleep(&wait, &wait) != 0) {
  }
}

static uint32_t zqhal_update_firmware_steps(libzqhal_handle_t* handle, void* archive, bool force,
                                            zqhal_update_state_t* state) {
  uint32_t size = 0;
  uint32_t result = handle->callbacks.get_file_data_from_archive(archive, "index.json", &state->index, &size,
                                                                 handle->callbacks_user_data);
  if (result != 0) {
    ZQHAL_ERROR("(0x%x) [get_file_data_from_archive] handler failed.", result);
    return result;
  }
  result =
      handle->callbacks.get_parsed_json((const char*)state->index, size, &state->root, handle->callbacks_user_data);
  if (result != 0) {
    ZQHAL_ERROR("(0x%x) [get_parsed_json] handler failed.", result);
    return result;
  }
  libzqhal_device_version_t device;
  result = zqhal_get_device_version(handle, &device);
  if (result != 0) {
    ZQHAL_ERROR("(0x%x) Failed to get device version.", result);
    return result;
  }
  void* product = NULL;
  result = _zqhal_get_product_kvl(handle, state->root, device.usb_product_id, &product);
  if (result != 0) return result;
  const char* controller_key = NULL;
  result = _zqhal_get_controller_name_from_product_id(device.usb_product_id, &controller_key);
  if (result != 0) {
    ZQHAL_ERROR("(0x%x) Failed to get controller name from product ID.", result);
    return result;
  }
  void* controller = NULL;
  result = zqhal_get_kvl(handle, __func__, product, controller_key, &controller);
  if (result != 0) return result;
  zqhal_firmware_version_t package;
  result = _zqhal_get_firmware_version(handle, state->root, &package);
  if (result != 0) return result;
  if (package.major < device.minimum_firmware_major ||
      (package.major == device.minimum_firmware_major && package.minor < device.minimum_firmware_minor)) {
    ZQHAL_ERROR("Error! Firmware (%d.%d.%d) does not meet the minimum requirement of the device (%d.%d).\n",
                package.major, package.minor, package.build, device.minimum_firmware_major,
                device.minimum_firmware_minor);
    return LIBZQHAL_ERROR_FIRMWARE_TOO_OLD;
  }
  if (!force && package.major == device.firmware_major && package.minor == device.firmware_minor &&
      package.build == device.firmware_build) {
    printf("Firmware version is identical to existing firmware. No update necessary.\n");
    fflush(stdout);
    return LIBZQHAL_ERROR_FIRMWARE_IDENTICAL;
  }
  libzqhal_status_t status;
  result = zqhal_get_device_status(handle, &status);
  if (result != 0) {
    ZQHAL_ERROR("(0x%x) Failed to get device status data.", result);
    return result;
  }
  uint8_t target_slot = 0;
  if (status.boot_image_slot == 1) {
    target_slot = 2;
  } else if (status.boot_image_slot == 2) {
    target_slot = 1;
  } else {
    ZQHAL_ERROR("Error. Unexpected active image slot %d", status.boot_image_slot);
    return LIBZQHAL_ERROR_INVALID_DATA;
  }
  void* image_entry = NULL;
  result = _zqhal_get_device_image_entry_for_slot(handle, controller, target_slot, &image_entry);
  if (result != 0) return result;
  char* file_name = NULL;
  char* hash = NULL;
  result = zqhal_get_text(handle, __func__, image_entry, "filename", &file_name);
  if (result == 0) result = zqhal_get_text(handle, __func__, image_entry, "hash", &hash);
  zqhal_firmware_version_t image_version;
  if (result == 0) result = _zqhal_get_device_image_version(handle, controller, &image_version);
  uint32_t image_size = 0;
  if (result == 0) {
    result = handle->callbacks.get_file_data_from_archive(archive, file_name, &state->image, &image_size,
                                                          handle->callbacks_user_data);
    if (result != 0) ZQHAL_ERROR("(0x%x) [get_file_data_from_archive] handler failed.", result);
  }
  if (result == 0) {
    if (handle->callbacks.verify_sha256_checksum == NULL) {
      result = zqhal_missing_slot(__func__, "verify_sha256_checksum");
    } else {
      result = handle->callbacks.verify_sha256_checksum(state->image, image_size, hash, handle->callbacks_user_data);
      if (result != 0) ZQHAL_ERROR("(0x%x) Failed to to verify image file checksum.", result);
    }
  }
  free(file_name);
  free(hash);
  if (result != 0) return result;

  bool update_graphics = false;
  result = _zqhal_should_update_graphics(handle, controller, &update_graphics);
  if (result != 0) return result;
  uint8_t master[ZQHAL_SECONDARY_MASTER_SIZE];
  result = _zqhal_read_stored_master_section(handle, ZQHAL_ROLE_SECONDARY_EEPROM, master, sizeof(master));
  if (result != 0) {
    ZQHAL_ERROR("(0x%x) Failed to get secondary master section from device.", result);
    return result;
  }
  bool new_master = false;
  if (zqhal_u32(master) != ZQHAL_SECTION_MAGIC) {
    ZQHAL_WARNING("Invalid secondary EEPROM master section. Will write new one.");
    zqhal_build_default_secondary_master_section(master);
    new_master = true;
  }
  const uint16_t amc_address = zqhal_u16(master + 10);
  const uint16_t amc_end = zqhal_u16(master + 12);
  /* The erase below runs from the AMC address to 1024 bytes before the end: an end that lies
   * before that would make a 16-bit size that wraps round and erases what it must not. */
  if ((uint32_t)amc_end < (uint32_t)amc_address + 1024u) {
    ZQHAL_ERROR("(0x%x) The secondary EEPROM master section's AMC space (0x%04x to 0x%04x) is invalid.",
                LIBZQHAL_ERROR_INVALID_DATA, amc_address, amc_end);
    return LIBZQHAL_ERROR_INVALID_DATA;
  }
  uint8_t amc[ZQHAL_AMC_SIZE];
  zqhal_build_default_amc_section(amc, amc_address);
  const uint16_t graphics_address = zqhal_u16(amc + 6);
  uint16_t graphics_size = 0;
  if (update_graphics) {
    uint8_t count = 0;
    result = _zqhal_get_graphics_resource_list(handle, archive, controller, &state->resources, &count);
    if (result != 0) {
      ZQHAL_ERROR("(0x%x) Failed to get graphics resource list.", result);
      return result;
    }
    /* Every resource's bytes are checked against its checksum before anything is written. */
    for (const zqhal_resource_t* resource = state->resources; resource != NULL; resource = resource->next) {
      if (handle->callbacks.verify_sha256_checksum == NULL)
        return zqhal_missing_slot(__func__, "verify_sha256_checksum");
      result = handle->callbacks.verify_sha256_checksum(resource->data, resource->size, resource->hash,
                                                        handle->callbacks_user_data);
      if (result != 0) {
        ZQHAL_ERROR("(0x%x) Failed to verify the checksum of graphics resource \"%s\".", result, resource->file);
        return result;
      }
    }
    result = _zqhal_create_graphics_section_data(state->resources, count, graphics_address, &state->graphics,
                                                 &graphics_size);
    if (result != 0) {
      ZQHAL_ERROR("(0x%x) Failed to create graphics section data.", result);
      return result;
    }
  }

  /* From here on the card changes. */
  result = zqhal_erase_secondary_amc_section_space(handle, amc_address, (uint16_t)(amc_end - amc_address - 1024u));
  if (result != 0) {
    ZQHAL_ERROR("(0x%x) Failed to erase AMC section space.", result);
    return result;
  }
  result = zqhal_write_secondary_amc_section(handle, amc, amc_address);
  if (result != 0) {
    ZQHAL_ERROR("(0x%x) Failed to write AMC section.", result);
    return result;
  }
  if (update_graphics) {
    result = zqhal_write_secondary_graphics_section(handle, graphics_address, state->graphics, graphics_size);
    if (result != 0) ZQHAL_ERROR("(0x%x) Failed to write graphics section data.", result);
  } else {
    uint8_t empty[ZQHAL_EMPTY_GRAPHICS_SIZE];
    zqhal_build_empty_graphics_section(empty);
    result = zqhal_write_secondary_graphics_section(handle, graphics_address, empty, sizeof(empty));
    if (result != 0) ZQHAL_ERROR("(0x%x) Failed to write empty graphics section.", result);
  }
  if (result != 0) return result;
  if (new_master) {
    result = zqhal_write_secondary_master_section(handle, master);
    if (result != 0) {
      ZQHAL_ERROR("(0x%x) Failed to write secondary master section.", result);
      return result;
    }
  }
  result = zqhal_write_new_controller_image(handle, state->image, image_size, zqhal_version_value(&image_version),
                                            target_slot);
  if (result != 0) {
    ZQHAL_ERROR("(0x%x) Failed to write controller image.", result);
    return result;
  }
  zqhal_sleep_ms(handle->update_settle_ms);

  bool present = false;
  bool release = false;
  result = zqhal_has_key(handle, __func__, state->root, "status", &present);
  if (result != 0) return result;
  if (present) {
    char* text = NULL;
    result = zqhal_get_text(handle, __func__, state->root, "status", &text);
    if (result != 0) return result;
    /* A release is the whole word, nothing less and nothing more. */
    release = strcmp(text, "release") == 0;
    free(text);
  }
  if (!release) {
    ZQHAL_WARNING("Non-release firmware applied.");
    result = zqhal_toggle_production_release_stamp(handle, 0);
    if (result != 0) {
      ZQHAL_ERROR("(0x%x) Failed to clear production release marker.", result);
      return result;
    }
  }
  result = zqhal_write_firmware_version(handle, zqhal_version_value(&package));
  if (result != 0) {
    ZQHAL_ERROR("(0x%x) Failed to write device firmware version.", result);
    return result;
  }
  result = zqhal_write_firmware_properties(handle, release ? 1 : 0);
  if (result != 0) ZQHAL_ERROR("(0x%x) Failed to write device firmware properties.", result);
  return result;
}

static uint32_t zqhal_update_firmware(libzqhal_handle_t* handle, void* archive, bool force) {
  const struct {
    const void* slot;
    const char* name;
  } slots[] = {{(const void*)handle->callbacks.get_file_data_from_archive, "get_file_data_from_archive"},
               {(const void*)handle->callbacks.free_file_data, "free_file_data"},
               {(const void*)handle->callbacks.get_parsed_json, "get_parsed_json"},
               {(const void*)handle->callbacks.free_json, "free_json"},
               {(const void*)handle->callbacks.get_kvl_from_json, "get_kvl_from_json"},
               {(const void*)handle->callbacks.get_string_from_json, "get_string_from_json"}};
  for (size_t i = 0; i < sizeof(slots) / sizeof(slots[0]); ++i) {
    if (slots[i].slot == NULL) return zqhal_missing_slot(__func__, slots[i].name);
  }
  zqhal_update_state_t state;
  memset(&state, 0, sizeof(state));
  const uint32_t result = zqhal_update_firmware_steps(handle, archive, force, &state);
  zqhal_release_update(handle, &state);
  return result;
}

void zqhal_set_update_settle_time(libzqhal_handle_t* handle, uint32_t milliseconds) {
  handle->update_settle_ms = milliseconds;
}

uint32_t libzqhal_update_firmware(libzqhal_handle_t* handle, void* archive, bool force) {
  ZQHAL_CHECK_HANDLE(handle);
  ZQHAL_CHECK_TRANSPORT(handle);
  if (archive == NULL) {
    ZQHAL_ERROR("(0x%x) The given firmware archive pointer is NULL.", LIBZQHAL_ERROR_INVALID_ARGUMENT);
    return LIBZQHAL_ERROR_INVALID_ARGUMENT;
  }
  uint32_t result = zqhal_gate_enter_exclusive(handle);
  if (result == 0) {
    result = zqhal_update_firmware(handle, archive, force);
    zqhal_gate_leave_exclusive(handle);
  }
  ZQHAL_ENTRY_FAILURE(result, "Failed to update firmware.");
  return result;
}
