#pragma once

/*
 * libzqhal: the hardware-abstraction library of the handheld unit's controller cards. One session
 * (libzqhal_open) drives one card, over USB through the host's callback table (the library does
 * no USB I/O of its own) or over a serial line that the library opens itself.
 *
 * Every operation returns a 32-bit status (LIBZQHAL_SUCCESS or a failure code of
 * libzqhal_types.h) and reports each failure as one line on standard error,
 * "libzqhal error [<function>(<line>)]: <text>" (warnings "libzqhal warning [...]"); it never
 * aborts, and the session stays usable after any failed command. Results are written only on
 * success. Verbose mode adds progress lines on standard output.
 *
 * Threads: the library starts none. All serial-line traffic of a session is serialised by the
 * session's lock, so serial exchanges of several threads never interleave; USB traffic is not
 * locked, and the host makes its callbacks safe for concurrent commands and event polls.
 *
 * USB sessions: register the callback table, claim the main interface, issue commands, release.
 * Serial sessions: set the settings folder, open the port, use it, authenticate, issue commands.
 */

#include <zqf/usb/zqhal/libzqhal/libzqhal_types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Session ---------------------------------------------------------------------------- */

uint32_t libzqhal_get_version(libzqhal_version_t* version);
/* A new session on USB, not verbose, without callbacks; NULL when it could not be made. */
libzqhal_handle_t* libzqhal_open(void);
/* Closes an open serial port, frees the session; the handle must not be used afterwards. */
uint32_t libzqhal_close(libzqhal_handle_t* handle);
/* Copies the whole table (NULL slots included) and its user data. Returns
 * LIBZQHAL_WARNING_OVERWRITTEN, with one warning per slot that was set, when it replaced any. */
uint32_t libzqhal_register_callback_handlers(libzqhal_handle_t* handle, const libzqhal_callback_functions_t* table,
                                             void* user_data);
uint32_t libzqhal_register_button_event_callback_handler(libzqhal_handle_t* handle,
                                                         libzqhal_button_event_callback_t callback, void* user_data);
uint32_t libzqhal_register_log_event_callback_handler(libzqhal_handle_t* handle, libzqhal_log_event_callback_t callback,
                                                      void* user_data);
uint32_t libzqhal_register_power_event_callback_handler(libzqhal_handle_t* handle,
                                                        libzqhal_power_event_callback_t callback, void* user_data);
/* There is no way back. */
uint32_t libzqhal_enable_verbose_mode(libzqhal_handle_t* handle);

/* ---- USB ---------------------------------------------------------------------------------- */

/* Claims interface 0 through the host; claims nest. */
uint32_t libzqhal_claim_usb_main_interface(libzqhal_handle_t* handle);
uint32_t libzqhal_release_usb_main_interface(libzqhal_handle_t* handle);

/* ---- Serial line -------------------------------------------------------------------------- */

/* The folder that holds the unit's settings files. The serial authentication block, the card
 * firmware's 64 bytes, is read from its file "serialAuthenticationBlock" at every
 * authentication; the file must belong to the user and have mode 0600. The block is never
 * written to standard error or standard output. */
uint32_t libzqhal_set_settings_directory(libzqhal_handle_t* handle, const char* directory);
/* Opens and configures the serial device (115200 baud, raw, reads time out after 3.0 s). Names
 * of up to PATH_MAX - 1 characters are accepted (the stable names under /dev/serial/by-id/ are
 * long). Opening does not switch the transport. */
uint32_t libzqhal_open_serial_port(libzqhal_handle_t* handle, const char* device_name);
/* Closes the port and switches the session back to USB; LIBZQHAL_ERROR_INVALID_HANDLE with a
 * warning when no port is open. */
uint32_t libzqhal_close_serial_port(libzqhal_handle_t* handle);
/* From now on every command goes over the serial line (or over USB again); no port check. While
 * no port is open every serial exchange fails with LIBZQHAL_ERROR_SERIAL_IO. */
