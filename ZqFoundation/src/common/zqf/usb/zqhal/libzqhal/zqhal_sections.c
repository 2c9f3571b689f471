/* The EEPROM sections of the unit's cards: reading the stored sections, the factory defaults of
 * each card and the secondary EEPROM operations of the firmware update.
 *
 * Every section begins with the magic 0xFF636D61 (little-endian) and the version 1; multi-byte
 * fields are little-endian. The primary EEPROM (role 2) holds a master section at 0x0000 that
 * points to the config, firmware, hardware, upgrade log, error log and production sections, and a
 * version section on its ID page; the secondary EEPROM (role 3) a master section pointing to the
 * AMC section, which points to the graphics section; the battery controller's and the external
 * cards' M24512 EEPROMs a production section (through a master section on the battery
 * controller). */

#include "zqhal_sections.h"

#include <string.h>

/* ---- Builders ------------------------------------------------------------------------------------- */

void zqhal_section_header(uint8_t* section) {
  zqhal_put_u32(section, ZQHAL_SECTION_MAGIC);
  section[4] = ZQHAL_SECTION_VERSION;
}

bool zqhal_section_is_valid(const uint8_t* section) {
  return zqhal_u32(section) == ZQHAL_SECTION_MAGIC && section[4] == ZQHAL_SECTION_VERSION;
}

void zqhal_seal_master_section(uint8_t* section, size_t size) {
  zqhal_put_u32(section + 6, 0);
  zqhal_put_u32(section + 6, zqhal_crc32(0, section, size));
}

void zqhal_build_primary_master_section(uint8_t* section) {
  memset(section, 0, ZQHAL_PRIMARY_MASTER_SIZE);
  zqhal_section_header(section);
  zqhal_put_u16(section + 12, ZQHAL_CONFIG_ADDRESS);
  zqhal_put_u16(section + 14, ZQHAL_FIRMWARE_ADDRESS);
  zqhal_put_u16(section + 16, ZQHAL_HARDWARE_ADDRESS);
  zqhal_put_u16(section + 18, ZQHAL_UPGRADE_LOG_ADDRESS);
  zqhal_put_u16(section + 20, ZQHAL_ERROR_LOG_ADDRESS);
  zqhal_put_u16(section + 22, ZQHAL_PRIMARY_PRODUCTION_ADDRESS);
  zqhal_seal_master_section(section, ZQHAL_PRIMARY_MASTER_SIZE);
}

void zqhal_build_production_section(uint8_t* section, uint32_t card_id, uint16_t data_address) {
  memset(section, 0, ZQHAL_PRODUCTION_SIZE);
  zqhal_section_header(section);
  zqhal_put_u32(section + 6, card_id);
  zqhal_put_u16(section + 12, data_address);
}

void zqhal_build_default_secondary_master_section(uint8_t* section) {
  memset(section, 0, ZQHAL_SECONDARY_MASTER_SIZE);
  zqhal_section_header(section);
  zqhal_put_u16(section + 10, ZQHAL_AMC_ADDRESS);
  zqhal_put_u16(section + 12, ZQHAL_AMC_SPACE_END);
  zqhal_seal_master_section(section, ZQHAL_SECONDARY_MASTER_SIZE);
}

void zqhal_build_default_amc_section(uint8_t* section, uint16_t amc_address) {
  memset(section, 0, ZQHAL_AMC_SIZE);
  zqhal_section_header(section);
  section[5] = 1;
  zqhal_put_u16(section + 6, (uint16_t)(amc_address + ZQHAL_AMC_SIZE));
}

void zqhal_build_empty_graphics_section(uint8_t* section) {
  memset(section, 0, ZQHAL_EMPTY_GRAPHICS_SIZE);
  zqhal_section_header(section);
}

/* ---- Reading stored sections ------------------------------------------------------------------- */

