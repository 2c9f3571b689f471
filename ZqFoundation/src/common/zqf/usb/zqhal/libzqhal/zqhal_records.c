/* Board versions, production data and the firmware records, changed in place: each operation
 * reads its section, checks it, changes only its own bytes and writes the section back with a
 * verified writer.
 *
 * Where each card keeps its production section: the main and the second controller's cards in
 * the primary EEPROM (through its master section), the battery controller in its M24512 EEPROM
 * (through its master section), the display, mic front and IO cards at 0x0000 of theirs. */

#include "zqhal_sections.h"

#include <stdlib.h>
#include <string.h>

typedef enum { ZQHAL_CARD_PRIMARY, ZQHAL_CARD_BMC, ZQHAL_CARD_EXTERNAL, ZQHAL_CARD_UNKNOWN } zqhal_card_kind_t;

static zqhal_card_kind_t zqhal_card_kind(uint32_t card_id) {
  switch (card_id) {
    case LIBZQHAL_CARD_PLUMET:
    case LIBZQHAL_CARD_LARCHET:
      return ZQHAL_CARD_PRIMARY;
    case LIBZQHAL_CARD_BATTERY:
      return ZQHAL_CARD_BMC;
    case LIBZQHAL_CARD_DISPLAY:
    case LIBZQHAL_CARD_MICROPHONE_FRONT:
    case LIBZQHAL_CARD_INTER_CONNECT:
      return ZQHAL_CARD_EXTERNAL;
    default:
      return ZQHAL_CARD_UNKNOWN;
  }
}

/* Where a card's production section was found, to write it back to the same place. */
typedef struct {
  zqhal_card_kind_t kind;
  uint16_t node;     /* primary: the EEPROM node */
  uint8_t bus_index; /* external: the card's bus and address */
  uint8_t device_address;
  uint16_t address; /* the section's address */
  uint8_t section[ZQHAL_PRODUCTION_SIZE];
} zqhal_production_t;

/* The primary master section of the node, checked. */
static uint32_t zqhal_read_primary_master(libzqhal_handle_t* handle, uint16_t node, uint8_t* master) {
  uint32_t result =
      zqhal_read_data_from_eeprom(handle, node, LIBZQHAL_EEPROM_MAIN_MEMORY, 0, master, ZQHAL_PRIMARY_MASTER_SIZE);
  if (result != 0) {
    ZQHAL_ERROR("(0x%x) Failed to get primary EEPROM master section.", result);
    return result;
  }
  if (!zqhal_section_is_valid(master)) {
    ZQHAL_ERROR("Primary EEPROM master section is invalid.");
    return LIBZQHAL_ERROR_INVALID_DATA;
  }
  return LIBZQHAL_SUCCESS;
}

/* Reads and checks the card's production section. `reading` selects the messages of the reading
 * operations. */