uint32_t libzqhal_use_serial_port(libzqhal_handle_t* handle);
uint32_t libzqhal_stop_using_serial_port(libzqhal_handle_t* handle);
/* Sends the authentication request that opens a serial session. Without a readable settings file
 * it fails with LIBZQHAL_ERROR_SERIAL_PORT and sends nothing. */
uint32_t libzqhal_authenticate_serial_port_connection(libzqhal_handle_t* handle);

/* ---- Events ------------------------------------------------------------------------------- */

/* One poll of the interrupt endpoint: every message of the packet goes to the button, log or
 * power callback, on the calling thread. Needs all three callbacks and a claimed interface. */
uint32_t libzqhal_handle_events(libzqhal_handle_t* handle);

/* ---- Identity, configuration and control -------------------------------------------------- */

uint32_t libzqhal_get_device_version_prelude(libzqhal_handle_t* handle, uint8_t prelude[6]);
uint32_t libzqhal_get_device_version(libzqhal_handle_t* handle, libzqhal_device_version_t* version);
uint32_t libzqhal_get_device_capabilities(libzqhal_handle_t* handle, libzqhal_capabilities_t* capabilities);
uint32_t libzqhal_get_device_configuration(libzqhal_handle_t* handle, libzqhal_device_configuration_t* configuration);
uint32_t libzqhal_get_device_firmware_configuration(libzqhal_handle_t* handle,
                                                    libzqhal_device_firmware_configuration_t* configuration);
uint32_t libzqhal_get_device_hardware_configuration(libzqhal_handle_t* handle,
                                                    libzqhal_device_hardware_configuration_t* configuration);
/* 1 plus the two low flag bits of the card's reply. */
uint32_t libzqhal_get_device_configuration_availability(libzqhal_handle_t* handle, uint16_t index, uint16_t value,
                                                        uint32_t* availability);
uint32_t libzqhal_set_device_configuration(libzqhal_handle_t* handle, uint16_t index, uint16_t value,
                                           const uint8_t* data, uint16_t length);
uint32_t libzqhal_reset_device(libzqhal_handle_t* handle);
/* Target 1 to 4; the duration in milliseconds. */
uint32_t libzqhal_suspend_device(libzqhal_handle_t* handle, uint16_t target, uint16_t duration_ms);
uint32_t libzqhal_set_som_boot_source(libzqhal_handle_t* handle, uint8_t source);
/* Serial only: LIBZQHAL_ERROR_NOT_SUPPORTED_OVER_USB on a USB session. */
uint32_t libzqhal_reenable_uart_auto_print(libzqhal_handle_t* handle);
uint32_t libzqhal_start_som(libzqhal_handle_t* handle);
/* Patterns 0 to 117 and 119 to 123. */
uint32_t libzqhal_activate_device_buzzer_pattern(libzqhal_handle_t* handle, uint32_t pattern);
uint32_t libzqhal_get_device_screen_brightness(libzqhal_handle_t* handle, libzqhal_screen_brightness_t* level);
uint32_t libzqhal_set_device_screen_brightness(libzqhal_handle_t* handle, libzqhal_screen_brightness_t level);
uint32_t libzqhal_get_device_screen_properties(libzqhal_handle_t* handle, libzqhal_screen_properties_t* properties);
/* One whole frame; the caller compares its size with the screen's maximum frame size. */
uint32_t libzqhal_write_complete_screen_frame(libzqhal_handle_t* handle, const uint8_t* frame, uint32_t size);
/* The version's bits 0-7, 8-15 and 16-31 are the image's major, minor and build; slot 1 or 2. */
uint32_t libzqhal_write_new_controller_image(libzqhal_handle_t* handle, const uint8_t* image, uint32_t size,
                                             uint32_t version, uint32_t slot);

/* ---- Status pages ------------------------------------------------------------------------- */