/* A section read over I2C must lie inside the 64 KiB EEPROM: its address comes from the card. */
uint32_t zqhal_check_section_bounds(uint32_t address, uint32_t size, uint32_t capacity, const char* name) {
  if ((uint64_t)address + size > capacity) {
    ZQHAL_ERROR("(0x%x) The %s at 0x%04x (%d bytes) reaches beyond the EEPROM (%d bytes).", LIBZQHAL_ERROR_INVALID_DATA,
                name, address, (int)size, (int)capacity);
    return LIBZQHAL_ERROR_INVALID_DATA;
  }
  return LIBZQHAL_SUCCESS;
}

uint32_t zqhal_find_eeprom(libzqhal_handle_t* handle, uint32_t role, uint16_t* node_id) {
  const uint32_t result = _zqhal_get_node_id_for_eeprom_with_role(handle, role, node_id);
  if (result != 0) {
    if (role == ZQHAL_ROLE_PRIMARY_EEPROM) {
      ZQHAL_ERROR("(0x%x) Failed to locate node ID for primary EEPROM.", result);
    } else if (role == ZQHAL_ROLE_SECONDARY_EEPROM) {
      ZQHAL_ERROR("(0x%x) Failed to locate node ID for secondary EEPROM.", result);
    } else {
      ZQHAL_ERROR("(0x%x) Failed to locate node ID for EEPROM with role (%d).", result, (int)role);
    }
  }
  return result;
}

static uint32_t _zqhal_read_stored_primary_section(libzqhal_handle_t* handle, uint32_t master_offset, uint8_t* buffer,
                                                   uint32_t size, uint8_t address_flag, uint16_t address) {
  uint16_t node = 0;
  uint32_t result = zqhal_find_eeprom(handle, ZQHAL_ROLE_PRIMARY_EEPROM, &node);
  if (result != 0) return result;
  if (address_flag == 0) {
    uint8_t master[ZQHAL_PRIMARY_MASTER_SIZE];
    result = zqhal_read_data_from_eeprom(handle, node, LIBZQHAL_EEPROM_MAIN_MEMORY, 0, master, sizeof(master));
    if (result != 0) {
      ZQHAL_ERROR("(0x%x) Failed to read primary EEPROM master section.", result);
      return result;
    }
    address = zqhal_u16(master + master_offset);
  }
  result = zqhal_read_data_from_eeprom(handle, node, LIBZQHAL_EEPROM_MAIN_MEMORY, address, buffer, size);
  if (result != 0) ZQHAL_ERROR("(0x%x) Failed to read primary EEPROM section.", result);
  return result;
}

uint32_t _zqhal_read_stored_master_section(libzqhal_handle_t* handle, uint32_t role, uint8_t* buffer, uint32_t size) {
  uint16_t node = 0;
  uint32_t result = _zqhal_get_node_id_for_eeprom_with_role(handle, role, &node);
  if (result != 0) {
    ZQHAL_ERROR("(0x%x) Failed to locate node ID for EEPROM with role (%d).", result, (int)role);
    return result;
  }
  result = zqhal_read_data_from_eeprom(handle, node, LIBZQHAL_EEPROM_MAIN_MEMORY, 0, buffer, size);
  if (result != 0) ZQHAL_ERROR("(0x%x) Failed to read EEPROM (role = %d) master section.", result, (int)role);
  return result;
}

static uint32_t zqhal_read_stored_version_section(libzqhal_handle_t* handle, uint8_t* buffer) {
  uint16_t node = 0;
  uint32_t result = zqhal_find_eeprom(handle, ZQHAL_ROLE_PRIMARY_EEPROM, &node);
  if (result != 0) return result;
  result = zqhal_read_data_from_eeprom(handle, node, LIBZQHAL_EEPROM_ID_PAGE, 0, buffer, ZQHAL_VERSION_SIZE);
  if (result != 0) ZQHAL_ERROR("(0x%x) Failed to read primary EEPROM version section.", result);
  return result;
}

