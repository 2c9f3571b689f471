#pragma once

/* The EEPROM section layouts and the section operations that the records and the firmware
 * update build on. */

#include "zqhal_internal.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZQHAL_SECTION_MAGIC 0xFF636D61u
#define ZQHAL_SECTION_VERSION 1u

/* Sizes. */
#define ZQHAL_PRIMARY_MASTER_SIZE 24u
#define ZQHAL_CONFIG_SIZE 1024u
#define ZQHAL_FIRMWARE_SIZE 1024u
#define ZQHAL_SMALL_SECTION_SIZE 64u /* hardware, upgrade log and error log sections */
#define ZQHAL_PRODUCTION_SIZE 32u
#define ZQHAL_VERSION_SIZE 128u
#define ZQHAL_SECONDARY_MASTER_SIZE 14u
#define ZQHAL_AMC_SIZE 32u
#define ZQHAL_EMPTY_GRAPHICS_SIZE 16u
#define ZQHAL_GRAPHICS_HEADER_SIZE 480u
#define ZQHAL_GRAPHICS_MAX_RESOURCES 58u
#define ZQHAL_BMC_MASTER_SIZE 10u

/* The factory addresses. */
#define ZQHAL_CONFIG_ADDRESS 0x0400u
#define ZQHAL_FIRMWARE_ADDRESS 0x1000u
#define ZQHAL_HARDWARE_ADDRESS 0x2000u
#define ZQHAL_UPGRADE_LOG_ADDRESS 0x3000u
#define ZQHAL_ERROR_LOG_ADDRESS 0x4000u
#define ZQHAL_PRIMARY_PRODUCTION_ADDRESS 0xFC00u
#define ZQHAL_AMC_ADDRESS 0x0400u
#define ZQHAL_AMC_SPACE_END 0xFC00u
#define ZQHAL_BMC_PRODUCTION_ADDRESS 0xFC00u

/* The battery controller's EEPROM on its bus. */
#define ZQHAL_BMC_BUS_INDEX 255u
#define ZQHAL_BMC_EEPROM_ADDRESS 0x51u

/* The release stamp of the primary master section. */
#define ZQHAL_RELEASE_STAMP 0x0D60u

void zqhal_section_header(uint8_t* section);
/* The magic and the version match. */
bool zqhal_section_is_valid(const uint8_t* section);
/* Stores the CRC-32 of the master section, computed with its CRC field (bytes 6 to 9) 0. */
void zqhal_seal_master_section(uint8_t* section, size_t size);
void zqhal_build_primary_master_section(uint8_t* section);
void zqhal_build_production_section(uint8_t* section, uint32_t card_id, uint16_t data_address);
void zqhal_build_default_secondary_master_section(uint8_t* section);
void zqhal_build_default_amc_section(uint8_t* section, uint16_t amc_address);
void zqhal_build_empty_graphics_section(uint8_t* section);

/* LIBZQHAL_ERROR_INVALID_DATA when the section would reach beyond the EEPROM. */
uint32_t zqhal_check_section_bounds(uint32_t address, uint32_t size, uint32_t capacity, const char* name);
/* The EEPROM node of the role, with the message that names it when there is none. */
uint32_t zqhal_find_eeprom(libzqhal_handle_t* handle, uint32_t role, uint16_t* node_id);

uint32_t _zqhal_read_stored_master_section(libzqhal_handle_t* handle, uint32_t role, uint8_t* buffer, uint32_t size);
uint32_t zqhal_read_bmc_eeprom(libzqhal_handle_t* handle, uint32_t address, uint8_t* buffer, uint32_t size);
uint32_t zqhal_read_stored_bmc_master_section(libzqhal_handle_t* handle, uint8_t* buffer);
/* The production section's address in `section_address` when it is not NULL. */
uint32_t zqhal_read_stored_bmc_production_section(libzqhal_handle_t* handle, uint8_t address_flag, uint16_t address,
                                                  uint8_t* buffer, uint16_t* section_address);
uint32_t _zqhal_read_stored_external_master_section(libzqhal_handle_t* handle, uint32_t card_id, uint8_t* buffer);

/* The secondary EEPROM operations of the firmware update. */
uint32_t zqhal_erase_secondary_amc_section_space(libzqhal_handle_t* handle, uint16_t start, uint16_t size);
uint32_t zqhal_write_secondary_master_section(libzqhal_handle_t* handle, const uint8_t* section);
uint32_t zqhal_write_secondary_amc_section(libzqhal_handle_t* handle, const uint8_t* section, uint16_t address);
uint32_t zqhal_write_secondary_graphics_section(libzqhal_handle_t* handle, uint16_t address, const uint8_t* data,
                                                uint16_t size);

/* The firmware records of the primary EEPROM (the firmware update writes them too). */
uint32_t zqhal_write_firmware_version(libzqhal_handle_t* handle, uint32_t version);
uint32_t zqhal_write_firmware_properties(libzqhal_handle_t* handle, uint8_t properties);
uint32_t zqhal_toggle_production_release_stamp(libzqhal_handle_t* handle, uint8_t set);

/* ---- The firmware update's graphics ------------------------------------------------------- */

/* One graphics resource of an update package; the list owns the bytes (handed back to the
 * host's [free_file_data]) and the texts. */
typedef struct zqhal_resource {
  uint8_t id;
  uint8_t type;
  char* file;
  const uint8_t* data;
  uint32_t size;
  char* hash;
  struct zqhal_resource* next;
} zqhal_resource_t;

/* The graphics section for the resources at `section_address`: the 480-byte header with one
 * entry per resource, then their bytes. At most 58 resources and 65535 bytes in all
 * (LIBZQHAL_ERROR_TOO_MUCH_DATA). The caller frees the section. */
uint32_t _zqhal_create_graphics_section_data(const zqhal_resource_t* list, uint8_t count, uint16_t section_address,
                                             uint8_t** section, uint16_t* size);
/* The wait after the image upload, 5000 ms unless changed (tests shorten it). */
void zqhal_set_update_settle_time(libzqhal_handle_t* handle, uint32_t milliseconds);

#ifdef __cplusplus
}
#endif