static uint32_t zqhal_read_production(libzqhal_handle_t* handle, uint32_t card_id, zqhal_production_t* production,
                                      bool reading) {
  memset(production, 0, sizeof(*production));
  production->kind = zqhal_card_kind(card_id);
  uint32_t result = 0;
  if (production->kind == ZQHAL_CARD_PRIMARY) {
    result = zqhal_find_eeprom(handle, ZQHAL_ROLE_PRIMARY_EEPROM, &production->node);
    if (result != 0) return result;
    uint8_t master[ZQHAL_PRIMARY_MASTER_SIZE];
    result = zqhal_read_primary_master(handle, production->node, master);
    if (result != 0) return result;
    production->address = zqhal_u16(master + 22);
    result = zqhal_read_data_from_eeprom(handle, production->node, LIBZQHAL_EEPROM_MAIN_MEMORY, production->address,
                                         production->section, ZQHAL_PRODUCTION_SIZE);
    if (result != 0) {
      ZQHAL_ERROR(reading ? "(0x%x) Failed to read primary EEPROM production section."
                          : "(0x%x) Failed to get primary EEPROM production section.",
                  result);
      return result;
    }
    if (!zqhal_section_is_valid(production->section)) {
      ZQHAL_ERROR(reading ? "EEPROM production section is invalid." : "Primary EEPROM production section is invalid.");
      return LIBZQHAL_ERROR_INVALID_DATA;
    }
    return LIBZQHAL_SUCCESS;
  }
  if (production->kind == ZQHAL_CARD_BMC) {
    uint8_t master[ZQHAL_BMC_MASTER_SIZE];
    result = zqhal_read_stored_bmc_master_section(handle, master);
    if (result != 0) {
      ZQHAL_ERROR(reading ? "(0x%x) Failed to read BMC EEPROM production section."
                          : "(0x%x) Failed to get BMC EEPROM master section.",
                  result);
      return result;
    }
    if (!zqhal_section_is_valid(master)) {
      ZQHAL_ERROR(reading ? "EEPROM production section is invalid." : "BMC EEPROM master section is invalid.");
      return LIBZQHAL_ERROR_INVALID_DATA;
    }
    result = zqhal_read_stored_bmc_production_section(handle, 1, zqhal_u16(master + 8), production->section,
                                                      &production->address);
    if (result != 0) {
      ZQHAL_ERROR(reading ? "(0x%x) Failed to read BMC EEPROM production section."
                          : "(0x%x) Failed to get BMC EEPROM production section.",
                  result);
      return result;
    }
    if (!zqhal_section_is_valid(production->section)) {
      ZQHAL_ERROR(reading ? "EEPROM production section is invalid." : "BMC EEPROM production section is invalid.");
      return LIBZQHAL_ERROR_INVALID_DATA;
    }
    return LIBZQHAL_SUCCESS;
  }
  result = _zqhal_get_bus_index_and_device_addresses_for_card_id(card_id, &production->bus_index,
                                                                 &production->device_address);
  if (result == 0) result = _zqhal_read_stored_external_master_section(handle, card_id, production->section);
  if (result != 0) {
    if (!reading) {
      ZQHAL_ERROR("(0x%x) Failed to get external EEPROM master section.", result);
    } else if (card_id == LIBZQHAL_CARD_DISPLAY) {
      ZQHAL_ERROR("(0x%x) Failed to read display card EEPROM production section.", result);
    } else if (card_id == LIBZQHAL_CARD_MICROPHONE_FRONT) {
      ZQHAL_ERROR("(0x%x) Failed to read mic front EEPROM production section.", result);
    } else {
      ZQHAL_ERROR("(0x%x) Failed to read IO card EEPROM production section.", result);
    }
    return result;
  }
  if (!zqhal_section_is_valid(production->section)) {
    ZQHAL_ERROR(reading ? "EEPROM production section is invalid." : "External EEPROM master section is invalid.");
    return LIBZQHAL_ERROR_INVALID_DATA;
  }
  return LIBZQHAL_SUCCESS;
}

/* Writes the (changed) production section back where it was found. */
static uint32_t zqhal_write_production_back(libzqhal_handle_t* handle, const zqhal_production_t* production) {
  uint32_t result = 0;
  switch (production->kind) {
    case ZQHAL_CARD_PRIMARY:
      result =
          _zqhal_write_section_data_to_eeprom(handle, production->node, production->address,
                                              LIBZQHAL_EEPROM_MAIN_MEMORY, production->section, ZQHAL_PRODUCTION_SIZE);
      if (result != 0) ZQHAL_ERROR("(0x%x) Failed to write production section to primary EEPROM.", result);
      return result;
    case ZQHAL_CARD_BMC:
      result = _zqhal_write_data_to_i2c_eeprom(handle, ZQHAL_BUS_BMC, ZQHAL_BMC_BUS_INDEX, ZQHAL_BMC_EEPROM_ADDRESS,
                                               production->address, production->section, ZQHAL_PRODUCTION_SIZE);
      if (result != 0) ZQHAL_ERROR("(0x%x) Failed to write BMC EEPROM production section.", result);
      return result;
    default:
      result =
          _zqhal_write_data_to_i2c_eeprom(handle, ZQHAL_BUS_GENERIC, production->bus_index, production->device_address,
                                          0, production->section, ZQHAL_PRODUCTION_SIZE);
      if (result != 0) ZQHAL_ERROR("(0x%x) Failed to write external card EEPROM master section.", result);
      return result;
  }
}

static const char* zqhal_board_version_failure(uint32_t card_id) {
  switch (zqhal_card_kind(card_id)) {
    case ZQHAL_CARD_PRIMARY:
      return card_id == LIBZQHAL_CARD_PLUMET ? "(0x%x) Failed to write Plumet production board version."
                                             : "(0x%x) Failed to write Larchet production board version.";
    case ZQHAL_CARD_BMC:
      return "(0x%x) Failed to write BMC production board version.";
    default:
      return "(0x%x) Failed to write external card production board version.";
  }
}