static uint32_t zqhal_read_stored_amc_section(libzqhal_handle_t* handle, uint8_t address_flag, uint16_t address,
                                              uint8_t* buffer) {
  uint16_t node = 0;
  uint32_t result = zqhal_find_eeprom(handle, ZQHAL_ROLE_SECONDARY_EEPROM, &node);
  if (result != 0) return result;
  if (address_flag == 0) {
    uint8_t master[ZQHAL_SECONDARY_MASTER_SIZE];
    result = zqhal_read_data_from_eeprom(handle, node, LIBZQHAL_EEPROM_MAIN_MEMORY, 0, master, sizeof(master));
    if (result != 0) {
      ZQHAL_ERROR("(0x%x) Failed to read secondary EEPROM master section.", result);
      return result;
    }
    address = zqhal_u16(master + 10);
  }
  result = zqhal_read_data_from_eeprom(handle, node, LIBZQHAL_EEPROM_MAIN_MEMORY, address, buffer, ZQHAL_AMC_SIZE);
  if (result != 0) ZQHAL_ERROR("(0x%x) Failed to read EEPROM AMC section.", result);
  return result;
}

static uint32_t zqhal_read_stored_graphics_section(libzqhal_handle_t* handle, uint8_t address_flag, uint16_t address,
                                                   uint8_t* buffer) {
  uint16_t node = 0;
  uint32_t result = zqhal_find_eeprom(handle, ZQHAL_ROLE_SECONDARY_EEPROM, &node);
  if (result != 0) return result;
  if (address_flag == 0) {
    uint8_t master[ZQHAL_SECONDARY_MASTER_SIZE];
    result = zqhal_read_data_from_eeprom(handle, node, LIBZQHAL_EEPROM_MAIN_MEMORY, 0, master, sizeof(master));
    if (result != 0) {
      ZQHAL_ERROR("(0x%x) Failed to read secondary EEPROM master section.", result);
      return result;
    }
    uint8_t amc[ZQHAL_AMC_SIZE];
    result = zqhal_read_data_from_eeprom(handle, node, LIBZQHAL_EEPROM_MAIN_MEMORY, zqhal_u16(master + 10), amc,
                                         sizeof(amc));
    if (result != 0) {
      ZQHAL_ERROR("(0x%x) Failed to read secondary EEPROM AMC section.", result);
      return result;
    }
    address = zqhal_u16(amc + 6);
  }
  result = zqhal_read_data_from_eeprom(handle, node, LIBZQHAL_EEPROM_MAIN_MEMORY, address, buffer,
                                       ZQHAL_EMPTY_GRAPHICS_SIZE);
  if (result != 0) ZQHAL_ERROR("(0x%x) Failed to read EEPROM graphics section.", result);
  return result;
}

uint32_t zqhal_read_bmc_eeprom(libzqhal_handle_t* handle, uint32_t address, uint8_t* buffer, uint32_t size) {
  return zqhal_read_data_from_i2c_device(handle, ZQHAL_BUS_BMC, ZQHAL_BMC_BUS_INDEX, ZQHAL_BMC_EEPROM_ADDRESS, address,
                                         2, buffer, size, LIBZQHAL_I2C_ENDPOINT_BULK, 0, 0);
}

uint32_t zqhal_read_stored_bmc_master_section(libzqhal_handle_t* handle, uint8_t* buffer) {
  const uint32_t result = zqhal_read_bmc_eeprom(handle, 0, buffer, ZQHAL_BMC_MASTER_SIZE);
  if (result != 0) ZQHAL_ERROR("(0x%x) Failed to read BMC EEPROM master section.", result);
  return result;
}

uint32_t zqhal_read_stored_bmc_production_section(libzqhal_handle_t* handle, uint8_t address_flag, uint16_t address,
                                                  uint8_t* buffer, uint16_t* section_address) {
  if (address_flag == 0) {
    uint8_t master[ZQHAL_BMC_MASTER_SIZE];
    const uint32_t result = zqhal_read_stored_bmc_master_section(handle, master);
    if (result != 0) return result;
    address = zqhal_u16(master + 8);
  }
  uint32_t result =
      zqhal_check_section_bounds(address, ZQHAL_PRODUCTION_SIZE, ZQHAL_M24512_SIZE, "BMC EEPROM production section");
  if (result == 0) result = zqhal_read_bmc_eeprom(handle, address, buffer, ZQHAL_PRODUCTION_SIZE);
  if (result != 0) {
    ZQHAL_ERROR("(0x%x) Failed to read BMC EEPROM production section.", result);
    return result;
  }
  if (section_address != NULL) *section_address = address;
  return LIBZQHAL_SUCCESS;
}