uint32_t libzqhal_get_device_status(libzqhal_handle_t* handle, libzqhal_status_t* status);
uint32_t libzqhal_get_device_internal_status(libzqhal_handle_t* handle, libzqhal_internal_status_t* status);
uint32_t libzqhal_get_device_battery_status(libzqhal_handle_t* handle, libzqhal_battery_status_t* status);
/* Reads the version, capabilities and power constants once per session. */
uint32_t libzqhal_get_device_power_status(libzqhal_handle_t* handle, libzqhal_power_status_t* status);
uint32_t libzqhal_get_device_rtos_byte_pool_status(libzqhal_handle_t* handle, libzqhal_rtos_byte_pool_status_t* status);
uint32_t libzqhal_get_device_rtos_queue_status(libzqhal_handle_t* handle, libzqhal_rtos_queue_status_t* status);
uint32_t libzqhal_get_device_rtos_thread_status(libzqhal_handle_t* handle, libzqhal_rtos_thread_status_t* status);

/* ---- Logs, boot state and device list ----------------------------------------------------- */

/* `entries` must point to NULL; the array (never NULL on success, even for 0 entries) is freed
 * with libzqhal_free_device_log. */
uint32_t libzqhal_get_device_log(libzqhal_handle_t* handle, libzqhal_device_log_entry_t** entries, uint16_t* count);
uint32_t libzqhal_get_bmc_device_log(libzqhal_handle_t* handle, libzqhal_device_log_entry_t** entries, uint16_t* count);
uint32_t libzqhal_free_device_log(libzqhal_device_log_entry_t* entries);
uint32_t libzqhal_get_device_boot_state_data(libzqhal_handle_t* handle, libzqhal_device_boot_state_data_t* data);
uint32_t libzqhal_get_device_boot_meta_data(libzqhal_handle_t* handle, uint8_t slot,
                                            libzqhal_device_boot_meta_data_t* data);
uint32_t libzqhal_get_device_boot_state(libzqhal_handle_t* handle, libzqhal_device_boot_state_t* state);
/* As for the logs; freed with libzqhal_free_device_list. */
uint32_t libzqhal_get_device_list(libzqhal_handle_t* handle, libzqhal_device_list_entry_t** entries, uint16_t* count);
uint32_t libzqhal_free_device_list(libzqhal_device_list_entry_t* entries);

/* ---- Transfer tests ------------------------------------------------------------------------ */

/* USB only; they need a claimed interface whatever the transport. */
uint32_t libzqhal_test_raw_bulk_write(libzqhal_handle_t* handle, uint32_t size, libzqhal_test_result_t* result);
uint32_t libzqhal_test_raw_bulk_read(libzqhal_handle_t* handle, uint32_t size, libzqhal_test_result_t* result);
uint32_t libzqhal_test_crc_bulk_write(libzqhal_handle_t* handle, uint32_t size, libzqhal_test_result_t* result);
uint32_t libzqhal_test_crc_bulk_read(libzqhal_handle_t* handle, uint32_t size, libzqhal_test_result_t* result);
uint32_t libzqhal_test_write_trigger(libzqhal_handle_t* handle);
uint32_t libzqhal_test_read_trigger(libzqhal_handle_t* handle);

/* ---- EEPROMs and I2C --------------------------------------------------------------------- */

/* EEPROM nodes of the device list, by node identifier; memory is LIBZQHAL_EEPROM_MAIN_MEMORY or
 * LIBZQHAL_EEPROM_ID_PAGE. Every transfer asks the node's properties first and is refused
 * (LIBZQHAL_ERROR_TOO_MUCH_DATA) when it would reach beyond the memory. */
uint32_t libzqhal_get_eeprom_properties(libzqhal_handle_t* handle, uint16_t node_id,
                                        libzqhal_eeprom_properties_t* properties);