static uint32_t zqhal_write_board_version_for_card(libzqhal_handle_t* handle, uint32_t card_id,
                                                   libzqhal_small_version_t version) {
  if (zqhal_card_kind(card_id) == ZQHAL_CARD_UNKNOWN) {
    ZQHAL_ERROR("Card ID value (%d) is invalid.", (int)card_id);
    return LIBZQHAL_ERROR_INVALID_ARGUMENT;
  }
  zqhal_production_t production;
  uint32_t result = zqhal_read_production(handle, card_id, &production, false);
  if (result == 0) {
    production.section[10] = (uint8_t)version;
    production.section[11] = (uint8_t)(version >> 8);
    result = zqhal_write_production_back(handle, &production);
  }
  if (result != 0) zqhal_report(false, __func__, __LINE__, zqhal_board_version_failure(card_id), result);
  return result;
}

/* The capacity of the EEPROM that holds the card's production data. */
static uint32_t zqhal_production_capacity(libzqhal_handle_t* handle, const zqhal_production_t* production,
                                          uint32_t* capacity) {
  if (production->kind != ZQHAL_CARD_PRIMARY) {
    *capacity = ZQHAL_M24512_SIZE;
    return LIBZQHAL_SUCCESS;
  }
  libzqhal_eeprom_properties_t properties;
  const uint32_t result = zqhal_get_eeprom_properties(handle, production->node, &properties);
  if (result != 0) {
    ZQHAL_ERROR("(0x%x) Failed to retrieve primary EEPROM properties.", result);
    return result;
  }
  *capacity = properties.main_memory_size;
  return LIBZQHAL_SUCCESS;
}

static uint32_t zqhal_write_production_data_for_card(libzqhal_handle_t* handle, uint32_t card_id, const uint8_t* data,
                                                     uint16_t size) {
  const zqhal_card_kind_t kind = zqhal_card_kind(card_id);
  if (kind == ZQHAL_CARD_UNKNOWN) {
    ZQHAL_ERROR("Card ID value (%d) is invalid.", (int)card_id);
    return LIBZQHAL_ERROR_INVALID_ARGUMENT;
  }
  const char* failure = kind == ZQHAL_CARD_PRIMARY
                            ? (card_id == LIBZQHAL_CARD_PLUMET ? "(0x%x) Failed to write Plumet production data."
                                                               : "(0x%x) Failed to write Larchet production data.")
                        : kind == ZQHAL_CARD_BMC ? "(0x%x) Failed to write BMC production data."
                                                 : "(0x%x) Failed to write external card production data.";
  zqhal_production_t production;
  uint32_t result = zqhal_read_production(handle, card_id, &production, false);
  const uint16_t data_address = zqhal_u16(production.section + 12);
  if (result == 0 && kind == ZQHAL_CARD_PRIMARY) {
    uint32_t capacity = 0;
    result = zqhal_production_capacity(handle, &production, &capacity);
    if (result == 0 && (data_address > capacity || capacity - data_address < size)) {
      ZQHAL_ERROR("Available space (%d bytes) not enough to accommodate given production data (%d bytes).",
                  data_address > capacity ? 0 : (int)(capacity - data_address), size);
      result = LIBZQHAL_ERROR_TOO_MUCH_DATA;
    }
    if (result == 0) {
      result = _zqhal_write_section_data_to_eeprom(handle, production.node, data_address, LIBZQHAL_EEPROM_MAIN_MEMORY,
                                                   data, size);
      if (result != 0) ZQHAL_ERROR("(0x%x) Failed to write production data to primary EEPROM.", result);
    }
  } else if (result == 0) {
    const bool bmc = kind == ZQHAL_CARD_BMC;
    result = _zqhal_write_data_to_i2c_eeprom(
        handle, bmc ? ZQHAL_BUS_BMC : ZQHAL_BUS_GENERIC, bmc ? ZQHAL_BMC_BUS_INDEX : production.bus_index,
        bmc ? ZQHAL_BMC_EEPROM_ADDRESS : production.device_address, data_address, data, size);
    if (result != 0) {
      ZQHAL_ERROR(bmc ? "(0x%x) Failed to write BMC EEPROM production data."
                      : "(0x%x) Failed to write external EEPROM production data.",
                  result);
    }
  }
  /* The data goes first, so that a failure in between leaves the old size in place. */
  if (result == 0) {
    zqhal_put_u16(production.section + 14, size);
    result = zqhal_write_production_back(handle, &production);
  }
  if (result != 0) zqhal_report(false, __func__, __LINE__, failure, result);
  return result;
}