uint32_t _zqhal_read_stored_external_master_section(libzqhal_handle_t* handle, uint32_t card_id, uint8_t* buffer) {
  uint8_t bus_index = 0;
  uint8_t device_address = 0;
  uint32_t result = _zqhal_get_bus_index_and_device_addresses_for_card_id(card_id, &bus_index, &device_address);
  if (result != 0) {
    ZQHAL_ERROR("(0x%x) Failed to get bus index and device address for card ID %d.", result, (int)card_id);
    return result;
  }
  result = zqhal_read_data_from_i2c_device(handle, ZQHAL_BUS_GENERIC, bus_index, device_address, 0, 2, buffer,
                                           ZQHAL_PRODUCTION_SIZE, LIBZQHAL_I2C_ENDPOINT_BULK, 0, 0);
  if (result != 0) ZQHAL_ERROR("(0x%x) Failed to read EEPROM production section for card ID %d.", result, (int)card_id);
  return result;
}

/* ---- Factory defaults ---------------------------------------------------------------------------- */

static uint32_t _zqhal_write_default_primary_eeprom_factory_setup(libzqhal_handle_t* handle, uint16_t product_id) {
  uint16_t node = 0;
  uint32_t result = zqhal_find_eeprom(handle, ZQHAL_ROLE_PRIMARY_EEPROM, &node);
  if (result != 0) return result;
  uint8_t master[ZQHAL_PRIMARY_MASTER_SIZE];
  zqhal_build_primary_master_section(master);

  uint8_t config[ZQHAL_CONFIG_SIZE];
  memset(config, 0, sizeof(config));
  zqhal_section_header(config);
  zqhal_put_u16(config + 8, product_id);
  zqhal_put_u16(config + 14, 4);
  config[16] = 20;
  uint8_t firmware[ZQHAL_FIRMWARE_SIZE];
  memset(firmware, 0, sizeof(firmware));
  zqhal_section_header(firmware);
  uint8_t hardware[ZQHAL_SMALL_SECTION_SIZE];
  memset(hardware, 0, sizeof(hardware));
  zqhal_section_header(hardware);
  zqhal_put_u16(hardware + 6, 0x1000);
  uint8_t upgrade_log[ZQHAL_SMALL_SECTION_SIZE];
  memcpy(upgrade_log, hardware, sizeof(upgrade_log));
  uint8_t error_log[ZQHAL_SMALL_SECTION_SIZE];
  memset(error_log, 0, sizeof(error_log));
  zqhal_section_header(error_log);
  const uint16_t error_log_address = zqhal_u16(master + 20);
  zqhal_put_u16(error_log + 6, 2);
  zqhal_put_u16(error_log + 8, 0x1000);
  zqhal_put_u16(error_log + 10, (uint16_t)(error_log_address + 0x0100));
  zqhal_put_u16(error_log + 14, 0x1000);
  zqhal_put_u16(error_log + 16, (uint16_t)(error_log_address + 0x1200));
  uint8_t production[ZQHAL_PRODUCTION_SIZE];
  const uint16_t production_address = zqhal_u16(master + 22);
  zqhal_build_production_section(production, LIBZQHAL_CARD_PLUMET,
                                 (uint16_t)(production_address + ZQHAL_PRODUCTION_SIZE));
  uint8_t version[ZQHAL_VERSION_SIZE];
  memset(version, 0, sizeof(version));
  zqhal_section_header(version);

  const struct {
    uint16_t address;
    uint32_t memory;
    const uint8_t* data;
    uint32_t size;
    const char* failure;
  } writes[] = {
      {zqhal_u16(master + 12), LIBZQHAL_EEPROM_MAIN_MEMORY, config, sizeof(config),
       "(0x%x) Failed to write config section to primary EEPROM."},
      {zqhal_u16(master + 14), LIBZQHAL_EEPROM_MAIN_MEMORY, firmware, sizeof(firmware),
       "(0x%x) Failed to write firmware section to primary EEPROM."},
      {zqhal_u16(master + 16), LIBZQHAL_EEPROM_MAIN_MEMORY, hardware, sizeof(hardware),
       "(0x%x) Failed to write hardware section to primary EEPROM."},
      {zqhal_u16(master + 18), LIBZQHAL_EEPROM_MAIN_MEMORY, upgrade_log, sizeof(upgrade_log),
       "(0x%x) Failed to write upgrade log section to primary EEPROM."},
      {error_log_address, LIBZQHAL_EEPROM_MAIN_MEMORY, error_log, sizeof(error_log),
       "(0x%x) Failed to write error log section to primary EEPROM."},
      {production_address, LIBZQHAL_EEPROM_MAIN_MEMORY, production, sizeof(production),
       "(0x%x) Failed to write production section to primary EEPROM."},
      {0, LIBZQHAL_EEPROM_ID_PAGE, version, sizeof(version),
       "(0x%x) Failed to write version section to primary EEPROM ID page."},
      {0, LIBZQHAL_EEPROM_MAIN_MEMORY, master, sizeof(master),
       "(0x%x) Failed to write master section to primary EEPROM."},
  };
  for (size_t i = 0; i < sizeof(writes) / sizeof(writes[0]); ++i) {
    result = _zqhal_write_section_data_to_eeprom(handle, node, writes[i].address, writes[i].memory, writes[i].data,
                                                 writes[i].size);
    if (result != 0) {
      zqhal_report(false, __func__, __LINE__, writes[i].failure, result);
      return result;
    }
  }
  return LIBZQHAL_SUCCESS;
}