uint32_t libzqhal_write_data_to_eeprom(libzqhal_handle_t* handle, uint16_t node_id, uint32_t memory, uint32_t address,
                                       const uint8_t* data, uint32_t size);
uint32_t libzqhal_read_data_from_eeprom(libzqhal_handle_t* handle, uint16_t node_id, uint32_t memory, uint32_t address,
                                        uint8_t* buffer, uint32_t size);
/* Fills the main memory, and the ID page when there is one, with 0xFF. */
uint32_t libzqhal_erase_eeprom(libzqhal_handle_t* handle, uint16_t node_id);
/* Fills the 64 KiB EEPROM at `device_address` on the battery controller's bus with 0xFF. */
uint32_t libzqhal_erase_bmc_eeprom(libzqhal_handle_t* handle, uint8_t device_address);
/* Any I2C device on the card's buses; address_size is the number of register address bytes
 * (0 to 4); endpoint as LIBZQHAL_I2C_ENDPOINT_*. */
uint32_t libzqhal_write_data_to_i2c_device(libzqhal_handle_t* handle, uint8_t bus_index, uint8_t device_address,
                                           uint32_t register_address, uint8_t address_size, const uint8_t* data,
                                           uint32_t length, uint32_t endpoint, uint16_t parameter1,
                                           uint16_t parameter2);
uint32_t libzqhal_read_data_from_i2c_device(libzqhal_handle_t* handle, uint8_t bus_index, uint8_t device_address,
                                            uint32_t register_address, uint8_t address_size, uint8_t* buffer,
                                            uint32_t length, uint32_t endpoint, uint16_t parameter1,
                                            uint16_t parameter2);
uint32_t libzqhal_write_data_to_bmc_i2c_device(libzqhal_handle_t* handle, uint8_t device_address,
                                               uint32_t register_address, uint8_t address_size, const uint8_t* data,
                                               uint32_t length, uint32_t endpoint, uint16_t parameter1,
                                               uint16_t parameter2);
uint32_t libzqhal_read_data_from_bmc_i2c_device(libzqhal_handle_t* handle, uint8_t device_address,
                                                uint32_t register_address, uint8_t address_size, uint8_t* buffer,
                                                uint32_t length, uint32_t endpoint, uint16_t parameter1,
                                                uint16_t parameter2);

/* ---- EEPROM sections ---------------------------------------------------------------------- */

/* The raw bytes of a stored section into `data` (which holds the section's size). With
 * address_flag 0 the section's address is taken from its master section; any other flag uses
 * `address`. */
uint32_t libzqhal_read_stored_primary_master_section(libzqhal_handle_t* handle, uint8_t* data); /* 24 */
uint32_t libzqhal_read_stored_config_section(libzqhal_handle_t* handle, uint8_t address_flag, uint16_t address,
                                             uint8_t* data); /* 1024 */
uint32_t libzqhal_read_stored_firmware_section(libzqhal_handle_t* handle, uint8_t address_flag, uint16_t address,
                                               uint8_t* data); /* 1024 */
uint32_t libzqhal_read_stored_hardware_section(libzqhal_handle_t* handle, uint8_t address_flag, uint16_t address,
                                               uint8_t* data); /* 64 */
uint32_t libzqhal_read_stored_upgrade_log_section(libzqhal_handle_t* handle, uint8_t address_flag, uint16_t address,
                                                  uint8_t* data); /* 64 */
uint32_t libzqhal_read_stored_error_log_section(libzqhal_handle_t* handle, uint8_t address_flag, uint16_t address,
                                                uint8_t* data); /* 64 */
uint32_t libzqhal_read_stored_primary_production_section(libzqhal_handle_t* handle, uint8_t address_flag,
                                                         uint16_t address, uint8_t* data);        /* 32 */
