#pragma once

/*
 * The records, status codes and callback types of libzqhal, the hardware-abstraction library of
 * the handheld unit's controller cards (see libzqhal.h for the operations).
 *
 * Records marked "as the card sends it" are packed copies of the card's little-endian wire
 * records, delivered unchanged; the others are decoded into plain fields.
 */

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes: 0 is success, every failure has the top bit set. */
#define LIBZQHAL_SUCCESS 0x00000000u
#define LIBZQHAL_ERROR_INVALID_HANDLE 0x80000001u         /* also: no open serial port to close */
#define LIBZQHAL_WARNING_OVERWRITTEN 0x80000002u          /* a callback was replaced */
#define LIBZQHAL_ERROR_INVALID_ARGUMENT 0x80000003u       /* NULL pointer, value out of range */
#define LIBZQHAL_ERROR_SERIAL_TIMEOUT 0x80000004u         /* 3.0 s without a byte on the serial line */
#define LIBZQHAL_ERROR_NO_CALLBACK 0x80000005u            /* no host callback for the operation */
#define LIBZQHAL_ERROR_UNEXPECTED_LENGTH 0x80000006u      /* a transfer moved another byte count */
#define LIBZQHAL_ERROR_TOO_MUCH_DATA 0x80000007u          /* beyond a frame, packet or size limit */
#define LIBZQHAL_ERROR_SERIAL_PORT 0x80000008u            /* port open, set-up or close; echo mismatch */
#define LIBZQHAL_ERROR_NO_MEMORY 0x80000009u              /* an allocation failed */
#define LIBZQHAL_ERROR_FRAME_VERIFICATION 0x8000000Au     /* sequence, packet size or checksum */
#define LIBZQHAL_ERROR_NOT_CLAIMED 0x8000000Bu            /* main USB interface not claimed */
#define LIBZQHAL_ERROR_DEVICE_LIST_SIZE 0x8000000Cu       /* not a multiple of the entry size */
#define LIBZQHAL_ERROR_INVALID_DATA 0x8000000Du           /* an event packet or EEPROM section */
#define LIBZQHAL_ERROR_NOT_ENOUGH_DATA 0x8000000Eu        /* frame header, event header or message */
#define LIBZQHAL_ERROR_NOT_FOUND 0x8000000Fu              /* no node for an EEPROM role; version part */
#define LIBZQHAL_ERROR_FIRMWARE_TOO_OLD 0x80000010u       /* below the card's minimum firmware */
#define LIBZQHAL_ERROR_FIRMWARE_IDENTICAL 0x80000011u     /* the same firmware is installed */
#define LIBZQHAL_ERROR_UNKNOWN_PRODUCT 0x80000012u        /* unknown USB or controller product id */
#define LIBZQHAL_ERROR_SERIAL_IO 0x80000013u              /* serial read or write failed */
#define LIBZQHAL_ERROR_SERIAL_LOCK 0x80000014u            /* the serial lock could not be taken */
#define LIBZQHAL_ERROR_NOT_SUPPORTED_OVER_USB 0x80000015u /* a serial-only feature */

/* The session handle; opaque. */
typedef struct libzqhal_handle libzqhal_handle_t;

/* The library's own version (12 bytes): 1.7.3 and its build identifier. */
typedef struct {
  uint16_t major;
  uint16_t minor;
  uint16_t patch;
  uint16_t reserved;
  uint32_t build;
} libzqhal_version_t;

/* One card the controller knows, as the card sends it in its version record. */
typedef struct __attribute__((packed)) {
  uint32_t card_id;
  uint8_t version_major;
  uint8_t version_minor;
} libzqhal_card_entry_t;

/* The device version record (command 1, index 1; 256 bytes as the card sends it). */
typedef struct __attribute__((packed)) {
  uint8_t api_major;
  uint8_t api_minor;
  uint8_t controller_major;
  uint8_t controller_minor;
  uint16_t controller_build;
  uint8_t firmware_major;
  uint8_t firmware_minor;
  uint16_t firmware_build;
  uint8_t minimum_firmware_major;
  uint8_t minimum_firmware_minor;
  uint8_t bootloader_major;
  uint8_t bootloader_minor;
  char serial_number[32]; /* not terminated; serial_number_length characters */
  uint8_t serial_number_length;
  char article_number[32];
  uint8_t article_number_length;
  char revision_number[32];
  uint8_t revision_number_length;
  uint16_t usb_product_id;
  uint8_t bmc_major;
  uint8_t bmc_minor;
  uint16_t battery_profile;
  uint8_t card_count;
  libzqhal_card_entry_t cards[16];
  uint8_t flags; /* bit 0: bootstrap image; bit 1: release firmware */
  uint8_t reserved[39];
} libzqhal_device_version_t;