uint32_t zqhal_write_secondary_master_section(libzqhal_handle_t* handle, const uint8_t* section) {
  uint16_t node = 0;
  uint32_t result = zqhal_find_eeprom(handle, ZQHAL_ROLE_SECONDARY_EEPROM, &node);
  if (result == 0) {
    result = _zqhal_write_section_data_to_eeprom(handle, node, 0, LIBZQHAL_EEPROM_MAIN_MEMORY, section,
                                                 ZQHAL_SECONDARY_MASTER_SIZE);
    if (result != 0) ZQHAL_ERROR("(0x%x) Failed to write master section to secondary EEPROM.", result);
  }
  return result;
}

uint32_t zqhal_write_secondary_amc_section(libzqhal_handle_t* handle, const uint8_t* section, uint16_t address) {
  uint16_t node = 0;
  uint32_t result = zqhal_find_eeprom(handle, ZQHAL_ROLE_SECONDARY_EEPROM, &node);
  if (result == 0) {
    result = _zqhal_write_section_data_to_eeprom(handle, node, address, LIBZQHAL_EEPROM_MAIN_MEMORY, section,
                                                 ZQHAL_AMC_SIZE);
    if (result != 0) ZQHAL_ERROR("(0x%x) Failed to write AMC section to secondary EEPROM.", result);
  }
  return result;
}

uint32_t zqhal_write_secondary_graphics_section(libzqhal_handle_t* handle, uint16_t address, const uint8_t* data,
                                                uint16_t size) {
  uint16_t node = 0;
  uint32_t result = zqhal_find_eeprom(handle, ZQHAL_ROLE_SECONDARY_EEPROM, &node);
  if (result == 0) {
    result = _zqhal_write_section_data_to_eeprom(handle, node, address, LIBZQHAL_EEPROM_MAIN_MEMORY, data, size);
    if (result != 0) ZQHAL_ERROR("(0x%x) Failed to write graphics section to secondary EEPROM.", result);
  }
  return result;
}

uint32_t zqhal_erase_secondary_amc_section_space(libzqhal_handle_t* handle, uint16_t start, uint16_t size) {
  uint16_t node = 0;
  uint32_t result = zqhal_find_eeprom(handle, ZQHAL_ROLE_SECONDARY_EEPROM, &node);
  if (result == 0) {
    result = zqhal_erase_eeprom_range(handle, node, LIBZQHAL_EEPROM_MAIN_MEMORY, start, size);
    if (result != 0) ZQHAL_ERROR("(0x%x) Failed to erase secondary EEPROM AMC section space.", result);
  }
  return result;
}