static uint32_t zqhal_get_board_version_for_card(libzqhal_handle_t* handle, uint32_t card_id,
                                                 libzqhal_small_version_t* version) {
  if (zqhal_card_kind(card_id) == ZQHAL_CARD_UNKNOWN) {
    ZQHAL_ERROR("Card ID value (%d) is invalid.", (int)card_id);
    return LIBZQHAL_ERROR_INVALID_ARGUMENT;
  }
  zqhal_production_t production;
  const uint32_t result = zqhal_read_production(handle, card_id, &production, true);
  if (result != 0) return result;
  *version = (libzqhal_small_version_t)(production.section[10] | (production.section[11] << 8));
  return LIBZQHAL_SUCCESS;
}

static uint32_t zqhal_read_production_data_for_card(libzqhal_handle_t* handle, uint32_t card_id, uint8_t** data,
                                                    uint16_t* size) {
  if (card_id < LIBZQHAL_CARD_PLUMET || card_id > LIBZQHAL_CARD_LARCHET ||
      zqhal_card_kind(card_id) == ZQHAL_CARD_UNKNOWN) {
    ZQHAL_ERROR("Card ID value (%d) is invalid.", (int)card_id);
    return LIBZQHAL_ERROR_INVALID_ARGUMENT;
  }
  zqhal_production_t production;
  uint32_t result = zqhal_read_production(handle, card_id, &production, true);
  if (result != 0) return result;
  const uint16_t data_address = zqhal_u16(production.section + 12);
  const uint16_t data_size = zqhal_u16(production.section + 14);
  if (data_size == 0) {
    *data = NULL;
    *size = 0;
    return LIBZQHAL_SUCCESS;
  }
  /* The block's place and size come from the card: they must lie inside its EEPROM before
   * anything is allocated or read. */
  uint32_t capacity = 0;
  result = zqhal_production_capacity(handle, &production, &capacity);
  if (result == 0) result = zqhal_check_section_bounds(data_address, data_size, capacity, "production data block");
  if (result != 0) return result;
  uint8_t* block = calloc(data_size, 1);
  if (block == NULL) {
    ZQHAL_ERROR("Unable to allocate memory for production data.");
    return LIBZQHAL_ERROR_NO_MEMORY;
  }
  if (production.kind == ZQHAL_CARD_PRIMARY) {
    result = zqhal_read_data_from_eeprom(handle, production.node, LIBZQHAL_EEPROM_MAIN_MEMORY, data_address, block,
                                         data_size);
    if (result != 0) ZQHAL_ERROR("(0x%x) Failed to read primary EEPROM production data.", result);
  } else if (production.kind == ZQHAL_CARD_BMC) {
    result = zqhal_read_bmc_eeprom(handle, data_address, block, data_size);
    if (result != 0) ZQHAL_ERROR("(0x%x) Failed to read BMC EEPROM production data.", result);
  } else {
    result = zqhal_read_data_from_i2c_device(handle, ZQHAL_BUS_GENERIC, production.bus_index, production.device_address,
                                             data_address, 2, block, data_size, LIBZQHAL_I2C_ENDPOINT_BULK, 0, 0);
    if (result != 0)
      ZQHAL_ERROR("(0x%x) Failed to read external card (%d) EEPROM production data.", result, (int)card_id);
  }
  if (result != 0) {
    free(block);
    return result;
  }
  *data = block;
  *size = data_size;
  return LIBZQHAL_SUCCESS;
}

/* ---- Firmware records and the release stamp ----------------------------------------------------- */