/* The capabilities record (command 2; 128 bytes as the card sends it): two sets of command-family
 * bits, each byte one family (status, logs, configuration, ...; the screen and tests in the
 * second set). */
typedef struct __attribute__((packed)) {
  uint64_t families;
  uint32_t second_families;
  uint8_t reserved[116];
} libzqhal_capabilities_t;

/* Bit 24 of the second set: the power status page carries current readings. */
#define LIBZQHAL_CAPABILITY_POWER_CURRENTS (1u << 24)

/* The configuration page (command 5), decoded; the fields carry no meaning for the library. */
typedef struct {
  uint8_t block[16];         /* bytes 0-15 */
  uint32_t word;             /* bytes 16-19 */
  bool flags20[4];           /* bits 0-3 of byte 20 */
  bool flag20_4;             /* bit 4 of byte 20 */
  uint16_t number;           /* bytes 22-23 */
  bool flag24;               /* bit 0 of byte 24 */
  bool flag26;               /* bit 0 of byte 26 */
  bool flags28[3];           /* bits 0-2 of byte 28 */
  uint32_t power_shelf_time; /* byte 30, 0 to 31 */
  bool flag31;               /* bit 0 of byte 31 */
} libzqhal_device_configuration_t;

/* The firmware configuration page (command 7), decoded. */
typedef struct {
  uint8_t byte0;
  uint8_t byte1;
  uint16_t number; /* bytes 2-3 */
  uint8_t byte4;
  uint8_t byte5;
  uint32_t boot_cause; /* byte 6, 0 or 1 */
  uint8_t byte7;
  bool flag7;    /* bit 0 of byte 7 */
  uint32_t word; /* bytes 8-11 */
} libzqhal_device_firmware_configuration_t;

/* The hardware configuration (command 8), delivered unchanged. */
typedef struct {
  uint8_t bytes[64];
} libzqhal_device_hardware_configuration_t;

/* The screen brightness, 0 to 15 (15 is brightest). */
typedef uint8_t libzqhal_screen_brightness_t;

/* The screen properties (command 225), decoded. */
typedef struct {
  uint32_t first_word;     /* bytes 0-3, passed through */
  uint8_t byte11;          /* byte 11, passed through */
  uint32_t max_frame_size; /* bytes 4-7 */
  uint32_t screen_type;    /* byte 8: 0 or 1 */
  uint32_t pixel_format;   /* byte 9: 0 or 1 */
  uint32_t endianness;     /* byte 10: 1 or 2 */
} libzqhal_screen_properties_t;

/* The status page (command 3, index 0), decoded. The first 26 bytes are the page's. */
typedef struct {
  uint32_t error_count;
  uint32_t warning_count;
  uint32_t info_count;
  uint16_t button1_event_count; /* the power button */
  uint16_t button2_event_count;
  uint16_t button3_event_count;
  uint16_t button4_event_count;
  uint16_t button5_event_count; /* the recorder button */
  uint16_t device_list_count;
  uint16_t boot_state; /* raw boot progress bits */
  bool started;
  bool configuration_read;
  bool firmware_data_read;
  bool hardware_data_read;
  bool production_headers_read;
  bool pre_power_on_devices_ok;
  bool post_power_on_devices_ok;
  bool setup_complete;
  bool power_on_complete;
  bool update_flags_cleared;
  bool complete;
  uint8_t boot_image_slot; /* 1 or 2 */
  bool external_power;
  bool poe_source;
  bool vbus_source;
} libzqhal_status_t;

/* The internal status page (command 3, index 1), decoded; the copies carry no meaning for the
 * library. Fields in the order of the page table, each named after its page bytes. */
typedef struct {
  uint32_t copy0_3;
  uint16_t copy4_5;
  uint8_t copy6_13[8];
  uint32_t copy165_168;
  uint8_t copy18_33[16];
  uint8_t copy34_49[16];
  uint8_t copy174_181[8];
  uint32_t copy182_185;
  uint8_t copy50_57[8];
  uint8_t copy58_73[16];
  uint8_t copy74_81[8];
  uint32_t copy186_189;
  uint8_t copy82_97[16];
  uint8_t copy98;
  uint16_t copy99_100;
  uint32_t copy101_104;
  uint32_t copy105_108;
  uint32_t flag_word; /* bytes 109-112 */
  bool flags[16];     /* flag word bits 0, 1, (none), 3, 4, 5, 6, 8, 9, 10, 7, 11, 12, 13, 14, 15 */
  float channels[13]; /* analogue channels 0 to 12 */
  uint32_t copy169_172;
  uint8_t copy173;
} libzqhal_internal_status_t;