static uint32_t _zqhal_write_default_secondary_eeprom_factory_setup(libzqhal_handle_t* handle) {
  uint16_t node = 0;
  uint32_t result = zqhal_find_eeprom(handle, ZQHAL_ROLE_SECONDARY_EEPROM, &node);
  if (result != 0) return result;
  uint8_t master[ZQHAL_SECONDARY_MASTER_SIZE];
  zqhal_build_default_secondary_master_section(master);
  const uint16_t amc_address = zqhal_u16(master + 10);
  uint8_t amc[ZQHAL_AMC_SIZE];
  zqhal_build_default_amc_section(amc, amc_address);
  uint8_t graphics[ZQHAL_EMPTY_GRAPHICS_SIZE];
  zqhal_build_empty_graphics_section(graphics);
  result = zqhal_write_secondary_amc_section(handle, amc, amc_address);
  if (result == 0)
    result = zqhal_write_secondary_graphics_section(handle, zqhal_u16(amc + 6), graphics, sizeof(graphics));
  if (result == 0) result = zqhal_write_secondary_master_section(handle, master);
  return result;
}

static uint32_t _zqhal_write_default_bmc_eeprom_factory_setup(libzqhal_handle_t* handle) {
  uint8_t production[ZQHAL_PRODUCTION_SIZE];
  zqhal_build_production_section(production, LIBZQHAL_CARD_BATTERY,
                                 (uint16_t)(ZQHAL_BMC_PRODUCTION_ADDRESS + ZQHAL_PRODUCTION_SIZE));
  uint8_t master[ZQHAL_BMC_MASTER_SIZE];
  memset(master, 0, sizeof(master));
  zqhal_section_header(master);
  zqhal_put_u16(master + 6, 0x0400);
  zqhal_put_u16(master + 8, ZQHAL_BMC_PRODUCTION_ADDRESS);
  uint32_t result =
      _zqhal_write_data_to_i2c_eeprom(handle, ZQHAL_BUS_BMC, ZQHAL_BMC_BUS_INDEX, ZQHAL_BMC_EEPROM_ADDRESS,
                                      ZQHAL_BMC_PRODUCTION_ADDRESS, production, sizeof(production));
  if (result != 0) {
    ZQHAL_ERROR("(0x%x) Failed to write BMC EEPROM production section.", result);
  } else {
    result = _zqhal_write_data_to_i2c_eeprom(handle, ZQHAL_BUS_BMC, ZQHAL_BMC_BUS_INDEX, ZQHAL_BMC_EEPROM_ADDRESS, 0,
                                             master, sizeof(master));
    if (result != 0) ZQHAL_ERROR("(0x%x) Failed to write BMC EEPROM master section.", result);
  }
  if (result != 0) ZQHAL_ERROR("(0x%x) Writing default BMC EEPROM factory setup failed.", result);
  return result;
}

static uint32_t _zqhal_write_default_external_eeprom_factory_setup(libzqhal_handle_t* handle, uint32_t card_id) {
  uint8_t bus_index = 0;
  uint8_t device_address = 0;
  uint32_t result = _zqhal_get_bus_index_and_device_addresses_for_card_id(card_id, &bus_index, &device_address);
  if (result != 0) {
    ZQHAL_ERROR("(0x%x) Failed to get external card (%d) bus index and device address.", result, (int)card_id);
  } else {
    uint8_t section[ZQHAL_PRODUCTION_SIZE];
    zqhal_build_production_section(section, card_id, ZQHAL_PRODUCTION_SIZE);
    result = _zqhal_write_data_to_i2c_eeprom(handle, ZQHAL_BUS_GENERIC, bus_index, device_address, 0, section,
                                             sizeof(section));
    if (result != 0) ZQHAL_ERROR("(0x%x) Failed to write external card EEPROM master section.", result);
  }
  if (result != 0)
    ZQHAL_ERROR("(0x%x) Writing default external card (%d) EEPROM factory setup failed.", result, (int)card_id);
  return result;
}