/* Reads, changes and writes back the firmware section: `change` edits the 1024 bytes. */
static uint32_t zqhal_change_firmware_section(libzqhal_handle_t* handle, void (*change)(uint8_t*, uint32_t),
                                              uint32_t argument) {
  uint16_t node = 0;
  uint32_t result = zqhal_find_eeprom(handle, ZQHAL_ROLE_PRIMARY_EEPROM, &node);
  if (result != 0) return result;
  uint8_t master[ZQHAL_PRIMARY_MASTER_SIZE];
  result = zqhal_read_data_from_eeprom(handle, node, LIBZQHAL_EEPROM_MAIN_MEMORY, 0, master, sizeof(master));
  if (result != 0) {
    ZQHAL_ERROR("(0x%x) Failed to read primary EEPROM master section.", result);
    return result;
  }
  if (!zqhal_section_is_valid(master)) {
    ZQHAL_ERROR("Primary EEPROM master section is invalid.");
    return LIBZQHAL_ERROR_INVALID_DATA;
  }
  const uint16_t address = zqhal_u16(master + 14);
  uint8_t section[ZQHAL_FIRMWARE_SIZE];
  result = zqhal_read_data_from_eeprom(handle, node, LIBZQHAL_EEPROM_MAIN_MEMORY, address, section, sizeof(section));
  if (result != 0) {
    ZQHAL_ERROR("(0x%x) Failed to read primary EEPROM firmware section.", result);
    return result;
  }
  if (!zqhal_section_is_valid(section)) {
    ZQHAL_ERROR("Primary EEPROM firmware section is invalid.");
    return LIBZQHAL_ERROR_INVALID_DATA;
  }
  change(section, argument);
  result =
      _zqhal_write_section_data_to_eeprom(handle, node, address, LIBZQHAL_EEPROM_MAIN_MEMORY, section, sizeof(section));
  if (result != 0) ZQHAL_ERROR("(0x%x) Failed to write firmware section back to primary EEPROM.", result);
  return result;
}

static void zqhal_set_minimum_version(uint8_t* section, uint32_t version) {
  section[10] = (uint8_t)version;
  section[11] = (uint8_t)(version >> 8);
}

static void zqhal_set_firmware_version(uint8_t* section, uint32_t version) {
  section[6] = (uint8_t)version;
  section[7] = (uint8_t)(version >> 8);
  zqhal_put_u16(section + 8, (uint16_t)(version >> 16));
}

static void zqhal_set_firmware_properties(uint8_t* section, uint32_t properties) { section[13] = (uint8_t)properties; }

uint32_t zqhal_write_firmware_version(libzqhal_handle_t* handle, uint32_t version) {
  return zqhal_change_firmware_section(handle, zqhal_set_firmware_version, version);
}

uint32_t zqhal_write_firmware_properties(libzqhal_handle_t* handle, uint8_t properties) {
  return zqhal_change_firmware_section(handle, zqhal_set_firmware_properties, properties);
}

uint32_t zqhal_toggle_production_release_stamp(libzqhal_handle_t* handle, uint8_t set) {
  uint16_t node = 0;
  uint32_t result = zqhal_find_eeprom(handle, ZQHAL_ROLE_PRIMARY_EEPROM, &node);
  if (result != 0) return result;
  uint8_t master[ZQHAL_PRIMARY_MASTER_SIZE];
  result = zqhal_read_data_from_eeprom(handle, node, LIBZQHAL_EEPROM_MAIN_MEMORY, 0, master, sizeof(master));
  if (result != 0) {
    ZQHAL_ERROR("(0x%x) Failed to read primary EEPROM master section.", result);
    return result;
  }
  if (!zqhal_section_is_valid(master)) {
    ZQHAL_ERROR("Primary EEPROM master section is invalid.");
    return LIBZQHAL_ERROR_INVALID_DATA;
  }
  zqhal_put_u16(master + 10, set != 0 ? ZQHAL_RELEASE_STAMP : 0);
  zqhal_seal_master_section(master, sizeof(master));
  result = _zqhal_write_section_data_to_eeprom(handle, node, 0, LIBZQHAL_EEPROM_MAIN_MEMORY, master, sizeof(master));
  if (result != 0) ZQHAL_ERROR("(0x%x) Failed to write master section back to primary EEPROM.", result);
  return result;
}

/* ---- Entry points -------------------------------------------------------------------------------- */

uint32_t libzqhal_write_board_version_for_card(libzqhal_handle_t* handle, uint32_t card_id,
                                               libzqhal_small_version_t version) {
  ZQHAL_ENTER(handle);
  ZQHAL_CHECK_TRANSPORT(handle);
  const uint32_t result = zqhal_write_board_version_for_card(handle, card_id, version);
  if (result != 0) ZQHAL_ERROR("(0x%x) Failed to write board version for card (%d).", result, (int)card_id);
  return result;
}