/* The battery status page (command 3, index 2), decoded. */
typedef struct {
  uint8_t charge_percent;
  int16_t charge_current_ma;
  float temperature_celsius;
  bool temperature_valid; /* the raw temperature is not 0x7FFF */
  uint16_t time_to_empty_minutes;
  uint16_t time_to_full_minutes;
  uint8_t shutdown_threshold_percent;
  uint8_t last_byte;
} libzqhal_battery_status_t;

/* The power status (pages 3 and 4), decoded. The library writes only what it converts: callers
 * clear the record first. */
typedef struct {
  uint32_t power_variant; /* 1: products 0x0C01 and 0x0C02; 2: product 0x0C03 */
  float channels[13];
  bool currents_valid;
  float currents[4];
} libzqhal_power_status_t;

/* The RTOS pages (command 3, indexes 64 to 66), delivered unchanged. */
typedef struct {
  uint8_t bytes[28];
} libzqhal_rtos_byte_pool_status_t;
typedef struct {
  uint8_t bytes[192];
} libzqhal_rtos_queue_status_t;
typedef struct {
  uint8_t bytes[360];
} libzqhal_rtos_thread_status_t;

/* One entry of a card log (commands 16 to 19) or a log event. */
typedef struct {
  uint32_t time_stamp;
  uint16_t source_line;
  uint8_t source_file_index;
  const char* source_file_name; /* a constant of the library */
  uint8_t flags;
  uint32_t value;
  bool error;
  bool warning;
  bool info;
  bool data;
  bool ux;
  bool no_event;
  bool bmc;
} libzqhal_device_log_entry_t;

/* The boot state data (command 4, index 1) and the boot meta data of one image slot (indexes 2
 * and 3), delivered unchanged. */
typedef struct {
  uint8_t bytes[46];
} libzqhal_device_boot_state_data_t;
typedef struct {
  uint8_t bytes[20];
} libzqhal_device_boot_meta_data_t;

/* The boot state derived from the status page and the boot state data: 1, 2 or 3. */
typedef enum {
  LIBZQHAL_BOOT_STATE_1 = 1,
  LIBZQHAL_BOOT_STATE_2 = 2, /* the update flags are cleared */
  LIBZQHAL_BOOT_STATE_3 = 3  /* bit 0 of byte 10 of the boot state data */
} libzqhal_device_boot_state_t;

/* One device of the card's device list (commands 80 and 81), decoded. The node identifier that
 * EEPROM operations address is the little-endian number in identity bytes 0 and 1. */
typedef struct {
  uint8_t identity[8];
  uint8_t byte8;
  uint8_t byte9;
  uint32_t bus_type; /* 0 to 3; 255 when out of range */
  const char* bus_type_name;
  uint8_t byte11;
  uint32_t device_type; /* 0 to 26; 255 when out of range */
  const char* device_type_name;
  uint32_t device_role; /* 0 to 12; 255 when out of range */
  const char* device_role_name;
  bool flags14[5]; /* bits 0 to 4 of byte 14 */
  bool flags15[2]; /* bits 0 and 1 of byte 15 */
} libzqhal_device_list_entry_t;

/* The result of a transfer test. */
typedef struct {
  uint32_t host_crc;     /* CRC-32 of what the host sent or received; 0 for raw tests */
  uint32_t device_crc;   /* the card's CRC-32 of the same data; 0 for raw tests */
  float elapsed_seconds; /* of the bulk transfer alone */
} libzqhal_test_result_t;

/* The properties of an EEPROM node of the device list (command 37), decoded. */
typedef struct {
  uint32_t main_memory_size; /* bytes */
  uint8_t byte4;             /* passed through */
  uint16_t id_page_size;     /* bytes */
  bool has_id_page;
  uint8_t byte8; /* passed through */
} libzqhal_eeprom_properties_t;

/* The memories of an EEPROM node. */
#define LIBZQHAL_EEPROM_MAIN_MEMORY 0u
#define LIBZQHAL_EEPROM_ID_PAGE 1u

/* How an I2C transfer travels over USB: the data over the bulk endpoints, or all of it in control
 * transfers. Over the serial line the endpoint is not used. */
#define LIBZQHAL_I2C_ENDPOINT_BULK 1u
#define LIBZQHAL_I2C_ENDPOINT_CONTROL 2u