static uint32_t zqhal_write_default_data_for_card(libzqhal_handle_t* handle, uint32_t card_id) {
  uint32_t result = 0;
  switch (card_id) {
    case LIBZQHAL_CARD_PLUMET:
    case LIBZQHAL_CARD_LARCHET: {
      const bool plumet = card_id == LIBZQHAL_CARD_PLUMET;
      result = _zqhal_write_default_primary_eeprom_factory_setup(handle, plumet ? 3074 : 3075);
      if (result != 0) {
        ZQHAL_ERROR(plumet ? "(0x%x) Writing default Fendral primary EEPROM factory setup failed."
                           : "(0x%x) Writing default Larchet primary EEPROM factory setup failed.",
                    result);
        return result;
      }
      result = _zqhal_write_default_secondary_eeprom_factory_setup(handle);
      if (result != 0) ZQHAL_ERROR("(0x%x) Writing default secondary EEPROM factory setup failed.", result);
      return result;
    }
    case LIBZQHAL_CARD_BATTERY:
      return _zqhal_write_default_bmc_eeprom_factory_setup(handle);
    case LIBZQHAL_CARD_DISPLAY:
    case LIBZQHAL_CARD_MICROPHONE_FRONT:
    case LIBZQHAL_CARD_INTER_CONNECT:
      return _zqhal_write_default_external_eeprom_factory_setup(handle, card_id);
    default:
      ZQHAL_ERROR("Card ID value (%d) is invalid.", (int)card_id);
      return LIBZQHAL_ERROR_INVALID_ARGUMENT;
  }
}

/* ---- Entry points -------------------------------------------------------------------------------- */

/* The shared shape of the read entry points. */
#define ZQHAL_SECTION_ENTRY(call, failure)   \
  ZQHAL_ENTER(handle);                       \
  ZQHAL_CHECK_TRANSPORT(handle);             \
  ZQHAL_CHECK_POINTER(data, "section data"); \
  const uint32_t result = (call);            \
  ZQHAL_ENTRY_FAILURE(result, failure);      \
  return result

uint32_t libzqhal_read_stored_primary_master_section(libzqhal_handle_t* handle, uint8_t* data) {
  ZQHAL_SECTION_ENTRY(
      _zqhal_read_stored_master_section(handle, ZQHAL_ROLE_PRIMARY_EEPROM, data, ZQHAL_PRIMARY_MASTER_SIZE),
      "Failed to read primary master section.");
}

uint32_t libzqhal_read_stored_config_section(libzqhal_handle_t* handle, uint8_t address_flag, uint16_t address,
                                             uint8_t* data) {
  ZQHAL_SECTION_ENTRY(_zqhal_read_stored_primary_section(handle, 12, data, ZQHAL_CONFIG_SIZE, address_flag, address),
                      "Failed to read config section.");
}

uint32_t libzqhal_read_stored_firmware_section(libzqhal_handle_t* handle, uint8_t address_flag, uint16_t address,
                                               uint8_t* data) {
  ZQHAL_SECTION_ENTRY(_zqhal_read_stored_primary_section(handle, 14, data, ZQHAL_FIRMWARE_SIZE, address_flag, address),
                      "Failed to read firmware section.");
}

uint32_t libzqhal_read_stored_hardware_section(libzqhal_handle_t* handle, uint8_t address_flag, uint16_t address,
                                               uint8_t* data) {
  ZQHAL_SECTION_ENTRY(
      _zqhal_read_stored_primary_section(handle, 16, data, ZQHAL_SMALL_SECTION_SIZE, address_flag, address),
      "Failed to read hardware section.");
}

uint32_t libzqhal_read_stored_upgrade_log_section(libzqhal_handle_t* handle, uint8_t address_flag, uint16_t address,
                                                  uint8_t* data) {
  ZQHAL_SECTION_ENTRY(
      _zqhal_read_stored_primary_section(handle, 18, data, ZQHAL_SMALL_SECTION_SIZE, address_flag, address),
      "Failed to read upgrade log section.");
}