uint32_t libzqhal_read_stored_version_section(libzqhal_handle_t* handle, uint8_t* data);          /* 128 */
uint32_t libzqhal_read_stored_secondary_master_section(libzqhal_handle_t* handle, uint8_t* data); /* 14 */
uint32_t libzqhal_read_stored_amc_section(libzqhal_handle_t* handle, uint8_t address_flag, uint16_t address,
                                          uint8_t* data); /* 32 */
uint32_t libzqhal_read_stored_graphics_section(libzqhal_handle_t* handle, uint8_t address_flag, uint16_t address,
                                               uint8_t* data);                              /* 16 */
uint32_t libzqhal_read_stored_bmc_master_section(libzqhal_handle_t* handle, uint8_t* data); /* 10 */
uint32_t libzqhal_read_stored_bmc_production_section(libzqhal_handle_t* handle, uint8_t address_flag, uint16_t address,
                                                     uint8_t* data);                                     /* 32 */
uint32_t libzqhal_read_stored_io_card_production_section(libzqhal_handle_t* handle, uint8_t* data);      /* 32 */
uint32_t libzqhal_read_stored_display_card_production_section(libzqhal_handle_t* handle, uint8_t* data); /* 32 */
uint32_t libzqhal_read_stored_mic_front_production_section(libzqhal_handle_t* handle, uint8_t* data);    /* 32 */
/* Writes the factory sections of a card (LIBZQHAL_CARD_*), each verified by reading it back. */
uint32_t libzqhal_write_default_data_for_card(libzqhal_handle_t* handle, uint32_t card_id);

/* ---- Board versions, production data and firmware records --------------------------------- */

uint32_t libzqhal_write_board_version_for_card(libzqhal_handle_t* handle, uint32_t card_id,
                                               libzqhal_small_version_t version);
uint32_t libzqhal_write_production_data_for_card(libzqhal_handle_t* handle, uint32_t card_id, const uint8_t* data,
                                                 uint16_t size);
uint32_t libzqhal_get_board_version_for_card(libzqhal_handle_t* handle, uint32_t card_id,
                                             libzqhal_small_version_t* version);
/* `data` must point to NULL; it receives a block (NULL when the card holds none) freed with
 * libzqhal_free_production_data_buffer. */
uint32_t libzqhal_read_production_data_for_card(libzqhal_handle_t* handle, uint32_t card_id, uint8_t** data,
                                                uint16_t* size);
uint32_t libzqhal_free_production_data_buffer(uint8_t* data);
uint32_t libzqhal_write_minimum_firmware_version(libzqhal_handle_t* handle, libzqhal_small_version_t version);
/* Bits 0-7 major, 8-15 minor, 16-31 build. */
uint32_t libzqhal_write_firmware_version(libzqhal_handle_t* handle, uint32_t version);
uint32_t libzqhal_write_firmware_properties(libzqhal_handle_t* handle, uint8_t properties);
uint32_t libzqhal_toggle_production_release_stamp(libzqhal_handle_t* handle, uint8_t set);

/* ---- Firmware update ---------------------------------------------------------------------- */

/* Updates the card from an update package that the host reads (callback slots 9 to 18; `archive`
 * is passed to them as it is): the image goes into the slot the card does not run from, the
 * graphics section is rebuilt, and the firmware version and release property are recorded.
 * Every checksum of the package is checked before the card is changed. Other operations of the
 * session wait while the update runs; it must not be started from within one of them (an event
 * callback). LIBZQHAL_ERROR_FIRMWARE_TOO_OLD and LIBZQHAL_ERROR_FIRMWARE_IDENTICAL (unless
 * `force`) say why nothing was written. */
uint32_t libzqhal_update_firmware(libzqhal_handle_t* handle, void* archive, bool force);

/* ---- Checksum ------------------------------------------------------------------------------- */

/* The CRC-32 of IEEE 802.3 (zlib's crc32), continued from `previous` (0 to start). */
uint32_t libzqhal_calculate_crc32(uint32_t previous, const uint8_t* data, uint32_t size, uint32_t* result);

#ifdef __cplusplus
}
#endif