/* The cards of the unit. */
#define LIBZQHAL_CARD_PLUMET 2510054u /* the main card */
#define LIBZQHAL_CARD_DISPLAY 2510063u
#define LIBZQHAL_CARD_BATTERY 2510064u /* the battery management controller */
#define LIBZQHAL_CARD_MICROPHONE_FRONT 2510066u
#define LIBZQHAL_CARD_INTER_CONNECT 2510068u /* the IO card */
#define LIBZQHAL_CARD_LARCHET 2510077u       /* the second controller's card */

/* A board or minimum firmware version: the low byte is the major, the high byte the minor. */
typedef uint16_t libzqhal_small_version_t;

/* Events. */
typedef enum {
  LIBZQHAL_BUTTON_1 = 1, /* the power button */
  LIBZQHAL_BUTTON_2 = 2,
  LIBZQHAL_BUTTON_3 = 3,
  LIBZQHAL_BUTTON_4 = 4,
  LIBZQHAL_BUTTON_5 = 5 /* the recorder button */
} libzqhal_button_index_t;
typedef enum { LIBZQHAL_BUTTON_STATE_1 = 1, LIBZQHAL_BUTTON_STATE_2 = 2 } libzqhal_button_state_t;
typedef enum {
  LIBZQHAL_POWER_EVENT_1 = 1,
  LIBZQHAL_POWER_EVENT_2,
  LIBZQHAL_POWER_EVENT_3,
  LIBZQHAL_POWER_EVENT_4,
  LIBZQHAL_POWER_EVENT_5,
  LIBZQHAL_POWER_EVENT_6,
  LIBZQHAL_POWER_EVENT_7,
  LIBZQHAL_POWER_EVENT_8,
  LIBZQHAL_POWER_EVENT_9
} libzqhal_power_event_t;

typedef void (*libzqhal_button_event_callback_t)(libzqhal_button_index_t index, libzqhal_button_state_t state,
                                                 void* user_data);
/* The entry is valid only during the call. */
typedef void (*libzqhal_log_event_callback_t)(const libzqhal_device_log_entry_t* entry, void* user_data);
typedef void (*libzqhal_power_event_callback_t)(libzqhal_power_event_t event, int32_t value, void* user_data);

/*
 * The host callback table. Each callback returns 0 for success and a status with the top bit set
 * for a failure (which the library passes on unchanged), and receives the table's user data last.
 * Over USB the library performs every transfer through slots 1 to 8; slots 9 to 18 give the
 * firmware update the host's archive reader, JSON reader and SHA-256 check. NULL slots are
 * allowed; an operation that needs one fails with LIBZQHAL_ERROR_NO_CALLBACK.
 */
typedef struct {
  uint32_t (*claim_interface)(uint8_t interface_number, void* user_data);
  uint32_t (*release_interface)(uint8_t interface_number, void* user_data);
  uint32_t (*control_read)(uint8_t request_type, uint8_t request, uint16_t value, uint16_t index, uint8_t* buffer,
                           uint16_t length, uint16_t* received, void* user_data);
  uint32_t (*control_write)(uint8_t request_type, uint8_t request, uint16_t value, uint16_t index, const uint8_t* data,
                            uint16_t length, void* user_data);
  uint32_t (*bulk_read)(uint8_t endpoint, uint8_t* buffer, uint32_t length, uint32_t* received, void* user_data);
  uint32_t (*bulk_write)(uint8_t endpoint, const uint8_t* data, uint32_t length, uint32_t* sent, void* user_data);
  uint32_t (*interrupt_max_packet_size)(uint8_t endpoint, uint16_t* size, void* user_data);
  uint32_t (*interrupt_read)(uint8_t endpoint, uint8_t* buffer, uint32_t length, uint32_t* received, void* user_data);
  uint32_t (*get_file_data_from_archive)(void* archive, const char* file_name, const uint8_t** data, uint32_t* size,
                                         void* user_data);
  uint32_t (*free_file_data)(const uint8_t* data, void* user_data);
  uint32_t (*get_parsed_json)(const char* text, uint32_t length, void** document, void* user_data);
  uint32_t (*free_json)(void* document, void* user_data);
  uint32_t (*has_key)(void* object, const char* key, bool* present, void* user_data);
  uint32_t (*get_kvl_from_json)(void* object, const char* key, void** member, void* user_data);
  uint32_t (*get_string_from_json)(void* object, const char* key, const char** text, uint32_t* length, void* user_data);
  uint32_t (*get_bool_from_json)(void* object, const char* key, bool* value, void* user_data);
  uint32_t (*get_double_from_json)(void* object, const char* key, double* value, void* user_data);
  uint32_t (*verify_sha256_checksum)(const uint8_t* data, uint32_t size, const char* expected, void* user_data);
} libzqhal_callback_functions_t;

#ifdef __cplusplus
}
#endif