uint32_t libzqhal_read_stored_error_log_section(libzqhal_handle_t* handle, uint8_t address_flag, uint16_t address,
                                                uint8_t* data) {
  ZQHAL_SECTION_ENTRY(
      _zqhal_read_stored_primary_section(handle, 20, data, ZQHAL_SMALL_SECTION_SIZE, address_flag, address),
      "Failed to read error log section.");
}

uint32_t libzqhal_read_stored_primary_production_section(libzqhal_handle_t* handle, uint8_t address_flag,
                                                         uint16_t address, uint8_t* data) {
  ZQHAL_SECTION_ENTRY(
      _zqhal_read_stored_primary_section(handle, 22, data, ZQHAL_PRODUCTION_SIZE, address_flag, address),
      "Failed to read primary production section.");
}

uint32_t libzqhal_read_stored_version_section(libzqhal_handle_t* handle, uint8_t* data) {
  ZQHAL_SECTION_ENTRY(zqhal_read_stored_version_section(handle, data), "Failed to read primary version section.");
}

uint32_t libzqhal_read_stored_secondary_master_section(libzqhal_handle_t* handle, uint8_t* data) {
  ZQHAL_SECTION_ENTRY(
      _zqhal_read_stored_master_section(handle, ZQHAL_ROLE_SECONDARY_EEPROM, data, ZQHAL_SECONDARY_MASTER_SIZE),
      "Failed to read secondary master section.");
}

uint32_t libzqhal_read_stored_amc_section(libzqhal_handle_t* handle, uint8_t address_flag, uint16_t address,
                                          uint8_t* data) {
  ZQHAL_SECTION_ENTRY(zqhal_read_stored_amc_section(handle, address_flag, address, data),
                      "Failed to read AMC section.");
}

uint32_t libzqhal_read_stored_graphics_section(libzqhal_handle_t* handle, uint8_t address_flag, uint16_t address,
                                               uint8_t* data) {
  ZQHAL_SECTION_ENTRY(zqhal_read_stored_graphics_section(handle, address_flag, address, data),
                      "Failed to read graphics section.");
}

uint32_t libzqhal_read_stored_bmc_master_section(libzqhal_handle_t* handle, uint8_t* data) {
  ZQHAL_SECTION_ENTRY(zqhal_read_stored_bmc_master_section(handle, data), "Failed to read BMC master section.");
}

uint32_t libzqhal_read_stored_bmc_production_section(libzqhal_handle_t* handle, uint8_t address_flag, uint16_t address,
                                                     uint8_t* data) {
  ZQHAL_SECTION_ENTRY(zqhal_read_stored_bmc_production_section(handle, address_flag, address, data, NULL),
                      "Failed to read BMC production section.");
}

uint32_t libzqhal_read_stored_io_card_production_section(libzqhal_handle_t* handle, uint8_t* data) {
  ZQHAL_SECTION_ENTRY(_zqhal_read_stored_external_master_section(handle, LIBZQHAL_CARD_INTER_CONNECT, data),
                      "Failed to read IO card production section.");
}

uint32_t libzqhal_read_stored_display_card_production_section(libzqhal_handle_t* handle, uint8_t* data) {
  ZQHAL_SECTION_ENTRY(_zqhal_read_stored_external_master_section(handle, LIBZQHAL_CARD_DISPLAY, data),
                      "Failed to read display card production section.");
}

uint32_t libzqhal_read_stored_mic_front_production_section(libzqhal_handle_t* handle, uint8_t* data) {
  ZQHAL_SECTION_ENTRY(_zqhal_read_stored_external_master_section(handle, LIBZQHAL_CARD_MICROPHONE_FRONT, data),
                      "Failed to read mic front production section.");
}

uint32_t libzqhal_write_default_data_for_card(libzqhal_handle_t* handle, uint32_t card_id) {
  ZQHAL_ENTER(handle);
  ZQHAL_CHECK_TRANSPORT(handle);
  const uint32_t result = zqhal_write_default_data_for_card(handle, card_id);
  if (result != 0) ZQHAL_ERROR("(0x%x) Failed to write default data for card (%d).", result, (int)card_id);
  return result;
}