uint32_t libzqhal_write_production_data_for_card(libzqhal_handle_t* handle, uint32_t card_id, const uint8_t* data,
                                                 uint16_t size) {
  ZQHAL_ENTER(handle);
  ZQHAL_CHECK_TRANSPORT(handle);
  ZQHAL_CHECK_POINTER(data, "section data");
  const uint32_t result = zqhal_write_production_data_for_card(handle, card_id, data, size);
  if (result != 0) ZQHAL_ERROR("(0x%x) Failed to write production data for card (%d).", result, (int)card_id);
  return result;
}

uint32_t libzqhal_get_board_version_for_card(libzqhal_handle_t* handle, uint32_t card_id,
                                             libzqhal_small_version_t* version) {
  ZQHAL_ENTER(handle);
  ZQHAL_CHECK_TRANSPORT(handle);
  ZQHAL_CHECK_POINTER(version, "version data struct");
  const uint32_t result = zqhal_get_board_version_for_card(handle, card_id, version);
  ZQHAL_ENTRY_FAILURE(result, "Failed to get board version.");
  return result;
}

uint32_t libzqhal_read_production_data_for_card(libzqhal_handle_t* handle, uint32_t card_id, uint8_t** data,
                                                uint16_t* size) {
  ZQHAL_ENTER(handle);
  ZQHAL_CHECK_TRANSPORT(handle);
  if (data == NULL) {
    ZQHAL_ERROR("(0x%x) The given data double pointer is NULL.", LIBZQHAL_ERROR_INVALID_ARGUMENT);
    return LIBZQHAL_ERROR_INVALID_ARGUMENT;
  }
  if (*data != NULL) {
    ZQHAL_ERROR("(0x%x) The given data double pointer is pointing to a non-NULL memory location.",
                LIBZQHAL_ERROR_INVALID_ARGUMENT);
    return LIBZQHAL_ERROR_INVALID_ARGUMENT;
  }
  ZQHAL_CHECK_POINTER(size, "data size");
  const uint32_t result = zqhal_read_production_data_for_card(handle, card_id, data, size);
  ZQHAL_ENTRY_FAILURE(result, "Failed to read production data.");
  return result;
}

uint32_t libzqhal_free_production_data_buffer(uint8_t* data) {
  if (data == NULL) {
    ZQHAL_ERROR("(0x%x) The given data double pointer is NULL.", LIBZQHAL_ERROR_INVALID_ARGUMENT);
    return LIBZQHAL_ERROR_INVALID_ARGUMENT;
  }
  free(data);
  return LIBZQHAL_SUCCESS;
}

uint32_t libzqhal_write_minimum_firmware_version(libzqhal_handle_t* handle, libzqhal_small_version_t version) {
  ZQHAL_ENTER(handle);
  ZQHAL_CHECK_TRANSPORT(handle);
  const uint32_t result = zqhal_change_firmware_section(handle, zqhal_set_minimum_version, version);
  ZQHAL_ENTRY_FAILURE(result, "Failed to write minimum firmware version.");
  return result;
}

uint32_t libzqhal_write_firmware_version(libzqhal_handle_t* handle, uint32_t version) {
  ZQHAL_ENTER(handle);
  ZQHAL_CHECK_TRANSPORT(handle);
  const uint32_t result = zqhal_write_firmware_version(handle, version);
  ZQHAL_ENTRY_FAILURE(result, "Failed to write firmware version.");
  return result;
}

uint32_t libzqhal_write_firmware_properties(libzqhal_handle_t* handle, uint8_t properties) {
  ZQHAL_ENTER(handle);
  ZQHAL_CHECK_TRANSPORT(handle);
  const uint32_t result = zqhal_write_firmware_properties(handle, properties);
  ZQHAL_ENTRY_FAILURE(result, "Failed to write firmware properties.");
  return result;
}

uint32_t libzqhal_toggle_production_release_stamp(libzqhal_handle_t* handle, uint8_t set) {
  ZQHAL_ENTER(handle);
  ZQHAL_CHECK_TRANSPORT(handle);
  const uint32_t result = zqhal_toggle_production_release_stamp(handle, set);
  ZQHAL_ENTRY_FAILURE(result, "Failed to toggle production release stamp.");
  return result;
}
